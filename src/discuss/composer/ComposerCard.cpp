/*
 * Lays out and paints the card and ties the input to ComposerModel in both directions. Edits, send
 * requests, focus and measured height go from the input to the model; the model's signals come
 * back through sync, which copies its state into the widgets, and applyHeight, which sizes the
 * input. The rules stay in the model. Presses on the input pass an event filter first, so that a
 * book that can't be discussed leads to its processing confirmation.
 */
#include "discuss/composer/ComposerCard.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskAttachmentCard.h"
#include "discuss/composer/AskOptionTags.h"
#include "discuss/composer/AskPlusMenu.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/ComposerModel.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace folivo {

ComposerCard::ComposerCard(DesignContext design, ComposerModel &model,
                           NotificationCenter *notifications, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
    , m_attachments(new AskAttachmentCard(design, model.sharedModel(), this))
    , m_input(new Composer(design, notifications, 14, 4, this))
    , m_plus(new AskPlusButton(design, model.sharedModel(), this))
    , m_tags(new AskOptionTags(design, model.sharedModel(), this))
    , m_expand(new CapsuleButton(design, this))
    , m_actions(new QHBoxLayout)
{
    setObjectName(QStringLiteral("composer-card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_attachments);
    auto *inputBlock = new QHBoxLayout;
    inputBlock->setContentsMargins(12, 10, 12, 0);
    inputBlock->addWidget(m_input);
    column->addLayout(inputBlock);

    m_actions->setContentsMargins(4, 0, 8, 8);
    m_actions->setSpacing(8);
    m_actions->addWidget(m_plus);
    m_actions->addWidget(m_tags);
    m_actions->addStretch(1);
    m_expand->setForeground(DiscussColors::inkSecondary());
    m_expand->setFill(DiscussColors::fillSubtle());
    m_expand->setPadding(QMargins(4, 4, 4, 4));
    m_actions->addWidget(m_expand);
    column->addLayout(m_actions);

    // Presses over the text arrive at the viewport, a separate child of the text edit, so watching
    // the input alone would miss them.
    m_input->installEventFilter(this);
    m_input->viewport()->installEventFilter(this);
    connect(m_input, &Composer::edited, &m_model, &ComposerModel::userEdited);
    connect(m_input, &Composer::sendRequested, &m_model, &ComposerModel::sendComposerText);
    connect(m_input, &Composer::focusChanged, &m_model, &ComposerModel::setInputFocused);
    connect(m_input, &Composer::contentHeightChanged, &m_model, &ComposerModel::setContentHeight);
    connect(m_expand, &QAbstractButton::clicked, &m_model, &ComposerModel::toggleExpanded);
    connect(&m_model, &ComposerModel::stateChanged, this, &ComposerCard::sync);
    m_heightAnimation = new QVariantAnimation(this);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_input->setFixedHeight(v.toInt()); });
    m_wasExpanded = m_model.isExpanded();
    connect(&m_model, &ComposerModel::heightChanged, this, &ComposerCard::applyHeight);
    connect(&m_model, &ComposerModel::expandedChanged, this, &ComposerCard::sync);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    connect(&m_design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
    // The model sends no signal for the state it already has, so the first pass is made by hand.
    // The target height starts at -1, which no real height equals, so applyHeight does set a size.
    sync();
    applyHeight();
}

void ComposerCard::setSendControl(QWidget *control)
{
    // Held in a QPointer, so a control deleted elsewhere reads as null here and isn't deleted
    // again. Passing null leaves the row without one.
    if (m_send)
        m_send->deleteLater();
    m_send = control;
    if (control)
        m_actions->addWidget(control);
}

void ComposerCard::setThumbnails(PdfPageStripPicker::Thumbnails thumbnails)
{
    m_plus->setThumbnails(std::move(thumbnails));
}

// Rewrites everything on each call. Setting the text raises no edit, otherwise the model's own
// draft would come back to it as a user's change.
void ComposerCard::sync()
{
    m_input->setEditable(m_model.isEditable());
    m_input->setPlaceholder(m_model.placeholder());
    m_input->setComposerText(m_model.displayedText());
    const bool expanded = m_model.isExpanded();
    m_expand->setIcon(expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                               : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                      11);
    const QString label = expanded ? tr("Collapse input area") : tr("Expand Input Area");
    m_expand->setAccessibleName(label);
    m_expand->setToolTip(label);
    m_expand->setVisible(m_model.showsExpandButton());
}

void ComposerCard::applyHeight()
{
    const int target = int(std::ceil(m_model.inputHeight()));
    // Done before the early return, since the button can change while the height doesn't: content
    // growing from 148 to 160 stays clamped at 148 but now needs the button.
    m_expand->setVisible(m_model.showsExpandButton());
    if (target == m_targetHeight)
        return;
    m_targetHeight = target;
    m_heightAnimation->stop();
    // Growing with the text eases out quickly; expanding and collapsing
    // moves further and takes a little longer.
    const bool expanding = m_model.isExpanded() != m_wasExpanded;
    m_wasExpanded = m_model.isExpanded();
    // A hidden card takes its height at once, so it already has the right size when shown.
    if (!isVisible()) {
        m_input->setFixedHeight(target);
        return;
    }
    m_heightAnimation->setDuration(expanding ? 300 : 150);
    m_heightAnimation->setEasingCurve(expanding ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
    // Starting from the present height, not the last target, lets a change during a running
    // animation go on without a jump.
    m_heightAnimation->setStartValue(m_input->height());
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
}

bool ComposerCard::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the input of a book that cannot be discussed offers its
    // processing.
    if ((watched == m_input || watched == m_input->viewport())
        && event->type() == QEvent::MouseButtonPress && m_model.offersProcessing()) {
        // Returning true ends the press here, before the text edit can place its cursor.
        m_model.inputClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ComposerCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel border on whole pixels, and one more at the bottom
    // leaves room for the shadow: a 100 by 50 card spans 0.5 to 99.5 across and 0.5 to 48.5 down.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(r, 16, 16);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    if (!appearance.dark) {
        // The light shadow: black at 8 %, 2 points soft, 1 point down.
        for (int i = 2; i >= 1; --i) {
            // Two shapes, grown by 1 and then by 0.5, each at 10/255 or about 4 %, come to nearly
            // 8 % where they overlap.
            QPainterPath shadow;
            shadow.addRoundedRect(r.translated(0, 1).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                                  16 + i / 2.0, 16 + i / 2.0);
            p.fillPath(shadow, QColor(0, 0, 0, 10));
        }
    }
    p.fillPath(path, DiscussColors::composerBackground().resolve(appearance));
    p.setPen(QPen(DiscussColors::composerBorder().resolve(appearance), 1));
    p.drawPath(path);
}

void ComposerCard::setProcessingConfirmation(const ComposerProcessingConfirmation &make)
{
    // Deleting the owner takes the earlier confirmation and its connection along, so a second call
    // can't leave two answering one click. An empty `make` just clears.
    delete m_confirmationOwner;
    m_confirmationOwner = nullptr;
    if (!make)
        return;
    m_confirmationOwner = new QObject(this);
    std::function<void()> present = make(m_model.model().bookId(), m_confirmationOwner);
    if (present)
        connect(&m_model, &ComposerModel::processingConfirmationRequested, m_confirmationOwner,
                std::move(present));
}

} // namespace folivo
