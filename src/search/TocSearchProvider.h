#pragma once

#include "search/SearchProvider.h"

namespace folivo {

// The query in a book's table of contents: the chapter titles of a reflowable
// book, or the outline of a PDF document (a book of format "pdf", or a call
// without content). No limit on the number of hits.
class TocSearchProvider : public SearchProvider
{
public:
    // Characters of context on each side of a match.
    static constexpr int contextLength = 100;

    QList<SearchHit> search(const SearchRequest &request,
                            const CancellationToken &token) const override;
};

} // namespace folivo
