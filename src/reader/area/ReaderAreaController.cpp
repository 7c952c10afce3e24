#include "reader/area/ReaderAreaController.h"

#include "library/store/AccountSyncTrigger.h"

#include "import/LibraryReaderDocuments.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/ReadingProgress.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HeapTrim.h"
#include "platform/NotificationCenter.h"
#include "reader/area/ReaderAreaControllerSupport.h"
#include "reader/area/ReaderSearchController.h"
#include "reader/epub/EpubReaderNotifications.h"
#include "reader/epub/ReaderPageKeys.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/pdf/PdfReaderNotifications.h"
#include "reader/pdf/PdfReaderPreferences.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchInputDevice.h"
#include "search/SearchPdfDocument.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporting.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <limits>
#include <utility>

namespace folivo {

namespace ReaderAreaSupport {

QCoro::Task<void> runLater(Clock *clock, std::chrono::milliseconds delay, CancellationToken token,
                           QPointer<QObject> owner, std::function<void()> then)
{
    const bool passed = co_await clock->sleepFor(delay, token);
    if (passed && !token.isCancelled() && owner)
        then();
}

std::optional<int> trailingNumber(const QString &text, QStringView prefix)
{
    const QStringList pieces = text.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    QString last = pieces.last();
    if (!prefix.isEmpty()) {
        if (!last.startsWith(prefix))
            return std::nullopt;
        last = last.mid(prefix.size());
    }
    bool ok = false;
    const int value = last.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace ReaderAreaSupport

ReaderKeyAction readerKeyAction(int key, Qt::KeyboardModifiers modifiers,
                                const ReaderKeyContext &context)
{
    if (!context.inReaderWindow || context.sheetShown || !context.contentLoaded)
        return ReaderKeyAction::pass;
    if (key == Qt::Key_Escape && context.searchBarOpen)
        return ReaderKeyAction::closeSearchBar;
    if (key == Qt::Key_Escape && context.searchCapsuleShown)
        return ReaderKeyAction::closeSearchCapsule;
    const Qt::KeyboardModifiers chord = modifiers
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_F && chord == Qt::ControlModifier
        && (context.findEnabled || context.searchBarOpen))
        return ReaderKeyAction::openSearch;
    if (context.searchBarOpen || context.searchCapsuleShown) {
        if ((key == Qt::Key_F3 && chord == Qt::NoModifier)
            || (key == Qt::Key_G && chord == Qt::ControlModifier))
            return ReaderKeyAction::findNext;
        if ((key == Qt::Key_F3 && chord == Qt::ShiftModifier)
            || (key == Qt::Key_G && chord == (Qt::ControlModifier | Qt::ShiftModifier)))
            return ReaderKeyAction::findPrevious;
    }
    if (key == Qt::Key_Escape && context.discussFullScreen)
        return ReaderKeyAction::exitDiscussFullScreen;
    if (context.textFieldFocused)
        return ReaderKeyAction::pass;
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return ReaderKeyAction::pass;
    if (key == Qt::Key_Tab && !context.discussFocused)
        return ReaderKeyAction::toggleDiscussPanel;
    if (context.isPdf)
        return ReaderKeyAction::pass;
    switch (readerPageKey(key, modifiers)) {
    case ReaderPageKey::next:
        return ReaderKeyAction::nextPage;
    case ReaderPageKey::previous:
        return ReaderKeyAction::previousPage;
    case ReaderPageKey::none:
        break;
    }
    return ReaderKeyAction::pass;
}

struct ReaderAreaController::Loaded
{
    std::optional<BookContentResponse> content;
    std::optional<QString> readerHtml;
    bool pdfMissing = false;
    // What the in-book search reads of a PDF (outline, first pages' text):
    // read with the content only when a search jump waits to be range-checked.
    std::shared_ptr<const SearchPdfDocument> searchPdf;
};

namespace {

// The size of the book's original file, looked up under the book id: the
// EPUB, else the PDF.
std::optional<qint64> bookFileSize(const QString &bookId)
{
    for (const QString &path :
         { LocalBookStore::epubPath(bookId), LocalBookStore::pdfPath(bookId) }) {
        const QFileInfo info(path);
        if (info.isFile())
            return info.size();
    }
    return std::nullopt;
}

} // namespace

ReaderAreaController::ReaderAreaController(QString bookId, Services services, QObject *parent)
    : QObject(parent)
    , m_bookId(std::move(bookId))
    , m_services(services)
    , m_openedAt(services.clock.now())
    , m_progressRecord(m_bookId,
                       { services.defaults, services.clock, services.storage,
                         services.readingProgress, services.syncTrigger })
    , m_tracker(std::make_shared<VisibleTracker>())
    , m_search(std::make_unique<ReaderSearchController>(*this, services.search))
{
    connect(m_search.get(), &ReaderSearchController::changed, this, &ReaderAreaController::changed);
    // The fit mode's default comes from its one-time migration.
    if (!m_services.defaults.contains(ReaderKeys::pdfFitMode))
        PdfReaderPreferences::migrateFitModeOnce(m_services.defaults);
    const QVariant width = m_services.defaults.value(ReaderKeys::discussWidth.name);
    m_discussWidth = width.typeId() == QMetaType::Double ? width.toDouble() : defaultDiscussWidth;
    // Whoever changes the fit mode (the layout panel, another window), the
    // toolbar comes back with it.
    connect(&m_services.defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == ReaderKeys::pdfFitMode.name)
            setPdfToolbarVisible(true);
    });
    // The metadata for the cover: one small file, read now so the cover has
    // its title from the first frame.
    m_meta = LocalBookStore::loadMeta(m_bookId);
    // "Discuss" on a selection asks the composer for the focus: a closed
    // column opens for it.
    m_services.notifications.addObserver(
        EpubReaderNotifications::focusDiscussComposer, this,
        [this](const Notification &) {
            // The composer shown took the focus itself; a hidden one is asked
            // again once it shows.
            if (!isDiscussPanelOpen())
                focusDiscuss();
        },
        NotificationCenter::Delivery::ContextThread);
    // A pull may bring bookmarks set on another device: the open book shows
    // them at once.
    m_services.notifications.addObserver(
        LocalBookStore::libraryDidChange, this,
        [this](const Notification &) {
            if (!m_content)
                return;
            QList<BookmarkEntry> stored = Bookmarks::load(m_bookId);
            if (stored == m_bookmarks)
                return;
            m_bookmarks = std::move(stored);
            refreshCurrentBookmarked();
            Q_EMIT bookmarksChanged();
            Q_EMIT changed();
        },
        NotificationCenter::Delivery::ContextThread);
}

ReaderAreaController::~ReaderAreaController() { ++m_saveGeneration; }

// ---- Preferences ------------------------------------------------------------------

int ReaderAreaController::fontSizeIndex() const
{
    return int(m_services.defaults.get(ReaderKeys::fontSizeIndex));
}

void ReaderAreaController::setFontSizeIndex(int index)
{
    if (index == fontSizeIndex())
        return;
    noteLayoutChange();
    m_services.defaults.set(ReaderKeys::fontSizeIndex, qint64(index));
    Q_EMIT changed();
}

bool ReaderAreaController::isDiscussPanelOpen() const
{
    const QVariant stored = m_services.defaults.value(ReaderKeys::discussPanelOpen.name);
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

void ReaderAreaController::setDiscussPanelOpen(bool open)
{
    if (open == isDiscussPanelOpen() && m_services.defaults.contains(ReaderKeys::discussPanelOpen))
        return;
    m_services.defaults.set(ReaderKeys::discussPanelOpen, open);
    if (!open)
        m_discussFullScreen = false;
    Q_EMIT changed();
}

void ReaderAreaController::setDiscussWidth(double width)
{
    if (qFuzzyCompare(width, m_discussWidth))
        return;
    m_discussWidth = width;
    Q_EMIT changed();
}

void ReaderAreaController::commitDiscussWidth(double width)
{
    setDiscussWidth(width);
    m_services.defaults.set(ReaderKeys::discussWidth, width);
}

PdfFitMode ReaderAreaController::pdfFitMode() const
{
    return PdfFitModes::fromRawValue(m_services.defaults.get(ReaderKeys::pdfFitMode))
        .value_or(PdfFitMode::width);
}

void ReaderAreaController::setPdfFitMode(PdfFitMode mode)
{
    noteLayoutChange();
    m_services.defaults.set(ReaderKeys::pdfFitMode, PdfFitModes::rawValue(mode));
    Q_EMIT changed();
}

void ReaderAreaController::setPdfToolbarVisible(bool visible)
{
    if (m_pdfToolbarVisible == visible)
        return;
    m_pdfToolbarVisible = visible;
    Q_EMIT pdfToolbarVisibleChanged(visible);
}

bool ReaderAreaController::pdfIsTwoUp() const
{
    return m_services.defaults.get(ReaderKeys::pdfIsTwoUp);
}

void ReaderAreaController::setPdfIsTwoUp(bool twoUp)
{
    noteLayoutChange();
    m_services.defaults.set(ReaderKeys::pdfIsTwoUp, twoUp);
    Q_EMIT changed();
}

bool ReaderAreaController::pdfDarkReading() const
{
    return m_services.defaults.get(ReaderKeys::pdfDark(m_bookId));
}

void ReaderAreaController::setPdfDarkReading(bool dark)
{
    m_services.defaults.set(ReaderKeys::pdfDark(m_bookId), dark);
    Q_EMIT changed();
}

// ---- Opening -------------------------------------------------------------------------

void ReaderAreaController::openBook()
{
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    reportOpening();
    auto timeOut = [this] {
        if (!isReaderReady())
            fail(QCoreApplication::translate("ReaderArea",
                                             "This book took too long to open. Please try again."));
    };
    ReaderAreaSupport::runLater(&m_services.clock, std::chrono::milliseconds(readyTimeoutMs),
                                CancellationToken(), QPointer<QObject>(this), std::move(timeOut));
    const QString bookId = m_bookId;
    // The cover first: it is shown while the content loads.
    auto *coverWatcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(coverWatcher, &QFutureWatcher<std::optional<QString>>::finished, this,
            [this, coverWatcher] {
                coverWatcher->deleteLater();
                m_coverPath = coverWatcher->result();
                if (m_coverPath)
                    Q_EMIT changed();
            });
    // The jobs read through the root's library state: each holds a pass of
    // its gate while it reads, and one started after the root began to go
    // reads nothing (its result has no one to go to).
    const std::shared_ptr<WorkGate> gate = LocalBookStore::StoreState::current().workGate();
    coverWatcher->setFuture(QtConcurrent::run([gate, bookId]() -> std::optional<QString> {
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return std::nullopt;
        return LocalBookStore::coverPath(bookId);
    }));
    auto *watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher] {
        watcher->deleteLater();
        applyLoaded(watcher->result());
    });
    const QString format = m_meta && m_meta->format ? *m_meta->format : QStringLiteral("unknown");
    // Reading a PDF for the search opens the file and draws text out of its
    // first pages, under QtPdf's one lock: it holds up the first page unless
    // a search jump needs its page count now.
    const bool jumpWaits = searchJumpWaits();
    watcher->setFuture(QtConcurrent::run([gate, bookId, format, jumpWaits] {
        Loaded loaded;
        const std::optional<WorkGate::Pass> pass = gate->enter();
        if (!pass)
            return loaded;
        loaded.content = LocalBookStore::loadContent(bookId);
        // The opening's breadcrumb needs the file's size: read here, off the
        // GUI thread.
        CrashReporting::bookOpenBreadcrumb(format.toLower(), bookFileSize(bookId));
        if (!loaded.content)
            return loaded;
        if (loaded.content->book.format == QLatin1String("pdf")) {
            loaded.pdfMissing = !QFile::exists(LocalBookStore::pdfPath(bookId));
            if (jumpWaits && !loaded.pdfMissing) {
                if (auto document = SearchPdfDocument::load(LocalBookStore::pdfPath(bookId)))
                    loaded.searchPdf
                        = std::make_shared<const SearchPdfDocument>(std::move(*document));
            }
            return loaded;
        }
        const QString fileName
            = loaded.content->book.fileName.value_or(bookId + QStringLiteral(".epub"));
        loaded.readerHtml = LibraryReaderDocuments::document(bookId, fileName, *loaded.content);
        return loaded;
    }));
}

void ReaderAreaController::reportOpening()
{
    m_openSpan = CrashReporting::startBookOpenSpan();
    CrashReporting::navigationBreadcrumb(QStringLiteral("ReaderAreaView"));
    const QString format = m_meta && m_meta->format ? *m_meta->format : QStringLiteral("unknown");
    m_openSpan.setTag(format.toLower(), QStringLiteral("format"));
    if (m_services.analytics)
        m_services.analytics->track(QStringLiteral("reader_open"),
                                    { { QStringLiteral("format"), format } });
}

void ReaderAreaController::applyLoaded(const Loaded &loaded)
{
    m_content = loaded.content;
    m_readerHtml = loaded.readerHtml;
    m_pdfMissing = loaded.pdfMissing;
    if (!m_meta && m_content)
        m_meta = LocalBookStore::buildMeta(*m_content);
    if (m_opening == Opening::failed) {
        // Given up on already: the failure stays on screen.
    } else if (!m_content) {
        // A cover that waits for a reader that never comes would spin for
        // ever: say what is wrong and offer the way back instead.
        m_opening = Opening::failed;
        m_failureText = QCoreApplication::translate(
            "ReaderArea", "This book cannot be opened: its files are missing or damaged.");
    } else {
        m_opening = Opening::ready;
        if (m_services.readingProgress)
            m_services.readingProgress->beginReadingProgress(m_bookId);
        auto content = std::make_shared<const BookContentResponse>(*m_content);
        // The search's own reading of a PDF (its file opened again, text
        // drawn out of its first pages) waits under QtPdf's one lock for as
        // long as it runs: it starts once the reader has the file open and
        // its first page on the way.
        if (isPdfBook() && m_services.search && !m_pdfMissing && !loaded.searchPdf)
            m_search->pdfBookLoaded(std::move(content), m_pdfPageCount > 0);
        else
            m_search->bookLoaded(std::move(content), loaded.searchPdf);
        // A hit picked in the library search wins over the saved position.
        if (!m_search->applyPendingSearchJump())
            restoreReadingPosition();
        // The account's position is asked for once the book stands where
        // this device left it.
        if (m_services.readingProgress)
            offerRemoteProgress();
    }
    m_bookmarks = Bookmarks::load(m_bookId);
    // Opening a book records its user data for the account (its position,
    // its bookmarks), so that a book read here is known there.
    if (m_services.syncTrigger)
        (void)m_services.syncTrigger->bookUserDataDidChange(m_bookId, m_bookmarks);
    refreshCurrentBookmarked();
    m_openSpan.finish(m_content.has_value());
    Q_EMIT bookmarksChanged();
    Q_EMIT opened();
    Q_EMIT changed();
    scheduleCoverDismissal();
}

std::optional<QString> ReaderAreaController::effectiveFormat() const
{
    if (m_content)
        return m_content->book.format;
    if (m_meta)
        return m_meta->format;
    return std::nullopt;
}

bool ReaderAreaController::isPdfBook() const
{
    return m_content && m_content->book.format == QLatin1String("pdf");
}

QString ReaderAreaController::pdfFilePath() const { return LocalBookStore::pdfPath(m_bookId); }

bool ReaderAreaController::searchJumpWaits() const
{
    return m_services.search.has_value()
        && m_services.defaults.contains(PendingSearchJumpStore::targetPrefix + m_bookId);
}

std::optional<int> ReaderAreaController::earlyPdfPage() const
{
    if (!m_meta || !m_meta->format || m_meta->format->compare(u"pdf", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    if (searchJumpWaits())
        return std::nullopt;
    // Where restoreReadingPosition() will put it.
    const QString stored = m_progressRecord.storedPlace().first;
    if (stored.startsWith(QLatin1String("page-"))) {
        if (const auto page = ReaderAreaSupport::trailingNumber(stored); page && *page >= 1)
            return *page;
    }
    return 1;
}

QString ReaderAreaController::title() const
{
    if (m_content)
        return m_content->book.title;
    return m_meta ? m_meta->title : QString();
}

bool ReaderAreaController::isReaderReady() const
{
    if (!m_content || m_opening == Opening::failed)
        return false;
    return isPdfBook() || m_readerReady;
}

void ReaderAreaController::setReaderReady()
{
    if (m_readerReady)
        return;
    m_readerReady = true;
    // The book's document is with the page now: what reading and preparing it
    // freed (a large book's, a hundred MiB) goes back to the system.
    trimFreedHeapSoon();
    Q_EMIT changed();
    scheduleCoverDismissal();
}

void ReaderAreaController::setReaderFailed()
{
    fail(QCoreApplication::translate("ReaderArea",
                                     "This book's pages could not be prepared for reading."));
}

void ReaderAreaController::fail(const QString &text)
{
    if (m_opening == Opening::failed || isReaderReady())
        return;
    m_opening = Opening::failed;
    m_failureText = text;
    m_openSpan.finish(false);
    Q_EMIT changed();
}

void ReaderAreaController::scheduleCoverDismissal()
{
    if (m_coverDismissed || m_coverScheduled || !isReaderReady())
        return;
    m_coverScheduled = true;
    const qint64 elapsed = m_openedAt.msecsTo(m_services.clock.now());
    const auto delay = std::chrono::milliseconds(std::max<qint64>(0, coverMinimumMs - elapsed));
    auto dismiss = [this] {
        m_coverDismissed = true;
        Q_EMIT changed();
    };
    ReaderAreaSupport::runLater(&m_services.clock, delay, CancellationToken(),
                                QPointer<QObject>(this), std::move(dismiss));
}

// ---- Bookmarks -----------------------------------------------------------------------

namespace {

// A new bookmark's label: its page in a PDF, else its chapter's title.
QString readerBookmarkLabel(const BookContentResponse &content, bool isPdf, int page,
                            const QString &position)
{
    if (isPdf)
        return QStringLiteral("Page ") + QString::number(page);
    const QString fallback = QCoreApplication::translate("ReaderArea", "Bookmark");
    const QList<Unit> &units = content.units;
    const auto unit = std::find_if(units.begin(), units.end(),
                                   [&](const Unit &u) { return u.uid == position; });
    if (unit == units.end())
        return fallback;
    for (const Chapter &chapter : content.chapters) {
        if (chapter.id == unit->chapterId)
            return chapter.title;
    }
    return fallback;
}

bool hasBookmarkAt(const QList<BookmarkEntry> &bookmarks, const QString &position)
{
    return std::any_of(bookmarks.begin(), bookmarks.end(),
                       [&](const BookmarkEntry &e) { return e.position == position; });
}

} // namespace

std::optional<QString> ReaderAreaController::currentPosition() const
{
    if (!m_content)
        return std::nullopt;
    if (isPdfBook())
        return Bookmarks::pagePosition(m_selectedPage);
    return currentReflowPosition();
}

void ReaderAreaController::toggleCurrentBookmark()
{
    const auto position = currentPosition();
    if (!position)
        return;
    if (hasBookmarkAt(m_bookmarks, *position)) {
        m_bookmarks = Bookmarks::remove(*position, m_bookId);
    } else {
        BookmarkEntry entry;
        entry.position = *position;
        entry.label = readerBookmarkLabel(*m_content, isPdfBook(), m_selectedPage, *position);
        entry.createdAt = m_services.clock.now();
        // Another screen may have stored it meanwhile: add() then only reloads.
        m_bookmarks = Bookmarks::add(entry, m_bookId);
    }
    refreshCurrentBookmarked();
    Q_EMIT bookmarksChanged();
    Q_EMIT changed();
}

void ReaderAreaController::removeBookmark(const QString &position)
{
    m_bookmarks = Bookmarks::remove(position, m_bookId);
    refreshCurrentBookmarked();
    Q_EMIT bookmarksChanged();
    Q_EMIT changed();
}

void ReaderAreaController::jumpToBookmark(const QString &position)
{
    if (!m_content)
        return;
    noteJump(position);
    if (isPdfBook()) {
        if (const auto page = Bookmarks::pageNumber(position);
            page && position.startsWith(QLatin1String("page-")))
            setSelectedPage(int(std::clamp<qint64>(
                *page, 1, m_pdfPageCount > 0 ? m_pdfPageCount : std::numeric_limits<int>::max())));
        return;
    }
    // A bookmark is made of the page's first unit, like a saved position: a
    // paragraph that began on the page before would otherwise take the
    // person to that page, not to the one they marked.
    requestScroll({ position, 0.5, 0, true });
}

void ReaderAreaController::jumpToChapter(const QString &chapterId)
{
    if (!m_content)
        return;
    for (const Unit &unit : m_content->units) {
        if (unit.chapterId == chapterId) {
            // A jump, not reading: the chapter's place is this computer's,
            // and the account's once the person reads on or stays.
            noteJump(unit.uid);
            requestScroll({ unit.uid, 0.5, 0 });
            return;
        }
    }
}

void ReaderAreaController::jumpToPage(int page)
{
    if (!m_content)
        return;
    if (m_pdfPageCount > 0)
        page = std::clamp(page, 1, m_pdfPageCount);
    noteJump(Bookmarks::pagePosition(page));
    setSelectedPage(page);
}

void ReaderAreaController::refreshCurrentBookmarked()
{
    if (!m_content)
        return;
    const auto position = currentPosition();
    m_currentBookmarked = position && hasBookmarkAt(m_bookmarks, *position);
}

// ---- Links, keys and commands --------------------------------------------------------

void ReaderAreaController::handleInAppLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("folivo"))
        return;
    setDiscussFullScreen(false);
    const QString last = url.path().section(QLatin1Char('/'), -1);
    if (url.host() == QLatin1String("page")) {
        bool ok = false;
        const int page = last.toInt(&ok, 10);
        if (ok && m_pdfPageCount > 0) {
            noteJump(Bookmarks::pagePosition(std::min(m_pdfPageCount, std::max(page, 1))));
            setSelectedPage(std::min(m_pdfPageCount, std::max(page, 1)));
            Q_EMIT citedPageShown(selectedPage());
        }
    } else if (url.host() == QLatin1String("uid") && !last.isEmpty()) {
        if (!isPdfBook()) {
            // A unit the book does not have would leave the reader where it
            // is anyway; asking for it would only move a stale target around.
            if (m_content
                && std::none_of(m_content->units.begin(), m_content->units.end(),
                                [&](const Unit &unit) { return unit.uid == last; }))
                return;
            noteJump(last);
            requestScroll({ last, 0.5, 0 });
        } else if (const auto page = ReaderAreaSupport::trailingNumber(last, u"p")) {
            noteJump(Bookmarks::pagePosition(
                m_pdfPageCount > 0 ? std::min(m_pdfPageCount, std::max(*page, 1)) : *page));
            setSelectedPage(m_pdfPageCount > 0 ? std::min(m_pdfPageCount, std::max(*page, 1))
                                               : *page);
            Q_EMIT citedPageShown(selectedPage());
        }
    }
}

ReaderKeyAction ReaderAreaController::handleKey(int key, Qt::KeyboardModifiers modifiers,
                                                ReaderKeyContext context)
{
    context.contentLoaded = m_content.has_value();
    context.isPdf = isPdfBook();
    context.searchBarOpen = m_search->isPanelOpen();
    context.findEnabled = isFindEnabled() && m_search->model();
    context.searchCapsuleShown = m_search->isCapsuleShown();
    context.discussFullScreen = m_discussFullScreen && isDiscussPanelOpen();
    const ReaderKeyAction action = readerKeyAction(key, modifiers, context);
    // A key that turns or scrolls the book, pressed over it, is the person's
    // move, whichever reader then acts on it.
    const bool overBook = context.inReaderWindow && !context.sheetShown && context.contentLoaded
        && !context.textFieldFocused && !context.discussFocused;
    const bool endKey = (key == Qt::Key_Home || key == Qt::Key_End)
        && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (overBook && (endKey || readerPageKey(key, modifiers) != ReaderPageKey::none))
        notePersonMove();
    if (action == ReaderKeyAction::closeSearchBar)
        setSearchBarOpen(false);
    else if (action == ReaderKeyAction::closeSearchCapsule)
        m_search->clearSearch();
    else if (action == ReaderKeyAction::openSearch)
        openSearchBar();
    else if (action == ReaderKeyAction::findNext)
        m_search->stepToNextMatch();
    else if (action == ReaderKeyAction::findPrevious)
        m_search->stepToPreviousMatch();
    else if (action == ReaderKeyAction::exitDiscussFullScreen)
        setDiscussFullScreen(false);
    else if (action == ReaderKeyAction::toggleDiscussPanel)
        toggleDiscussPanel();
    return action;
}

void ReaderAreaController::zoomIn()
{
    if (isPdfBook()) {
        notePersonMove();
        m_services.notifications.post(PdfReaderNotifications::zoomIn);
        return;
    }
    if (fontSizeIndex() < maxFontSizeIndex)
        setFontSizeIndex(fontSizeIndex() + 1);
}

void ReaderAreaController::zoomOut()
{
    if (isPdfBook()) {
        notePersonMove();
        m_services.notifications.post(PdfReaderNotifications::zoomOut);
        return;
    }
    if (fontSizeIndex() > 0)
        setFontSizeIndex(fontSizeIndex() - 1);
}

void ReaderAreaController::resetZoom()
{
    if (isPdfBook()) {
        setPdfFitMode(PdfFitMode::width);
        m_services.notifications.post(PdfReaderNotifications::resetZoom);
        return;
    }
    setFontSizeIndex(defaultFontSizeIndex);
}

bool ReaderAreaController::isNavigationEnabled() const
{
    if (!m_content || m_opening == Opening::failed)
        return false;
    if (isPdfBook())
        return !m_pdfMissing && m_pdfPageCount > 0;
    return !m_content->chapters.isEmpty();
}

bool ReaderAreaController::isFindEnabled() const
{
    return m_content && m_opening != Opening::failed && !m_pdfMissing && m_search->model();
}

void ReaderAreaController::focusDiscuss()
{
    setDiscussPanelOpen(true);
    auto post
        = [this] { m_services.notifications.post(EpubReaderNotifications::focusDiscussComposer); };
    ReaderAreaSupport::runLater(&m_services.clock, std::chrono::milliseconds(composerFocusDelayMs),
                                CancellationToken(), QPointer<QObject>(this), std::move(post));
}

void ReaderAreaController::openSearchBar()
{
    if (m_search->isPanelOpen())
        m_services.notifications.post(focusSearchInputNotification);
    else
        m_search->openPanel();
}

bool ReaderAreaController::isSearchBarOpen() const { return m_search->isPanelOpen(); }

void ReaderAreaController::setSearchBarOpen(bool open)
{
    if (open)
        m_search->openPanel();
    else
        m_search->closePanel();
}

void ReaderAreaController::setDiscussFullScreen(bool fullScreen)
{
    if (fullScreen == m_discussFullScreen)
        return;
    m_discussFullScreen = fullScreen;
    Q_EMIT changed();
}

} // namespace folivo
