// The measures of the library's cells as pure functions: the progress text
// and strip, the badge placement, the generated jacket's colours, sizes and
// text fitting, and the grid's columns.
#include "design/DesignFonts.h"
#include "library/view/BookCellLayout.h"
#include "library/view/BookJacket.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using namespace folivo;

// Checks the measuring and drawing functions behind the library's book cells by feeding them fixed
// rectangles, fractions and strings and comparing the results with numbers worked out by hand.
// Most checks come in pairs: a slot ending in _data fills a table, and the slot of the same name
// runs once per row and fetches its columns by name. The class holds no members, so the only thing
// shared between tests is the font registration done in initTestCase, which runs first. The jacket
// tests go further and paint into images, either to compare pixels or to save sheets. The metatype
// declaration lets an optional download state be a column of such a table.
Q_DECLARE_METATYPE(std::optional<folivo::BookDownloadState>)

class tst_BookCellLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The jacket's serif face, as the application registers it.
    void initTestCase() { DesignFonts::ensureRegistered(); }

    // The rows pin both ends of the label. Only zero and below read "Unread", so 0.004 already
    // gives "0%". From 0.98 on the label jumps to "100%", while 0.979 is 97.9 and rounds to "98%",
    // so 99% is skipped.
    void progressLabel_data()
    {
        QTest::addColumn<double>("pct");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero is unread") << 0.0 << QStringLiteral("Unread");
        QTest::newRow("negative is unread") << -0.2 << QStringLiteral("Unread");
        QTest::newRow("a sliver rounds to 0%") << 0.004 << QStringLiteral("0%");
        // 12.5 sits exactly between two whole numbers, so this row fixes the direction of
        // rounding: 13, where rounding halves to even would give 12.
        QTest::newRow("a half rounds up") << 0.125 << QStringLiteral("13%");
        QTest::newRow("0.975 is 98%") << 0.975 << QStringLiteral("98%");
        QTest::newRow("0.979 is still 98%") << 0.979 << QStringLiteral("98%");
        QTest::newRow("0.98 is done") << 0.98 << QStringLiteral("100%");
        QTest::newRow("beyond the end is done") << 1.5 << QStringLiteral("100%");
    }
    void progressLabel()
    {
        QFETCH(double, pct);
        QFETCH(QString, text);
        QCOMPARE(BookReadingProgressBar::progressLabel(pct), text);
    }

    // The fill is the fraction times the track's width, held between the strip's own height of 4.5
    // and the full width. For 0.001 the product is 0.104, which is raised to 4.5, so the strip
    // shows as a dot as wide as it is high.
    void progressStrip_data()
    {
        QTest::addColumn<double>("pct");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<qreal>("fill");
        // A 120-wide cover: the track is 104 wide.
        QTest::newRow("nothing read draws nothing") << 0.0 << false << 4.5;
        QTest::newRow("a sliver is a dot") << 0.001 << true << 4.5;
        QTest::newRow("half") << 0.5 << true << 52.0;
        QTest::newRow("all") << 1.0 << true << 104.0;
        QTest::newRow("beyond the end fills the track") << 3.0 << true << 104.0;
    }
    void progressStrip()
    {
        QFETCH(double, pct);
        QFETCH(bool, shown);
        QFETCH(qreal, fill);
        const QRectF track = BookReadingProgressBar::trackRect(QRectF(0, 0, 120, 180));
        // The track is inset 8 from each side, 120 - 16 = 104, and its lower edge stays 7 above
        // the cover's bottom, which puts its top at 168.5.
        QCOMPARE(track, QRectF(8, 180 - 7 - 4.5, 104, 4.5));
        QCOMPARE(BookReadingProgressBar::isShown(pct), shown);
        // fillWidth gives 4.5 even for a fraction of zero, as the first row expects. Whether
        // anything is drawn is isShown's answer alone, so a caller has to ask it before using the
        // width.
        QCOMPARE(BookReadingProgressBar::fillWidth(pct, track.width()), fill);
    }

    // Outside selection the badge is 6 in from the cover's top left corner: 10 + 6 = 16 and 20 + 6
    // = 26. In selection mode it keeps its left edge, but its bottom is 18 above the cover's, so
    // its top is 200 - 18 - 17 = 165.
    void badgePlacement_data()
    {
        QTest::addColumn<bool>("selectionMode");
        QTest::addColumn<QRectF>("badge");
        QTest::addColumn<QMarginsF>("insets");
        // A 120 x 180 cover at (10, 20), a badge of 17.
        QTest::newRow("top leading outside selection")
            << false << QRectF(16, 26, 17, 17) << QMarginsF(6, 6, 6, 6);
        QTest::newRow("bottom leading, 18 up, in selection")
            << true << QRectF(16, 20 + 180 - 18 - 17, 17, 17) << QMarginsF(6, 6, 6, 18);
    }
    void badgePlacement()
    {
        QFETCH(bool, selectionMode);
        QFETCH(QRectF, badge);
        QFETCH(QMarginsF, insets);
        QCOMPARE(BookCoverBadgeLayout::insets(selectionMode), insets);
        QCOMPARE(
            BookCoverBadgeLayout::place(QRectF(10, 20, 120, 180), QSizeF(17, 17), selectionMode),
            badge);
        QCOMPARE(BookCoverBadgeLayout::alignment(selectionMode).testFlag(Qt::AlignBottom),
                 selectionMode);
        // The grid cell places its conflict badge the same way and keeps the
        // top-leading corner for the selection mark in selection mode.
        const GridCellGeometry cell
            = GridCellGeometry::make(QRectF(10, 20, 120, 209), selectionMode);
        // The cell is 209 high, yet the badge must land where it does on the 120 x 180 cover
        // alone. The cell therefore has to measure from its cover and not from its own bottom
        // edge, which lies 29 lower.
        QCOMPARE(cell.conflictBadge, badge);
        // An empty rectangle is how the geometry says that a part is absent. The mark exists only
        // in selection mode, which is also when the badge leaves the corner, so the two must not
        // overlap.
        QCOMPARE(cell.selectionMark.isEmpty(), !selectionMode);
        if (selectionMode)
            QVERIFY(!cell.selectionMark.intersects(cell.conflictBadge));
    }

    void gridCell()
    {
        const GridCellGeometry g = GridCellGeometry::make(QRectF(0, 0, 120, 209), false);
        QCOMPARE(g.cover, QRectF(0, 0, 120, 180));
        // The caption row sits 9 under the cover and is 20 high; the status
        // cluster takes its end.
        QCOMPARE(g.caption.top(), 189.0);
        QCOMPARE(g.caption.height(), 20.0);
        QVERIFY(g.caption.right() <= g.status.left());
        // The status cluster ends 3 short of the cell's right edge, and its width of 66 is the one
        // BookStatusTrailing gives with the "More" button: 28 + 22 + 22 - 6. That leaves the
        // caption 114 - 66 = 48.
        QCOMPARE(g.status.right(), 117.0);
        QCOMPARE(g.status, QRectF(117 - 66, 189, 66, 20));
        QCOMPARE(g.caption.width(), 114.0 - 66);
        // In selection mode the "More" button goes and the caption widens.
        const GridCellGeometry selecting = GridCellGeometry::make(QRectF(0, 0, 120, 209), true);
        QVERIFY(selecting.trailing.moreButton.isEmpty());
        // Without "More" the cluster is 28 + 22 = 50 wide, so the caption gains 16 and not 22,
        // because 6 of the button lay over the badge.
        QCOMPARE(selecting.caption.width(), 114.0 - 50);
        // The ring runs 4 outside the cell.
        QCOMPARE(g.ring, QRectF(-4, -4, 128, 217));
        // The fixed cell height has to equal the sum of its parts, 180 for the cover, 9 for the
        // gap and 20 for the caption. If one of them changes alone, rows of the grid overlap or
        // drift apart.
        QCOMPARE(LibraryShelfMetrics::gridCellHeight(), 209.0);
    }

    // The selection mark is 24 wide with a gap of 16 after it, so in selection mode the thumbnail
    // moves from 24 to 64. The title follows, since its left edge is measured from the thumbnail.
    void listRow_data()
    {
        QTest::addColumn<bool>("selectionMode");
        QTest::addColumn<qreal>("thumbLeft");
        QTest::newRow("no mark") << false << 24.0;
        QTest::newRow("the mark first") << true << 24.0 + 24 + 16;
    }
    void listRow()
    {
        QFETCH(bool, selectionMode);
        QFETCH(qreal, thumbLeft);
        const ListRowGeometry g = ListRowGeometry::make(QRectF(0, 0, 600, 82), selectionMode);
        // A thumbnail 66 high with 8 above and below makes up the row's 82, the height
        // listRowHeight must report.
        QCOMPARE(g.thumbnail, QRectF(thumbLeft, 8, 44, 66));
        QCOMPARE(g.title.left(), g.thumbnail.right() + 16);
        QCOMPARE(g.status.right(), 600.0 - 24 - 1);
        // The row's controls are 24 high, centred on the row; the "More"
        // button only outside selection mode.
        QCOMPARE(g.status.height(), 24.0);
        QCOMPARE(g.status.center().y(), 41.0);
        QCOMPARE(g.trailing.moreButton.isEmpty(), selectionMode);
        QCOMPARE(g.status.width(), selectionMode ? 50.0 : 66.0);
        // The title gives way to the controls. Outside selection mode the status runs from 509 to
        // 575, so the title ends at 493; in selection mode the status starts at 525 and the title
        // ends at 509.
        QCOMPARE(g.title.right(), g.status.left() - 16);
        QVERIFY(g.conflictBadge.topLeft() == g.thumbnail.topLeft() + QPointF(2, 2));
        QCOMPARE(LibraryShelfMetrics::listRowHeight(), 82.0);
    }

    // The import entry takes a book's shapes: the tile the cell's cover and
    // caption line (its title the line's full width, no status cluster),
    // the row the list row's thumbnail with the title after it to the end.
    void importEntryShapes()
    {
        // The cell is placed away from the origin on purpose: a formula that drops the cell's x or
        // y would still pass at (0, 0).
        const QRectF cell(30, 40, 120, 209);
        const ImportEntryGeometry tile = ImportEntryGeometry::grid(cell);
        const GridCellGeometry book = GridCellGeometry::make(cell, false);
        QCOMPARE(tile.jacket, book.cover);
        // The title is inset 2 on each side, 120 - 4 = 116. Its top is 40 + 180 + 9 = 229 and its
        // bottom 249, the same as the cell's.
        QCOMPARE(tile.title, QRectF(32, 40 + 180 + 9, 116, 20));
        QCOMPARE(tile.title.top(), book.caption.top());
        QCOMPARE(tile.title.bottom(), cell.bottom());

        // This is the second row of a list, starting at y 82, so the vertical offset is tested as
        // well.
        const QRectF row(0, 82, 600, 82);
        const ImportEntryGeometry line = ImportEntryGeometry::list(row);
        QCOMPARE(line.jacket, ListRowGeometry::make(row, false).thumbnail);
        QCOMPARE(line.title.left(), line.jacket.right() + 16);
        // With no status cluster the title runs up to the row's 24 margin and ends at 576.
        QCOMPARE(line.title.right(), 600.0 - 24);
        QCOMPARE(line.title.center().y(), line.jacket.center().y());
    }

    // The trailing controls from the row's end: More (22, over the badge by
    // 6), the badge's 22 slot, the cloud mark's 28.
    void trailingLayout_data()
    {
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<QRectF>("cloud");
        QTest::addColumn<QRectF>("badge");
        QTest::addColumn<QRectF>("more");
        // The calls place the controls with their right end at 100 and their middle at y 50.
        // "More" takes 78 to 100, the badge 62 to 84 and the cloud mark 34 to 62, so only "More"
        // and the badge share any space, from 78 to 84.
        QTest::newRow("grid row with More") << true << 20.0 << QRectF(34, 40, 28, 20)
                                            << QRectF(62, 40, 22, 20) << QRectF(78, 40, 22, 20);
        QTest::newRow("list row with More") << true << 24.0 << QRectF(34, 38, 28, 24)
                                            << QRectF(62, 38, 22, 24) << QRectF(78, 38, 22, 24);
        // Without "More" the badge moves to the end, 78 to 100, and the cloud mark follows it to
        // 50. The button becomes an empty rectangle instead of keeping its place.
        QTest::newRow("without a menu")
            << false << 20.0 << QRectF(50, 40, 28, 20) << QRectF(78, 40, 22, 20) << QRectF();
    }
    void trailingLayout()
    {
        QFETCH(bool, hasMore);
        QFETCH(qreal, height);
        QFETCH(QRectF, cloud);
        QFETCH(QRectF, badge);
        QFETCH(QRectF, more);
        const BookStatusTrailing::Geometry g = BookStatusTrailing::make(100, 50, height, hasMore);
        QCOMPARE(g.cloudMark, cloud);
        QCOMPARE(g.digestBadge, badge);
        QCOMPARE(g.moreButton, more);
        QCOMPARE(g.bounds.right(), 100.0);
        QCOMPARE(g.bounds.left(), cloud.left());
        // The width function must agree with the rectangles actually laid out, 66 with "More" and
        // 50 without, since it can be asked for before any geometry is made.
        QCOMPARE(g.bounds.width(), BookStatusTrailing::width(hasMore));
    }

    // The rows rely on the 20 high layout above, with every control spanning y 40 to 60. They
    // settle the order of the tests where frames overlap and what happens at a badge that does not
    // react.
    void trailingHitTest_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<bool>("badgeTakesClicks");
        QTest::addColumn<int>("part");
        using Part = BookStatusTrailing::Part;
        QTest::newRow("the dots") << QPointF(97, 50) << true << true << int(Part::moreButton);
        QTest::newRow("More's whole frame, not just its dots")
            << QPointF(80, 41) << true << false << int(Part::moreButton);
        // x 82 lies both in "More" (78 to 100) and in the badge (62 to 84), and "More" has to win.
        // Without "More" the badge itself covers 78 to 100, so the next row expects the badge at
        // the same point.
        QTest::newRow("More lies over the badge where they overlap")
            << QPointF(82, 50) << true << true << int(Part::moreButton);
        QTest::newRow("the same spot without More is the badge")
            << QPointF(82, 50) << false << true << int(Part::digestBadge);
        // A badge that takes no clicks yields none; the click is not handed on to a neighbouring
        // control.
        QTest::newRow("a badge that takes no clicks")
            << QPointF(70, 50) << true << false << int(Part::none);
        QTest::newRow("a failed badge")
            << QPointF(70, 50) << true << true << int(Part::digestBadge);
        QTest::newRow("the cloud mark's corner")
            << QPointF(34.5, 40.5) << true << true << int(Part::cloudMark);
        QTest::newRow("left of the controls") << QPointF(30, 50) << true << true << int(Part::none);
        QTest::newRow("below them") << QPointF(90, 61) << true << true << int(Part::none);
    }
    void trailingHitTest()
    {
        QFETCH(QPointF, pos);
        QFETCH(bool, hasMore);
        QFETCH(bool, badgeTakesClicks);
        QFETCH(int, part);
        const BookStatusTrailing::Geometry g = BookStatusTrailing::make(100, 50, 20, hasMore);
        QCOMPARE(int(BookStatusTrailing::hitTest(g, pos, true, badgeTakesClicks)), part);
    }

    // Three dots of 25/12, about 2.08, are packed against the trailing end with the same 1.5625
    // between them and after the last. They fill 89.06 to 98.44 of a button that starts at 78,
    // which keeps them clear of the badge ending at 84.
    void moreDots()
    {
        const std::array<QRectF, 3> dots = BookMoreButton::dotRects(QRectF(78, 40, 22, 20));
        const qreal d = 25.0 / 12.0;
        QCOMPARE(dots[2].right(), 100 - 1.5625);
        QCOMPARE(dots[1].right(), dots[2].left() - 1.5625);
        QCOMPARE(dots[0].right(), dots[1].left() - 1.5625);
        for (const QRectF &dot : dots) {
            QCOMPARE(dot.width(), d);
            QCOMPARE(dot.height(), d);
            QCOMPARE(dot.center().y(), 50.0);
        }
    }

    // A download state, when there is one, decides the mark before readability is looked at:
    // waiting for sync shows a spinner and paused a cloud although the book is readable. Only
    // without a state does readable choose between nothing and the cloud.
    void cloudMarkContent_data()
    {
        QTest::addColumn<std::optional<BookDownloadState>>("download");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("content");
        using Kind = BookDownloadState::Kind;
        using C = BookCloudMark::Content;
        // Builds a state with the same message for every kind. Leaving out the fraction gives an
        // empty optional, which is not the same as a fraction of 0.
        const auto state = [](Kind kind, std::optional<double> fraction = std::nullopt) {
            return std::optional(BookDownloadState { kind, fraction, QStringLiteral("why") });
        };
        QTest::newRow("on this device")
            << std::optional<BookDownloadState>() << true << int(C::nothing);
        QTest::newRow("only in the cloud")
            << std::optional<BookDownloadState>() << false << int(C::cloud);
        QTest::newRow("downloading with a fraction")
            << state(Kind::downloading, 0.4) << false << int(C::ring);
        // The choice between ring and spinner must test whether a fraction is present and not
        // whether it is above zero; otherwise a download that has just begun would show as one of
        // unknown length.
        QTest::newRow("a fraction of 0 is still a ring")
            << state(Kind::downloading, 0.0) << false << int(C::ring);
        QTest::newRow("downloading without one")
            << state(Kind::downloading) << false << int(C::spinner);
        QTest::newRow("fetching metadata")
            << state(Kind::fetchingMetadata) << false << int(C::spinner);
        QTest::newRow("waiting for sync") << state(Kind::waitingForSync) << true << int(C::spinner);
        QTest::newRow("preparing to read")
            << state(Kind::preparingToRead) << false << int(C::spinner);
        QTest::newRow("waiting for the source")
            << state(Kind::waitingForSource) << false << int(C::spinner);
        QTest::newRow("paused is grey, even when readable")
            << state(Kind::paused) << true << int(C::cloud);
        QTest::newRow("failed is red") << state(Kind::failed) << false << int(C::dangerCloud);
    }
    void cloudMarkContent()
    {
        QFETCH(std::optional<BookDownloadState>, download);
        QFETCH(bool, readable);
        QFETCH(int, content);
        QCOMPARE(int(BookCloudMark::content(download, readable)), content);
    }

    // The arc's end is the fraction held between 0.02 and 1, so a ring is visible from the start
    // and never runs past a full circle.
    void ringGeometry_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qreal>("trim");
        QTest::newRow("a third") << 1.0 / 3 << qreal(1.0 / 3);
        QTest::newRow("above 1 is a full circle") << 1.7 << qreal(1);
        QTest::newRow("0 is a 2% arc") << 0.0 << qreal(0.02);
        QTest::newRow("below 0.02 is a 2% arc") << 0.01 << qreal(0.02);
        QTest::newRow("negative is a 2% arc") << -0.5 << qreal(0.02);
        // Every comparison with NaN is false, so a clamp written as two comparisons can pass it
        // straight through. This row requires the lower bound instead.
        QTest::newRow("not a number is a 2% arc") << std::nan("") << qreal(0.02);
    }
    void ringGeometry()
    {
        QFETCH(double, fraction);
        QFETCH(qreal, trim);
        QCOMPARE(BookProgressRing::trimEnd(fraction), trim);
        // The ring is 0.85 of the icon, centred in the mark's box.
        const QRectF box = BookProgressRing::box(QRectF(10, 0, 28, 20), 12.075);
        // For an icon of 12.075 the box is 10.26375 on each side, and its centre is that of the
        // mark's frame, (10 + 14, 10).
        QCOMPARE(box.width(), 12.075 * 0.85);
        QCOMPARE(box.height(), box.width());
        QCOMPARE(box.center(), QPointF(24, 10));
    }

    // The spinner makes one turn a second and its angle comes from the time alone: -90 plus 360
    // times the fraction of the second. At 250 ms that is -90 + 90 = 0, at 500 ms it is 90.
    void spinnerAngle_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<qreal>("angle");
        const QDateTime whole(QDate(2026, 12, 17), QTime(2, 0, 5), Qt::UTC);
        QTest::newRow("a whole second: the top") << whole << qreal(-90);
        QTest::newRow("a quarter on: three o'clock") << whole.addMSecs(250) << qreal(0);
        QTest::newRow("half a second: the bottom") << whole.addMSecs(500) << qreal(90);
        // Counted from a later reference moment this time is negative, and a plain remainder would
        // be -0.25, giving -180. The fraction has to be brought back to 0.75, which gives -90 +
        // 270 = 180.
        QTest::newRow("before 2001 still turns forwards")
            << QDateTime(QDate(1999, 5, 1), QTime(0, 0, 0, 750), Qt::UTC) << qreal(180);
    }
    void spinnerAngle()
    {
        QFETCH(QDateTime, at);
        QFETCH(qreal, angle);
        QCOMPARE(BookProgressRing::spinnerStartAngle(at), angle);
    }

    // The rows fit the whole part of (width - 24) / 144, but never less than 1. So 312 gives 288 /
    // 144 = 2, 455 gives 2.99 and stays at 2, and 1000 gives 6.78 and so 6.
    void columns_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<int>("columns");
        // Here the division gives 0, and a grid with no columns could not place a book, so 1 is
        // the least.
        QTest::newRow("narrower than one column") << 100.0 << 1;
        QTest::newRow("exactly one") << 168.0 << 1;
        QTest::newRow("exactly two") << 312.0 << 2;
        QTest::newRow("just short of three") << 455.0 << 2;
        QTest::newRow("a wide window") << 1000.0 << 6;
    }
    void columns()
    {
        QFETCH(qreal, width);
        QFETCH(int, columns);
        QCOMPARE(LibraryShelfMetrics::columnCount(width), columns);
    }

    // An invalid QVariant stands for a book without a tone. That case differs from a tone that
    // cannot be read: the first takes a palette colour by id, the second a fixed grey whatever the
    // id.
    void jacketTone_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QVariant>("tone");
        QTest::addColumn<QColor>("base");
        QTest::newRow("six digits")
            << "a" << QVariant(QStringLiteral("#336699")) << QColor(0x33, 0x66, 0x99);
        QTest::newRow("three digits as six")
            << "a" << QVariant(QStringLiteral("#FFF")) << QColor(255, 255, 255);
        QTest::newRow("six without hash")
            << "a" << QVariant(QStringLiteral("FFFFFF")) << QColor(255, 255, 255);
        QTest::newRow("eight digits are refused")
            << "a" << QVariant(QStringLiteral("#FF336699")) << QColor::fromRgbF(0.5f, 0.5f, 0.5f);
        QTest::newRow("not hex is grey")
            << "a" << QVariant(QStringLiteral("#GGGGGG")) << QColor::fromRgbF(0.5f, 0.5f, 0.5f);
        // No tone: the palette entry of the id's hash ("b" is 98, 98 % 6 = 2).
        QTest::newRow("palette by id") << "b" << QVariant() << QColor(0x33, 0x48, 0x5C);
    }
    void jacketTone()
    {
        QFETCH(QString, id);
        QFETCH(QVariant, tone);
        QFETCH(QColor, base);
        const std::optional<QString> t
            = tone.isValid() ? std::optional<QString>(tone.toString()) : std::nullopt;
        const BookJacket::Colors colors = BookJacket::colors(id, t);
        // Comparing rgb() looks at eight bits per channel. QColor stores finer values, so a colour
        // made from floats and one made from bytes could look the same and still be unequal as
        // QColor objects.
        QCOMPARE(colors.base.rgb(), base.rgb());
        // For #336699 the red of the highlight is 0.9 x 51 = 45.9, so 46. The blue of the shade is
        // (0.55 x 0.6 + 0.02294) x 255 = 90.
        QCOMPARE(colors.highlight.red(), qRound(0.9 * base.red()));
        QCOMPARE(colors.shade.blue(), qRound((0.55 * base.blueF() + 0.022941176470588236) * 255));
    }

    // The hash picks the palette entry of a book without a tone, so a change in it would recolour
    // existing jackets. A seeded hash such as Qt's own qHash could give another colour on each
    // run.
    void idHashIsStable()
    {
        // h = h * 31 + u over UTF-16 units, wrapping at 32 bits.
        QCOMPARE(BookJacket::idHash(QStringLiteral("ab")), 97u * 31u + 98u);
        quint32 h = 0;
        // At 37 characters the id is long enough to overflow 32 bits many times, so the test
        // covers the wrapping. The two-letter case gives only 3105.
        const QString id = QStringLiteral("user-0123456789abcdef0123456789abcdef");
        for (const QChar c : id)
            h = h * 31u + c.unicode();
        QCOMPARE(BookJacket::idHash(id), h);
    }

    // Sizes grow with width / 110: the title is 22, the author 12 and the spine 6 times that
    // scale. At 44 the scale is 0.4, so the title is 8.8 and the spine 2.4, but the author's 4.8
    // is raised to its minimum of 5.
    void jacketMetrics_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("title");
        QTest::addColumn<qreal>("author");
        QTest::addColumn<qreal>("spine");
        QTest::newRow("the grid cover") << 120.0 << 24.0 << 120.0 / 110 * 12 << 120.0 / 110 * 6;
        QTest::newRow("the list thumbnail") << 44.0 << 8.8 << 5.0 << 2.4;
        // 5 / 110 is about 0.045, so the scale itself is raised to 0.1. The title would then be
        // 2.2, the author 1.2 and the spine 0.6, and each takes its own minimum.
        QTest::newRow("very narrow keeps the minimums") << 5.0 << 6.0 << 5.0 << 2.0;
    }
    void jacketMetrics()
    {
        QFETCH(qreal, width);
        QFETCH(qreal, title);
        QFETCH(qreal, author);
        QFETCH(qreal, spine);
        const BookJacket::Metrics m = BookJacket::metrics(QSizeF(width, width * 1.5));
        QVERIFY(m.scale >= 0.1);
        QVERIFY(qAbs(m.titleSize - title) < 1e-6);
        QVERIFY(qAbs(m.authorSize - author) < 1e-6);
        QVERIFY(qAbs(m.spineWidth - spine) < 1e-6);
    }

    void jacketTextFitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("elided");
        QTest::newRow("a short title is one line") << "Dune" << 3 << 1 << false;
        // Empty text still yields a list with one entry, so callers can take the last line or
        // multiply by the line count without a special case.
        QTest::newRow("an empty title is one empty line") << "" << 3 << 1 << false;
        QTest::newRow("a long title stops at three lines")
            << "The Remarkable and Entirely Unabridged History of the Northern Coastal Lighthouses"
            << 3 << 3 << true;
        QTest::newRow("an author keeps to two lines")
            << "Anna Maria Philippa Catherine Wollstonecraft-Godwin" << 2 << 2 << true;
        QTest::newRow("one unbroken word wraps anywhere")
            << "Supercalifragilisticexpialidociously" << 3 << 3 << true;
    }
    void jacketTextFitting()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, lines);
        QFETCH(bool, elided);
        const QFont font = BookJacket::titleFont(24);
        const qreal width = 90;
        const QStringList fitted = BookJacket::fitLines(text, font, width, maxLines);
        // The count comes first because a failed QCOMPARE returns from the test, and last() must
        // not be called on an empty list.
        QCOMPARE(fitted.size(), lines);
        // The final line ends in an ellipsis exactly when text was cut. The width check below
        // covers that line too, so room for the ellipsis has to be found within the limit.
        QCOMPARE(fitted.last().endsWith(QChar(0x2026)), elided);
        const QFontMetricsF fm(font);
        for (const QString &line : fitted)
            QVERIFY2(fm.horizontalAdvance(line) <= width + 1, qPrintable(line));
    }

    // The longest word decides the size: the title shrinks until that word fits on one line, but
    // not below 0.4 of the normal size. At that floor the word may still be too wide, and fitLines
    // then breaks it.
    void titleShrinksSoWordsStayWhole_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("shrinks");
        QTest::addColumn<bool>("atFloor");
        QTest::newRow("short words keep the size") << "On Bees" << false << false;
        QTest::newRow("a long word shrinks to fit") << "Kitchen Notes" << true << false;
        QTest::newRow("one long word") << "Clockwork" << true << false;
        QTest::newRow("one longer word") << "Meadowsweet" << true << false;
        QTest::newRow("a very long word stops at 0.4")
            << "Supercalifragilisticexpialidociously" << true << true;
    }
    void titleShrinksSoWordsStayWhole()
    {
        QFETCH(QString, title);
        QFETCH(bool, shrinks);
        QFETCH(bool, atFloor);
        // The grid cover: 120 wide, text 15 x scale in from each side.
        const BookJacket::Metrics m = BookJacket::metrics(QSizeF(120, 180));
        // On the 120 wide cover the side padding is 15 x 120 / 110, about 16.4, which leaves about
        // 87.3 for text.
        const qreal width = 120 - 2 * m.paddingSide;
        const qreal size = BookJacket::fittedTitleSize(title, m.titleSize, width);
        QCOMPARE(size < m.titleSize, shrinks);
        // The floor is rounded up to a whole size: 24 x 0.4 = 9.6 becomes 10.
        QCOMPARE(qFuzzyCompare(size, std::ceil(m.titleSize * 0.4)), atFloor);
        if (!atFloor) {
            const QFontMetricsF fm(BookJacket::titleFont(size));
            for (const QString &word : title.split(QLatin1Char(' ')))
                QVERIFY2(fm.horizontalAdvance(word) <= width, qPrintable(word));
            // Laid out at that size, every line holds whole words.
            const QStringList words = title.split(QLatin1Char(' '));
            // Each piece between spaces must be one of the title's own words. A word broken across
            // lines would fail this, and so would an ellipsis, so the test also shows that the
            // whole title fits in three lines.
            for (const QString &line :
                 BookJacket::fitLines(title, BookJacket::titleFont(size), width, 3))
                for (const QString &part : line.split(QLatin1Char(' ')))
                    QVERIFY2(words.contains(part), qPrintable(line));
        }
    }

    // However long the title, the author shows under it, inside the jacket:
    // the title shrinks and then gives up lines. Two jackets alike but for
    // the author's name differ where the author line is drawn.
    void authorShowsUnderALongTitle_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        const QString three = QStringLiteral("The Orchard Keeper's Almanac of Winter Light");
        const QString endless = QStringLiteral(
            "The Remarkable and Entirely Unabridged History of the Northern Coastal Lighthouses");
        const QString longAuthor
            = QStringLiteral("Anna Maria Philippa Catherine Wollstonecraft-Godwin");
        // The widths take in the list thumbnail at 44, the scale of exactly 1 at 110, the grid
        // cover at 120 and larger jackets. At 44 the author's size is held at its minimum, so the
        // text takes a larger share of the height there.
        for (const qreal width : { 44.0, 110.0, 120.0, 170.0, 480.0 }) {
            const QString at = QStringLiteral(" at %1").arg(width);
            QTest::newRow(qPrintable("a three-line title" + at)) << width << three << "Ann Smith";
            QTest::newRow(qPrintable("an endless title" + at)) << width << endless << "Ann Smith";
            QTest::newRow(qPrintable("and a two-line author" + at))
                << width << endless << longAuthor;
        }
    }
    void authorShowsUnderALongTitle()
    {
        QFETCH(qreal, width);
        QFETCH(QString, title);
        QFETCH(QString, author);
        const QRectF rect(0, 0, width, width * 1.5);
        const BookJacket::TextLayout text = BookJacket::layoutText(rect, title, author);
        QVERIFY(!text.titleLines.isEmpty() && text.titleLines.size() <= 3);
        QVERIFY(!text.authorLines.isEmpty() && text.authorLines.size() <= 2);
        // The block of title and author must end inside the jacket, with half a unit allowed for
        // rounding.
        QVERIFY2(text.origin.y() + text.height <= rect.bottom() + 0.5,
                 qPrintable(QStringLiteral("%1 + %2").arg(text.origin.y()).arg(text.height)));
        // The author's lines are the last part of the block, so their top is found by going back
        // from its end by their number times their line height.
        const qreal authorTop
            = text.origin.y() + text.height - text.authorLines.size() * text.authorLineHeight;
        QVERIFY(authorTop >= rect.top());

        // Paints the same jacket with only the name exchanged. Rectangle, title and colours are
        // fixed and the image starts transparent, so a pixel that differs between two results can
        // only come from the name.
        const auto paint = [&](const QString &name) {
            QImage image(rect.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            BookJacket::paint(p, rect, title, name,
                              BookJacket::colors(QStringLiteral("x"), QStringLiteral("#336699")));
            return image;
        };
        // Only one of the two replacements applies to each author in the table. Both change the
        // beginning of the name, so the difference already appears on the first author line, and
        // the letter count stays the same.
        const QString other = QString(author)
                                  .replace(QStringLiteral("Ann Smith"), QStringLiteral("Bob Jones"))
                                  .replace(QStringLiteral("Anna"), QStringLiteral("Olga"));
        const QImage one = paint(author);
        const QImage two = paint(other);
        // Where the two differ is the author line: below every title line.
        int firstRow = -1;
        // Scans from the top for the first row that differs. The break leaves only the inner loop;
        // the outer one stops because firstRow is no longer negative.
        for (int y = 0; y < one.height() && firstRow < 0; ++y)
            for (int x = 0; x < one.width(); ++x)
                if (one.pixel(x, y) != two.pixel(x, y)) {
                    firstRow = y;
                    break;
                }
        QVERIFY2(firstRow >= 0, "the author line is not drawn");
        // If the new name made the title wrap or move, the images would differ higher up and this
        // would fail. One row is allowed for the soft edges of the letters.
        QVERIFY(firstRow >= text.origin.y() + text.titleLines.size() * text.titleLineHeight - 1);
    }

    // Jackets as the library and the reader draw them, with long titles and
    // authors, for a person to look at.
    void jacketRenders()
    {
        const QList<QPair<QString, QString>> books {
            { QStringLiteral("The Orchard Keeper's Almanac of Winter Light"),
              QStringLiteral("Ann Smith") },
            { QStringLiteral("The Remarkable and Entirely Unabridged History of the Northern "
                             "Coastal Lighthouses"),
              QStringLiteral("Anna Maria Philippa Catherine Wollstonecraft-Godwin") },
            { QStringLiteral("Kitchen Notes"), QStringLiteral("R. Hale") },
        };
        const QList<qreal> widths { 44, 120, 240 };
        // The sheet is 460 x 1130 units at two pixels each. Across, three jackets and four gaps of
        // 12 need 404 + 48 = 452; downwards, 12 and three rows of 360 + 12 need 1128. Another book
        // or width needs a larger sheet.
        QImage sheet(2 * 460, 2 * 1130, QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(2);
        for (const bool dark : { false, true }) {
            // Both passes use the same image, so this fill also wipes the light sheet before the
            // dark one is drawn.
            sheet.fill(dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xF7, 0xF7, 0xF7));
            QPainter p(&sheet);
            qreal y = 12;
            for (const auto &[title, author] : books) {
                qreal x = 12;
                for (const qreal w : widths) {
                    BookJacket::paint(p, QRectF(x, y, w, w * 1.5), title, author,
                                      BookJacket::colors(title, std::nullopt));
                    x += w + 12;
                }
                y += widths.last() * 1.5 + 12;
            }
            // The painter has to finish before the image is saved and then filled again for the
            // next pass.
            p.end();
            const QDir out(QStringLiteral(FOLIVO_RENDER_DIR));
            out.mkpath(QStringLiteral("."));
            // The test itself fails only when a sheet cannot be written; how the jackets look is
            // left to the eye.
            QVERIFY(
                sheet.save(out.filePath(dark ? QStringLiteral("jackets-long-titles-dark.png")
                                             : QStringLiteral("jackets-long-titles-light.png"))));
        }
    }

    // The jacket is drawn in its tone: the gradient runs from the highlight
    // at the top trailing corner to the shade at the bottom leading one.
    void jacketPaintsItsTone()
    {
        QImage image(110, 165, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const BookJacket::Colors colors
            = BookJacket::colors(QStringLiteral("x"), QStringLiteral("#336699"));
        {
            // The inner block ends the painter before any pixel is read.
            QPainter p(&image);
            // Title and author are empty so that no lettering can fall on the sampled pixels.
            BookJacket::paint(p, QRectF(0, 0, 110, 165), QString(), QString(), colors);
        }
        const QColor topRight = image.pixelColor(108, 1);
        // At 110 wide the spine is 6 wide, so x 20 is clear of its darkening. It is also further
        // from the corner where the gradient ends, hence the wider tolerance of 10 against 6.
        const QColor bottomLeft = image.pixelColor(20, 163);
        QVERIFY(qAbs(topRight.blue() - colors.highlight.blue()) <= 6);
        QVERIFY(qAbs(bottomLeft.blue() - colors.shade.blue()) <= 10);
        // The spine darkens the leading edge.
        QVERIFY(image.pixelColor(0, 82).lightness() < image.pixelColor(20, 82).lightness());
    }
};

// Fonts and their metrics need a running GUI application, which this macro sets up before the
// slots are called. The moc include after it is needed because a class with Q_OBJECT is declared
// in a source file.
QTEST_MAIN(tst_BookCellLayout)
#include "tst_BookCellLayout.moc"
