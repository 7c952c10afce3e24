#include "library/window/LibraryController.h"
#include "sync/engine/AccountSyncConflictResolver.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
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
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFileInfo>
#include <QtConcurrent>

#include <chrono>

namespace folivo {

namespace {

// The search field's text as it narrows the list: trimmed and lower-cased.
QString searchQuery(const QString &text) { return text.trimmed().toLower(); }

} // namespace

LibraryController::LibraryController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_model(new LibraryItemModel(this))
    , m_selection(new LibrarySelectionModel(this))
    , m_sortKey(LibraryPrefs::storedSortKey(*m_services.defaults))
    , m_viewMode(LibraryPrefs::storedViewMode(*m_services.defaults))
{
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
    m_downloads = m_services.downloads ? m_services.downloads : &m_ownDownloads;
    connect(m_downloads, &DownloadProgressStore::changed, this, [this] {
        Q_EMIT downloadStatesChanged();
        recompute();
    });
    if (m_services.search)
        m_librarySearch = std::make_unique<LibrarySearchViewModel>(*m_services.search);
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
        connect(cloud, &CloudImportCoordinator::failureChanged, this, [this] {
            recompute();
            considerCloudFailure();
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
    if (BookTrashStore *trash = m_services.trash) {
        connect(trash, &BookTrashStore::deletionErrorChanged, this, [this] {
            presentDeletionError();
            Q_EMIT deletionErrorChanged();
        });
    }
}

LibraryController::~LibraryController()
{
    *m_alive = false;
    m_reloadDebounce.cancel();
}

Clock &LibraryController::clock() const
{
    return requiredClock(m_services.clock, "LibraryController");
}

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

const LibraryFactsMap &LibraryController::facts() const
{
    static const LibraryFactsMap none;
    return m_cache ? m_cache->facts : none;
}

// ---- Loading ----------------------------------------------------------------------------------

void LibraryController::reloadBooks()
{
    if (m_cache)
        applyBooks(booksInScope(m_cache->books, m_scope));
    const quint64 generation = ++m_generation;
    (void)load(generation, m_scope);
}

void LibraryController::libraryShown()
{
    reloadBooks();
    CrashReporting::navigationBreadcrumb(QStringLiteral("BookListView"));
    CrashReporting::markFirstScreen(QStringLiteral("BookListView"));
}

std::function<LibrarySnapshot()> LibraryController::poolLoader() const
{
    if (m_services.loadLibrary)
        return m_services.loadLibrary;
    // The store's own scan reads the root's store: it holds a pass of the
    // store's gate, so a root going meanwhile waits for it (or it reads nothing).
    std::shared_ptr<WorkGate> gate = LocalBookStore::state().workGate();
    return [gate] {
        const std::optional<WorkGate::Pass> pass = gate->enter();
        return pass ? scanLibrary() : LibrarySnapshot();
    };
}

QCoro::Task<void> LibraryController::load(quint64 generation, LibraryScope scope)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto job = poolLoader();
    LibrarySnapshot snapshot = co_await QtConcurrent::run(std::move(job));
    if (!*alive || generation != m_generation)
        co_return; // a newer load owns the result
    m_cache = std::move(snapshot);
    const bool first = !m_hasLoaded;
    m_hasLoaded = true;
    m_appliedGeneration = generation;
    applyBooks(booksInScope(m_cache->books, scope));
    if (first)
        recompute(); // the empty states depend on the first load too
    Q_EMIT loaded();
}

QCoro::Task<void> LibraryController::waitForLoad()
{
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && m_appliedGeneration != m_generation)
        co_await qCoro(this, &LibraryController::loaded);
}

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
        m_leaving.removeIf([&](const QHash<QString, quint64>::iterator it) {
            return !listed.contains(it.key()) || (it.value() && m_appliedGeneration >= it.value());
        });
    }
    // Facts may have changed under equal books: the item model writes only
    // rows that differ, so an unchanged library redraws nothing.
    recompute();
}

void LibraryController::scheduleReload()
{
    m_reloadDebounce.cancel();
    m_reloadDebounce = CancellationToken();
    (void)debounceReload(m_reloadDebounce);
}

QCoro::Task<void> LibraryController::debounceReload(CancellationToken token)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool quiet
        = co_await clock().sleepFor(std::chrono::milliseconds(reloadDebounceMs), token);
    if (quiet && *alive)
        reloadBooks();
}

// ---- What is shown ------------------------------------------------------------------------------

void LibraryController::recompute()
{
    QList<LibraryBook> kept = m_filter.apply(m_books, facts());
    if (!m_leaving.isEmpty())
        kept.removeIf([this](const LibraryBook &book) { return m_leaving.contains(book.id); });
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
    m_selection->prune(visible);

    QHash<QString, QString> statusTexts;
    for (const LibraryBook &book : std::as_const(m_displayed)) {
        if (const std::optional<BookStatusLine> line = displayModel(book.id).statusLine())
            statusTexts.insert(book.id, line->text);
    }
    m_model->setStatusTexts(statusTexts);
    Q_EMIT itemsChanged();
}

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
    if (!m_hasLoaded || !m_items.isEmpty() || importEntry())
        return EmptyState::none;
    return m_scope.isAll() ? EmptyState::library : EmptyState::favoritesFolder;
}

void LibraryController::handleImportEntry(LibraryImportEntry entry)
{
    switch (entry) {
    case LibraryImportEntry::importFiles:
        presentImportPanel();
        return;
    case LibraryImportEntry::addBooks:
        if (!m_scope.isAll())
            Q_EMIT bookPickerRequested();
        return;
    }
}

QList<BookListItem> LibraryController::placeholders() const
{
    const CloudImportCoordinator *cloud = m_services.cloudImport;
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
    LibraryPrefs::storeSortKey(*m_services.defaults, key);
    if (key == m_sortKey)
        return;
    m_sortKey = key;
    Q_EMIT displayOptionsChanged();
    recompute();
}

void LibraryController::setViewMode(LibraryViewMode mode)
{
    LibraryPrefs::storeViewMode(*m_services.defaults, mode);
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    Q_EMIT displayOptionsChanged();
}

QList<LibraryFormatGroup> LibraryController::availableFormats() const
{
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
    return m_hasLoaded && m_scope.isAll() && m_books.isEmpty() && m_items.isEmpty();
}

bool LibraryController::isCollectionEmpty() const
{
    return m_hasLoaded && !m_scope.isAll() && m_books.isEmpty();
}

// ---- Selection gestures -------------------------------------------------------------------------

void LibraryController::handleBookClick(const QString &bookId, Qt::KeyboardModifiers modifiers)
{
    Q_EMIT searchFocusCleared();
    if (modifiers & Qt::ControlModifier)
        m_selection->toggle(bookId);
    else if (modifiers & Qt::ShiftModifier)
        m_selection->extendSelection(bookId, displayedIds());
    else if (m_selection->isInSelectionMode())
        m_selection->toggle(bookId);
    else
        openBook(bookId, false);
}

void LibraryController::updateMarquee(const QRectF &rect, const QHash<QString, QRectF> &itemFrames)
{
    m_marquee = rect;
    QSet<QString> touched;
    const QString entryId = LibraryImportEntries::itemId();
    for (auto it = itemFrames.cbegin(); it != itemFrames.cend(); ++it) {
        if (it.key() != entryId && it.value().intersects(rect))
            touched.insert(it.key());
    }
    m_selection->setSelectedIds(touched);
}

void LibraryController::endMarquee() { m_marquee.reset(); }

void LibraryController::enterSelectionMode() { m_selection->setActive(true); }

void LibraryController::exitSelectionMode() { m_selection->exitSelection(); }

void LibraryController::clickOutsideList()
{
    if (!m_selection->isInSelectionMode())
        return;
    QMetaObject::invokeMethod(this, &LibraryController::exitSelectionMode, Qt::QueuedConnection);
}

void LibraryController::toggleSelectAll()
{
    const QStringList ids = displayedIds();
    m_selection->toggleAll(QSet<QString>(ids.cbegin(), ids.cend()));
}

QList<LibraryBook> LibraryController::selectedBooks() const
{
    QList<LibraryBook> selected;
    for (const LibraryBook &book : m_books) {
        if (m_selection->selectedIds().contains(book.id))
            selected.append(book);
    }
    return selected;
}

BookContextMenu LibraryController::contextMenu(const QString &bookId, bool isSignedIn) const
{
    BookContextMenuContext context;
    for (const LibraryBook &book : std::as_const(m_displayed)) {
        if (book.id == bookId)
            context.book = book;
    }
    const LibraryBookFacts bookFacts = facts().value(bookId);
    context.book.id = bookId;
    context.isDownloaded = bookFacts.locallyReadable;
    context.isSignedIn = isSignedIn;
    context.selectedBookIds = m_selection->selectedIds();
    context.allBooks = m_displayed;
    if (!m_scope.isAll())
        context.currentCollection = BookActionMenuInput::CollectionRef { m_scope.id, m_scope.name };
    context.digestReady = bookFacts.vectorReady;
    context.vectorExpired = bookFacts.vectorExpired;
    context.cloudImport = m_services.cloudImport;
    context.cloudDigestReady = m_services.cloudDigestReady;
    return context.menu();
}

void LibraryController::runSelectionAction(BookSelectionAction action)
{
    if (action == BookSelectionAction::markRead)
        markAsRead(selectedBooks());
    else
        confirmBulkDelete(selectedBooks());
}

// ---- Opening -------------------------------------------------------------------------

void LibraryController::openBook(const QString &bookId, bool openWhenReady)
{
    if (bookHasConflict(bookId)) {
        // The alert asks first; the book opens once a version is chosen.
        std::optional<BookConflictDetails> details;
        if (m_services.conflictDetails)
            details = m_services.conflictDetails(bookId);
        else if (m_services.sync)
            details = m_services.sync->resolver().conflictDescriptions(bookId);
        if (!details)
            details = BookConflictDetails { bookId, QString(), QString() };
        m_conflictDetails = details;
        Q_EMIT conflictChanged();
        presentConflictAlert();
        return;
    }
    if (facts().value(bookId).locallyReadable) {
        setOpenBook(bookId);
        return;
    }
    const std::optional<BookDownloadState> state = downloadState(bookId);
    if (state && state->kind == BookDownloadState::Kind::failed
        && CloudFailureGuidance::presentCloudCopyProblemIfNeeded(bookId, state->reason,
                                                                 guidanceServices()))
        return; // fetching the damaged copy again would fail the same way
    if (state && state->isBusy())
        return; // the fetch under way goes on
    setDownloadState(bookId, BookDownloadState::fetching());
    (void)fetchAndOpen(bookId, openWhenReady);
}

QCoro::Task<void> LibraryController::fetchAndOpen(QString bookId, bool openWhenReady)
{
    const std::shared_ptr<bool> alive = m_alive;
    Expected<void> fetched = Error(QStringLiteral("folivo.library"), 1,
                                   QStringLiteral("Books cannot be fetched from the account."));
    if (m_services.fetchBook) {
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
        const QString message = fetched.error().localizedDescription == problem
            ? problem
            : tr("Sync incomplete. Tap to retry.");
        setDownloadState(bookId, BookDownloadState::failedWith(message));
        showToast(message);
        co_return;
    }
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

std::optional<BookDownloadState> LibraryController::downloadState(const QString &bookId) const
{
    return m_downloads->state(bookId);
}

BookDisplayModel LibraryController::displayModel(const QString &bookId) const
{
    BookDisplayModel::Sources sources;
    sources.cloudImport = m_services.cloudImport;
    sources.hasConflict = [this](const QString &id) { return bookHasConflict(id); };
    sources.syncProblem = m_services.syncProblem;
    return BookDisplayModel::make(bookId, downloadState(bookId), sources);
}

void LibraryController::setDownloadState(const QString &bookId,
                                         const std::optional<BookDownloadState> &state)
{
    m_downloads->set(bookId, state);
}

bool LibraryController::isLocallyReadable(const QString &bookId) const
{
    return facts().value(bookId).locallyReadable;
}

TongduGridBadge::Facts LibraryController::digestFacts(const QString &bookId) const
{
    TongduGridBadge::Facts f;
    const LibraryBookFacts bookFacts = facts().value(bookId);
    f.readable = bookFacts.locallyReadable;
    f.vectorsReady = bookFacts.vectorReady;
    if (m_services.cloudDigestReady)
        f.accountReady = m_services.cloudDigestReady(bookId);
    if (const CloudImportCoordinator *cloud = m_services.cloudImport) {
        f.inFlight = cloud->isProcessing(bookId);
        for (const CloudImportProgress &progress : cloud->inFlight())
            f.inFlight = f.inFlight || progress.bookId == bookId;
        const std::optional<CloudImportFailure> &current = cloud->failure();
        f.failed = (current && current->bookId == bookId) || cloud->storedFailure(bookId);
    }
    // Neither the recognised-pages store nor the automatic-processing
    // check feeds the library yet; they only tell "pending" from "hidden",
    // which the row style draws alike.
    return f;
}

bool LibraryController::bookHasConflict(const QString &bookId) const
{
    if (m_services.hasConflict)
        return m_services.hasConflict(bookId);
    return m_services.sync && m_services.sync->resolver().hasConflict(bookId);
}

std::optional<QString> LibraryController::conflictBookId() const
{
    if (!m_conflictDetails)
        return std::nullopt;
    return m_conflictDetails->bookID;
}

QString LibraryController::conflictMessage(const BookConflictDetails &details)
{
    return details.differencesDescription + QStringLiteral("\n\n")
        + tr("Choose which version to keep. The other will be overwritten.");
}

void LibraryController::presentConflictAlert()
{
    LivoDialogCenter *dialogs = m_services.dialogs;
    if (!dialogs || !m_conflictDetails)
        return;
    LivoDialogSpec spec;
    spec.title = tr("This book has changes on another device");
    spec.message = conflictMessage(*m_conflictDetails);
    spec.actions = {
        LivoDialogSpec::Action::make(
            tr("Keep This Device's Version"), LivoDialogSpec::Action::Role::normal,
            [this](const LivoDialogSpec::Outcome &) { chooseConflictVersion(true); }),
        LivoDialogSpec::Action::make(
            tr("Keep Cloud Version"), LivoDialogSpec::Action::Role::normal,
            [this](const LivoDialogSpec::Outcome &) { chooseConflictVersion(false); }),
    };
    spec.cancelTitle = tr("Cancel");
    // Cancel, or the centre closing the alert: the conflict stays pending.
    const std::shared_ptr<bool> alive = m_alive;
    spec.onCancel = [this, alive] {
        if (*alive)
            dismissConflict();
    };
    dialogs->present(spec);
}

void LibraryController::dismissConflict()
{
    if (!m_conflictDetails)
        return;
    m_conflictDetails.reset();
    Q_EMIT conflictChanged();
}

void LibraryController::chooseConflictVersion(bool keepLocal)
{
    if (!m_conflictDetails)
        return;
    const QString bookId = m_conflictDetails->bookID;
    // The alert closes before the sync engine settles the conflict.
    dismissConflict();
    if (m_services.resolveConflict)
        m_services.resolveConflict(bookId, keepLocal);
    else if (m_services.sync)
        m_services.sync->resolver().resolveBookConflict(bookId, keepLocal);
    recompute(); // the badge goes with the conflict
    proceedFromConflict(bookId);
}

void LibraryController::proceedFromConflict(const QString &bookId)
{
    dismissConflict();
    for (const LibraryBook &book : std::as_const(m_books)) {
        if (book.id == bookId) {
            openBook(bookId, false);
            return;
        }
    }
}

// ---- Notices -------------------------------------------------------------------------

std::optional<LibraryNotice> LibraryController::notice() const
{
    if (m_error)
        return LibraryNotice { *m_error, LibraryNotice::Kind::error, false };
    if (m_toast) {
        const bool offersView = *m_toast == tr("Moved to Recently Deleted");
        return LibraryNotice { *m_toast, LibraryNotice::Kind::toast, offersView };
    }
    return std::nullopt;
}

void LibraryController::showToast(const QString &text)
{
    m_toast = text;
    Q_EMIT noticeChanged();
    (void)hideToastLater(text);
}

QCoro::Task<void> LibraryController::hideToastLater(QString text)
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await clock().sleepFor(std::chrono::milliseconds(toastMs));
    // A newer toast has its own timer.
    if (!*alive || m_toast != text)
        co_return;
    m_toast.reset();
    Q_EMIT noticeChanged();
}

void LibraryController::showError(const QString &text)
{
    m_error = text;
    Q_EMIT noticeChanged();
}

void LibraryController::closeError()
{
    if (!m_error)
        return;
    m_error.reset();
    Q_EMIT noticeChanged();
}

void LibraryController::showCollectionChange(int added, int removed)
{
    added = qMax(added, 0);
    removed = qMax(removed, 0);
    if (added > 0 && removed > 0)
        showToast(tr("Added %1, removed %2").arg(added).arg(removed));
    else if (added > 0)
        showToast(tr("Added %1").arg(added));
    else if (removed > 0)
        showToast(tr("Removed %1").arg(removed));
}

QString LibraryController::deletionError() const
{
    return m_services.trash ? m_services.trash->deletionError() : QString();
}

void LibraryController::dismissDeletionError()
{
    if (m_services.trash)
        m_services.trash->setDeletionError(QString());
}

void LibraryController::considerCloudFailure()
{
    CloudImportCoordinator *cloud = m_services.cloudImport;
    const std::optional<CloudImportFailure> failure = cloud->failure();
    if (!failure || !failure->bookId || cloud->isProcessing(*failure->bookId))
        return;
    // Only the failure still recorded for its book raises a dialog: one the
    // book has since moved past (a newer failure, a finished digest) is stale.
    if (cloud->failure(*failure->bookId) != failure)
        return;
    // A dialog raised for the failure's serial by any library view ends it.
    CloudFailureClaim &claim
        = m_services.cloudFailureClaim ? *m_services.cloudFailureClaim : m_ownClaim;
    if (cloud->failureSerial() == claim.claimedSerial)
        return;
    claim.claimedSerial = cloud->failureSerial();
    m_cloudFailure = failure;
    Q_EMIT cloudFailureDialogChanged();
    // A button whose screen this window lacks is left out rather than
    // offered to do nothing.
    CloudFailureHandlers handlers;
    handlers.onOpenSettings = m_services.openSettings;
    QPointer<LibraryController> self(this);
    handlers.onSignIn = [self] {
        if (self)
            self->requestSignIn();
    };
    handlers.onChooseFile = [self] {
        if (self)
            self->presentImportPanel();
    };
    CloudFailureGuidance::present(*failure, handlers, guidanceServices());
}

CloudFailureGuidance::Services LibraryController::guidanceServices() const
{
    CloudFailureGuidance::Services s;
    s.defaults = m_services.defaults;
    s.dialogs = m_services.dialogs;
    s.cloudImport = m_services.cloudImport;
    // From what the last load read, so that no book file is read here.
    QPointer<const LibraryController> self(this);
    s.hasCurrentVectorIndex
        = [self](const QString &bookId) { return self && self->facts().value(bookId).vectorReady; };
    s.bookTitle = [self](const QString &bookId) -> std::optional<QString> {
        if (self) {
            for (const LibraryBook &book : self->m_books) {
                if (book.id == bookId)
                    return book.title;
            }
        }
        return std::nullopt;
    };
    s.openUrl = m_services.openUrl;
    s.supportAddress = m_services.supportAddress;
    s.openCloudSpaceSettings = m_services.openCloudSpaceSettings;
    return s;
}

void LibraryController::presentDeletionError()
{
    LivoDialogCenter *dialogs = m_services.dialogs;
    const QString text = deletionError();
    if (!dialogs || text.isEmpty())
        return;
    // Every library window hears the store: the alert is raised once.
    const QString title = tr("Delete Book");
    const auto same
        = [&](const LivoDialogSpec &spec) { return spec.title == title && spec.message == text; };
    if ((dialogs->current() && same(*dialogs->current()))
        || std::any_of(dialogs->queue().cbegin(), dialogs->queue().cend(), same))
        return;
    LivoDialogSpec spec;
    spec.title = title;
    spec.message = text;
    QPointer<LibraryController> self(this);
    spec.cancelTitle = tr("OK");
    spec.onCancel = [self] {
        if (self)
            self->dismissDeletionError();
    };
    dialogs->present(spec);
}

void LibraryController::dismissCloudFailureDialog()
{
    if (!m_cloudFailure)
        return;
    m_cloudFailure.reset();
    Q_EMIT cloudFailureDialogChanged();
}

void LibraryController::openSettings()
{
    if (m_services.openSettings)
        m_services.openSettings();
    Q_EMIT settingsRequested();
}

void LibraryController::checkForUpdates()
{
    if (m_services.checkForUpdates)
        m_services.checkForUpdates();
}

void LibraryController::removeOrCancel(const BookPlaceholderItem &item)
{
    CloudImportCoordinator *cloud = m_services.cloudImport;
    if (!cloud)
        return;
    switch (item.source) {
    case BookPlaceholderItem::Source::cloudFailed:
        // Only the failure it shows: a newer one stays.
        if (cloud->failure() && BookPlaceholderItem::fromFailure(*cloud->failure()).id == item.id)
            cloud->setFailure(std::nullopt);
        break;
    case BookPlaceholderItem::Source::cloudInFlight:
        if (item.filePath)
            cloud->cancelFile(*item.filePath);
        break;
    }
}

void LibraryController::explainPlaceholder(const BookPlaceholderItem &item)
{
    showToast(item.tapMessage());
}

void LibraryController::presentImportPanel() { Q_EMIT importPanelRequested(); }

void LibraryController::requestSignIn()
{
    if (m_services.signIn)
        m_services.signIn();
    if (m_loginRequested)
        return;
    m_loginRequested = true;
    Q_EMIT loginSheetChanged();
}

void LibraryController::dismissLoginSheet()
{
    if (!m_loginRequested)
        return;
    m_loginRequested = false;
    Q_EMIT loginSheetChanged();
}

void LibraryController::showRecentlyDeleted() { Q_EMIT recentlyDeletedRequested(); }

// ---- Library-wide search ----------------------------------------------------------------------

void LibraryController::openLibrarySearch()
{
    if (!m_librarySearch)
        return;
    if (!m_librarySearchOpen) {
        m_librarySearchOpen = true;
        Q_EMIT librarySearchChanged();
    }
    (void)loadSearchBooks();
}

QCoro::Task<void> LibraryController::loadSearchBooks()
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 generation = ++m_searchBooksGeneration;
    std::function<LibrarySnapshot()> loader = poolLoader();
    auto job
        = [loader] { return LibraryPrefs::sortedBooks(LibrarySortKey::recent, loader().books); };
    QList<LibraryBook> books = co_await QtConcurrent::run(std::move(job));
    if (!*alive || generation != m_searchBooksGeneration)
        co_return;
    m_globalSearchBooks = std::move(books);
    Q_EMIT librarySearchChanged();
    if (m_librarySearch && !m_librarySearch->query().isEmpty())
        m_librarySearch->search(m_librarySearch->query(), m_globalSearchBooks);
}

void LibraryController::closeLibrarySearch()
{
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
    PendingSearchJumpStore::saveTarget(defaults, hit.jump, bookId);
    if (m_librarySearch)
        PendingSearchJumpStore::saveQuery(defaults, m_librarySearch->query(), bookId);
    PendingSearchJumpStore::saveOrdinal(defaults, hit.unitOrdinal, bookId);
    closeLibrarySearch();
    openBook(bookId);
}

} // namespace folivo
