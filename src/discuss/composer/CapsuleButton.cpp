/*
 * Draws a button from an optional icon, caption and fill, all sized and painted by hand. The
 * setters store their values and ask for a new layout, a repaint or both; sizeHint() and
 * paintEvent() then derive their measures from the same fields, so a change to the geometry in one
 * must be matched in the other.
 */
#include "discuss/composer/CapsuleButton.h"

#include "design/AppearanceManager.h"
#include "design/ThemeManager.h"
#include "design/widgets/FocusRing.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/WidgetAppearance.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace folivo {

CapsuleButton::CapsuleButton(DesignContext design, QWidget *parent)
    : HoverButton(parent)
    , m_design(design)
{
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab only, so a click does not take it from the text input.
    setFocusPolicy(Qt::TabFocus);
    // Colours are kept as ThemeColor and resolved while painting, so a repaint is all that a new
    // skin or appearance needs.
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
    connect(&m_design.appearance, &AppearanceManager::changed, this, qOverload<>(&QWidget::update));
}

void CapsuleButton::setIcon(const QString &symbol, qreal size, IconSide side)
{
    m_symbol = symbol;
    m_iconSize = size;
    m_side = side;
    updateGeometry();
    update();
}

void CapsuleButton::setCaption(const QString &caption, const QFont &font)
{
    m_caption = caption;
    m_font = font;
    // The caption becomes the accessible name only while there is none, so a name set by the
    // caller survives a new caption.
    if (accessibleName().isEmpty())
        setAccessibleName(caption);
    updateGeometry();
    update();
}

void CapsuleButton::setForeground(const ThemeColor &color)
{
    m_foreground = color;
    update();
}

void CapsuleButton::setFill(std::optional<ThemeColor> fill)
{
    m_fill = std::move(fill);
    update();
}

void CapsuleButton::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGeometry();
}

void CapsuleButton::setOuterMargin(const QMargins &margin)
{
    m_outer = margin;
    updateGeometry();
}

// Content plus padding plus outer margin. An icon of 8 and a caption 50 wide and 15 high, with
// spacing 4, padding 9 and 5 and outer margin 3 and 4, give 8 + 4 + 50 + 18 + 6 = 86 by 15 + 10 +
// 8 = 33. The spacing counts only when both icon and caption are there.
QSize CapsuleButton::sizeHint() const
{
    const QFontMetrics fm(m_font);
    int w = 0;
    int h = 0;
    if (!m_symbol.isEmpty()) {
        w += int(std::ceil(m_iconSize));
        h = int(std::ceil(m_iconSize));
    }
    if (!m_caption.isEmpty()) {
        if (w > 0)
            w += m_spacing;
        w += fm.horizontalAdvance(m_caption);
        h = std::max(h, fm.height());
    }
    return { w + m_padding.left() + m_padding.right() + m_outer.left() + m_outer.right(),
             h + m_padding.top() + m_padding.bottom() + m_outer.top() + m_outer.bottom() };
}

bool CapsuleButton::event(QEvent *event)
{
    FocusRing::track(this, event);
    return HoverButton::event(event);
}

void CapsuleButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).marginsRemoved(QMarginsF(m_outer));
    if (m_fill) {
        const QColor fill = WidgetAppearance::resolve(*m_fill, this, m_design.appearance);
        // Half the shorter side: a 44 by 44 body gets radius 22 and becomes a circle, a wider one
        // a capsule.
        const qreal radius = std::min(body.width(), body.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(body, radius, radius);
        p.fillPath(path, fill);
    }
    QColor fg = WidgetAppearance::resolve(m_foreground, this, m_design.appearance);
    if (!isEnabled())
        fg.setAlphaF(fg.alphaF() * 0.5);
    const QRectF content = body.marginsRemoved(QMarginsF(m_padding));
    const QFontMetrics fm(m_font);
    const qreal captionWidth = m_caption.isEmpty() ? 0 : fm.horizontalAdvance(m_caption);
    const qreal iconWidth = m_symbol.isEmpty() ? 0 : m_iconSize;
    const qreal gap = (captionWidth > 0 && iconWidth > 0) ? m_spacing : 0;
    // Icon, gap and caption are centred as one group. From here on x is the running left edge that
    // each drawn part moves forward.
    qreal x = content.left() + (content.width() - captionWidth - iconWidth - gap) / 2;
    // Draws at x and steps past the icon and gap, so a leading icon leaves x where the caption
    // starts.
    auto drawIcon = [&] {
        const QPixmap pm = IconLibrary::pixmap(m_symbol, m_iconSize, fg, devicePixelRatioF());
        p.drawPixmap(QPointF(x, content.center().y() - m_iconSize / 2), pm);
        x += iconWidth + gap;
    };
    if (!m_symbol.isEmpty() && m_side == IconSide::Leading)
        drawIcon();
    if (!m_caption.isEmpty()) {
        p.setFont(m_font);
        p.setPen(fg);
        const qreal available
            = content.right() - x - (m_side == IconSide::Trailing ? iconWidth + gap : 0);
        // Elided only when it truly does not fit (the hint leaves it room).
        const QString text = captionWidth <= available + 1
            ? m_caption
            : fm.elidedText(m_caption, Qt::ElideRight, int(available));
        p.drawText(QRectF(x, content.top(), captionWidth, content.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, text);
        // Advances by the width really drawn, so a trailing icon follows an elided caption
        // closely.
        x += std::min(captionWidth, qreal(fm.horizontalAdvance(text))) + gap;
    }
    if (!m_symbol.isEmpty() && m_side == IconSide::Trailing)
        drawIcon();
    const qreal radius = std::min(body.width(), body.height()) / 2;
    FocusRing::paint(p, m_design, this, FocusRing::outline(body, radius));
}

} // namespace folivo
