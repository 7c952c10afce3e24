#pragma once

#include "search/SearchProvider.h"

#include <functional>

namespace folivo {

class BookSearchIndex;

// Every occurrence of the query in the text units of a reflowable book,
// overlapping ones included, in reading order, each with its ordinal inside
// its unit. Matching ignores case and the amount of white space, and white
// space between two CJK characters altogether. A query made only of CJK
// characters first asks the full-text index which units can hold it; when the
// index cannot answer, every unit is scanned and a rebuild is asked for (or
// handed to whoever defers them). PDF books are not searched here.
class TextSearchProvider : public SearchProvider
{
public:
    static constexpr int defaultLimit = 2000;
    // Characters of context on each side of a match.
    static constexpr int contextLength = 26;

    // Told the id of a book the index cannot answer for; called on the
    // searching thread.
    using RebuildSink = std::function<void(const QString &bookId)>;

    // `index` may be null: every search then scans the whole book. With
    // `deferRebuilds`, a book the index needs to rebuild is handed to it
    // (which then asks for the rebuild) instead of rebuilt from the request.
    explicit TextSearchProvider(BookSearchIndex *index, RebuildSink deferRebuilds = {});

    QList<SearchHit> search(const SearchRequest &request,
                            const CancellationToken &token) const override;
    // At most `limit` hits (at least 1).
    QList<SearchHit> search(const SearchRequest &request, int limit,
                            const CancellationToken &token) const;

    // The same over the page texts of a PDF book (its text layer as imported,
    // or its recognised pages), page by page: each hit goes to its page and
    // names its characters there. Nothing for any other book.
    static QList<SearchHit> searchPdfPages(const SearchRequest &request, int limit,
                                           const CancellationToken &token);

private:
    BookSearchIndex *m_index;
    RebuildSink m_deferRebuilds;
};

} // namespace folivo
