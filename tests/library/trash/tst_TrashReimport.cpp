// A book imported again while it waits in Recently Deleted, through the
// import of the application's own composition root.
#include "HeldImportLibrary.h"
#include "RunToEnd.h"
#include "TestServices.h"
#include "app/LibraryServices.h"
#include "import/ImportFeedbackStore.h"
#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "intake/ImportRouter.h"
#include "intake/ImportService.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "library/trash/RecentlyDeletedModel.h"
#include "library/trash/TrashFiles.h"
#include "library/window/LibraryController.h"
#include "platform/AccountSyncStorage.h"
#include "platform/ManualClock.h"
#include "sync/journal/TombstoneManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>

using namespace folivo;

namespace {

const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");
const QString secondEpub = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse-pandoc.epub");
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

// The book's library files by their path below the library folder, with a
// digest of their bytes.
QMap<QString, QByteArray> libraryFiles(const QString &bookId)
{
    QMap<QString, QByteArray> files;
    const QString library = LocalBookStore::libraryDirectory();
    for (const QString &path : BookTrashStore::libraryFilesForBook(library, bookId)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        files.insert(BookTrashStore::relativePath(path, library),
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// Moves into Recently Deleted copy the book's files as usual, then stop
// until the test lets them go on: the entry is not saved and the library's
// files are still there.
struct HeldMoves
{
    HeldGate gate;
    std::atomic<int> held { 0 };
};

std::shared_ptr<HeldMoves> holdMoves(BookTrashStore &trash)
{
    auto moves = std::make_shared<HeldMoves>();
    BookTrashStore::Services services = trash.services();
    services.copyIntoTrash = [moves](const QString &trashDirectory, const QString &libraryDirectory,
                                     const QString &threadsDirectory, const QString &bookId) {
        const Expected<void> copied
            = TrashFiles::copyIntoTrash(trashDirectory, libraryDirectory, threadsDirectory, bookId);
        ++moves->held;
        moves->gate.wait();
        return copied;
    };
    trash.setServices(services);
    return moves;
}

LibraryController::Services controllerServices(AppServices &root, Clock &clock)
{
    LibraryController::Services s;
    s.defaults = &root.defaults();
    s.notifications = &root.notifications();
    s.clock = &clock;
    s.collections = &root.library().collections;
    s.cloudImport = &root.library().cloudImport;
    s.trash = &root.library().trash;
    s.sync = &root.library().syncCoordinator;
    s.syncTrigger = &root.library().syncTrigger;
    s.api = &root.api();
    s.importService = &root.importService();
    s.dialogs = &root.dialogs();
    return s;
}

QStringList shelf(const LibraryController &controller)
{
    QStringList ids;
    for (const LibraryBook &book : controller.displayedBooks())
        ids.append(book.id);
    return ids;
}

QStringList recentlyDeletedRows(const RecentlyDeletedModel &model)
{
    QStringList ids;
    for (const BookTrashStore::Entry &entry : model.visibleEntries())
        ids.append(entry.id);
    return ids;
}

// An import's end as its handlers hear it.
struct ImportEnd
{
    std::shared_ptr<QString> imported = std::make_shared<QString>();
    std::shared_ptr<QString> failed = std::make_shared<QString>();

    ImportHandlers handlers() const
    {
        ImportHandlers h;
        h.onImported = [imported = imported](const QString &id) { *imported = id; };
        h.onFailed = [failed = failed](const Error &error, const QString &) {
            *failed = error.localizedDescription;
        };
        return h;
    }
};

// The library's list and the Recently Deleted window over the root's stores.
struct Screens
{
    explicit Screens(TestServices &services)
        : trash(services->library().trash)
        , controller(controllerServices(services.root(), services.manualClock()))
        , window(trash, *trash.services().sync)
    {
    }

    // The shelf once the list has loaded again; "(loading)" if it did not.
    QStringList shelfOnLoading()
    {
        controller.reloadBooks();
        if (!QTest::qWaitFor(
                [this] { return controller.hasLoadedBooks() && !controller.isLoading(); }, 20000))
            return { QStringLiteral("(loading)") };
        return shelf(controller);
    }
    // The window's rows once it opened and its refresh ended.
    QStringList rowsOnOpening()
    {
        QSignalSpy refreshed(&trash, &BookTrashStore::refreshed);
        window.appear();
        if (!QTest::qWaitFor([&] { return refreshed.count() >= 1 && !trash.isRefreshing(); },
                             20000))
            return { QStringLiteral("(refreshing)") };
        return recentlyDeletedRows(window);
    }

    BookTrashStore &trash;
    LibraryController controller;
    RecentlyDeletedModel window;
};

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
        TestServices services(TestServices::Options { .launched = true });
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

    // Deleted from the library's list and imported again while the move
    // into Recently Deleted is still copying: the import is the person's
    // last word, so the book ends on the shelf with its own files, record
    // and tombstone state, and Recently Deleted shows no row for it, whether
    // the import arrives while the move is held or after it has ended. So
    // too when it is the later book of a delete of two, imported while the
    // first moves and it still waits its turn: once it did not count as
    // moving before its turn, the import said it was on the shelf already,
    // and then its move took it.
    void anImportDuringTheMoveEndsInTheLibrary_data()
    {
        QTest::addColumn<bool>("importWhileHeld");
        QTest::addColumn<bool>("laterOfTwo");
        QTest::newRow("import lands while the move is held") << true << false;
        QTest::newRow("import lands after the move ended") << false << false;
        QTest::newRow("later book of two, imported while the first moves") << true << true;
    }
    void anImportDuringTheMoveEndsInTheLibrary()
    {
        QFETCH(bool, importWhileHeld);
        QFETCH(bool, laterOfTwo);
        TestServices::Options options;
        options.launched = true;
        options.manualClock = true;
        TestServices services(options);
        LibraryServices &library = services->library();
        BookTrashStore &trash = library.trash;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        const QMap<QString, QByteArray> before = libraryFiles(bookId);
        QVERIFY(before.contains(bookId + QStringLiteral(".json")));
        // The book deleted first, with the other one selected after it.
        const QString first = laterOfTwo ? importBook(services, secondEpub) : QString();
        QVERIFY(!laterOfTwo || (!first.isEmpty() && first != bookId));
        QStringList ids { bookId };
        if (laterOfTwo)
            ids.prepend(first);

        Screens screens(services);
        LibraryController &controller = screens.controller;
        QStringList shown = screens.shelfOnLoading();
        std::sort(shown.begin(), shown.end());
        QStringList listed = ids;
        std::sort(listed.begin(), listed.end());
        QCOMPARE(shown, listed);

        const std::shared_ptr<HeldMoves> moves = holdMoves(trash);
        const auto letGo = qScopeGuard([moves] { moves->gate.release(); });
        bool deleted = false;
        // The list's Delete, after its confirmation.
        auto deleting = [&controller, &deleted, ids, laterOfTwo]() -> QCoro::Task<void> {
            co_await controller.deletion().deleteBooks(ids, false, laterOfTwo);
            deleted = true;
        };
        auto deletion = deleting();
        QTRY_VERIFY_WITH_TIMEOUT(moves->held == 1, 20000);
        // Held half-way: the copy is made, the library still holds the book.
        QVERIFY(!trash.isInRecentlyDeleted(bookId));
        QCOMPARE(libraryFiles(bookId), before);

        const ImportEnd end;
        const std::shared_ptr<QString> imported = end.imported;
        const std::shared_ptr<QString> failed = end.failed;
        const ImportHandlers handlers = end.handlers();
        // Told on the import's threads too.
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        services->importRouter().hooks().reached
            = [waiting](ImportBatchMoment moment, const QString &) {
                  if (moment == ImportBatchMoment::awaitingRemoval)
                      *waiting = true;
              };
        if (!importWhileHeld) {
            moves->gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
            QVERIFY(trash.isInRecentlyDeleted(bookId));
            QTRY_COMPARE_WITH_TIMEOUT(recentlyDeletedRows(screens.window), QStringList { bookId },
                                      20000);
            QVERIFY(libraryFiles(bookId).isEmpty());
        }
        // A notice that the book is already there is an end too (a wrong one).
        QSignalSpy notices(&services->importFeedback(), &ImportFeedbackStore::noticeChanged);
        services->importService().importFiles({ epub }, ImportSource::picker, false, handlers);
        if (importWhileHeld) {
            // As far as the import goes before the move ends (a landing it
            // made beside the held move counts too), then the move goes on.
            QTRY_VERIFY_WITH_TIMEOUT(*waiting || !imported->isEmpty() || !failed->isEmpty()
                                         || !notices.isEmpty(),
                                     importTimeoutMs);
            moves->gate.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!imported->isEmpty() || !failed->isEmpty() || !notices.isEmpty(),
                                 importTimeoutMs);
        QCOMPARE(notices.count(), 0);
        QCOMPARE(*failed, QString());
        QCOMPARE(*imported, bookId);
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);

        // The window and the shelf, as the person sees them.
        QCOMPARE(screens.rowsOnOpening(), laterOfTwo ? QStringList { first } : QStringList());
        controller.reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shelf(controller), QStringList { bookId }, 20000);
        // On disk: the book's own files, whole, and a record that reads.
        QCOMPARE(libraryFiles(bookId), before);
        if (laterOfTwo) {
            QVERIFY(libraryFiles(first).isEmpty());
            QCOMPARE(pendingOf(trash, first), QStringList { BookTrashStore::pendingDelete });
        }
        QCOMPARE(timesListed(bookId), 1);
        QVERIFY(LocalBookStore::isLocallyReadable(bookId));
        QVERIFY(!library.tombstones.isDeleted(bookId));
        QVERIFY(!trash.isInRecentlyDeleted(bookId));
        // No entry that still owes a deletion or would list the book again.
        for (const QString &pending : pendingOf(trash, bookId))
            QCOMPARE(pending, BookTrashStore::pendingRestore);
        QVERIFY(pendingOf(trash, bookId).size() <= 1);
    }

    // The import goes first: the person imports the file of a book whose
    // download was removed (listed, its files not here) and, while that
    // import stores the book, deletes the book from the list. The delete is
    // the person's last word: the move waits for the import and takes the
    // whole book into Recently Deleted, off the shelf and out of the
    // library's folder, and a restore brings it back whole.
    void aDeleteClickedDuringAnImportComesAfterIt()
    {
        TestServices::Options options;
        options.launched = true;
        options.manualClock = true;
        TestServices services(options);
        LibraryServices &library = services->library();
        BookTrashStore &trash = library.trash;
        const QString bookId = importBook(services, epub);
        QVERIFY(!bookId.isEmpty());
        const QMap<QString, QByteArray> whole = libraryFiles(bookId);
        // Its download removed, as the library's Remove Download leaves a
        // book whose copy is in the account: the record, its cover and
        // hash stay, the original and what was made of it go.
        LocalBookStore::markLocallyRemoved(bookId);
        const QDir folder(LocalBookStore::libraryDirectory());
        const QStringList kept { bookId + QStringLiteral(".json"),
                                 bookId + QStringLiteral(".meta.json"),
                                 bookId + QStringLiteral(".hash"),
                                 QStringLiteral("covers/") + bookId + QStringLiteral(".png") };
        for (const QString &file : LocalBookStore::bookLocalFiles(bookId)) {
            if (!kept.contains(folder.relativeFilePath(file)))
                QVERIFY(QFile::remove(file));
        }
        QVERIFY(LocalBookStore::stripContentToHeader(bookId));
        LocalBookStore::resetCaches();
        QVERIFY(!LocalBookStore::isLocallyReadable(bookId));
        QVERIFY(libraryFiles(bookId) != whole);

        Screens screens(services);
        LibraryController &controller = screens.controller;
        QCOMPARE(screens.shelfOnLoading(), QStringList { bookId });

        // The import stops at its first storing step until the test lets go
        // (on the import's thread).
        auto gate = std::make_shared<HeldGate>();
        auto storing = std::make_shared<std::atomic<bool>>(false);
        services->importRouter().hooks().reached
            = [gate, storing](ImportBatchMoment moment, const QString &) {
                  if (moment != ImportBatchMoment::storing)
                      return;
                  *storing = true;
                  gate->wait();
              };
        const auto letGo = qScopeGuard([gate] { gate->release(); });
        const ImportEnd end;
        const std::shared_ptr<QString> imported = end.imported;
        const std::shared_ptr<QString> failed = end.failed;
        const ImportHandlers handlers = end.handlers();
        services->importService().importFiles({ epub }, ImportSource::picker, false, handlers);
        QTRY_VERIFY_WITH_TIMEOUT(storing->load(), importTimeoutMs);

        bool deleted = false;
        auto deleting = [&controller, &deleted, bookId]() -> QCoro::Task<void> {
            const QStringList ids { bookId };
            co_await controller.deletion().deleteBooks(ids, false, false);
            deleted = true;
        };
        auto deletion = deleting();
        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(!imported->isEmpty() || !failed->isEmpty(), importTimeoutMs);
        QCOMPARE(*failed, QString());
        QCOMPARE(*imported, bookId);
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);

        // The window and the shelf, as the person sees them.
        QCOMPARE(screens.rowsOnOpening(), QStringList { bookId });
        controller.reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shelf(controller), QStringList(), 20000);
        QVERIFY(libraryFiles(bookId).isEmpty());
        QCOMPARE(pendingOf(trash, bookId), QStringList { BookTrashStore::pendingDelete });

        // What the move took is the book the import brought: its files, the
        // original's bytes among them (its record is the import's own).
        QVERIFY(runToEnd(trash.restore(bookId)));
        const QMap<QString, QByteArray> back = libraryFiles(bookId);
        QCOMPARE(back.keys(), whole.keys());
        const QString original = QStringLiteral("epub/") + bookId + QStringLiteral(".epub");
        QVERIFY(whole.contains(original));
        QCOMPARE(back.value(original), whole.value(original));
        QVERIFY(LocalBookStore::isLocallyReadable(bookId));
        QCOMPARE(timesListed(bookId), 1);
    }

    // Past its seven days the entry is thrown away and the file is imported
    // as a new book; the account is owed its import.
    void anEntryPastItsPurgeDateGivesWayToANewImport()
    {
        TestServices::Options options;
        options.launched = true;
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
        TestServices services(TestServices::Options { .launched = true });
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
