#include "search/LibrarySearchScanner.h"

#include "discuss/engine/DiscussThreadStore.h"
#include "library/store/LocalBookStore.h"
#include "search/DiscussionSearchProvider.h"
#include "search/SearchPdfDocument.h"
#include "search/TextSearchProvider.h"
#include "search/TocSearchProvider.h"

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

void LibrarySearchScanner::scan(const QString &query, const QList<LibraryBook> &books,
                                const SearchServices &services, const PartialHandler &onPartial,
                                const CancellationToken &token)
{
    const TocSearchProvider toc;
    const TextSearchProvider text(services.index);
    for (const LibraryBook &book : books) {
        if (token.isCancelled())
            return;
        std::optional<BookContentResponse> loaded = LocalBookStore::loadContent(book.id);
        if (!loaded)
            continue;
        if (token.isCancelled())
            return;
        SearchRequest request;
        request.query = query;
        request.bookId = book.id;
        request.content = std::make_shared<const BookContentResponse>(std::move(*loaded));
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
            return;
        result.textHits = text.search(request, hitsPerKind + 1, token);
        if (result.textHits.size() > hitsPerKind) {
            result.textHits = result.textHits.first(hitsPerKind);
            result.isTextTruncated = true;
        }
        if (token.isCancelled())
            return;
        result.discussionHits = discussionHits(book.id, services.threads.load(book.id), query,
                                               &result.isDiscussionTruncated);
        if (token.isCancelled())
            return;
        const auto &pages = request.content->pages;
        result.isScannedNotReady = isPdf && request.pdfDocument
            && !request.pdfDocument->hasTextInFirstPages(scannedCheckPages)
            && (!pages || pages->isEmpty());
        if (!result.tocHits.isEmpty() || !result.textHits.isEmpty()
            || !result.discussionHits.isEmpty() || result.isScannedNotReady)
            onPartial(result);
    }
}

} // namespace folivo
