// One book's download progress across its components, as the library's
// download store shows it: summed per component, never falling, capped at 1.

#include "cloud/transfers/DownloadProgressStore.h"
#include "sync/files/BookDownloadProgressTracker.h"

#include <QTest>
#include <QThread>

using namespace folivo;

using Report = QPair<QString, qint64>;

// Feeds byte counts for named components into a BookDownloadProgressTracker and compares the
// fraction it returns with the one the DownloadProgressStore shows for the same book. The book is
// marked as started before its tracker reports, because a report updates a download state that is
// there and does not create one. The later tests take that state away, replace it, put a second
// book beside it, report from a worker thread and finally destroy the store under the tracker.
class tst_BookDownloadProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fraction_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QList<Report>>("reports");
        QTest::addColumn<QList<double>>("published"); // after each report

        // 300/1000 gives 0.3; the second component adds its own count, (300 + 350)/1000 = 0.65.
        QTest::newRow("300 and 700 bytes, 300 and 350 received")
            << qint64(1000) << QList<Report> { { "original", 300 }, { "content", 350 } }
            << QList<double> { 0.3, 0.65 };
        QTest::newRow("a lower report of one component keeps its count")
            << qint64(1000) << QList<Report> { { "original", 100 }, { "original", 50 } }
            << QList<double> { 0.1, 0.1 };
        // The drop of "original" from 400 to 200 is ignored and "content" keeps its 100, so the
        // sum stays 500 of 1000. Taking the last report as it comes would give 0.3.
        QTest::newRow("a lower report beside another component")
            << qint64(1000)
            << QList<Report> { { "original", 400 }, { "content", 100 }, { "original", 200 } }
            << QList<double> { 0.4, 0.5, 0.5 };
        // 80 + 90 = 170 of 100 bytes would be 1.7, so the cap has to apply to the sum, not to each
        // component.
        QTest::newRow("more bytes than listed stops at 1")
            << qint64(100) << QList<Report> { { "original", 80 }, { "cover", 90 } }
            << QList<double> { 0.8, 1.0 };
        // A total of 0 is raised to 1, which keeps the division defined: 1/1 = 1.0 here and 0/1 =
        // 0.0 in the next row.
        QTest::newRow("all sizes 0: one byte shows 1")
            << qint64(0) << QList<Report> { { "original", 1 } } << QList<double> { 1.0 };
        QTest::newRow("all sizes 0: no byte shows 0")
            << qint64(0) << QList<Report> { { "original", 0 } } << QList<double> { 0.0 };
        QTest::newRow("a negative total counts as 1")
            << qint64(-5) << QList<Report> { { "original", 0 }, { "content", 3 } }
            << QList<double> { 0.0, 1.0 };
    }
    void fraction()
    {
        QFETCH(qint64, total);
        QFETCH(QList<Report>, reports);
        QFETCH(QList<double>, published);
        DownloadProgressStore store;
        store.markDownloadStarted(QStringLiteral("b1"));
        BookDownloadProgressTracker tracker(&store, QStringLiteral("b1"), total);
        // The total is the divisor of every fraction, so the rows with 0 and -5 must have been
        // raised by now.
        QVERIFY(tracker.totalBytes() >= 1);
        for (qsizetype i = 0; i < reports.size(); ++i) {
            const double returned = tracker.update(reports[i].first, reports[i].second);
            QCOMPARE(returned, published[i]);
            const std::optional<BookDownloadState> shown = store.state(QStringLiteral("b1"));
            QVERIFY(shown);
            QCOMPARE(shown->kind, BookDownloadState::Kind::downloading);
            // Optionals are compared with ==, without the tolerance QCOMPARE gives plain doubles,
            // so the store must hold exactly the expected number.
            QCOMPARE(shown->fraction, std::optional<double>(published[i]));
        }
        QCOMPARE(tracker.highestFraction(), published.last());
    }

    void reportAfterTheStateWentChangesNothing()
    {
        DownloadProgressStore store;
        store.markDownloadStarted(QStringLiteral("b1"));
        BookDownloadProgressTracker tracker(&store, QStringLiteral("b1"), 1000);
        tracker.update(QStringLiteral("original"), 500);
        // With the state cleared, the report of 900 bytes that follows must not bring the book
        // back as downloading.
        store.clear(QStringLiteral("b1"));
        tracker.update(QStringLiteral("original"), 900);
        QVERIFY(!store.state(QStringLiteral("b1")));

        // Nor does one for a book that moved on to another state.
        store.markPreparingToRead(QStringLiteral("b1"));
        // The sum would now be 950 of 1000, yet the book has to stay in preparingToRead.
        tracker.update(QStringLiteral("content"), 50);
        QCOMPARE(store.state(QStringLiteral("b1"))->kind, BookDownloadState::Kind::preparingToRead);
    }

    void otherBooksAreLeftAlone()
    {
        DownloadProgressStore store;
        store.markDownloadStarted(QStringLiteral("b1"));
        store.markDownloadStarted(QStringLiteral("b2"));
        BookDownloadProgressTracker tracker(&store, QStringLiteral("b1"), 10);
        tracker.update(QStringLiteral("original"), 5);
        // A started download has no fraction until its first report, so b2 still holds nullopt
        // after b1 reached 0.5.
        QCOMPARE(store.state(QStringLiteral("b2"))->fraction, std::nullopt);
    }

    // Transfers report from the network's side; the figure reaches the store
    // on its own thread and the tracker outlived by its store does no harm.
    void reportsFromAnotherThread()
    {
        DownloadProgressStore store;
        store.markDownloadStarted(QStringLiteral("b1"));
        BookDownloadProgressTracker tracker(&store, QStringLiteral("b1"), 1000);
        // The lambda holds the tracker by reference, so the thread has to end before the tracker
        // leaves scope; the wait below sees to that.
        std::unique_ptr<QThread> worker(QThread::create([&tracker] {
            for (qint64 n = 0; n <= 500; n += 10)
                tracker.update(QStringLiteral("original"), n);
            // Each component ends at 500, which makes 1000 of 1000 and the 1.0 awaited below.
            for (qint64 n = 0; n <= 500; n += 10)
                tracker.update(QStringLiteral("content"), n);
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        // The worker may be done before the store has the figure, so this retries and runs the
        // event loop, letting calls queued for this thread arrive.
        QTRY_COMPARE(store.state(QStringLiteral("b1"))->fraction, std::optional<double>(1.0));

        auto orphan = std::make_unique<DownloadProgressStore>();
        BookDownloadProgressTracker late(orphan.get(), QStringLiteral("b1"), 10);
        // The tracker now outlives its store; it must still count and return 5/10 = 0.5 with
        // nowhere to publish it.
        orphan.reset();
        QCOMPARE(late.update(QStringLiteral("original"), 5), 0.5);
    }
};

QTEST_GUILESS_MAIN(tst_BookDownloadProgress)
#include "tst_BookDownloadProgress.moc"
