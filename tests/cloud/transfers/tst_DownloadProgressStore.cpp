// Every book's download state: the guarded progress update and the labels.

#include "cloud/transfers/DownloadProgressStore.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace folivo;

using Kind = BookDownloadState::Kind;

namespace {

// One step of a script run against the store.
struct Step
{
    // Each operation maps to one store call in fractions().
    enum Op { Started, Update, Set, Prepare, Fail, Clear } op;
    // Read by Update and Set alone; the other operations leave it at 0.
    double value = 0;
};

} // namespace

// Lets QTest carry a whole script in one data column. The macro specialises a template of Qt's, so
// it stands at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(QList<Step>)

class tst_DownloadProgressStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fractions_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        // Absent: the book has no entry; NaN: downloading without a fraction.
        QTest::addColumn<std::optional<double>>("fraction");
        // Tells the two meanings of an absent fraction apart: false means no entry at all, true
        // means an entry in some stage other than downloading.
        QTest::addColumn<bool>("hasEntry");
        // The number of changed signals expected over the whole script, which shows whether a step
        // was ignored or written.
        QTest::addColumn<int>("writes");

        const double none = std::numeric_limits<double>::quiet_NaN();
        // An update never creates an entry, so progress for a book nobody started leaves no trace.
        QTest::newRow("no entry takes no update")
            << QList<Step> { { Step::Update, 0.5 } } << std::optional<double>() << false << 0;
        // Two writes: the start and 0.5. The 0.3 is dropped without a signal.
        QTest::newRow("never decreases")
            << QList<Step> { { Step::Started }, { Step::Update, 0.5 }, { Step::Update, 0.3 } }
            << std::optional<double>(0.5) << true << 2;
        QTest::newRow("rises") << QList<Step> { { Step::Started },
                                                { Step::Update, 0.5 },
                                                { Step::Update, 0.8 } }
                               << std::optional<double>(0.8) << true << 3;
        // The guard refuses only smaller values. The second 0.5 passes and signals again, making
        // three writes with the start.
        QTest::newRow("equal is written again")
            << QList<Step> { { Step::Started }, { Step::Update, 0.5 }, { Step::Update, 0.5 } }
            << std::optional<double>(0.5) << true << 3;
        QTest::newRow("clamped above") << QList<Step> { { Step::Started }, { Step::Update, 1.7 } }
                                       << std::optional<double>(1.0) << true << 2;
        QTest::newRow("clamped below") << QList<Step> { { Step::Started }, { Step::Update, -0.2 } }
                                       << std::optional<double>(0.0) << true << 2;
        // Every comparison with NaN is false, so the outcome hangs on how the clamp is written;
        // this row pins it to 1.
        QTest::newRow("NaN is 1") << QList<Step> { { Step::Started }, { Step::Update, none } }
                                  << std::optional<double>(1.0) << true << 2;
        // The single write is Prepare. A late update must not pull a book back from a later stage
        // to downloading.
        QTest::newRow("another stage is kept")
            << QList<Step> { { Step::Prepare }, { Step::Update, 0.4 } } << std::optional<double>()
            << true << 1;
        QTest::newRow("a failure is kept") << QList<Step> { { Step::Fail }, { Step::Update, 0.4 } }
                                           << std::optional<double>() << true << 1;
        // Unlike an update, Set may go backwards: 0.9 becomes 0.2, which a restarted download
        // needs.
        QTest::newRow("setDownloading starts over")
            << QList<Step> { { Step::Started }, { Step::Update, 0.9 }, { Step::Set, 0.2 } }
            << std::optional<double>(0.2) << true << 3;
        // Set also works with no entry present and creates one, where an update would be ignored.
        QTest::newRow("setDownloading clamps NaN")
            << QList<Step> { { Step::Set, none } } << std::optional<double>(1.0) << true << 1;
        // Progress that arrives after a clear must not bring the entry back; the two writes are
        // the start and the clear.
        QTest::newRow("cleared stays cleared")
            << QList<Step> { { Step::Started }, { Step::Clear }, { Step::Update, 0.4 } }
            << std::optional<double>() << false << 2;
        QTest::newRow("clearing nothing writes nothing")
            << QList<Step> { { Step::Clear } } << std::optional<double>() << false << 0;
    }
    void fractions()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(std::optional<double>, fraction);
        QFETCH(bool, hasEntry);
        QFETCH(int, writes);

        DownloadProgressStore store;
        // Connected before the first step, since a spy sees only signals emitted after it is made.
        QSignalSpy changed(&store, &DownloadProgressStore::changed);
        const QString id = QStringLiteral("user-1");
        for (const Step &step : std::as_const(steps)) {
            switch (step.op) {
            case Step::Started:
                store.markDownloadStarted(id);
                break;
            case Step::Update:
                store.updateFraction(id, step.value);
                break;
            case Step::Set:
                store.setDownloading(id, step.value);
                break;
            case Step::Prepare:
                store.markPreparingToRead(id);
                break;
            case Step::Fail:
                store.markFailed(id, QStringLiteral("Sync incomplete. Tap to retry."));
                break;
            case Step::Clear:
                store.clear(id);
                break;
            }
        }
        QCOMPARE(changed.size(), writes);
        const std::optional<BookDownloadState> state = store.state(id);
        // A failed QCOMPARE returns from the function, and the rows that give a fraction all
        // expect an entry. That is what allows state-> below without another check.
        QCOMPARE(state.has_value(), hasEntry);
        if (fraction) {
            QCOMPARE(state->kind, Kind::downloading);
            QCOMPARE(state->fraction, fraction);
        } else if (state) {
            QVERIFY(state->kind != Kind::downloading);
        }
        for (const QVariantList &args : std::as_const(changed))
            QCOMPARE(args.at(0).toString(), id);
    }

    // In flight are waiting for sync, downloading and fetching metadata. Waiting for a source,
    // being paused and having no entry are not, although the first two of these do have a state.
    void inFlightAndLabels()
    {
        DownloadProgressStore store;
        store.markWaitingForSync("a");
        store.markWaitingForSource("b");
        store.markPaused("c", QStringLiteral("Paused: no network"));
        store.setDownloading("d", 0.42);
        store.markFetchingMetadata("e");
        QVERIFY(store.isInFlight("a"));
        QVERIFY(!store.isInFlight("b"));
        QVERIFY(!store.isInFlight("c"));
        QVERIFY(store.isInFlight("d"));
        QVERIFY(store.isInFlight("e"));
        QVERIFY(!store.isInFlight("none"));
        // A paused state shows the text it was given, while the downloading label below is fixed
        // and leaves out the 0.42.
        QCOMPARE(store.state("c")->label(), QStringLiteral("Paused: no network"));
        QCOMPARE(store.state("d")->label(), QStringLiteral("Downloading"));
        QCOMPARE(store.state("e")->label(), QStringLiteral("Fetching book info…"));
        QCOMPARE(store.state("b")->label(), QStringLiteral("Waiting for source file"));

        // Made after the five marks, so it counts the signals of clearAll() alone: one for each
        // entry removed, not one for the whole call.
        QSignalSpy changed(&store, &DownloadProgressStore::changed);
        store.clearAll();
        QCOMPARE(changed.size(), 5);
        for (const QString &id : { "a", "b", "c", "d", "e" })
            QVERIFY(!store.state(id));
    }

    void statesCompareByValue()
    {
        QCOMPARE(BookDownloadState::downloadingAt(0.5), BookDownloadState::downloadingAt(0.5));
        // No known fraction and a fraction of 0 are different states, so a change from one to the
        // other is not mistaken for no change.
        QVERIFY(BookDownloadState::downloadingAt(std::nullopt)
                != BookDownloadState::downloadingAt(0.0));
        // The kind takes part in the comparison: the same text in a failure and in a pause does
        // not make them equal.
        QVERIFY(BookDownloadState::failedWith("x") != BookDownloadState::pausedWith("x"));
    }
};

QTEST_GUILESS_MAIN(tst_DownloadProgressStore)
#include "tst_DownloadProgressStore.moc"
