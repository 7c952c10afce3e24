// The Recently Deleted window's model: the rows it lists, their days and the
// list's heights, and the restore and purge runs with their failures.

#include "LibraryTestRoot.h"
#include "TrashTestSupport.h"
#include "library/store/BookSyncError.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/RecentlyDeletedModel.h"
#include "platform/ManualClock.h"
#include "platform/UrlError.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QCoroTask>
#include <QTest>

using namespace folivo;

namespace {

// A trash whose restores and purges answer as the test says.
class FakeTrash : public BookTrashStore
{
public:
    using BookTrashStore::BookTrashStore;
    // Maps a book id to the error its restore answers with; an id not in the map restores
    // normally.
    QHash<QString, Error> restoreFailures;
    // Runs as a restore begins (the engine queueing it, say).
    std::function<void(const QString &)> onRestore;
    // Ids whose restore sleeps on the test's clock, so the run stays busy until it is timed out or
    // cancelled.
    QSet<QString> hanging;
    // Ids in the order they came back. A hanging or failing book never gets in, so the list shows
    // how far a run went.
    QStringList restored;
    std::optional<Error> purgeFailure;
    // One list for each call, so a test can tell a single batch of two books from two calls with
    // one each.
    QList<QStringList> purged;

    // The hook runs first, then the hang, then the failure. The hook can therefore change the
    // journal while the restore is under way, before the model sees the error.
    QCoro::Task<Expected<void>> restore(const QString &bookIdArgument) override
    {
        // The coroutine frame keeps only the reference, so the id is copied before the first
        // suspension; after the sleep the caller's string may be gone.
        const QString bookId = bookIdArgument;
        if (onRestore)
            onRestore(bookId);
        if (hanging.contains(bookId)) {
            // Far longer than the model's 90-second limit, so a test that advances the clock by 90
            // seconds meets the timeout and not the end of this sleep.
            co_await clock().sleepFor(std::chrono::hours(24));
            co_return Expected<void>();
        }
        if (restoreFailures.contains(bookId))
            co_return restoreFailures.value(bookId);
        restored << bookId;
        co_return Expected<void>();
    }
    QCoro::Task<Expected<void>> permanentlyDelete(const QStringList &bookIdsArgument) override
    {
        const QStringList bookIds = bookIdsArgument;
        // Recorded before the failure is answered, so a test can wait for the call itself even
        // when it fails.
        purged << bookIds;
        if (purgeFailure)
            co_return *purgeFailure;
        co_return Expected<void>();
    }
};

// A coordinator whose trash layer only records what it is asked. The journal keeper and the
// schedule are those of the base class, so tests can queue mutations and count sync requests on
// them.
class FakeSync : public AccountSyncCoordinator
{
public:
    explicit FakeSync(const AccountSyncStorage &storage)
        : AccountSyncCoordinator(storage)
    {
        // Swapped in during construction, so the trash() that init() hands to the model already
        // leads to the recording layer.
        standIn(std::make_unique<Trash>(*this));
    }
    // Kept here and not in the layer, since the tests hold the coordinator and see the layer only
    // as its base type.
    QList<QStringList> purged;
    QStringList restored;

private:
    class Trash : public AccountSyncTrashLayer
    {
    public:
        explicit Trash(FakeSync &fake)
            : AccountSyncTrashLayer(fake)
            , m_fake(fake)
        {
        }
        QCoro::Task<Expected<void>> purgeBook(const QStringList &bookIdsArgument) override
        {
            const QStringList bookIds = bookIdsArgument;
            m_fake.purged << bookIds;
            co_return Expected<void>();
        }
        QCoro::Task<Expected<void>> restoreBook(const QString &bookIdArgument) override
        {
            const QString bookId = bookIdArgument;
            m_fake.restored << bookId;
            co_return Expected<void>();
        }

    private:
        // Points back to the coordinator that was given this layer, where the calls are written
        // down.
        FakeSync &m_fake;
    };
};

} // namespace

class tst_RecentlyDeletedModel : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> clock;
    // Declared in the order they depend on each other: the trash and the coordinator use the
    // root's storage, and the model refers to both.
    std::unique_ptr<LibraryTestRoot> root;
    std::unique_ptr<FakeTrash> trash;
    std::unique_ptr<FakeSync> sync;
    std::unique_ptr<RecentlyDeletedModel> model;

    // Deletes the book a number of days before the test's clock and gives it seven days from then.
    // With the clock at 1 June noon, 3 days ago means deleted on 29 May and purged after 5 June; 8
    // days ago gives a purge date already one day past.
    BookTrashStore::Entry entry(const QString &id, int deletedDaysAgo,
                                std::optional<QString> pending = std::nullopt)
    {
        BookTrashStore::Entry e;
        e.id = id;
        e.title = id;
        e.deletedAt = clock->now().addDays(-deletedDaysAgo);
        e.purgeAfter = e.deletedAt.addDays(7);
        e.pending = std::move(pending);
        return e;
    }
    // Puts a deleted book into the journal only, so the store doesn't know it. The dates are
    // strings so that a test can pass one that can't be parsed, and without a payload the book has
    // no title.
    void cloudBook(const QString &id, const QString &deletedAt, const QString &purgeAfter,
                   JSONValue payload = JSONValue())
    {
        AccountSyncEntity entity;
        entity.kind = QStringLiteral("book");
        entity.id = id;
        entity.payload = payload;
        entity.deletedAt = deletedAt;
        entity.purgeAfter = purgeAfter;
        sync->journalKeeper().setEntity(entity);
    }
    // Keeps the model's order, so comparing the result checks sorting as well as membership.
    QStringList visibleIds() const
    {
        QStringList ids;
        for (const BookTrashStore::Entry &e : model->visibleEntries())
            ids << e.id;
        return ids;
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so no entry, queued mutation or clock step
    // carries over to the next.
    void init()
    {
        // A fixed instant in UTC keeps the day counts independent of the machine's date and time
        // zone. Time moves only when a test advances it.
        clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));
        LibraryTestRoot::Options options;
        options.clock = clock.get();
        root = std::make_unique<LibraryTestRoot>(options);
        trash = std::make_unique<FakeTrash>(root->storage(), *clock);
        BookTrashStore::Services services;
        services.clock = clock.get();
        trash->setServices(services);
        sync = std::make_unique<FakeSync>(root->storage());
        model = std::make_unique<RecentlyDeletedModel>(*trash, sync->trash());
    }
    // Takes things down against the order of init(): the model goes before the trash and the layer
    // it refers to, and the main thread is drained while the root and the clock still exist.
    void cleanup()
    {
        model.reset();
        sync.reset();
        trash.reset();
        LibraryTestRoot::drainMainThread();
        root.reset();
        clock.reset();
    }

    // Of the eight stored entries four are listed: those with no pending step, "delete" or
    // "permanent". The ones pending "import", "reimport" or "restore" stay out, and so does the
    // expired one.
    void rowsOfTheStoreAndTheCloud()
    {
        // Eight days ago with a stay of seven: its purge date passed yesterday.
        BookTrashStore::Entry expired = entry("user-expired", 8);
        trash->setEntries({ entry("user-old", 3), entry("user-new", 1),
                            entry("user-delete", 2, QStringLiteral("delete")),
                            entry("user-permanent", 2, QStringLiteral("permanent")),
                            entry("user-import", 1, QStringLiteral("import")),
                            entry("user-reimport", 1, QStringLiteral("reimport")),
                            entry("user-restore", 1, QStringLiteral("restore")), expired });
        // Known to the store (even unlisted): never a cloud row.
        cloudBook("user-restore", isoDate(clock->now()), isoDate(clock->now().addDays(3)));
        // The title is a number and not a string, so the row has to fall back to the id.
        cloudBook("user-cloud", QStringLiteral("not a date"), isoDate(clock->now().addDays(3)),
                  JSONValue(JSONValue::Object { { QStringLiteral("title"), JSONValue(5.0) } }));
        // Deleted five days ago, earlier than any listed store entry, so it must sort last
        // although it comes from the cloud.
        cloudBook("user-cloud2", isoDate(clock->now().addDays(-5)),
                  isoDate(clock->now().addDays(2)),
                  JSONValue(JSONValue::Object { { QStringLiteral("title"), JSONValue("Moss") } }));
        const QList<BookTrashStore::Entry> rows = model->visibleEntries();
        QStringList ids;
        for (const BookTrashStore::Entry &e : rows)
            ids << e.id;
        // Latest deletion first; the cloud book with no readable date counts
        // as deleted now.
        QCOMPARE(ids,
                 QStringList({ "user-cloud", "user-new", "user-delete", "user-permanent",
                               "user-old", "user-cloud2" }));
        // The numeric title was not used; the id stands in for it.
        QCOMPARE(rows.first().title, QStringLiteral("user-cloud"));
        // Rows that come from the journal carry this flag.
        QVERIFY(rows.first().synchronized);
        QCOMPARE(rows.last().title, QStringLiteral("Moss"));
    }

    // Part of a day counts as a whole one, and the result never drops below zero.
    void remainingDays_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("days");
        // 518401 seconds are one second over six days, which rounds up to 7; the next row shows
        // that exactly seven days does not become 8.
        QTest::newRow("6 days and 1 second") << qint64(6 * 86400 + 1) << qint64(7);
        QTest::newRow("7 days") << qint64(7 * 86400) << qint64(7);
        QTest::newRow("one hour") << qint64(3600) << qint64(1);
        QTest::newRow("now") << qint64(0) << qint64(0);
        // A purge date a minute ago gives 0, not a negative count.
        QTest::newRow("passed") << qint64(-60) << qint64(0);
    }
    void remainingDays()
    {
        QFETCH(qint64, seconds);
        QFETCH(qint64, days);
        QCOMPARE(RecentlyDeletedModel::remainingDays(clock->now().addSecs(seconds), clock->now()),
                 days);
    }

    // The line above the list says seven days only while no listed book
    // keeps a later purge date of the account's.
    void stayLineFollowsTheListedPurgeDates_data()
    {
        QTest::addColumn<int>("localStayDays"); // 0: no book deleted here
        QTest::addColumn<int>("localStaySeconds"); // beyond the days
        QTest::addColumn<int>("cloudStayDays"); // 0: none only in the cloud trash
        QTest::addColumn<int>("cloudDeletedInDays"); // the other device's clock
        QTest::addColumn<bool>("week");
        QTest::newRow("nothing listed") << 0 << 0 << 0 << 0 << true;
        QTest::newRow("deleted here") << 7 << 0 << 0 << 0 << true;
        QTest::newRow("account keeps 30 days") << 0 << 0 << 30 << 0 << false;
        // One second over seven days must not change the line, as the two dates may be read at
        // slightly different moments.
        QTest::newRow("purge date read a moment after the deletion") << 7 << 1 << 0 << 0 << true;
        QTest::newRow("deleted here and elsewhere") << 7 << 0 << 30 << 0 << false;
        QTest::newRow("account's date within a week") << 0 << 0 << 5 << 0 << true;
        // The entry is in the local store but has 30 days, so the wording follows the purge date
        // and not where the book is kept.
        QTest::newRow("moved here with the account's 30 days") << 30 << 0 << 0 << 0 << false;
        // The stay itself is only five days, but the deletion lies four days ahead, so the purge
        // is nine days from now. Measuring only from deletion to purge would wrongly give the
        // seven-day line.
        QTest::newRow("deletion stamped ahead of this clock") << 0 << 0 << 5 << 4 << false;
    }
    void stayLineFollowsTheListedPurgeDates()
    {
        QFETCH(int, localStayDays);
        QFETCH(int, localStaySeconds);
        QFETCH(int, cloudStayDays);
        QFETCH(int, cloudDeletedInDays);
        QFETCH(bool, week);
        if (localStayDays > 0) {
            BookTrashStore::Entry local = entry("user-here", 1);
            // Replaces the seven days set by entry(). The book was deleted a day ago, so a stay of
            // 30 days leaves 29.
            local.purgeAfter = local.deletedAt.addDays(localStayDays).addSecs(localStaySeconds);
            trash->setEntries({ local });
        }
        if (cloudStayDays > 0) {
            const QDateTime deleted = clock->now().addDays(cloudDeletedInDays);
            cloudBook("user-elsewhere", isoDate(deleted), isoDate(deleted.addDays(cloudStayDays)));
        }
        const QList<BookTrashStore::Entry> rows = model->visibleEntries();
        // Each source adds one row or none. This makes sure the book is really listed before its
        // effect on the line is judged, also when its deletion lies in the future.
        QCOMPARE(rows.size(), qsizetype((localStayDays > 0) + (cloudStayDays > 0)));
        QCOMPARE(model->stayText(rows),
                 week ? QStringLiteral("Books stay here for 7 days.")
                      : QStringLiteral("Each book stays here for the remaining days shown."));
    }

    // Each row takes 85 up to three rows; the list then stops at 330, so four and twelve rows give
    // the same height. The area is the list plus 35, for example 170 + 35 = 205. The empty state
    // takes over that area but is at least 140, which is why one row gives 140 and not 120.
    void heights_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("list");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("emptyAfter");
        QTest::newRow("one") << 1 << 85 << 120 << 140;
        QTest::newRow("two") << 2 << 170 << 205 << 205;
        QTest::newRow("three") << 3 << 255 << 290 << 290;
        QTest::newRow("four") << 4 << 330 << 365 << 365;
        QTest::newRow("twelve") << 12 << 330 << 365 << 365;
    }
    void heights()
    {
        QFETCH(int, rows);
        QFETCH(int, list);
        QFETCH(int, area);
        QFETCH(int, emptyAfter);
        // Before any rows have been counted the empty state has its own height.
        QCOMPARE(model->emptyStateHeight(), 236);
        QCOMPARE(RecentlyDeletedModel::listHeight(rows), list);
        model->noteRowCount(rows);
        QCOMPARE(*model->listAreaHeight(), area);
        // Going to zero rows keeps the last area height for the empty state, so the window doesn't
        // jump when its last book leaves.
        model->noteRowCount(0);
        QCOMPARE(model->emptyStateHeight(), emptyAfter);
    }

    // An empty message means that the failure of user-b did not stop the run, so user-c is
    // restored too; with a message the run ends after user-a.
    void restoreAllStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<Error>("failure");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("restored");
        // A book-sync error gets the text about this book, while an error of an unknown domain
        // gets the general sync text in the row below.
        QTest::newRow("book-sync error")
            << makeBookSyncError(BookSyncError::WaitingForSource) << false << false
            << "Couldn't restore this book. Try again." << QStringList { "user-a" };
        QTest::newRow("other error")
            << Error(QStringLiteral("folivo.x"), 1, QStringLiteral("x")) << false << false
            << "Cloud sync incomplete. Try again." << QStringList { "user-a" };
        // The same error as in the first row, but the account already has the book as not deleted,
        // so the failure doesn't count.
        QTest::newRow("live in the account")
            << makeBookSyncError(BookSyncError::WaitingForSource) << true << false << QString()
            << QStringList { "user-a", "user-c" };
        // The service refused it, and the journal keeps it for the next run.
        QTest::newRow("refused, kept queued")
            << Error(QStringLiteral("folivo.sync.http"), 429, QStringLiteral("rate_limited"))
            << false << true << QString() << QStringList { "user-a", "user-c" };
    }
    void restoreAllStopsAtTheFirstFailure()
    {
        QFETCH(Error, failure);
        QFETCH(bool, live);
        QFETCH(bool, queued);
        QFETCH(QString, message);
        QFETCH(QStringList, restored);
        // The failing book sits in the middle, so what was restored tells whether the run went
        // past it.
        trash->setEntries({ entry("user-a", 1), entry("user-b", 2), entry("user-c", 3) });
        trash->restoreFailures.insert("user-b", failure);
        if (queued) {
            // Queued while the restore is running and not before the run, because a book already
            // waiting in the journal would be skipped and its failure never met.
            trash->onRestore = [this](const QString &id) {
                if (id == QLatin1String("user-b"))
                    sync->journalKeeper().recordMutation("book", id, "restore");
            };
        }
        if (live) {
            AccountSyncEntity entity;
            entity.kind = QStringLiteral("book");
            entity.id = QStringLiteral("user-b");
            // The entity has no deletion or purge date, which is what makes the book live in the
            // account.
            sync->journalKeeper().setEntity(entity);
        }
        // The second argument chooses the action: false restores the books, true purges them.
        model->performAction({ "user-a", "user-b", "user-c" }, false);
        QTRY_VERIFY(!model->busy());
        QCOMPARE(trash->restored, restored);
        QCOMPARE(model->errorMessage(), message);
        QVERIFY(model->restoringIDs().isEmpty());
        // The condition reads as (live || queued) ? 1 : 0. When the account or the journal already
        // settles the book, the run asks for one sync; a run stopped by an error asks for none.
        QCOMPARE(sync->schedule().automaticSyncRequests(), live || queued ? 1 : 0);
        // Its row stays, on its way back.
        QCOMPARE(model->isRestoring("user-b"), queued);
    }

    // A book whose restore waits in the journal is not asked for again, and
    // a later deletion or purge of it ends that wait.
    void aQueuedRestoreIsNotAskedForTwice()
    {
        trash->setEntries({ entry("user-a", 1), entry("user-b", 2) });
        sync->journalKeeper().recordMutation("book", "user-b", "restore");
        QVERIFY(model->isRestoring("user-b"));
        // Waiting doesn't take the row away, unlike an entry whose pending step is "restore".
        QCOMPARE(visibleIds(), (QStringList { "user-a", "user-b" }));
        model->performAction({ "user-a", "user-b" }, false);
        QTRY_VERIFY(!model->busy());
        // Both ids were passed in, yet the store was asked for user-a only.
        QCOMPARE(trash->restored, QStringList { "user-a" });
        // A newer mutation for the same book takes the place of the waiting restore.
        sync->journalKeeper().recordMutation("book", "user-b", "purge");
        QVERIFY(!model->isRestoring("user-b"));
    }

    // The store has no entry for this id, so the restore must go to the coordinator's layer and
    // leave the store alone.
    void cloudBookRestoresThroughTheJournal()
    {
        cloudBook("user-cloud", isoDate(clock->now()), isoDate(clock->now().addDays(3)));
        model->performAction({ "user-cloud" }, false);
        QTRY_VERIFY(!model->busy());
        QCOMPARE(sync->restored, QStringList { "user-cloud" });
        QVERIFY(trash->restored.isEmpty());
        QCOMPARE(model->errorMessage(), QString());
    }

    void restoreTimesOutAfterNinetySeconds()
    {
        trash->setEntries({ entry("user-slow", 1) });
        trash->hanging.insert("user-slow");
        model->performAction({ "user-slow" }, false);
        // No waiting is needed here: the run starts within the call and stops at the sleeping
        // restore.
        QVERIFY(model->busy());
        QCOMPARE(model->restoringIDs(), QSet<QString> { "user-slow" });
        // One second short of the limit the run must still be busy; the next step reaches exactly
        // 90.
        clock->advance(std::chrono::seconds(89));
        QVERIFY(model->busy());
        clock->advance(std::chrono::seconds(1));
        QTRY_VERIFY(!model->busy());
        QCOMPARE(model->errorMessage(),
                 QStringLiteral("Download timed out. Check your network connection."));
    }

    // The clock stands still here, so only close() can end the run. The second book is never
    // started, and a cancelled run leaves no error text.
    void closingCancelsTheRun()
    {
        trash->setEntries({ entry("user-slow", 1), entry("user-next", 2) });
        trash->hanging.insert("user-slow");
        model->performAction({ "user-slow", "user-next" }, false);
        model->close();
        QTRY_VERIFY(!model->busy());
        QVERIFY(trash->restored.isEmpty());
        QCOMPARE(model->errorMessage(), QString());
    }

    // With no ids there is nothing to wait for, and the model must not stay busy.
    void emptyRestoreEndsAtOnce()
    {
        model->performAction({}, false);
        QTRY_VERIFY(!model->busy());
        QVERIFY(model->restoringIDs().isEmpty());
    }

    void purgeSplitsLocalAndCloud()
    {
        trash->setEntries({ entry("user-a", 1), entry("user-b", 2) });
        cloudBook("user-cloud", isoDate(clock->now()), isoDate(clock->now().addDays(3)));
        // The cloud id stands between the two local ones, so the split has to pick by source and
        // keep the order of the rest.
        model->askToPurge({ "user-a", "user-cloud", "user-b" });
        QCOMPARE(model->purgeIDs().size(), 3);
        model->cancelPurge();
        QVERIFY(model->purgeIDs().isEmpty());
        // Asking alone hides nothing; rows disappear only on confirmation.
        QVERIFY(model->hiddenIDs().isEmpty());
        model->askToPurge({ "user-a", "user-cloud", "user-b" });
        model->confirmPurge();
        QVERIFY(model->purgeIDs().isEmpty());
        // The rows are gone as soon as the purge is confirmed, before its calls are known to have
        // finished.
        QCOMPARE(visibleIds(), QStringList());
        // The cloud part comes after the store's, so once it has arrived both lists can be
        // checked.
        QTRY_COMPARE(sync->purged.size(), 1);
        QCOMPARE(trash->purged, QList<QStringList> { QStringList({ "user-a", "user-b" }) });
        QCOMPARE(sync->purged.first(), QStringList { "user-cloud" });
        // The fake store only records the purge and keeps its entries, so it is the hidden ids
        // that hold the rows back.
        QCOMPARE(model->hiddenIDs().size(), 3);
    }

    void failedPurgeBringsBackWhatIsStillThere()
    {
        trash->setEntries({ entry("user-a", 1), entry("user-b", 2) });
        cloudBook("user-cloud", isoDate(clock->now()), isoDate(clock->now().addDays(3)));
        trash->purgeFailure = UrlError::make(UrlError::timedOut);
        model->performAction({ "user-a", "user-cloud" }, true);
        QTRY_COMPARE(trash->purged.size(), 1);
        QTRY_VERIFY(!model->errorMessage().isEmpty());
        // The store's failure ends the purge before the cloud book is asked for.
        QVERIFY(sync->purged.isEmpty());
        // The two hidden rows return to their places by deletion time: the cloud book was deleted
        // now, user-a one day ago and user-b two.
        QCOMPARE(visibleIds(), QStringList({ "user-cloud", "user-a", "user-b" }));
        QCOMPARE(model->errorMessage(),
                 QStringLiteral("Download timed out. Check your network connection."));
    }

    // The store's own error shows while the model has none; once a restore fails, the model's text
    // takes its place.
    void windowTextComesFirst()
    {
        trash->setErrorMessage(QStringLiteral("store text"));
        QCOMPARE(model->displayedError(), QStringLiteral("store text"));
        trash->setEntries({ entry("user-a", 1) });
        trash->restoreFailures.insert("user-a", Error(QStringLiteral("x"), 1, QStringLiteral("x")));
        model->performAction({ "user-a" }, false);
        QTRY_VERIFY(!model->busy());
        QCOMPARE(model->displayedError(), QStringLiteral("Cloud sync incomplete. Try again."));
    }
};

// Runs on a core application without a GUI: the model needs an event loop for its tasks but no
// widgets.
QTEST_GUILESS_MAIN(tst_RecentlyDeletedModel)
#include "tst_RecentlyDeletedModel.moc"
