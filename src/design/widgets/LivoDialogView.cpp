/*
 * Builds the card's widgets once, in the constructor, and keeps a copy of the spec for the
 * answers; the message, field and checkbox pointers stay null when the spec has no such part, and
 * later code tests for that. Clicks and keys end in performAction() or cancel(), which share
 * m_answered so that one view gives one answer. Neither closes the view itself: both call the
 * dismiss function handed in. The card's place is worked out on show and on resize, while colours
 * are resolved again whenever the appearance or the skin changes.
 */
#include "design/widgets/LivoDialogView.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/DesignAccessibility.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace folivo {

namespace {

// A text field on a rounded overlay fill, 38 high, padded 10 left and right.
class FieldBox : public QWidget
{
public:
    FieldBox(DesignContext design, QLineEdit *edit, QWidget *parent)
        : QWidget(parent)
        , m_design(design)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 0, 10, 0);
        // The layout makes this box the parent of the edit, which was created as a child of the
        // card.
        layout->addWidget(edit);
        setFixedHeight(38);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The fill is resolved on every paint, so a plain update() after an appearance change is
        // enough to recolour the box.
        p.fillPath(
            SurfacePainter::roundedRect(QRectF(rect()), 10),
            Theme::Colors::overlay().resolve(WidgetAppearance::of(this, m_design.appearance)));
    }

private:
    DesignContext m_design;
};

QString messageHtml(const QString &message, const QFont &font)
{
    // Line spacing 3 between the lines of the message.
    Q_UNUSED(font);
    // Escaping must come before the line breaks are inserted, or the <br> tags would be escaped
    // too. A message "a<b", newline, "c" becomes "a&lt;b<br>c", so markup in a message shows as
    // typed.
    QString body = message.toHtmlEscaped();
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"-qt-line-height-type: line-distance; line-height: 3px; "
                          "margin: 0\">%1</p>")
        .arg(body);
}

} // namespace

LivoDialogView::DialogButton::DialogButton(DesignContext design, const QString &title, Role role,
                                           QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_role(role)
{
    setText(title);
    setAccessibleName(title);
    // Tab reaches the button, but a mouse click does not give it the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(38);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(Theme::Typography::font(13, Theme::FontWeight::semibold));
    setAttribute(Qt::WA_TranslucentBackground);
}

// Only destructive differs here and in backgroundColor(); cancel shares the colours of normal.
QColor LivoDialogView::DialogButton::captionColor() const
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    return m_role == Role::destructive ? Theme::Colors::danger().resolve(a)
                                       : Theme::Colors::textPrimary(m_design.themes).resolve(a);
}

QColor LivoDialogView::DialogButton::backgroundColor() const
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    if (m_role == Role::destructive)
        return Theme::Colors::danger().withOpacity(isHovering() ? 0.2 : 0.12).resolve(a);
    return Theme::Colors::textPrimary(m_design.themes)
        .withOpacity(isHovering() ? 0.12 : 0.07)
        .resolve(a);
}

QSize LivoDialogView::DialogButton::sizeHint() const
{
    // Rounded up so that a fraction of a pixel is not lost: a caption 61.3 wide asks for 62 + 24 =
    // 86.
    return { qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + 24, 38 };
}

// Far below most captions on purpose of the layout: a narrow card can squeeze the buttons, and
// paintEvent() then elides the text.
QSize LivoDialogView::DialogButton::minimumSizeHint() const { return { 40, 38 }; }

void LivoDialogView::DialogButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = SurfacePainter::roundedRect(QRectF(rect()), 10);
    p.fillPath(shape, backgroundColor());
    if (hasFocus()) {
        // The ring is inset by half of its 1.5 width, 0.75 on each side, so that the stroke is not
        // clipped at the widget's edge. The radius shrinks by the same amount, 10 - 0.75 = 9.25,
        // which keeps it parallel to the fill.
        p.setPen(FocusRing::pen(m_design, this, 0.6, 1.5));
        p.drawPath(
            SurfacePainter::roundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 9.25));
    }
    p.setPen(captionColor());
    p.setFont(font());
    // Keeps at least 6 free on each side: a button 100 wide elides a caption wider than 88.
    const QString caption = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width() - 12);
    p.drawText(rect(), Qt::AlignCenter, caption);
}

// `dismiss` must hold a callable, because both kinds of answer invoke it without a test. The child
// widgets belong to the view through their Qt parents and need no deletion here.
LivoDialogView::LivoDialogView(DesignContext design, const LivoDialogSpec &spec,
                               std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_spec(spec)
    , m_dismiss(std::move(dismiss))
    , m_card(new GlassSurface(design, Theme::Glass::dialogCard(), this))
    , m_title(new QLabel(m_card))
{
    DesignAccessibility::install();
    setAttribute(Qt::WA_TranslucentBackground);
    // Lets the view itself hold the focus when there is no text field, so that Escape still
    // reaches keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(spec.title);
    m_card->setDialogShadow(30, 14);
    m_card->setPadding(QMargins(20, 20, 20, 20));

    auto *stack = new QVBoxLayout(m_card);
    stack->setSpacing(12);

    m_title->setText(spec.title);
    // Without this QLabel would guess the format, and a title that looks like markup would be
    // rendered as such.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(Theme::Typography::font(16, Theme::FontWeight::bold));
    stack->addWidget(m_title);

    if (spec.message) {
        m_message = new QLabel(m_card);
        m_message->setTextFormat(Qt::RichText);
        m_message->setWordWrap(true);
        m_message->setFont(Theme::Typography::font(12.5));
        m_message->setText(messageHtml(*spec.message, m_message->font()));
        // Assistive tools get the original message rather than the HTML made from it.
        m_message->setAccessibleName(*spec.message);
        stack->addWidget(m_message);
    }

    if (spec.field) {
        m_field = new QLineEdit(m_card);
        // The frame is dropped because FieldBox paints the field's background; applyColors() makes
        // the edit's own base transparent to match.
        m_field->setFrame(false);
        m_field->setFont(Theme::Typography::font(14));
        m_field->setPlaceholderText(spec.field->placeholder);
        m_field->setText(spec.field->initialText);
        m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
        m_field->setAccessibleName(spec.field->placeholder);
        connect(m_field, &QLineEdit::returnPressed, this, &LivoDialogView::submitField);
        m_fieldBox = new FieldBox(m_design, m_field, m_card);
        stack->addWidget(m_fieldBox);
    }

    if (spec.checkboxLabel) {
        m_checkbox = new FolivoSelectionRow(m_design, *spec.checkboxLabel, std::nullopt, m_card);
        auto *box = new QWidget(m_card);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 4, 0, 4);
        boxLayout->addWidget(m_checkbox);
        stack->addWidget(box);
    }

    // Buttons share one row while every title fits its share; otherwise
    // they stand one above the other at the card's full width, so no
    // choice is cut short.
    // A notice with its own answers and no cancel title has no cancel button
    // (Escape still dismisses it); a button without a title would say nothing.
    const bool cancelShown = !spec.cancelTitle.isEmpty() || spec.actions.isEmpty();
    // Never zero, since cancelShown is true whenever there are no actions; the division below
    // relies on that.
    const qsizetype buttonCount = spec.actions.size() + (cancelShown ? 1 : 0);
    // The 40 is the card's padding of 20 on both sides and the 8 is the row's spacing. Two buttons
    // get (320 - 40 - 8) / 2 = 136 each, three get (320 - 40 - 16) / 3 = 88, so with the 24 of
    // padding their captions may be 112 and 64 wide.
    const qreal share = (maxCardWidth - 40 - 8 * (buttonCount - 1)) / buttonCount;
    bool fitsOneRow = true;
    {
        QStringList titles;
        if (cancelShown)
            titles << spec.cancelTitle;
        for (const auto &action : spec.actions)
            titles << action.title;
        // The buttons' own font.
        const QFontMetricsF metrics(Theme::Typography::font(13, Theme::FontWeight::semibold));
        for (const QString &title : std::as_const(titles))
            // With the padding the button draws around its caption, so that
            // a title that only just fits is stacked rather than cut short.
            fitsOneRow = fitsOneRow && metrics.horizontalAdvance(title) + 24 <= share;
    }
    // The casts give both branches one common pointer type, so that the code below fills a row and
    // a column in the same way.
    QBoxLayout *row = fitsOneRow ? static_cast<QBoxLayout *>(new QHBoxLayout)
                                 : static_cast<QBoxLayout *>(new QVBoxLayout);
    row->setSpacing(8);
    row->setContentsMargins(0, 6, 0, 0);
    for (int i = 0; i < spec.actions.size(); ++i) {
        const auto &action = spec.actions.at(i);
        auto *button = new DialogButton(m_design, action.title,
                                        action.role == LivoDialogSpec::Action::Role::destructive
                                            ? DialogButton::Role::destructive
                                            : DialogButton::Role::normal,
                                        m_card);
        // The index is captured by value and matches the position in m_spec.actions, which is what
        // performAction() looks up. m_buttons follows the same order, with cancel last.
        connect(button, &QAbstractButton::clicked, this, [this, i] { performAction(i); });
        row->addWidget(button, 1);
        m_buttons << button;
    }
    if (cancelShown) {
        // The translated fallback is reached only when the spec has no actions, because an empty
        // cancel title next to actions leaves the button out.
        auto *cancelButton = new DialogButton(
            m_design, spec.cancelTitle.isEmpty() ? tr("Cancel") : spec.cancelTitle,
            DialogButton::Role::cancel, m_card);
        connect(cancelButton, &QAbstractButton::clicked, this, &LivoDialogView::cancel);
        row->addWidget(cancelButton, 1);
        m_buttons << cancelButton;
    }
    stack->addLayout(row);

    // With the view as receiver, both connections end when it is destroyed.
    connect(&m_design.appearance, &AppearanceManager::changed, this, &LivoDialogView::applyColors);
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            &LivoDialogView::applyColors);
    // Needed once by hand, as no change signal comes for the initial state; it must follow the
    // creation of the labels and the field it tints.
    applyColors();
}

// Reports unchecked and an empty text for parts the spec did not ask for, so callbacks can read
// both values without knowing the dialog's layout.
LivoDialogSpec::Outcome LivoDialogView::outcome() const
{
    LivoDialogSpec::Outcome out;
    out.isChecked = m_checkbox && m_checkbox->isChecked();
    out.text = m_field ? m_field->text() : QString();
    return out;
}

void LivoDialogView::performAction(int index)
{
    // A second answer, such as a click while the view is still fading out, is dropped. A bad index
    // returns before the flag is set, so the dialog can still be answered: with two actions, 0 and
    // 1 pass while -1 and 2 do nothing.
    if (m_answered || index < 0 || index >= m_spec.actions.size())
        return;
    m_answered = true;
    const LivoDialogSpec::Outcome out = outcome();
    // Copied to a local, like the outcome, so that no member is read once m_dismiss() has
    // returned, whatever dismissing did to this view.
    const auto perform = m_spec.actions.at(index).perform;
    m_dismiss();
    if (perform)
        perform(out);
}

void LivoDialogView::submitField()
{
    // Return runs the first action even when it is destructive; without
    // actions nothing happens and the dialog stays.
    if (m_spec.actions.isEmpty())
        return;
    performAction(0);
}

void LivoDialogView::cancel()
{
    if (m_answered)
        return;
    // Set before m_dismiss() so that an event arriving during the dismissal cannot answer again.
    m_answered = true;
    const LivoDialogSpec::Outcome out = outcome();
    // Both callbacks are taken out before dismissing, for the same reason as in performAction().
    // They are independent: when both are set both run, the plain one first.
    const auto onCancel = m_spec.onCancel;
    const auto onCancelOutcome = m_spec.onCancelOutcome;
    m_dismiss();
    if (onCancel)
        onCancel();
    if (onCancelOutcome)
        onCancelOutcome(out);
}

void LivoDialogView::applyColors()
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    // Starts from the widget's present palette so that the roles not named here keep their values.
    auto tint = [](QWidget *w, QPalette::ColorRole role, const QColor &c) {
        QPalette p = w->palette();
        p.setColor(role, c);
        w->setPalette(p);
    };
    tint(m_title, QPalette::WindowText, Theme::Colors::textPrimary(m_design.themes).resolve(a));
    if (m_message)
        tint(m_message, QPalette::WindowText, Theme::Colors::textTertiary().resolve(a));
    if (m_field) {
        QPalette p = m_field->palette();
        p.setColor(QPalette::Text, Theme::Colors::textPrimary(m_design.themes).resolve(a));
        // Lets the rounded fill of the surrounding FieldBox show through the edit.
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::PlaceholderText, Theme::Colors::textTertiary().resolve(a));
        p.setColor(QPalette::Highlight,
                   Theme::Colors::accent(m_design.themes).withOpacity(0.35).resolve(a));
        p.setColor(QPalette::HighlightedText,
                   Theme::Colors::textPrimary(m_design.themes).resolve(a));
        m_field->setPalette(p);
    }
    update();
    // The buttons and the field box store no colours but resolve them while painting, so they need
    // a repaint rather than a new palette. The search goes through all levels of children.
    for (QWidget *w : findChildren<QWidget *>())
        w->update();
}

void LivoDialogView::layoutCard()
{
    const QMargins shadow = m_card->shadowMargins();
    // At 800 wide the card gets its full 320; at 300 it gets 300 - 48 = 252. Below 48 the result
    // is held at 0 instead of going negative.
    const qreal cardWidth = std::max<qreal>(0, std::min(maxCardWidth, width() - 2 * outerPadding));
    // The card widget is larger than the visible card by its shadow margins, so they are added
    // before the height is asked for and the whole is centred.
    const int total = qRound(cardWidth) + shadow.left() + shadow.right();
    const int h = m_card->heightForWidth(total);
    m_card->setGeometry((width() - total) / 2, (height() - h) / 2, total, h);
}

void LivoDialogView::resizeEvent(QResizeEvent *) { layoutCard(); }

void LivoDialogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutCard();
    if (m_field) {
        m_field->setFocus(Qt::OtherFocusReason);
        // Puts the cursor behind the initial text without selecting it, so typing appends instead
        // of replacing.
        m_field->end(false);
    } else {
        setFocus(Qt::OtherFocusReason);
    }
}

void LivoDialogView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SurfacePainter::paintDimmedLayer(p, rect(), SurfacePainter::dialogDimOpacity);
}

void LivoDialogView::mousePressEvent(QMouseEvent *event)
{
    // A click inside the card does nothing; one on the dimmed area cancels.
    const QRectF surface = m_card->surfaceRect().translated(m_card->pos());
    // The event position is in the view's coordinates, hence the translation of the card's
    // rectangle by its position above.
    if (!surface.contains(event->position()))
        cancel();
    // Accepted in both cases, so the press does not travel on to the widget under the dialog.
    event->accept();
}

void LivoDialogView::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Escape cancels; with a modifier such as Shift it is swallowed like other keys.
    // Keys that a focused child leaves unhandled arrive here through the parent chain.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancel();
        return;
    }
    // The dialog is modal: keys stop here. Return has no default action.
    event->accept();
}

} // namespace folivo
