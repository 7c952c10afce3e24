// An account's records through the sync engine: device A publishes 2,000
// books with 10 bookmarks each, then device B bootstraps them into its
// journal and stores. Beside it, the same request bodies and pages moved with
// plain QNetworkAccessManager requests to the same double (on a second account
// of its own), plus one journal write of B's final state: the engine's cost
// over the bare exchange. Also B's longest stall of the GUI thread while it
// bootstraps.
//
// Both devices run on a manual clock, moved on whenever the engine waits for
// it with no request on its way, so the limiter's spacing of requests (0.75 s
// each) is not counted: it is printed apart.

#include "BenchService.h"
#include "BenchTiming.h"
#include "SyncClockDriver.h"
#include "TestServices.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPublishing.h"
#include "sync/engine/AccountSyncPull.h"

#include "app/LibraryServices.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroNetworkReply>

#include <cstdio>

using namespace folivo;

namespace {

// 2,000 unless the first argument says otherwise (for profiling).
int bookCount = 2000;
// A book and its bookmarks make 1 + 10 = 11 records, so the default 2,000 books give 22,000; the
// check on device B's entity count relies on the same sum.
constexpr int bookmarksPerBook = 10;

// Runs `task` to its end, moving the clock to its next deadline whenever
// something sleeps on it and no request is on its way.
template <typename T>
std::optional<T> runOnClock(QCoro::Task<T> task, ManualClock &clock,
                            const QNetworkAccessManager &network, int *jumps)
{
    // Stays empty until the task has finished; the loop below has no other way out, so a task that
    // never ends keeps this function running.
    std::optional<T> result;
    auto running = ClockDriver::storeInto(std::move(task), &result);
    while (!result) {
        // Handles what is ready without blocking. This may finish the task, so the result is
        // tested again before the blocking wait below, which could otherwise sleep with nothing
        // left to wake it.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (result)
            break;
        // Both conditions matter: with no sleeper there is no deadline to move to, and with a
        // request still on its way the clock must stand still, or deadlines would pass merely
        // because the reply takes real time.
        if (clock.sleeperCount() > 0 && !SyncClockDriver::requestInFlight(network)) {
            clock.advanceTo(clock.nextDeadline());
            // Counts jumps, not time. The loop then starts over, so whatever the jump woke is
            // handled before anything blocks.
            ++*jumps;
            continue;
        }
        // Reached when the task waits for something other than the clock, such as a reply;
        // sleeping until the next event avoids spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return result;
}

// Pads the index to 16 hexadecimal digits, so ids are distinct and equally long: 10 gives
// "user-000000000000000a" and 16 gives "user-0000000000000010".
QString bookId(int i) { return QStringLiteral("user-%1").arg(i, 16, 16, QLatin1Char('0')); }

// A device of the account: a root of its own, signed in with sync on.
std::unique_ptr<TestServices> device(const ServiceDouble &service, const QString &user,
                                     const QString &token, const QString &deviceId)
{
    TestServices::Options options;
    options.manualClock = true;
    options.serviceAddress = service.baseUrl();
    options.signedIn = true;
    options.userId = user;
    options.token = token;
    options.deviceId = deviceId;
    auto root = std::make_unique<TestServices>(options);
    (*root)->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    (*root)->defaults().setValue(AccountSyncStorage::syncConsentKey(user), true);
    // A failed load is only printed and the root is still returned, so the caller has to find out
    // for itself; main does so for device A through the journal path.
    if (const Expected<QString> loaded = (*root)->syncRecorder().loadCurrentAccount(); !loaded)
        std::fprintf(stderr, "no journal: %s\n", qPrintable(loaded.error().toString()));
    return root;
}

// The plain peer's exchange: the bodies posted, then the pages followed by
// their cursors, each read whole and parsed.
QCoro::Task<int> plainExchange(QNetworkAccessManager &network, const ServiceDouble &service,
                               QList<QByteArray> bodies, QString token)
{
    // The bodies and the token are taken by value, so the coroutine's frame keeps its own copies
    // across suspensions. The network manager and the service are references and must outlive the
    // task.
    const QByteArray bearer = "Bearer " + token.toUtf8();
    // One request at a time: the next body is posted only after the reply to the previous one has
    // been read, which keeps the order in which the bodies were collected.
    for (const QByteArray &body : std::as_const(bodies)) {
        QNetworkRequest request(service.url(QStringLiteral("/api/sync/v1/mutations")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", bearer);
        QNetworkReply *reply = network.post(request, body);
        co_await reply;
        // Deletion waits for the event loop, and nothing suspends between here and the last use of
        // the reply, so reading it below is still valid.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError
            || !QJsonDocument::fromJson(reply->readAll()).isObject())
            co_return -1;
    }
    int entities = 0;
    QString path = QStringLiteral("/api/sync/v1/bootstrap");
    for (;;) {
        QNetworkRequest request(service.url(path));
        request.setRawHeader("Authorization", bearer);
        QNetworkReply *reply = network.get(request);
        co_await reply;
        reply->deleteLater();
        // Parsed before the error is looked at: a body that is not a JSON object becomes an empty
        // object, which the next test treats like a network error.
        const QJsonObject page = QJsonDocument::fromJson(reply->readAll()).object();
        if (reply->error() != QNetworkReply::NoError || page.isEmpty())
            co_return -1;
        // Adds up over the pages; a page without an "entities" array adds 0.
        entities += int(page.value(QLatin1String("entities")).toArray().size());
        if (!page.value(QLatin1String("hasMore")).toBool())
            break;
        // Only the first page comes from the bootstrap path. Later ones use the cursor of the page
        // just read, with the path built by the engine's own helper so that both sides ask for the
        // same feed.
        path = QStringLiteral("/api/sync/v1/")
            + AccountSyncPull::changesFeedPath(page.value(QLatin1String("cursor")).toString());
    }
    co_return entities;
}

} // namespace

// The stages depend on each other: A's publishing fills the service for B and yields the bodies to
// replay, and B's pull yields the entity count and the state that the plain peer is measured with.
// A stage that fails ends the run with 1, before any figures are printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0, so "abc", "0" and "-5" all leave the default in
    // place.
    if (argc > 1 && QByteArray(argv[1]).toInt() > 0)
        bookCount = QByteArray(argv[1]).toInt();
    const std::unique_ptr<bench::BenchService> started
        = bench::startedService({ QStringLiteral("device-a"), QStringLiteral("device-b") });
    if (!started)
        return 1;
    ServiceDouble &service = started->service;
    const QString user = started->user;
    const QString tokenA = started->tokens.at(0);
    const QString tokenB = started->tokens.at(1);

    // --- A publishes.
    QList<QByteArray> bodies;
    double publishMs = 0;
    int publishJumps = 0;
    {
        // Device A lives only in this block, so it is gone before B is created and timed; what
        // later stages need is kept in variables outside.
        std::unique_ptr<TestServices> a = device(service, user, tokenA, QStringLiteral("device-a"));
        AccountSyncCoordinator &sync = (*a)->library().syncCoordinator;
        if (sync.journalKeeper().journalPath().isEmpty()) {
            std::fprintf(stderr, "device A has no journal loaded\n");
            return 1;
        }
        // The changes as the recorders queue them.
        AccountSyncState &state = sync.journalKeeper().recordingState();
        // A fixed UTC time makes the createdAt values the same on every run and in every time
        // zone.
        const QDateTime created(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
        for (int i = 0; i < bookCount; ++i) {
            const QString id = bookId(i);
            state.recordMutation(
                QStringLiteral("book"), id, QStringLiteral("upsert"), std::nullopt,
                JSONValue(JSONValue::Object {
                    { "title", JSONValue(QStringLiteral("Book %1").arg(i)) },
                    { "author", JSONValue(QStringLiteral("Author %1").arg(i % 97)) },
                    { "format", JSONValue(QStringLiteral("epub")) } }));
            for (int b = 0; b < bookmarksPerBook; ++b) {
                // The first number is 2 * b + 4, so it runs from 4 to 22 within a book: book 3,
                // bookmark 2 gives "epubcfi(/6/8!/4/2/3)". Distinct positions matter because the
                // bookmark's id is a hash of the book id and the position.
                const QString position
                    = QStringLiteral("epubcfi(/6/%1!/4/2/%2)").arg(2 * b + 4).arg(i);
                state.recordMutation(
                    QStringLiteral("bookmark"),
                    AccountSyncStorage::sha256Hex(id + QLatin1Char(':') + position),
                    QStringLiteral("upsert"), id,
                    JSONValue(JSONValue::Object {
                        { "position", JSONValue(position) },
                        { "label", JSONValue(QStringLiteral("Chapter %1").arg(b + 1)) },
                        { "createdAt", JSONValue(double(created.toSecsSinceEpoch() + b)) } }));
            }
        }
        // Saved and waited for before the timer starts, so writing the recorded queue to disk is
        // not charged to publishing.
        sync.journalKeeper().saveState();
        (*a)->syncJournal().waitForWrites();
        // The limiter sleeps on the device's manual clock, the same one handed to runOnClock; on
        // another clock its waits would not be skipped.
        AccountSyncRequestLimiter limiter(a->manualClock());
        AccountSyncClient client((*a)->transport(), limiter);
        // Empties the service's request log, so that the bodies gathered after publishing come
        // from this run alone.
        service.clearRequests();
        QElapsedTimer timer;
        timer.start();
        const std::optional<Expected<void>> published = runOnClock(
            sync.publishing().publishPendingMutations(client, tokenA, QStringLiteral("device-a")),
            a->manualClock(), (*a)->network(), &publishJumps);
        publishMs = double(timer.nsecsElapsed()) / 1e6;
        // Success alone is not enough: mutations still pending would mean that B and the plain
        // peer work on fewer records than were queued.
        if (!published || !*published || !sync.journalKeeper().pendingMutations().isEmpty()) {
            std::fprintf(stderr, "device A did not publish: %s\n",
                         published && !*published ? qPrintable(published->error().toString()) : "");
            return 1;
        }
        for (const ServiceRequest &r : service.requests("POST", "/api/sync/v1/mutations"))
            bodies.append(r.body);
        (*a)->syncJournal().waitForWrites();
    }

    // --- B bootstraps, with a timer on its GUI thread to catch stalls.
    double pullMs = 0;
    qint64 longestStallMs = 0;
    int pullJumps = 0;
    int pages = 0;
    int entities = 0;
    std::optional<AccountSyncState> finalState;
    {
        std::unique_ptr<TestServices> b = device(service, user, tokenB, QStringLiteral("device-b"));
        AccountSyncCoordinator &sync = (*b)->library().syncCoordinator;
        AccountSyncRequestLimiter limiter(b->manualClock());
        AccountSyncClient client((*b)->transport(), limiter);
        // Cleared again, so the page count below leaves out requests made before B's pull.
        service.clearRequests();
        bench::StallWatch stalls;
        QElapsedTimer timer;
        timer.start();
        stalls.start();
        const std::optional<Expected<void>> pulled
            = runOnClock(sync.pull().pullRemoteChanges(client, tokenB), b->manualClock(),
                         (*b)->network(), &pullJumps);
        stalls.stop();
        pullMs = double(timer.nsecsElapsed()) / 1e6;
        longestStallMs = stalls.longestMs();
        entities = int(sync.journalKeeper().state().entities.size());
        // An exact match is required, 2000 * (1 + 10) = 22,000 by default, so surplus records fail
        // the run as well as missing ones.
        if (!pulled || !*pulled || entities != bookCount * (1 + bookmarksPerBook)) {
            std::fprintf(stderr, "device B did not bootstrap (%d entities): %s\n", entities,
                         pulled && !*pulled ? qPrintable(pulled->error().toString()) : "");
            return 1;
        }
        pages = int(service.requests("GET", "/api/sync/v1/*").size());
        // Kept as a value of its own, because device B and its journal keeper are destroyed at the
        // end of this block.
        finalState = sync.journalKeeper().state();
        (*b)->syncJournal().waitForWrites();
    }

    // --- The plain peer, on an account of its own that receives the same bodies.
    const QString plainUser = service.accounts().createAccount(QStringLiteral("plain@example.org"));
    const QString plainToken = service.accounts().signIn(plainUser, QStringLiteral("plain"));
    QTemporaryDir dir;
    QNetworkAccessManager network;
    AccountSyncJournal journal;
    QElapsedTimer plainTimer;
    plainTimer.start();
    // No manual clock or limiter here. A failed exchange returns -1, which cannot equal B's count
    // and so is caught by the comparison below.
    const int plainEntities = *bench::runToEnd(plainExchange(network, service, bodies, plainToken));
    journal.save(*finalState, dir.filePath(QStringLiteral("sync-state.json")));
    // Waiting inside the timed span makes the journal write count in full, not just its start.
    journal.waitForWrites();
    const double plainMs = double(plainTimer.nsecsElapsed()) / 1e6;
    if (plainEntities != entities) {
        std::fprintf(stderr, "the plain peer read %d entities, not %d\n", plainEntities, entities);
        return 1;
    }

    const double clientMs = publishMs + pullMs;
    // Takes each jump as one full interval, though a jump goes only as far as the next deadline.
    // With 0.75 s, 40 jumps give 30.0 s.
    const double spacingS
        = double(publishJumps + pullJumps) * AccountSyncRequestLimiter::interval.count() / 1000.0;
    std::printf("sync_records: %d books with %d bookmarks each (%d records)\n", bookCount,
                bookmarksPerBook, entities);
    std::printf(
        "  engine: %.0f ms (A publishes %lld batches: %.0f ms; B bootstraps %d pages: %.0f ms)\n",
        clientMs, qlonglong(bodies.size()), publishMs, pages, pullMs);
    std::printf("  the limiter's spacing, not counted: at most %.1f s of clock time (%d waits)\n",
                spacingS, publishJumps + pullJumps);
    std::printf(
        "  plain QNetworkAccessManager, same bodies and pages + one journal write: %.0f ms\n",
        plainMs);
    // The target is only printed: a ratio above it does not change the exit code. 500 ms against
    // 250 ms prints 2.00.
    std::printf("  ratio %.2f (target <= 2.5)\n", clientMs / plainMs);
    std::printf("  B's longest GUI-thread stall while bootstrapping: %lld ms\n",
                qlonglong(longestStallMs));
    return 0;
}
