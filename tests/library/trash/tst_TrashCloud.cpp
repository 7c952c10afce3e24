// Recently Deleted against the service double: the per-book requests, the
// permanent deletion's account side, the refresh's replay and the merge of
// the account's deleted-books list, and the recovery of a book from its
// cloud copy.

#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "ServiceExchange.h"
#include "ServiceFixture.h"
#include "SyncServiceState.h"
#include "TrashTestSupport.h"
#include "account/Keychain.h"
#include "app/LibraryServices.h"
#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/Sha256.h"
#include "platform/UrlError.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

using namespace folivo;

namespace {

// Builds an index entry as if the book had been removed yesterday with a week to live: with now at
// day 10, deletedAt is day 9 and purgeAfter day 16. `pending` names the operation the account is
// still owed, or is nullopt when nothing is owed, and `account` is the user id the entry belongs
// to. The title repeats the id, so a title that differs afterwards must have come from elsewhere.
BookTrashStore::Entry makeEntry(const QString &id, const QDateTime &now,
                                std::optional<QString> pending, std::optional<QString> account)
{
    BookTrashStore::Entry e;
    e.id = id;
    e.title = id;
    e.deletedAt = now.addDays(-1);
    e.purgeAfter = now.addDays(6);
    e.pending = std::move(pending);
    e.account = std::move(account);
    return e;
}

} // namespace

// Each test scripts the replies of the service double, puts entries into the trash index with
// save(), drives one coroutine to its end with runToEnd, and then checks both sides: the index
// read back through loadIndex() and the requests the double recorded. Tests that need a sign-in
// call signIn() first, since the trash takes its user and token from the keychain. One fixture
// serves the whole class and is reset between tests.
class tst_TrashCloud : public QObject
{
    Q_OBJECT
    ServiceFixture m_fixture;

    // Looked up through the fixture on every call, so no test holds a reference across
    // m_fixture.reset().
    BookTrashStore &trash() { return m_fixture.root().library().trash; }
    Keychain &keychain() { return m_fixture.root().keychain(); }
    // The fixture's clock stands still until a test advances it. Two calls in one test therefore
    // give the same instant, and exact comparisons such as purgeAfter against now().addDays(6)
    // hold.
    QDateTime now() { return m_fixture.clock().now(); }

    // Signs in by writing the keychain items directly, without a request, so the double's request
    // list holds only what the test itself sets off. The default user matches the "u1" given to
    // most entries, and the token is what the "Bearer tok" checks look for.
    void signIn(const QString &user = QStringLiteral("u1"))
    {
        keychain().saveString(user, Keychain::userIdKey);
        keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        keychain().saveString(QStringLiteral("tok"), Keychain::tokenKey);
    }
    // A real PDF book in the library, under `id`.
    static bool saveReaderBook(const QString &id)
    {
        // The content record is saved first and the PDF is then copied to the path the store gives
        // for this id and format. QFile::copy does not overwrite, so the helper returns false if a
        // file already stands at that path.
        BookContentResponse content;
        content.book.id = id;
        content.book.title = QStringLiteral("Reader Book");
        content.book.format = QStringLiteral("pdf");
        if (!LocalBookStore::saveContent(content))
            return false;
        const Expected<QString> file = localBookFilePath(id, QStringLiteral("pdf"));
        return file
            && QFile::copy(QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf"), *file);
    }
    // Replaces the whole index with `entries` and writes it out. QVERIFY returns only from this
    // helper, so after a failed write the test is marked as failed but its remaining steps still
    // run.
    void save(const QList<BookTrashStore::Entry> &entries)
    {
        trash().setEntries(entries);
        QVERIFY(trash().saveIndex());
    }

private Q_SLOTS:
    // Runs once, before the first test. If the fixture does not start, Qt Test runs none of the
    // test functions.
    void initTestCase() { QVERIFY(m_fixture.start()); }
    // Qt Test calls this before every test function and every data row, so rows such as "204" and
    // "500" each begin with a reset fixture.
    void init() { m_fixture.reset(); }
    // Runs after a test that returned early from a failed check as well, so the fixture is ended
    // in either case.
    void cleanup() { m_fixture.end(); }

    // ---- Per-book operations -----------------------------------------------------------------

    void operationsReachTheirAddress_data()
    {
        // `legacy` sets legacyMigration on the saved entry, and `body` says whether a JSON body is
        // expected. They are separate columns because a legacy entry does not put a body on every
        // operation: the two legacy DELETE rows have one, the legacy restore row has none.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<bool>("body");
        QTest::newRow("delete") << "delete" << QByteArray("DELETE") << "/api/cloud/books/user-abc"
                                << false << false;
        // Same address as the row before; only the entry's legacy flag differs, so the body must
        // come from that flag.
        QTest::newRow("delete, legacy entry")
            << "delete" << QByteArray("DELETE") << "/api/cloud/books/user-abc" << true << true;
        QTest::newRow("permanent") << "permanent" << QByteArray("DELETE")
                                   << "/api/cloud/books/user-abc/permanent" << true << true;
        QTest::newRow("restore, legacy entry")
            << "restore" << QByteArray("POST") << "/api/cloud/books/user-abc/restore" << true
            << false;
        QTest::newRow("reimport") << "reimport" << QByteArray("POST")
                                  << "/api/cloud/books/user-abc/reimport" << false << false;
    }
    void operationsReachTheirAddress()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, legacy);
        QFETCH(bool, body);
        signIn();
        // The entry already carries the operation as pending, the state a refresh would find it
        // in.
        BookTrashStore::Entry entry
            = makeEntry(QStringLiteral("user-abc"), now(), operation, QStringLiteral("u1"));
        if (legacy)
            entry.legacyMigration = true;
        save({ entry });
        // The wildcard takes any method and any path below books. A request to a wrong address is
        // still answered with 204, so the mistake shows in the method and path comparisons below
        // with the actual values.
        m_fixture.service().reply("*", "/api/cloud/books/{rest*}", ServiceReply::noContent());
        QVERIFY(runToEnd(trash().sendCloudOperation(QStringLiteral("user-abc"), operation)));
        const QList<ServiceRequest> requests = m_fixture.service().requests();
        // Exactly one request: a successful operation neither repeats itself nor asks for the
        // deleted list afterwards.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, method);
        QCOMPARE(requests.first().path, path);
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(requests.first().header("Accept").isNull());
        // Checked in both directions, so a body on an ordinary entry fails the test just as a
        // missing one on a legacy entry does.
        QCOMPARE(!requests.first().body.isEmpty(), body);
        if (body) {
            // The dates must be the entry's own, not the time of sending: deletedAt lies one day
            // before the clock and purgeAfter six days after it, so a body built from now() would
            // not match.
            const QJsonObject sent = QJsonDocument::fromJson(requests.first().body).object();
            QCOMPARE(sent.value("legacyMigration").toBool(), true);
            QCOMPARE(sent.value("deletedAt").toString(), isoDate(entry.deletedAt));
            QCOMPARE(sent.value("purgeAfter").toString(), isoDate(entry.purgeAfter));
        }
    }

    void repliesDecideTheOutcome_data()
    {
        // `done` tells whether the operation counts as settled. 404 and 410 do, because a book the
        // service does not have needs no further deletion; 409 and 500 stay failures, so the
        // deletion remains owed.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("done");
        QTest::newRow("204") << 204 << true;
        QTest::newRow("404: the service has no such book") << 404 << true;
        QTest::newRow("410") << 410 << true;
        QTest::newRow("409") << 409 << false;
        QTest::newRow("500") << 500 << false;
    }
    void repliesDecideTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(bool, done);
        // No entry is saved here: the id and the operation are enough for sendCloudOperation to
        // send the request and judge the reply.
        signIn();
        m_fixture.service().reply("DELETE", "/api/cloud/books/user-abc",
                                  ServiceReply::status(status));
        const Expected<void> sent
            = runToEnd(trash().sendCloudOperation(QStringLiteral("user-abc"), "delete"));
        QCOMPARE(bool(sent), done);
        // The error is read only on the failing rows, where the result holds one.
        if (!done)
            QVERIFY(UrlError::is(sent.error(), UrlError::badServerResponse));
    }

    void withoutTokenNothingIsSent()
    {
        // There is no signIn() in this test. The call has to fail before anything goes out, which
        // the empty request list below confirms; a failure after sending would leave a request
        // there.
        const Expected<void> sent
            = runToEnd(trash().sendCloudOperation(QStringLiteral("user-abc"), "permanent"));
        QVERIFY(!sent);
        QCOMPARE(sent.error().domain, QStringLiteral("CloudDigestError"));
        QVERIFY(m_fixture.service().requests().isEmpty());
    }

    void replyForAnotherSignInIsDropped()
    {
        signIn();
        // The handler runs while the request is under way and changes the keychain's user from u1
        // to u2 before the 204 goes back. The reply itself is a success, so the cancelled error
        // can only come from comparing the sign-in after the reply with the one the request
        // started under.
        m_fixture.service().on("DELETE", "/api/cloud/books/user-abc",
                               [this](const ServiceRequest &) {
                                   keychain().saveString(QStringLiteral("u2"), Keychain::userIdKey);
                                   return ServiceReply::noContent();
                               });
        const Expected<void> sent
            = runToEnd(trash().sendCloudOperation(QStringLiteral("user-abc"), "delete"));
        QVERIFY(!sent);
        QVERIFY(UrlError::is(sent.error(), UrlError::cancelled));
    }

    // ---- Permanent deletion
    // ------------------------------------------------------------------------

    void oneFailureAmongSixKeepsTheUnfinished()
    {
        signIn();
        QList<BookTrashStore::Entry> entries;
        QStringList ids;
        // All six start out owing an ordinary deletion, so the pendingPermanent found at the end
        // must have been written by permanentlyDelete.
        for (int i = 1; i <= 6; ++i) {
            const QString id = QStringLiteral("user-00%1").arg(i);
            ids << id;
            entries << makeEntry(id, now(), QStringLiteral("delete"), QStringLiteral("u1"));
        }
        save(entries);
        // The first two answer at once, the third fails once the others are
        // in flight, and the rest never answer before they are cancelled.
        m_fixture.service().reply("DELETE", "/api/cloud/books/user-001/permanent",
                                  ServiceReply::noContent());
        m_fixture.service().reply("DELETE", "/api/cloud/books/user-002/permanent",
                                  ServiceReply::noContent());
        m_fixture.service().reply("DELETE", "/api/cloud/books/user-003/permanent",
                                  ServiceReply::status(500).delayed(200));
        for (int i = 4; i <= 6; ++i)
            m_fixture.service().reply("DELETE",
                                      QStringLiteral("/api/cloud/books/user-00%1/permanent").arg(i),
                                      ServiceReply::stall());
        // The last three requests never get an answer, so this returns only if the failure of the
        // third cancels the ones still in flight.
        const Expected<void> deleted = runToEnd(trash().permanentlyDelete(ids));
        QVERIFY(!deleted);
        QStringList left;
        // What finished is gone from the index, and what failed or was cancelled stays, now owing
        // a permanent deletion. Of 001 to 006, the first two were confirmed, 003 failed and 004 to
        // 006 were cancelled, which leaves four entries in their old order.
        for (const BookTrashStore::Entry &e : trash().loadIndex()) {
            left << e.id;
            QCOMPARE(e.pending, BookTrashStore::pendingPermanent);
        }
        QCOMPARE(left, QStringList({ "user-003", "user-004", "user-005", "user-006" }));
        QVERIFY(!trash().errorMessage().isEmpty());
    }

    // ---- Refresh
    // --------------------------------------------------------------------------------------

    void refreshReplaysWhatIsOwed()
    {
        signIn();
        // One entry for each case a refresh has to tell apart: a deletion owed by the signed-in
        // u1, one owed by another account, a reimport owed by u1, and an entry that owes nothing.
        save({ makeEntry("user-0a", now(), QStringLiteral("delete"), QStringLiteral("u1")),
               makeEntry("user-0b", now(), QStringLiteral("delete"), QStringLiteral("u2")),
               makeEntry("user-0c", now(), QStringLiteral("reimport"), QStringLiteral("u1")),
               makeEntry("user-0d", now(), std::nullopt, QStringLiteral("u1")) });
        m_fixture.service().reply("*", "/api/cloud/books/{rest*}", ServiceReply::noContent());
        // The wildcard above matches this path as well, but its 204 carries no list. The refresh
        // needs a decodable body here, even if the list in it is empty.
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", QJsonArray() } }));
        runToEnd(trash().requestRefresh());
        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        // Only user-0c leaves the index: once its reimport has gone through, the book is no longer
        // deleted. user-0a stays as a deleted book with nothing owed, and user-0d stays although
        // the account's list is empty, so absence from that list does not remove an entry.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).id, QStringLiteral("user-0a"));
        QVERIFY(!entries.at(0).pending);
        // Another account's deletion is not sent from here.
        QCOMPARE(entries.at(1).pending, BookTrashStore::pendingDelete);
        QVERIFY(m_fixture.service().requests("DELETE", "/api/cloud/books/user-0b").isEmpty());
        QCOMPARE(trash().errorMessage(), QString());
    }

    // A book the sync journal knows, whose change the journal still queues:
    // its entry waits for the journal, which deletes it in the account after
    // the change; no request of the trash's own overtakes them.
    void deletionOfAJournalledBookWaitsForTheJournal()
    {
        signIn();
        BookTrashStore::Entry entry
            = makeEntry("user-0a", now(), QStringLiteral("delete"), QStringLiteral("u1"));
        // `synchronized` marks the book as one the journal knows. Together with the mutation
        // queued below, it makes the refresh hold this deletion back; the otherwise identical
        // user-0a in refreshReplaysWhatIsOwed is sent at once.
        entry.synchronized = true;
        save({ entry });
        // A DELETE would succeed if it were sent, so an entry still pending at the end means that
        // the trash waited, not that the service refused.
        m_fixture.service().reply("*", "/api/cloud/books/{rest*}", ServiceReply::noContent());
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", QJsonArray() } }));
        AccountSyncCoordinator &sync = m_fixture.root().library().syncCoordinator;
        // Queues a rename for the same book. The check after it makes sure the journal really
        // reports a pending change, without which the test would not reach the case it is about.
        sync.journalKeeper().recordMutation(
            QStringLiteral("book"), QStringLiteral("user-0a"), QStringLiteral("upsert"),
            std::nullopt, JSONValue(JSONValue::Object { { "title", JSONValue("Renamed") } }));
        QVERIFY(sync.trash().hasPendingBookMutation(QStringLiteral("user-0a")));
        runToEnd(trash().requestRefresh());
        QCOMPARE(trash().loadIndex().first().pending, BookTrashStore::pendingDelete);
        QVERIFY(m_fixture.service().requests("DELETE", "/api/cloud/books/user-0a").isEmpty());
        QCOMPARE(trash().errorMessage(), QString());
    }

    // A restore that came through the account's journal left the book live
    // there: the refresh settles its entry, where a second restore would be
    // refused on every pass.
    void restoreTheAccountHoldsLiveSettles()
    {
        signIn();
        const QString id = QStringLiteral("user-00000000000000e3");
        QVERIFY(saveReaderBook(id));
        // The book must be readable on this device before the refresh, because the entry may be
        // settled only if there is a live copy to keep.
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        BookTrashStore::Entry entry
            = makeEntry(id, now(), BookTrashStore::pendingRestore, QStringLiteral("u1"));
        entry.synchronized = true;
        save({ entry });
        // Puts a file into the book's trash folder, so that the check for the folder's absence at
        // the end shows it was removed and not merely never created.
        QVERIFY(writeFile(trash().bookTrashDirectory(id) + QStringLiteral("/files/") + id
                              + QStringLiteral(".json"),
                          "{}"));
        AccountSyncCoordinator &sync = m_fixture.root().library().syncCoordinator;
        // An entity without any deletion mark, placed straight into the journal as if an earlier
        // sync had brought it. isLiveInCloud() is checked right after, since the settling depends
        // on its answer.
        AccountSyncEntity live;
        live.kind = QStringLiteral("book");
        live.id = id;
        live.revision = 3;
        sync.journalKeeper().setEntity(live);
        QVERIFY(sync.trash().isLiveInCloud(id));
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id),
                                  ServiceReply::noContent());
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", QJsonArray() } }));
        runToEnd(trash().requestRefresh());
        QVERIFY(trash().loadIndex().isEmpty());
        QVERIFY(!QFileInfo::exists(trash().bookTrashDirectory(id)));
        // Settling is local bookkeeping: it must not queue a new change for an account that
        // already holds the book live.
        QVERIFY(sync.journalKeeper().pendingMutations().isEmpty());
        QCOMPARE(trash().errorMessage(), QString());
    }

    // A book imported again while its deletion is on its way to the account
    // comes back and stays back: the deletion's answer, arriving after the
    // import, settles nothing, and the restore is owed to the account.
    void bookImportedAgainWhileItsDeletionIsSentStaysBack()
    {
        signIn();
        const QString id = QStringLiteral("user-00000000000000e4");
        QVERIFY(saveReaderBook(id));
        // The exchanges belong to the double, so they are held through QPointer, which turns null
        // if one is destroyed before the test answers it. That is why the wait below checks the
        // pointer as well as the count.
        QList<QPointer<ServiceExchange>> deletions;
        m_fixture.service().onExchange(
            "DELETE", QStringLiteral("/api/cloud/books/%1").arg(id),
            [&deletions](ServiceExchange *exchange) { deletions.append(exchange); });
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id),
                                  ServiceReply::noContent());
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", QJsonArray() } }));

        // Moving the book also asks for a refresh by itself, so the test never calls
        // requestRefresh().
        QVERIFY(runToEnd(trash().moveToRecentlyDeleted(id, false, std::nullopt)));
        QVERIFY(trash().isInRecentlyDeleted(id));
        // The refresh the move asked for sends the deletion; it is held.
        FOLIVO_TRY_VERIFY(deletions.size() == 1 && deletions.first());
        QVERIFY(trash().isRefreshing());
        // The result is nested: the outer Expected tells whether the call failed, the inner
        // optional which book was taken back. Both are checked, since a success holding nullopt
        // would mean that nothing was found in the trash.
        const Expected<std::optional<QString>> back = trash().takeBackOnImport(id, false);
        QVERIFY(back);
        QCOMPARE(*back, std::optional<QString>(id));
        QVERIFY(!trash().isInRecentlyDeleted(id));

        // The deletion succeeds only now, after the import. Had its answer been applied to the
        // entry as it was at sending, the book would be back in the trash or its restore
        // forgotten.
        deletions.first()->respond(ServiceReply::noContent());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!trash().isRefreshing(), 10000);
        QVERIFY(!trash().isInRecentlyDeleted(id));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        // An empty index shows that the restore is no longer owed either, and the count below
        // shows that it was sent exactly once: none would leave the book deleted in the account,
        // two would mean that the first was not recorded as settled.
        QVERIFY(trash().loadIndex().isEmpty());
        QCOMPARE(m_fixture.service()
                     .requests("POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id))
                     .size(),
                 1);
    }

    void deletedListIsMerged()
    {
        signIn();
        const QString purge = isoDate(now().addDays(3));
        // Three kinds of item: one with a purge date, which becomes an entry; one without, whose
        // deletion is final and which is only noted as handled; and one whose id would name a
        // folder outside the trash, which is skipped without failing the rest of the list.
        const QJsonArray books {
            QJsonObject { { "bookId", "user-live" },
                          { "deletedAt", isoDate(now()) },
                          { "purgeAfter", purge } },
            QJsonObject { { "bookId", "user-gone" }, { "deletedAt", "2023-12-01T00:00:00Z" } },
            QJsonObject { { "bookId", "../.." }, { "deletedAt", "x" }, { "purgeAfter", purge } },
        };
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", books } }));
        runToEnd(trash().requestRefresh());
        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().id, QStringLiteral("user-live"));
        // The list item has no title, so the id stands in for it.
        QCOMPARE(entries.first().title, QStringLiteral("user-live"));
        QCOMPARE(entries.first().account, QStringLiteral("u1"));
        // Final deletions are remembered per account, under a key ending in the hash of the user
        // id. Each value joins the book id and its deletion date with "|", so a later deletion of
        // the same book gives a different string.
        const QString key = QStringLiteral("folivo.trash.handledRemoteTerminal.")
            + AccountSyncStorage::sha256Hex(QStringLiteral("u1"));
        QCOMPARE(m_fixture.root().defaults().stringList(key),
                 QStringList { QStringLiteral("user-gone|2023-12-01T00:00:00Z") });
        // Nothing escaped the trash folder.
        QVERIFY(QFileInfo::exists(m_fixture.homePath()));
        QCOMPARE(trash().errorMessage(), QString());
    }

    // A book removed here that the account keeps deleted for 30 days: its
    // row and its purge follow the account's date, not this device's week;
    // an entry still owing the account its restore keeps its own.
    void aBookTheAccountKeepsStaysAsLongAsTheAccountKeepsIt()
    {
        signIn();
        // Thirty days against the six that makeEntry gives, so the two sources of the date cannot
        // be confused.
        const QDateTime accountPurge = now().addDays(30);
        save({ makeEntry("user-kept", now(), std::nullopt, QStringLiteral("u1")),
               makeEntry("user-back", now(), BookTrashStore::pendingRestore,
                         QStringLiteral("u1")) });
        const QJsonArray books {
            QJsonObject { { "bookId", "user-kept" },
                          { "deletedAt", isoDate(now().addDays(-1)) },
                          { "purgeAfter", isoDate(accountPurge) } },
            QJsonObject { { "bookId", "user-back" },
                          { "deletedAt", isoDate(now().addDays(-1)) },
                          { "purgeAfter", isoDate(accountPurge) } },
        };
        m_fixture.service().reply("*", "/api/cloud/books/{rest*}", ServiceReply::noContent());
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", books } }));
        runToEnd(trash().requestRefresh());

        const QList<BookTrashStore::Entry> entries = trash().loadIndex();
        // Dereferences the search result without checking it, so it may be asked only for ids that
        // are in `entries`. It returns a copy of the entry.
        const auto find = [&](const QString &id) {
            return *std::find_if(entries.cbegin(), entries.cend(),
                                 [&](const BookTrashStore::Entry &e) { return e.id == id; });
        };
        // Compared in whole seconds because this date has travelled through the service as isoDate
        // text. The date of user-back is the entry's own and is compared exactly.
        QCOMPARE(find(QStringLiteral("user-kept")).purgeAfter.toSecsSinceEpoch(),
                 accountPurge.toSecsSinceEpoch());
        QCOMPARE(find(QStringLiteral("user-back")).purgeAfter, now().addDays(6));

        // A week on, the account still keeps it, so it is still here.
        m_fixture.clock().advance(std::chrono::hours(24 * 8));
        m_fixture.service().reply(
            "GET", "/api/cloud/books/deleted",
            ServiceReply::json({ { "books", QJsonArray { books.first() } } }));
        runToEnd(trash().requestRefresh());
        const QList<BookTrashStore::Entry> later = trash().loadIndex();
        QVERIFY(std::any_of(later.cbegin(), later.cend(), [](const BookTrashStore::Entry &e) {
            return e.id == QLatin1String("user-kept");
        }));
        QCOMPARE(trash().errorMessage(), QString());
    }

    // Against the double's own cloud trash: a deletion owed to the account
    // reaches the book's record, the account's deleted list brings it back
    // with the account's date, and a restore owed makes it live again.
    void theDoublesCloudTrashAnswersEveryRequest()
    {
        // The double's own routes and state answer here instead of scripted replies, so what one
        // request changes is what the next one sees.
        m_fixture.service().installDefaultRoutes();
        DoubleAccounts &accounts = m_fixture.service().accounts();
        const QString user = accounts.createAccount(QStringLiteral("trash@example.org"));
        const QString token = accounts.signIn(user, QStringLiteral("DEV"));
        // signIn() would not do here: the user id and the token have to be those the double has
        // just issued.
        keychain().saveString(user, Keychain::userIdKey);
        keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        keychain().saveString(token, Keychain::tokenKey);
        SyncServiceState &sync = m_fixture.service().sync();
        // Ties the double to the fixture's clock. The purge date it gives a deleted book is later
        // compared with now() plus 30 days, which would not match if it used another clock.
        sync.now = [this] { return now(); };
        sync.seed(user,
                  QJsonObject { { "kind", "book" },
                                { "id", "user-cloud" },
                                { "payload", QJsonObject { { "title", "Tides" } } } });
        // Looks the record up anew on each call, because value() returns a copy that later
        // requests would not change. The key is the entity's kind and id joined by a colon.
        const auto record = [&] { return sync.account(user).entities.value("book:user-cloud"); };

        save({ makeEntry("user-cloud", now(), BookTrashStore::pendingDelete, user) });
        runToEnd(trash().requestRefresh());
        QCOMPARE(trash().errorMessage(), QString());
        QVERIFY(record().contains("deletedAt"));
        QList<BookTrashStore::Entry> entries = trash().loadIndex();
        // One refresh does two things in order: it sends the deletion, which clears `pending`, and
        // then merges the list that now contains the book, which moves the purge date from 6 days
        // ahead to 30.
        QCOMPARE(entries.size(), 1);
        QVERIFY(!entries.first().pending);
        QCOMPARE(entries.first().purgeAfter.toSecsSinceEpoch(),
                 now().addDays(30).toSecsSinceEpoch());

        // The restore the account is owed, and then the permanent deletion.
        QVERIFY(runToEnd(trash().sendCloudOperation(QStringLiteral("user-cloud"),
                                                    BookTrashStore::pendingRestore)));
        QVERIFY(!record().contains("deletedAt"));
        QVERIFY(runToEnd(trash().sendCloudOperation(QStringLiteral("user-cloud"),
                                                    BookTrashStore::pendingPermanent)));
        // After a permanent deletion the record keeps deletedAt but has no purgeAfter, the same
        // shape as the "user-gone" item in deletedListIsMerged.
        QVERIFY(record().contains("deletedAt"));
        QVERIFY(!record().contains("purgeAfter"));
        QCOMPARE(trash().errorMessage(), QString());
    }

    void undecodableListChangesNothing()
    {
        signIn();
        save({ makeEntry("user-0a", now(), std::nullopt, QStringLiteral("u1")) });
        // A missing deletedAt makes the whole list undecodable, unlike the odd id in
        // deletedListIsMerged, which costs only its own item. The saved entry stays, user-x is not
        // added, and the error message is set.
        const QJsonArray books { QJsonObject { { "bookId", "user-x" } } }; // no deletedAt
        m_fixture.service().reply("GET", "/api/cloud/books/deleted",
                                  ServiceReply::json({ { "books", books } }));
        runToEnd(trash().requestRefresh());
        QCOMPARE(trash().loadIndex().size(), 1);
        QVERIFY(!trash().errorMessage().isEmpty());
    }

    // ---- Recovery from the cloud copy
    // ----------------------------------------------------------------

    void recoveryChecksTheDownload_data()
    {
        // Each row breaks one thing and leaves the others right, so every check on the download
        // has to catch its fault alone.
        QTest::addColumn<QString>("fault");
        QTest::newRow("wrong sha256") << "sha";
        QTest::newRow("wrong size") << "size";
        QTest::newRow("cut mid-body") << "cut";
    }
    void recoveryChecksTheDownload()
    {
        QFETCH(QString, fault);
        signIn();
        const QString id = QStringLiteral("user-00000000000000e1");
        save({ makeEntry(id, now(), QStringLiteral("delete"), QStringLiteral("u1")) });
        const QByteArray text = QByteArray("A recovered book.\n\nWith two paragraphs.");
        const QString fileUrl = m_fixture.service()
                                    .baseUrl()
                                    .resolved(QUrl(QStringLiteral("/files/book.txt")))
                                    .toString();
        // The text is 39 bytes long. The "size" row announces 40 with a matching digest, the "sha"
        // row announces 39 with a digest that does not match, and the "cut" row announces both
        // correctly.
        QJsonObject original { { "url", fileUrl },
                               { "fileName", "folder/Book.txt" },
                               { "byteSize", qint64(text.size()) + (fault == "size" ? 1 : 0) },
                               { "sha256",
                                 fault == "sha" ? QString(64, u'0') : Sha256::hex(text) } };
        m_fixture.service().reply(
            "POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id),
            ServiceReply::json({ { "recovery", QJsonObject { { "original", original } } } }));
        // In the "cut" row the connection ends after 5 of the 39 bytes, so the fault lies in the
        // transfer and not in the announced values.
        m_fixture.service().reply("GET", "/files/book.txt",
                                  fault == "cut" ? ServiceReply::raw(200, text).cutAfter(5)
                                                 : ServiceReply::raw(200, text));
        const Expected<void> restored = runToEnd(trash().restore(id));
        QVERIFY(!restored);
        // A failed recovery leaves things as they were: the entry still owes its deletion, and no
        // content has been stored under the id.
        QCOMPARE(trash().loadIndex().first().pending, BookTrashStore::pendingDelete);
        QVERIFY(!LocalBookStore::hasContent(id));
        QVERIFY(QDir(m_fixture.homePath()).exists());
        // A recovery asks the service to restore only if it can supply the files. The plain
        // restore sent by sendCloudOperation goes to the same address with no body.
        const QJsonObject sent
            = QJsonDocument::fromJson(
                  m_fixture.service()
                      .requests("POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id))
                      .first()
                      .body)
                  .object();
        QCOMPARE(sent, QJsonObject({ { "requireFiles", true } }));
    }

    void recoveredBookComesBackUnderItsId()
    {
        signIn();
        const QString id = QStringLiteral("user-00000000000000e2");
        save({ makeEntry(id, now(), QStringLiteral("delete"), QStringLiteral("u1")) });
        const QByteArray text = QByteArray("A recovered book.\n\nWith two paragraphs.");
        const QString fileUrl = m_fixture.service()
                                    .baseUrl()
                                    .resolved(QUrl(QStringLiteral("/files/book.txt")))
                                    .toString();
        // Size and digest both match the text served below, and the file name includes a folder,
        // which must not keep the book from being stored under its id.
        QJsonObject original { { "url", fileUrl },
                               { "fileName", "folder/Book.txt" },
                               { "byteSize", qint64(text.size()) },
                               { "sha256", Sha256::hex(text) } };
        m_fixture.service().reply(
            "POST", QStringLiteral("/api/cloud/books/%1/restore").arg(id),
            ServiceReply::json(
                { { "recovery",
                    QJsonObject { { "title", "  Found  " }, { "original", original } } } }));
        m_fixture.service().reply("GET", "/files/book.txt", ServiceReply::raw(200, text));
        const Expected<void> restored = runToEnd(trash().restore(id));
        // The conditional keeps error() from being called on a result that holds a value.
        QVERIFY2(restored, qPrintable(restored ? QString() : restored.error().toString()));
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        // The title comes from the recovery reply with its surrounding spaces trimmed, and it
        // replaces the entry's own title, which was the id.
        QCOMPARE(LocalBookStore::loadContent(id)->book.title, QStringLiteral("Found"));
        // Same host and scheme as the service: the token went along.
        QCOMPARE(
            m_fixture.service().requests("GET", "/files/book.txt").first().header("Authorization"),
            QByteArray("Bearer tok"));
    }

    void tokenGoesOnlyToTheServicesOwnPort()
    {
        signIn();
        // Another server on the service's host, at another port.
        ServiceDouble other;
        QVERIFY(other.start());
        // The hosts must be equal for the test to mean anything: with different hosts the token
        // would stay behind for that reason, and the port would go untested.
        QCOMPARE(other.baseUrl().host(), m_fixture.service().baseUrl().host());
        other.reply("GET", "/files/book.txt", ServiceReply::raw(200, "text"));
        const Expected<QString> download = runToEnd(trash().downloadRecoveryFile(
            other.baseUrl().resolved(QUrl(QStringLiteral("/files/book.txt"))).toString()));
        QVERIFY2(download, qPrintable(download ? QString() : download.error().toString()));
        // The download is left in a file whose path is returned, and the caller has to remove it.
        QFile::remove(*download);
        QCOMPARE(other.requests("GET", "/files/book.txt").size(), 1);
        // The download works, only without the token: another port on the same host may be read
        // from, but gets no credentials.
        QCOMPARE(other.requests("GET", "/files/book.txt").first().header("Authorization"),
                 QByteArray());
    }

    // A recovery address at the service that redirects to another port: the
    // token, sent to the service, never reaches the other port.
    void redirectAwayFromTheServiceIsRefused()
    {
        signIn();
        ServiceDouble other;
        QVERIFY(other.start());
        other.reply("GET", "/files/book.txt", ServiceReply::raw(200, "text"));
        const QUrl elsewhere = other.baseUrl().resolved(QUrl(QStringLiteral("/files/book.txt")));
        // The first address is the service's own, so the token is rightly sent with it; the
        // redirect then points to the other port.
        m_fixture.service().reply(
            "GET", "/files/moved.txt",
            ServiceReply::status(302).withHeader("Location", elsewhere.toEncoded()));
        const Expected<QString> download = runToEnd(
            trash().downloadRecoveryFile(m_fixture.service()
                                             .baseUrl()
                                             .resolved(QUrl(QStringLiteral("/files/moved.txt")))
                                             .toString()));
        QVERIFY(!download);
        QCOMPARE(
            m_fixture.service().requests("GET", "/files/moved.txt").first().header("Authorization"),
            QByteArray("Bearer tok"));
        // Runs before the stricter check below, so that if the redirect were followed with the
        // token attached, the failure would name the header and not just an unexpected request.
        for (const ServiceRequest &request : other.requests())
            QVERIFY(request.header("Authorization").isEmpty());
        QVERIFY(other.requests().isEmpty());
    }

    void foreignPlainAddressesAreRefused()
    {
        signIn();
        const Expected<QString> download = runToEnd(
            trash().downloadRecoveryFile(QStringLiteral("http://elsewhere.invalid/f.txt")));
        // badURL shows that the address was turned down before any connection. The .invalid domain
        // never resolves, so an attempt to fetch it would have ended in a different error.
        QVERIFY(!download);
        QVERIFY(UrlError::is(download.error(), UrlError::badURL));
        QVERIFY(m_fixture.service().requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_TrashCloud)
#include "tst_TrashCloud.moc"
