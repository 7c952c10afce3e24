/*
 * Paints the brand marks and the widgets that show them. The painters take a frame and a finished
 * colour, get the outline from the brand shapes and either stroke it (leaves) or fill it (word
 * mark). The widgets resolve their colours from the current skin inside paintEvent(), centre the
 * mark in the space they have and report a size rounded up to whole pixels.
 */
#include "design/brand/BrandViews.h"

#include "design/ThemeManager.h"
#include "design/brand/BrandMarks.h"
#include "design/widgets/WidgetAppearance.h"

#include <QPainter>

#include <cmath>

namespace folivo {

namespace {

QPen brandStroke(const QColor &colour, qreal width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

QSize brandCeilSize(const QSizeF &size)
{
    // Rounding up keeps a fractional mark within its widget: 70.6 becomes 71, where rounding down
    // would cut the edge.
    return { int(std::ceil(size.width())), int(std::ceil(size.height())) };
}

} // namespace

void BrandPainter::standardLeaf(QPainter &p, const QRectF &frame, const QColor &accent)
{
    // Saving and restoring keeps the pen, brush and render hint from leaking into the next mark
    // drawn with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the frame: a side of 28.4 gives a width of 2.4.
    p.setPen(brandStroke(accent, standardLeafLineWidth(frame.width())));
    // The blade is a closed outline, so a brush left on the painter would fill it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(FolivoVerticalLeafShape::path(frame));
    p.restore();
}

void BrandPainter::wordmark(QPainter &p, const QRectF &frame, const QColor &ink)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A pen would outline the letters and make them heavier than their shapes.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(FolivoVerticalWordmarkShape::path(frame));
    p.restore();
}

void BrandPainter::leafMark(QPainter &p, const QRectF &frame, const QColor &accent)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Proportional to the frame here too, but with its own factor: a side of 100 gives 9.8.
    p.setPen(brandStroke(accent, leafMarkLineWidth(frame.width())));
    p.setBrush(Qt::NoBrush);
    p.drawPath(BrandLeafShape::path(frame));
    p.restore();
}

BrandLeafView::BrandLeafView(DesignContext design, qreal size, Painter painter, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_size(size)
    , m_painter(painter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize BrandLeafView::sizeHint() const { return brandCeilSize({ m_size, m_size }); }

void BrandLeafView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Spare room is split evenly on both sides. In a widget smaller than the mark the offset turns
    // negative and the overhang is equal on both sides.
    const QRectF frame((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    m_painter(p, frame,
              WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance));
}

FolivoStandardVerticalLockup::FolivoStandardVerticalLockup(DesignContext design,
                                                           qreal wordmarkWidth, QWidget *parent)
    : QWidget(parent)
    , m_design(design)
    , m_wordmarkWidth(wordmarkWidth)
{
    // One element for a screen reader; the name is the brand's, never translated.
    setAccessibleName(QStringLiteral("Folivo"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FolivoStandardVerticalLockup::sizeHint() const
{
    // Uses the same layout as paintEvent(), so the requested size fits what is drawn. A width of
    // 88 gives 30 + 15 + about 25.6 in height, rounded up to 71.
    return brandCeilSize(StandardVerticalLockupLayout::forWordmarkWidth(m_wordmarkWidth).size);
}

void FolivoStandardVerticalLockup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto layout = StandardVerticalLockupLayout::forWordmarkWidth(m_wordmarkWidth);
    // Centred in whatever room the layout gives.
    const QPointF origin((width() - layout.size.width()) / 2,
                         (height() - layout.size.height()) / 2);
    BrandPainter::standardLeaf(
        p, layout.leaf.translated(origin),
        WidgetAppearance::resolve(m_design.themes.accent(), this, m_design.appearance));
    BrandPainter::wordmark(
        p, layout.wordmark.translated(origin),
        WidgetAppearance::resolve(m_design.themes.spec().ink, this, m_design.appearance));
}

// The ratio is width over height, so this is the width of the horizontal word mark at a height of
// 28. It is 0 when that outline has no height.
qreal FolivoVerticalLockup::signInWordmarkWidth() { return 28 * brandWordmarkAspectRatio(); }

} // namespace folivo
