#pragma once

#include "library/store/BookMeta.h"
#include "library/store/Bookmarks.h"
#include "library/store/ReadingProgress.h"
#include "reader/area/ReaderProgressRecord.h"
#include "reader/epub/VisibleTracker.h"
#include "reader/layout/PdfFitMode.h"
#include "search/SearchServices.h"
#include "service/BookContentResponse.h"
#include "telemetry/PerfSpan.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace folivo {

class AccountSyncStorage;
class AccountSyncTrigger;
class Analytics;
class Clock;
class Defaults;
class NotificationCenter;
class ReaderSearchController;

// What the reader screen does with a key press, decided without widgets.
enum class ReaderKeyAction {
    pass,
    openSearch, // Ctrl+F: opens the search panel, or focuses its field
    findNext, // F3, Ctrl+G: the next text match
    findPrevious, // Shift+F3, Ctrl+Shift+G: the previous text match
    closeSearchBar,
    closeSearchCapsule,
    exitDiscussFullScreen,
    toggleDiscussPanel,
    nextPage,
    previousPage
};

// Where the key press happens, as far as the decision needs it.
struct ReaderKeyContext
{
    bool inReaderWindow = true; // the press belongs to the reader's window
    bool sheetShown = false; // a dialog or sheet is over the window
    bool contentLoaded = false;
    bool isPdf = false;
    bool searchBarOpen = false;
    bool findEnabled = false; // the book can be searched from the toolbar
    bool searchCapsuleShown = false;
    bool discussFullScreen = false;
    bool textFieldFocused = false; // the composer or a search field has the focus
    // A control of the discussion column has the focus: Tab moves among them.
    bool discussFocused = false;
};

ReaderKeyAction readerKeyAction(int key, Qt::KeyboardModifiers modifiers,
                                const ReaderKeyContext &context);

// The state of the reader screen for one book, without widgets: the stored
// reader preferences, the opening (content, reader document and metadata
// read off the GUI thread), the reading position and its saves, bookmarks,
// citation links, the key decisions, the reader commands and the discussion
// column's open, full-screen and width state. The screen binds its widgets to
// it; every change is announced by changed() (and the finer signals below).
// Main thread only.
class ReaderAreaController : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        Defaults &defaults;
        Clock &clock;
        NotificationCenter &notifications;
        const AccountSyncStorage &storage;
        // Where the opening's usage event goes; none sends nothing.
        Analytics *analytics = nullptr;
        // Told of the book's new reading position when the screen is left,
        // so the account sync sends it; none sends nothing.
        AccountSyncTrigger *syncTrigger = nullptr;
        // What the in-book search stands on; none: the book cannot be searched.
        std::optional<SearchServices> search = std::nullopt;
        // The book's position as the account keeps it: recorded, handed on
        // and offered from another device through it. None: the position is
        // written to the defaults directly and handed on through the trigger.
        ReadingProgress *readingProgress = nullptr;
    };

    enum class Opening { loading, ready, failed };
    Q_ENUM(Opening)

    // The cover stays at least this long after the screen was made, so a fast
    // opening does not flash the reader in and out.
    static constexpr qint64 coverMinimumMs = 600;
    // A reader not ready this long after the screen was made shows why it
    // cannot open (with the way back) instead of the cover's spinner.
    static constexpr qint64 readyTimeoutMs = 20000;
    static constexpr qint64 progressSaveDelayMs = 2000;
    // A jump's place is handed to the account as read once the person has
    // stayed on it this long with the window active.
    static constexpr qint64 jumpStayMs = 20000;
    static constexpr double defaultDiscussWidth = 360;
    static constexpr int defaultFontSizeIndex = 4;
    static constexpr int maxFontSizeIndex = 10;

    ReaderAreaController(QString bookId, Services services, QObject *parent = nullptr);
    ~ReaderAreaController() override;

    QString bookId() const { return m_bookId; }

    // ---- Stored preferences ------------------------------------------------------
    int fontSizeIndex() const;
    void setFontSizeIndex(int index);
    bool isDiscussPanelOpen() const;
    void setDiscussPanelOpen(bool open);
    // The column's working width; commitDiscussWidth also stores it.
    double discussWidth() const { return m_discussWidth; }
    void setDiscussWidth(double width);
    void commitDiscussWidth(double width);
    PdfFitMode pdfFitMode() const;
    void setPdfFitMode(PdfFitMode mode);
    bool pdfIsTwoUp() const;
    void setPdfIsTwoUp(bool twoUp);
    bool pdfDarkReading() const;
    void setPdfDarkReading(bool dark);
    // Whether the screen shows its toolbar over a PDF book: the PDF reader
    // asks for it (near the top, scrolling back) and away (scrolling on);
    // a new fit mode brings it back.
    bool pdfToolbarVisible() const { return m_pdfToolbarVisible; }
    void setPdfToolbarVisible(bool visible);

    // ---- Opening -------------------------------------------------------------------
    // Reads the content record, the reader document (reflowable books) and
    // whether the PDF file exists on a worker thread; opened() follows on the
    // main thread. A second call while one runs does nothing.
    void openBook();
    Opening opening() const { return m_opening; }
    const std::optional<BookContentResponse> &content() const { return m_content; }
    // The reader document read with the content, handed over once: the reader
    // made from it keeps what it serves, and a large book's document as read
    // is some 9 MB that no one would need again.
    std::optional<QString> takePreloadedReaderHtml() { return std::exchange(m_readerHtml, {}); }
    const std::optional<LocalBookStore::BookMeta> &jacketMeta() const { return m_meta; }
    // The book's cover file for the opening cover, once looked up (off the
    // GUI thread); none when it has none.
    const std::optional<QString> &jacketCoverPath() const { return m_coverPath; }
    // The loaded content's format, else the metadata's.
    std::optional<QString> effectiveFormat() const;
    // The content is loaded and its format is "pdf".
    bool isPdfBook() const;
    // A PDF book whose original file is not in the library.
    bool isPdfFileMissing() const { return m_pdfMissing; }
    QString pdfFilePath() const;
    // The page (from 1) a PDF book will open at, when that is known before
    // its content is read: its metadata says PDF and no search jump waits to
    // choose the page. The screen opens the file meanwhile.
    std::optional<int> earlyPdfPage() const;
    // Why the book cannot be shown (a missing or unreadable content file).
    QString failureText() const { return m_failureText; }
    QString title() const;
    QDateTime openedAt() const { return m_openedAt; }

    // The reader is ready: a PDF once its content is loaded, a reflowable
    // book once its page painted (setReaderReady).
    bool isReaderReady() const;
    void setReaderReady();
    // The reader could not show the book (its page failed to load).
    void setReaderFailed();
    bool isCoverDismissed() const { return m_coverDismissed; }

    // ---- Position ----------------------------------------------------------------
    int selectedPage() const { return m_selectedPage; }
    void setSelectedPage(int page);
    // A position of this book recorded on another device, brought by the
    // account when the book opened; shown as an alert until answered.
    const std::optional<RemoteProgressPrompt> &remoteProgressPrompt() const
    {
        return m_remotePrompt;
    }
    // "Go to": moves to the prompt's position and keeps it.
    void acceptRemoteProgress();
    // "Ignore": stays, and this reader's position is kept.
    void dismissRemoteProgress();
    // The open PDF document's page count; 0 while none is open.
    int pdfPageCount() const { return m_pdfPageCount; }
    void setPdfPageCount(int count);
    // The units on screen, filled by the reflowable reader.
    std::shared_ptr<VisibleTracker> visibleTracker() const { return m_tracker; }
    // The reflowable reader reported the units on screen.
    void readerProgressChanged();
    // Whether a position has been reported since the book opened: until
    // then nothing is saved or bookmarked, so the stored position survives.
    bool isPositionKnown() const;
    // The current unit of a reflowable book, once its reader reported one.
    std::optional<QString> currentReflowPosition() const;
    std::optional<QString> currentChapterId() const;

    void restoreReadingPosition();
    // Takes the first position reported after a restore as its landing.
    void noteRestoreLanding();
    // The person's own hand moves the reading place (a page key, a click or
    // the wheel over the book, a chevron, the scrubber, the contents, a jump,
    // a text-size or fit change): what the reader reports from now on is
    // their reading, however soon it comes; reports before it are the page
    // laying itself out.
    void notePersonMove();
    // The layout panel changed the reader preference `key` while the person
    // worked it: one that lays the text out again (the font, margins,
    // spacing, alignment, the reading mode, a PDF's page mode) is their
    // move, as a text-size change is, though not reading on from a jump.
    void layoutPreferenceChanged(const QString &key);
    void scheduleProgressSave();
    void saveProgressNow();
    // The screen goes away: saves the position at once (once per opening).
    void leave();
    // The application was switched away: saves at once and hands a new
    // position to the account sync; keeps the screen.
    void applicationDeactivated();
    // The application became active again: a jump's place not read on from
    // starts its stay again.
    void applicationActivated();

    // ---- Bookmarks -----------------------------------------------------------------
    const QList<BookmarkEntry> &bookmarks() const { return m_bookmarks; }
    bool isCurrentBookmarked() const { return m_currentBookmarked; }
    void toggleCurrentBookmark();
    void removeBookmark(const QString &position);
    // Shows a reflowable book's bookmark on the page it was made on.
    void jumpToBookmark(const QString &position);
    void jumpToChapter(const QString &chapterId);
    // A page of a PDF picked in its contents.
    void jumpToPage(int page);
    // The reader is about to be taken to `target` without reading (a
    // citation, a bookmark, a search hit): the position it arrives at is
    // not handed on as read; reading on from it is.
    void noteJump(const QString &target);

    // ---- Links, keys and commands --------------------------------------------------
    // How long after the discussion column opened for a quote its composer
    // is asked again to take the focus (the column shows by then).
    static constexpr qint64 composerFocusDelayMs = 100;

    // A "folivo://page/N" or "folivo://uid/U" link from an answer.
    void handleInAppLink(const QString &link);
    // Decides a key press and performs what the screen itself does (Escape,
    // Tab); page keys are left to the reader, which turns its own pages.
    ReaderKeyAction handleKey(int key, Qt::KeyboardModifiers modifiers, ReaderKeyContext context);

    void zoomIn();
    void zoomOut();
    void resetZoom();
    void toggleDiscussPanel() { setDiscussPanelOpen(!isDiscussPanelOpen()); }
    void focusDiscuss();
    // "Contents & Navigation" has somewhere to go: the pages of an open PDF,
    // the chapters of any other book. changed() follows every change.
    bool isNavigationEnabled() const;
    // The open book can be searched (a PDF too). changed() follows every change.
    bool isFindEnabled() const;

    // The in-book search: its model, panel, capsule and jumps.
    ReaderSearchController &search() const { return *m_search; }
    bool isSearchBarOpen() const;
    void setSearchBarOpen(bool open);
    // The toolbar's search button and Ctrl+F: opens the in-book search
    // panel, or focuses the field of the panel already shown.
    void openSearchBar();
    bool isDiscussFullScreen() const { return m_discussFullScreen; }
    void setDiscussFullScreen(bool fullScreen);

Q_SIGNALS:
    void changed();
    void opened();
    void selectedPageChanged(int page);
    // An answer's citation took the reader to this page of the PDF (after
    // selectedPageChanged): the view shows it from its top, tinted a moment.
    void citedPageShown(int page);
    // A one-shot request to bring a text unit of the reflowable book into view.
    void scrollRequested(const folivo::ReflowScrollTarget &target);
    void bookmarksChanged();
    void pdfToolbarVisibleChanged(bool visible);
    // A position was written to the progress store.
    void progressSaved(const QString &position, double fraction);
    void remoteProgressPromptChanged();

private:
    friend class ReaderSearchController;
    struct Loaded;
    void applyLoaded(const Loaded &loaded);
    void requestScroll(const ReflowScrollTarget &target);
    std::optional<QString> currentPosition() const;
    void refreshCurrentBookmarked();
    void recordProgress(const QString &position, double fraction);
    QCoro::Task<void> offerRemoteProgress();
    std::optional<std::pair<QString, double>> positionToSave() const;
    // The position's unit's first character shown on the page, when the
    // page told it; -1 otherwise (a PDF, scroll mode).
    qint64 positionOffset(const QString &position) const;
    // The person laid the book out again: what shows next is theirs, but a
    // jump's place stays the jump's.
    void noteLayoutChange();
    // The person is taken somewhere without reading: the place it shows next
    // is the jump's, held until they read on or stay.
    void beginJump();
    void landJump(const QString &position, double fraction);
    void startJumpStay(qint64 delayMs = jumpStayMs);
    void scheduleCoverDismissal();
    void reportOpening();
    // A search jump picked in the library waits for the book: it chooses the
    // page, and a PDF's search reading is needed at once for its page count.
    bool searchJumpWaits() const;
    void fail(const QString &text);

    QString m_bookId;
    Services m_services;
    QDateTime m_openedAt;
    Opening m_opening = Opening::loading;
    bool m_loadStarted = false;
    std::optional<BookContentResponse> m_content;
    std::optional<QString> m_readerHtml;
    std::optional<LocalBookStore::BookMeta> m_meta;
    std::optional<QString> m_coverPath;
    bool m_pdfMissing = false;
    PerfSpan m_openSpan;
    ReaderProgressRecord m_progressRecord;
    QString m_failureText;
    bool m_readerReady = false;
    bool m_coverDismissed = false;
    bool m_coverScheduled = false;

    int m_selectedPage = 1;
    int m_pdfPageCount = 0;
    std::shared_ptr<VisibleTracker> m_tracker;
    bool m_reflowPositionReported = false;
    quint64 m_saveGeneration = 0;
    bool m_left = false;
    // The position last written for the book (stored when the screen opened).
    QString m_lastWrittenPosition;
    // A jump is under way: the next position saved, once the reader has
    // moved, is where it landed.
    bool m_jumpPending = false;
    // The stored position was restored and the page has not reported
    // where that put it yet; then the unit it landed on when that is not
    // the stored one, until the reader moves on: no reading of the person's.
    bool m_restoreLanding = false;
    QString m_restoredLanding;
    // Nothing was stored for the book here when it opened: the page it
    // opens at is no one's reading, and nothing is saved until the person
    // has moved from where their first move found it (none: nothing was
    // reported yet).
    bool m_openingHeld = false;
    bool m_personMoved = false;
    // The place a jump landed on, with its unit's first character shown,
    // until the person reads on from it or stays there (jumpStayMs): it is
    // this computer's place, not yet the account's position.
    std::optional<std::pair<QString, qint64>> m_heldPlace;
    bool m_movedSinceLanding = false;
    QDateTime m_jumpAt;
    // The place the restore asked for ("": the book's start).
    QString m_restoredFrom;
    // The landing's unit's first character shown (-1: none known).
    qint64 m_restoredLandingOffset = -1;
    bool m_windowActive = true;
    quint64 m_stayGeneration = 0;
    std::optional<QString> m_positionAtFirstMove;
    std::optional<RemoteProgressPrompt> m_remotePrompt;

    QList<BookmarkEntry> m_bookmarks;
    bool m_currentBookmarked = false;

    double m_discussWidth = defaultDiscussWidth;
    bool m_pdfToolbarVisible = true;
    std::unique_ptr<ReaderSearchController> m_search;
    bool m_discussFullScreen = false;
};

} // namespace folivo
