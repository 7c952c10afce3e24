#include "search/LibrarySearchScanner.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/LocalBookStore.h"
#include "library/store/ReadingSignature.h"
#include "search/BookSearchIndex.h"
#include "search/DiscussionSearchProvider.h"
#include "search/SearchPdfDocument.h"
#include "search/TextSearchProvider.h"
#include "search/TocSearchProvider.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace folivo {

QList<SearchHit> LibrarySearchScanner::discussionHits(const QString &bookId,
                                                      const QList<DiscussThread> &threads,
                                                      const QString &query, bool *truncated)
{
    *truncated = false;
    QList<SearchHit> hits;
    for (const DiscussThread &thread : threads) {
        for (const UiTurn &turn : thread.turns) {
            const std::optional<SearchSnippet> snippet = SearchHitBuilder::snippet(
                turn.content, query, DiscussionSearchProvider::contextLength);
            if (!snippet)
                continue;
            if (hits.size() >= hitsPerKind) {
                *truncated = true;
                return hits;
            }
            SearchHit hit = DiscussionSearchProvider::hitFor(thread, turn, *snippet,
                                                             QStringLiteral("lib-discussion-")
                                                                 + bookId + QLatin1Char('-')
                                                                 + UiTurn::idText(turn.id));
            hits.append(std::move(hit));
        }
    }
    return hits;
}

namespace {

// The content file's stamp as the index keeps it; empty when not known.
QString contentStampOf(const QString &bookId)
{
    const std::optional<LocalBookStore::FileStamp> stamp
        = LocalBookStore::FileStamp::of(LocalBookStore::contentPath(bookId));
    if (!stamp || !stamp->modified)
        return QString();
    return QStringLiteral("%1-%2-%3").arg(stamp->size).arg(*stamp->modified).arg(stamp->inode);
}

// What the index of a stored book is rebuilt from, read when the rebuild
// starts (a book may wait for its turn while many others are built).
std::optional<BookSearchIndex::Source> storedSource(BookSearchIndex &index, const QString &bookId)
{
    // Taken before the read: a file replaced after it has another stamp.
    BookSearchIndex::Source source;
    source.contentStamp = contentStampOf(bookId);
    std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content || content->book.format == QLatin1String("pdf"))
        return std::nullopt;
    source.signature = index.contentSignature(content->units);
    source.rows.reserve(content->units.size());
    for (const Unit &unit : std::as_const(content->units))
        source.rows.append({ unit.uid, unit.text });
    return source;
}

// How many books are searched at once: loading and matching one book is
// independent of the others, and a library is searched while the user waits.
int scanWorkers(qsizetype books)
{
    return int(qBound<qsizetype>(1, qMin<qsizetype>(QThread::idealThreadCount(), 4), books));
}

} // namespace

std::optional<LibrarySearchScanner::PartialResult> LibrarySearchScanner::scanBook(
    const QString &query, const LibraryBook &book, const SearchServices &services,
    const CancellationToken &token, const TextSearchProvider::RebuildSink &deferRebuilds,
    const std::optional<QList<DiscussThread>> &threads, const std::optional<IndexAnswer> &indexed)
{
    const TocSearchProvider toc;
    const TextSearchProvider text(services.index, deferRebuilds);
    // Taken before the read: a file replaced after it has another stamp.
    const QString stamp = indexed ? indexed->contentStamp : contentStampOf(book.id);
    std::optional<BookContentResponse> loaded = LocalBookStore::loadContent(book.id);
    if (!loaded || token.isCancelled())
        return std::nullopt;
    SearchRequest request;
    request.query = query;
    request.bookId = book.id;
    request.content = std::make_shared<const BookContentResponse>(std::move(*loaded));
    request.contentStamp = stamp;
    if (indexed)
        request.indexedUids = indexed->uids;
    const bool isPdf = request.content->book.format == QLatin1String("pdf");
    if (isPdf) {
        if (std::optional<SearchPdfDocument> pdf
            = SearchPdfDocument::load(LocalBookStore::pdfPath(book.id)))
            request.pdfDocument = std::make_shared<const SearchPdfDocument>(std::move(*pdf));
    }

    PartialResult result;
    result.book = book;
    result.tocHits = toc.search(request, token);
    if (result.tocHits.size() > hitsPerKind) {
        result.tocHits = result.tocHits.first(hitsPerKind);
        result.isTocTruncated = true;
    }
    if (token.isCancelled())
        return std::nullopt;
    // A PDF's text is its page texts, which the reader's search searches
    // and the text provider leaves alone; searched here the same way, its
    // hits named after the book, as those of another PDF may share a page.
    if (isPdf) {
        result.textHits = TextSearchProvider::searchPdfPages(request, hitsPerKind + 1, token);
        for (SearchHit &hit : result.textHits)
            hit.id = QStringLiteral("lib-") + book.id + QLatin1Char('-') + hit.id;
    } else {
        result.textHits = text.search(request, hitsPerKind + 1, token);
    }
    if (result.textHits.size() > hitsPerKind) {
        result.textHits = result.textHits.first(hitsPerKind);
        result.isTextTruncated = true;
    }
    if (token.isCancelled())
        return std::nullopt;
    result.discussionHits
        = discussionHits(book.id, threads ? *threads : services.threads.load(book.id), query,
                         &result.isDiscussionTruncated);
    if (token.isCancelled())
        return std::nullopt;
    const auto &pages = request.content->pages;
    result.isScannedNotReady = isPdf && request.pdfDocument
        && !request.pdfDocument->hasTextInFirstPages(scannedCheckPages)
        && (!pages || pages->isEmpty());
    if (result.tocHits.isEmpty() && result.textHits.isEmpty() && result.discussionHits.isEmpty()
        && !result.isScannedNotReady)
        return std::nullopt;
    return result;
}

void LibrarySearchScanner::scan(const QString &query, const QList<LibraryBook> &books,
                                const SearchServices &services, const PartialHandler &onPartial,
                                const CancellationToken &token)
{
    // Workers take the next book in turn; this thread hands each book's
    // result on in the books' order as soon as it and those before it are done.
    struct Slot
    {
        bool done = false;
        std::optional<PartialResult> result;
    };
    std::vector<Slot> outcomes(size_t(books.size()));
    std::mutex lock;
    std::condition_variable doneChanged;
    std::atomic<qsizetype> next = 0;
    // Every book's saved discussions in one visit to their store, not one
    // per book (each visit waits for the store's thread).
    QStringList ids;
    ids.reserve(books.size());
    for (const LibraryBook &book : books)
        ids.append(book.id);
    const QHash<QString, QList<DiscussThread>> threads = services.threads.loadMany(ids);
    // A Chinese term asks the index once for every book, not once per book.
    // Stamps taken before any book is read: a file replaced after has another.
    QHash<QString, IndexAnswer> indexed;
    if (services.index && BookSearchIndex::matchQuery(query)) {
        QHash<QString, QString> stamps;
        stamps.reserve(books.size());
        for (const LibraryBook &book : books)
            stamps.insert(book.id, contentStampOf(book.id));
        if (const auto answer = services.index->searchLibrary(stamps, query)) {
            for (auto it = answer->cbegin(); it != answer->cend(); ++it)
                indexed.insert(it.key(), IndexAnswer { stamps.value(it.key()), it.value() });
        }
    }
    // The index rebuilds books need start once the scan is over: started at
    // once, they would share the cores with the scan the user waits for.
    QStringList unindexed;
    const TextSearchProvider::RebuildSink deferRebuild = [&](const QString &bookId) {
        const std::lock_guard<std::mutex> guard(lock);
        unindexed.append(bookId);
    };
    const auto work = [&] {
        for (;;) {
            const qsizetype i = next.fetch_add(1);
            if (i >= books.size())
                return;
            std::optional<PartialResult> result;
            if (!token.isCancelled()) {
                const QString &id = books.at(i).id;
                const auto answer = indexed.constFind(id);
                result
                    = scanBook(query, books.at(i), services, token, deferRebuild, threads.value(id),
                               answer == indexed.constEnd() ? std::nullopt
                                                            : std::optional<IndexAnswer>(*answer));
            }
            {
                const std::lock_guard<std::mutex> guard(lock);
                outcomes[size_t(i)].done = true;
                outcomes[size_t(i)].result = std::move(result);
            }
            doneChanged.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const int count = scanWorkers(books.size());
    workers.reserve(size_t(count));
    for (int k = 0; k < count; ++k)
        workers.emplace_back(work);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        std::optional<PartialResult> result;
        {
            std::unique_lock<std::mutex> guard(lock);
            doneChanged.wait(guard, [&] { return outcomes[i].done; });
            result = std::move(outcomes[i].result);
        }
        if (token.isCancelled())
            break;
        if (result)
            onPartial(*result);
    }
    // A cancelled scan's workers stop at their next look at the token.
    for (std::thread &worker : workers)
        worker.join();
    if (BookSearchIndex *index = services.index) {
        for (const QString &bookId : std::as_const(unindexed))
            index->ensureIndexed(bookId, [index, bookId] { return storedSource(*index, bookId); });
    }
}

} // namespace folivo
