// The sync journal's conflicts as the library asks about them: which belong
// to a book, the alert's description of them, and their resolution with the
// user's choice, over a real library store in the test's own home.
#include "../../library/store/StoreTestSupport.h"
#include "LibraryTestRoot.h"
#include "library/store/Bookmarks.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/journal/AccountSyncJournal.h"

#include <QFile>
#include <QTemporaryDir>

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

// Builds a record as the tests hand it over from the service. Without a book id it names no book,
// and deletedAt stays unset, so a test that wants a record deleted in the cloud sets that field
// afterwards.
AccountSyncEntity entity(const QString &kind, const QString &id, qint64 revision,
                         std::optional<QString> bookId = std::nullopt,
                         JSONValue::Object payload = {})
{
    AccountSyncEntity e;
    e.kind = kind;
    e.id = id;
    e.bookId = bookId;
    e.revision = revision;
    e.payload = JSONValue(payload);
    return e;
}

// The title is put in even when it is empty, but an empty author leaves its key out altogether. A
// cloud record made with a title alone therefore says nothing about the author.
JSONValue::Object titled(const QString &title, const QString &author = QString())
{
    JSONValue::Object o;
    o.insert(QStringLiteral("title"), JSONValue(title));
    if (!author.isEmpty())
        o.insert(QStringLiteral("author"), JSONValue(author));
    return o;
}

// A book stored in the library, as an import leaves it.
bool storeBook(const QString &id, const QString &title, const QString &author)
{
    BookContentResponse c = StoreTest::content(id, QStringLiteral("txt"));
    c.book.title = title;
    c.book.author = author;
    return bool(LocalBookStore::saveContent(c));
}

const QString bookA = QStringLiteral("user-00000000000000c1");
const QString bookB = QStringLiteral("user-00000000000000c2");

} // namespace

// Each test drives the coordinator's parts by hand: the journal keeper takes held records and
// local changes, the resolver takes conflicts and settles them, and the schedule is read only to
// count requested sync runs. Local changes are recorded before the conflict that meets them,
// because the resolver's answers depend on what is queued.
class tst_AccountSyncConflicts : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> root;

    // The reference is good only between init() and cleanup(), as the coordinator goes with the
    // root.
    AccountSyncCoordinator &sync() { return root->services().syncCoordinator; }
    // How often the library was told it changed since the call.
    std::shared_ptr<int> countLibraryChanges()
    {
        // The observer holds its own share of the counter, so the number stays valid after this
        // function returns and the caller sees later increments. Registering under this object is
        // what lets cleanup() remove the observer.
        auto count = std::make_shared<int>(0);
        root->notifications().addObserver(LocalBookStore::libraryDidChange, this,
                                          [count](const Notification &) { ++*count; });
        return count;
    }

private Q_SLOTS:
    // Runs before each test function and again before each data row, so no row sees the books,
    // conflicts or queue of the one before.
    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        // Local changes are recorded for a signed-in user who allows sync.
        root->signIn(QStringLiteral("user-reader"));
        // Consent is stored under a key made from the user's id, so the id has to be the one
        // signed in above.
        root->defaults().setValue(AccountSyncStorage::syncConsentKey(QStringLiteral("user-reader")),
                                  true);
    }
    // Observers are removed first because the notification center is reached through the root,
    // which the reset destroys.
    void cleanup()
    {
        if (root)
            root->notifications().removeObservers(this);
        root.reset();
    }

    // A conflict belongs to a book through its own record, a record naming
    // it as its book, or its key; nothing else.
    void whichConflictsBelongToABook()
    {
        QVERIFY(!sync().resolver().hasConflict(bookA));
        // The spy starts before the first record, so the two conflicts below must give two
        // signals: one as the count goes from 0 to 1 and one from 1 to 2.
        QSignalSpy counts(&sync(), &AccountSyncCoordinator::conflictCountChanged);
        sync().resolver().recordConflict(
            entity(QStringLiteral("bookmark"), QStringLiteral("bm-1"), 3, bookA));
        QVERIFY(sync().resolver().hasConflict(bookA));
        QVERIFY(!sync().resolver().hasConflict(bookB));
        // This record has no book id; it belongs to the book because its own id is the book's. The
        // bookmark above matched through the book it names.
        sync().resolver().recordConflict(entity(QStringLiteral("book"), bookB, 4));
        QVERIFY(sync().resolver().hasConflict(bookB));
        QCOMPARE(sync().conflictCount(), 2);
        QCOMPARE(counts.size(), 2);
        // A book record does not count for another book that it names.
        sync().resolver().recordConflict(
            entity(QStringLiteral("book"), QStringLiteral("user-x"), 1, bookB));
        QVERIFY(!sync().resolver().hasConflict(QStringLiteral("user-y")));
    }

    // An empty localTitle means no change is queued, and the "This device" side then comes from
    // the stored book. That is why the trash row expects "Stored Author" where the rows with a
    // queued change expect "Ann".
    void descriptions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("localTitle"); // the queued change's; empty: none queued
        QTest::addColumn<QString>("cloudTitle");
        QTest::addColumn<bool>("cloudDeleted");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("title");
        QTest::newRow("title and author differ")
            << "book"
            << "Local Title"
            << "Cloud Title" << false
            << "Title: This device: \"Local Title\" / Cloud: \"Cloud Title\"\n"
               "Author: This device: \"Ann\" / Cloud: \"Bea\""
            << "Local Title";
        // Stored and cloud titles are equal here, so no title line is expected. The author line
        // comes first and the sentence about the trash after it.
        QTest::newRow("moved to the trash in the cloud")
            << "book"
            << ""
            << "Stored Title" << true
            << "Author: This device: \"Stored Author\" / Cloud: \"Bea\"\n"
               "This book was moved to Trash in the cloud"
            << "Stored Title";
        QTest::newRow("equal titles, no deletion")
            << "book"
            << "Stored Title"
            << "Stored Title" << false << "Author: This device: \"Ann\" / Cloud: \"Bea\""
            << "Stored Title";
        // The cloud payload still carries the author "Bea", yet a progress record gets one fixed
        // sentence instead of a field comparison. The alert's title is the stored book's, since
        // the record itself is only "e-1".
        QTest::newRow("reading progress")
            << "progress"
            << ""
            << "" << false << "Reading progress has conflicting changes across devices"
            << "Stored Title";
        QTest::newRow("discussion")
            << "thread"
            << ""
            << "" << false << "Discussion history has conflicting changes across devices"
            << "Stored Title";
    }
    void descriptions()
    {
        QFETCH(QString, kind);
        QFETCH(QString, localTitle);
        QFETCH(QString, cloudTitle);
        QFETCH(bool, cloudDeleted);
        QFETCH(QString, lines);
        QFETCH(QString, title);
        QVERIFY(storeBook(bookA, QStringLiteral("Stored Title"), QStringLiteral("Stored Author")));
        // The account must hold the book before a metadata change can be queued. For a book it
        // doesn't hold, the same call only marks the book dirty, as stateLivesInTheJournal()
        // checks.
        sync().journalKeeper().setEntity(entity(QStringLiteral("book"), bookA, 1));
        if (!localTitle.isEmpty())
            sync().journalKeeper().recordBookMetadataChange(
                bookA); // queues the stored title and author
        // This second change follows an edit of the stored book, so it carries localTitle and
        // "Ann" while the first carried the stored values. The expected lines show that the
        // description goes by the later one.
        if (!localTitle.isEmpty()) {
            // The queued change carries this device's edit.
            QVERIFY(
                LocalBookStore::updateTitleAuthor(bookA, localTitle, QStringLiteral("Ann"), false));
            sync().journalKeeper().recordBookMetadataChange(bookA);
        }
        const bool isBook = kind == QLatin1String("book");
        // A book record is tied to the book by its own id, other kinds by the book id they name.
        // The cloud author is "Bea" in every row, so each book row expects an author line.
        AccountSyncEntity cloud = entity(kind, isBook ? bookA : QStringLiteral("e-1"), 5,
                                         isBook ? std::nullopt : std::optional(bookA),
                                         titled(cloudTitle, QStringLiteral("Bea")));
        if (cloudDeleted)
            cloud.deletedAt = QStringLiteral("2026-12-01T10:00:00Z");
        // Recorded after the local changes, so both sides are there to compare when the
        // description is asked for.
        sync().resolver().recordConflict(cloud);
        const std::optional<BookConflictDetails> details
            = sync().resolver().conflictDescriptions(bookA);
        QVERIFY(details);
        QCOMPARE(details->bookID, bookA);
        QCOMPARE(details->differencesDescription, lines);
        QCOMPARE(details->bookTitle, title);
        QVERIFY(!sync().resolver().conflictDescriptions(bookB));
    }

    // The book is neither stored here nor titled by the cloud record, whose payload is empty. With
    // no title to show and no field to compare, both the name and the description fall back to
    // general wording.
    void unknownBookIsThisBook()
    {
        sync().resolver().recordConflict(entity(QStringLiteral("book"), bookB, 2));
        const std::optional<BookConflictDetails> details
            = sync().resolver().conflictDescriptions(bookB);
        QVERIFY(details);
        QCOMPARE(details->bookTitle, QStringLiteral("This Book"));
        QCOMPARE(details->differencesDescription,
                 QStringLiteral("Content changes conflict between this device and the cloud"));
    }

    // Keeping this device's version queues its last change again against
    // the cloud's revision; a deleted cloud book comes back by a restore.
    void keepThisDevice_data()
    {
        // Both rows keep the local edit; only the cloud record's deletion differs, and it alone
        // decides which operation is queued.
        QTest::addColumn<bool>("cloudDeleted");
        QTest::addColumn<QString>("operation");
        QTest::newRow("live in the cloud") << false << "upsert";
        QTest::newRow("deleted in the cloud") << true << "restore";
    }
    void keepThisDevice()
    {
        QFETCH(bool, cloudDeleted);
        QFETCH(QString, operation);
        QVERIFY(storeBook(bookA, QStringLiteral("First"), QStringLiteral("Ann")));
        // The held revision starts at 1 and the conflict below brings 7. The queued change must
        // end up based on 7, so the two numbers tell a rebased change from one sent again as it
        // was.
        sync().journalKeeper().setEntity(entity(QStringLiteral("book"), bookA, 1));
        sync().journalKeeper().recordBookMetadataChange(bookA);
        QVERIFY(LocalBookStore::updateTitleAuthor(bookA, QStringLiteral("Mine"),
                                                  QStringLiteral("Ann"), false));
        sync().journalKeeper().recordBookMetadataChange(bookA);
        AccountSyncEntity cloud = entity(QStringLiteral("book"), bookA, 7, std::nullopt,
                                         titled(QStringLiteral("Theirs")));
        if (cloudDeleted)
            cloud.deletedAt = QStringLiteral("2026-12-01T10:00:00Z");
        sync().resolver().recordConflict(cloud);
        // Nothing queued for the bookmark: the cloud's is written here.
        sync().resolver().recordConflict(
            entity(QStringLiteral("bookmark"), QStringLiteral("bm"), 2, bookA,
                   JSONValue::Object { { "position", JSONValue("page-3") },
                                       { "label", JSONValue("Page 3") },
                                       { "createdAt", JSONValue(800000000.0) } }));
        // A conflict of another book, which the resolution must leave alone: three are recorded in
        // all, two for the first book, and one has to remain.
        sync().resolver().recordConflict(entity(QStringLiteral("book"), bookB, 1));
        // Both starting points are taken after the setup, so the checks below count only what the
        // resolution itself causes.
        const int syncRuns = sync().schedule().syncTaskRequests();
        const std::shared_ptr<int> changes = countLibraryChanges();

        // One call settles both of the book's conflicts, the book record and the bookmark, and the
        // library is told once rather than once for each.
        sync().resolver().resolveBookConflict(bookA, true);
        QCOMPARE(*changes, 1);

        QVERIFY(!sync().resolver().hasConflict(bookA));
        QVERIFY(sync().resolver().hasConflict(bookB));
        QCOMPARE(sync().conflictCount(), 1);
        const QList<AccountSyncMutation> pending = sync().journalKeeper().pendingMutations();
        // Two changes were queued for the book, but a single one goes out again, and the bookmark
        // taken from the cloud adds none.
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().action, operation);
        QCOMPARE(pending.first().baseRevision, qint64(7));
        QVERIFY(!pending.first().operationId.isEmpty());
        // Both queued changes were set aside; the last one went out again.
        QVERIFY(sync().resolver().reviewedConflictCopies().size() >= 2);
        // The first queued change held the title "First" and the second "Mine", so finding "Mine"
        // last shows that the copies keep the order of the changes.
        QCOMPARE(
            sync().resolver().reviewedConflictCopies().last().payload->toObject().value("title"),
            JSONValue("Mine"));
        // The held record moves on to the cloud's revision even though this device's content was
        // kept. Records are keyed by kind and id joined with a colon.
        QCOMPARE(sync().journalKeeper().entities().value(QStringLiteral("book:") + bookA).revision,
                 qint64(7));
        // The cloud's title "Theirs" must not reach the stored book when this device's version is
        // kept.
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Mine"));
        QCOMPARE(Bookmarks::load(bookA).size(), 1);
        QCOMPARE(Bookmarks::load(bookA).first().position, QStringLiteral("page-3"));
        QCOMPARE(sync().schedule().syncTaskRequests(), syncRuns + 1);
        // The mark for applying remote records has to be cleared again once the resolution is
        // done.
        QVERIFY(!sync().journalKeeper().isApplyingRemote());
    }

    // Keeping the cloud's version writes it here; without a queued change
    // "this device" keeps the cloud's too. A newer pulled record wins over
    // the recorded one.
    void keepCloud_data()
    {
        // The two rows reach the same result by different ways: one drops a queued change because
        // the cloud was chosen, the other has no local change to send, so the choice of this
        // device has nothing to keep.
        QTest::addColumn<bool>("keepLocal");
        QTest::addColumn<bool>("queued");
        QTest::newRow("cloud chosen") << false << true;
        QTest::newRow("this device chosen, nothing queued") << true << false;
    }
    void keepCloud()
    {
        QFETCH(bool, keepLocal);
        QFETCH(bool, queued);
        QVERIFY(storeBook(bookA, QStringLiteral("Mine"), QStringLiteral("Ann")));
        sync().journalKeeper().setEntity(entity(QStringLiteral("book"), bookA, 1));
        if (queued)
            sync().journalKeeper().recordBookMetadataChange(bookA);
        sync().resolver().recordConflict(
            entity(QStringLiteral("book"), bookA, 3, std::nullopt,
                   titled(QStringLiteral("Recorded"), QStringLiteral("Bea"))));
        // Set after the conflict was recorded, so the held record at revision 9 is newer than the
        // conflict's at 3. The resolution must write "Pulled Later" and not "Recorded".
        sync().journalKeeper().setEntity(
            entity(QStringLiteral("book"), bookA, 9, std::nullopt,
                   titled(QStringLiteral("Pulled Later"), QStringLiteral("Bea"))));
        sync().resolver().resolveBookConflict(bookA, keepLocal);
        QVERIFY(!sync().resolver().hasConflict(bookA));
        // In the first row a change was queued before the conflict, so an empty queue means it was
        // dropped and not sent over the chosen version.
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(LocalBookStore::loadMeta(bookA)->title, QStringLiteral("Pulled Later"));
        QCOMPARE(LocalBookStore::loadMeta(bookA)->author, QStringLiteral("Bea"));
        QCOMPARE(sync().journalKeeper().entities().value(QStringLiteral("book:") + bookA).revision,
                 qint64(9));
        // Writing the cloud's version queued nothing for the cloud.
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
    }

    // A failure while applying the cloud's version: the status says so, the
    // count stays, no sync run and no notification.
    void failedApplyKeepsTheCount()
    {
        // Replaces the step that writes a cloud record here with one that fails every time, so the
        // resolution meets an error without a real disk fault.
        sync().resolver().setEntityApplier([](const AccountSyncEntity &) -> Expected<void> {
            return Error(QStringLiteral("folivo.http"), 500, QStringLiteral("Disk full"));
        });
        // Recorded before the spy and the counters are set up, as recording a conflict itself
        // changes the count and would otherwise be taken for an effect of the failed resolution.
        sync().resolver().recordConflict(entity(QStringLiteral("book"), bookA, 3));
        QSignalSpy counts(&sync(), &AccountSyncCoordinator::conflictCountChanged);
        const std::shared_ptr<int> changes = countLibraryChanges();
        const int syncRuns = sync().schedule().syncTaskRequests();
        sync().resolver().resolveBookConflict(bookA, false);
        QCOMPARE(sync().statusText(), QStringLiteral("Cloud sync incomplete. Try again."));
        QCOMPARE(sync().conflictCount(), 1);
        // The conflict has to survive the failure, so the user can choose again later.
        QVERIFY(sync().resolver().hasConflict(bookA));
        QCOMPARE(counts.size(), 0);
        QCOMPARE(sync().schedule().syncTaskRequests(), syncRuns);
        // The mark is cleared on the failing path too, not only after a successful write.
        QVERIFY(!sync().journalKeeper().isApplyingRemote());
        QCOMPARE(*changes, 0);
    }

    // Records from the service with ids that could name a path elsewhere
    // are not taken in, as conflicts or as entities.
    void invalidIdsAreNotTakenIn()
    {
        // The expected warning must be announced before the call that prints it. Qt Test fails the
        // function if the message never comes, so this checks the warning as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, "sync.recordConflict invalid ids, not recorded");
        sync().resolver().recordConflict(entity(QStringLiteral("book"), QStringLiteral("a/b"), 2));
        QCOMPARE(sync().conflictCount(), 0);
        QTest::ignoreMessage(QtWarningMsg, "sync.setEntity invalid ids, not recorded");
        // The record's own id is acceptable here; the book id ".." is what gets it refused. Both
        // ids are checked, not just the first.
        sync().journalKeeper().setEntity(
            entity(QStringLiteral("bookmark"), QStringLiteral("k"), 1, QStringLiteral("..")));
        QVERIFY(sync().journalKeeper().entities().isEmpty());
    }

    // The coordinator's state is the account's journal: loaded from its
    // file, saved after each change, conflicts and all.
    void stateLivesInTheJournal()
    {
        QTemporaryDir dir;
        // Neither the folders nor the file exist yet. Loading still succeeds, and the later write
        // must create the folders for the second coordinator to find the state.
        const QString path = dir.filePath("accounts/a/sync-state.json");
        AccountSyncJournal journal;
        QVERIFY(sync().journalKeeper().loadJournal(journal, path));
        QVERIFY(storeBook(bookA, QStringLiteral("Mine"), QStringLiteral("Ann")));
        // Not held by the account: its files are published again instead.
        sync().journalKeeper().recordBookMetadataChange(bookA);
        QVERIFY(sync().journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(sync().journalKeeper().state().dirtyBooks.value(bookA), 1);
        // Once the account holds the book, the same call that only marked it dirty above queues a
        // change.
        sync().journalKeeper().setEntity(
            entity(QStringLiteral("book"), bookA, 2, std::nullopt, titled("Old")));
        sync().journalKeeper().recordBookMetadataChange(bookA);
        sync().resolver().recordConflict(entity(QStringLiteral("book"), bookB, 4));
        sync().journalKeeper().recordBookDeletion(bookB);
        // Writes finish in their own time, so the file may be read only after the last one is
        // done.
        journal.waitForWrites();

        // A second root with its own coordinator and journal shares only the file path with the
        // first, so whatever it knows came from the file.
        LibraryTestRoot other;
        AccountSyncJournal reader;
        AccountSyncCoordinator &next = other.services().syncCoordinator;
        QVERIFY(next.journalKeeper().loadJournal(reader, path));
        QCOMPARE(next.journalKeeper().state(), sync().journalKeeper().state());
        // One is the metadata change of the first book, the other the deletion of the second. The
        // earlier call for the book not yet held adds nothing.
        QCOMPARE(next.journalKeeper().pendingMutations().size(), 2);
        QVERIFY(next.trash().hasPendingBookMutation(bookB));
        // No setEntity() call was made for this book: recording the conflict also stored the
        // cloud's record, at its revision 4.
        QCOMPARE(next.journalKeeper().state().entities.value("book:" + bookB).revision, 4);
    }

    void refusedJournalIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        // A journal with a schema version that this code refuses. The bytes are kept to compare
        // with the file at the end.
        const QByteArray future("{\"schemaVersion\":2,\"pending\":[]}");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(future) == future.size());
        file.close();
        // Gives the coordinator a state before loading, so the test can tell a refused load from
        // one that emptied it.
        sync().journalKeeper().setEntity(entity(QStringLiteral("book"), bookA, 3));
        AccountSyncJournal journal;
        QVERIFY(!sync().journalKeeper().loadJournal(journal, path));
        QVERIFY(!sync().statusText().isEmpty());
        QVERIFY(sync().trash().hasCloudEntity(bookA)); // the previous state stays
        // A local change after the refusal would normally be saved. Waiting for the writes before
        // reading makes sure that any write to the file would show in the comparison.
        sync().journalKeeper().recordBookDeletion(bookA);
        journal.waitForWrites();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), future);
    }

    // Only the newest write speaks: a failure shows, a later success clears it.
    void persistenceErrors()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sync-state.json");
        // The writer below reads this by reference, so it is declared before the journal and
        // outlives it.
        bool failing = true;
        AccountSyncJournal journal(
            [&failing](const AccountSyncState &state, const QString &target) -> Expected<void> {
                if (failing)
                    return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite,
                                 "No space left on device");
                return AccountSyncJournal::writeAtomically(state, target);
            });
        QVERIFY(sync().journalKeeper().loadJournal(journal, path));
        QSignalSpy errors(&sync(), &AccountSyncCoordinator::persistenceErrorChanged);
        sync().journalKeeper().recordBookDeletion(bookA);
        // The result of a write comes back through the event loop, so the test has to wait for the
        // signal instead of checking right after the change.
        QVERIFY(errors.wait(5000));
        QVERIFY(!sync().persistenceError().isEmpty());
        QCOMPARE(sync().statusText(), sync().persistenceError());
        // No write may be under way when the flag changes, or the failed write and the next one
        // could not be told apart.
        journal.waitForWrites();
        failing = false;
        sync().journalKeeper().recordBookDeletion(bookB);
        // The second signal is the error being cleared, so the text must be empty by now.
        QVERIFY(errors.wait(5000));
        QVERIFY(sync().persistenceError().isEmpty());
    }
};

// Runs the tests with a core application and no GUI; the waits for signals above need its event
// loop.
QTEST_GUILESS_MAIN(tst_AccountSyncConflicts)
#include "tst_AccountSyncConflicts.moc"
