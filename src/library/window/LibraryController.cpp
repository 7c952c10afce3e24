/*
 * Loads the book library on a pool thread, turns it into the rows the shelf shows, and opens,
 * fetches and searches books. A load leaves its snapshot in m_cache, booksInScope() cuts that to
 * m_books, and recompute() filters, searches and sorts m_books into m_displayed and m_items for
 * the item model. Filter, search text, sort key, download and sync changes enter at recompute();
 * library notifications, collection changes and a new scope enter at reloadBooks(). Coroutines
 * hold a copy of m_alive and test it after waiting, before they touch a member, and generation
 * counters drop results that a newer load has overtaken.
 */
#include "library/window/LibraryController.h"
#include "sync/engine/AccountSyncConflictResolver.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "library/store/Bookmarks.h"
#include "library/store/CollectionStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/VectorProgressSidecar.h"
#include "library/trash/BookTrashStore.h"
#include "library/window/LibraryItemModel.h"
#include "library/window/LibrarySelectionModel.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkGate.h"
#include "search/LibrarySearchViewModel.h"
#include "search/SearchHistoryStore.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/EarlierAccountBooksOffer.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent>

#include <chrono>

namespace folivo {

namespace {

// The search field's text as it narrows the list: trimmed and lower-cased.
QString searchQuery(const QString &text) { return text.trimmed().toLower(); }

} // namespace

// The stored sort key and view mode are read through m_services, not the parameter, which has been
// moved from by then; this relies on m_services being declared ahead of them. The defaults pointer
// is dereferenced here, so it must not be null. The item and selection models are children of this
// object and go with it.
LibraryController::LibraryController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_model(new LibraryItemModel(this))
    , m_selection(new LibrarySelectionModel(this))
    , m_sortKey(LibraryPrefs::storedSortKey(*m_services.defaults))
    , m_viewMode(LibraryPrefs::storedViewMode(*m_services.defaults))
{
    // Selection changes skip recompute(): the list of books stays the same, and only the marks and
    // perhaps the import row differ. Comparing with m_modelEntry, the entry the model was last
    // given, avoids handing over the rows again on each click.
    connect(m_selection, &LibrarySelectionModel::changed, this, [this] {
        m_model->setSelectedIds(m_selection->selectedIds());
        // Selection mode takes the import entry away and gives it back.
        if (importEntry() != m_modelEntry) {
            applyModelItems();
            Q_EMIT itemsChanged();
        }
    });
    // The shelf offers its import entry from the start, books or not.
    applyModelItems();
    // Set before the connections below that lead to recompute(), so the pointer is never null once
    // they can fire. The fallback is a member, so neither case hands over ownership.
    m_downloads = m_services.downloads ? m_services.downloads : &m_ownDownloads;
    connect(m_downloads, &DownloadProgressStore::changed, this, [this] {
        Q_EMIT downloadStatesChanged();
        recompute();
    });
    // Without search services this stays null, which is why the search methods test it before use.
    if (m_services.search)
        m_librarySearch = std::make_unique<LibrarySearchViewModel>(*m_services.search);
    // Goes through the debounce, because one operation can announce several library changes in a
    // row.
    if (NotificationCenter *center = m_services.notifications) {
        center->addObserver(LocalBookStore::libraryDidChange, this,
                            [this](const Notification &) { scheduleReload(); });
    }
    if (CollectionStore *collections = m_services.collections) {
        // The store announces a change before it stores it: read it on the
        // next turn of the event loop.
        connect(collections, &CollectionStore::collectionsAboutToChange, this,
                &LibraryController::reloadBooks, Qt::QueuedConnection);
    }
    if (CloudImportCoordinator *cloud = m_services.cloudImport) {
        connect(cloud, &CloudImportCoordinator::inFlightChanged, this,
                &LibraryController::recompute);
        // The rows are rebuilt first, so the failure's placeholder is already in the list when the
        // guidance for it is considered.
        connect(cloud, &CloudImportCoordinator::failureChanged, this, [this] {
            recompute();
            m_cloudFailures.considerCloudFailure();
        });
    }
    if (AccountSyncCoordinator *sync = m_services.sync) {
        // A conflict recorded or settled changes its book's badge.
        connect(sync, &AccountSyncCoordinator::conflictCountChanged, this,
                &LibraryController::recompute);
        // So do a book's problem kept out of the account, and the account's
        // processed mark of a book (the journal's entities).
        connect(sync, &AccountSyncCoordinator::migrationProblemsChanged, this,
                &LibraryController::recompute);
        connect(sync, &AccountSyncCoordinator::entitiesChanged, this,
                &LibraryController::recompute);
    }
    if (EarlierAccountBooksOffer *offer = m_services.earlierAccountBooks)
        connect(offer, &EarlierAccountBooksOffer::changed, this, &LibraryController::noticeChanged);
    if (BookTrashStore *trash = m_services.trash) {
        // The notice is prepared before the signal goes on, so listeners find it in place.
        connect(trash, &BookTrashStore::deletionErrorChanged, this, [this] {
            m_notices.presentDeletionError();
            Q_EMIT deletionErrorChanged();
        });
    }
}

// A coroutine still waiting holds its own copy of the shared flag, so the flag outlives the
// controller. When it resumes it reads false and returns without touching the freed members.
LibraryController::~LibraryController()
{
    *m_alive = false;
    m_reloadDebounce.cancel();
}

Clock &LibraryController::clock() const
{
    return requiredClock(m_services.clock, "LibraryController");
}

// Static and free of controller state, so it may run on a pool thread even while the controller is
// being destroyed. The two facts are filled by position: first whether the vector index is
// current, then whether the book can be read locally.
LibrarySnapshot LibraryController::scanLibrary()
{
    LibrarySnapshot snapshot;
    snapshot.books = LocalBookStore::listLibraryBooks();
    snapshot.facts.reserve(snapshot.books.size());
    for (const LibraryBook &book : std::as_const(snapshot.books)) {
        snapshot.facts.insert(book.id,
                              { LocalBookStore::hasCurrentVectorIndex(book.id),
                                LocalBookStore::isLocallyReadable(book.id) });
    }
    return snapshot;
}

// Returns a reference, so before the first load it needs an empty map that outlives the call. The
// reference into the cache does not survive the next load, which replaces the snapshot.
const LibraryFactsMap &LibraryController::facts() const
{
    static const LibraryFactsMap none;
    return m_cache ? m_cache->facts : none;
}

// ---- Loading ----------------------------------------------------------------------------------

void LibraryController::reloadBooks()
{
    // The cached books are cut to the current scope at once, so a change of scope shows its books
    // without waiting for the disk.
    if (m_cache)
        applyBooks(booksInScope(m_cache->books, m_scope));
    // Raising the counter makes any load still running stale. With loads 4 and 5 under way
    // m_generation is 5, so the result of 4 is dropped whether it arrives first or last.
    const quint64 generation = ++m_generation;
    (void)load(generation, m_scope);
}

void LibraryController::libraryShown()
{
    reloadBooks();
    CrashReporting::navigationBreadcrumb(QStringLiteral("BookListView"));
    CrashReporting::markFirstScreen(QStringLiteral("BookListView"));
}

// The returned function captures no pointer to the controller, as it runs on a pool thread and may
// still be running after the controller is gone. The gate is looked up here, on the calling
// thread, and kept alive by the shared pointer.
std::function<LibrarySnapshot()> LibraryController::poolLoader() const
{
    if (m_services.loadLibrary)
        return m_services.loadLibrary;
    // The store's own scan reads the root's store: it holds a pass of the
    // store's gate, so a root going meanwhile waits for it (or it reads nothing).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    return [gate] {
        // The pass is a local of the job, so it is held until the scan has built its result. A
        // closed gate gives no pass and the load ends with an empty snapshot.
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? scanLibrary() : LibrarySnapshot();
    };
}

// Scope and generation are taken by value because the caller's frame is gone when the coroutine
// resumes. The scope still equals m_scope when the result is applied, since setScope() starts a
// newer load and so makes this one stale.
QCoro::Task<void> LibraryController::load(quint64 generation, LibraryScope scope)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto job = poolLoader();
    LibrarySnapshot snapshot = co_await QtConcurrent::run(std::move(job));
    // The flag has to be tested first: m_generation is itself a member and cannot be read once the
    // controller is destroyed.
    if (!*alive || generation != m_generation)
        co_return; // a newer load owns the result
    m_cache = std::move(snapshot);
    const bool first = !m_hasLoaded;
    m_hasLoaded = true;
    // Must be set before applyBooks(), which compares it with the generations in m_leaving to
    // decide which deleted books may show again.
    m_appliedGeneration = generation;
    applyBooks(booksInScope(m_cache->books, scope));
    if (first)
        recompute(); // the empty states depend on the first load too
    Q_EMIT loaded();
}

// Keeps the order of the given list, not that of the collection. Ids in the collection without a
// loaded book drop out, and without a collection store a folder scope has no books.
QList<LibraryBook> LibraryController::booksInScope(const QList<LibraryBook> &all,
                                                   const LibraryScope &scope) const
{
    if (scope.isAll())
        return all;
    QSet<QString> ids;
    if (m_services.collections) {
        for (const QString &id : m_services.collections->bookIds(scope.id))
            ids.insert(id);
    }
    QList<LibraryBook> inScope;
    for (const LibraryBook &book : all) {
        if (ids.contains(book.id))
            inScope.append(book);
    }
    return inScope;
}

void LibraryController::applyBooks(const QList<LibraryBook> &books)
{
    if (books != m_books)
        m_books = books;
    // A deleted book the library no longer lists needs no hiding.
    if (!m_leaving.isEmpty()) {
        QSet<QString> listed;
        for (const LibraryBook &book : books)
            listed.insert(book.id);
        // A value of 0 means the move still runs, so a listed book stays hidden. With a value of
        // 7, load 6 may have read the disk before the move and keeps the book hidden; once load 7
        // is applied, a book still listed is really there and its row returns.
        m_leaving.removeIf([&](const QHash<QString, quint64>::iterator it) {
            return !listed.contains(it.key()) || (it.value() && m_appliedGeneration >= it.value());
        });
    }
    // Facts may have changed under equal books: the item model writes only
    // rows that differ, so an unchanged library redraws nothing.
    recompute();
}

// Each call ends the previous wait and starts a new one. Notifications at 0, 100 and 200 ms
// therefore give one reload at about 500 ms, 300 ms after the last.
void LibraryController::scheduleReload()
{
    m_reloadDebounce.cancel();
    m_reloadDebounce = CancellationToken();
    (void)debounceReload(m_reloadDebounce);
}

// The token comes by value because scheduleReload() replaces m_reloadDebounce while this waits.
QCoro::Task<void> LibraryController::debounceReload(CancellationToken token)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool quiet
        = co_await clock().sleepFor(std::chrono::milliseconds(reloadDebounceMs), token);
    // A cancelled wait is not quiet, and the newer wait that replaced it does the reload instead.
    if (quiet && *alive)
        reloadBooks();
}

// ---- What is shown ------------------------------------------------------------------------------

void LibraryController::recompute()
{
    // The steps run from m_books every time, never from the previous m_displayed, so loosening a
    // filter or search brings books back without a load.
    QList<LibraryBook> kept = m_filter.apply(m_books, facts());
    if (!m_leaving.isEmpty())
        kept.removeIf([this](const LibraryBook &book) { return m_leaving.contains(book.id); });
    // Both sides are lower-cased, so " Dune " becomes "dune" and matches a title "Dune Messiah". A
    // text of spaces alone trims to empty and narrows nothing.
    const QString query = searchQuery(m_searchText);
    if (!query.isEmpty()) {
        QList<LibraryBook> matching;
        for (const LibraryBook &book : std::as_const(kept)) {
            if (book.title.toLower().contains(query) || book.author.toLower().contains(query))
                matching.append(book);
        }
        kept = std::move(matching);
    }
    m_displayed = LibraryPrefs::sortedBooks(m_sortKey, kept);

    // Imports under way or failed stand ahead of the books and are not sorted with them.
    QList<BookListItem> items = placeholders();
    items.reserve(items.size() + m_displayed.size());
    for (const LibraryBook &book : std::as_const(m_displayed))
        items.append(BookListItem::real(book));
    m_items = std::move(items);
    applyModelItems();

    QSet<QString> visible;
    visible.reserve(m_displayed.size());
    for (const LibraryBook &book : std::as_const(m_displayed))
        visible.insert(book.id);
    // Books that are no longer displayed leave the selection, so a command on it cannot reach a
    // book the user does not see. This runs after m_items and the model are up to date, because a
    // selection change calls back into the handler set in the constructor.
    m_selection->prune(visible);

    QHash<QString, QString> statusTexts;
    for (const LibraryBook &book : std::as_const(m_displayed)) {
        if (const std::optional<BookStatusLine> line = m_states.displayModel(book.id).statusLine())
            statusTexts.insert(book.id, line->text);
    }
    // Books without a status line are missing from the map, so the whole map is handed over rather
    // than only the changes.
    m_model->setStatusTexts(statusTexts);
    Q_EMIT itemsChanged();
}

// The import tile is added only to the rows for the model. m_items never contains it, so tests
// such as m_items.isEmpty() speak of books and placeholders alone, while row numbers in the model
// are one higher when the tile is there.
void LibraryController::applyModelItems()
{
    m_modelEntry = importEntry();
    if (!m_modelEntry) {
        m_model->applyItems(m_items);
        return;
    }
    QList<BookListItem> rows;
    rows.reserve(m_items.size() + 1);
    rows.append(BookListItem::importTile(*m_modelEntry));
    rows.append(m_items);
    m_model->applyItems(rows);
}

std::optional<LibraryImportEntry> LibraryController::importEntry() const
{
    return LibraryImportEntries::forView(m_scope, m_filter, m_selection->isInSelectionMode(),
                                         m_searchText);
}

LibraryController::EmptyState LibraryController::emptyState() const
{
    // Before the first load an empty list only means that nothing was read yet. A filter or search
    // without matches can also end here, as it leaves m_items empty; isLibraryEmpty() looks at
    // m_books too and tells the two apart.
    if (!m_hasLoaded || !m_items.isEmpty() || importEntry())
        return EmptyState::none;
    return m_scope.isAll() ? EmptyState::library : EmptyState::favoritesFolder;
}

QList<BookListItem> LibraryController::placeholders() const
{
    const CloudImportCoordinator *cloud = m_services.cloudImport;
    // Placeholders have no collection and no facts to filter by, so they show only in the
    // unfiltered whole library. That also means m_books holds the whole library below.
    if (!cloud || !m_scope.isAll() || m_filter.isActive())
        return {};
    QSet<QString> fileNames;
    QSet<QString> titles;
    QSet<QString> bookIds;
    for (const LibraryBook &book : m_books) {
        if (book.fileName)
            fileNames.insert(*book.fileName);
        titles.insert(book.title);
        bookIds.insert(book.id);
    }
    // An import whose book has already arrived must not show twice. For "Dune.epub" the
    // placeholder goes when a book has that file name, or the title "Dune.epub" or "Dune"; only
    // the last suffix is cut, so "a.b.epub" is compared as "a.b".
    const auto standsInList = [&](const QString &name) {
        return fileNames.contains(name) || titles.contains(name)
            || titles.contains(QFileInfo(name).completeBaseName());
    };
    QSet<QString> usedRuns;
    QSet<QString> usedItems;
    QList<BookListItem> items;
    const auto add = [&](const BookPlaceholderItem &item) {
        // An id the list already has would make two rows one.
        if (bookIds.contains(item.id) || usedItems.contains(item.id))
            return;
        usedItems.insert(item.id);
        items.append(BookListItem::placeholder(item));
    };
    // The failure is taken first and its run id noted, so a progress entry of the same run is
    // skipped below and the row shows the failure.
    if (const std::optional<CloudImportFailure> &failure = cloud->failure();
        failure && !standsInList(failure->filename)) {
        usedRuns.insert(failure->id);
        add(BookPlaceholderItem::fromFailure(*failure));
    }
    for (const CloudImportProgress &progress : cloud->inFlight()) {
        if (standsInList(progress.filename) || usedRuns.contains(progress.id))
            continue;
        usedRuns.insert(progress.id);
        add(BookPlaceholderItem::fromProgress(progress));
    }
    // Placeholders have no author or title yet, so the search compares the file name.
    const QString query = searchQuery(m_searchText);
    if (query.isEmpty())
        return items;
    QList<BookListItem> matching;
    for (const BookListItem &item : std::as_const(items)) {
        if (item.placeholderItem()->filename.toLower().contains(query))
            matching.append(item);
    }
    return matching;
}

void LibraryController::setScope(const LibraryScope &scope)
{
    if (scope == m_scope)
        return;
    // Set before selection mode ends, because the selection handler works out the import entry
    // from m_scope.
    m_scope = scope;
    m_selection->exitSelection();
    Q_EMIT scopeChanged();
    reloadBooks();
}

void LibraryController::setContentFilter(const LibraryContentFilter &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // Sent while m_displayed still holds the old list; itemsChanged() from recompute() announces
    // the new one. Listeners that need the rows should wait for that signal.
    Q_EMIT displayOptionsChanged();
    recompute();
}

void LibraryController::setProgressFilter(ReadingProgressFilter progress)
{
    LibraryContentFilter filter = m_filter;
    filter.progress = progress;
    setContentFilter(filter);
}

void LibraryController::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT displayOptionsChanged();
    recompute();
}

void LibraryController::setSortKey(LibrarySortKey key)
{
    // Stored before the comparison, so choosing the key already in use still writes it to the
    // defaults.
    LibraryPrefs::storeSortKey(*m_services.defaults, key);
    if (key == m_sortKey)
        return;
    m_sortKey = key;
    Q_EMIT displayOptionsChanged();
    recompute();
}

void LibraryController::setViewMode(LibraryViewMode mode)
{
    // As with the sort key, the choice is stored even when unchanged. No recompute() follows,
    // since the view mode changes neither the books nor their order.
    LibraryPrefs::storeViewMode(*m_services.defaults, mode);
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    Q_EMIT displayOptionsChanged();
}

QList<LibraryFormatGroup> LibraryController::availableFormats() const
{
    // Taken from the scope's books before filtering, so choosing one format does not remove the
    // others from the choices.
    return LibraryFormatGroup::available(m_books);
}

QStringList LibraryController::displayedIds() const
{
    QStringList ids;
    ids.reserve(m_displayed.size());
    for (const LibraryBook &book : m_displayed)
        ids.append(book.id);
    return ids;
}

bool LibraryController::isLibraryEmpty() const
{
    // m_items is tested as well because a first import under way has a placeholder row while
    // m_books is still empty.
    return m_hasLoaded && m_scope.isAll() && m_books.isEmpty() && m_items.isEmpty();
}

bool LibraryController::isCollectionEmpty() const
{
    // Folders have no placeholders, so the books alone decide.
    return m_hasLoaded && !m_scope.isAll() && m_books.isEmpty();
}

// ---- Opening -------------------------------------------------------------------------

void LibraryController::openBook(const QString &bookId, bool openWhenReady)
{
    // The alert asks first; the book opens once a version is chosen.
    if (m_conflicts.askBeforeOpening(bookId))
        return;
    // A book on this device opens at once, whatever openWhenReady says; that flag matters only
    // after a fetch.
    if (m_states.isLocallyReadable(bookId)) {
        setOpenBook(bookId);
        return;
    }
    const std::optional<BookDownloadState> state = m_states.downloadState(bookId);
    if (state && state->kind == BookDownloadState::Kind::failed
        && CloudFailureGuidance::presentCloudCopyProblemIfNeeded(
            bookId, state->reason, m_cloudFailures.guidanceServices()))
        return; // fetching the damaged copy again would fail the same way
    if (state && state->isBusy())
        return; // the fetch under way goes on
    // Set before the fetch starts, so a second click during the download finds the busy state
    // above and does not start another.
    setDownloadState(bookId, BookDownloadState::fetching());
    (void)fetchAndOpen(bookId, openWhenReady);
}

QCoro::Task<void> LibraryController::fetchAndOpen(QString bookId, bool openWhenReady)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Starts out as the failure for a controller without fetchBook, so that case runs through the
    // same error handling as a failed fetch.
    Expected<void> fetched = Error(QStringLiteral("folivo.library"), 1,
                                   QStringLiteral("Books cannot be fetched from the account."));
    if (m_services.fetchBook) {
        // The function is copied into the coroutine's frame: the fetch may still be running when
        // the controller and its m_services are destroyed.
        const std::function<QCoro::Task<Expected<void>>(const QString &)> fetch
            = m_services.fetchBook;
        fetched = co_await fetch(bookId);
    }
    if (!*alive)
        co_return;
    if (!fetched) {
        Diagnostics::print(QStringLiteral("[Library sync] ") + bookId + QStringLiteral(": "),
                           fetched.error().localizedDescription);
        // Book file sync gives up on a damaged cloud copy with its own reason,
        // which then stops further fetches.
        const QString problem = CloudFailureGuidance::cloudCopyProblemReason();
        // The reason of a damaged copy is kept word for word, because openBook() passes the stored
        // reason to the guidance that recognises it. Other errors get a general retry text, and
        // their own description goes only to the diagnostics.
        const QString message = fetched.error().localizedDescription == problem
            ? problem
            : tr("Sync incomplete. Tap to retry.");
        setDownloadState(bookId, BookDownloadState::failedWith(message));
        m_notices.showToast(message);
        co_return;
    }
    // Clearing the state removes the download mark; the reload then reads the files that have just
    // arrived. Opening does not wait for that load.
    setDownloadState(bookId, std::nullopt);
    reloadBooks();
    if (openWhenReady)
        setOpenBook(bookId);
}

void LibraryController::setOpenBook(const std::optional<QString> &bookId)
{
    if (bookId == m_openBookId)
        return;
    m_openBookId = bookId;
    Q_EMIT openBookChanged();
}

void LibraryController::closeBook() { setOpenBook(std::nullopt); }

void LibraryController::setDownloadState(const QString &bookId,
                                         const std::optional<BookDownloadState> &state)
{
    // Only the store is written here. Its changed signal leads back to the constructor's handler,
    // which rebuilds the rows.
    m_downloads->set(bookId, state);
}

// ---- Sign-in ----------------------------------------------------------------------------

void LibraryController::requestSignIn()
{
    if (m_services.signIn)
        m_services.signIn();
    m_loginRequested = true;
}

void LibraryController::dismissLoginSheet() { m_loginRequested = false; }

// ---- Commands ------------------------------------------------------------------------

QCoro::Task<void> LibraryController::openExistingBook(QString bookId, bool open)
{
    reloadBooks();
    // Selection mode, search and filter could each keep the book's row out of sight, so they are
    // cleared before the view is asked to scroll to it. The setters recompute at once, so the rows
    // are current when the signal goes out.
    if (!open) {
        m_selection->exitSelection();
        setSearchText(QString());
        setContentFilter(LibraryContentFilter());
        Q_EMIT revealBookRequested(bookId);
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    std::function<LibrarySnapshot()> loader = poolLoader();
    // Does its own read instead of relying on m_cache, as the load started above may not have
    // finished. An empty result means the book is not in the library, and then nothing is opened.
    auto job = [loader, bookId]() -> std::optional<LibraryBookFacts> {
        const LibrarySnapshot snapshot = loader();
        for (const LibraryBook &book : snapshot.books) {
            if (book.id == bookId)
                return snapshot.facts.value(bookId);
        }
        return std::nullopt;
    };
    const std::optional<LibraryBookFacts> found = co_await QtConcurrent::run(std::move(job));
    if (!*alive || !found)
        co_return;
    // The fresh facts replace those of an older snapshot before openBook() asks whether the book
    // is readable here.
    if (m_cache)
        m_cache->facts.insert(bookId, *found);
    // With false, a book that is not on this device is fetched but does not open by itself
    // afterwards.
    openBook(bookId, false);
}

bool LibraryController::isSignedIn() const
{
    const std::optional<QString> token
        = m_services.token ? m_services.token() : std::optional<QString>();
    return token && !token->isEmpty();
}

std::optional<LibraryBook> LibraryController::listedBook(const QString &bookId) const
{
    for (const LibraryBook &book : m_books)
        if (book.id == bookId)
            return book;
    if (m_cache)
        for (const LibraryBook &book : m_cache->books)
            if (book.id == bookId)
                return book;
    return std::nullopt;
}

void LibraryController::dismissDigestConfirm()
{
    if (!m_digestConfirmId)
        return;
    m_digestConfirmId.reset();
    Q_EMIT digestConfirmChanged();
}

// ---- Library-wide search ----------------------------------------------------------------------

void LibraryController::openLibrarySearch()
{
    if (!m_librarySearch)
        return;
    // Asking for the search while it is already open sends no signal but still reads the books
    // again.
    if (!m_librarySearchOpen) {
        m_librarySearchOpen = true;
        Q_EMIT librarySearchChanged();
    }
    (void)loadSearchBooks();
}

QCoro::Task<void> LibraryController::loadSearchBooks()
{
    const std::shared_ptr<bool> alive = m_alive;
    // A counter of its own, so a reload of the shelf does not discard the books being read for the
    // search.
    const quint64 generation = ++m_searchBooksGeneration;
    std::function<LibrarySnapshot()> loader = poolLoader();
    // Sorting is part of the pool job, which keeps it off the GUI thread. The order is always by
    // recency, independent of the shelf's sort key.
    auto job
        = [loader] { return LibraryPrefs::sortedBooks(LibrarySortKey::recent, loader().books); };
    QList<LibraryBook> books = co_await QtConcurrent::run(std::move(job));
    if (!*alive || generation != m_searchBooksGeneration)
        co_return;
    m_globalSearchBooks = std::move(books);
    Q_EMIT librarySearchChanged();
    // A query typed before the books arrived ran on an older or empty list, so it is run again on
    // the new one.
    if (m_librarySearch && !m_librarySearch->query().isEmpty())
        m_librarySearch->search(m_librarySearch->query(), m_globalSearchBooks);
}

void LibraryController::closeLibrarySearch()
{
    // Running work is cancelled even when the search is not shown; only the signal depends on it
    // having been open.
    const bool wasOpen = m_librarySearchOpen;
    m_librarySearchOpen = false;
    if (m_librarySearch)
        m_librarySearch->cancel();
    if (wasOpen)
        Q_EMIT librarySearchChanged();
}

void LibraryController::openSearchedBook(const QString &bookId)
{
    PendingSearchJumpStore::clear(*m_services.defaults, bookId);
    closeLibrarySearch();
    openBook(bookId);
}

void LibraryController::openSearchHit(const QString &bookId, const SearchHit &hit)
{
    Defaults &defaults = *m_services.defaults;
    // A query or occurrence left by an earlier pick must not ride along.
    PendingSearchJumpStore::clear(defaults, bookId);
    // Target, query and occurrence are all stored before openBook(), since a local book opens
    // within that call. The query is read before closeLibrarySearch() cancels the model.
    PendingSearchJumpStore::saveTarget(defaults, hit.jump, bookId);
    if (m_librarySearch)
        PendingSearchJumpStore::saveQuery(defaults, m_librarySearch->query(), bookId);
    PendingSearchJumpStore::saveOrdinal(defaults, hit.unitOrdinal, bookId);
    closeLibrarySearch();
    openBook(bookId);
}

} // namespace folivo
