/*
 * Answers a query in two passes: title and author matches are published at once, then, after a
 * pause, hits found by a scan on a pool thread. Starting a search or cancelling raises a
 * generation number and cancels the tokens of the work before it, and delayed steps compare their
 * generation before they change results. The pool thread writes to a shared inbox under a mutex
 * and never to the lists; queued calls on the main thread empty the inbox and merge it. The last
 * queued call drains the inbox once more before the scanning flag drops.
 */
#include "search/LibrarySearchViewModel.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace folivo {

// The books a scan has finished and the main thread has not taken yet.
struct LibrarySearchViewModel::ScanInbox
{
    // Guards `results`: the pool thread appends to it while the main thread swaps it out.
    std::mutex lock;
    QList<LibrarySearchScanner::PartialResult> results;
};

LibrarySearchViewModel::LibrarySearchViewModel(const SearchServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

LibrarySearchViewModel::~LibrarySearchViewModel() { stopWork(); }

void LibrarySearchViewModel::setScanning(bool scanning)
{
    // A new query during a scan leaves the flag true through the pause, so the next scan's start
    // emits nothing and listeners see one unbroken scanning period.
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
}

// Cancels without waiting for the pool thread to finish. A scan still winding down holds its own
// reference to the inbox, so letting go of the model's here is enough to drop what it still
// delivers.
void LibrarySearchViewModel::stopWork()
{
    if (m_debounce)
        m_debounce->cancel();
    if (m_scan)
        m_scan->cancel();
    m_debounce.reset();
    m_scan.reset();
    m_inbox.reset();
}

void LibrarySearchViewModel::emptyResults(bool keepFileMatches)
{
    if (!keepFileMatches)
        m_fileMatches.clear();
    m_discussionHits.clear();
    m_textHits.clear();
    m_tocHits.clear();
    m_scannedNotReadyBooks.clear();
    m_truncatedToc.clear();
    m_truncatedText.clear();
    m_truncatedDiscussion.clear();
    m_matchedBookIds.clear();
    // The ids are rebuilt from the file matches, so these must be assigned before the call when
    // they are to be kept.
    for (const LibraryBook &book : std::as_const(m_fileMatches))
        m_matchedBookIds.insert(book.id);
}

void LibrarySearchViewModel::search(const QString &query, const QList<LibraryBook> &books)
{
    // Raised even for an empty query, so calls already queued by an earlier scan find another
    // number and do nothing.
    const quint64 generation = ++m_generation;
    stopWork();
    m_query = trimmedSearchQuery(query);
    if (m_query.isEmpty()) {
        emptyResults(false);
        Q_EMIT resultsChanged();
        setScanning(false);
        return;
    }
    QList<LibraryBook> matches;
    for (const LibraryBook &book : books) {
        if (book.title.contains(m_query, Qt::CaseInsensitive)
            || book.author.contains(m_query, Qt::CaseInsensitive))
            matches.append(book);
    }
    m_fileMatches = matches;
    emptyResults(true);
    Q_EMIT resultsChanged();
    CancellationToken token;
    // The kept copy lets the next search(), cancel() or the destructor end the pause that the
    // coroutine is waiting in.
    m_debounce = token;
    debounceThenScan(m_query, books, generation, token);
}

void LibrarySearchViewModel::cancel()
{
    ++m_generation;
    stopWork();
    emptyResults(false);
    Q_EMIT resultsChanged();
    setScanning(false);
}

QCoro::Task<void> LibrarySearchViewModel::debounceThenScan(QString query, QList<LibraryBook> books,
                                                           quint64 generation,
                                                           CancellationToken token)
{
    // The coroutine outlives its caller's arguments, hence parameters by value. After the wait the
    // token is tested before any member, as that test alone is possible without the model. With
    // queries at 0 ms and 200 ms, the first is cancelled and only the second goes on to scan, at
    // about 500 ms.
    co_await m_services.clock.sleepFor(std::chrono::milliseconds(debounceMs), token);
    // The model may be gone: its destructor cancels the token.
    if (token.isCancelled() || generation != m_generation)
        co_return;
    m_debounce.reset();
    startScan(query, books, generation);
}

void LibrarySearchViewModel::startScan(const QString &query, const QList<LibraryBook> &books,
                                       quint64 generation)
{
    setScanning(true);
    CancellationToken token;
    m_scan = token;
    // The merges of this scan order books by these places, so they must come from the same list
    // that is scanned.
    m_positions = positionsOf(books);
    const auto inbox = std::make_shared<ScanInbox>();
    m_inbox = inbox;
    QPointer<LibrarySearchViewModel> self(this);
    // Copied so that the pool thread needs nothing from the model, which may be destroyed while
    // the scan runs.
    const SearchServices services = m_services;
    QThreadPool::globalInstance()->start([self, query, books, generation, token, services, inbox] {
        // Each book's result waits in the inbox; the first one in an empty
        // inbox asks the main thread to take what is there when it next
        // turns. The end of the scan comes after all of them.
        const auto onPartial
            = [self, generation, inbox](const LibrarySearchScanner::PartialResult &result) {
                  bool wasEmpty = false;
                  {
                      const std::lock_guard<std::mutex> guard(inbox->lock);
                      // Test and append share one lock with the swap in takeResults(), so no
                      // result is left without a call to fetch it. If three books finish while the
                      // main thread is busy, the first posts a call and the other two ride along
                      // with it.
                      wasEmpty = inbox->results.isEmpty();
                      inbox->results.append(result);
                  }
                  if (!wasEmpty)
                      return;
                  // Posted to the application object, not the model, because the pool thread
                  // cannot know whether the model still exists. The pointer is checked inside the
                  // call, on the main thread.
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(),
                      [self, generation] {
                          if (self)
                              self->takeResults(generation);
                      },
                      Qt::QueuedConnection);
              };
        QThread::currentThread()->setPriority(QThread::LowPriority);
        LibrarySearchScanner::scan(query, books, services, onPartial, token);
        // Also reached when the scan was cancelled; scanEnded() then rejects the call by its
        // generation.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation] {
                if (self)
                    self->scanEnded(generation);
            },
            Qt::QueuedConnection);
    });
}

void LibrarySearchViewModel::scanEnded(quint64 generation)
{
    if (generation != m_generation)
        return;
    // Must come before the inbox is reset, since takeResults() returns at once without one.
    takeResults(generation);
    m_scan.reset();
    m_inbox.reset();
    setScanning(false);
}

void LibrarySearchViewModel::takeResults(quint64 generation)
{
    // A superseded scan's inbox is no longer the model's.
    if (generation != m_generation || !m_inbox)
        return;
    QList<LibrarySearchScanner::PartialResult> results;
    {
        const std::lock_guard<std::mutex> guard(m_inbox->lock);
        // Swapping keeps the lock short and leaves the inbox empty, which makes the next finished
        // book post a new call.
        results.swap(m_inbox->results);
    }
    if (results.isEmpty())
        return;
    for (const LibrarySearchScanner::PartialResult &result : std::as_const(results))
        apply(result);
    Q_EMIT resultsChanged();
}

void LibrarySearchViewModel::apply(const LibrarySearchScanner::PartialResult &result)
{
    merge(m_tocHits, result.tocHits, result.book, m_positions);
    merge(m_textHits, result.textHits, result.book, m_positions);
    merge(m_discussionHits, result.discussionHits, result.book, m_positions);
    // A book reported only as scanned and not ready has no hits and is not counted as matched.
    if (!result.tocHits.isEmpty() || !result.textHits.isEmpty() || !result.discussionHits.isEmpty())
        m_matchedBookIds.insert(result.book.id);
    if (result.isTocTruncated)
        m_truncatedToc.insert(result.book.id);
    if (result.isTextTruncated)
        m_truncatedText.insert(result.book.id);
    if (result.isDiscussionTruncated)
        m_truncatedDiscussion.insert(result.book.id);
    if (result.isScannedNotReady) {
        // A book listed twice is scanned twice, but is shown here once.
        const bool known
            = std::any_of(m_scannedNotReadyBooks.cbegin(), m_scannedNotReadyBooks.cend(),
                          [&](const LibraryBook &book) { return book.id == result.book.id; });
        if (!known)
            m_scannedNotReadyBooks.append(result.book);
    }
}

LibrarySearchViewModel::BookPositions
LibrarySearchViewModel::positionsOf(const QList<LibraryBook> &books)
{
    BookPositions positions;
    positions.reserve(books.size());
    // Walked from the back so that the first place of a repeated id is written last and wins: for
    // A, B, A the inserts are A=2, B=1, A=0, leaving A=0 and B=1.
    for (qsizetype i = books.size() - 1; i >= 0; --i)
        positions.insert(books.at(i).id, i);
    return positions;
}

void LibrarySearchViewModel::merge(QList<LibrarySearchHit> &list, const QList<SearchHit> &hits,
                                   const LibraryBook &book, const BookPositions &positions)
{
    if (hits.isEmpty())
        return;
    QList<LibrarySearchHit> wrapped;
    wrapped.reserve(hits.size());
    for (const SearchHit &hit : hits)
        wrapped.append(LibrarySearchHit { book, hit });
    const auto found = positions.constFind(book.id);
    if (found == positions.constEnd()) {
        list.append(wrapped);
        return;
    }
    // The hits go before the first entry of a later book. The entries with a
    // place are in order, and the scan reports the books in order: looked
    // for from the end, it is found at once.
    const qsizetype position = *found;
    // `at` is the insertion point and moves left past entries of later books. With places A=0,
    // B=1, C=2 and a list A A C C, merging B takes it from 4 to 3 to 2, then stops at A, giving A
    // A B C C.
    qsizetype at = list.size();
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const auto entry = positions.constFind(list.at(i).book.id);
        if (entry == positions.constEnd())
            continue;
        // Equality stops the walk too, so further hits of the same book land after those already
        // there.
        if (*entry <= position)
            break;
        at = i;
    }
    if (at == list.size())
        list.append(wrapped);
    else
        list = list.first(at) + wrapped + list.sliced(at);
}

} // namespace folivo
