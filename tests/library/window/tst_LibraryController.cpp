// The library controller over a real root: books imported by the real
// importers, loaded off the GUI thread, sorted, filtered, scoped, opened,
// deleted to Recently Deleted and restored, with the notices after each
// step; and the controller's other commands.

#include "Drain.h"
#include "HeldPool.h"
#include "LibraryWindowTestSupport.h"
#include "RunToEnd.h"
#include "ServiceFixture.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "design/LivoDialogCenter.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalTextImporter.h"
#include "intake/ImportService.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "library/window/BackupExportQueue.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncConflictResolver.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "telemetry/CrashReporterClient.h"
#include "telemetry/CrashReporting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// A sync engine whose account holds a complete, checked copy of every book.
class CompleteCloudCopies : public AccountSyncCoordinator
{
public:
    // Builds the ordinary coordinator over the given storage first, then swaps a single
    // collaborator in the constructor body. Everything apart from the cloud copy questions
    // therefore still runs the base class's own code over the same storage the library uses.
    explicit CompleteCloudCopies(const AccountSyncStorage &storage)
        : AccountSyncCoordinator(storage)
    {
        // The replacement takes this coordinator by reference, so it can only be made once the
        // base is built, and the unique_ptr hands its ownership over with it.
        standIn(std::make_unique<Copies>(*this));
    }

private:
    class Copies : public AccountSyncCloudCopies
    {
    public:
        using AccountSyncCloudCopies::AccountSyncCloudCopies;
        // Says yes for whatever id it is asked about. This answer is what makes the delete dialog
        // offer a second action: removeDownloadKeepsTheRecord() counts two actions with it, while
        // deleteToRecentlyDeletedAndRestore() counts one with the ordinary coordinator.
        bool hasCompleteCloudCopy(const QString &) const override { return true; }
        QCoro::Task<Expected<void>> verifyCloudCopy(const QString &) override
        {
            // A default Expected<void> is the success value, and the coroutine ends without
            // awaiting anything, so the check passes at once and sends no request.
            co_return Expected<void>();
        }
    };
};

// The directory macro has to expand to a plain string literal, because it is joined to "/import/"
// by the compiler before QStringLiteral sees the result.
QString fixture(const QString &name)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/import/") + name;
}

// Replaces whatever the file held, since WriteOnly without Append truncates. It does not create
// parent folders, so callers writing into a folder that may be absent call mkpath first. The count
// check turns a short write into false, and the file closes when the function returns.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file. Callers that care
// about the difference check that the file exists, or parse the bytes, as the export test does
// with the manifest.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test builds its own controller over a root shared through the fixture: the fixture is
// started once, reset before each test and ended after it. The folder of source files lives as
// long as the test object, so tests that reuse a name such as "Birds.txt" write over the earlier
// file before importing it.
class tst_LibraryController : public QObject
{
    Q_OBJECT
    ServiceFixture fixtureRoot;
    // Held by pointer because tests replace it with one built from other services, or destroy it
    // on purpose in mid-test. It keeps raw pointers into the root, so it has to be gone before
    // fixtureRoot.end() runs.
    std::unique_ptr<LibraryController> controller;
    QTemporaryDir sources;

    // Asked of the fixture on each call and never stored, so no reference taken in one test is
    // carried across the end() and reset() between tests.
    AppServices &root() { return fixtureRoot.root(); }
    LibraryServices &library() { return root().library(); }

    // Gives a fresh set of services pointing into the current root, and owns none of them. Tests
    // change single fields before building the controller: loadLibrary, fetchBook, token, sync,
    // exports and others. Hence it returns a value and not a shared object, so a change made for
    // one controller never reaches the next.
    LibraryController::Services services()
    {
        LibraryController::Services s;
        s.defaults = &root().defaults();
        s.notifications = &root().notifications();
        s.clock = &fixtureRoot.clock();
        s.collections = &library().collections;
        s.cloudImport = &library().cloudImport;
        s.trash = &library().trash;
        s.sync = &library().syncCoordinator;
        s.syncTrigger = &library().syncTrigger;
        s.api = &root().api();
        s.importService = &root().importService();
        s.dialogs = &root().dialogs();
        return s;
    }

    // Returns once the first load has landed, so callers can look at books() and facts() straight
    // away. Tests that want to see the controller before or during a load construct it themselves.
    // When a controller already exists, the new one is built before the old one is destroyed.
    void makeController(LibraryController::Services s)
    {
        controller = std::make_unique<LibraryController>(std::move(s));
        load();
    }

    void load()
    {
        // The load runs on the pool and its result is delivered on this thread, so the wait below
        // has to keep the event loop turning. The second condition matters for repeated calls,
        // when an earlier load may already have made hasLoadedBooks() true. The limit of 20
        // seconds replaces the 5 that QTRY_VERIFY gives by default, since real files are read
        // here.
        controller->reloadBooks();
        QTRY_VERIFY_WITH_TIMEOUT(controller->hasLoadedBooks() && !controller->isLoading(), 20000);
    }

    // A text book imported by the real importer.
    QString importText(const QString &fileName, const QString &text)
    {
        // The extension in fileName goes to the importer with the name, and both .txt and .md
        // files come through here. The title shown later is the name without it: "Birds.txt"
        // becomes "Birds", which several tests compare against.
        const QString path = sources.filePath(fileName);
        if (!writeFile(path, text.toUtf8()))
            return {};
        const Expected<BookContentResponse> imported
            = LocalTextImporter::importText(path, fileName);
        // A failed write and a failed import both come back as an empty id, so a caller can test
        // either with isEmpty().
        return imported ? imported->book.id : QString();
    }

    // Imports the one EPUB among the fixtures. Its title comes from inside the book, so tests read
    // it from the controller and do not spell it out.
    QString importEpub()
    {
        const Expected<BookContentResponse> imported = LocalEpubImporter::importEpub(
            fixture("lantern.epub"), QStringLiteral("lantern.epub"));
        return imported ? imported->book.id : QString();
    }

    // The dialog on screen (an empty one when none is, which fails the comparisons).
    LivoDialogSpec currentDialog() { return root().dialogs().current().value_or(LivoDialogSpec()); }

    // Picks an action of the current dialog as the dialog view does.
    void answerDialog(const QString &title, bool checked)
    {
        // Takes a copy of the whole spec. The loop below runs an action after the dialog has been
        // dismissed, and that action must not live in an object the dialog center has just let go.
        const std::optional<LivoDialogSpec> spec = root().dialogs().current();
        QVERIFY(spec);
        for (const LivoDialogSpec::Action &action : spec->actions) {
            if (action.title == title) {
                // Dismissing comes before performing. If the action puts up a dialog of its own,
                // that one must stay on screen, and in the other order this call would take it
                // away.
                root().dialogs().dismiss();
                // The first value is the state of the dialog's checkbox, the second the text of
                // its field. The text is always empty here, so a test of a dialog with a field
                // performs the action itself, as newFavoriteFolder() does.
                action.perform({ checked, QString() });
                return;
            }
        }
        // Reached only when no action carries the title, so a renamed button fails with the title
        // that was looked for.
        QFAIL(qPrintable(QStringLiteral("no action ") + title));
    }

    // Reads what the fixture's service has received so far. The path is a pattern, and each
    // returned request carries the real one with the book id in it. A request still under way is
    // not counted, so a test for none waits for the network first, and a test for some polls.
    QList<ServiceRequest> memoryDeletions()
    {
        return fixtureRoot.service().requests("DELETE", "/api/memory/book/{id}");
    }

private Q_SLOTS:
    // Runs once before all tests. When it fails, Qt Test runs none of them, so the other methods
    // may take a started fixture for granted.
    void initTestCase() { QVERIFY(fixtureRoot.start()); }
    void init()
    {
        // Runs before every test function and again before every data row, so rows of one test do
        // not see each other's books, defaults or dialogs.
        fixtureRoot.reset();
        QVERIFY(sources.isValid());
    }
    void cleanup()
    {
        // The controller goes first because it holds pointers to the clock, the defaults, the
        // trash and more, all of which belong to the root that end() takes down.
        controller.reset();
        fixtureRoot.end();
    }

    // ---- Loading ------------------------------------------------------------------------------

    // The controller's jobs on the pool read and write through the root's
    // store: one still queued when the controller and the root go (a window
    // closed, the program ending) waits for nothing and touches nothing.
    void poolJobQueuedWhenTheRootGoes_data()
    {
        // The word chooses which of three controller calls puts a job on the held pool. The row
        // names are only for the test report.
        QTest::addColumn<QString>("job");
        QTest::newRow("library load") << "load";
        QTest::newRow("book opened from an import") << "existing";
        QTest::newRow("book info saved") << "info";
    }

    // Queues one job on a held pool, destroys the controller and ends the root, and only then lets
    // the job run. The order is the whole test: if the pool were released before the two were
    // gone, the job would find everything still alive and show nothing.
    void poolJobQueuedWhenTheRootGoes()
    {
        QFETCH(QString, job);
        const QString birds = importText("Birds of the Coast.txt", "Gulls.\n\nTerns.");
        QVERIFY(!birds.isEmpty());
        {
            HeldPool pool;
            QVERIFY(pool.isHolding());
            controller = std::make_unique<LibraryController>(services());
            // The two coroutine calls drop their returned task on purpose. A QCoro task starts
            // running when it is called, not when it is awaited, so each gets as far as queueing
            // its work even though nobody waits for the result.
            if (job == QLatin1String("load"))
                controller->reloadBooks();
            else if (job == QLatin1String("existing"))
                (void)controller->openExistingBook(birds, true);
            else
                (void)controller->commands().saveBookInfo(birds, "Shore Birds", "R. Tern",
                                                          std::nullopt);
            controller.reset();
            // The root goes while the job is still queued, so this call must not wait for it: the
            // pool is released only on the next line, and waiting here would never end.
            fixtureRoot.end();
            QVERIFY(pool.release());
        }
        // Delivers whatever the finished job posted back to this thread. A callback that still
        // reached for the dead controller would do so here, inside this test, and not in a later
        // one.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // cleanup() ends the fixture once more after this test, so the root is set up again for
        // it.
        fixtureRoot.reset();
    }

    void loadsRealBooksOffTheGuiThread()
    {
        const QString birds
            = importText("Birds of the Coast.txt", "Gulls.\n\nTerns and more terns.");
        // The three imports cover both importers and three extensions. The Markdown file matters
        // further down, where it is counted with the plain text one.
        const QString notes = importText("Kitchen Notes.md", "# Soup\n\nSalt, then water.");
        const QString lantern = importEpub();
        QVERIFY(!birds.isEmpty() && !notes.isEmpty() && !lantern.isEmpty());
        {
            // Nothing is read on the GUI thread: the list fills when the load
            // lands. The pool is held so the load cannot land before the look.
            HeldPool pool;
            QVERIFY(pool.isHolding());
            controller = std::make_unique<LibraryController>(services());
            controller->reloadBooks();
            QVERIFY(!controller->hasLoadedBooks());
            QVERIFY(controller->displayItems().isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(controller->hasLoadedBooks(), 20000);
        QCOMPARE(controller->books().size(), 3);
        // The import entry, then the books.
        QCOMPARE(controller->itemModel().rowCount(), 4);
        QVERIFY(controller->facts().value(lantern).locallyReadable);

        // Choosing a sort order also stores it. The next check reads the stored word itself, so
        // renaming the enumerator's text would show up here as a preference that old settings no
        // longer match.
        controller->setSortKey(LibrarySortKey::name);
        QCOMPARE(root().defaults().value(LibraryPrefs::sortKeyKey).toString(), "name");
        // The title is looked up by the position of the id, as the two lists run in parallel. at()
        // needs a valid index, which holds here because no filter or search is set and all three
        // books are shown.
        const QString lanternTitle
            = controller->displayedBooks().at(controller->displayedIds().indexOf(lantern)).title;
        QStringList titles;
        for (const LibraryBook &book : controller->displayedBooks())
            titles.append(book.title);
        // Sorted by name, the two text books come first in alphabetical order and the EPUB last.
        // The names have lost their extensions.
        QCOMPARE(titles, (QStringList { "Birds of the Coast", "Kitchen Notes", lanternTitle }));
        QStringList formats;
        for (const LibraryFormatGroup &group : controller->availableFormats())
            formats.append(group.label);
        // Three books give two groups, because the .md and .txt files share the label "TXT".
        // "EPUB" comes first, and the filter below depends on that when it takes the first group
        // to be left with the lantern book alone.
        QCOMPARE(formats, (QStringList { "EPUB", "TXT" }));
        LibraryContentFilter epubOnly;
        epubOnly.format = controller->availableFormats().first();
        controller->setContentFilter(epubOnly);
        QCOMPARE(controller->displayedIds(), QStringList { lantern });
        controller->setContentFilter({});
        // The word stands in the body of the Markdown file ("# Soup") but in no title, so nothing
        // is found: the search does not look at a book's text. The second search shows that
        // surrounding spaces and case are ignored, as "  KITCHEN " finds "Kitchen Notes".
        controller->setSearchText("  SOUP  ");
        QCOMPARE(controller->displayedIds(), QStringList {});
        controller->setSearchText("  KITCHEN ");
        QCOMPARE(controller->displayedIds(), QStringList { notes });
    }

    // Starts a load that blocks, starts a second that finishes, then lets the first one end. The
    // late result must change neither the list nor the cache. The injected loader tells the two
    // apart by the order in which they start.
    void newerLoadWins()
    {
        QSemaphore firstMayEnd;
        // Whatever fails below, the held load ends, or it keeps a pool
        // thread from every later test.
        auto release = qScopeGuard([&] {
            // By the time this runs on the normal path the first load has usually taken its
            // permit, so one more is released. Nothing waits for it any longer and it goes away
            // with the semaphore.
            if (firstMayEnd.available() == 0)
                firstMayEnd.release();
        });
        // The second load must run while the first is held: on a one-core
        // machine the pool has one thread.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(std::max(threads, 2));
        // The thread limit belongs to the global pool that every test shares, so it is put back on
        // each way out, early failures included.
        auto restoreThreads = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
        // Both are atomic because the loader runs on pool threads while the test reads them from
        // this one.
        std::atomic<int> calls = 0;
        std::atomic<bool> firstEnded = false;
        LibraryController::Services s = services();
        s.loadLibrary = [&] {
            LibrarySnapshot snapshot;
            // The increment is atomic, so exactly one call sees 1 and takes the blocking branch,
            // even if two loads should start together.
            if (++calls == 1) {
                firstMayEnd.acquire();
                snapshot.books.append(libraryBook("stale", "Stale"));
                // Set before the snapshot is returned, so it says that the loader is about to
                // finish and not that its result has arrived. That is why the test still drains
                // events after seeing it.
                firstEnded = true;
            } else {
                snapshot.books.append(libraryBook("fresh", "Fresh"));
            }
            return snapshot;
        };
        controller = std::make_unique<LibraryController>(s);
        controller->reloadBooks();
        // The first load must have entered the loader before the second is asked for. Otherwise
        // the second could take call number 1, and the load that blocks would then be the newer
        // one.
        QTRY_COMPARE(calls.load(), 1);
        controller->reloadBooks();
        // At this point the first load is still blocked, so the books that have landed can only be
        // those of the second.
        QTRY_VERIFY(controller->hasLoadedBooks());
        firstMayEnd.release();
        QTRY_VERIFY(!controller->isLoading());
        // The first load lands now and must be dropped.
        QTRY_VERIFY(firstEnded.load());
        // Gives the dropped result the chance to be delivered to this thread. Without it the
        // comparisons below would pass simply because the stale list had not come in yet.
        QVERIFY(Drain::events(QCoreApplication::instance(), 3));
        QCOMPARE(idsOf(controller->books()), QStringList { "fresh" });
        // The cache is checked apart from the list, as a stale load that left books() alone could
        // still have overwritten it.
        QCOMPARE(idsOf(controller->allBooksCache()->books), QStringList { "fresh" });
    }

    // A controller whose every load of the library is counted in `loads`.
    void makeCountingController(int &loads)
    {
        LibraryController::Services s = services();
        s.loadLibrary = [&loads] {
            ++loads;
            return LibrarySnapshot();
        };
        // Goes through the ordinary helper and so waits for the first load, which is why callers
        // find `loads` at 1 and count on from there.
        makeController(s);
    }

    void libraryChangesAreDebounced()
    {
        int loads = 0;
        makeCountingController(loads);
        QCOMPARE(loads, 1);
        ManualClock &clock = fixtureRoot.clock();
        // The posts come at 0, 100, up to 900 ms, each one before the wait begun by the last has
        // run out, and the loop ends 100 ms after the final post. A further 199 ms makes 299 with
        // still no load, and one more makes 300 and starts it. The wait is therefore 300 ms,
        // counted from the last change.
        for (int i = 0; i < 10; ++i) {
            root().notifications().post(LocalBookStore::libraryDidChange);
            clock.advance(100ms);
        }
        QCOMPARE(loads, 1);
        clock.advance(199ms);
        QCOMPARE(loads, 1);
        clock.advance(1ms);
        QTRY_COMPARE(loads, 2);
        // One load has to serve all ten changes, so a long stretch of further time must bring no
        // second one. Events are drained first, so that a load under way would have been counted.
        clock.advance(1000ms);
        QVERIFY(Drain::events());
        QCOMPARE(loads, 2);
    }

    // Coming on screen reads the library again and tells the crash
    // reporter where the user is.
    void shownLibraryReloads()
    {
        // The address has to be in the environment before start() reads it. It names the local
        // machine, so no report leaves it.
        qputenv("FOLIVO_CRASH_REPORT_URL", "http://127.0.0.1:9/crash");
        CrashReporting::start(root().defaults(), root().keychain());
        // The reporter is shared by the whole process. Stopping it and then clearing the variable,
        // on every way out, keeps later tests from running with it switched on.
        const auto stop = qScopeGuard([] {
            CrashReporting::stop();
            qunsetenv("FOLIVO_CRASH_REPORT_URL");
        });
        QVERIFY(CrashReporting::isStarted());
        int loads = 0;
        makeCountingController(loads);
        QCOMPARE(loads, 1);
        // Only entries of the category "navigation" are kept, so other breadcrumbs left by loading
        // or by the fixture cannot disturb the counts.
        const auto navigations = [] {
            QStringList found;
            for (const QJsonValue &c : CrashReporting::client()->breadcrumbs())
                if (c.toObject().value("category").toString() == QLatin1String("navigation"))
                    found.append(c.toObject().value("message").toString());
            return found;
        };
        QVERIFY(navigations().isEmpty());
        controller->libraryShown();
        QTRY_COMPARE(loads, 2);
        QCOMPARE(navigations(), QStringList { "Navigated to BookListView" });
        controller->libraryShown();
        QTRY_COMPARE(loads, 3);
        // The second showing adds an entry of its own although it is equal to the one before:
        // repeated visits are not merged.
        QCOMPARE(navigations().size(), 2);
    }

    // ---- Scope, placeholders and empty states -------------------------------------------------

    void scopesAndEmptyStates()
    {
        makeController(services());
        QVERIFY(controller->isLibraryEmpty());
        // Birds is the book that must stay outside the folder. With Fish alone in the library, a
        // scope that filtered nothing would look the same as one that works.
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        const QString fish = importText("Fish.txt", "Cod and hake.");
        load();
        QVERIFY(!controller->isLibraryEmpty());

        CollectionStore &collections = library().collections;
        const BookCollection shelf = collections.create("Shelf");
        // Selection mode is entered only so that the scope change has something to end. A
        // selection kept across scopes could hold books the new view does not show.
        controller->gestures().enterSelectionMode();
        controller->setScope(LibraryScope::collection(shelf.id, shelf.name));
        QVERIFY(!controller->selection().isInSelectionMode());
        QTRY_VERIFY(!controller->isLoading());
        // The folder is empty while the library is not, so the two questions have different
        // answers here and cannot share one test on books().
        QVERIFY(controller->isCollectionEmpty());
        // The store announces the change before it stores it; the reload
        // reads the new membership.
        collections.addBook(fish, shelf.id);
        // The clock is not moved between the change and this check, so the reload that follows a
        // new membership does not wait out the delay used for library changes.
        QTRY_COMPARE(idsOf(controller->books()), QStringList { fish });
        QVERIFY(!controller->isCollectionEmpty());

        // A folder that no longer exists shows nothing.
        controller->setScope(LibraryScope::collection("gone", "Gone"));
        QTRY_VERIFY(!controller->isLoading());
        // An id without a folder must give an empty list and not fall back to the whole library.
        // Going back to all books then restores both.
        QVERIFY(controller->books().isEmpty());
        controller->setScope(LibraryScope::all());
        QTRY_COMPARE(controller->books().size(), 2);
        Q_UNUSED(birds);
    }

    void placeholdersStandAheadOfBooks()
    {
        importText("Birds.txt", "Gulls and terns.");
        makeController(services());
        CloudImportCoordinator &cloud = library().cloudImport;
        CloudImportFailure failure;
        failure.id = "f1";
        failure.filename = "Broken Atlas.pdf";
        failure.message = "The file could not be read.";
        cloud.setFailure(failure);
        // One book and one failure make two items. The import entry is not part of displayItems(),
        // only of the item model, so the same view has three rows there and the failure stands at
        // row 1.
        QCOMPARE(controller->displayItems().size(), 2);
        QVERIFY(controller->displayItems().first().isPlaceholder());
        // Behind the import entry, ahead of the books.
        QVERIFY(
            controller->itemModel().index(0).data(LibraryItemModel::IsImportEntryRole).toBool());
        // A placeholder's id is the failure's own id behind the prefix "cloud-failure-", which
        // keeps it apart from book ids in the same model.
        QCOMPARE(controller->itemModel().index(1).data(LibraryItemModel::IdRole).toString(),
                 "cloud-failure-f1");
        // A failure whose file name (without extension) is a book's title: the
        // book stands for it.
        failure.filename = "Birds.epub";
        // "Birds.epub" without its extension is "Birds", the title of the imported book. The
        // failure is thus not listed on its own, and the count falls from two to one.
        cloud.setFailure(failure);
        QCOMPARE(controller->displayItems().size(), 1);
        failure.filename = "Broken Atlas.pdf";
        cloud.setFailure(failure);
        // Search narrows placeholders by file name.
        controller->setSearchText("atlas");
        // The search is set in lower case and matches "Broken Atlas.pdf", while the book Birds
        // does not match, so the one item left has to be the placeholder.
        QCOMPARE(controller->displayItems().size(), 1);
        QVERIFY(controller->displayItems().first().isPlaceholder());
        controller->setSearchText(QString());
        // A content filter, or a folder scope, shows no placeholders.
        controller->setProgressFilter(ReadingProgressFilter::reading);
        // Empty for two reasons at once: the failure is hidden by any content filter, and the
        // freshly imported book has not been started, so it does not pass the "reading" filter
        // either.
        QVERIFY(controller->displayItems().isEmpty());
    }

    // ---- The import entry ---------------------------------------------------------------------

    void importEntryRule_data()
    {
        QTest::addColumn<bool>("inFolder");
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<bool>("selecting");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("expected"); // -1: no entry
        // The enumerators are passed as integers so that one column can also hold -1 for the
        // missing entry.
        const int importFiles = int(LibraryImportEntry::importFiles);
        const int addBooks = int(LibraryImportEntry::addBooks);
        QTest::newRow("all books") << false << false << false << QString() << importFiles;
        // The folder changes which entry appears, not whether one does. Each of the other three
        // inputs is enough alone to take it away, and the folder rows show that being in a folder
        // does not change that.
        QTest::newRow("favorites folder") << true << false << false << QString() << addBooks;
        QTest::newRow("content filter") << false << true << false << QString() << -1;
        QTest::newRow("folder with a filter") << true << true << false << QString() << -1;
        QTest::newRow("selection mode") << false << false << true << QString() << -1;
        QTest::newRow("folder in selection mode") << true << false << true << QString() << -1;
        QTest::newRow("search text") << false << false << false << QStringLiteral("moss") << -1;
        QTest::newRow("folder search") << true << false << false << QStringLiteral("moss") << -1;
    }
    void importEntryRule()
    {
        QFETCH(bool, inFolder);
        QFETCH(bool, filtered);
        QFETCH(bool, selecting);
        QFETCH(QString, search);
        QFETCH(int, expected);
        const LibraryScope scope
            = inFolder ? LibraryScope::collection("c1", "Shelf") : LibraryScope::all();
        LibraryContentFilter filter;
        if (filtered)
            filter.progress = ReadingProgressFilter::reading;
        // The rule needs only the four values the user can change, so it is tested here without a
        // controller, books or a load.
        const std::optional<LibraryImportEntry> entry
            = LibraryImportEntries::forView(scope, filter, selecting, search);
        QCOMPARE(entry ? int(*entry) : -1, expected);
        // Only the first two rows get this far. The title follows the entry, and the entry follows
        // the folder, so comparing with the folder flag covers both steps.
        if (entry)
            QCOMPARE(LibraryImportEntries::title(*entry), inFolder ? "Add Books" : "Import");
    }

    // The item model leads with the entry while nothing narrows the view;
    // the empty states stand in for the shelf only when a filter, a search
    // or selection mode leaves nothing to list.
    void importEntryAndEmptyStates()
    {
        using Empty = LibraryController::EmptyState;
        // Built without the helper, because the state before any load is part of what is checked.
        // load() is called by hand a few lines down.
        controller = std::make_unique<LibraryController>(services());
        controller->gestures().enterSelectionMode();
        // Before the first load: the (empty) shelf, never an empty state.
        QCOMPARE(controller->emptyState(), Empty::none);
        controller->gestures().exitSelectionMode();
        load();
        // The reference stays valid to the end because this test never replaces its controller.
        // The rows it shows are read again at each step.
        LibraryItemModel &model = controller->itemModel();
        const auto isEntry = [&model](int row) {
            return model.index(row).data(LibraryItemModel::IsImportEntryRole).toBool();
        };

        // An empty library shows the shelf with its entry.
        QCOMPARE(controller->importEntry(), std::optional(LibraryImportEntry::importFiles));
        QCOMPARE(controller->emptyState(), Empty::none);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(isEntry(0));
        QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), "Import");
        QVERIFY(!model.index(0).data(LibraryItemModel::IsPlaceholderRole).toBool());
        // Selection mode takes the entry away; with nothing listed the
        // empty library shows, and leaving brings the entry back.
        QSignalSpy changed(controller.get(), &LibraryController::itemsChanged);
        controller->gestures().enterSelectionMode();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(controller->emptyState(), Empty::library);
        // One change of mode is announced once, though it changes both the entry and the empty
        // state.
        QCOMPARE(changed.count(), 1);
        controller->gestures().exitSelectionMode();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(controller->emptyState(), Empty::none);

        const QString birds = importText("Birds.txt", "Gulls and terns.");
        load();
        // The entry and the book make two rows, while displayItems() counts the book alone.
        QCOMPARE(model.rowCount(), 2);
        QVERIFY(isEntry(0));
        QCOMPARE(model.index(1).data(LibraryItemModel::IdRole).toString(), birds);
        QCOMPARE(controller->displayItems().size(), 1);
        // A search keeps its matches and drops the entry; one that matches
        // nothing, or a filter that keeps nothing, shows the empty library.
        controller->setSearchText("birds");
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(LibraryItemModel::IdRole).toString(), birds);
        controller->setSearchText("zebra");
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(controller->emptyState(), Empty::library);
        controller->setSearchText(QString());
        // A newly imported book is unread, so the filter for finished books leaves nothing and no
        // second book is needed to show it.
        controller->setProgressFilter(ReadingProgressFilter::finished);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(controller->emptyState(), Empty::library);
        controller->setProgressFilter(ReadingProgressFilter::all);
        QVERIFY(isEntry(0));

        // The marquee never selects the entry, even when its frame is given.
        const QRectF everywhere(0, 0, 1000, 1000);
        // Both frames fill the whole area and both lie under the marquee, so geometry cannot
        // explain the result. Only the entry's id keeps it out of the selection.
        controller->gestures().updateMarquee(
            everywhere, { { LibraryImportEntries::itemId(), everywhere }, { birds, everywhere } });
        QCOMPARE(controller->selection().selectedIds(), QSet<QString> { birds });
        // The marquee and the selection mode it leaves behind are both ended, as the entry would
        // otherwise stay hidden in the folder checks that follow.
        controller->gestures().endMarquee();
        controller->gestures().exitSelectionMode();

        // An empty favorites folder leads with "Add Books" and no empty state;
        // with a filter, the folder's empty state.
        const BookCollection shelf = library().collections.create("Shelf");
        controller->setScope(LibraryScope::collection(shelf.id, shelf.name));
        QTRY_VERIFY(!controller->isLoading());
        QVERIFY(controller->books().isEmpty());
        QCOMPARE(controller->importEntry(), std::optional(LibraryImportEntry::addBooks));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), "Add Books");
        QCOMPARE(controller->emptyState(), Empty::none);
        controller->setProgressFilter(ReadingProgressFilter::reading);
        // The same empty folder has two faces: without a filter its entry stands in for an empty
        // state, and with one the entry is gone and the folder's own empty state appears, not the
        // library's.
        QCOMPARE(controller->emptyState(), Empty::favoritesFolder);
        controller->setProgressFilter(ReadingProgressFilter::all);

        // Activating it: the folder's book picker, or the import panel.
        QSignalSpy picker(controller.get(), &LibraryController::bookPickerRequested);
        // Both signals are watched from here on, so each activation is checked for what it asks
        // for and also for what it does not.
        QSignalSpy panel(controller.get(), &LibraryController::importPanelRequested);
        controller->importing().handleImportEntry(LibraryImportEntry::addBooks);
        QCOMPARE(picker.count(), 1);
        QCOMPARE(panel.count(), 0);
        controller->setScope(LibraryScope::all());
        controller->importing().handleImportEntry(LibraryImportEntry::importFiles);
        QCOMPARE(panel.count(), 1);
        // "Add Books" outside a folder has no folder to fill.
        controller->importing().handleImportEntry(LibraryImportEntry::addBooks);
        // The count is still 1 from the activation inside the folder. The call just before, made
        // with all books in view, added nothing.
        QCOMPARE(picker.count(), 1);
    }

    // ---- Notices ------------------------------------------------------------------------------

    void toastsAndBanner()
    {
        makeController(services());
        ManualClock &clock = fixtureRoot.clock();
        // A toast lasts 2000 ms. A is shown at 0 and would end at 2000, B replaces it at 1000 and
        // ends at 3000. The check at 2000 falls exactly when A's time is up and must still find B.
        controller->notices().showToast("A");
        clock.advance(1000ms);
        controller->notices().showToast("B");
        clock.advance(1000ms);
        QCOMPARE(controller->notices().toastMessage().value_or(QString()), "B"); // A's timer left B
        clock.advance(1000ms);
        QTRY_VERIFY(!controller->notices().toastMessage());

        controller->notices().showToast("Moved to Recently Deleted");
        // The controller offers the way to Recently Deleted for this text. The last lines of the
        // test show the other side, where "Marked 1 as read" carries no such offer.
        QVERIFY(controller->notices().notice()->offersRecentlyDeleted);
        controller->notices().showError("The import failed.");
        QCOMPARE(controller->notices().notice()->kind,
                 LibraryNotice::Kind::error); // the banner wins
        // The toast was shown just before the error, and its 2000 ms run on while the banner
        // covers it. Closing the banner therefore uncovers nothing.
        clock.advance(2000ms);
        controller->notices().closeError();
        QVERIFY(!controller->notices().notice()); // the toast's time passed meanwhile

        controller->notices().showToast("Marked 1 as read");
        QVERIFY(!controller->notices().notice()->offersRecentlyDeleted);
    }

    void cloudFailureRaisesOneDialog()
    {
        // Shared by both controllers, and declared first so that it outlives the second one. It
        // records which failure has been taken up, so that several libraries hearing of the same
        // failure do not each raise a dialog.
        CloudFailureClaim claim;
        LibraryController::Services shared = services();
        shared.cloudFailureClaim = &claim;
        makeController(shared);
        CloudImportCoordinator &cloud = library().cloudImport;
        CloudImportFailure failure;
        failure.id = "f1";
        failure.filename = "Atlas.pdf";
        failure.message = "The service could not read the file.";
        cloud.setFailure(failure); // no book: no dialog
        QVERIFY(!controller->cloudFailures().cloudFailureDialog());
        failure.bookId = QStringLiteral("user-atlas");
        // Puts the book back among those being processed. A failure reported for such a book is
        // out of date, so it must stay silent even though it now names a book.
        cloud.enqueue("user-atlas");
        cloud.setFailure(failure); // processed again: no dialog
        QVERIFY(!controller->cloudFailures().cloudFailureDialog());
        // Clears the earlier failure, so that setting it again below counts as a new event for
        // both controllers.
        cloud.setFailure(std::nullopt);
        // A book no longer processed: one dialog, claimed for every library.
        LibraryController second(shared);
        // With the book no longer processed, the last of the conditions holds: the failure names a
        // book, and that book is not at work.
        library().cloudImport.cancel("user-atlas");
        cloud.setFailure(failure);
        // Which controller hears the failure first is not fixed, so the test adds up both and asks
        // for exactly one.
        const int raised = int(controller->cloudFailures().cloudFailureDialog().has_value())
            + int(second.cloudFailures().cloudFailureDialog().has_value());
        QCOMPARE(raised, 1);
        QCOMPARE(claim.claimedSerial, cloud.failureSerial());
        // The guidance dialog is on screen once; "Try Again" for an unknown code.
        QCOMPARE(currentDialog().title, "Digest didn't finish");
        // The dialog center would keep a second dialog waiting behind the first. An empty queue
        // shows that none was raised and held back.
        QVERIFY(root().dialogs().queue().isEmpty());
        QCOMPARE(currentDialog().cancelTitle, "Got it");
        root().dialogs().dismiss();
        // A failure that asks for another file offers the library's import panel.
        failure.id = "f2";
        // The code, not the message, picks the guidance. Without a code the title was "Digest
        // didn't finish"; this one gives "This looks like a scan", and "not_signed_in" further
        // down gives "Sign in first".
        failure.failureCode = QStringLiteral("needs_ocr");
        {
            QSignalSpy first(controller.get(), &LibraryController::importPanelRequested);
            QSignalSpy other(&second, &LibraryController::importPanelRequested);
            cloud.setFailure(failure);
            QCOMPARE(currentDialog().title, "This looks like a scan");
            answerDialog("Choose Another File", false);
            QCOMPARE(first.count() + other.count(), 1);
        }
        // A failure that asks the user to sign in: "Log In" opens the
        // sign-in sheet of whichever library raised the dialog, and the
        // dialog shows the failure recorded for the book as it stands.
        failure.id = "f3";
        failure.failureCode = QStringLiteral("not_signed_in");
        failure.message = "Sign in first to use cloud processing.";
        failure.recoverySuggestion = "Sign in under Settings, then start digest again.";
        failure.filePath = "/books/Atlas.pdf";
        cloud.setFailure(failure);
        QCOMPARE(currentDialog().title, "Sign in first");
        // The test has to find out which library took the claim, since the sign-in sheet must open
        // there. It compares the whole failure, because the other controller may hold none or an
        // older one.
        LibraryController *raiser = controller->cloudFailures().cloudFailureDialog() == failure
            ? controller.get()
            : &second;
        // The dialog's failure is compared with the one the coordinator keeps under the book's id,
        // so its message, suggestion and file path must have come through unchanged.
        QCOMPARE(raiser->cloudFailures().cloudFailureDialog(), cloud.failure(*failure.bookId));
        QVERIFY(!controller->isLoginSheetRequested() && !second.isLoginSheetRequested());
        answerDialog("Log In", false);
        QVERIFY(raiser->isLoginSheetRequested());
        // Its other handlers.
        QSignalSpy settings(controller.get(), &LibraryController::settingsRequested);
        QSignalSpy panel(controller.get(), &LibraryController::importPanelRequested);
        controller->links().openSettings();
        controller->importing().presentImportPanel();
        QCOMPARE(settings.count(), 1);
        QCOMPARE(panel.count(), 1);
    }

    void collectionChangeToast_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << 1 << 1 << "Added 1, removed 1";
        QTest::newRow("added") << 3 << 0 << "Added 3";
        QTest::newRow("removed") << 0 << 2 << "Removed 2";
        QTest::newRow("nothing") << 0 << 0 << "";
        // A count below zero is treated like zero and leaves no part in the text. With nothing
        // added or removed there is no toast at all, which value_or() turns into the empty text of
        // these rows.
        QTest::newRow("below zero") << -1 << 0 << "";
    }
    void collectionChangeToast()
    {
        QFETCH(int, added);
        QFETCH(int, removed);
        QFETCH(QString, text);
        makeController(services());
        controller->notices().showCollectionChange(added, removed);
        QCOMPARE(controller->notices().toastMessage().value_or(QString()), text);
    }

    // ---- Opening ------------------------------------------------------------------------------

    void openingABook()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        int fetches = 0;
        QString conflicted;
        LibraryController::Services s = services();
        // Captured by reference, so the test can switch the conflict on and off later without
        // building another controller.
        s.hasConflict = [&conflicted](const QString &id) { return id == conflicted; };
        // The real scan plus one book that has a record but no files here. Both kinds of opening,
        // at once and through a fetch, can then be tested on one controller.
        s.loadLibrary = [] {
            LibrarySnapshot snapshot = LibraryController::scanLibrary();
            snapshot.books.append(libraryBook("cloud-only", "Far Away"));
            return snapshot;
        };
        bool damaged = false;
        // Fails each time, and `damaged` chooses the reason. The reason decides what the next
        // press does: an ordinary failure is fetched again, while the cloud copy problem is not.
        s.fetchBook = [&fetches, &damaged](const QString &) -> QCoro::Task<Expected<void>> {
            ++fetches;
            co_return Error(QStringLiteral("test"), 1,
                            damaged ? CloudFailureGuidance::cloudCopyProblemReason()
                                    : QStringLiteral("offline"));
        };
        QList<QUrl> opened;
        s.openUrl = [&opened](const QUrl &url) { opened.append(url); };
        s.supportAddress = QStringLiteral("support@folivo.app");
        makeController(s);

        controller->openBook(birds);
        QCOMPARE(controller->selectedBookId().value_or(QString()), birds);
        QVERIFY(!controller->states().downloadState(birds));

        controller->openBook("cloud-only");
        QTRY_COMPARE(controller->states().downloadState("cloud-only")->kind,
                     BookDownloadState::Kind::failed);
        QCOMPARE(fetches, 1);
        // The reason given by the fetch, "offline", is not shown. The state, the toast and the row
        // in the model all carry the same retry text in its place.
        QCOMPARE(controller->states().downloadState("cloud-only")->reason,
                 "Sync incomplete. Tap to retry.");
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 "Sync incomplete. Tap to retry.");
        const int row = controller->itemModel().rowOf("cloud-only");
        QCOMPARE(
            controller->itemModel().index(row).data(LibraryItemModel::StatusTextRole).toString(),
            "Sync incomplete. Tap to retry.");
        controller->openBook("cloud-only"); // a failed fetch may be retried
        QTRY_COMPARE(fetches, 2);

        // A cloud copy that sync gave up on is not fetched again: the dialog
        // says why, and offers to write to support.
        damaged = true;
        controller->openBook("cloud-only");
        QTRY_COMPARE(controller->states().downloadState("cloud-only")->reason,
                     CloudFailureGuidance::cloudCopyProblemReason());
        // The third fetch does take place, because the failure before it was one that may be
        // retried. Only its outcome marks the copy as damaged.
        QCOMPARE(fetches, 3);
        QVERIFY(!root().dialogs().current());
        controller->openBook("cloud-only");
        // Still three: this press finds the recorded reason, raises the dialog and leaves the
        // fetch alone.
        QCOMPARE(fetches, 3);
        QCOMPARE(currentDialog().title, "Cloud copy has a problem");
        answerDialog("Contact Support", false);
        QCOMPARE(opened.size(), 1);
        // The book's title travels inside an encoded address, so it is decoded before the text is
        // searched for.
        QVERIFY(QUrl::fromPercentEncoding(opened.first().toEncoded()).contains("Book: Far Away"));
        damaged = false;

        // closeBook() comes before the click, so that an empty selectedBookId() afterwards proves
        // the click did not open the book and is not just left over.
        conflicted = birds;
        controller->closeBook();
        controller->gestures().handleBookClick(birds, Qt::NoModifier);
        QVERIFY(!controller->selectedBookId());
        QCOMPARE(controller->conflicts().conflictBookId().value_or(QString()), birds);
        conflicted.clear();
        // The conflict has been cleared by now, so going on opens the book. The second call names
        // a book with no alert on screen and must not disturb the one that is open.
        controller->conflicts().proceedFromConflict(birds);
        QCOMPARE(controller->selectedBookId().value_or(QString()), birds);
        controller->conflicts().proceedFromConflict("not-shown");
        QCOMPARE(controller->selectedBookId().value_or(QString()), birds);
    }

    // Opening a book with a pending sync conflict asks which version to
    // keep; Cancel keeps the conflict, a choice settles it in the sync
    // engine (after the alert closed) and opens the book.
    void conflictAlert_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("keepLocal");
        QTest::newRow("this device") << "Keep This Device's Version" << true;
        QTest::newRow("the cloud") << "Keep Cloud Version" << false;
    }
    void conflictAlert()
    {
        QFETCH(QString, choice);
        QFETCH(bool, keepLocal);
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        AccountSyncCoordinator &sync = library().syncCoordinator;
        // The cloud's version of the same book with another title. Recording it in the real
        // resolver is what makes the two titles differ: "Birds" here and "Birds of the Coast"
        // there, the very pair the alert has to show.
        AccountSyncEntity cloud;
        cloud.kind = QStringLiteral("book");
        cloud.id = birds;
        cloud.revision = 4;
        JSONValue::Object payload;
        payload.insert(QStringLiteral("title"), JSONValue(QStringLiteral("Birds of the Coast")));
        cloud.payload = JSONValue(payload);
        sync.resolver().recordConflict(cloud);

        std::optional<bool> chosen;
        bool alertOpenWhenResolved = true;
        LibraryController::Services s = services();
        // Notes the choice, then passes it to the real resolver, so the checks on the remaining
        // conflict and on the badge are about real state. The controller is looked up when the
        // choice is made, by which time it has been built.
        s.resolveConflict = [&](const QString &id, bool local) {
            chosen = local;
            // Tells whether the alert's details were still set when the choice arrived. It starts
            // as true, so the check at the end fails as well if this function never ran.
            alertOpenWhenResolved = controller->conflicts().conflictDetails().has_value();
            sync.resolver().resolveBookConflict(id, local);
        };
        makeController(s);
        QVERIFY(controller->states().displayModel(birds).hasConflict);

        controller->openBook(birds);
        QVERIFY(!controller->selectedBookId());
        QCOMPARE(controller->conflicts().conflictBookId().value_or(QString()), birds);
        // A copy, because the cancel handler is called after the dialog has been dismissed. No
        // action stands for Cancel, so answerDialog() cannot be used for it.
        LivoDialogSpec alert = currentDialog();
        QCOMPARE(alert.title, QStringLiteral("This book has changes on another device"));
        QCOMPARE(*alert.message,
                 QStringLiteral("Title: This device: \"Birds\" / Cloud: \"Birds of the Coast\"\n\n"
                                "Choose which version to keep. The other will be overwritten."));
        QCOMPARE(alert.actions.size(), 2);
        QCOMPARE(alert.actions.at(0).title, QStringLiteral("Keep This Device's Version"));
        QCOMPARE(alert.actions.at(1).title, QStringLiteral("Keep Cloud Version"));
        QCOMPARE(alert.cancelTitle, QStringLiteral("Cancel"));

        // Cancel: the alert goes, the conflict and its badge stay.
        root().dialogs().dismiss();
        alert.onCancel();
        QVERIFY(!controller->conflicts().conflictDetails());
        QVERIFY(controller->states().displayModel(birds).hasConflict);
        QVERIFY(!chosen);
        // Since Cancel settled nothing, opening the book must ask again and not let it through on
        // the second try.
        controller->openBook(birds);
        QVERIFY(controller->conflicts().conflictDetails());
        QVERIFY(!controller->selectedBookId());

        answerDialog(choice, false);
        QCOMPARE(chosen, std::optional(keepLocal));
        QVERIFY(!alertOpenWhenResolved);
        QVERIFY(!controller->conflicts().conflictDetails());
        QVERIFY(!sync.resolver().hasConflict(birds));
        QVERIFY(!controller->states().displayModel(birds).hasConflict);
        QCOMPARE(controller->selectedBookId().value_or(QString()), birds);
        // Answering must leave no further alert. The book opens at the end of the same step,
        // without a second call to openBook().
        QVERIFY(!root().dialogs().current());
    }

    void busyFetchIsNotStartedTwice()
    {
        QSemaphore unused;
        int fetches = 0;
        std::function<void()> finish;
        LibraryController::Services s = services();
        s.loadLibrary = [] {
            LibrarySnapshot snapshot;
            snapshot.books.append(libraryBook("cloud-only", "Far Away"));
            return snapshot;
        };
        s.fetchBook = [&](const QString &) -> QCoro::Task<Expected<void>> {
            ++fetches;
            // Waits on the manual clock, so the fetch stays unfinished for as long as the test
            // likes and ends when the clock is moved by 1000 ms.
            co_await fixtureRoot.clock().sleepFor(1000ms);
            co_return Expected<void>();
        };
        makeController(s);
        controller->openBook("cloud-only", true);
        QCOMPARE(controller->states().downloadState("cloud-only")->kind,
                 BookDownloadState::Kind::fetchingMetadata);
        // The same call while the first fetch is still asleep. The count stays at 1, and the one
        // fetch opens the book when it is done.
        controller->openBook("cloud-only", true);
        QCOMPARE(fetches, 1);
        fixtureRoot.clock().advance(1000ms);
        QTRY_COMPARE(controller->selectedBookId().value_or(QString()), "cloud-only");
        // Success removes the download state altogether, whereas a failure leaves one behind with
        // its reason.
        QVERIFY(!controller->states().downloadState("cloud-only"));
    }

    // ---- Delete, restore, remove download -----------------------------------------------------

    void deleteToRecentlyDeletedAndRestore()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        const QString fish = importText("Fish.txt", "Cod and hake.");
        const QString lantern = importEpub();
        makeController(services());
        // Fish is opened first so that the deletion includes the open book, and the reader has
        // something to close.
        controller->openBook(fish);
        // The click with Control starts selection mode and picks the first book, and the second
        // click adds to it. Lantern is left out and must survive.
        controller->gestures().handleBookClick(birds, Qt::ControlModifier);
        controller->gestures().handleBookClick(fish, Qt::ControlModifier);
        controller->deletion().confirmBulkDelete(controller->gestures().selectedBooks());
        QCOMPARE(currentDialog().title, "Delete these 2 files");
        QCOMPARE(currentDialog().message.value_or(QString()), "Books stay here for 7 days.");
        QCOMPARE(currentDialog().checkboxLabel.value_or(QString()),
                 "Also permanently delete this file's chat history");
        QCOMPARE(currentDialog().actions.size(), 1); // no complete cloud copies
        answerDialog("Delete Book", false);
        // The rows go with the answer, before the files have moved.
        QCOMPARE(controller->displayedIds(), QStringList { lantern });

        QTRY_COMPARE(controller->notices().toastMessage().value_or(QString()),
                     "Moved to Recently Deleted");
        QVERIFY(controller->notices().notice()->offersRecentlyDeleted);
        QVERIFY(!controller->selectedBookId()); // the open book was among them
        QVERIFY(!controller->selection().isInSelectionMode());
        QTRY_COMPARE(controller->displayedIds(), QStringList { lantern });
        // The toast comes with the first book; the second is still being
        // copied on the pool then (file work, slower on a loaded machine).
        QTRY_VERIFY_WITH_TIMEOUT(library().trash.isInRecentlyDeleted(birds)
                                     && library().trash.isInRecentlyDeleted(fish),
                                 20000);
        // The checkbox was left empty in the answer above, so no chat history may be deleted even
        // though both books have moved.
        QVERIFY(memoryDeletions().isEmpty());

        QSignalSpy view(controller.get(), &LibraryController::recentlyDeletedRequested);
        controller->links().showRecentlyDeleted();
        QCOMPARE(view.count(), 1);

        bool restored = false;
        auto restore = [&]() -> QCoro::Task<void> {
            restored = bool(co_await library().trash.restore(birds));
        };
        runToEnd(restore());
        QVERIFY(restored);
        // The trash announces the change; the library reloads by itself.
        fixtureRoot.clock().advance(std::chrono::milliseconds(LibraryController::reloadDebounceMs));
        // Compared as a set, since the place the restored book takes in the sort order is not what
        // this test is about.
        const auto shown = [this] {
            const QStringList ids = controller->displayedIds();
            return QSet<QString>(ids.cbegin(), ids.cend());
        };
        QTRY_COMPARE(shown(), (QSet<QString> { lantern, birds }));
    }

    // The book is brought back before the library is read again after its
    // move (a quick restore on a slow machine): the load that follows the
    // move lists it, and it shows again.
    void aBookBackBeforeTheNextLoadShowsAgain()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        const QString fish = importText("Fish.txt", "Cod and hake.");
        // Armed before the deletion starts: every read of the folder once the
        // book has moved finds it back, whenever the move ends.
        std::atomic<bool> restoredMeanwhile = false;
        // Filled from the first load and added back by the loader later. The loader reads it only
        // once the flag is up, so it must be set before that.
        std::optional<LibraryBook> birdsBook;
        LibraryController::Services s = services();
        s.loadLibrary = [&] {
            LibrarySnapshot snapshot = LibraryController::scanLibrary();
            // The scan still lists the book until the move has taken it away. Adding it only when
            // it is missing keeps it from appearing twice in the snapshot.
            const bool listed = std::any_of(snapshot.books.cbegin(), snapshot.books.cend(),
                                            [&](const LibraryBook &b) { return b.id == birds; });
            if (restoredMeanwhile && !listed)
                snapshot.books.append(*birdsBook);
            return snapshot;
        };
        makeController(s);
        for (const LibraryBook &book : controller->books()) {
            if (book.id == birds)
                birdsBook = book;
        }
        QVERIFY(birdsBook);
        // The flag is atomic and raised after birdsBook has been stored, so a loader on a pool
        // thread that sees it raised also sees the book.
        restoredMeanwhile = true;
        controller->deletion().confirmDelete(*birdsBook);
        answerDialog("Delete Book", false);
        // The row goes at once on the answer, while the files are still there. The last check then
        // shows that this hiding ends with the move and does not keep out a book that later loads
        // list again.
        QCOMPARE(controller->displayedIds(), QStringList { fish });
        QTRY_VERIFY_WITH_TIMEOUT(library().trash.isInRecentlyDeleted(birds), 20000);
        const auto shown = [this] {
            const QStringList ids = controller->displayedIds();
            return QSet<QString>(ids.cbegin(), ids.cend());
        };
        QTRY_COMPARE(shown(), (QSet<QString> { birds, fish }));
    }

    void failedDeleteKeepsTheBookAndItsHistory()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        // A conversation file has to exist for this book, or finding it afterwards would prove
        // nothing.
        const QString threadsFile = library().threads.filePath(birds);
        QVERIFY(QDir().mkpath(QFileInfo(threadsFile).path()));
        QVERIFY(writeFile(threadsFile, "[]"));
        // A file where the trash folder belongs: the move cannot copy anything.
        const QString trashFolder = QDir::cleanPath(library().trash.trashDirectory());
        QDir().mkpath(QFileInfo(trashFolder).path());
        QVERIFY(writeFile(trashFolder, "not a folder"));
        makeController(services());
        QSignalSpy errors(controller.get(), &LibraryController::deletionErrorChanged);

        controller->deletion().confirmDelete(controller->books().first());
        QCOMPARE(currentDialog().title, "Delete “Birds”");
        answerDialog("Delete Book", true); // chat history too

        // The user asked for the chat history to go as well, so this is the case where a failed
        // move could lose it. The checks below want the book, its file and the service's memory
        // all left as they were.
        QTRY_VERIFY(!controller->notices().deletionError().isEmpty());
        QVERIFY(errors.count() >= 1);
        // The alert is raised once, whichever library windows hear it.
        LibraryController second(services());
        QCOMPARE(currentDialog().title, "Delete Book");
        QCOMPARE(currentDialog().message.value_or(QString()),
                 controller->notices().deletionError());
        QVERIFY(root().dialogs().queue().isEmpty());
        QTRY_VERIFY(!controller->isLoading());
        QVERIFY(!controller->notices().toastMessage()); // not reported as moved
        QCOMPARE(controller->displayedIds(), QStringList { birds });
        QVERIFY(QFile::exists(threadsFile));
        // Waits for the network to fall quiet before asking for no deletions, so that a request
        // just being sent would be seen.
        QVERIFY(Drain::network(&root().network()));
        QVERIFY(memoryDeletions().isEmpty());
        controller->notices().dismissDeletionError();
        QVERIFY(controller->notices().deletionError().isEmpty());
    }

    void removeDownloadKeepsTheRecord()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        // Declared before the guard below it. Locals go in reverse order, so the library is wired
        // back to its own parts before this object is destroyed.
        CompleteCloudCopies sync(library().storage);
        LibraryParts parts = library().parts();
        parts.syncCoordinator = &sync;
        library().rewire(parts);
        const auto rewireBack = qScopeGuard([this] { library().rewire(library().parts()); });
        LibraryController::Services s = services();
        s.sync = &sync;
        makeController(s);
        QVERIFY(controller->facts().value(birds).locallyReadable);
        controller->openBook(birds);

        controller->deletion().confirmDelete(controller->books().first());
        // Two actions, because this coordinator reports a complete copy in the cloud. "Remove
        // Download" comes first and deletes only the files on this device.
        QCOMPARE(currentDialog().actions.size(), 2);
        QCOMPARE(currentDialog().actions.first().title, "Remove Download");
        answerDialog("Remove Download", false);
        QVERIFY(!controller->selectedBookId()); // the reader closes
        QVERIFY(!controller->notices().toastMessage());
        // The store announces the removal; the library reloads by itself.
        QTRY_VERIFY(LocalBookStore::isLocallyRemoved(birds));
        fixtureRoot.clock().advance(std::chrono::milliseconds(LibraryController::reloadDebounceMs));
        // The book is still listed but can no longer be read here, and the checks after this show
        // that it never went through Recently Deleted. That is what separates removing a download
        // from deleting a book.
        QTRY_VERIFY(!controller->facts().value(birds).locallyReadable);
        QCOMPARE(controller->displayedIds(), QStringList { birds });
        QVERIFY(!library().trash.isInRecentlyDeleted(birds));
    }

    void chatHistoryOfMovedBooksOnly()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        const QString fish = importText("Fish.txt", "Cod and hake.");
        makeController(services());
        controller->setSortKey(LibrarySortKey::name);
        // Calls the deletion directly, without a dialog, and asks for the chat history to go too.
        // Both books move, so each brings one request, and the requests come in the order in which
        // the ids were given.
        runToEnd(controller->deletion().deleteBooks({ birds, fish }, true, true));
        QTRY_COMPARE(memoryDeletions().size(), 2);
        QCOMPARE(memoryDeletions().at(0).path, "/api/memory/book/" + birds);
        QCOMPARE(memoryDeletions().at(1).path, "/api/memory/book/" + fish);
    }

    // ---- Mark as read, folders, digest, import, info ------------------------------------------

    void markAsReadFinishesTheBooks()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        const QString fish = importText("Fish.txt", "Cod and hake.");
        makeController(services());
        controller->gestures().handleBookClick(birds, Qt::ControlModifier);
        controller->gestures().handleBookClick(fish, Qt::ControlModifier);
        controller->commands().markAsRead(controller->gestures().selectedBooks());
        QCOMPARE(controller->notices().toastMessage().value_or(QString()), "Marked 2 as read");
        QVERIFY(!controller->selection().isInSelectionMode());
        QTRY_VERIFY(!controller->isLoading());
        for (const LibraryBook &book : controller->books()) {
            QVERIFY(book.progress);
            // Marking as read sets the progress to exactly 1.0, and that is also what the filter
            // for finished books accepts in the last two lines.
            QCOMPARE(book.progress->pct, 1.0);
        }
        controller->setProgressFilter(ReadingProgressFilter::finished);
        QCOMPARE(controller->displayedBooks().size(), 2);
    }

    void newFavoriteFolder()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        makeController(services());
        controller->gestures().enterSelectionMode();
        const LibraryBook book = controller->books().first();
        // The same book is passed twice on purpose. The folder made below must list its id once.
        controller->commands().presentNewFavoriteFolder({ book, book });
        QCOMPARE(currentDialog().title, "New Favorites Folder");
        QVERIFY(currentDialog().field);
        // The action is performed twice with different text, so the spec is copied before the
        // dialog goes.
        const LivoDialogSpec spec = currentDialog();
        root().dialogs().dismiss();
        // The name is trimmed before it is judged: "  \n " becomes empty and makes no folder,
        // while "  Sea Birds \n" makes one called "Sea Birds".
        spec.actions.first().perform({ false, "  \n " }); // blank: nothing
        QCOMPARE(library().collections.collections().size(), 0);
        spec.actions.first().perform({ false, "  Sea Birds \n" });
        QCOMPARE(library().collections.collections().size(), 1);
        QCOMPARE(library().collections.collections().first().name, "Sea Birds");
        QCOMPARE(library().collections.collections().first().bookIds, QStringList { birds });
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 "New favorite folder created");
        QVERIFY(!controller->selection().isInSelectionMode());
    }

    void digestStart_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("outcome");
        // Consent is asked about first: this row has a token and still ends in a toast. An empty
        // token counts as not being signed in, as the next row shows.
        QTest::newRow("no consent") << false << "t"
                                    << "toast";
        QTest::newRow("consent, empty token") << true << ""
                                              << "sign in";
        QTest::newRow("consent, token") << true << "t"
                                        << "confirm";
    }
    void digestStart()
    {
        QFETCH(bool, consent);
        QFETCH(QString, token);
        QFETCH(QString, outcome);
        root().defaults().setValue("aiDataSharingConsented", consent);
        LibraryController::Services s = services();
        s.token = [token]() -> std::optional<QString> { return token; };
        makeController(s);
        controller->commands().startDigest(libraryBook("user-x", "X"));
        // All three outcomes are checked in every row, so a row also fails when a second one turns
        // up beside the expected one.
        QCOMPARE(controller->notices().toastMessage().has_value(), outcome == "toast");
        QCOMPARE(controller->isLoginSheetRequested(), outcome == "sign in");
        QCOMPARE(controller->digestConfirmBookId().value_or(QString()),
                 outcome == "confirm" ? "user-x" : "");
    }

    void stoppingADigest()
    {
        makeController(services());
        CloudImportCoordinator &cloud = library().cloudImport;
        // Only a book that is being processed can be stopped, so it is queued first. The id needs
        // no imported book behind it.
        cloud.enqueue("user-long");
        controller->commands().confirmStopDigest(libraryBook("user-long", "Long Book"));
        QCOMPARE(currentDialog().title, "Are you sure you want to cancel digesting this file?");
        answerDialog("Stop Digest", false);
        QVERIFY(!cloud.isProcessing("user-long"));
        // The book is dropped from processing at once, and its id is noted among the cancellations
        // still to be carried out.
        QCOMPARE(cloud.pendingCancellations(), QStringList { "user-long" });
    }

    // A failure's "Remove" dismisses the failure it shows, never a newer
    // one that came meanwhile; a click on it tells it in the toast.
    void removingAFailurePlaceholder()
    {
        makeController(services());
        CloudImportCoordinator &cloud = library().cloudImport;
        CloudImportFailure first;
        first.id = QStringLiteral("f1");
        first.filename = QStringLiteral("Broken Atlas.pdf");
        first.message = QStringLiteral("The file could not be read.");
        cloud.setFailure(first);
        QCOMPARE(controller->displayItems().first().id(), QStringLiteral("cloud-failure-f1"));
        // A copy of the item as the user sees it. It keeps the first failure's id after the second
        // failure has replaced it, which is just the late click this test is about.
        const BookPlaceholderItem shown = *controller->displayItems().first().placeholderItem();
        controller->importing().explainPlaceholder(shown);
        QCOMPARE(controller->notices().toastMessage().value_or(QString()), first.message);
        CloudImportFailure second = first;
        second.id = QStringLiteral("f2");
        second.message = QStringLiteral("Still broken.");
        cloud.setFailure(second);
        controller->importing().removeOrCancel(shown); // a stale item
        // The item carries "f1" while the coordinator now holds "f2", so the removal does nothing.
        // The next call takes the item from the current list and does clear the failure.
        QCOMPARE(cloud.failure(), std::optional(second));
        controller->importing().removeOrCancel(
            *controller->displayItems().first().placeholderItem());
        QVERIFY(!cloud.failure());
        QVERIFY(controller->displayItems().isEmpty()
                || !controller->displayItems().first().isPlaceholder());
    }

    void importFailuresReachTheBanner()
    {
        makeController(services());
        const QString backup = sources.filePath("Old Library.folivo");
        QVERIFY(writeFile(backup, "FVL1"));
        // An error is already on the banner, so the check below shows that the new one takes its
        // place and does not wait behind it.
        controller->notices().showError("earlier failure");
        controller->importing().importDroppedFiles({ backup });
        QTRY_COMPARE(controller->notices().errorMessage().value_or(QString()),
                     "Importing backup files is not supported in this version.");
        // The handlers are what the import code calls back into. Calling this one directly shows
        // where a refused sign-in ends up, without staging such an import.
        controller->importing().importHandlers().onSignInRequired();
        QVERIFY(controller->isLoginSheetRequested());
    }

    void showingAnExistingBookClearsWhatHidesIt()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        makeController(services());
        // Three things hide the book at once: a search that does not match, a filter it does not
        // pass, and selection mode, in which a click would pick it and not open it. All three must
        // be cleared.
        controller->setSearchText("nothing like it");
        controller->setProgressFilter(ReadingProgressFilter::finished);
        controller->gestures().enterSelectionMode();
        QSignalSpy reveal(controller.get(), &LibraryController::revealBookRequested);
        // With false the book is only brought into view, by one signal. With true, at the end of
        // the test, it is opened.
        runToEnd(controller->openExistingBook(birds, false));
        QCOMPARE(reveal.count(), 1);
        QVERIFY(controller->searchText().isEmpty());
        QVERIFY(!controller->contentFilter().isActive());
        QVERIFY(!controller->selection().isInSelectionMode());
        runToEnd(controller->openExistingBook(birds, true));
        QCOMPARE(controller->selectedBookId().value_or(QString()), birds);
    }

    void bulkExportNeverOverwrites()
    {
        const QString first = importText("Birds.txt", "Gulls and terns.");
        // The two files differ only in their extension, so both books are titled "Birds" and would
        // be exported under the same file name.
        const QString second = importText("Birds.md", "Herons and egrets.");
        makeController(services());
        QCOMPARE(controller->books().size(), 2);
        QCOMPARE(controller->books().at(0).title, controller->books().at(1).title);
        // The writer of this test: the package holds the book id; it waits a
        // turn of the clock so jobs queue up.
        QStringList written;
        // The writer notes each path and puts the book's id in the file, so afterwards the test
        // can tell which book went where. Ids beginning with "user-refused" fail before any file
        // is touched, which serves the last part of the test.
        BackupExportQueue exports(
            [&](const QString &bookId, const QString &path) -> QCoro::Task<Expected<void>> {
                co_await fixtureRoot.clock().sleepFor(10ms);
                if (bookId.startsWith("user-refused"))
                    co_return Error(QStringLiteral("test"), 1, QStringLiteral("disk full"));
                written.append(path);
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    co_return Error(QStringLiteral("test"), 2, file.errorString());
                file.write(bookId.toUtf8());
                co_return Expected<void>();
            });
        LibraryController::Services s = services();
        s.exports = &exports;
        // The queue is taken from the services when a controller is built, so the first
        // controller, used only to check the titles, is replaced by one that knows this queue.
        controller = std::make_unique<LibraryController>(s);
        load();

        QTemporaryDir folder;
        const QString earlier = folder.filePath("Birds.folivo");
        // The user's own earlier file under the very name both exports would like to have. Its
        // content is compared at the end.
        QVERIFY(writeFile(earlier, "kept"));
        controller->commands().exportBackups(controller->books(), folder.path());
        // The first book is being written and the second waits behind it, so the toast on view is
        // the second book's, with one job ahead.
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 "Queued for export: Birds (1 ahead)");
        // The first book's job is still asleep on the clock, so asking for it again is refused and
        // adds no third package.
        controller->commands().exportBackups({ controller->books().first() }, folder.path());
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 "Already exporting this file");
        // The jobs run one after another and each begins its own sleep of 10 ms, so one step of 40
        // would not do the same as these four. Two are needed, and the others leave room to spare.
        for (int i = 0; i < 4; ++i)
            fixtureRoot.clock().advance(10ms);
        QTRY_COMPARE(written.size(), 2);
        // "Birds.folivo" is taken by the earlier file, so the two exports get the numbers 2 and 3,
        // in the order they were queued.
        QCOMPARE(
            written,
            (QStringList { folder.filePath("Birds 2.folivo"), folder.filePath("Birds 3.folivo") }));
        QFile kept(earlier);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
        QSet<QString> ids;
        for (const QString &path : written) {
            QFile package(path);
            QVERIFY(package.open(QIODevice::ReadOnly));
            ids.insert(QString::fromUtf8(package.readAll()));
        }
        // Each package holds a different id, so neither book was written over the other or
        // exported twice.
        QCOMPARE(ids, (QSet<QString> { first, second }));
        QVERIFY(!controller->notices().errorMessage());

        // Failures are told once, after the last job.
        controller->commands().exportBackups(
            { libraryBook("user-refused", "A"), libraryBook("user-refused-too", "B/C") },
            "/nonexistent-folder");
        for (int i = 0; i < 4; ++i)
            fixtureRoot.clock().advance(10ms);
        QTRY_VERIFY(controller->notices().errorMessage());
        // Two jobs failed with the same reason. The message gives their number and the reason
        // once, where telling each failure by itself would replace one banner with the next.
        QCOMPARE(*controller->notices().errorMessage(), "Failed to export 2 files: disk full");
    }

    void exportOfOneBookWritesItsPackage()
    {
        const QString lantern = importEpub();
        QVERIFY(!lantern.isEmpty());
        BackupExportQueue exports; // the book bundles' own export
        LibraryController::Services s = services();
        s.exports = &exports;
        controller = std::make_unique<LibraryController>(s);
        load();
        QCOMPARE(controller->books().size(), 1);
        const LibraryBook book = controller->books().first();

        QTemporaryDir folder;
        // The package is named after the title found in the library, as the EPUB brings its own.
        const QString package = folder.filePath(book.title + ".folivo");
        controller->commands().exportBackup(book, package);
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 QStringLiteral("Exporting backup: %1…").arg(book.title));
        // Another target path, but the same book: a running export is recognised by its book. The
        // file is checked to be absent once the queue is idle.
        controller->commands().exportBackup(book, folder.filePath("again.folivo"));
        QCOMPARE(controller->notices().toastMessage().value_or(QString()),
                 "Already exporting this file");
        QTRY_VERIFY_WITH_TIMEOUT(!exports.runningId(), 20000);
        QVERIFY(!controller->notices().errorMessage());
        QVERIFY(!QFileInfo::exists(folder.filePath("again.folivo")));

        QVERIFY(SimplePacker::isValidPackage(package));
        const Expected<SimplePacker::UnpackedFiles> files
            = SimplePacker::unpack(package, folder.filePath("unpacked"));
        QVERIFY(files);
        // The three files a bundle of an EPUB must hold. The name is passed along so that a
        // failure says which one is missing.
        for (const char *name : { "content.json", "book.epub", "manifest.json" })
            QVERIFY2(files->contains(name), name);
        // Compared byte for byte with the file in the store, so packing and unpacking must both
        // leave the book unchanged.
        QCOMPARE(readFile(files->value("book.epub")), readFile(LocalBookStore::epubPath(lantern)));
        const auto manifest
            = Json::fromBytes<BundleManifest>(readFile(files->value("manifest.json")));
        QVERIFY(manifest);
        QCOMPARE(manifest->bookId.value_or(QString()), lantern);
        QCOMPARE(manifest->formatVersion.value_or(0), 2);

        // A failed export reaches the library's error text.
        controller->commands().exportBackup(libraryBook("user-00000000000000ff", "Gone"),
                                            folder.filePath("Gone.folivo"));
        QTRY_VERIFY_WITH_TIMEOUT(controller->notices().errorMessage(), 20000);
        QCOMPARE(*controller->notices().errorMessage(),
                 "Failed to export package: Cannot load file content");
        // The failed export leaves no file behind, not even an empty one that could be taken for a
        // backup.
        QVERIFY(!QFileInfo::exists(folder.filePath("Gone.folivo")));
    }

    void failedInfoSaveTellsTheUser()
    {
        const QString birds = importText("Birds.txt", "Gulls and terns.");
        makeController(services());
        runToEnd(
            controller->commands().saveBookInfo(birds, "Shore Birds", "R. Tern", std::nullopt));
        QVERIFY(!controller->notices().errorMessage());
        // The save itself is done by now, but the new title reaches books() only through a reload,
        // so this check waits where the one above does not.
        QTRY_COMPARE(controller->books().first().title, "Shore Birds");

        // A book whose content file is gone cannot take a new title.
        runToEnd(controller->commands().saveBookInfo("user-missing", "Anything", "", std::nullopt));
        QCOMPARE(controller->notices().errorMessage().value_or(QString()),
                 "The title and author could not be saved.");
        // Clears the first message so that the next check cannot be met by an error left over from
        // the missing book.
        controller->notices().closeError();

        // A file where the covers folder belongs: the cover cannot be written.
        const QString covers = QFileInfo(LocalBookStore::coverFilePath(birds)).path();
        // The folder has to go before a file can take its name. With the file there, the folder
        // cannot be made again and the cover has nowhere to go.
        QDir(covers).removeRecursively();
        QVERIFY(writeFile(covers, "not a folder"));
        const int version = controller->commands().coverVersion();
        runToEnd(controller->commands().saveBookInfo(birds, "Shore Birds", "R. Tern",
                                                     QByteArray("png")));
        QVERIFY(controller->notices().errorMessage().value_or(QString()).startsWith(
            "The cover could not be saved"));
        // The version goes up by one although the cover could not be written, so anything
        // comparing versions will look at the cover again after a failed save as well.
        QCOMPARE(controller->commands().coverVersion(), version + 1);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The include after it brings in
// the code moc makes for this class, which is needed here because the class with Q_OBJECT is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_LibraryController)
#include "tst_LibraryController.moc"
