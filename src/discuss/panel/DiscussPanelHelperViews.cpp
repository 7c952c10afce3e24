/*
 * Implements the discussion panel's small hand-painted controls: icon buttons with a tooltip
 * bubble, the row of actions under an answer, a quoted passage, a pulsing line of text, the
 * send/stop button, the feedback dialog and the resize handle. Most colours are resolved from the
 * DesignContext while painting, so a repaint is enough to pick up a new appearance. User actions
 * leave as signals or callbacks, and the owner sends state back through setters such as
 * setRating() and setState(). Widgets that report a height for a width use the same line-breaking
 * or placing code to measure and to draw, so the two agree.
 */
#include "discuss/panel/DiscussPanelHelperViews.h"

#include "design/AppearanceManager.h"
#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "discuss/composer/DiscussColors.h"
#include "discuss/panel/MessageRowState.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace folivo {

namespace {

// Draws the icon centred in the given rectangle. The pixmap is made for the screen's pixel ratio,
// so its size is divided by that ratio to get back to points: 26 pixels at ratio 2 are 13 points,
// which in a 26-point square start at 6.5.
void drawIcon(QPainter &p, const QWidget *w, const QString &symbol, qreal size, const QColor &color,
              const QRectF &in)
{
    const QPixmap pixmap = IconLibrary::pixmap(symbol, size, color, w->devicePixelRatioF());
    const QSizeF s = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    p.drawPixmap(QPointF(in.center().x() - s.width() / 2, in.center().y() - s.height() / 2),
                 pixmap);
}

// fillPath() takes its colour directly, so the painter's current pen and brush are neither used
// nor changed.
void fillRounded(QPainter &p, const QRectF &r, qreal radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, color);
}

} // namespace

// ---- ActionTipBubble

ActionTipBubble::ActionTipBubble(QWidget *window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("actionTipBubble"));
    // The bubble can lie over its button. If it took the mouse there, the button would get a Leave
    // event and hide it again.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFont(Theme::Typography::font(fontSize));
    // Stays hidden until showTip() has given it text and a place.
    hide();
}

void ActionTipBubble::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    // Its whole text on one line, whatever the button's width.
    const QFontMetricsF fm(font());
    // Leaves 8 points at each side and 4 above and below. A text 30.2 wide rounds up to 31 and
    // gives a bubble 47 wide, so the last letter is not clipped.
    resize(qCeil(fm.horizontalAdvance(text)) + 16, qCeil(fm.height()) + 8);
    update();
}

void ActionTipBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Black at 85 percent (alpha 217) with white text, the same in the light and dark appearance.
    fillRounded(p, QRectF(rect()), 4, QColor(0, 0, 0, qRound(0.85 * 255)));
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

// ---- ActionButtonMac

ActionButtonMac::ActionButtonMac(DesignContext design, const QString &icon, const QString &tooltip,
                                 QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
    , m_icon(icon)
    , m_tipText(tooltip)
{
    // The bubble stands in for the desktop's delayed tooltip.
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button, but clicking it leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(26, 26);
}

// m_tip is a guarded pointer: if the window was destroyed first it is already null, and deleting
// null does nothing.
ActionButtonMac::~ActionButtonMac()
{
    // The bubble belongs to the window, which may outlive the button.
    delete m_tip;
}

ActionTipBubble *ActionButtonMac::tipBubble() const
{
    // A hidden bubble is kept for the next hover, so callers get null unless it is actually on
    // screen.
    return m_tip && m_tip->isVisible() ? m_tip.data() : nullptr;
}

// Shows the bubble as a child of the window, so that no parent between the two clips it. Does
// nothing without a text, or when the button is itself the window and has nothing to hold a
// bubble.
void ActionButtonMac::showTip()
{
    if (m_tipText.isEmpty())
        return;
    QWidget *win = window();
    if (win == this)
        return;
    // One bubble is reused from hover to hover, and replaced only if the button now sits in
    // another window.
    if (!m_tip || m_tip->parentWidget() != win) {
        delete m_tip;
        m_tip = new ActionTipBubble(win);
    }
    m_tip->setText(m_tipText);
    // Watches the parents between the button and the window, because a move of any of them, as in
    // scrolling, shifts the button without the button itself getting a move event.
    for (QWidget *w = parentWidget(); w && w != win; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
    // Comes after setText(), which sets the size that placing depends on, and before show(), so
    // the bubble does not appear in an old place.
    placeTip();
    m_tip->raise();
    m_tip->show();
}

// Undoes showTip(): filters come off and the bubble is hidden, not deleted. The watched parents
// are guarded pointers, since one may have been destroyed while the bubble was up.
void ActionButtonMac::hideTip()
{
    for (const QPointer<QWidget> &w : std::as_const(m_watched))
        if (w)
            w->removeEventFilter(this);
    m_watched.clear();
    if (m_tip)
        m_tip->hide();
}

// Works in the window's coordinates, as the bubble is the window's child. m_tip must not be null
// here; both callers make sure of it.
void ActionButtonMac::placeTip()
{
    QWidget *win = m_tip->parentWidget();
    const QRect button(mapTo(win, QPoint(0, 0)), size());
    const QSize tip = m_tip->size();
    // Centred under the button, its lower edge `tipDrop` below the button's;
    // over the button instead where the window ends below it.
    int y = button.y() + button.height() + tipDrop - tip.height();
    if (y + tip.height() > win->height())
        y = button.y() - tipDrop;
    // Centring can give a negative value: a button 26 wide at x = 10 with a bubble 60 wide gives
    // 10 - 17 = -7, which the clamp below turns into 0.
    const int x = button.x() + (button.width() - tip.width()) / 2;
    // The inner max keeps the upper bound at 0 or more when the bubble is larger than the window;
    // std::clamp is undefined if its upper bound is below the lower.
    m_tip->move(std::clamp(x, 0, std::max(0, win->width() - tip.width())),
                std::clamp(y, 0, std::max(0, win->height() - tip.height())));
}

// Only watches: the event goes on to its receiver, as the base class's result is returned.
bool ActionButtonMac::eventFilter(QObject *watched, QEvent *event)
{
    if (m_tip && m_tip->isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeTip();
    return HoverButton::eventFilter(watched, event);
}

void ActionButtonMac::setIconName(const QString &icon)
{
    m_icon = icon;
    update();
}

// The colour belongs to this call alone: leaving it out drops an earlier one, and a selected icon
// then takes the theme's accent.
void ActionButtonMac::setSelected(bool selected, std::optional<ThemeColor> selectedColor)
{
    m_selected = selected;
    m_selectedColor = std::move(selectedColor);
    update();
}

QColor ActionButtonMac::iconColor() const
{
    if (m_selected)
        return ThemePaint::resolve(m_selectedColor.value_or(m_design.themes.spec().accent), this,
                                   m_design);
    return ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design);
}

// The bubble follows raw events. Hide and a change of parent end it as well as Leave, because it
// belongs to the window and would not disappear along with the button. At ParentAboutToChange the
// button still has its old parents, so the filters are taken off before it moves.
bool ActionButtonMac::event(QEvent *event)
{
    FocusRing::track(this, event);
    switch (event->type()) {
    case QEvent::Enter:
        showTip();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::ParentAboutToChange:
        hideTip();
        break;
    default:
        break;
    }
    return HoverButton::event(event);
}

void ActionButtonMac::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gives the same faint wash as the pointer, with the focus ring drawn on top at
    // the end.
    if (isHovering() || hasFocus()) {
        QColor fill = ThemePaint::ink(this, m_design);
        fill.setAlphaF(0.08);
        fillRounded(p, rect(), 6, fill);
    }
    drawIcon(p, this, m_icon, 13, iconColor(), rect());
    FocusRing::paint(p, m_design, this, FocusRing::outline(QRectF(rect()), 6));
}

// ---- MessageActionRow

MessageActionRow::MessageActionRow(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_copy(new ActionButtonMac(design, QStringLiteral("lucide_copy"), tr("Copy"), this))
    , m_like(new ActionButtonMac(design, QStringLiteral("lucide_thumbs-up"), tr("Like"), this))
    , m_dislike(
          new ActionButtonMac(design, QStringLiteral("lucide_thumbs-down"), tr("Dislike"), this))
    , m_regenerate(
          new ActionButtonMac(design, QStringLiteral("lucide_rotate-cw"), tr("Regenerate"), this))
{
    auto *row = new QHBoxLayout(this);
    // The icons line up with the answer's text, not the buttons' squares.
    row->setContentsMargins(-6, 4, 0, 4);
    row->setSpacing(8);
    for (ActionButtonMac *b : { m_copy, m_like, m_dislike, m_regenerate })
        row->addWidget(b);
    row->addStretch(1);
    // The row only announces the copy and shows the check mark; putting text on the clipboard is
    // left to whoever handles the signal. The timer is tied to the row, so it does not fire once
    // the row is gone.
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        Q_EMIT copyClicked();
        setCopied(true);
        // Each click ends its own copied state, 1.5 s later.
        QTimer::singleShot(copiedMs, this, [this] { setCopied(false); });
    });
    // Rating clicks are passed on without marking the button; the selection changes when the owner
    // calls setRating().
    connect(m_like, &QAbstractButton::clicked, this, &MessageActionRow::likeClicked);
    connect(m_dislike, &QAbstractButton::clicked, this, &MessageActionRow::dislikeClicked);
    connect(m_regenerate, &QAbstractButton::clicked, this, &MessageActionRow::regenerateClicked);
}

// A rating hides the opposite button: "up" leaves a selected Like and no Dislike, "down" the
// reverse. With no rating, or any other string, both show unselected.
void MessageActionRow::setRating(const std::optional<QString> &rating)
{
    // An empty optional compares unequal to any value, so no separate test for it is needed.
    const bool up = rating == QLatin1String("up");
    const bool down = rating == QLatin1String("down");
    m_like->setVisible(!down);
    m_dislike->setVisible(!up);
    m_like->setSelected(up);
    m_dislike->setSelected(down, ThemeColor::dynamic(u"#FF5A4D", u"#B23A30"));
}

void MessageActionRow::setCopied(bool copied)
{
    m_copied = copied;
    m_copy->setIconName(copied ? QStringLiteral("checkmark") : QStringLiteral("lucide_copy"));
    // No colour is passed, so the check mark takes the accent.
    m_copy->setSelected(copied);
}

// ---- QuoteAnchorBlock

namespace {
// Text starts 3 + 8 = 11 points from the left. Wrapping, height and painting all use this sum; if
// one of them used another inset, lines would break at a width different from the one they are
// drawn in.
constexpr int quoteBarWidth = 3;
constexpr int quoteSpacing = 8;
} // namespace

QuoteAnchorBlock::QuoteAnchorBlock(DesignContext design, const UiQuote &quote,
                                   std::function<void(const QString &)> onJump, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_quote(quote)
    , m_onJump(std::move(onJump))
{
    setObjectName(QStringLiteral("quote-anchor"));
    setAccessibleName(quote.text);
    // A jump needs both a page and a callback, the same condition mouseReleaseEvent() tests. The
    // member is read because the parameter has already been moved from.
    const bool jumps = quote.page && m_onJump;
    setToolTip(jumps ? tr("Jump to source") : QString());
    if (jumps)
        setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag a layout would not ask heightForWidth(), and the block would not grow when
    // narrowing turns one line into two.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Breaks the quote into at most two lines. The first is what fits by word wrapping; if text is
// left over, the second takes all of it and is cut with an ellipsis. Line breaks in the quote
// become spaces one for one, so they do not use up the two lines.
QStringList QuoteAnchorBlock::linesFor(int textWidth) const
{
    const QFont f = ThemePaint::font(12.5);
    const QFontMetricsF fm(f);
    QString text = m_quote.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(text, f);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Qt expects the width to be set before the line is read; at least 1 is used, since the
        // block may be narrower than its own inset.
        line.setLineWidth(std::max(1, textWidth));
        if (lines.size() == 1) {
            // The second line takes the rest of the passage, elided.
            lines.append(
                fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, std::max(1, textWidth)));
            break;
        }
        // Trimming drops the space at which the line was broken.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QStringList QuoteAnchorBlock::shownLines() const
{
    return linesFor(width() - quoteBarWidth - quoteSpacing);
}

// Must add up the same steps as paintEvent(). With font heights of 15 and 13, two lines and a page
// number come to 2 * 17 + 3 + 13 = 50; without a page, 34.
int QuoteAnchorBlock::heightForWidth(int width) const
{
    const int lines = int(linesFor(width - quoteBarWidth - quoteSpacing).size());
    const qreal lineHeight = QFontMetricsF(ThemePaint::font(12.5)).height() + 2;
    qreal h = lines * lineHeight;
    if (m_quote.page)
        h += 3 + QFontMetricsF(ThemePaint::font(11)).height();
    return int(std::ceil(h));
}

QSize QuoteAnchorBlock::sizeHint() const
{
    // The 12 covers the 11-point inset and one more for the fraction lost by the cast: an advance
    // of 200.7 gives 212, leaving 201 for the text. Long quotes stop at 320 and wrap or are elided
    // from there.
    const int w = std::min(
        320, int(QFontMetricsF(ThemePaint::font(12.5)).horizontalAdvance(m_quote.text)) + 12);
    return { w, heightForWidth(w) };
}

void QuoteAnchorBlock::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(0, 0, 2.5, height()), 1.25, ThemePaint::accent(this, m_design));
    const qreal x = quoteBarWidth + quoteSpacing;
    const QFont f = ThemePaint::font(12.5);
    const QFontMetricsF fm(f);
    p.setFont(f);
    p.setPen(ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    qreal y = 0;
    for (const QString &line : shownLines()) {
        // Drawing at a point places the baseline, so the ascent is added to have the line's top at
        // y.
        p.drawText(QPointF(x, y + fm.ascent()), line);
        y += fm.height() + 2;
    }
    if (m_quote.page) {
        const QFont small = ThemePaint::font(11);
        p.setFont(small);
        p.setPen(ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design));
        p.drawText(QPointF(x, y + 3 + QFontMetricsF(small).ascent()),
                   QStringLiteral("p.%1").arg(*m_quote.page));
    }
}

// Acts on release inside the block, so a press can be called off by dragging away. The callback
// must not delete this widget, because the base class handler still runs after it.
void QuoteAnchorBlock::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_quote.page && m_onJump)
        m_onJump(MessageRowState::pageAddress(*m_quote.page));
    QWidget::mouseReleaseEvent(event);
}

// ---- BreathingText

BreathingText::BreathingText(DesignContext design, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_animation(new QVariantAnimation(this))
{
    // Full to faded and back, 1.2 s each way, for as long as it is shown.
    m_animation->setStartValue(1.0);
    // The lowest point lies halfway, and the end value equals the start, so the endless loop
    // repeats without a visible jump.
    m_animation->setKeyValueAt(0.5, 0.35);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(2400);
    m_animation->setEasingCurve(QEasingCurve::InOutSine);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_opacity = v.toReal();
        update();
    });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BreathingText::setText(const QString &text)
{
    // The same text again changes nothing, which spares the layout a pass when the owner repeats
    // itself.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // The size hint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

// On a hidden widget this only stores the wish; showEvent() starts the animation later. Calling it
// again with true does not restart a running one.
void BreathingText::setBreathing(bool breathing)
{
    m_breathing = breathing;
    if (!breathing) {
        m_animation->stop();
        // Stopping leaves the last value in place, so without this the text could stay half faded.
        m_opacity = 1.0;
    } else if (isVisible()) {
        m_animation->start();
    }
    update();
}

// Asks for the whole text plus 2 points of slack; when the layout gives less, paintEvent() elides
// it.
QSize BreathingText::sizeHint() const
{
    const QFontMetricsF fm(ThemePaint::font(12));
    return { int(std::ceil(fm.horizontalAdvance(m_text))) + 2, int(std::ceil(fm.height())) };
}

void BreathingText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setFont(ThemePaint::font(12));
    p.setPen(ThemePaint::resolve(DiscussColors::inkSecondary(), this, m_design));
    const QFontMetricsF fm(p.font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(m_text, Qt::ElideRight, width()));
}

void BreathingText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_breathing)
        m_animation->start();
}

// No ticks or repaints run while nobody can see them. m_breathing is kept, so the animation
// resumes when the widget is shown again.
void BreathingText::hideEvent(QHideEvent *event)
{
    m_animation->stop();
    QWidget::hideEvent(event);
}

// ---- SendOrStopButtonMac

SendOrStopButtonMac::SendOrStopButtonMac(DesignContext design, QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
{
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // One click has two meanings, and streaming is tested first: while a reply runs, a click stops
    // it even if there is text ready to send.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_streaming)
            Q_EMIT stopClicked();
        else if (canSend())
            Q_EMIT sendClicked();
    });
    setState(false, false, false);
}

// Takes the whole state at once so that the enabled flag, names and tooltip cannot disagree. While
// streaming the button is enabled even with no input, since it must be able to stop; otherwise it
// follows canSend().
void SendOrStopButtonMac::setState(bool streaming, bool hasInput, bool isReady)
{
    m_streaming = streaming;
    m_hasInput = hasInput;
    m_isReady = isReady;
    setEnabled(streaming || canSend());
    if (streaming) {
        setObjectName(QString());
        setAccessibleName(tr("Stop Generating"));
        setAccessibleDescription(tr("Stop generating AI reply"));
        setToolTip(tr("Stop Generating"));
    } else {
        // The button carries this name only while it sends, so a lookup by it finds nothing during
        // streaming.
        setObjectName(QStringLiteral("composer-send"));
        setAccessibleName(tr("Send"));
        setAccessibleDescription(tr("Send Current Question"));
        setToolTip(tr("Send Question"));
    }
    update();
}

bool SendOrStopButtonMac::event(QEvent *event)
{
    FocusRing::track(this, event);
    return HoverButton::event(event);
}

void SendOrStopButtonMac::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same condition that enables the button in setState(), so the accent disc shows exactly
    // when a click does something.
    const bool active = m_streaming || canSend();
    const QColor disc = active ? ThemePaint::accent(this, m_design)
                               : ThemePaint::resolve(DiscussColors::fillSubtle(), this, m_design);
    const QColor icon = active
        ? ThemePaint::resolve(m_design.themes.spec().onAccent, this, m_design)
        : ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(0, 0, 22, 22));
    drawIcon(p, this, m_streaming ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up"),
             m_streaming ? 10 : 11, icon, QRectF(0, 0, 22, 22));
    // The accent ring would vanish on the accent disc: the keyboard's focus
    // is drawn in ink around the arrow instead.
    if (FocusRing::isShown(this)) {
        p.setPen(QPen(ThemePaint::ink(this, m_design), FocusRing::width));
        p.setBrush(Qt::NoBrush);
        // Inset by one point so the stroke stays within the 22-point disc.
        p.drawEllipse(QRectF(1, 1, 20, 20));
    }
}

// ---- FeedbackSheet

namespace {

// A reason chip or one of the sheet's two buttons: text on a rounded fill,
// drawn by the sheet's rules.
class SheetButton : public HoverButton
{
public:
    using Paint = std::function<void(QPainter &, const SheetButton *)>;
    // The paint function runs on each repaint and is handed the button, so it can read the focus
    // and enabled state of that moment. Whatever it captures must live as long as the button.
    SheetButton(const QString &text, QFont font, QMargins padding, Paint paint, QWidget *parent)
        : HoverButton(parent)
        , m_font(font)
        , m_padding(padding)
        , m_paint(std::move(paint))
    {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override
    {
        // Measures with the font the text is painted in, not the widget's own. A label 40 by 15
        // with the chips' padding of 10 and 6 becomes 60 by 27.
        const QFontMetrics fm(m_font);
        return { fm.horizontalAdvance(text()) + m_padding.left() + m_padding.right(),
                 fm.height() + m_padding.top() + m_padding.bottom() };
    }
    const QFont &textFont() const { return m_font; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_paint(p, this);
    }

private:
    QFont m_font;
    QMargins m_padding;
    Paint m_paint;
};

// Lays its buttons out left to right, 8 points apart, starting a new row
// where a row is asked for or the next one does not fit.
class ChipFlow : public QWidget
{
public:
    explicit ChipFlow(QWidget *parent)
        : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Makes the layout ask heightForWidth(), since the number of rows depends on the width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Takes the chip over as a child; it gets its place at the next resize.
    void add(QWidget *chip, bool newRow)
    {
        chip->setParent(this);
        m_chips.append({ chip, newRow });
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // 420 is the sheet's fixed width of 460 less its two side margins of 20.
    QSize sizeHint() const override { return { 420, heightForWidth(420) }; }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Measures and places with the same walk, so the height reported is the height used; only with
    // apply are chips moved. Three chips of 150 by 27 in a width of 420 start at x = 0 and 158,
    // and the third would end at 466, so it goes to x = 0, y = 35. The result is 35 + 27 = 62.
    // With no chips it is 0.
    int place(int width, bool apply) const
    {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (const auto &[chip, newRow] : m_chips) {
            const QSize size = chip->sizeHint();
            // x > 0 means the row already holds a chip. Without that test, a first chip that asks
            // for a new row, or one wider than the flow, would leave an empty row above it.
            if (x > 0 && (newRow || x + size.width() > width)) {
                x = 0;
                y += rowHeight + 8;
                rowHeight = 0;
            }
            // A chip wider than the whole flow is narrowed to it.
            if (apply)
                chip->setGeometry(x, y, std::min(size.width(), width), size.height());
            x += size.width() + 8;
            rowHeight = std::max(rowHeight, size.height());
        }
        return y + rowHeight;
    }
    QList<std::pair<QWidget *, bool>> m_chips;
};

} // namespace

FeedbackSheet::FeedbackSheet(DesignContext design, const UiTurn &turn, QWidget *parent)
    : QDialog(parent)
    , m_design(design)
    , m_turn(turn)
    , m_comment(new QPlainTextEdit(this))
{
    setWindowTitle(tr("Share Feedback"));
    setAccessibleName(tr("Share Feedback"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 16);
    column->setSpacing(20);

    auto *title = new QLabel(tr("Share Feedback"), this);
    title->setFont(ThemePaint::font(20, QFont::Bold));
    column->addWidget(title);

    // The chips in rows (three to a row where they fit), each as wide as its
    // label: a long label in a wide font moves on rather than being cut.
    auto *chips = new ChipFlow(this);
    const QList<FeedbackForm::Reason> reasons = FeedbackForm::reasons();
    for (int i = 0; i < reasons.size(); ++i) {
        // Copied out of the list and captured by value, because the list is gone when the chip is
        // painted or clicked later.
        const QString code = reasons.at(i).code;
        auto *chip = new SheetButton(
            reasons.at(i).label, ThemePaint::font(12, QFont::Medium), QMargins(10, 6, 10, 6),
            [this, code](QPainter &p, const SheetButton *b) {
                // Read from the form on each repaint, not from the button's checked flag, so the
                // form alone decides how a chip looks.
                const bool on = m_form.isSelected(code);
                const QColor accent = ThemePaint::accent(b, m_design);
                QColor fill = accent;
                fill.setAlphaF(0.15);
                QPainterPath path;
                // The half-point inset centres a one-point outline within the pixels at the edge,
                // where it would otherwise be half cut off.
                path.addRoundedRect(QRectF(b->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
                p.fillPath(path,
                           on ? fill
                              : ThemePaint::resolve(DiscussColors::fillSubtle(), b, m_design));
                if (on) {
                    QColor outline = accent;
                    outline.setAlphaF(0.4);
                    p.setPen(QPen(outline, 1));
                    p.drawPath(path);
                }
                // Painted after the selection outline, so focus shows on a selected chip too.
                if (b->hasFocus()) {
                    p.setPen(QPen(accent, 1.5));
                    p.drawPath(path);
                }
                p.setFont(b->textFont());
                p.setPen(on ? accent
                            : ThemePaint::resolve(DiscussColors::inkSecondary(), b, m_design));
                p.drawText(b->rect(), Qt::AlignCenter, b->text());
            },
            this);
        // The name also carries the code: chip() looks it up, and sync() gets the code back by
        // cutting off the prefix.
        chip->setObjectName(QStringLiteral("feedback-") + code);
        chip->setCheckable(true);
        connect(chip, &QAbstractButton::clicked, this, [this, code] {
            m_form.toggle(code);
            sync();
        });
        // Chips 0, 3, 6 and so on begin a row; ChipFlow breaks earlier where three do not fit.
        chips->add(chip, i % 3 == 0);
        m_chips.append(chip);
    }
    column->addWidget(chips);

    auto *commentBlock = new QVBoxLayout;
    commentBlock->setSpacing(6);
    auto *caption = new QLabel(tr("Share details (optional)"), this);
    caption->setObjectName(QStringLiteral("feedback-caption"));
    caption->setFont(ThemePaint::font(12));
    commentBlock->addWidget(caption);
    m_comment->setFont(ThemePaint::font(14));
    m_comment->setFixedHeight(120);
    m_comment->setFrameShape(QFrame::NoFrame);
    m_comment->setAccessibleName(tr("Share details (optional)"));
    m_comment->document()->setDocumentMargin(8);
    // Tab goes on to the next control instead of typing a tab, so the keyboard can leave the
    // field.
    m_comment->setTabChangesFocus(true);
    commentBlock->addWidget(m_comment);
    column->addLayout(commentBlock);

    auto *notice = new QLabel(
        tr("Your conversation will be submitted along with the feedback to help improve Folivo."),
        this);
    notice->setObjectName(QStringLiteral("feedback-notice"));
    notice->setWordWrap(true);
    notice->setFont(ThemePaint::font(12));
    notice->setContentsMargins(0, 4, 0, 4);
    column->addWidget(notice);
    // Takes up the height left over in the fixed 520, which keeps the buttons at the bottom.
    column->addStretch(1);

    // Makes the paint function for both buttons. Only an enabled Submit gets the accent fill;
    // Cancel and a disabled Submit share the subtle one and differ in text colour.
    auto buttonPaint = [this](bool submit) {
        return [this, submit](QPainter &p, const SheetButton *b) {
            const bool active = submit && b->isEnabled();
            QColor fill = active ? ThemePaint::accent(b, m_design)
                                 : ThemePaint::resolve(DiscussColors::fillSubtle(), b, m_design);
            QPainterPath path;
            path.addRoundedRect(QRectF(b->rect()), 8, 8);
            p.fillPath(path, fill);
            if (b->hasFocus()) {
                p.setPen(QPen(ThemePaint::accent(b, m_design), 1.5));
                p.drawPath(path);
            }
            p.setFont(b->textFont());
            p.setPen(active ? ThemePaint::resolve(m_design.themes.spec().onAccent, b, m_design)
                            : ThemePaint::resolve(submit ? DiscussColors::inkTertiary()
                                                         : DiscussColors::inkSecondary(),
                                                  b, m_design));
            p.drawText(b->rect(), Qt::AlignCenter, b->text());
        };
    };
    m_cancel = new SheetButton(tr("Cancel"), ThemePaint::font(15, QFont::Medium),
                               QMargins(12, 12, 12, 12), buttonPaint(false), this);
    m_submit = new SheetButton(tr("Submit"), ThemePaint::font(15, QFont::DemiBold),
                               QMargins(12, 12, 12, 12), buttonPaint(true), this);
    m_cancel->setObjectName(QStringLiteral("feedback-cancel"));
    m_submit->setObjectName(QStringLiteral("feedback-submit"));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_submit, 1);
    column->addLayout(buttons);

    // Each edit is stored in the form at once, and sync() then asks the form again whether it may
    // be submitted.
    connect(m_comment, &QPlainTextEdit::textChanged, this, [this] {
        m_form.setComment(m_comment->toPlainText());
        sync();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, &FeedbackSheet::cancelled);
    // Hands over the reasons and comment but does not close the dialog; that is left to the
    // receiver.
    connect(m_submit, &QAbstractButton::clicked, this, [this] {
        if (m_form.canSubmit())
            Q_EMIT submitted(m_form.selectedReasons(), m_form.comment());
    });
    connect(&m_design.appearance, &AppearanceManager::changed, this, &FeedbackSheet::sync);
    sync();
}

// Searches the chips only, and gives null for a code that has none.
QAbstractButton *FeedbackSheet::chip(const QString &code) const
{
    for (QAbstractButton *chip : m_chips) {
        if (chip->objectName() == QStringLiteral("feedback-") + code)
            return chip;
    }
    return nullptr;
}

// Brings everything visible in line with the form and the appearance; it runs after each toggle,
// edit and appearance change.
void FeedbackSheet::sync()
{
    for (QAbstractButton *chip : m_chips) {
        // Cuts the nine characters of "feedback-" off the object name to get the code, so the
        // prefix and this number must change together. Setting the flag from the form also
        // overrides the toggle Qt made on the click.
        chip->setChecked(m_form.isSelected(chip->objectName().mid(9)));
        chip->update();
    }
    m_submit->setEnabled(m_form.canSubmit());
    m_submit->update();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ThemePaint::resolve(m_design.themes.spec().bg, this, m_design));
    pal.setColor(QPalette::WindowText, ThemePaint::ink(this, m_design));
    pal.setColor(QPalette::Text, ThemePaint::ink(this, m_design));
    pal.setColor(QPalette::Base, ThemePaint::resolve(DiscussColors::fillSubtle(), this, m_design));
    // The child widgets inherit these colours; the caption and notice then get their own dimmer
    // text colour below.
    setPalette(pal);
    const QColor tertiary = ThemePaint::resolve(DiscussColors::inkTertiary(), this, m_design);
    for (const char *name : { "feedback-caption", "feedback-notice" }) {
        if (auto *label = findChild<QLabel *>(QLatin1String(name))) {
            QPalette lp = label->palette();
            lp.setColor(QPalette::WindowText, tertiary);
            label->setPalette(lp);
        }
    }
}

void FeedbackSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ThemePaint::resolve(m_design.themes.spec().bg, this, m_design));
}

// The base class is not called, so the dialog is still open when this returns.
void FeedbackSheet::reject()
{
    // Escape and the window's close button cancel; the host closes.
    Q_EMIT cancelled();
}

// ---- DiscussSplitterView

DiscussSplitterView::DiscussSplitterView(DesignContext design, double minWidth, double maxWidth,
                                         QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_min(minWidth)
    , m_max(maxWidth)
{
    // The handle takes the mouse over 20 points, though only a thin line and grip are painted.
    setFixedWidth(20);
    setCursor(Qt::SizeHorCursor);
    setAccessibleName(tr("Resize Discussion"));
}

// Moving left widens the panel, hence the subtraction. From 400 with limits 320 and 600, a move of
// -50 gives 450, and one of 120 gives 280, raised to 320.
double DiscussSplitterView::dragWidth(double startWidth, double translationX, double minWidth,
                                      double maxWidth)
{
    // Up to the minimum first, then down to the maximum: the maximum wins.
    return std::min(std::max(startWidth - translationX, minWidth), maxWidth);
}

// Widths during the drag may be fractional; the one reported at the end is whole, so 412.6 becomes
// 413.
double DiscussSplitterView::committedWidth(double width) { return std::round(width); }

void DiscussSplitterView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal cx = width() / 2.0;
    p.fillRect(QRectF(cx - 0.5, 0, 1, height()),
               ThemePaint::resolve(DiscussColors::hairline(), this, m_design));
    const QColor grip = ThemePaint::resolve(
        ThemeColor::adaptive({ QStringLiteral("#F2F2F2"), 0.18 }, std::nullopt,
                             { QStringLiteral("#000000"), 0.07 }, std::nullopt),
        this, m_design);
    // A grip of 2 by 44 points, centred over the hairline.
    fillRounded(p, QRectF(cx - 1, height() / 2.0 - 22, 2, 44), 1, grip);
}

void DiscussSplitterView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    // Global coordinates, because the handle itself moves as the panel's width changes, and
    // positions relative to it would shift during the drag.
    m_pressX = event->globalPosition().x();
}

void DiscussSplitterView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return QWidget::mouseMoveEvent(event);
    const double translation = event->globalPosition().x() - m_pressX;
    if (!m_dragging) {
        // Less than one point of travel is still a click, so a slight tremble neither resizes nor
        // commits anything.
        if (std::abs(translation) < 1)
            return;
        m_dragging = true;
        // Taken once per drag. Each move is worked out from this width and the whole distance, so
        // the edge meets the pointer again after it has gone past a limit and come back.
        m_startWidth = m_width;
    }
    m_width = dragWidth(m_startWidth, translation, m_min, m_max);
    Q_EMIT widthChanged(m_width);
}

// Ends the press, and reports a final width only if a drag took place. The flag is cleared before
// the signal, so a handler finds the drag already over.
void DiscussSplitterView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    if (!m_dragging)
        return;
    m_dragging = false;
    Q_EMIT committed(committedWidth(m_width));
}

// The base class would treat this as another press; leaving it out means the second click of a
// double-click cannot start a drag.
void DiscussSplitterView::mouseDoubleClickEvent(QMouseEvent *) { Q_EMIT resetToDefault(); }

} // namespace folivo
