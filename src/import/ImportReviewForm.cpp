/*
 * Lays out the import review as one column and keeps it in step with its model. The constructor
 * reads the model to decide which optional parts exist; a part that is not wanted stays a null
 * pointer. Clicks, toggles and keys go to the model, and its changed signal leads back to sync,
 * which rewrites ticks, the confirm caption, enabled states and the error. Colours take a separate
 * path: applyColors sets label palettes and repaints, while the custom-drawn buttons resolve
 * theirs at each paint. The model is held by reference and must outlive all input to the form.
 */
#include "import/ImportReviewForm.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/OverlayScrollerEnforcer.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"
#include "import/ImportReviewFormModel.h"
#include "platform/LegalLinks.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace folivo {

namespace {

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel *wrappingLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // An explanation can hold a file name and an error comes from the consent step, so markup in
    // them must show as typed, not be rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

// The privacy link: accent text that opens the address in the browser.
class LinkButton : public QAbstractButton
{
public:
    LinkButton(DesignContext design, const QString &text, QWidget *parent)
        : QAbstractButton(parent)
        , m_design(design)
    {
        setText(text);
        setAccessibleName(text);
        setFont(Theme::Typography::font(13));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // With a fixed policy the link keeps its text's width, so the empty part of the column
        // beside it does not react to clicks.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return QSize(qCeil(metrics.horizontalAdvance(text())) + 2, qCeil(metrics.height()) + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        QColor color
            = m_design.themes.accent().resolve(WidgetAppearance::of(this, m_design.appearance));
        if (isDown())
            color.setAlphaF(0.7f);
        p.setPen(color);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            p.drawLine(QPointF(0, height() - 1), QPointF(width(), height() - 1));
        }
    }

private:
    DesignContext m_design;
};

} // namespace

ImportReviewForm::Button::Button(DesignContext design, const QString &text, bool prominent,
                                 QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_prominent(prominent)
{
    setText(text);
    setAccessibleName(text);
    setFont(Theme::Typography::font(
        13, prominent ? Theme::FontWeight::semibold : Theme::FontWeight::regular));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize ImportReviewForm::Button::sizeHint() const
{
    // 14 points are left on each side of the caption: a text 61.2 wide gives 62 + 28 = 90.
    const QFontMetricsF metrics(font());
    return QSize(qCeil(metrics.horizontalAdvance(text())) + 28, 30);
}

void ImportReviewForm::Button::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = SurfacePainter::roundedRect(bounds, 7);
    QColor caption;
    if (m_prominent) {
        QColor fill = m_design.themes.accent().resolve(appearance);
        if (isDown())
            fill = fill.darker(112);
        // Scales the fill's own opacity instead of replacing it: an accent at 0.5 becomes 0.2 when
        // disabled, and an opaque one 0.4.
        if (!isEnabled())
            fill.setAlphaF(fill.alphaF() * 0.4f);
        p.fillPath(shape, fill);
        caption = m_design.themes.spec().onAccent.resolve(appearance);
    } else {
        // A plain button has no surface at rest; the press tint of 0.12 wins over the hover tint
        // of 0.07 when both apply.
        if (isHovering() || isDown()) {
            p.fillPath(shape,
                       Theme::Colors::textPrimary(m_design.themes)
                           .withOpacity(isDown() ? 0.12 : 0.07)
                           .resolve(appearance));
        }
        caption = m_design.themes.spec().ink.resolve(appearance);
    }
    if (!isEnabled())
        caption.setAlphaF(caption.alphaF() * 0.45f);
    if (hasFocus()) {
        QColor ring = m_design.themes.accent().resolve(appearance);
        ring.setAlphaF(0.6f);
        p.setPen(QPen(ring, 1.5));
        // Drawn one point further in, 1.5 from the edge, so the 1.5 wide stroke covers 0.75 to
        // 2.25 and stays inside the widget.
        p.drawPath(SurfacePainter::roundedRect(bounds.adjusted(1, 1, -1, -1), 6));
    }
    p.setPen(caption);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

ImportReviewForm::ImportReviewForm(DesignContext design, ImportReviewFormModel &model,
                                   QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_model(model)
{
    setFixedWidth(formWidth);
    setAccessibleName(model.title());
    // The form must be able to hold focus itself, or Return and Escape would not reach
    // keyPressEvent until one of its controls had it.
    setFocusPolicy(Qt::StrongFocus);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    m_title
        = wrappingLabel(model.title(), Theme::Typography::font(17, Theme::FontWeight::bold), this);
    column->addWidget(m_title);

    if (const std::optional<QString> explanation = model.explanation()) {
        m_explanation = wrappingLabel(*explanation, Theme::Typography::font(13), this);
        column->addWidget(m_explanation);
    }

    if (model.showsPrivacyLink()) {
        m_privacy = new LinkButton(m_design, tr("Privacy Policy"), this);
        connect(m_privacy, &QAbstractButton::clicked, this,
                [] { QDesktopServices::openUrl(LegalLinks::privacyURL()); });
        column->addWidget(m_privacy);
    }

    if (model.showsFileList()) {
        m_list = new QScrollArea(this);
        m_list->setObjectName(QStringLiteral("importReviewList"));
        m_list->setAccessibleName(tr("Files to digest"));
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setWidgetResizable(true);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *rows = new QWidget(m_list);
        auto *rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        for (const ImportReviewFormModel::Row &row : model.rows()) {
            auto *item = new FolivoSelectionRow(m_design, row.title, row.description, rows);
            item->setCheckable(true);
            // Set before toggled is connected, so showing the first state does not write back to
            // the model.
            item->setChecked(model.isSelected(row.id));
            item->setAccessibleName(row.title);
            // The handler outlives this loop and the list from rows(), so it takes its own copy of
            // the id.
            const QString id = row.id;
            connect(item, &QAbstractButton::toggled, this,
                    [this, id](bool on) { m_model.setSelected(id, on); });
            rowsLayout->addWidget(item);
            // Appended in the order of rows(), which follows the request's candidates; sync
            // depends on equal indexes.
            m_rows.append(item);
        }
        rowsLayout->addStretch(1);
        // The scroll bar lies over the rows instead of taking their room.
        new OverlayScrollerEnforcer(rows);
        m_list->setWidget(rows);
        // The list lies on the sheet's own background.
        rows->setAutoFillBackground(false);
        m_list->setAutoFillBackground(false);
        m_list->viewport()->setAutoFillBackground(false);
        const int contentHeight = rows->sizeHint().height();
        // Content 180 high gets 180, content 600 high gets 240 and scrolls, and an empty list
        // still gets 1.
        m_list->setFixedHeight(std::min(240, std::max(contentHeight, 1)));
        column->addWidget(m_list);
    }

    if (model.showsAutoChoice()) {
        m_autoRow = new FolivoSelectionRow(m_design, tr("Digest automatically on future imports"),
                                           std::nullopt, this);
        m_autoRow->setObjectName(QStringLiteral("importReviewAuto"));
        m_autoRow->setAccessibleName(tr("Digest automatically on future imports"));
        m_autoRow->setCheckable(true);
        m_autoRow->setChecked(model.autoChoice());
        connect(m_autoRow, &QAbstractButton::toggled, this,
                [this](bool on) { m_model.setAutoChoice(on); });
        column->addWidget(m_autoRow);
    }

    // Built in every case, unlike the optional parts, because sync and applyColors use it without
    // a null test.
    m_error = wrappingLabel(QString(), Theme::Typography::font(12), this);
    m_error->hide();
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_decline = new Button(m_design, tr("Not Now"), false, this);
    m_decline->setObjectName(QStringLiteral("importReviewDecline"));
    connect(m_decline, &QAbstractButton::clicked, this, [this] { m_model.decline(); });
    buttons->addWidget(m_decline);
    m_confirm = new Button(m_design, model.confirmTitle(), true, this);
    m_confirm->setObjectName(QStringLiteral("importReviewConfirm"));
    connect(m_confirm, &QAbstractButton::clicked, this, [this] { m_model.confirm(); });
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    connect(&m_model, &ImportReviewFormModel::changed, this, &ImportReviewForm::sync);
    connect(&m_design.appearance, &AppearanceManager::changed, this,
            &ImportReviewForm::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &ImportReviewForm::applyColors);
    // The signals above tell only of later changes, so the first colours and captions are set by
    // hand.
    applyColors();
    sync();
}

void ImportReviewForm::sync()
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const QString id = m_model.request().candidates.at(i).id();
        // Without the block, setChecked would emit toggled and send the value back to setSelected
        // while the model is announcing a change.
        QSignalBlocker block(m_rows.at(i));
        m_rows.at(i)->setChecked(m_model.isSelected(id));
    }
    const QString confirm = m_model.confirmTitle();
    m_confirm->setText(confirm);
    m_confirm->setAccessibleName(confirm);
    m_confirm->setEnabled(m_model.canConfirm());
    m_confirm->updateGeometry();
    // While consent is awaited the model ignores a refusal, so the button is disabled to match.
    m_decline->setEnabled(!m_model.isWorking());
    if (const std::optional<QString> error = m_model.errorMessage()) {
        m_error->setText(*error);
        m_error->setAccessibleName(*error);
        m_error->show();
    } else {
        m_error->hide();
    }
}

void ImportReviewForm::applyColors()
{
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const ThemeSpec spec = m_design.themes.spec();
    setTextColor(m_title, spec.ink.resolve(appearance));
    if (m_explanation)
        setTextColor(m_explanation, Theme::Colors::textSecondary().resolve(appearance));
    setTextColor(m_error, Theme::Colors::danger().resolve(appearance));
    // The search goes through all levels, so rows within the scroll area repaint too; the form's
    // buttons pick their colours only while painting, and the palette changes above do not reach
    // them.
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
    update();
}

void ImportReviewForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(),
               m_design.themes.spec().bg.resolve(WidgetAppearance::of(this, m_design.appearance)));
}

void ImportReviewForm::keyPressEvent(QKeyEvent *event)
{
    // Keys that a focused child ignores arrive here too. A modifier other than the keypad's, such
    // as Shift, leaves both keys to QWidget.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Escape) {
            if (m_decline->isEnabled())
                m_model.decline();
            // Accepted even when declining is disabled: otherwise Escape would go on to the
            // dialog, which closes on it, in the middle of a consent request.
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // No check is needed here, because confirm() itself ignores an empty selection, a
            // running request and a second answer.
            m_model.confirm();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace folivo
