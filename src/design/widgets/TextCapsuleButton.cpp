/*
 * Draws a capsule button with a label, and a small spinner before the label while it is busy. Busy
 * and disabled are separate flags that refreshEnabled joins into Qt's enabled state. sizeHint,
 * resizeEvent and paintEvent each work out part of the same row of spinner, gap and text from
 * labelFont and the constants below, so a change to that row has to be made in all three.
 */
#include "design/widgets/TextCapsuleButton.h"

#include "design/Theme.h"
#include "design/widgets/DesignRepaint.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/ProgressSpinner.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace folivo {

namespace {
constexpr int kCapsuleHPad = 14;
constexpr int kCapsuleVPad = 7;
constexpr int kCapsuleGap = 4;
} // namespace

TextCapsuleButton::TextCapsuleButton(DesignContext design, const QString &label, bool isPrimary,
                                     bool isDanger, QWidget *parent)
    : QAbstractButton(parent)
    , m_design(design)
    , m_primary(isPrimary)
    , m_danger(isDanger)
    , m_spinner(new ProgressSpinner(ProgressSpinner::ControlSize::small, this))
{
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_spinner->setScale(0.8);
    m_spinner->hide();
    repaintOnDesignChange(this, design);
}

void TextCapsuleButton::setDanger(bool danger)
{
    m_danger = danger;
    update();
}

void TextCapsuleButton::setBusy(bool busy)
{
    // Set first, because refreshEnabled, sizeHint and resizeEvent read the flag.
    m_busy = busy;
    m_spinner->setVisible(busy);
    refreshEnabled();
    updateGeometry();
    // When the layout leaves the size as it was, no resize event comes and the spinner would not
    // be placed. The handler does not use its argument, so null will do.
    resizeEvent(nullptr);
    update();
}

void TextCapsuleButton::setDisabledFlag(bool disabled)
{
    m_disabled = disabled;
    refreshEnabled();
}

// Neither flag overwrites the other: a button disabled while busy stays disabled when the work
// ends.
void TextCapsuleButton::refreshEnabled() { setEnabled(!m_disabled && !m_busy); }

QFont TextCapsuleButton::labelFont() const
{
    return Theme::Typography::font(13, m_primary ? QFont::DemiBold : QFont::Normal);
}

QColor TextCapsuleButton::fillColor() const
{
    const ThemeColor fill
        = m_primary ? Theme::Colors::accent(m_design.themes) : Theme::Colors::overlay();
    return WidgetAppearance::resolve(fill, this, m_design.appearance);
}

QColor TextCapsuleButton::labelColor() const
{
    ThemeColor color = Theme::Colors::textPrimary(m_design.themes);
    // Primary goes before danger, as the danger colour is meant for a label on the plain fill and
    // not on the accent.
    if (m_primary)
        color = Theme::Colors::onAccent(m_design.themes);
    else if (m_danger)
        color = Theme::Colors::danger();
    return WidgetAppearance::resolve(color, this, m_design.appearance);
}

QSize TextCapsuleButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    qreal w = metrics.horizontalAdvance(text());
    qreal h = metrics.height();
    if (m_busy) {
        // The spinner's side is 16 × 0.8, rounded up to 13, so it adds 17 with the gap. A label 40
        // wide then asks for 40 + 17 + 28 = 85.
        const QSize spin = m_spinner->sizeHint();
        w += spin.width() + kCapsuleGap;
        h = std::max<qreal>(h, spin.height());
    }
    return { qCeil(w) + 2 * kCapsuleHPad, qCeil(h) + 2 * kCapsuleVPad };
}

bool TextCapsuleButton::event(QEvent *event)
{
    FocusRing::track(this, event);
    return QAbstractButton::event(event);
}

void TextCapsuleButton::resizeEvent(QResizeEvent *)
{
    if (!m_busy)
        return;
    const QSize spin = m_spinner->sizeHint();
    const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
    const qreal contentWidth = spin.width() + kCapsuleGap + textWidth;
    // Spinner and label are centred as one group. At the hinted width of 85 the group is 57 wide
    // and x is 14, the capsule's padding.
    const int x = qRound((width() - contentWidth) / 2);
    m_spinner->setGeometry(x, (height() - spin.height()) / 2, spin.width(), spin.height());
}

void TextCapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, fillColor());
    const QColor label = labelColor();
    // Passed on at each paint, so the spinner follows the label through changes of skin,
    // appearance and danger.
    m_spinner->setColor(label);
    p.setFont(labelFont());
    p.setPen(label);
    QRectF textRect = r.adjusted(kCapsuleHPad, 0, -kCapsuleHPad, 0);
    // QRect::right() is the last column inside, hence the 1: a spinner at 14 with width 13 gives
    // 26, and the text starts at 31.
    if (m_busy)
        textRect.setLeft(m_spinner->geometry().right() + 1 + kCapsuleGap);
    // Shortens the label when the button is given less width than its hint.
    const QString shown
        = QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, textRect.width());
    // While busy the text starts right after the spinner; centring it would pull the two apart in
    // a wider button.
    p.drawText(textRect, m_busy ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter),
               shown);
    FocusRing::paint(p, m_design, this, FocusRing::outline(r, r.height() / 2));
}

} // namespace folivo
