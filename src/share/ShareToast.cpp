/*
 * Draws a short message on a rounded capsule with a soft shadow, sized to its text. The measuring
 * in sizeHint() and the drawing in paintEvent() share the same paddings, so their numbers must
 * change together. The toast starts hidden and doesn't show or time itself: its owner sets the
 * text, shows it, places it, and hides it again.
 */
#include "share/ShareToast.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"
#include "share/ShareLook.h"

#include <QPainter>
#include <QPainterPath>

namespace folivo {

namespace {
constexpr int symbolSize = 11;
constexpr int symbolGap = 6;
} // namespace

ShareToast::ShareToast(DesignContext design, Style style, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_style(style)
{
    setObjectName(QStringLiteral("share-toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QFont ShareToast::font() const
{
    return m_style == Style::dark ? Theme::Typography::font(12.5, QFont::Medium)
                                  : Theme::Typography::font(13, QFont::Medium);
}

QColor ShareToast::color(const ThemeColor &c) const
{
    return WidgetAppearance::resolve(c, this, m_design.appearance);
}

void ShareToast::setText(const QString &text, const QString &symbol)
{
    m_text = text;
    m_symbol = symbol;
    setAccessibleName(text);
    resize(sizeHint());
    update();
}

QSize ShareToast::sizeHint() const
{
    const QFontMetrics fm(font());
    // 28 is 14 of padding at each end, the same 14 paintEvent() starts from; a symbol adds 11 + 6
    // = 17.
    int width = fm.horizontalAdvance(m_text) + 28;
    if (!m_symbol.isEmpty())
        width += symbolSize + symbolGap;
    // Room for the shadow around the capsule.
    return { width + 16, fm.height() + 16 + 16 };
}

void ShareToast::placeInParent(int lift)
{
    if (!parentWidget())
        return;
    resize(sizeHint());
    // The 8 makes up for the shadow's margin, so `lift` counts from the capsule. Parent 600 high,
    // toast 48, lift 24: y is 536, the widget ends at 584 and the capsule near 576.
    move((parentWidget()->width() - width()) / 2, parentWidget()->height() - height() - lift + 8);
    raise();
}

void ShareToast::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(8.5, 8.5, -8.5, -8.5);
    // Qt caps a radius at half the side, so below a height of 40 the fixed 20 gives round ends
    // too.
    const qreal radius = m_style == Style::dark ? capsule.height() / 2 : 20;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    // The shadow: black at 0.33, eight points around, no offset.
    for (int i = 8; i > 0; i -= 2) {
        // Each halo has alpha int(8.415) = 8; the four overlap, so the shade is deepest beside the
        // capsule and fades outwards.
        QPainterPath halo;
        halo.addRoundedRect(capsule.adjusted(-i, -i, i, i), radius + i, radius + i);
        p.fillPath(halo, QColor(0, 0, 0, int(0.33 * 255 / 10)));
    }
    QColor text;
    if (m_style == Style::dark) {
        p.fillPath(path, QColor(0, 0, 0, int(0.88 * 255)));
        p.setPen(QPen(color(ShareLook::toastOutline()), 0.5));
        p.drawPath(path);
        text = Qt::white;
    } else {
        p.fillPath(path, color(m_design.themes.spec().accent));
        text = color(m_design.themes.spec().onAccent);
    }
    const QFontMetricsF fm(font());
    qreal x = capsule.left() + 14;
    if (!m_symbol.isEmpty()) {
        const QPixmap mark = IconLibrary::pixmap(m_symbol, symbolSize, text, devicePixelRatioF());
        p.drawPixmap(QPointF(x, capsule.center().y() - symbolSize / 2.0), mark);
        x += symbolSize + symbolGap;
    }
    p.setFont(font());
    p.setPen(text);
    p.drawText(QPointF(x, capsule.center().y() - fm.height() / 2 + fm.ascent()), m_text);
}

} // namespace folivo
