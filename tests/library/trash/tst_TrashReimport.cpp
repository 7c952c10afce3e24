// A book imported again while it waits in Recently Deleted, through the
// import of the application's own composition root.
#include "RunToEnd.h"
#include "TestServices.h"
#include "app/LibraryServices.h"
#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "intake/ImportService.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "platform/ManualClock.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
constexpr int importTimeoutMs = 60000;

QString importBook(TestServices &services, const QString &file)
{
    auto id = std::make_shared<QString>();
    ImportHandlers handlers;
    handlers.onImported = [id](const QString &bookId) { *id = bookId; };
    services->importService().importFiles({ file }, ImportSource::picker, false, handlers);
    (void)QTest::qWaitFor([id] { return !id->isEmpty(); }, importTimeoutMs);
    return *id;
}

int timesListed(const QString &bookId)
{
    LocalBookStore::resetCaches();
    const QList<LibraryBook> books = LocalBookStore::listLibraryBooks();
    return int(std::count_if(books.cbegin(), books.cend(),
                             [&bookId](const LibraryBook &book) { return book.id == bookId; }));
}

QStringList pendingOf(BookTrashStore &trash, const QString &bookId)
{
    QStringList pending;
    for (const BookTrashStore::Entry &entry : trash.loadIndex()) {
        if (entry.id == bookId)
            pending.append(entry.pending.value_or(QStringLiteral("none")));
    }
    return pending;
}

} // namespace

class TestTrashReimport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The book comes back as it was (its own files, listed once) and its
    // entry is on its way back, instead of a hidden second copy beside an
    // entry still owing a deletion.
    void aBookImportedAgainComesBackFromRecentlyDeleted()
    {
        TestServices services;
        BookTrashStore &trash = services->library().trash;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        const QStringList files
            = BookTrashStore::libraryFilesForBook(LocalBookStore::libraryDirectory(), bookId);
        QVERIFY(!files.isEmpty());

        QVERIFY(runToEnd(trash.moveToRecentlyDeleted(bookId, false, std::nullopt)));
        QVERIFY(trash.isInRecentlyDeleted(bookId));
        QCOMPARE(timesListed(bookId), 0);
        QCOMPARE(pendingOf(trash, bookId), QStringList { BookTrashStore::pendingDelete });

        QCOMPARE(importBook(services, epub), bookId);
        QVERIFY(!trash.isInRecentlyDeleted(bookId));
        QCOMPARE(timesListed(bookId), 1);
        QVERIFY(LocalBookStore::isLocallyReadable(bookId));
        QCOMPARE(pendingOf(trash, bookId), QStringList { BookTrashStore::pendingRestore });
        QCOMPARE(
            BookTrashStore::libraryFilesForBook(LocalBookStore::libraryDirectory(), bookId).size(),
            files.size());
    }

    // Past its seven days the entry is thrown away and the file is imported
    // as a new book; the account is owed its import.
    void anEntryPastItsPurgeDateGivesWayToANewImport()
    {
        TestServices::Options options;
        options.manualClock = true;
        TestServices services(options);
        BookTrashStore &trash = services->library().trash;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        QSignalSpy refreshed(&trash, &BookTrashStore::refreshed);
        QVERIFY(runToEnd(trash.moveToRecentlyDeleted(bookId, false, std::nullopt)));
        // The move's own refresh, while the entry is young; a later one
        // would purge it before the import sees it.
        QTRY_VERIFY(refreshed.count() >= 1);
        services.manualClock().advance(std::chrono::seconds(BookTrashStore::retentionSeconds + 1));

        QCOMPARE(importBook(services, epub), bookId);
        QVERIFY(!trash.isInRecentlyDeleted(bookId));
        QCOMPARE(timesListed(bookId), 1);
        QCOMPARE(pendingOf(trash, bookId), QStringList { BookTrashStore::pendingImport });
    }

    // A book that was never deleted is not taken back: its import goes on
    // as a new one, and nothing is added to Recently Deleted's index.
    void aBookNeverDeletedIsNotTakenBack()
    {
        TestServices services;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        const Expected<std::optional<QString>> taken
            = services->library().trash.takeBackOnImport(bookId);
        QVERIFY(taken);
        QCOMPARE(*taken, std::nullopt);
        QCOMPARE(timesListed(bookId), 1);
        QVERIFY(services->library().trash.loadIndex().isEmpty());
    }
};

QTEST_MAIN(TestTrashReimport)
#include "tst_TrashReimport.moc"
