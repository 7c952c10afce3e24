// A restore from Recently Deleted that the service refuses (a gateway
// failure, unavailable, rate limited, a refused connection, or applied with
// its answer lost) stays asked for: the window says nothing is wrong and
// shows the book on its way back, the engine's own runs, retried on their
// schedule, carry the restore to the account once the service answers, and
// the book comes back here with its reading position. Against the service
// double on loopback, on the manual clock.

#include "AccountBookPublisher.h"
#include "SyncEngineFixture.h"
#include "SyncFaults.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/RecentlyDeletedModel.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace folivo;
using namespace std::chrono_literals;
using Fault = SyncFaults::Fault;

namespace {

// Where the book is when the person restores it.
enum class Route {
    Held, // its files in this device's Recently Deleted: back at once
    Record, // only its record there: through the account's journal
    Cloud, // only in the account's cloud trash
};

} // namespace

Q_DECLARE_METATYPE(Route)

class tst_RefusedRestore : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_made;
    std::optional<AccountBookFiles> m_epub;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    BookTrashStore &trash() { return m_sync.library().trash; }
    ManualClock &clock() { return m_fixture.clock(); }
    QString bookId() const { return m_epub->bookId; }
    QString progressKey(const QString &field)
    {
        return m_sync.library().storage.scopedDefaultsKey("folivo.progress." + bookId() + "."
                                                          + field);
    }
    QJsonObject accountRecord()
    {
        return m_sync.service().account(m_sync.user).entities.value("book:" + bookId());
    }
    bool inLibrary()
    {
        LocalBookStore::resetCaches();
        const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
        return std::any_of(books.cbegin(), books.cend(),
                           [this](const LibraryBook &book) { return book.id == bookId(); });
    }
    bool readable()
    {
        LocalBookStore::invalidateCaches(bookId());
        return LocalBookStore::isLocallyReadable(bookId());
    }
    QStringList rows(const RecentlyDeletedModel &window)
    {
        QStringList ids;
        for (const BookTrashStore::Entry &row : window.visibleEntries())
            ids.append(row.id);
        return ids;
    }

    bool requestInFlight() { return SyncClockDriver::requestInFlight(m_fixture.root().network()); }
    // Turns the loop until `done`, jumping the clock to the next wait
    // whenever nothing else happens (no request in flight, no file work on
    // the pool) and that wait is at most `maxStep` away: the transport's
    // retries, and with a long step the run's retry after a failure.
    template <typename Done> bool driveUntil(Done done, std::chrono::milliseconds maxStep = 10min)
    {
        QElapsedTimer real;
        real.start();
        while (real.elapsed() < 20000) {
            if (done())
                return true;
            if (!ClockDriver::quietFor(5) || requestInFlight()
                || QThreadPool::globalInstance()->activeThreadCount() > 0)
                continue;
            if (done())
                return true;
            const QDateTime next = clock().nextDeadline();
            if (next.isValid() && clock().now().msecsTo(next) <= maxStep.count())
                clock().advanceTo(next);
        }
        return done();
    }
    bool idle()
    {
        return !sync().schedule().isAutomaticSyncRunning() && !sync().isSyncing()
            && !requestInFlight();
    }

    // The other device's book, published with its reading position, and
    // deleted there: here its record went into Recently Deleted (with its
    // files too, when held), or, pulled only after the deletion, it is in
    // the account's cloud trash alone.
    bool deletedThere(Route route)
    {
        const Expected<QJsonObject> uploaded
            = m_sync.run(uploadAccountBook(*m_sync.client, m_sync.token, *m_epub));
        if (!uploaded)
            return false;
        m_sync.otherDevice("book", bookId(), "upsert", *uploaded);
        m_sync.otherDevice("progress", bookId(), "upsert",
                           QJsonObject { { "unitUid", "u7" },
                                         { "pct", 0.25 },
                                         { "updatedAt", "2026-01-01T00:00:00Z" } },
                           bookId());
        if (route != Route::Cloud) {
            if (!m_sync.pull())
                return false;
            if (route == Route::Held && !m_sync.run(sync().bookFiles().downloadBook(bookId())))
                return false;
            if (readable() != (route == Route::Held))
                return false;
        }
        m_sync.otherDevice("book", bookId(), "delete");
        if (!m_sync.pull())
            return false;
        // (The trash's refresh would take the account's list of deleted
        // books into Recently Deleted.)
        if (route != Route::Cloud)
            m_sync.settleTrash();
        return !readable();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            m_made.filePath("epub"));
        QVERIFY(m_epub);
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        // The trash's own requests to the account's cloud trash carry it.
        m_fixture.root().keychain().saveString(m_sync.token, Keychain::tokenKey);
        m_sync.service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        sync().schedule().setForegroundQuery([] { return false; });
        // The double dates its answers ("Retry-After" as a date) on this clock.
        ManualClock *time = &clock();
        m_sync.service().now = [time] { return time->now(); };
        m_fixture.root().syncRecorder().accountChanged();
        sync().schedule().resetForAccountChange();
        QVERIFY(sync().isEnabled());
    }
    void cleanup()
    {
        m_sync.service().faults.clear();
        m_fixture.service().resumeListening();
        QVERIFY(driveUntil([this] { return idle(); }));
        sync().schedule().setAllowsAutomaticSync(false);
        m_sync.end();
    }

    void aRefusedRestoreStaysAskedFor_data()
    {
        QTest::addColumn<Route>("route");
        QTest::addColumn<Fault>("fault");
        const QList<std::pair<const char *, Fault>> faults {
            { "502", Fault::BadGateway },
            { "503", Fault::Unavailable },
            { "429", Fault::RateLimited },
            { "429 with a date", Fault::RateLimitedUntil },
            { "refused connection", Fault::Refused },
            { "applied, answer 502", Fault::AppliedThenBadGateway },
        };
        for (const auto &[name, fault] : faults) {
            QTest::addRow("record here, %s", name) << Route::Record << fault;
            QTest::addRow("cloud trash only, %s", name) << Route::Cloud << fault;
        }
        QTest::addRow("files here, 429") << Route::Held << Fault::RateLimited;
        QTest::addRow("files here, refused connection") << Route::Held << Fault::Refused;
    }
    void aRefusedRestoreStaysAskedFor()
    {
        QFETCH(Route, route);
        QFETCH(Fault, fault);
        QVERIFY(deletedThere(route));
        RecentlyDeletedModel window(trash(), sync().trash());
        QCOMPARE(rows(window), QStringList { bookId() });
        QCOMPARE(trash().isInRecentlyDeleted(bookId()), route != Route::Cloud);
        QVERIFY(!inLibrary());

        // The service refuses every request until told otherwise; the
        // engine runs by itself from here on.
        m_sync.service().faults.setMix({ fault }, 1.0, 1);
        sync().schedule().setAllowsAutomaticSync(true);
        const int requested = sync().schedule().automaticSyncRequests();
        window.performAction({ bookId() }, false);
        // Within the window's 90 seconds for one restore.
        QVERIFY(driveUntil([&] { return !window.busy(); }, 10s));

        // Nothing for the person to do: no "Try again", the book on its way.
        QCOMPARE(window.errorMessage(), QString());
        QCOMPARE(window.displayedError(), QString());
        if (route == Route::Held) {
            QVERIFY(rows(window).isEmpty());
            QVERIFY(inLibrary());
            QVERIFY(readable());
        } else {
            QCOMPARE(rows(window), QStringList { bookId() });
            QVERIFY(window.isRestoring(bookId()));
            QVERIFY(window.restoringIDs().isEmpty());
        }
        if (fault != Fault::AppliedThenBadGateway)
            QVERIFY2(accountRecord().contains("deletedAt"), "the service took a refused restore");
        QVERIFY(sync().schedule().automaticSyncRequests() > requested || route == Route::Held);

        // The journal holds the restore (the refresh that follows a restore
        // from the files here hands it on, and meets the refusal too).
        QVERIFY(driveUntil(
            [&] { return !trash().isRefreshing() && sync().trash().hasQueuedRestore(bookId()); },
            10s));
        // The engine's run meets the same refusal and waits for its retry
        // (a batch the service applied before it failed may settle at once).
        const bool applied = fault == Fault::AppliedThenBadGateway;
        QVERIFY(driveUntil([&] {
            return idle()
                && (sync().schedule().runRetryAt().has_value()
                    || (applied && !sync().trash().hasQueuedRestore(bookId())));
        }));

        // The service answers again: the retry carries the restore, and the
        // book is back here, readable, with the position read elsewhere.
        m_sync.service().faults.clear();
        QVERIFY(driveUntil([this] { return m_fixture.service().isListening(); }));
        QVERIFY(driveUntil(
            [this] { return idle() && !sync().trash().hasQueuedRestore(bookId()) && readable(); }));
        QVERIFY2(!accountRecord().contains("deletedAt"),
                 qPrintable(QJsonDocument(accountRecord()).toJson()));
        QVERIFY(sync().trash().isLiveInCloud(bookId()));
        m_sync.settleTrash();
        QVERIFY(inLibrary());
        QVERIFY(!trash().isInRecentlyDeleted(bookId()));
        QVERIFY(trash().loadIndex().isEmpty());
        QVERIFY(rows(window).isEmpty());
        QCOMPARE(window.errorMessage(), QString());
        QCOMPARE(m_sync.defaults().value(progressKey("unitUid")).toString(), QStringLiteral("u7"));
    }
};

QTEST_GUILESS_MAIN(tst_RefusedRestore)
#include "tst_RefusedRestore.moc"
