#pragma once

#include "search/SearchHit.h"
#include "search/SearchPdfDocument.h"
#include "service/BookContentResponse.h"

#include <memory>

namespace folivo {

class CancellationToken;

// What a per-book search is asked: the query (already trimmed by the caller),
// the book, its content (none when not loaded) and its PDF document (none
// when it has none or it is not read).
struct SearchRequest
{
    QString query;
    QString bookId;
    std::shared_ptr<const BookContentResponse> content;
    std::shared_ptr<const SearchPdfDocument> pdfDocument;
    // The stamp of the content's file taken before it was read (size,
    // modification time, file number), when known: lets the full-text index
    // trust what it built from that file without hashing the text again.
    QString contentStamp;
    // The only units that can hold the query when the full-text index has
    // answered for this content already (the library search asks it once for
    // every book); the text provider then does not ask it again.
    std::optional<QStringList> indexedUids;
};

// A per-book search source. Providers never fail: what they cannot read gives
// no hits, and a cancelled search gives an empty list, never a partial one.
// They keep no state between calls and run on any thread (the callers run
// them on the thread pool, never on the GUI thread).
class SearchProvider
{
public:
    virtual ~SearchProvider() = default;
    virtual QList<SearchHit> search(const SearchRequest &request,
                                    const CancellationToken &token) const = 0;
};

} // namespace folivo
