#pragma once

#include "cloud/processing/CloudFailureGuidance.h"
#include "cloud/processing/TongduGridBadge.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "import/ImportHandlers.h"
#include "library/window/BookContextMenuContext.h"
#include "library/window/BookDisplayModel.h"
#include "library/window/BookInfoGroup.h"
#include "library/window/BookListItem.h"
#include "library/window/BookSelectionAction.h"
#include "library/window/LibraryBookCommands.h"
#include "library/window/LibraryBookStates.h"
#include "library/window/LibraryCloudFailures.h"
#include "library/window/LibraryConflicts.h"
#include "library/window/LibraryContentFilter.h"
#include "library/window/LibraryDeletion.h"
#include "library/window/LibraryImportEntry.h"
#include "library/window/LibraryImportHandOff.h"
#include "library/window/LibraryNotices.h"
#include "library/window/LibraryPrefs.h"
#include "library/window/LibraryScope.h"
#include "library/window/LibraryScreenLinks.h"
#include "library/window/LibrarySelectionGestures.h"
#include "platform/CancellationToken.h"
#include "platform/Expected.h"
#include "platform/RequiredMembers.h"
#include "search/SearchHit.h"
#include "search/SearchServices.h"
#include "service/LibraryBook.h"
#include "sync/engine/BookConflictDetails.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class APIClient;
class AccountSyncCoordinator;
class AccountSyncTrigger;
class BackupExportQueue;
class BookTrashStore;
class Clock;
class CloudImportCoordinator;
class CollectionStore;
class Defaults;
class EarlierAccountBooksOffer;
class ImportService;
class LibraryItemModel;
class LibrarySearchViewModel;
class LibrarySelectionModel;
class LivoDialogCenter;
class NotificationCenter;

// Every book of the library as one load found it, with what the load read
// of each book's files.
struct LibrarySnapshot
{
    QList<LibraryBook> books;
    LibraryFactsMap facts;
};

// The library window without its widgets: what it lists, in which order and
// scope, what is selected, its notices, and every library command (open,
// delete, remove download, mark as read, favourite folder, backup export,
// import, digest start, book info save). The grid and the list bind to its
// item model; the window binds to its signals and calls its operations.
// The controller itself loads the library and keeps the shown list, the
// opened book and the library-wide search; the rest are its parts
// (notices(), gestures(), deletion(), commands(), importing(), states(),
// conflicts(), cloudFailures(), links()), reached through it.
//
// The library is loaded off the GUI thread; a load applies its result only
// while no newer one has started, and updates the item model in place by
// book id. Main thread.
class LibraryController : public QObject
{
    Q_OBJECT
public:
    // What the controller works with; the optional parts make the commands
    // that need them unavailable when absent, never crash.
    struct Services
    {
        Defaults *defaults = nullptr; // required
        NotificationCenter *notifications = nullptr; // "folivo.library.didChange"
        Clock *clock = nullptr; // the debounce and toast waits; required
        CollectionStore *collections = nullptr;
        CloudImportCoordinator *cloudImport = nullptr;
        BookTrashStore *trash = nullptr;
        AccountSyncCoordinator *sync = nullptr;
        AccountSyncTrigger *syncTrigger = nullptr;
        APIClient *api = nullptr;
        ImportService *importService = nullptr;
        LivoDialogCenter *dialogs = nullptr;
        BackupExportQueue *exports = nullptr;
        // The books an older version left in other accounts' folders, offered
        // as a notice.
        EarlierAccountBooksOffer *earlierAccountBooks = nullptr;
        // Every book's download state (the root's); nullptr: one of this
        // controller's own.
        DownloadProgressStore *downloads = nullptr;
        // Shared by the library views; nullptr: one of this controller's own.
        CloudFailureClaim *cloudFailureClaim = nullptr;
        // Reads the whole library (any thread); empty: the library store's listing.
        std::function<LibrarySnapshot()> loadLibrary;
        // Fetches a book that is not on this device from the account (book
        // file sync); empty: books can only be opened from local files.
        std::function<QCoro::Task<Expected<void>>(const QString &bookId)> fetchBook;
        // Whether the sync engine holds an unresolved conflict of the book,
        // what the alert says about it, and the user's choice (true keeps
        // this device's version). Empty: the sync engine's (`sync`).
        std::function<bool(const QString &bookId)> hasConflict;
        std::function<std::optional<BookConflictDetails>(const QString &bookId)> conflictDetails;
        std::function<void(const QString &bookId, bool keepLocal)> resolveConflict;
        // The account's digest mark of a book, when the journal has one.
        std::function<std::optional<bool>(const QString &bookId)> cloudDigestReady;
        // The sync engine's last recorded problem text of a book.
        std::function<std::optional<QString>(const QString &bookId)> syncProblem;
        // The bearer token of the session (signed in when present and not
        // empty); none: signed out.
        std::function<std::optional<QString>()> token;
        // What the library-wide search stands on; none: no library search.
        std::optional<SearchServices> search = std::nullopt;
        // Opens an address outside (the support e-mail of the failure
        // guidance) and the support address; empty: no support e-mail.
        std::function<void(const QUrl &)> openUrl;
        QString supportAddress;
        // The screens outside the library that its controls lead to. While
        // one is empty, the controls leading to it are hidden (the top bar's
        // Settings, the book menu's "Log in to sync across devices", the
        // update badge) rather than offered to do nothing.
        std::function<void()> openSettings;
        // The settings on their Cloud Storage page ("Free Up Space").
        std::function<void()> openCloudSpaceSettings;
        std::function<void()> signIn;
        std::function<void()> checkForUpdates;

        // The required members left empty. Optional by design:
        // `supportAddress` is the build's configuration; `clock`,
        // `loadLibrary`, `token` and the conflict functions have the
        // defaults said above; `fetchBook` (no book file sync exists yet: a
        // book not on this device does not open), `cloudDigestReady` and
        // `syncProblem` (without an account's journal the badge follows this
        // device's index and no problem shows); `openSettings`, `signIn` and `checkForUpdates`
        // (their screens are not built yet: their controls are hidden, as said above).
        QStringList unsetMembers() const
        {
            return RequiredMembers()
                .require("defaults", defaults)
                .require("notifications", notifications)
                .require("collections", collections)
                .require("cloudImport", cloudImport)
                .require("trash", trash)
                .require("sync", sync)
                .require("syncTrigger", syncTrigger)
                .require("api", api)
                .require("importService", importService)
                .require("dialogs", dialogs)
                .require("exports", exports)
                .require("downloads", downloads)
                .require("cloudFailureClaim", cloudFailureClaim)
                .require("earlierAccountBooks", earlierAccountBooks)
                .require("search", search)
                .require("openUrl", openUrl)
                .unset();
        }
    };

    static constexpr int reloadDebounceMs = 300;

    explicit LibraryController(Services services, QObject *parent = nullptr);
    ~LibraryController() override;

    // Reads the whole library as the default loader does (any thread).
    static LibrarySnapshot scanLibrary();

    LibraryItemModel &itemModel() const { return *m_model; }
    LibrarySelectionModel &selection() const { return *m_selection; }

    // ---- Loading --------------------------------------------------------------------------------

    // Shows the cached library at once and loads it again off the GUI thread.
    void reloadBooks();
    // The library came on screen: it is read again, and the crash reporter
    // hears where the user is (the first time, that the launch is over).
    void libraryShown();
    bool hasLoadedBooks() const { return m_hasLoaded; }
    // A load was started whose result has not been applied yet.
    bool isLoading() const { return m_appliedGeneration != m_generation; }
    // The books of the scope, in library order.
    const QList<LibraryBook> &books() const { return m_books; }
    // Every loaded book, or nothing before the first load.
    const std::optional<LibrarySnapshot> &allBooksCache() const { return m_cache; }
    const LibraryFactsMap &facts() const;

    // ---- What is shown --------------------------------------------------------------------------

    const LibraryScope &scope() const { return m_scope; }
    // A new scope leaves selection mode and reloads; the same scope does nothing.
    void setScope(const LibraryScope &scope);
    const LibraryContentFilter &contentFilter() const { return m_filter; }
    void setContentFilter(const LibraryContentFilter &filter);
    void setProgressFilter(ReadingProgressFilter progress);
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    LibrarySortKey sortKey() const { return m_sortKey; }
    void setSortKey(LibrarySortKey key);
    LibraryViewMode viewMode() const { return m_viewMode; }
    void setViewMode(LibraryViewMode mode);
    // The format groups present among the scope's books.
    QList<LibraryFormatGroup> availableFormats() const;

    // The scope's books that pass the filter and the search, sorted.
    const QList<LibraryBook> &displayedBooks() const { return m_displayed; }
    QStringList displayedIds() const;
    // Placeholders (whole library, no filter), then the displayed books.
    // The item model shows the import entry (when there is one) ahead of them.
    const QList<BookListItem> &displayItems() const { return m_items; }
    // The shelf's entry for adding books: none while a content filter is
    // active, in selection mode or while searching; "Add Books" in a
    // favorites folder, "Import" in the whole library.
    std::optional<LibraryImportEntry> importEntry() const;
    // What stands in place of the shelf: nothing while there are items or
    // an import entry to show (or before the first load), else the empty
    // favorites folder in a folder and the empty library otherwise.
    enum class EmptyState { none, favoritesFolder, library };
    EmptyState emptyState() const;
    // The library is empty (after the first load), or the folder scope is.
    bool isLibraryEmpty() const;
    bool isCollectionEmpty() const;

    // ---- Opening --------------------------------------------------------------------------------

    void openBook(const QString &bookId, bool openWhenReady = false);
    const std::optional<QString> &selectedBookId() const { return m_openBookId; }
    void closeBook();
    // Where a book's download stands (none: no download); the fetch reports
    // its progress here and the cells' cloud marks follow.
    void setDownloadState(const QString &bookId, const std::optional<BookDownloadState> &state);

    // The root's clock, which the library's views read the time from too.
    Clock &clock() const;

    // ---- Parts --------------------------------------------------------------------------------

    // Each part works on this controller's state and emits its signals.
    LibraryNotices &notices() { return m_notices; }
    LibraryCloudFailures &cloudFailures() { return m_cloudFailures; }
    LibraryConflicts &conflicts() { return m_conflicts; }
    LibrarySelectionGestures &gestures() { return m_gestures; }
    LibraryDeletion &deletion() { return m_deletion; }
    LibraryBookCommands &commands() { return m_commands; }
    LibraryImportHandOff &importing() { return m_importing; }
    const LibraryBookStates &states() const { return m_states; }
    LibraryScreenLinks &links() { return m_links; }

    // ---- Commands -------------------------------------------------------------------------------

    // The duplicate notice's choice: open the existing book, or show it.
    QCoro::Task<void> openExistingBook(QString bookId, bool open);
    // The book whose digest confirmation is asked for (commands().startDigest).
    const std::optional<QString> &digestConfirmBookId() const { return m_digestConfirmId; }
    void dismissDigestConfirm();

    // ---- Library-wide search -----------------------------------------------------------------
    // The search's model (none without search services). The window shows
    // LibrarySearchPanel over it while isLibrarySearchOpen(), with
    // globalSearchBooks(), and answers the panel's requests with
    // openSearchedBook, openSearchHit and closeLibrarySearch.
    LibrarySearchViewModel *librarySearch() const { return m_librarySearch.get(); }
    bool isLibrarySearchOpen() const { return m_librarySearchOpen; }
    // The toolbar's search: shows the search and loads the books it searches.
    void openLibrarySearch();
    // Every book, most recent first, read off the GUI thread; a query already
    // typed runs again on them. A load overtaken by a newer one is dropped.
    QCoro::Task<void> loadSearchBooks();
    // The loader the pool jobs run: the injected one, else the store's scan
    // holding a pass of the store's gate.
    std::function<LibrarySnapshot()> poolLoader() const;
    const QList<LibraryBook> &globalSearchBooks() const { return m_globalSearchBooks; }
    // Hides the search and stops its work.
    void closeLibrarySearch();
    // A book picked in the search: opened without a target (any jump left
    // for it earlier is forgotten).
    void openSearchedBook(const QString &bookId);
    // A hit picked in the search: its target, the query and the occurrence
    // are left for the reader, which takes them when the book has opened.
    void openSearchHit(const QString &bookId, const SearchHit &hit);

    // A bearer token is stored.
    bool isSignedIn() const;
    // What the book cards of the views take from the controller's services.
    CloudImportCoordinator *cloudImport() const { return m_services.cloudImport; }
    LivoDialogCenter *dialogs() const { return m_services.dialogs; }
    Defaults *defaults() const { return m_services.defaults; }
    // The book as listed (the scope's books first, then the whole library).
    std::optional<LibraryBook> listedBook(const QString &bookId) const;

    void requestSignIn();
    bool isLoginSheetRequested() const { return m_loginRequested; }
    void dismissLoginSheet();

Q_SIGNALS:
    // The scope's books, the displayed list or the items changed.
    void itemsChanged();
    void loaded();
    void scopeChanged();
    void displayOptionsChanged();
    void noticeChanged();
    void deletionErrorChanged();
    void openBookChanged();
    void downloadStatesChanged();
    void digestConfirmChanged();
    void recentlyDeletedRequested();
    void importPanelRequested();
    // The favorites folder's book picker should open.
    void bookPickerRequested();
    // The settings panel, on its first page (the account).
    void settingsRequested();
    // The book should be scrolled into sight (a duplicate shown in the library).
    void revealBookRequested(const QString &bookId);
    // Every click on a book takes the focus from the search field.
    void searchFocusCleared();
    void coverVersionChanged();
    // The library search was shown or hidden, or its books were loaded.
    void librarySearchChanged();

private:
    QCoro::Task<void> load(quint64 generation, LibraryScope scope);
    void applyBooks(const QList<LibraryBook> &books);
    void recompute();
    QList<LibraryBook> booksInScope(const QList<LibraryBook> &all, const LibraryScope &scope) const;
    QList<BookListItem> placeholders() const;
    // Hands the item model the import entry and the display items.
    void applyModelItems();
    void scheduleReload();
    QCoro::Task<void> debounceReload(CancellationToken token);
    QCoro::Task<void> fetchAndOpen(QString bookId, bool openWhenReady);
    void setOpenBook(const std::optional<QString> &bookId);

    // The parts work on the controller's state.
    friend class LibraryNotices;
    friend class LibraryCloudFailures;
    friend class LibraryConflicts;
    friend class LibrarySelectionGestures;
    friend class LibraryDeletion;
    friend class LibraryBookCommands;
    friend class LibraryImportHandOff;
    friend class LibraryBookStates;
    friend class LibraryScreenLinks;

    Services m_services;
    LibraryItemModel *m_model;
    LibrarySelectionModel *m_selection;
    LibraryScope m_scope;
    LibraryContentFilter m_filter;
    QString m_searchText;
    LibrarySortKey m_sortKey;
    LibraryViewMode m_viewMode;
    std::optional<LibrarySnapshot> m_cache;
    QList<LibraryBook> m_books;
    QList<LibraryBook> m_displayed;
    // Books whose move to Recently Deleted runs: their rows go at once. Each
    // stays hidden while the library still lists it, and once moved (the
    // value: the load begun after its move, 0 while it runs) no longer than
    // that load: what it lists is back (restored, imported again).
    QHash<QString, quint64> m_leaving;
    QList<BookListItem> m_items;
    std::optional<LibraryImportEntry> m_modelEntry;
    bool m_hasLoaded = false;
    quint64 m_generation = 0;
    quint64 m_appliedGeneration = 0;
    CancellationToken m_reloadDebounce;
    std::optional<QString> m_openBookId;
    DownloadProgressStore m_ownDownloads;
    DownloadProgressStore *m_downloads = nullptr;
    std::optional<QString> m_digestConfirmId;
    bool m_loginRequested = false;
    std::unique_ptr<LibrarySearchViewModel> m_librarySearch;
    bool m_librarySearchOpen = false;
    QList<LibraryBook> m_globalSearchBooks;
    quint64 m_searchBooksGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    LibraryNotices m_notices { *this };
    LibraryCloudFailures m_cloudFailures { *this };
    LibraryConflicts m_conflicts { *this };
    LibrarySelectionGestures m_gestures { *this };
    LibraryDeletion m_deletion { *this };
    LibraryBookCommands m_commands { *this };
    LibraryImportHandOff m_importing { *this };
    LibraryBookStates m_states { *this };
    LibraryScreenLinks m_links { *this };
};

} // namespace folivo
