/*
 * Draws a glass panel and keeps clear space around it for its shadows. The space and the padding
 * together become the widget's contents margins, so a layout inside stays on the panel.
 * updateMargins() must run after a change to the shadow or the padding, because surfaceRect() and
 * the painting rely on the margins it stores.
 */
#include "design/widgets/GlassSurface.h"

#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

#include <cmath>

namespace folivo {

GlassSurface::GlassSurface(DesignContext design, const GlassTokens &tokens, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_tokens(tokens)
{
    setAttribute(Qt::WA_TranslucentBackground);
    updateMargins();
}

void GlassSurface::setDialogShadow(qreal radius, qreal y)
{
    m_shadow = ShadowKind::Dialog;
    m_shadowRadius = radius;
    m_shadowY = y;
    updateMargins();
    update();
}

void GlassSurface::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateMargins();
}

QRectF GlassSurface::surfaceRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(m_shadowMargins));
}

// Takes the larger of the two shadow extents, not their sum, as both shadows surround the same
// panel. The token shadow counts unless forceMaterial is set. The result is rounded up to whole
// points, so 12.3 reserves 13, and is the same on all four sides even when the shadow is offset
// downwards.
void GlassSurface::updateMargins()
{
    qreal extent = 0;
    if (m_shadow != ShadowKind::None)
        extent = SurfacePainter::shadowExtent(m_shadowRadius, QPointF(0, m_shadowY));
    if (!m_tokens.forceMaterial)
        extent = std::max(
            extent,
            SurfacePainter::shadowExtent(m_tokens.shadowRadius, QPointF(0, m_tokens.shadowY)));
    const int e = int(std::ceil(extent));
    m_shadowMargins = QMargins(e, e, e, e);
    setContentsMargins(m_shadowMargins + m_padding);
}

void GlassSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Appearance appearance = WidgetAppearance::of(this, m_design.appearance);
    const QRectF surface = surfaceRect();
    // The shadow goes first, so the glass is painted over it.
    if (m_shadow == ShadowKind::Dialog)
        SurfacePainter::paintShadow(p, surface, m_tokens.cornerRadius,
                                    SurfacePainter::dialogShadowColor(appearance), m_shadowRadius,
                                    QPointF(0, m_shadowY));
    SurfacePainter::paintGlass(p, surface, m_tokens, appearance);
}

} // namespace folivo
