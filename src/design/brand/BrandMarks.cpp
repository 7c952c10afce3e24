#include "design/brand/BrandMarks.h"

#include <QRawFont>
#include <QTransform>

namespace folivo {

namespace {

struct BrandCubic
{
    qreal c1x, c1y, c2x, c2y, x, y;
};

QPointF brandPoint(const QRectF &r, qreal fx, qreal fy)
{
    return { r.left() + r.width() * fx, r.top() + r.height() * fy };
}

// A leaf: a closed blade of two cubic curves from `tip` and back, then an
// open midrib of one curve.
QPainterPath brandLeaf(const QRectF &r, QPointF tip, BrandCubic out, BrandCubic back,
                       QPointF ribStart, BrandCubic rib)
{
    QPainterPath path;
    const auto curve = [&r, &path](const BrandCubic &c) {
        path.cubicTo(brandPoint(r, c.c1x, c.c1y), brandPoint(r, c.c2x, c.c2y),
                     brandPoint(r, c.x, c.y));
    };
    path.moveTo(brandPoint(r, tip.x(), tip.y()));
    curve(out);
    curve(back);
    path.closeSubpath();
    path.moveTo(brandPoint(r, ribStart.x(), ribStart.y()));
    curve(rib);
    return path;
}

// The product name in lower case, set in the bundled Literata SemiBold from
// its glyph outlines and tracked so that its box has the word mark's aspect,
// then scaled into the unit square (its box is exactly 0..1 on both axes).
// The brand's own word-mark artwork is not part of this source; the font's
// letterforms take its place in the same frame.
const QPainterPath &unitWordmark()
{
    static const QPainterPath unit = [] {
        // Of the two word-mark boxes (vertical and horizontal artwork) this
        // is the mean aspect; each is then met exactly by stretching.
        constexpr qreal targetAspect = 3.6468;
        QPainterPath letters;
        const QRawFont font(QStringLiteral(":/fonts/literata/Literata_600SemiBold.ttf"), 1000);
        if (!font.isValid())
            return letters;
        const QString name = QStringLiteral("folivo");
        const QList<quint32> glyphs = font.glyphIndexesForString(name);
        const QList<QPointF> advances
            = font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        QList<QPainterPath> shapes;
        for (quint32 glyph : glyphs)
            shapes.append(font.pathForGlyph(glyph));
        const auto setWith = [&](qreal tracking) {
            QPainterPath path;
            qreal x = 0;
            for (qsizetype i = 0; i < shapes.size(); ++i) {
                path.addPath(shapes.at(i).translated(x, 0));
                x += advances.value(i).x() + tracking;
            }
            return path;
        };
        letters = setWith(0);
        const QRectF natural = letters.boundingRect();
        if (natural.isEmpty())
            return letters;
        const qreal gaps = qreal(shapes.size() - 1);
        const qreal tracking = (targetAspect * natural.height() - natural.width()) / gaps;
        letters = setWith(tracking);
        const QRectF box = letters.boundingRect();
        QTransform toUnit;
        toUnit.scale(1 / box.width(), 1 / box.height());
        toUnit.translate(-box.left(), -box.top());
        QPainterPath out = toUnit.map(letters);
        out.setFillRule(Qt::WindingFill);
        return out;
    }();
    return unit;
}

// The unit word mark stretched onto the part of `r` between the fractions.
QPainterPath brandWordmarkIn(const QRectF &r, qreal fx0, qreal fy0, qreal fx1, qreal fy1)
{
    const QPointF from = brandPoint(r, fx0, fy0);
    const QPointF to = brandPoint(r, fx1, fy1);
    QTransform place;
    place.translate(from.x(), from.y());
    place.scale(to.x() - from.x(), to.y() - from.y());
    QPainterPath path = place.map(unitWordmark());
    path.setFillRule(Qt::WindingFill);
    return path;
}

} // namespace

QPainterPath FolivoVerticalLeafShape::path(const QRectF &r)
{
    return brandLeaf(r, { 0.04225, 0.95775 },
                     { 0.04225, 0.39437, 0.39437, 0.04225, 0.95775, 0.04225 },
                     { 0.95775, 0.60563, 0.60563, 0.95775, 0.04225, 0.95775 }, { 0.14789, 0.85211 },
                     { 0.35915, 0.64085, 0.60563, 0.39437, 0.8169, 0.14789 });
}

QPainterPath FolivoVerticalWordmarkShape::path(const QRectF &r)
{
    return brandWordmarkIn(r, 0.01156, 0.03975, 0.9884, 0.96029);
}

QPainterPath brandLeafOutline(const QRectF &r)
{
    return brandLeaf(r, { 0.00787, 0.8629 },
                     { 0.00787, 0.35676, 0.06962, 0.04031, 0.16838, 0.04031 },
                     { 0.16838, 0.54645, 0.10663, 0.8629, 0.00787, 0.8629 }, { 0.02637, 0.76805 },
                     { 0.06339, 0.57836, 0.10663, 0.35676, 0.14365, 0.13516 });
}

QPainterPath brandWordmarkOutline(const QRectF &r)
{
    return brandWordmarkIn(r, 0.28936, 0.00108, 1, 1);
}

QPainterPath BrandLeafShape::path(const QRectF &r)
{
    const QPainterPath outline = brandLeafOutline(brandArtworkFrame);
    const QRectF b = outline.boundingRect();
    if (!(b.width() > 0 && b.height() > 0))
        return outline;
    const qreal k = std::min(r.width() / b.width(), r.height() / b.height());
    QTransform fit;
    fit.translate(r.center().x(), r.center().y());
    fit.scale(k, k);
    fit.translate(-b.center().x(), -b.center().y());
    return fit.map(outline);
}

const QPainterPath &brandWordmarkPath()
{
    static const QPainterPath path = brandWordmarkOutline(brandArtworkFrame);
    return path;
}

QRectF brandWordmarkBounds()
{
    static const QRectF bounds = brandWordmarkPath().boundingRect();
    return bounds;
}

qreal brandWordmarkAspectRatio()
{
    static const qreal ratio = [] {
        const QRectF b = brandWordmarkBounds();
        return b.height() > 0 ? b.width() / b.height() : 0.0;
    }();
    return ratio;
}

StandardVerticalLockupLayout StandardVerticalLockupLayout::forWordmarkWidth(qreal w)
{
    StandardVerticalLockupLayout layout;
    layout.unit = w / 88;
    const qreal leaf = 30 * layout.unit;
    const qreal gap = 15 * layout.unit;
    const qreal wordHeight = w / FolivoVerticalWordmarkShape::aspectRatio;
    layout.size = QSizeF(w, leaf + gap + wordHeight);
    layout.leaf = QRectF((w - leaf) / 2, 0, leaf, leaf);
    layout.wordmark = QRectF(0, leaf + gap, w, wordHeight);
    layout.leafLineWidth = standardLeafLineWidth(leaf);
    return layout;
}

} // namespace folivo
