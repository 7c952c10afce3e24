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
#include "library/window/CloudFailureClaim.h"
#include "library/window/LibraryContentFilter.h"
#include "library/window/LibraryImportEntry.h"
#include "library/window/LibraryPrefs.h"
#include "library/window/LibraryScope.h"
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

// A short notice of the library: a toast that goes by itself, the error
// banner that stays until it is closed, or an offer that stays until it is
// taken (its action) or closed.
struct LibraryNotice
{
    enum class Kind { toast, error, offer };

    QString text;
    Kind kind = Kind::toast;
    // The toast "Moved to Recently Deleted" offers "View" (Recently Deleted).
    bool offersRecentlyDeleted = false;
    // The offer's action (takeNoticeAction()).
    QString actionText;

    friend bool operator==(const LibraryNotice &, const LibraryNotice &) = default;
};

// The library window without its widgets: what it lists, in which order and
// scope, what is selected, its notices, and every library command (open,
// delete, remove download, mark as read, favourite folder, backup export,
// import, digest start, book info save). The grid and the list bind to its
// item model; the window binds to its signals and calls its operations.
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
    static constexpr int toastMs = 2000;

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
    // Completes when the load started last has been applied (or dropped).
    QCoro::Task<void> waitForLoad();
    bool hasLoadedBooks() const { return m_hasLoaded; }
    // A load was started whose result has not been applied yet.
    bool isLoading() const { return m_appliedGeneration != m_generation; }
    quint64 loadGeneration() const { return m_generation; }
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

    // ---- Selection gestures ---------------------------------------------------------------------

    // A click on a book: Ctrl (the command key) toggles it, Shift extends the
    // range over the displayed books, a plain click toggles in selection
    // mode and opens the book otherwise.
    void handleBookClick(const QString &bookId, Qt::KeyboardModifiers modifiers);
    // The rubber band: selects exactly the items whose frames meet it.
    void updateMarquee(const QRectF &rect, const QHash<QString, QRectF> &itemFrames);
    void endMarquee();
    const std::optional<QRectF> &liveMarquee() const { return m_marquee; }
    void enterSelectionMode();
    void exitSelectionMode();
    // A click in the window outside the book list: leaves selection mode on
    // the next turn of the event loop (after the click itself).
    void clickOutsideList();
    // "Select All" / "Deselect All" over the displayed books.
    void toggleSelectAll();
    // The books of the scope that are selected, in library order.
    QList<LibraryBook> selectedBooks() const;
    // The content of the book's context menu: the bulk menu when it is one
    // of several selected books, else the single-book menu's input.
    BookContextMenu contextMenu(const QString &bookId, bool isSignedIn) const;
    // The selection bar's actions on the selected books: mark as read, or
    // the delete confirmation.
    void runSelectionAction(BookSelectionAction action);

    // ---- Opening --------------------------------------------------------------------------------

    void openBook(const QString &bookId, bool openWhenReady = false);
    const std::optional<QString> &selectedBookId() const { return m_openBookId; }
    void closeBook();
    std::optional<BookDownloadState> downloadState(const QString &bookId) const;
    // Where a book's download stands (none: no download); the fetch reports
    // its progress here and the cells' cloud marks follow.
    void setDownloadState(const QString &bookId, const std::optional<BookDownloadState> &state);
    // What the book's cell shows beyond the record (its status line included).
    BookDisplayModel displayModel(const QString &bookId) const;
    // What the book's Digest badge is decided from.
    TongduGridBadge::Facts digestFacts(const QString &bookId) const;
    // The book opens from this device's files (as the last load found).
    bool isLocallyReadable(const QString &bookId) const;
    // The conflict alert's state: present while the alert asks which
    // version of the book to keep (opening a conflicted book fills it and
    // presents the alert through the dialog centre).
    const std::optional<BookConflictDetails> &conflictDetails() const { return m_conflictDetails; }
    std::optional<QString> conflictBookId() const;
    // The alert's message: the differences, a blank line, the question.
    static QString conflictMessage(const BookConflictDetails &details);
    // The alert went away without a choice (Cancel, or closed by the
    // centre): the conflict stays.
    void dismissConflict();
    // The alert's choice: closes it, settles the conflict in the sync engine
    // and proceeds to the book.
    void chooseConflictVersion(bool keepLocal);
    // The alert's "proceed": opens the displayed book again, if still shown.
    void proceedFromConflict(const QString &bookId);

    // ---- Notices --------------------------------------------------------------------------------

    // The notice to show: the error banner wins over the toast, the toast
    // over the offer.
    std::optional<LibraryNotice> notice() const;
    const std::optional<QString> &toastMessage() const { return m_toast; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    void showToast(const QString &text);
    void showError(const QString &text);
    void closeError();
    // The notice's close button: closes the error banner, or declines the
    // offer shown (offered again at the next start).
    void closeNotice();
    // The notice's button: the offer's action, or the toast's "View".
    void takeNoticeAction();
    // "Added 2, removed 1" and the like after the folder picker applied.
    void showCollectionChange(int added, int removed);
    // The trash's error of the last failed move, shown as the alert "Delete Book".
    QString deletionError() const;
    void dismissDeletionError();
    // The cloud failure that the library raises a dialog for (at most one
    // dialog per failure, whichever library sees it first), and the dialog's
    // handlers: sign in, open the settings on their first page, choose a file.
    const std::optional<CloudImportFailure> &cloudFailureDialog() const { return m_cloudFailure; }
    void dismissCloudFailureDialog();
    void openSettings();
    // Whether a settings, sign-in or update screen exists to lead to.
    bool offersSettings() const { return bool(m_services.openSettings); }
    bool offersSignIn() const { return bool(m_services.signIn); }
    bool offersUpdateCheck() const { return bool(m_services.checkForUpdates); }
    void checkForUpdates();

    // ---- Import placeholders --------------------------------------------------------------------

    // A placeholder's one action, as its "Remove" or "Cancel" says (chosen
    // by its source): the failure is dismissed, or the file's import is
    // stopped. Nothing is asked or shown; the placeholder goes with its
    // source when the items are rebuilt.
    void removeOrCancel(const BookPlaceholderItem &item);
    // A click on a placeholder: what it stands for, in the toast.
    void explainPlaceholder(const BookPlaceholderItem &item);

    // ---- Commands -------------------------------------------------------------------------------

    void markAsRead(const QList<LibraryBook> &books);
    // The confirmations of deleting (through the dialog centre).
    void confirmDelete(const LibraryBook &book);
    void confirmBulkDelete(const QList<LibraryBook> &books);
    // Moves the books to Recently Deleted one after the other; only books
    // that moved are reported moved and have their chat history deleted.
    QCoro::Task<void> deleteBooks(QStringList bookIds, bool deleteChatHistory, bool bulk);
    // Starts the removal of each book's download when the account holds a
    // complete copy (and, in bulk, the book is on this device).
    void removeDownloads(const QStringList &bookIds, bool bulk);
    void presentNewFavoriteFolder(const QList<LibraryBook> &books);
    void createFavoriteFolder(const QString &name, const QList<LibraryBook> &books);
    // Exports the book's backup package to the path chosen in the save panel.
    void exportBackup(const LibraryBook &book, const QString &destinationPath);
    // Exports each book's package into the folder, named after its title and
    // made unique there: no export overwrites a file, its own or another's.
    // One failure message once the last job has ended.
    void exportBackups(const QList<LibraryBook> &books, const QString &folderPath);
    // The import's callbacks: failures to the banner, sign-in to the sheet.
    ImportHandlers importHandlers();
    // Asks the window for the import panel (the import command, the empty
    // library's button, the cloud failure dialog's "choose a file").
    void presentImportPanel();
    // The shelf's import entry was activated: the import panel for
    // "Import", the folder's book picker for "Add Books".
    void handleImportEntry(LibraryImportEntry entry);
    // Files chosen in the import panel, or dropped on the library.
    void importFiles(const QStringList &filePaths);
    void importDroppedFiles(const QStringList &filePaths);
    // The duplicate notice's choice: open the existing book, or show it.
    QCoro::Task<void> openExistingBook(QString bookId, bool open);
    void startDigest(const LibraryBook &book);
    const std::optional<QString> &digestConfirmBookId() const { return m_digestConfirmId; }
    void dismissDigestConfirm();
    // Asks (through the dialog centre) whether to stop the book's cloud
    // processing; "Stop Digest" stops it.
    void confirmStopDigest(const LibraryBook &book);
    // Saves an edited title and author (and a new cover); a failure is shown.
    QCoro::Task<void> saveBookInfo(QString bookId, QString title, QString author,
                                   std::optional<QByteArray> coverPng);
    int coverVersion() const { return m_coverVersion; }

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
    // What the book's information reads besides the book and its files:
    // its Digest state, bookmarks and the time now.
    BookInfoGroup::Facts infoFacts(const QString &bookId) const;
    // What the book cards of the views take from the controller's services.
    CloudImportCoordinator *cloudImport() const { return m_services.cloudImport; }
    LivoDialogCenter *dialogs() const { return m_services.dialogs; }
    Defaults *defaults() const { return m_services.defaults; }
    // The book as listed (the scope's books first, then the whole library).
    std::optional<LibraryBook> listedBook(const QString &bookId) const;

    void requestSignIn();
    bool isLoginSheetRequested() const { return m_loginRequested; }
    void dismissLoginSheet();
    void showRecentlyDeleted();

Q_SIGNALS:
    // The scope's books, the displayed list or the items changed.
    void itemsChanged();
    void loaded();
    void scopeChanged();
    void displayOptionsChanged();
    void noticeChanged();
    void deletionErrorChanged();
    void openBookChanged();
    void conflictChanged();
    void downloadStatesChanged();
    void digestConfirmChanged();
    void loginSheetChanged();
    void recentlyDeletedRequested();
    void importPanelRequested();
    // The favorites folder's book picker should open.
    void bookPickerRequested();
    void cloudFailureDialogChanged();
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
    void considerCloudFailure();
    void presentDeletionError();
    CloudFailureGuidance::Services guidanceServices() const;
    void scheduleReload();
    QCoro::Task<void> debounceReload(CancellationToken token);
    QCoro::Task<void> hideToastLater(QString text);
    QCoro::Task<void> takeEarlierAccountBooks();
    QCoro::Task<void> fetchAndOpen(QString bookId, bool openWhenReady);
    void setOpenBook(const std::optional<QString> &bookId);
    bool canRemoveDownload(const QString &bookId) const;
    bool bookHasConflict(const QString &bookId) const;
    void presentConflictAlert();
    void closeReaderIfAmong(const QStringList &bookIds);
    QCoro::Task<void> deleteChatHistory(QStringList bookIds);
    void presentDeleteDialog(const QString &title, const QList<LibraryBook> &books,
                             bool offerRemoveDownload, bool bulk);
    Clock &clock() const;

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
    std::optional<QRectF> m_marquee;
    std::optional<QString> m_openBookId;
    std::optional<BookConflictDetails> m_conflictDetails;
    DownloadProgressStore m_ownDownloads;
    DownloadProgressStore *m_downloads = nullptr;
    std::optional<QString> m_toast;
    std::optional<QString> m_error;
    std::optional<QString> m_digestConfirmId;
    std::optional<CloudImportFailure> m_cloudFailure;
    CloudFailureClaim m_ownClaim;
    bool m_loginRequested = false;
    int m_coverVersion = 0;
    std::unique_ptr<LibrarySearchViewModel> m_librarySearch;
    bool m_librarySearchOpen = false;
    QList<LibraryBook> m_globalSearchBooks;
    quint64 m_searchBooksGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
