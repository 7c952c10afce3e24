// The launch cover: where its marks sit and how they enter and breathe (how
// long it is held is the launch gate's, tested with it).
#include "library/view/LibraryLaunchCover.h"
#include "platform/ManualClock.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace folivo;
using namespace std::chrono_literals;

// Checks the launch cover's pure geometry and timing by calling its static functions with plain
// numbers, so no cover is shown and no clock has to run. Qt Test pairs each slot with the `_data`
// slot of the same name and runs it once per row, so every row stands alone.
class tst_LibraryLaunch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // An expected value of -1 means the row makes no claim about that mark, since `marks()`
    // compares only values of 0 or more. Column names and types must match the QFETCH calls.
    void marks_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("leaf");
        QTest::addColumn<double>("wordmark");
        QTest::addColumn<double>("blur");
        QTest::newRow("at once the leaf shows faintly") << qint64(0) << false << 0.25 << 0.0 << 3.0;
        QTest::newRow("the word mark waits 0.16 s") << qint64(160) << false << -1.0 << 0.0 << 3.0;
        QTest::newRow("the leaf is in by 0.45 s") << qint64(450) << false << 1.0 << -1.0 << -1.0;
        QTest::newRow("the word mark is in by 0.66 s") << qint64(660) << false << 1.0 << 1.0 << 0.0;
        // Midway between full (1.0) and dim (0.7): (1.0 + 0.7) / 2 = 0.85.
        QTest::newRow("half way down the first breath")
            << qint64(2000) << false << 0.85 << 1.0 << 0.0;
        QTest::newRow("dim after the first breath") << qint64(3000) << false << 0.7 << 1.0 << 0.0;
        QTest::newRow("full again after the second") << qint64(5000) << false << 1.0 << 1.0 << 0.0;
        // Same time as the first row, yet the leaf is at 1.0 instead of 0.25: reduced motion gives
        // the final state at once.
        QTest::newRow("without motion all stand still") << qint64(0) << true << 1.0 << 1.0 << 0.0;
    }
    void marks()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, reduceMotion);
        QFETCH(double, leaf);
        QFETCH(double, wordmark);
        QFETCH(double, blur);
        const LibraryLaunchCover::Marks m = LibraryLaunchCover::marksAt(ms, reduceMotion);
        if (leaf >= 0)
            QVERIFY2(qAbs(m.leafOpacity - leaf) < 0.01, qPrintable(QString::number(m.leafOpacity)));
        if (wordmark >= 0)
            QVERIFY(qAbs(m.wordmarkOpacity - wordmark) < 0.01);
        if (blur >= 0)
            QVERIFY(qAbs(m.wordmarkBlur - blur) < 0.01);
        // While motion is allowed the leaf is never gone.
        QVERIFY(m.leafOpacity >= 0.25);
    }

    void layout_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("a short side of 393") << QSizeF(393, 852) << 1.0;
        // The short side is 1200, but 820 is used: 820 / 393 is about 2.09.
        QTest::newRow("capped at 820") << QSizeF(2000, 1200) << 820.0 / 393;
        QTest::newRow("the window's minimum") << QSizeF(1000, 600) << 600.0 / 393;
    }
    void layout()
    {
        QFETCH(QSizeF, size);
        QFETCH(qreal, scale);
        const LibraryLaunchCover::Layout l = LibraryLaunchCover::layoutFor(size);
        QVERIFY(qAbs(l.scale - scale) < 1e-9);
        // Sizes and gap grow with the scale: at 600 / 393 the leaf is about 45.8 wide.
        QVERIFY(qAbs(l.leaf.width() - 30 * scale) < 1e-9);
        QVERIFY(qAbs(l.wordmark.width() - 88 * scale) < 1e-9);
        QVERIFY(qAbs(l.wordmark.top() - l.leaf.bottom() - 15 * scale) < 1e-9);
        // The pair is centred at 44 % of the height, not in the middle.
        const qreal middle = (l.leaf.top() + l.wordmark.bottom()) / 2;
        // For a height of 600 the pair's middle is at 264, not 300.
        QVERIFY(qAbs(middle - size.height() * 0.44) < 1e-9);
        QVERIFY(qAbs(l.leaf.center().x() - size.width() / 2) < 1e-9);
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_LibraryLaunch)
#include "tst_LibraryLaunch.moc"
