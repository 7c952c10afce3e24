// The discussion column's slide: where the column and the reader stand
// while it opens and closes, and when the reader gives up the column's room.
#include "reader/area/DiscussColumnSlide.h"

#include <QtTest>

using namespace folivo;

using Phase = DiscussColumnSlide::Phase;

class tst_DiscussColumnSlide : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openingSlidesInThenReserves()
    {
        DiscussColumnSlide s;
        s.reset(false);
        s.begin(true, 360);
        QCOMPARE(s.phase(), Phase::opening);
        QCOMPARE(s.columnOffset(0), 362.0);
        QCOMPARE(s.readerShift(0), 0.0);
        QCOMPARE(s.columnOffset(0.5), 181.0);
        QCOMPARE(s.readerShift(1), -180.0);
        QVERIFY(!s.readerReservesPanel()); // the reader keeps its width meanwhile
        s.finish();
        QCOMPARE(s.phase(), Phase::open);
        QVERIFY(s.readerReservesPanel());
        QCOMPARE(s.readerShift(1), 0.0);
        QCOMPARE(s.columnOffset(1), 0.0);
    }

    // Closing at width 400: the reader fills the width at once, 200 to the
    // left, then slides back while the column leaves by 402.
    void closingTakesTheWidthAtOnce()
    {
        DiscussColumnSlide s;
        s.reset(true);
        QVERIFY(s.readerReservesPanel());
        s.begin(false, 400);
        QCOMPARE(s.phase(), Phase::closing);
        QVERIFY(!s.readerReservesPanel());
        QCOMPARE(s.readerShift(0), -200.0);
        QCOMPARE(s.columnOffset(0), 0.0);
        QCOMPARE(s.readerShift(1), 0.0);
        QCOMPARE(s.columnOffset(1), 402.0);
        s.finish();
        QCOMPARE(s.phase(), Phase::closed);
    }

    void closingBeforeTheOpeningEndsNeverReserves()
    {
        DiscussColumnSlide s;
        s.reset(false);
        s.begin(true, 360);
        s.begin(false, 360);
        QCOMPARE(s.phase(), Phase::closing);
        QVERIFY(!s.readerReservesPanel());
        s.finish();
        QVERIFY(!s.readerReservesPanel());
        // A transition to where it already is does nothing.
        s.begin(false, 360);
        QCOMPARE(s.phase(), Phase::closed);
    }
};

QTEST_GUILESS_MAIN(tst_DiscussColumnSlide)
#include "tst_DiscussColumnSlide.moc"
