/*
 * Shows the current attachment as a chip and lets the user change or remove it. The shared model's
 * choices hold the state: the buttons only write to them, and their change signals call sync(),
 * which works out the label anew and shows or hides the card. The edit button merely sets a
 * request flag, which AskMenuModel::presented() reads to open the picker.
 */
#include "discuss/composer/AskAttachmentCard.h"

#include "design/Theme.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/AskMenuModel.h"
#include "discuss/composer/CapsuleButton.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/engine/DiscussViewModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace folivo {

namespace {

// The chip's capsule, inset 4 at the top and bottom and 3 at the trailing end.
class ChipBackground : public QWidget
{
public:
    ChipBackground(DesignContext design, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A chip 30 high gets a capsule 22 high with corner radius 11, so both ends are half
        // circles.
        const QRectF r = QRectF(rect()).adjusted(0, 4, -3, -4);
        QPainterPath path;
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        p.fillPath(
            path,
            WidgetAppearance::resolve(DiscussColors::fillSubtle(), this, m_design.appearance));
    }

private:
    DesignContext m_design;
};

} // namespace

// The chip has to exist before the two buttons because it is their parent; what ensures this is
// the members' order in the class, not the order of this list.
AskAttachmentCard::AskAttachmentCard(DesignContext design, std::shared_ptr<DiscussViewModel> model,
                                     QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_chip(new ChipBackground(design, this))
    , m_edit(new CapsuleButton(design, m_chip))
    , m_remove(new CapsuleButton(design, m_chip))
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);
    outer->addWidget(m_chip);
    outer->addStretch(1);

    m_chip->setObjectName(QStringLiteral("composer-attachment"));
    auto *row = new QHBoxLayout(m_chip);
    row->setContentsMargins(9, 0, 2, 0);
    row->setSpacing(3);
    m_edit->setObjectName(QStringLiteral("composer-attachment-edit"));
    m_edit->setIcon(QStringLiteral("doc.text"), 12);
    m_edit->setSpacing(6);
    m_edit->setForeground(DiscussColors::inkSecondary());
    m_edit->setPadding(QMargins(0, 9, 0, 9));
    m_remove->setIcon(QStringLiteral("xmark"), 8);
    m_remove->setForeground(DiscussColors::inkSecondary());
    m_remove->setPadding(QMargins(10, 9, 10, 9));
    m_remove->setAccessibleName(tr("Remove attachment"));
    row->addWidget(m_edit, 1);
    row->addWidget(m_remove);

    connect(m_edit, &QAbstractButton::clicked, this,
            [this] { m_model->choices().setAttachPickerRequested(true); });
    // Clears both kinds: with only the pages gone, attached screens would still give the card a
    // label.
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        m_model->choices().setLockedPdfPages(std::nullopt);
        m_model->choices().setAttachedScreens({});
    });
    connect(&m_model->choices(), &DiscussAskChoices::lockedPdfPagesChanged, this,
            &AskAttachmentCard::sync);
    connect(&m_model->choices(), &DiscussAskChoices::attachedScreensChanged, this,
            &AskAttachmentCard::sync);
    // The signals report later changes; what is already attached has to be read once here.
    sync();
}

void AskAttachmentCard::sync()
{
    const std::optional<QString> label = AskMenuModel::attachmentLabel(*m_model);
    m_label = label.value_or(QString());
    if (label) {
        m_edit->setCaption(*label, Theme::Typography::font(12, QFont::Medium));
        m_edit->setAccessibleName(*label);
    }
    // Without a label the button keeps its old caption, which does not show while the card is
    // hidden.
    setVisible(label.has_value());
}

} // namespace folivo
