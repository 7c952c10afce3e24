/*
 * Paints the square selection mark, either as a widget of its own or, through the static
 * paintMark(), inside another widget's paint event. The widget keeps the design and a selected
 * flag; colours are resolved again at each paint, so a skin change needs no more than a repaint.
 * paintMark() works from its arguments alone and hands the painter back in the state it found it.
 */
#include "design/widgets/FolivoSelectionMark.h"

#include "design/Theme.h"
#include "design/ThemeManager.h"
#include "design/widgets/IconLibrary.h"
#include "design/widgets/SurfacePainter.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

namespace folivo {

FolivoSelectionMark::FolivoSelectionMark(DesignContext design, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_selected(selected)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Observes the skin: repaint at once when it changes.
    connect(&m_design.themes, &ThemeManager::currentSkinChanged, this,
            qOverload<>(&QWidget::update));
}

void FolivoSelectionMark::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void FolivoSelectionMark::paintMark(QPainter &p, const ThemeManager &themes, const QPointF &topLeft,
                                    bool selected, const Appearance &a, qreal dpr)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(topLeft, QSizeF(side, side));
    const QColor accent = Theme::Colors::accent(themes).resolve(a);
    p.fillPath(SurfacePainter::roundedRect(square, 4),
               selected ? accent : Theme::Colors::background(themes).resolve(a));
    // The 1.5-point outline lies on the square's edge, inside its bounds.
    const qreal w = 1.5;
    p.setPen(QPen(selected ? accent : Theme::Colors::textTertiary().resolve(a), w));
    p.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so the path moves in by half the pen, 0.75, and the radius
    // drops from 4 to 3.25; the outer edge then matches the filled square.
    p.drawPath(
        SurfacePainter::roundedRect(square.adjusted(w / 2, w / 2, -w / 2, -w / 2), 4 - w / 2));
    if (selected) {
        const QPixmap check = IconLibrary::pixmap(QStringLiteral("lucide_check"), 12,
                                                  Theme::Colors::onAccent(themes).resolve(a), dpr);
        // The target runs from 3 to 15 inside the 18-point square. The source is the pixmap's
        // whole pixel rectangle, so a denser pixmap still lands at 12 points.
        p.drawPixmap(QRectF(square.center() - QPointF(6, 6), QSizeF(12, 12)), check,
                     QRectF(check.rect()));
    }
    p.restore();
}

void FolivoSelectionMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintMark(p, m_design.themes, QPointF((width() - side) / 2, (height() - side) / 2), m_selected,
              WidgetAppearance::of(this, m_design.appearance), devicePixelRatioF());
}

} // namespace folivo
