/*
 * Checks the brand shapes as plain geometry, with nothing painted: paths and layouts are built for
 * chosen rectangles and widths, then measured through their bounding boxes and single path
 * elements. Data rows hold expected measures rounded to a few decimals, so nearly all comparisons
 * go through near() with an absolute tolerance. Two ways of filling a rectangle are kept apart:
 * the brand leaf is scaled evenly and centred, while the upright leaf and the word mark stretch
 * with both sides. Some tests read path elements by index, so they also depend on the order in
 * which a shape draws its points.
 */
#include "design/brand/BrandMarks.h"

#include <QPolygonF>
#include <QtTest>

using namespace folivo;

namespace {

// The first point of each subpath: the blade's tip, then the midrib's start.
QList<QPointF> subpathStarts(const QPainterPath &path)
{
    // A move-to element opens a subpath, so collecting these gives the starting points in drawing
    // order, and their number is the number of subpaths.
    QList<QPointF> starts;
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).isMoveTo())
            starts.append(path.elementAt(i));
    }
    return starts;
}

// The point of the blade's first curve's end (the upper-right tip).
QPointF bladeFarTip(const QPainterPath &path)
{
    // move, then curve: control, control, end.
    return path.elementAt(3);
}

// The tolerance is absolute. The relative test in QCOMPARE would be far too strict for expected
// values rounded to four or five decimals.
bool near(qreal a, qreal b, qreal tolerance = 1e-4) { return std::abs(a - b) <= tolerance; }

} // namespace

// The brand marks' geometry: the lockup's measures from one width, the leaf
// fitted into any rectangle, and the word mark's frame and constants.
class TestBrandMarks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lockupGeometry_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("leaf");
        QTest::addColumn<qreal>("wordmarkHeight");
        QTest::addColumn<qreal>("stroke");
        // The height is the sum of the parts: leaf 30, gap 15 and word mark 25.59926 make
        // 70.59926. The stroke follows from the leaf side, 30 * 2.4 / 28.4 = 2.5352.
        QTest::newRow("88: leaf 30, gap 15") << 88.0 << 70.59926 << 30.0 << 25.59926 << 2.5352;
        QTest::newRow("176 doubles every measure")
            << 176.0 << 141.19852 << 60.0 << 51.19852 << 5.0704;
        // The scale is 102.0791 / 88, about 1.16, so the leaf is 30 * 1.16 = 34.8 and the gap
        // about 17.4.
        QTest::newRow("the sign-in sheet's width")
            << 102.0791 << 81.89 << 34.7997 << 29.6949 << 2.9408;
    }
    void lockupGeometry()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, height);
        QFETCH(qreal, leaf);
        QFETCH(qreal, wordmarkHeight);
        QFETCH(qreal, stroke);
        const auto layout = StandardVerticalLockupLayout::forWordmarkWidth(width);
        QVERIFY2(near(layout.size.width(), width),
                 qPrintable(QString::number(layout.size.width())));
        // Looser than the other checks because the third row gives its height to two decimals:
        // 34.7997 + 17.3999 + 29.6949 is 81.8945, against 81.89.
        QVERIFY2(near(layout.size.height(), height, 1e-2),
                 qPrintable(QString::number(layout.size.height(), 'f', 6)));
        QVERIFY(near(layout.leaf.width(), leaf, 1e-4));
        QCOMPARE(layout.leaf.width(), layout.leaf.height());
        QVERIFY(near(layout.wordmark.height(), wordmarkHeight, 1e-4));
        QVERIFY(near(layout.wordmark.width(), width));
        // The gap is 15 units; leaf and word mark share one vertical axis.
        QVERIFY(near(layout.wordmark.top() - layout.leaf.bottom(), 15 * width / 88));
        QVERIFY(near(layout.leaf.center().x(), layout.wordmark.center().x()));
        QVERIFY(near(layout.leafLineWidth, stroke, 1e-4));
    }

    void leafStrokeWidths()
    {
        // The base pair of the proportion: a side of 28.4 takes a stroke of 2.4, and other sides
        // scale from it.
        QVERIFY(near(standardLeafLineWidth(28.4), 2.4, 1e-9));
        QVERIFY(near(standardLeafLineWidth(30), 2.5352, 1e-4));
        // The consent gate's leaf mark: 30 square, stroked 2.94.
        QVERIFY(near(leafMarkLineWidth(30), 2.94, 1e-9));
    }

    void leafFit_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("lowerLeftTip");
        QTest::addColumn<QPointF>("upperRightTip");
        // The leaf is a hair narrower than high, about 0.99995 to 1. At height 50 it is 49.99754
        // wide, and half of the remaining 50.00246 puts the left tip at x = 25.00123.
        QTest::newRow("100 x 50: the height binds")
            << QRectF(0, 0, 100, 50) << QSizeF(49.99754, 50) << QPointF(25.00123, 50)
            << QPointF(74.99877, 0);
        // Here the width of 50 sets the scale and the height becomes 50.00246. The space left over
        // is shared above and below, so the leaf runs from y = 24.99877 to 75.00123.
        QTest::newRow("50 x 100: the width binds") << QRectF(0, 0, 50, 100) << QSizeF(50, 50.00246)
                                                   << QPointF(0, 75.00123) << QPointF(50, 24.99877);
        QTest::newRow("the origin moves it") << QRectF(10, 20, 30, 30) << QSizeF(29.99852, 30)
                                             << QPointF(10.00074, 50) << QPointF(39.99926, 20);
    }
    void leafFit()
    {
        QFETCH(QRectF, rect);
        QFETCH(QSizeF, size);
        QFETCH(QPointF, lowerLeftTip);
        QFETCH(QPointF, upperRightTip);
        const QPainterPath leaf = BrandLeafShape::path(rect);
        const QRectF box = leaf.boundingRect();
        QVERIFY2(near(box.width(), size.width(), 2e-4) && near(box.height(), size.height(), 2e-4),
                 qPrintable(QStringLiteral("%1 x %2")
                                .arg(box.width(), 0, 'f', 5)
                                .arg(box.height(), 0, 'f', 5)));
        // The spare space must be split evenly on both axes, including the origin of the
        // rectangle.
        QVERIFY(near(box.center().x(), rect.center().x())
                && near(box.center().y(), rect.center().y()));
        // value(0) yields a null point for an empty list, so a path without subpaths fails the
        // comparison instead of reading out of range.
        const QPointF tip = subpathStarts(leaf).value(0);
        QVERIFY2(near(tip.x(), lowerLeftTip.x(), 2e-4) && near(tip.y(), lowerLeftTip.y(), 2e-4),
                 qPrintable(QStringLiteral("%1, %2").arg(tip.x()).arg(tip.y())));
        const QPointF far = bladeFarTip(leaf);
        QVERIFY2(near(far.x(), upperRightTip.x(), 2e-4) && near(far.y(), upperRightTip.y(), 2e-4),
                 qPrintable(QStringLiteral("%1, %2").arg(far.x()).arg(far.y())));
        // Two subpaths: the closed blade and the open midrib.
        QCOMPARE(subpathStarts(leaf).size(), 2);
    }

    void aLeafInAnEmptyRectangleCollapsesOntoItsCentre()
    {
        // With a width of 0 the even scale is 0 as well, so the height of 40 does not matter. The
        // points meet at x = 10, y = 20 + 40 / 2 = 40, control points included, with no division
        // by zero showing up as NaN.
        const QPainterPath leaf = BrandLeafShape::path(QRectF(10, 20, 0, 40));
        for (int i = 0; i < leaf.elementCount(); ++i)
            QCOMPARE(QPointF(leaf.elementAt(i)), QPointF(10, 40));
    }

    void theUprightLeafStretchesToItsRectangle()
    {
        const QPainterPath unit = FolivoVerticalLeafShape::path(QRectF(0, 0, 1, 1));
        const QRectF box = unit.controlPointRect();
        // The margin is the same on all four sides: 0.04225 from the edge, and 1 - 0.04225 =
        // 0.95775 on the far side.
        QVERIFY(near(box.left(), 0.04225) && near(box.top(), 0.04225));
        QVERIFY(near(box.right(), 0.95775) && near(box.bottom(), 0.95775));
        // Stretched, not fitted; the origin honoured.
        const QPainterPath wide = FolivoVerticalLeafShape::path(QRectF(10, 20, 200, 100));
        // The path starts at its lower left. Width and height scale apart: x = 10 + 8.45 = 18.45
        // and y = 20 + 95.775 = 115.775.
        QVERIFY(near(wide.elementAt(0).x, 10 + 200 * 0.04225));
        QVERIFY(near(wide.elementAt(0).y, 20 + 100 * 0.95775));
        // An empty rectangle collapses this shape onto the rectangle's origin.
        const QPainterPath none = FolivoVerticalLeafShape::path(QRectF(10, 20, 0, 0));
        QCOMPARE(none.controlPointRect(), QRectF(10, 20, 0, 0));
    }

    void wordmarkConstants()
    {
        const QRectF bounds = brandWordmarkBounds();
        QVERIFY2(near(bounds.left(), 1.482854256, 1e-6) && near(bounds.top(), 0.00108, 1e-6),
                 qPrintable(QStringLiteral("%1, %2")
                                .arg(bounds.left(), 0, 'f', 9)
                                .arg(bounds.top(), 0, 'f', 9)));
        QVERIFY(near(bounds.width(), 3.641745744, 1e-6));
        QVERIFY(near(bounds.height(), 0.99892, 1e-6));
        // The ratio is that of the bounds above: 3.641745744 / 0.99892 = 3.645683.
        QVERIFY2(near(brandWordmarkAspectRatio(), 3.64568308, 1e-6),
                 qPrintable(QString::number(brandWordmarkAspectRatio(), 'f', 8)));
        // The sign-in sheet's lockup width.
        QVERIFY(near(28 * brandWordmarkAspectRatio(), 102.0791, 1e-4));
        // Kept: every read returns the one path.
        QCOMPARE(&brandWordmarkPath(), &brandWordmarkPath());
    }

    void wordmarkFillsItsFrameWithinTheMargins()
    {
        // The height is derived from the shape's own ratio, so the frame has the proportions the
        // word mark was drawn for. The margins below are fractions of this frame, for example a
        // left edge at 10 + 88 * 0.01156 = 11.01728.
        const QRectF frame(10, 20, 88, 88 / FolivoVerticalWordmarkShape::aspectRatio);
        const QPainterPath word = FolivoVerticalWordmarkShape::path(frame);
        const QRectF box = word.boundingRect();
        QVERIFY(near(box.left(), frame.left() + frame.width() * 0.01156, 1e-4));
        QVERIFY(near(box.right(), frame.left() + frame.width() * 0.9884, 1e-4));
        QVERIFY(near(box.top(), frame.top() + frame.height() * 0.03975, 1e-4));
        QVERIFY(near(box.bottom(), frame.top() + frame.height() * 0.96029, 1e-4));
        // A curve stays within the hull of its control points, so their rectangle must enclose the
        // exact box. It is grown by 1e-6 to absorb rounding.
        QVERIFY(word.controlPointRect().adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(box));
        // In a square the letters stretch; nothing is letterboxed.
        const QRectF square
            = FolivoVerticalWordmarkShape::path(QRectF(0, 0, 100, 100)).boundingRect();
        // The vertical margins stay the same fractions in a square, so the letters stand 92.054
        // high however wide the frame is.
        QVERIFY(near(square.height(), 100 * (0.96029 - 0.03975), 1e-3));
    }

    void wordmarkCountersStayOpenUnderTheNonZeroRule()
    {
        // "folivo": the o, the o and the dot-less counters of the letters are
        // contours inside others; a point inside a counter is not filled.
        const QPainterPath word = FolivoVerticalWordmarkShape::path(QRectF(0, 0, 880, 256));
        // QPainterPath starts out with the odd-even rule, so the shape has to set this one. Under
        // it a counter stays open only if its contour runs against the outer one, so that the
        // windings cancel to 0.
        QCOMPARE(word.fillRule(), Qt::WindingFill);
        const QList<QPolygonF> contours = word.toSubpathPolygons();
        int counters = 0;
        for (const QPolygonF &inner : contours) {
            for (const QPolygonF &outer : contours) {
                // Comparing addresses works because both loops walk the same constant list by
                // reference. Nesting is judged by bounding boxes.
                if (&inner == &outer || !outer.boundingRect().contains(inner.boundingRect()))
                    continue;
                ++counters;
                // The middle of the inner box stands for the counter: it must lie outside the
                // filled word yet inside the outer contour taken alone.
                const QPointF middle = inner.boundingRect().center();
                QVERIFY2(!word.contains(middle), "a counter is filled");
                // Just inside the outer contour, the letter is filled.
                QVERIFY(outer.containsPoint(middle, Qt::WindingFill));
            }
        }
        // Without this count the loops would pass unnoticed if no contour were nested in another.
        QVERIFY2(counters >= 2, "the two o's have counters");
    }
};

QTEST_MAIN(TestBrandMarks)
#include "tst_BrandMarks.moc"
