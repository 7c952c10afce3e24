#include "search/LibrarySearchViewModel.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace folivo {

LibrarySearchViewModel::LibrarySearchViewModel(const SearchServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

LibrarySearchViewModel::~LibrarySearchViewModel() { stopWork(); }

void LibrarySearchViewModel::setScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged(scanning);
}

void LibrarySearchViewModel::stopWork()
{
    if (m_debounce)
        m_debounce->cancel();
    if (m_scan)
        m_scan->cancel();
    m_debounce.reset();
    m_scan.reset();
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
}

void LibrarySearchViewModel::search(const QString &query, const QList<LibraryBook> &books)
{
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
    QPointer<LibrarySearchViewModel> self(this);
    const SearchServices services = m_services;
    QThreadPool::globalInstance()->start([self, query, books, generation, token, services] {
        // Each book's result reaches the model on the main thread, in its own
        // turn of the event loop; the end of the scan comes after all of them.
        const auto onPartial
            = [self, books, generation](const LibrarySearchScanner::PartialResult &result) {
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(),
                      [self, result, books, generation] {
                          if (self)
                              self->apply(result, books, generation);
                      },
                      Qt::QueuedConnection);
              };
        QThread::currentThread()->setPriority(QThread::LowPriority);
        LibrarySearchScanner::scan(query, books, services, onPartial, token);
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
    m_scan.reset();
    setScanning(false);
}

void LibrarySearchViewModel::apply(const LibrarySearchScanner::PartialResult &result,
                                   const QList<LibraryBook> &books, quint64 generation)
{
    if (generation != m_generation)
        return;
    merge(m_tocHits, result.tocHits, result.book, books);
    merge(m_textHits, result.textHits, result.book, books);
    merge(m_discussionHits, result.discussionHits, result.book, books);
    if (result.isTocTruncated)
        m_truncatedToc.insert(result.book.id);
    if (result.isTextTruncated)
        m_truncatedText.insert(result.book.id);
    if (result.isDiscussionTruncated)
        m_truncatedDiscussion.insert(result.book.id);
    if (result.isScannedNotReady) {
        const bool known
            = std::any_of(m_scannedNotReadyBooks.cbegin(), m_scannedNotReadyBooks.cend(),
                          [&](const LibraryBook &book) { return book.id == result.book.id; });
        if (!known)
            m_scannedNotReadyBooks.append(result.book);
    }
    Q_EMIT resultsChanged();
}

void LibrarySearchViewModel::merge(QList<LibrarySearchHit> &list, const QList<SearchHit> &hits,
                                   const LibraryBook &book, const QList<LibraryBook> &books)
{
    if (hits.isEmpty())
        return;
    QList<LibrarySearchHit> wrapped;
    wrapped.reserve(hits.size());
    for (const SearchHit &hit : hits)
        wrapped.append(LibrarySearchHit { book, hit });
    // The first position of each book in the scan's list.
    QHash<QString, qsizetype> positions;
    positions.reserve(books.size());
    for (qsizetype i = books.size() - 1; i >= 0; --i)
        positions.insert(books.at(i).id, i);
    const auto found = positions.constFind(book.id);
    if (found == positions.constEnd()) {
        list.append(wrapped);
        return;
    }
    const qsizetype position = *found;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const auto entry = positions.constFind(list.at(i).book.id);
        if (entry != positions.constEnd() && *entry > position) {
            list = list.first(i) + wrapped + list.sliced(i);
            return;
        }
    }
    list.append(wrapped);
}

} // namespace folivo
