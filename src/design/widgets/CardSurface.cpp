/*
 * Hands the widget's whole rectangle and corner radius to SurfacePainter, working the appearance
 * out anew at each paint; the translucent background keeps Qt from filling the corners outside the
 * rounded shape.
 */
#include "design/widgets/CardSurface.h"

#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

namespace folivo {

CardSurface::CardSurface(DesignContext design, qreal cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_cornerRadius(cornerRadius)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void CardSurface::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SurfacePainter::paintCardSurface(p, QRectF(rect()), m_cornerRadius,
                                     WidgetAppearance::of(this, m_design.appearance));
}

} // namespace folivo
