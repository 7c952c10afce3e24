#pragma once

#include "design/GlassTokens.h"
#include "design/ThemeColor.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace folivo {

// Drawing of the design's surfaces, shared by the surface widgets and by
// views that paint their own. Blur-behind does not exist here, so materials
// are drawn as the non-glass fallback: an opaque-enough fill, the tint
// layer, the hairline and the shadow.
namespace SurfacePainter {

// A rounded rectangle with the design's corner radius (clamped to half the
// shorter side, so 999 gives a capsule).
QPainterPath roundedRect(const QRectF &rect, qreal radius);

// A soft shadow of `shape`: `color` blurred by `radius` (a Gaussian whose
// sigma is half the radius) and moved by `offset`.
void paintShadow(QPainter &painter, const QRectF &rect, qreal cornerRadius, const QColor &color,
                 qreal radius, const QPointF &offset);
// How far a shadow reaches beyond its shape.
qreal shadowExtent(qreal radius, const QPointF &offset);

// The fill that stands for a platform material.
QColor materialColor(LivoGlassThickness thickness, const Appearance &appearance);

// The glass surface of `tokens` behind content in `rect`: the solid panel
// when forceMaterial is set, else the fallback drawing, including its shadow.
void paintGlass(QPainter &painter, const QRectF &rect, const GlassTokens &tokens,
                const Appearance &appearance);

// An opaque card: surfaceGrouped, with a 0.5 hairline in light appearance.
void paintCardSurface(QPainter &painter, const QRectF &rect, qreal cornerRadius,
                      const Appearance &appearance);

// Shadow colours: the dialog shadow (black 0.18 light, 0.45 dark) and the
// light shadow (black at `opacity` in light, nothing in dark).
QColor dialogShadowColor(const Appearance &appearance);
// The dimmed layer a dialog or panel lays over the window under it: black at
// `opacity` (dialogDimOpacity for the dialogs and notices).
inline constexpr double dialogDimOpacity = 0.42;
void paintDimmedLayer(QPainter &painter, const QRect &rect, double opacity);
QColor lightShadowColor(double opacity, const Appearance &appearance);

} // namespace SurfacePainter

} // namespace folivo
