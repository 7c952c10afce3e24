// Covers set on other devices arrive after a pull: the account's cover files
// come down in book id order and become the books' covers; deleted books,
// unfinished files, a cover too large and a file that is no image are left
// alone.

#include "../../library/store/StoreTestSupport.h"
#include "../engine/SyncEngineFixture.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncCovers.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "library/store/LocalBookStore.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QDir>
#include <QTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Checks how covers named by the account's book records reach the local library. candidates()
// tests the choice alone, on entities and files built by hand. The other tests seed the double,
// pull, and wait for the cover task that follows, which asks for a ticket, downloads into a cache
// folder and installs the image. They compare three things: the tickets asked for, the cover in
// the book store and the file id in the journal. init() has to sign in and set the client before a
// pull can work.
AccountSyncEntity bookEntity(const QString &id, const JSONValue::Object &payload,
                             bool deleted = false)
{
    AccountSyncEntity entity;
    entity.kind = QStringLiteral("book");
    entity.id = id;
    entity.payload = JSONValue(payload);
    // The payload keeps its coverFileId, so a deleted book is passed over for the deletion alone.
    if (deleted)
        entity.deletedAt = QStringLiteral("2026-12-01T00:00:00Z");
    return entity;
}

// The defaults describe a file that qualifies; each row of candidates_data() that expects nothing
// can then spoil a single property.
AccountSyncFile coverFile(const QString &id, const QString &bookId,
                          const QString &component = QStringLiteral("cover"),
                          const QString &status = QStringLiteral("ready"))
{
    AccountSyncFile file;
    file.id = id;
    file.bookId = bookId;
    file.component = component;
    file.status = status;
    // Has the length of a SHA-256 in hex, but no content stands behind it: choosing candidates
    // downloads nothing.
    file.sha256 = QString(64, QLatin1Char('a'));
    file.byteSize = 100;
    return file;
}

// Waits on the manual clock until the cover task has ended.
QCoro::Task<Expected<void>> coversSettled(AccountSyncCoordinator &sync, Clock &clock)
{
    // At most 6000 turns of 100 ms, ten minutes on the manual clock, so a task that never ends
    // cannot hang the run. Reaching the limit is not reported as an error.
    for (int turns = 0; sync.covers().isCoverTaskRunning() && turns < 6000; ++turns)
        co_await clock.sleepFor(100ms);
    co_return Expected<void>();
}

} // namespace

class tst_CoverSync : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncFileState &storedFiles() { return m_sync.service().files; }

    // A book of this library (content only) that the account names with a
    // cover of `bytes`; returns the cover's file id.
    QString accountBookWithCover(const QString &bookId, const QByteArray &bytes)
    {
        BookContentResponse content;
        content.book.id = bookId;
        content.book.source = BookSource::User;
        content.book.title = bookId;
        content.book.format = QStringLiteral("txt");
        // An empty id tells the caller that the book could not be saved; the tests check for it
        // before they pull.
        if (!LocalBookStore::saveContent(content))
            return {};
        // The file comes first because the book record below has to name its id. Calling this
        // again for the same book gives it a new cover file, which is how a replaced cover is
        // played.
        const QJsonObject record
            = storedFiles().seedFile(m_sync.user, bookId, QStringLiteral("cover"), bytes,
                                     QStringLiteral("2026-12-01T10:00:00Z"));
        const QString fileId = record.value("id").toString();
        m_sync.service().seed(m_sync.user,
                              QJsonObject { { "kind", "book" },
                                            { "id", bookId },
                                            { "payload",
                                              QJsonObject { { "title", bookId },
                                                            { "format", "txt" },
                                                            { "coverFileId", fileId } } } });
        return fileId;
    }
    Expected<void> pullAndSettle()
    {
        // The pull returns while covers may still be coming down, so looking at the store right
        // after it would be too early. A failed pull is returned at once, without waiting.
        const Expected<void> pulled = m_sync.pull();
        if (!pulled)
            return pulled;
        return m_sync.run(coversSettled(sync(), m_fixture.clock()));
    }
    // The file ids whose download tickets were asked for, in order.
    QStringList ticketsAskedFor()
    {
        QStringList ids;
        // Split at the slashes, "/api/sync/v1/files/ID/download" has an empty part 0 before "api",
        // which puts the id in part 5.
        for (const ServiceRequest &r :
             m_fixture.service().requests("GET", "/api/sync/v1/files/{id}/download"))
            ids.append(r.path.section('/', 5, 5));
        return ids;
    }
    // Lies below the account's own directory. One test looks here for leftovers, another places a
    // file here as if it had been downloaded.
    QString cacheFolder()
    {
        return m_sync.library().storage.accountDirectory(m_sync.user)
            + QStringLiteral("/catalogue-covers");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sync.start()); }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        // Lets the pulled pages bring the file records along. A coverFileId without a known file
        // is passed over, so otherwise no cover would be fetched.
        m_sync.service().pagesCarryFiles = true;
        // The token is captured by value, since the provider is used long after init() has
        // returned.
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        m_fixture.root().syncRecorder().accountChanged();
    }
    void cleanup() { m_sync.end(); }

    void candidates_data()
    {
        QTest::addColumn<QList<AccountSyncEntity>>("entities");
        QTest::addColumn<QList<AccountSyncFile>>("files");
        QTest::addColumn<QStringList>("installed"); // "<book>=<cover file id>"
        QTest::addColumn<QStringList>("expected");
        const JSONValue::Object coverA { { "coverFileId", JSONValue("fa") } };
        const JSONValue::Object coverB { { "coverFileId", JSONValue("fb") } };
        // The entities come in as b, a and the files are expected as a, b: the book id decides,
        // not the order of arrival.
        QTest::newRow("two books, in id order")
            << QList<AccountSyncEntity> { bookEntity("book-b", coverB),
                                          bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a"), coverFile("fb", "book-b") }
            << QStringList() << QStringList { "fa", "fb" };
        // A file with the id "7" does exist, so only the type of the reference rules it out:
        // numbers are not turned into text.
        QTest::newRow("id given as a number") << QList<AccountSyncEntity> { bookEntity(
            "book-a", { { "coverFileId", JSONValue(7) } }) }
                                              << QList<AccountSyncFile> { coverFile("7", "book-a") }
                                              << QStringList() << QStringList();
        // A file still being uploaded may have no content to fetch yet.
        QTest::newRow("file not ready")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a", "cover", "pending") }
            << QStringList() << QStringList();
        QTest::newRow("file of another component")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a", "original") } << QStringList()
            << QStringList();
        // The record of book-a names a file that belongs to book-b. Both sides have to agree, or a
        // book could get another one's cover.
        QTest::newRow("file of another book")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-b") } << QStringList()
            << QStringList();
        QTest::newRow("file unknown") << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
                                      << QList<AccountSyncFile>() << QStringList() << QStringList();
        QTest::newRow("book deleted")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA, true) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a") } << QStringList()
            << QStringList();
        QTest::newRow("installed already")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a") } << QStringList { "book-a=fa" }
            << QStringList();
        // What counts is which file is installed, not that there is one: "old" differs from "fa",
        // so the new cover is fetched.
        QTest::newRow("another cover installed")
            << QList<AccountSyncEntity> { bookEntity("book-a", coverA) }
            << QList<AccountSyncFile> { coverFile("fa", "book-a") } << QStringList { "book-a=old" }
            << QStringList { "fa" };
    }
    void candidates()
    {
        QFETCH(QList<AccountSyncEntity>, entities);
        QFETCH(QList<AccountSyncFile>, files);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, expected);
        QMap<QString, AccountSyncFile> byId;
        for (const AccountSyncFile &file : std::as_const(files))
            byId.insert(file.id, file);
        // Book id to component to file id, the same shape as the journal's installedFiles.
        QMap<QString, QMap<QString, QString>> here;
        // "book-a=fa" becomes here["book-a"]["cover"] = "fa".
        for (const QString &entry : std::as_const(installed))
            here[entry.section('=', 0, 0)].insert(QStringLiteral("cover"), entry.section('=', 1));
        QStringList ids;
        for (const AccountSyncFile &file :
             AccountSyncCovers::coverDownloadCandidates(entities, byId, here))
            ids.append(file.id);
        QCOMPARE(ids, expected);
    }

    // After a pull the covers arrive one after another in book id order; a
    // cover too large is never fetched, one that is no image not installed.
    void coversArriveAfterAPull()
    {
        const QByteArray blue = StoreTest::coverPng(Qt::blue);
        const QByteArray red = StoreTest::coverPng(Qt::red);
        // The book ending in b2 is seeded before the one ending in a1, so the ticket order checked
        // below cannot simply be the order of seeding.
        const QString second = accountBookWithCover(QStringLiteral("user-00000000000000b2"), blue);
        const QString first = accountBookWithCover(QStringLiteral("user-00000000000000a1"), red);
        // Its record looks like that of any other cover. That it is no image shows only once the
        // bytes are here, so it does get a ticket.
        const QString notImage = accountBookWithCover(QStringLiteral("user-00000000000000c3"),
                                                      QByteArray("%PDF-1.4 not a picture"));
        // 50 MiB, or 52,428,800 bytes. The size in the file record is enough to leave it out, and
        // no ticket is asked for.
        const QString huge = accountBookWithCover(QStringLiteral("user-00000000000000d4"),
                                                  QByteArray(50 * 1024 * 1024, '\x89'));
        QVERIFY(!first.isEmpty() && !second.isEmpty() && !notImage.isEmpty() && !huge.isEmpty());

        QVERIFY_OK(pullAndSettle());
        // Three tickets for four books, by book id: a1, b2, c3.
        QCOMPARE(ticketsAskedFor(), (QStringList { first, second, notImage }));
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath("user-00000000000000a1")), red);
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath("user-00000000000000b2")), blue);
        QVERIFY(!LocalBookStore::coverPath("user-00000000000000c3"));
        QVERIFY(!LocalBookStore::coverPath("user-00000000000000d4"));
        const auto installed = sync().journalKeeper().state().installedFiles;
        QCOMPARE(installed.value("user-00000000000000a1").value("cover"), first);
        QCOMPARE(installed.value("user-00000000000000b2").value("cover"), second);
        // Without a journal entry the file stays a candidate, so the next pull tries it again, as
        // the second half of this test shows.
        QVERIFY(!installed.value("user-00000000000000c3").contains("cover"));
        // The downloads are gone from the cache.
        QVERIFY(QDir(cacheFolder()).entryList(QDir::Files).isEmpty());

        // Installed covers are not fetched again; one removed from the
        // library is.
        m_fixture.service().clearRequests();
        // Only the image goes; the journal still names it as installed. Its return proves that the
        // journal alone is not trusted.
        QVERIFY(QFile::remove(*LocalBookStore::coverPath("user-00000000000000b2")));
        // The file was removed behind the store's back, so the store has to forget what it
        // remembers of this book.
        LocalBookStore::invalidateCaches(QStringLiteral("user-00000000000000b2"));
        QVERIFY_OK(pullAndSettle());
        // b2 because its image is gone, c3 because it was never installed. a1 is in place and not
        // asked for.
        QCOMPARE(ticketsAskedFor(), (QStringList { second, notImage }));
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath("user-00000000000000b2")), blue);
    }

    // Once the covers are in, a pull looks again at the books whose record or
    // cover changed only: a cover replaced on the account comes down, the
    // others are neither asked for nor looked at.
    void onlyChangedCoversAreLookedAt()
    {
        const QByteArray red = StoreTest::coverPng(Qt::red);
        const QByteArray blue = StoreTest::coverPng(Qt::blue);
        // Listed in ascending order, so the ids collected from them can serve directly as the
        // expected ticket order.
        const QStringList books { QStringLiteral("user-00000000000000a1"),
                                  QStringLiteral("user-00000000000000b2"),
                                  QStringLiteral("user-00000000000000c3"),
                                  QStringLiteral("user-00000000000000d4") };
        QStringList covers;
        for (const QString &bookId : books)
            covers.append(accountBookWithCover(bookId, red));
        QVERIFY(!covers.contains(QString()));
        QVERIFY_OK(pullAndSettle());
        QCOMPARE(ticketsAskedFor(), covers);
        // The first look has to visit all four records, as nothing is known of them yet.
        QCOMPARE(sync().covers().coverRecordsVisited(), quint64(books.size()));
        // The next look sees the covers installed; nothing is fetched.
        m_fixture.service().clearRequests();
        // This pull also lets the engine settle after its own installs, so the count taken next is
        // not mixed with looks that belong to the first round.
        QVERIFY_OK(pullAndSettle());
        QCOMPARE(ticketsAskedFor(), QStringList());

        // The counter only adds up, so later checks compare differences from a value noted here.
        const quint64 visited = sync().covers().coverRecordsVisited();
        const QString replaced = accountBookWithCover(books.at(2), blue);
        m_fixture.service().clearRequests();
        QVERIFY_OK(pullAndSettle());
        QCOMPARE(ticketsAskedFor(), QStringList { replaced });
        // One of four records was visited. A scan of the whole library would give 4 and still
        // fetch just the one cover.
        QCOMPARE(sync().covers().coverRecordsVisited() - visited, quint64(1));
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath(books.at(2))), blue);
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath(books.at(0))), red);

        // Nothing changed: no cover is asked for, no record looked at again
        // but the one just installed.
        m_fixture.service().clearRequests();
        const quint64 settled = sync().covers().coverRecordsVisited();
        // Pulled twice on purpose: a needless look at each pull would add up to 2 and break the
        // limit of 1.
        QVERIFY_OK(pullAndSettle());
        QVERIFY_OK(pullAndSettle());
        QCOMPARE(ticketsAskedFor(), QStringList());
        QVERIFY(sync().covers().coverRecordsVisited() - settled <= 1);
    }

    // A failed download skips that book only; a cover the account replaced
    // meanwhile is not installed.
    void failuresSkipOneBook()
    {
        const QByteArray green = StoreTest::coverPng(Qt::green);
        const QString first = accountBookWithCover(QStringLiteral("user-00000000000000a1"), green);
        const QString second = accountBookWithCover(QStringLiteral("user-00000000000000b2"), green);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // One fault hits the request for a ticket, the other the download itself. The first book
        // ends up without a cover and the second still gets its own, so the task carries on past a
        // failure.
        storedFiles().addFault(
            SyncFileState::Endpoint::Ticket,
            SyncFileState::Fault::with(ServiceReply::error(404, "file_not_found")));
        storedFiles().addFault(
            SyncFileState::Endpoint::Content,
            SyncFileState::Fault::with(ServiceReply::error(404, "file_not_found")));
        QVERIFY_OK(pullAndSettle());
        QVERIFY(!LocalBookStore::coverPath("user-00000000000000a1"));
        QCOMPARE(StoreTest::readFile(*LocalBookStore::coverPath("user-00000000000000b2")), green);

        // The journal names another cover than the one downloaded.
        AccountSyncFile stale = sync().journalKeeper().state().files.value(first);
        QVERIFY(!stale.id.isEmpty());
        const QString downloaded = QDir(cacheFolder()).filePath(QStringLiteral("stale.cover"));
        QDir().mkpath(cacheFolder());
        // Written by hand, so that installing can be tested apart from downloading. The file is
        // closed before the call so that all its bytes are on disk.
        QFile file(downloaded);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(green);
        file.close();
        // Now the record and the journal disagree, as when the account replaces a cover during the
        // download. The call succeeds and installs nothing: being outdated is no error.
        stale.id = QStringLiteral("file-elsewhere");
        QVERIFY_OK(
            m_sync.run(sync().covers().installDownloadedCover(stale, downloaded, m_sync.user)));
        QVERIFY(!LocalBookStore::coverPath("user-00000000000000a1"));
        // Another account's task installs nothing.
        stale.id = first;
        const Expected<void> other = m_sync.run(sync().covers().installDownloadedCover(
            stale, downloaded, QStringLiteral("someone-else")));
        QVERIFY(!other);
        // A change of account counts as a cancellation, which callers can tell from a failed
        // install.
        QVERIFY(AccountSyncCoordinator::isCancellation(other.error()));
        QVERIFY(!LocalBookStore::coverPath("user-00000000000000a1"));
    }
};

QTEST_GUILESS_MAIN(tst_CoverSync)
#include "tst_CoverSync.moc"
