/*
 * Finds a query in the units or pages of a book by comparing lists of character keys. Both
 * searches turn the query into keys, let RawFilter skip texts that cannot match, and only then
 * build a text's keys and turn the matching ranges into hits. One KeyTable serves the query and
 * the texts of a call, because keys from different tables do not compare. The unit search can
 * first narrow the units through the index; the page search never asks it.
 */
#include "search/TextSearchProvider.h"

#include "search/BookSearchIndex.h"
#include "search/SearchTextMatch.h"

#include <QCoreApplication>
#include <QSet>

namespace folivo {

namespace {

// A text hit on `range` of `text`, with its context.
SearchHit textHit(const QString &text, const SearchTextMatch::Range &range)
{
    const SearchSnippet snippet
        = SearchTextMatch::contextAround(text, range, TextSearchProvider::contextLength);
    SearchHit hit;
    hit.source = SearchSource::text;
    hit.before = snippet.before;
    hit.match = snippet.match;
    hit.after = snippet.after;
    return hit;
}

} // namespace

TextSearchProvider::TextSearchProvider(BookSearchIndex *index, RebuildSink deferRebuilds)
    : m_index(index)
    , m_deferRebuilds(std::move(deferRebuilds))
{
}

QList<SearchHit> TextSearchProvider::search(const SearchRequest &request,
                                            const CancellationToken &token) const
{
    return search(request, defaultLimit, token);
}

QList<SearchHit> TextSearchProvider::search(const SearchRequest &request, int limit,
                                            const CancellationToken &token) const
{
    using namespace SearchTextMatch;
    const std::shared_ptr<const BookContentResponse> content = request.content;
    if (!content || content->book.format == QLatin1String("pdf"))
        return {};
    // A limit of 0 or less becomes 1, as the loop tests it only after adding a hit.
    limit = qMax(limit, 1);

    KeyTable table;
    const Keys query = normalizedKeys(request.query, Spacing::collapsed, table);
    if (query.keys.empty())
        return {};

    QHash<QString, QString> chapterTitles;
    for (const Chapter &chapter : content->chapters) {
        // The first chapter with a given id supplies the title; later duplicates are ignored.
        if (!chapterTitles.contains(chapter.id))
            chapterTitles.insert(chapter.id, chapter.title);
    }

    // Which units to scan: all of them, or only those the index names.
    std::optional<QSet<QString>> candidates;
    // Uids that come with the request win over the index. An empty list still counts as an answer:
    // no unit is scanned then, while an unset `candidates` scans them all.
    if (request.indexedUids) {
        candidates = QSet<QString>(request.indexedUids->cbegin(), request.indexedUids->cend());
    } else if (m_index && BookSearchIndex::matchQuery(request.query)) {
        BookSearchIndex *index = m_index;
        // Holds the content by shared pointer, so the units stay alive for as long as the index
        // keeps the callback.
        const auto signature = [index, content] { return index->contentSignature(content->units); };
        const std::optional<QStringList> answer
            = m_index->search(request.bookId, request.contentStamp, signature, request.query);
        if (answer) {
            candidates = QSet<QString>(answer->cbegin(), answer->cend());
        } else if (m_deferRebuilds) {
            m_deferRebuilds(request.bookId);
        } else {
            // Built only when the index calls for them, so a search does not copy the unit texts
            // up front.
            auto rows = [content] {
                BookSearchIndex::Rows out;
                out.reserve(content->units.size());
                for (const Unit &unit : content->units)
                    out.append({ unit.uid, unit.text });
                return out;
            };
            m_index->ensureIndexed(request.bookId, request.contentStamp, signature,
                                   std::move(rows));
        }
    }

    const RawFilter filter(query);
    QList<SearchHit> hits;
    for (const Unit &unit : content->units) {
        // A cancelled search gives no hits at all rather than the part found so far.
        if (token.isCancelled())
            return {};
        if (candidates && !candidates->contains(unit.uid))
            continue;
        // The cheap test goes first because building the keys walks the whole text.
        if (!filter.mayMatch(unit.text))
            continue;
        const Keys text = normalizedKeys(unit.text, Spacing::collapsed, table);
        const std::vector<Range> ranges = matchRanges(query, text);
        for (size_t k = 0; k < ranges.size(); ++k) {
            SearchHit hit = textHit(unit.text, ranges[k]);
            // The running total keeps ids apart when a unit has several hits: the 13th hit of the
            // search, in unit "u7", is "text-reflow-u7-12".
            hit.id = QStringLiteral("text-reflow-") + unit.uid + QLatin1Char('-')
                + QString::number(hits.size());
            hit.anchor = chapterTitles.value(unit.chapterId);
            hit.jump = JumpTarget::unitUid(unit.uid);
            // Counts from 0 again in each unit. SearchViewModel::publish() finds its pending focus
            // by this number.
            hit.unitOrdinal = int(k);
            hits.append(std::move(hit));
            if (hits.size() >= limit)
                return hits;
        }
    }
    return hits;
}

QList<SearchHit> TextSearchProvider::searchPdfPages(const SearchRequest &request, int limit,
                                                    const CancellationToken &token)
{
    using namespace SearchTextMatch;
    const std::shared_ptr<const BookContentResponse> content = request.content;
    if (!content || content->book.format != QLatin1String("pdf") || !content->pages)
        return {};
    limit = qMax(limit, 1);
    KeyTable table;
    const Keys query = normalizedKeys(request.query, Spacing::collapsed, table);
    if (query.keys.empty())
        return {};
    const RawFilter filter(query);
    QList<SearchHit> hits;
    for (const BookPageText &page : *content->pages) {
        if (token.isCancelled())
            return {};
        // Page numbers start at 1; a lower one would give a negative page index below.
        if (page.page < 1 || !filter.mayMatch(page.text))
            continue;
        const Keys text = normalizedKeys(page.text, Spacing::collapsed, table);
        for (const Range &range : matchRanges(query, text)) {
            SearchHit hit = textHit(page.text, range);
            hit.id = QStringLiteral("text-pdf-") + QString::number(page.page) + QLatin1Char('-')
                + QString::number(hits.size());
            hit.pageLabel
                = QCoreApplication::translate("TextSearchProvider", "Page %1").arg(page.page);
            // The jump counts pages from 0, the label from 1: page 12 is shown as 12 and jumps to
            // index 11.
            hit.jump = JumpTarget::pdfPage(int(page.page - 1));
            // UTF-16 offsets into the page text, the end exclusive: a range from 40 to 46 gives
            // location 40 and length 6.
            hit.pdfCharLocation = int(range.start);
            hit.pdfCharLength = int(range.end - range.start);
            hits.append(std::move(hit));
            if (hits.size() >= limit)
                return hits;
        }
    }
    return hits;
}

} // namespace folivo
