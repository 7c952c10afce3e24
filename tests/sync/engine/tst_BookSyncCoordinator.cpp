// The per-book transfer queue: three transfers at once, callers waiting for
// the same book, retries on the clock and giving up, the reasons shown, the
// pending list across a relaunch, an owner change, the migration lease, the
// network's return and the application's activation.

#include "TestServices.h"
#include "app/LibraryServices.h"
#include "cloud/processing/CloudFailureGuidance.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "platform/NetworkReachability.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/BookSyncCoordinator.h"
#include "sync/engine/BookSyncKeys.h"

#include <QDir>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <coroutine>

#include <cerrno>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// The transfers the queue runs: each waits until the test finishes it or
// its token is cancelled (then it ends as cancelled), unless the book has a
// standing outcome, which it returns at once. Both resume it at once.
class FakeTransfers
{
public:
    // Keeps each call in order, repeats included, so a test can count how often a book's transfer
    // ran as well as see which came last.
    QStringList started;
    // Holds a book from the start of its wait until its coroutine is resumed. A book with a
    // standing outcome never enters it.
    QSet<QString> running;
    // Read on each run and not used up, so a book keeps failing the same way through its retries
    // until the test removes the entry.
    QHash<QString, Expected<void>> standing;

    // The outcome must be stored before the wake: wake resumes the coroutine inside this call, and
    // the coroutine looks in m_results straight away. Without the entry it would end as cancelled.
    void finish(const QString &bookId, const Expected<void> &outcome)
    {
        m_results.insert(bookId, outcome);
        wake(bookId);
    }

    // Both parameters are taken by value so that the coroutine frame owns them; a reference could
    // dangle once the transfer is suspended and the caller has moved on.
    QCoro::Task<Expected<void>> run(QString bookId, CancellationToken token)
    {
        started.append(bookId);
        if (const auto it = standing.constFind(bookId); it != standing.constEnd())
            co_return *it;
        running.insert(bookId);
        // Cancelling wakes the same wait as finishing does, but leaves no entry in m_results, and
        // that absence is how the code below tells the two apart.
        const quint64 callback = token.onCancel([this, bookId] { wake(bookId); });
        Wait wait(this, bookId, token);
        co_await wait;
        // A callback left on the token could, on a late cancel, wake a newer transfer waiting
        // under the same book id.
        token.removeCallback(callback);
        running.remove(bookId);
        // A stored outcome wins over a cancellation. It is taken out, so that a second transfer of
        // the same book waits again and does not end at once with the old result.
        if (m_results.contains(bookId))
            co_return m_results.take(bookId);
        co_return AccountSyncCoordinator::cancellationError();
    }

private:
    // The awaiter lives in the frame of run and parks that frame's handle in the owner, keyed by
    // book id.
    class Wait
    {
    public:
        Wait(FakeTransfers *owner, QString bookId, CancellationToken token)
            : m_owner(owner)
            , m_bookId(std::move(bookId))
            , m_token(std::move(token))
        {
        }
        bool await_ready() const
        {
            // Covers an outcome or a cancellation that came before the wait. Its wake found no
            // handle to resume, so suspending now could leave the transfer hanging.
            return m_owner->m_results.contains(m_bookId) || m_token.isCancelled();
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            // There is room for one handle per book: a second transfer of the same book at the
            // same time would overwrite the first handle, and the first would never be resumed.
            m_owner->m_waiting.insert(m_bookId, handle);
        }
        void await_resume() const { }

    private:
        FakeTransfers *m_owner;
        QString m_bookId;
        CancellationToken m_token;
    };

    void wake(const QString &bookId)
    {
        // The handle is removed before it is resumed, so a finish followed by a cancel cannot
        // resume a frame twice. For a book that is not waiting, take gives a null handle and
        // nothing happens.
        if (const std::coroutine_handle<> handle = m_waiting.take(bookId))
            handle.resume();
    }

    QHash<QString, Expected<void>> m_results;
    QHash<QString, std::coroutine_handle<>> m_waiting;
};

// A request's outcome, once it is in.
struct Outcome
{
    bool done = false;
    // Stays empty on success, so it means something only once done is true.
    std::optional<Error> error;
};

// Starts a request without waiting for it. A QCoro task runs at once up to its first suspension
// and goes on after its task object is dropped, so effects such as a started transfer can be
// checked as soon as this returns, while the outcome may need settle().
std::shared_ptr<Outcome> launch(BookSyncCoordinator &queue, const QString &bookId,
                                bool userInitiated)
{
    auto outcome = std::make_shared<Outcome>();
    // The lambda captures nothing and gets everything as parameters: the lambda object dies when
    // launch returns, but the parameters live on in the coroutine frame. The shared pointer keeps
    // the outcome alive for whichever side lets go last.
    auto run = [](BookSyncCoordinator *target, QString id, bool user,
                  std::shared_ptr<Outcome> into) -> QCoro::Task<void> {
        const Expected<void> result = co_await target->requestBook(id, user);
        into->done = true;
        if (!result)
            into->error = result.error();
    };
    (void)run(&queue, bookId, userInitiated, outcome);
    return outcome;
}

Error networkError()
{
    return Error(QStringLiteral("QNetworkReply"), int(QNetworkReply::HostNotFoundError),
                 QStringLiteral("Host not found"));
}

// The queue's world: a manual clock, defaults in a file of their own, the
// download store, an owner key the test changes, and fake transfers.
struct Fixture
{
    // Members are destroyed in reverse order, so the queue, declared last, goes first, while the
    // clock, defaults, stores and transfers it points to still exist. Keep the queue at the end.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<Defaults> defaults;
    DownloadProgressStore downloads;
    FakeTransfers transfers;
    NetworkReachability network { NetworkReachability::Source::Manual };
    // Serves both as the owner's identity and as the defaults key of that owner's pending list,
    // which is why the tests read the list with stored(f.owner).
    QString owner = BookSyncKeys::pending.name;
    bool storageActive = false;
    QSet<QString> tombstoned;
    QSet<QString> removed;
    QSet<QString> sourcesArrived;
    int networkReturns = 0;
    std::unique_ptr<BookSyncCoordinator> queue;

    explicit Fixture(bool persistsPending = true)
    {
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("defaults.json")));
        build(persistsPending);
    }

    // Wires the queue to the fixture. The callbacks read the fields when they are called, so a
    // test can change owner, tombstones or arrived sources after the queue is built.
    void build(bool persistsPending = true)
    {
        // Any earlier queue is destroyed before its successor exists, so two of them never share
        // the clock, the defaults and the network at once.
        queue.reset();
        BookSyncCoordinator::Services s;
        s.defaults = defaults.get();
        s.clock = &clock;
        s.downloads = &downloads;
        s.ownerKey = [this] { return owner; };
        s.storageActive = [this] { return storageActive; };
        s.isTombstoned = [this](const QString &id) { return tombstoned.contains(id); };
        s.isLocallyRemoved = [this](const QString &id) { return removed.contains(id); };
        s.clearLocallyRemoved = [this](const QString &id) { removed.remove(id); };
        s.sourceArrived = [this](const QString &id) { return sourcesArrived.contains(id); };
        FakeTransfers *fake = &transfers;
        s.operation = [fake](QString id, CancellationToken token) {
            return fake->run(std::move(id), std::move(token));
        };
        // The tests count on this number: with b1 to b5 requested, b1 to b3 start and b4 and b5
        // stay queued.
        s.limit = 3;
        s.persistsPending = persistsPending;
        s.network = &network;
        s.networkReturned = [this] { ++networkReturns; };
        queue = std::make_unique<BookSyncCoordinator>(std::move(s));
    }

    // Reads the defaults directly and not through the queue, so the tests see what was really
    // stored under a key, also for an owner that is no longer current. A missing key gives an
    // empty list.
    QStringList stored(const QString &key) const
    {
        return defaults->get(DefaultsKey<QStringList> { key, {}, DefaultsScope::Device });
    }
};

// Lets the queued resumptions of waiting callers run.
void settle()
{
    // One pass may queue further resumptions, hence several. The number is fixed, with no
    // condition to wait for, so the helper also serves tests that expect nothing to happen.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class tst_BookSyncCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void threeRunAtOnceAndCallersShareATransfer()
    {
        Fixture f;
        QList<std::shared_ptr<Outcome>> outcomes;
        for (const char *id : { "b1", "b2", "b3", "b4", "b5" })
            outcomes.append(launch(*f.queue, QString::fromLatin1(id), false));
        const auto second = launch(*f.queue, QStringLiteral("b2"), false);
        // The second request for b2 takes no slot and starts nothing; it only adds a waiter to the
        // running transfer.
        QCOMPARE(f.transfers.started, (QStringList { "b1", "b2", "b3" }));
        QCOMPARE(f.queue->queued(), (QStringList { "b4", "b5" }));
        QCOMPARE(f.queue->waiterCount(QStringLiteral("b2")), 2);

        // The user's book jumps the queue.
        const auto asked = launch(*f.queue, QStringLiteral("b5"), true);
        // The request for b5 moves the entry already queued ahead of b4 and adds no second one.
        QCOMPARE(f.queue->queued(), (QStringList { "b5", "b4" }));
        QVERIFY(f.queue->activeUserInitiated().contains(QStringLiteral("b5")));
        // The stored list keeps the order of the first requests; the jump changes only the order
        // of running.
        QCOMPARE(f.stored(f.owner), (QStringList { "b1", "b2", "b3", "b4", "b5" }));

        f.transfers.finish(QStringLiteral("b2"), Expected<void>());
        settle();
        QVERIFY(outcomes[1]->done && !outcomes[1]->error);
        QVERIFY(second->done && !second->error);
        // The slot b2 left goes to b5, so three transfers are active again.
        QCOMPARE(f.transfers.started.last(), QStringLiteral("b5"));
        QCOMPARE(f.queue->active().size(), 3);
        // One transfer answered both callers of b2.
        QCOMPARE(f.transfers.started.count(QStringLiteral("b2")), 1);

        f.transfers.finish(QStringLiteral("b5"), Expected<void>());
        f.transfers.finish(QStringLiteral("b1"), Expected<void>());
        settle();
        QVERIFY(asked->done && !asked->error);
        QVERIFY(f.queue->activeUserInitiated().isEmpty());
        QCOMPARE(f.transfers.started.last(), QStringLiteral("b4"));
        // Books leave the stored list when they succeed: b2, b5 and b1 are done, which leaves b3
        // and b4, still running.
        QCOMPARE(f.stored(f.owner), (QStringList { "b3", "b4" }));
    }

    // Each row gives an error, the state it must lead to, the reason shown while retries remain
    // and the reason shown after giving up. The two reasons differ only for a damaged package or
    // digest, where the cloud copy itself is named in the end.
    void failuresRetryOnTheClockThenGiveUp_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("lastReason");
        const int paused = int(BookDownloadState::Kind::paused);
        const int failed = int(BookDownloadState::Kind::failed);
        const QString incomplete = QStringLiteral("Sync incomplete. Tap to retry.");
        QTest::newRow("network error")
            << networkError() << paused << QStringLiteral("Waiting for network")
            << QStringLiteral("Waiting for network");
        QTest::newRow("timed out")
            << UrlError::make(UrlError::timedOut) << paused << QStringLiteral("Waiting for network")
            << QStringLiteral("Waiting for network");
        QTest::newRow("full disk")
            << Error(QStringLiteral("folivo.file"), ENOSPC, QStringLiteral("Cannot write"))
            << paused << QStringLiteral("Not enough storage")
            << QStringLiteral("Not enough storage");
        QTest::newRow("503 of the sync service")
            << Error(QStringLiteral("folivo.sync.http"), 503, QString()) << paused
            << QStringLiteral("Sync paused") << QStringLiteral("Sync paused");
        QTest::newRow("cloud unavailable")
            << Error(QStringLiteral("folivo.sync.unavailable"), 503, QString()) << paused
            << QStringLiteral("Sync paused") << QStringLiteral("Sync paused");
        QTest::newRow("invalid package")
            << makeBookSyncError(BookSyncError::InvalidPackage) << failed << incomplete
            << CloudFailureGuidance::cloudCopyProblemReason();
        QTest::newRow("digest mismatch")
            << Error(QStringLiteral("folivo.sync.digest"), 1, QString()) << failed << incomplete
            << CloudFailureGuidance::cloudCopyProblemReason();
        // Same domain as the 503 row above, but code 500 counts as a failure and not as a pause:
        // the code decides, not the domain alone.
        QTest::newRow("other error") << Error(QStringLiteral("folivo.sync.http"), 500, QString())
                                     << failed << incomplete << incomplete;
    }

    void failuresRetryOnTheClockThenGiveUp()
    {
        QFETCH(Error, error);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        QFETCH(QString, lastReason);
        Fixture f;
        const QString book = QStringLiteral("b1");
        // A standing error makes each retry fail at once, inside the clock's advance, so the
        // counts can be checked without running the event loop.
        f.transfers.standing.insert(book, error);
        const auto outcome = launch(*f.queue, book, false);
        settle();
        QVERIFY(outcome->done);
        QVERIFY(outcome->error && *outcome->error == error);
        QCOMPARE(f.transfers.started.size(), 1);

        // The wait doubles from 5 s. Five retries after the first attempt make six transfers,
        // spread over 155 s of the manual clock.
        const QList<std::chrono::seconds> delays { 5s, 10s, 20s, 40s, 80s };
        for (int i = 0; i < delays.size(); ++i) {
            const std::optional<BookDownloadState> state = f.downloads.state(book);
            QVERIFY(state);
            QCOMPARE(int(state->kind), kind);
            QCOMPARE(state->reason, reason);
            QCOMPARE(f.queue->attempts(book), i + 1);
            QVERIFY(f.queue->hasScheduledRetry(book));
            QCOMPARE(f.stored(f.owner), QStringList { book });
            // Stops one second short of the delay to show the retry is not early. In the first
            // round 4 s leave one transfer started, and the fifth second brings the second.
            f.clock.advance(delays[i] - 1s);
            QCOMPARE(f.transfers.started.size(), i + 1);
            f.clock.advance(1s);
            QCOMPARE(f.transfers.started.size(), i + 2);
        }
        // The sixth failure gives up: nothing runs however long one waits.
        QCOMPARE(f.queue->attempts(book), 6);
        QVERIFY(!f.queue->hasScheduledRetry(book));
        QCOMPARE(f.downloads.state(book)->reason, lastReason);
        f.clock.advance(1h);
        QCOMPARE(f.transfers.started.size(), 6);
        // Giving up ends the retries but keeps the book on the pending list.
        QCOMPARE(f.stored(f.owner), QStringList { book });

        // A user's request starts it again at once, with a fresh count.
        (void)launch(*f.queue, book, true);
        // This is the seventh transfer. It fails like the others, so the count restarts and reads
        // 1, and the shown reason is again the early one, not the one for giving up.
        QCOMPARE(f.transfers.started.size(), 7);
        QCOMPARE(f.queue->attempts(book), 1);
        QCOMPARE(f.downloads.state(book)->reason, reason);
        settle();
    }

    // A cancellation is neither counted nor retried but leaves a paused state. A removed book is
    // the reverse: counted and retried, with no state shown.
    void cancelledAndRemovedTransfers_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<bool>("hasState");
        QTest::newRow("cancelled") << AccountSyncCoordinator::cancellationError() << false << true;
        QTest::newRow("request cancelled") << UrlError::make(UrlError::cancelled) << false << true;
        QTest::newRow("removed") << makeBookSyncError(BookSyncError::Removed) << true << false;
    }

    void cancelledAndRemovedTransfers()
    {
        QFETCH(Error, error);
        QFETCH(bool, counted);
        QFETCH(bool, hasState);
        Fixture f;
        const QString book = QStringLiteral("b1");
        f.transfers.standing.insert(book, error);
        (void)launch(*f.queue, book, false);
        settle();
        QCOMPARE(f.queue->attempts(book), counted ? 1 : 0);
        // A retry is scheduled exactly in the rows where the failure was counted.
        QCOMPARE(f.queue->hasScheduledRetry(book), counted);
        QCOMPARE(f.downloads.state(book).has_value(), hasState);
        if (hasState)
            QCOMPARE(f.downloads.state(book)->reason, QStringLiteral("Sync paused"));
    }

    void tombstonesAndTheRemovedList()
    {
        Fixture f;
        f.tombstoned.insert(QStringLiteral("gone"));
        // Even a user's request is refused here, before any transfer starts, and it leaves neither
        // a user mark nor a download state behind.
        const auto refused = launch(*f.queue, QStringLiteral("gone"), true);
        settle();
        QVERIFY(refused->done);
        QVERIFY(bookSyncErrorCase(*refused->error) == BookSyncError::Removed);
        QVERIFY(f.transfers.started.isEmpty());
        QVERIFY(f.queue->activeUserInitiated().isEmpty());
        QVERIFY(!f.downloads.state(QStringLiteral("gone")));

        // Once account storage is active a tombstone no longer stops it.
        f.storageActive = true;
        (void)launch(*f.queue, QStringLiteral("gone"), false);
        QCOMPARE(f.transfers.started, QStringList { "gone" });

        // The user's request takes a book off the removed list; a background
        // one does not.
        f.removed = { QStringLiteral("r1"), QStringLiteral("r2") };
        const auto background = launch(*f.queue, QStringLiteral("r1"), false);
        settle();
        QVERIFY(bookSyncErrorCase(*background->error) == BookSyncError::Removed);
        (void)launch(*f.queue, QStringLiteral("r2"), true);
        QVERIFY(!f.removed.contains(QStringLiteral("r2")));
        QCOMPARE(f.transfers.started.last(), QStringLiteral("r2"));

        // Ids that cannot name a file never enter the queue.
        const auto unsafe = launch(*f.queue, QStringLiteral(".."), true);
        settle();
        QVERIFY(bookSyncErrorCase(*unsafe->error) == BookSyncError::InvalidPackage);
        // The two are "gone" and "r2"; the refused requests for "r1" and ".." started nothing.
        QCOMPARE(f.transfers.started.size(), 2);
    }

    void aBookWaitingForItsSourceWaitsUntilItArrives()
    {
        Fixture f;
        const QString book = QStringLiteral("b1");
        f.transfers.standing.insert(book, makeBookSyncError(BookSyncError::WaitingForSource));
        (void)launch(*f.queue, book, false);
        settle();
        QCOMPARE(int(f.downloads.state(book)->kind),
                 int(BookDownloadState::Kind::waitingForSource));
        QVERIFY(f.queue->isWaitingForSource(book));
        // Five seconds is the first retry delay of an ordinary failure. Nothing runs, so this
        // outcome is not retried on the clock.
        f.clock.advance(5s);
        QCOMPARE(f.transfers.started.size(), 1);
        // Asking for the pending books does not help either as long as sourceArrived says no for
        // this one.
        f.queue->retryPending();
        QCOMPARE(f.transfers.started.size(), 1);

        // Its body arrives: the next look requests it again with a fresh count.
        f.sourcesArrived.insert(book);
        // With the standing error gone the next transfer stays running, so the cleared count of 0
        // can be seen before any new outcome changes it.
        f.transfers.standing.remove(book);
        f.queue->resumeTransfers({ book });
        QCOMPARE(f.transfers.started.size(), 2);
        QVERIFY(!f.queue->isWaitingForSource(book));
        QCOMPARE(f.queue->attempts(book), 0);
        f.transfers.finish(book, Expected<void>());
        settle();
        // Success clears both the shown state and the stored entry.
        QVERIFY(!f.downloads.state(book));
        QVERIFY(f.stored(f.owner).isEmpty());
    }

    void anOwnerChangeCancelsAndForgetsTheOldOwnersWork()
    {
        Fixture f;
        // b5 fails first and so gives its slot back, leaving only a scheduled retry. b1 to b3 then
        // fill the three slots and b4 has to queue, so the change of owner meets a retry, running
        // transfers, a shared one and a queued one.
        f.transfers.standing.insert(QStringLiteral("b5"), networkError());
        (void)launch(*f.queue, QStringLiteral("b5"), false);
        settle();
        const auto first = launch(*f.queue, QStringLiteral("b1"), true);
        const auto sameBook = launch(*f.queue, QStringLiteral("b1"), false);
        (void)launch(*f.queue, QStringLiteral("b2"), false);
        (void)launch(*f.queue, QStringLiteral("b3"), false);
        const auto queued = launch(*f.queue, QStringLiteral("b4"), false);
        QCOMPARE(f.queue->queued(), QStringList { "b4" });
        QVERIFY(f.queue->hasScheduledRetry(QStringLiteral("b5")));
        const QString oldOwner = f.owner;
        // Taken before the change, to compare later. It holds five books: the failed b5, the
        // running three and the queued b4.
        const QStringList oldList = f.stored(oldOwner);
        QCOMPARE(oldList.size(), 5);

        f.owner = QStringLiteral("folivo.account.other.folivo.bookSync.pending");
        // The new key must be in place before this call, since the queue learns of the owner
        // through the ownerKey callback.
        f.queue->refreshOwner();
        settle();
        // Each kind of caller gets an answer: the one that started a transfer, the one that joined
        // it and the one whose book never left the queue.
        for (const auto &outcome : { first, sameBook, queued }) {
            QVERIFY(outcome->done);
            QVERIFY(AccountSyncCoordinator::isCancellation(*outcome->error));
        }
        QVERIFY(f.queue->queued().isEmpty());
        QVERIFY(f.queue->active().isEmpty());
        QVERIFY(f.queue->activeUserInitiated().isEmpty());
        QVERIFY(!f.queue->hasScheduledRetry(QStringLiteral("b5")));
        QCOMPARE(f.queue->attempts(QStringLiteral("b5")), 0);
        QVERIFY(f.transfers.running.isEmpty()); // the running ones were cancelled

        // Late ends of the old owner's transfers change nothing; its retry
        // never fires; its list stays under its own key.
        f.clock.advance(1h);
        QCOMPARE(f.transfers.started.count(QStringLiteral("b5")), 1);
        QCOMPARE(f.stored(oldOwner), oldList);
        QVERIFY(f.stored(f.owner).isEmpty());
        QVERIFY(!f.downloads.state(QStringLiteral("b1")));

        // The new owner's own list starts with the next retryAllPending.
        f.defaults->set(DefaultsKey<QStringList> { f.owner, {}, DefaultsScope::Device },
                        QStringList { "n1" });
        f.queue->retryPending();
        QCOMPARE(f.transfers.started.last(), QStringLiteral("n1"));
    }

    void theMigrationLeaseHoldsTheQueue()
    {
        Fixture f;
        const auto running = launch(*f.queue, QStringLiteral("b1"), false);
        const QUuid lease = QUuid::createUuid();
        bool begun = false;
        // Also free of captures, so the coroutine depends on its parameters alone; the flag is set
        // only when the awaited call has returned.
        auto begin = [](BookSyncCoordinator *queue, QUuid id, bool *done) -> QCoro::Task<void> {
            co_await queue->beginMigrationLease(id);
            *done = true;
        };
        (void)begin(f.queue.get(), lease, &begun);
        // The suspension holds as soon as the call is made, before the wait for the lease has
        // ended.
        QVERIFY(f.queue->isSuspended());
        QTRY_VERIFY(begun);
        settle();
        // The running transfer ended as cancelled: paused, not counted.
        QVERIFY(running->done);
        QVERIFY(AccountSyncCoordinator::isCancellation(*running->error));
        QCOMPARE(f.downloads.state(QStringLiteral("b1"))->reason, QStringLiteral("Sync paused"));
        QCOMPARE(f.queue->attempts(QStringLiteral("b1")), 0);

        // A request waits in the queue; another lease's end changes nothing.
        const auto waiting = launch(*f.queue, QStringLiteral("b2"), true);
        QCOMPARE(f.queue->queued(), QStringList { "b2" });
        // A fresh id matches no lease, so the queue stays suspended and b2 stays queued.
        f.queue->endMigrationLease(QUuid::createUuid());
        QVERIFY(f.queue->isSuspended());
        QCOMPARE(f.transfers.started, QStringList { "b1" });

        // An owner change keeps the lease and the suspension.
        f.owner = QStringLiteral("folivo.account.other.folivo.bookSync.pending");
        f.queue->refreshOwner();
        QVERIFY(f.queue->isSuspended());
        // The lease taken under the old owner must still be able to end the suspension, or the new
        // owner's queue would stay stopped.
        f.queue->endMigrationLease(lease);
        QVERIFY(!f.queue->isSuspended());
        (void)launch(*f.queue, QStringLiteral("b3"), false);
        // b3 is the next to start because b2 was dropped with the old owner and does not run when
        // the lease ends.
        QCOMPARE(f.transfers.started.last(), QStringLiteral("b3"));
        settle();
        QVERIFY(waiting->done); // cancelled with the old owner
    }

    void theNetworksReturnResumesPendingBooks()
    {
        Fixture f;
        f.defaults->set(DefaultsKey<QStringList> { f.owner, {}, DefaultsScope::Device },
                        QStringList { "p1", "p2" });
        // Losing the network starts no transfer and is not counted as a return.
        f.network.report(false);
        QVERIFY(f.transfers.started.isEmpty());
        QCOMPARE(f.networkReturns, 0);
        f.network.report(true);
        QCOMPARE(f.transfers.started, (QStringList { "p1", "p2" }));
        QCOMPARE(f.networkReturns, 1);
        // Books under way are not asked for twice.
        f.network.report(true);
        // The second report follows no loss, yet networkReturned is called again. The books are
        // left alone since both are still running.
        QCOMPARE(f.transfers.started.size(), 2);
        QCOMPARE(f.networkReturns, 2);
    }

    void withoutPersistenceNothingIsStoredOrWatched()
    {
        Fixture f(false);
        f.transfers.standing.insert(QStringLiteral("b1"), networkError());
        (void)launch(*f.queue, QStringLiteral("b1"), false);
        settle();
        // The key itself must be absent; an empty list stored under it would fail here.
        QVERIFY(!f.defaults->contains(f.owner));
        f.network.report(true);
        // The fixture hands over the network object in this case too, so the switch alone keeps
        // the queue from following it.
        QCOMPARE(f.networkReturns, 0);
    }

    // A null body leaves the manifest's name unset, while "" sets an empty one; both must count as
    // not arrived.
    void theBundleSourceCheck_data()
    {
        QTest::addColumn<QString>("body"); // null: none
        QTest::addColumn<bool>("writeBody");
        QTest::addColumn<bool>("arrived");
        const QString epub = QStringLiteral("book.epub");
        QTest::newRow("body present") << epub << true << true;
        QTest::newRow("body missing") << epub << false << false;
        QTest::newRow("no body name") << QString() << true << false;
        QTest::newRow("empty name") << QStringLiteral("") << true << false;
        QTest::newRow("dot") << QStringLiteral(".") << true << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << true << false;
        // From the bundle folder this path leads to a book.epub that the test really writes beside
        // the bundle, so the row passes only if the name itself is refused.
        QTest::newRow("a path") << QStringLiteral("../book.epub") << true << false;
    }

    void theBundleSourceCheck()
    {
        QFETCH(QString, body);
        QFETCH(bool, writeBody);
        QFETCH(bool, arrived);
        QTemporaryDir dir;
        Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        AccountSyncStorage storage(
            defaults, [] { return AccountSyncStorage::SignInState {}; },
            { dir.filePath(QStringLiteral("state")), dir.filePath(QStringLiteral("bundles")) });
        const QString book = QStringLiteral("b1");
        BundleManifest manifest;
        manifest.bookId = book;
        if (!body.isNull())
            manifest.bodyFileName = body;
        QVERIFY(QDir().mkpath(storage.localBooksDirectory()));
        QFile file(QDir(storage.localBooksDirectory()).filePath(book + ".manifest.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Json::toBytes(manifest));
        // Closing flushes the manifest to disk before the check reads it.
        file.close();
        const QString bundle = QDir(storage.bundlesRootPath()).filePath(book + ".folivo-bundle");
        // The folder is made in each row, so "body missing" depends on the file and not on an
        // absent bundle.
        QVERIFY(QDir().mkpath(bundle));
        if (writeBody) {
            // Something under every name the rows try, a folder for "." and "..".
            QFile written(QDir(bundle).filePath(QStringLiteral("book.epub")));
            QVERIFY(written.open(QIODevice::WriteOnly));
            written.write("PK");
            QFile outside(QDir(storage.bundlesRootPath()).filePath(QStringLiteral("book.epub")));
            QVERIFY(outside.open(QIODevice::WriteOnly));
        }
        QCOMPARE(BookSyncCoordinator::bundleSourceExists(storage, book), arrived);
        // This book has neither a manifest nor a bundle.
        QVERIFY(!BookSyncCoordinator::bundleSourceExists(storage, QStringLiteral("other")));
    }

    // The application's queue: remembered across a relaunch on the same
    // home, taken up again when the application becomes active, following
    // the engine's reset.
    void thePendingListOutlivesTheProcess()
    {
        TestHome home;
        TestServices::Options options;
        options.manualClock = true;
        const QString book = QStringLiteral("arrives-later");
        {
            // The block ends the first set of services before the second opens the same home, as a
            // relaunch would.
            TestServices first(home, options);
            BookSyncCoordinator &queue = first->bookSync();
            const auto outcome = launch(queue, book, true);
            // No fake transfer is plugged in here, so the outcome is polled for through the event
            // loop.
            QTRY_VERIFY(outcome->done);
            // No bundle and no account copy yet: the book waits for its source.
            QVERIFY(bookSyncErrorCase(*outcome->error) == BookSyncError::WaitingForSource);
            QCOMPARE(int(first->library().downloads.state(book)->kind),
                     int(BookDownloadState::Kind::waitingForSource));
            QCOMPARE(queue.storedPending(), QStringList { book });
        }
        TestServices second(home, options);
        BookSyncCoordinator &queue = second->bookSync();
        QCOMPARE(queue.storedPending(), QStringList { book });
        // The pending list comes back from disk but the shown state does not, and creating the
        // services starts no transfer by itself.
        QVERIFY(!second->library().downloads.state(book));
        QVERIFY(queue.active().isEmpty());

        // Becoming active retries the pending books, then asks for a run.
        bool activated = false;
        auto activate = [](AccountSyncTrigger *trigger, bool *done) -> QCoro::Task<void> {
            co_await trigger->applicationBecameActive();
            *done = true;
        };
        (void)activate(&second->library().syncTrigger, &activated);
        QTRY_VERIFY(activated);
        // Polled on its own, as the retried transfer may end after the activation call has
        // returned. The count of 1 shows that the book was tried anew in this run.
        QTRY_COMPARE(queue.attempts(book), 1);
        QCOMPARE(int(second->library().downloads.state(book)->kind),
                 int(BookDownloadState::Kind::waitingForSource));

        // Account storage turned on: the engine's reset hands the queue to
        // the new owner, whose list is its own.
        const QString before = queue.ownerKey();
        // The setting goes in before the reset, so that the queue finds the new owner key when the
        // reset makes it look.
        second->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
        second->library().syncCoordinator.schedule().resetForAccountChange();
        QVERIFY(queue.ownerKey() != before);
        QCOMPARE(queue.attempts(book), 0);
        QVERIFY(queue.storedPending().isEmpty());
    }
};

// The queue needs an event loop but no windows, so a plain core application is enough. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_BookSyncCoordinator)
#include "tst_BookSyncCoordinator.moc"
