#pragma once

#include "platform/CancellationToken.h"
#include "search/LibrarySearchScanner.h"
#include "search/SearchServices.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace folivo {

// Library-wide search for the library window. A new query lists at once the
// books whose title or author holds it; after 0.3 s without a new query it
// scans every book (LibrarySearchScanner) on the thread pool and merges each
// book's hits as they arrive, each list grouped by book in the order of the
// books given. The books the scan finishes while the main thread is busy
// are merged together, with one change signal, when it next turns. Results
// of a superseded query or of a cancelled scan are dropped (a generation
// counter). Main thread.
class LibrarySearchViewModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int debounceMs = 300;

    explicit LibrarySearchViewModel(const SearchServices &services, QObject *parent = nullptr);
    ~LibrarySearchViewModel() override;

    const QList<LibraryBook> &fileMatches() const { return m_fileMatches; }
    const QList<LibrarySearchHit> &discussionHits() const { return m_discussionHits; }
    const QList<LibrarySearchHit> &textHits() const { return m_textHits; }
    const QList<LibrarySearchHit> &tocHits() const { return m_tocHits; }
    // How many books are listed: those matching by title or author and those
    // with any hit.
    int matchedBookCount() const { return int(m_matchedBookIds.size()); }
    bool isScanning() const { return m_isScanning; }
    // The last query given to search(), trimmed.
    QString query() const { return m_query; }
    const QList<LibraryBook> &scannedNotReadyBooks() const { return m_scannedNotReadyBooks; }
    const QSet<QString> &truncatedTocBookIds() const { return m_truncatedToc; }
    const QSet<QString> &truncatedTextBookIds() const { return m_truncatedText; }
    const QSet<QString> &truncatedDiscussionBookIds() const { return m_truncatedDiscussion; }

    // `books` in their display order.
    void search(const QString &query, const QList<LibraryBook> &books);
    // Stops any waiting or running scan and empties the results; the query is kept.
    void cancel();

    // Each book's first place in a list of books.
    using BookPositions = QHash<QString, qsizetype>;
    static BookPositions positionsOf(const QList<LibraryBook> &books);
    // Merges one book's hits into `list`, keeping it grouped by book in the
    // order `positions` gives; a book without one goes last (exposed for tests).
    static void merge(QList<LibrarySearchHit> &list, const QList<SearchHit> &hits,
                      const LibraryBook &book, const BookPositions &positions);

Q_SIGNALS:
    // Any published list or set changed.
    void resultsChanged();
    void isScanningChanged(bool scanning);

private:
    QCoro::Task<void> debounceThenScan(QString query, QList<LibraryBook> books, quint64 generation,
                                       CancellationToken token);
    void startScan(const QString &query, const QList<LibraryBook> &books, quint64 generation);
    struct ScanInbox;
    void takeResults(quint64 generation);
    void apply(const LibrarySearchScanner::PartialResult &result);
    void scanEnded(quint64 generation);
    void stopWork();
    void emptyResults(bool keepFileMatches);
    void setScanning(bool scanning);

    SearchServices m_services;
    QList<LibraryBook> m_fileMatches;
    QList<LibrarySearchHit> m_discussionHits;
    QList<LibrarySearchHit> m_textHits;
    QList<LibrarySearchHit> m_tocHits;
    bool m_isScanning = false;
    QString m_query;
    QList<LibraryBook> m_scannedNotReadyBooks;
    QSet<QString> m_truncatedToc;
    QSet<QString> m_truncatedText;
    QSet<QString> m_truncatedDiscussion;
    QSet<QString> m_matchedBookIds;
    BookPositions m_positions;
    std::shared_ptr<ScanInbox> m_inbox;
    std::optional<CancellationToken> m_debounce;
    std::optional<CancellationToken> m_scan;
    quint64 m_generation = 0;
};

} // namespace folivo
