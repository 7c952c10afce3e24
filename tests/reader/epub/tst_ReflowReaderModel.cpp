// The reflowable reader's chrome without widgets: chevrons by page, the
// hover chrome and its one-second hide on the test clock, the scrubber's
// arithmetic and the page it goes to, chapter titles by page; the table of
// contents rows; and the visible-units tracker. A right-to-left book's
// chrome turns its way: the left chevron and Left go forward, the wheel
// turned left too, and the scrubber starts at the right.
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "reader/epub/EpubPageMessages.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/ReaderInputFilter.h"
#include "reader/epub/ReaderPageKeys.h"
#include "reader/epub/ReflowReaderModel.h"
#include "reader/epub/ReflowTOCModel.h"
#include "reader/epub/VisibleTracker.h"

#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

Chapter chapter(const QString &id, const QString &title, qint64 order)
{
    Chapter c;
    c.id = id;
    c.bookId = u"b"_qs;
    c.title = title;
    c.order = order;
    return c;
}

Unit unit(const QString &uid)
{
    Unit u;
    u.uid = uid;
    u.bookId = u"b"_qs;
    u.chapterId = u"c1"_qs;
    return u;
}

} // namespace

class tst_ReflowReaderModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<NotificationCenter> nc;
    std::unique_ptr<ReflowReaderModel> model;
    QList<Notification> posts;

private Q_SLOTS:
    void init();
    void chevronsByPage_data();
    void chevronsByPage();
    void scrubberArithmetic_data();
    void scrubberArithmetic();
    void thumbFollowsThePage();
    void rightToLeftChrome_data();
    void rightToLeftChrome();
    void pageKeysFollowTheBook_data();
    void pageKeysFollowTheBook();
    void scrubEndGoesToThePage();
    void scrubEndWhileUnmeasuredGoesNowhere();
    void chapterTitles_data();
    void chapterTitles();
    void hoverHidesOneSecondAfterTheLastMoveOutside();
    void hoverZones_data();
    void hoverZones();
    void scrollModeShowsNoChrome();
    void texts();
    void pageNumberWhilePagesAreCounted();
    void estimateShownMarkedUntilTheCount();
    void tocRowsByOrder();
    void tocHoverAndCurrent();
    void tocSelectionReportsTheChapter();
    void trackerCurrentUnit();
};

void tst_ReflowReaderModel::init()
{
    clock = std::make_unique<ManualClock>();
    nc = std::make_unique<NotificationCenter>();
    model = std::make_unique<ReflowReaderModel>(*clock, *nc);
    model->setScrollMode(false);
    posts.clear();
    nc->addObserver(QString(), nullptr, [this](const Notification &n) { posts.append(n); });
}

void tst_ReflowReaderModel::chevronsByPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::newRow("first page") << 1 << 10 << false << true;
    QTest::newRow("middle") << 5 << 10 << true << true;
    QTest::newRow("last page") << 10 << 10 << true << false;
    QTest::newRow("book unmeasured") << 3 << 0 << true << false;
}

void tst_ReflowReaderModel::chevronsByPage()
{
    QFETCH(int, page);
    QFETCH(int, total);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    model->setPageProgress(page, total, 0);
    QCOMPARE(model->showsPreviousChevron(), previous);
    QCOMPARE(model->showsNextChevron(), next);
    model->previousPage();
    model->nextPage();
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts.at(0).name, EpubReaderNotifications::prevPage);
    QCOMPARE(posts.at(1).name, EpubReaderNotifications::nextPage);
}

void tst_ReflowReaderModel::scrubberArithmetic_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("page");
    // A band 446 wide: U = 400.
    QTest::newRow("at the start") << 23.0 << 101 << 1;
    QTest::newRow("middle") << 223.0 << 101 << 51;
    QTest::newRow("end") << 423.0 << 101 << 101;
    QTest::newRow("beyond the end") << 500.0 << 101 << 101;
    QTest::newRow("before the start") << 2.0 << 101 << 1;
    QTest::newRow("half rounds away from zero") << 123.0 << 3 << 2;
    QTest::newRow("unmeasured") << 300.0 << 0 << 1;
    QTest::newRow("one page") << 300.0 << 1 << 1;
}

void tst_ReflowReaderModel::scrubberArithmetic()
{
    QFETCH(double, x);
    QFETCH(int, total);
    QFETCH(int, page);
    QCOMPARE(ReflowReaderModel::usableWidth(446), 400.0);
    QCOMPARE(ReflowReaderModel::pageAt(x, total, 446), page);
}

void tst_ReflowReaderModel::thumbFollowsThePage()
{
    QCOMPARE(ReflowReaderModel::thumbLeft(1, 101, 446), 3.0);
    QCOMPARE(ReflowReaderModel::thumbLeft(51, 101, 446), 203.0);
    QCOMPARE(ReflowReaderModel::thumbLeft(101, 101, 446), 403.0);
    QCOMPARE(ReflowReaderModel::thumbLeft(7, 0, 446), 3.0);
    model->setPageProgress(51, 101, 0);
    QCOMPARE(model->currentThumbLeft(446), 203.0);
    model->scrubTo(423, 446);
    QCOMPARE(model->currentThumbLeft(446), 403.0);
}

void tst_ReflowReaderModel::rightToLeftChrome_data()
{
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::addColumn<double>("thumb");
    // A band 446 wide: U = 400.
    QTest::newRow("left to right, first page") << false << 1 << false << true << 3.0;
    QTest::newRow("left to right, last page") << false << 101 << true << false << 403.0;
    QTest::newRow("right to left, first page") << true << 1 << true << false << 403.0;
    QTest::newRow("right to left, middle") << true << 26 << true << true << 303.0;
    QTest::newRow("right to left, last page") << true << 101 << false << true << 3.0;
}

void tst_ReflowReaderModel::rightToLeftChrome()
{
    QFETCH(bool, rightToLeft);
    QFETCH(int, page);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QFETCH(double, thumb);
    model->setRightToLeft(rightToLeft);
    model->setPageProgress(page, 101, 0);
    QCOMPARE(model->showsLeftChevron(), left);
    QCOMPARE(model->showsRightChevron(), right);
    QCOMPARE(model->currentThumbLeft(446), thumb);
    // A press on the band where the thumb stands goes to the shown page.
    model->scrubTo(thumb + ReflowReaderModel::thumbWidth / 2, 446);
    QCOMPARE(model->scrubPage(), page);
    model->endScrub();
    model->turnLeft();
    model->turnRight();
    QCOMPARE(posts.size(), 3);
    QCOMPARE(posts.at(1).name,
             rightToLeft ? EpubReaderNotifications::nextPage : EpubReaderNotifications::prevPage);
    QCOMPARE(posts.at(2).name,
             rightToLeft ? EpubReaderNotifications::prevPage : EpubReaderNotifications::nextPage);
}

void tst_ReflowReaderModel::pageKeysFollowTheBook_data()
{
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("turn"); // 1 next, -1 previous, 0 none
    for (const bool rtl : { false, true }) {
        const char *book = rtl ? "right to left" : "left to right";
        const int forward = rtl ? -1 : 1;
        QTest::addRow("%s: Left", book) << rtl << int(Qt::Key_Left) << -forward;
        QTest::addRow("%s: Right", book) << rtl << int(Qt::Key_Right) << forward;
        QTest::addRow("%s: Down", book) << rtl << int(Qt::Key_Down) << 1;
        QTest::addRow("%s: Page Up", book) << rtl << int(Qt::Key_PageUp) << -1;
        QTest::addRow("%s: Space", book) << rtl << int(Qt::Key_Space) << 1;
        QTest::addRow("%s: Home", book) << rtl << int(Qt::Key_Home) << 0;
    }
}

void tst_ReflowReaderModel::pageKeysFollowTheBook()
{
    QFETCH(bool, rightToLeft);
    QFETCH(int, key);
    QFETCH(int, turn);
    const ReaderPageKey expected = turn > 0 ? ReaderPageKey::next
        : turn < 0                          ? ReaderPageKey::previous
                                            : ReaderPageKey::none;
    QCOMPARE(readerPageKey(key, Qt::NoModifier, rightToLeft), expected);
    QCOMPARE(readerPageKey(key, Qt::ControlModifier, rightToLeft), ReaderPageKey::none);
    // The wheel turned sideways goes the same way as the arrow it points
    // like; turned down, always forward.
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const QPoint sideways(key == Qt::Key_Left ? 120 : -120, 0);
        QCOMPARE(ReaderInputFilter::wheelDirection(sideways, QPoint(), rightToLeft),
                 std::optional<bool>(turn > 0));
        QCOMPARE(ReaderInputFilter::wheelDirection(QPoint(0, -120), QPoint(), rightToLeft),
                 std::optional<bool>(true));
    }
    // The page says which way its book turns when it is ready.
    QCOMPARE(EpubPageMessages::turnsRightToLeft(QJsonObject { { u"rightToLeft"_qs, rightToLeft } }),
             rightToLeft);
    QVERIFY(!EpubPageMessages::turnsRightToLeft(QJsonObject { { u"rightToLeft"_qs, u"yes"_qs } }));
}

void tst_ReflowReaderModel::scrubEndGoesToThePage()
{
    model->setPageProgress(10, 101, 2);
    model->scrubTo(100, 446);
    QVERIFY(model->isScrubbing());
    QVERIFY(model->isHovered());
    model->scrubTo(223, 446);
    QCOMPARE(model->scrubPage(), 51);
    QCOMPARE(model->bubblePageText(), u"Page 51"_qs);
    model->endScrub();
    QVERIFY(!model->isScrubbing());
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().name, EpubReaderNotifications::goToPage);
    QCOMPARE(posts.first().userInfo.value(EpubReaderNotifications::pageKey).toLongLong(), 51);
    // The thumb goes back to the reported page until the page reports the new one.
    QCOMPARE(model->currentThumbLeft(446), ReflowReaderModel::thumbLeft(10, 101, 446));
}

void tst_ReflowReaderModel::scrubEndWhileUnmeasuredGoesNowhere()
{
    // The page reports a total of 0 while it measures the book; a click on
    // the band then must not send the reader to page 1.
    model->setPageProgress(7, 0, 3);
    model->scrubTo(300, 446);
    QCOMPARE(model->scrubPage(), 1);
    QCOMPARE(model->currentThumbLeft(446), 3.0);
    model->endScrub();
    QVERIFY(!model->isScrubbing());
    QVERIFY(posts.isEmpty());
}

void tst_ReflowReaderModel::chapterTitles_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("title");
    QTest::newRow("before the first start") << 0 << u"Low Water"_qs;
    QTest::newRow("first") << 1 << u"Low Water"_qs;
    QTest::newRow("end of the first") << 9 << u"Low Water"_qs;
    QTest::newRow("second") << 10 << u"The Causeway"_qs;
    QTest::newRow("end of the second") << 24 << u"The Causeway"_qs;
    QTest::newRow("third and later") << 90 << u"Spring Tide"_qs;
}

void tst_ReflowReaderModel::chapterTitles()
{
    QFETCH(int, page);
    QFETCH(QString, title);
    QVERIFY(!model->chapterTitle(3)); // no starts reported yet
    model->setChapters({ chapter(u"c1"_qs, u"Low Water"_qs, 1),
                         chapter(u"c2"_qs, u"The Causeway"_qs, 2),
                         chapter(u"c3"_qs, u"Spring Tide"_qs, 3) });
    model->setChapterStarts({ { u"c1"_qs, 1 }, { u"c2"_qs, 10 }, { u"c3"_qs, 25 } });
    QCOMPARE(model->chapterTitle(page), std::optional<QString>(title));
    model->setChapterStarts({ { u"unknown"_qs, 1 } });
    QCOMPARE(model->chapterTitle(page), std::nullopt);
}

void tst_ReflowReaderModel::hoverHidesOneSecondAfterTheLastMoveOutside()
{
    QSignalSpy changed(model.get(), &ReflowReaderModel::changed);
    model->setHovered(true);
    QVERIFY(model->isHovered());
    model->setHovered(false);
    clock->advance(900ms);
    QVERIFY(model->isHovered());
    model->setHovered(false); // each move outside restarts the second
    clock->advance(900ms);
    QVERIFY(model->isHovered());
    model->setHovered(true); // back in a zone within the second: stays, no flicker
    const int changesBefore = changed.size();
    clock->advance(2s);
    QVERIFY(model->isHovered());
    QCOMPARE(changed.size(), changesBefore);
    model->setHovered(false);
    clock->advance(1s);
    QVERIFY(!model->isHovered());
}

void tst_ReflowReaderModel::hoverZones_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("inZone");
    QTest::newRow("left edge") << QPointF(79, 300) << true;
    QTest::newRow("just inside the left zone's edge") << QPointF(80, 300) << false;
    QTest::newRow("right edge") << QPointF(721, 300) << true;
    QTest::newRow("bottom band") << QPointF(400, 511) << true;
    QTest::newRow("middle") << QPointF(400, 300) << false;
}

void tst_ReflowReaderModel::hoverZones()
{
    QFETCH(QPointF, point);
    QFETCH(bool, inZone);
    QCOMPARE(ReflowReaderModel::inHoverZone(point, QSizeF(800, 600)), inZone);
}

void tst_ReflowReaderModel::scrollModeShowsNoChrome()
{
    model->setPageProgress(5, 10, 1);
    model->setHovered(true);
    model->scrubTo(100, 446);
    model->setScrollMode(true); // switching hides the chrome at once
    QVERIFY(!model->isHovered());
    QVERIFY(!model->isScrubbing());
    QVERIFY(!model->showsPreviousChevron());
    QVERIFY(!model->showsNextChevron());
    model->setHovered(true);
    QVERIFY(!model->isHovered());
    QVERIFY(posts.isEmpty());
}

void tst_ReflowReaderModel::texts()
{
    model->setPageProgress(3, 120, 4);
    QCOMPARE(model->positionText(), u"3 of 120"_qs);
    QCOMPARE(model->remainingText(), u"4 pages left in this chapter"_qs);
    QCOMPARE(model->restingPageText(), u"3"_qs);
}

// While the page counts the book's pages it reports the page within the
// chapter and a total of 0: that number is no book page and never shows.
void tst_ReflowReaderModel::pageNumberWhilePagesAreCounted()
{
    // Opened without a stored count: no number until the count is known.
    model->setPageProgress(1, 0, 5);
    QCOMPARE(model->restingPageText(), QString());
    QCOMPARE(model->positionText(), QString());
    QCOMPARE(model->shownPage(), std::nullopt);
    model->setPageProgress(37, 300, 2);
    QCOMPARE(model->restingPageText(), u"37"_qs);
    QCOMPARE(model->currentThumbLeft(446), ReflowReaderModel::thumbLeft(37, 300, 446));

    // The text size changed: counted again, the last number stays.
    model->setPageProgress(1, 0, 9);
    QCOMPARE(model->restingPageText(), u"37"_qs);
    QCOMPARE(model->positionText(), u"37 of 300"_qs);
    QCOMPARE(model->remainingText(), u"9 pages left in this chapter"_qs);
    QCOMPARE(model->currentThumbLeft(446), ReflowReaderModel::thumbLeft(37, 300, 446));
    model->setPageProgress(52, 410, 9);
    QCOMPARE(model->restingPageText(), u"52"_qs);
    QCOMPARE(model->positionText(), u"52 of 410"_qs);
}

// While the pages are counted the page sends an estimate of the book's page
// and total: shown marked, and replaced by the count when it arrives.
void tst_ReflowReaderModel::estimateShownMarkedUntilTheCount()
{
    QSignalSpy changed(model.get(), &ReflowReaderModel::changed);
    model->setPageEstimate(3, 412);
    model->setPageProgress(3, 0, 40);
    QCOMPARE(model->shownPage(), 3);
    QCOMPARE(model->shownTotalPages(), 412);
    QVERIFY(model->isShownPageEstimated());
    QCOMPARE(model->restingPageText(), u"about 3"_qs);
    QCOMPARE(model->positionText(), u"about 3 of 412"_qs);
    // Still counting: a scrub has no book pages to land on.
    QCOMPARE(model->totalPages(), 0);
    // A sharper estimate for the same report of the page.
    changed.clear();
    model->setPageEstimate(3, 398);
    model->setPageProgress(3, 0, 40);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(model->positionText(), u"about 3 of 398"_qs);
    // The count arrives: exact, unmarked.
    model->setPageEstimate(0, 0);
    model->setPageProgress(3, 405, 40);
    QVERIFY(!model->isShownPageEstimated());
    QCOMPARE(model->restingPageText(), u"3"_qs);
    QCOMPARE(model->positionText(), u"3 of 405"_qs);
    // The text size changes: counted again, the new estimate replaces the
    // old count at once; a report without one keeps what is shown.
    model->setPageEstimate(2, 190);
    model->setPageProgress(1, 0, 12);
    QCOMPARE(model->positionText(), u"about 2 of 190"_qs);
    model->setPageEstimate(0, 0);
    model->setPageProgress(2, 0, 11);
    QCOMPARE(model->positionText(), u"about 2 of 190"_qs);
    // A malformed estimate is none.
    model->setPageEstimate(9, 4);
    QCOMPARE(model->positionText(), u"about 2 of 190"_qs);
}

void tst_ReflowReaderModel::tocRowsByOrder()
{
    ReflowTOCModel toc({ chapter(u"c3"_qs, u"Three"_qs, 3), chapter(u"c1"_qs, u"One"_qs, 1),
                         chapter(u"c2a"_qs, u"Two A"_qs, 2), chapter(u"c2b"_qs, u"Two B"_qs, 2) });
    QStringList ids;
    for (const Chapter &c : toc.rows())
        ids.append(c.id);
    QCOMPARE(ids, (QStringList { u"c1"_qs, u"c2a"_qs, u"c2b"_qs, u"c3"_qs }));
    QVERIFY(ReflowTOCModel({}).isEmpty());
}

void tst_ReflowReaderModel::tocHoverAndCurrent()
{
    ReflowTOCModel toc({ chapter(u"c1"_qs, u"One"_qs, 1), chapter(u"c2"_qs, u"Two"_qs, 2) },
                       u"nowhere"_qs);
    QVERIFY(!toc.isCurrent(toc.rows().at(0)));
    QVERIFY(!toc.isCurrent(toc.rows().at(1)));
    toc.setCurrentChapterId(u"c2"_qs);
    QVERIFY(toc.isCurrent(toc.rows().at(1)));
    // Entering the next row before leaving the previous keeps the new hover.
    toc.pointerEntered(u"c1"_qs);
    toc.pointerEntered(u"c2"_qs);
    toc.pointerLeft(u"c1"_qs);
    QCOMPARE(toc.hoveredId(), std::optional<QString>(u"c2"_qs));
    QVERIFY(toc.isHovered(toc.rows().at(1)));
    toc.pointerLeft(u"c2"_qs);
    QCOMPARE(toc.hoveredId(), std::nullopt);
}

void tst_ReflowReaderModel::tocSelectionReportsTheChapter()
{
    ReflowTOCModel toc({ chapter(u"c2"_qs, u"Two"_qs, 2), chapter(u"c1"_qs, u"One"_qs, 1) });
    QSignalSpy selected(&toc, &ReflowTOCModel::chapterSelected);
    toc.select(1);
    toc.select(5);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first().value<Chapter>().id, u"c2"_qs);
    QCOMPARE(toc.currentChapterId(), std::nullopt);
}

void tst_ReflowReaderModel::trackerCurrentUnit()
{
    VisibleTracker tracker;
    const QList<Unit> units { unit(u"u1"_qs), unit(u"u2"_qs), unit(u"u3"_qs), unit(u"u4"_qs) };
    QCOMPARE(tracker.currentUnitIndex(units), std::optional<qsizetype>(0));
    QCOMPARE(tracker.currentUnitIndex({}), std::nullopt);
    // Reported out of order, with a uid the book does not have.
    tracker.report({ u"u3"_qs, u"zz"_qs, u"u2"_qs });
    QCOMPARE(tracker.currentUnitIndex(units), std::optional<qsizetype>(1));
    QCOMPARE(tracker.readingFraction(units), 0.25);
    QVERIFY(tracker.ids.contains(u"zz"_qs));
    tracker.pendingIds = { u"u4"_qs };
    const QList<Unit> onScreen = tracker.unitsOnScreen(units);
    QCOMPARE(onScreen.size(), 1);
    QCOMPARE(onScreen.first().uid, u"u4"_qs);
    QCOMPARE(tracker.ids, tracker.pendingIds);
    tracker.report({});
    QCOMPARE(tracker.currentUnitIndex(units), std::optional<qsizetype>(0));
}

QTEST_GUILESS_MAIN(tst_ReflowReaderModel)
#include "tst_ReflowReaderModel.moc"
