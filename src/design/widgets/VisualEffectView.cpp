/*
 * Fills its whole rectangle with one colour picked from the material, worked out at each paint so
 * that the widget's current appearance counts.
 */
#include "design/widgets/VisualEffectView.h"

#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

namespace folivo {

VisualEffectView::VisualEffectView(DesignContext design, Material material,
                                   BlendingMode blendingMode, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_material(material)
    , m_blendingMode(blendingMode)
{
    // The fill colours may be partly see-through, so Qt must not fill a background beneath them
    // first.
    setAttribute(Qt::WA_TranslucentBackground);
}

void VisualEffectView::update(Material material, BlendingMode blendingMode)
{
    m_material = material;
    m_blendingMode = blendingMode;
    QWidget::update();
}

QColor VisualEffectView::materialColor() const
{
    const Appearance a = WidgetAppearance::of(this, m_design.appearance);
    switch (m_material) {
    case Material::hudWindow:
    case Material::fullScreenUI:
        // Alpha 235 of 255 is about 92% opaque; `a` plays no part here.
        return QColor(0x1E, 0x1E, 0x20, 235);
    case Material::toolTip:
    case Material::menu:
    case Material::popover:
        return SurfacePainter::materialColor(LivoGlassThickness::thick, a);
    case Material::titlebar:
    case Material::headerView:
    case Material::sidebar:
        return SurfacePainter::materialColor(LivoGlassThickness::medium, a);
    // Sheets and the window, content and under-page backgrounds end up with the thin material.
    default:
        break;
    }
    return SurfacePainter::materialColor(LivoGlassThickness::thin, a);
}

void VisualEffectView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), materialColor());
}

} // namespace folivo
