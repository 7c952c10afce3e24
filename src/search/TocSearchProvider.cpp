/*
 * Looks for the query in chapter titles or in the labels of a PDF outline and makes at most one
 * hit of each. An outline is first flattened by outlineEntries() into a list in reading order,
 * which search() then walks; chapters are walked directly. Both paths check the token as they go
 * and give back nothing once it is cancelled.
 */
#include "search/TocSearchProvider.h"

#include "platform/CancellationToken.h"

#include <stack>

namespace folivo {

namespace {

// An outline item that has both a label and a usable page, counted from 0.
struct OutlineEntry
{
    QString label;
    int pageIndex = 0;
};

SearchHit makeHit(const SearchSnippet &snippet)
{
    SearchHit hit;
    hit.source = SearchSource::toc;
    hit.before = snippet.before;
    hit.match = snippet.match;
    hit.after = snippet.after;
    return hit;
}

// Depth first, each item before its children; the root gives no entry. An
// item without a label or a page adds nothing, but its children are visited.
// An explicit stack: an outline is a file's word, however deep it nests.
QList<OutlineEntry> outlineEntries(const PdfOutlineNode &root, int pageCount,
                                   const CancellationToken &token)
{
    QList<OutlineEntry> entries;
    std::stack<const PdfOutlineNode *> pending;
    // Pushed in reverse, so the first child is on top of the stack and comes out first.
    for (auto it = root.children.crbegin(); it != root.children.crend(); ++it)
        pending.push(&*it);
    while (!pending.empty()) {
        const PdfOutlineNode *node = pending.top();
        pending.pop();
        // Once cancelled, the loop pushes no more children and only empties the stack. The list is
        // then incomplete, and search() discards it.
        if (token.isCancelled())
            continue;
        // A page count of 0 or less sets no upper bound. With 10 pages, indexes 0 to 9 pass and 10
        // does not.
        if (node->label && node->pageIndex && *node->pageIndex >= 0
            && (pageCount <= 0 || *node->pageIndex < pageCount))
            entries.append({ *node->label, *node->pageIndex });
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it)
            pending.push(&*it);
    }
    return entries;
}

} // namespace

QList<SearchHit> TocSearchProvider::search(const SearchRequest &request,
                                           const CancellationToken &token) const
{
    QList<SearchHit> hits;
    const auto &content = request.content;
    if (!content || content->book.format == QLatin1String("pdf")) {
        const auto &pdf = request.pdfDocument;
        if (!pdf || !pdf->outline)
            return {};
        const QList<OutlineEntry> entries = outlineEntries(*pdf->outline, pdf->pageCount, token);
        for (const OutlineEntry &entry : entries) {
            if (token.isCancelled())
                return {};
            const std::optional<SearchSnippet> snippet
                = SearchHitBuilder::snippet(entry.label, request.query, contextLength);
            if (!snippet)
                continue;
            SearchHit hit = makeHit(*snippet);
            hit.id = QStringLiteral("toc-pdf-") + QString::number(entry.pageIndex)
                + QLatin1Char('-') + QString::number(hits.size());
            // Index 4 is shown as page 5. Widened first, so adding 1 cannot overflow an int.
            hit.pageLabel = searchPageLabel(qint64(entry.pageIndex) + 1);
            hit.jump = JumpTarget::pdfPage(entry.pageIndex);
            hits.append(std::move(hit));
        }
        // Catches a cancelling during the flattening that left no entries, or during the last
        // entry, where the check in the loop does not run again.
        if (token.isCancelled())
            return {};
        return hits;
    }
    for (const Chapter &chapter : content->chapters) {
        if (token.isCancelled())
            return {};
        const std::optional<SearchSnippet> snippet
            = SearchHitBuilder::snippet(chapter.title, request.query, contextLength);
        if (!snippet)
            continue;
        SearchHit hit = makeHit(*snippet);
        hit.id = QStringLiteral("toc-") + chapter.id;
        hit.jump = JumpTarget::chapter(chapter.id);
        hits.append(std::move(hit));
    }
    return hits;
}

} // namespace folivo
