#pragma once

#include "discuss/engine/DiscussThread.h"
#include "search/SearchHit.h"
#include "search/SearchServices.h"
#include "search/TextSearchProvider.h"
#include "service/LibraryBook.h"

#include <functional>
#include <optional>

namespace folivo {

class CancellationToken;

// One hit of the library search: a book and one of its hits, identified by
// the hit's id.
struct LibrarySearchHit
{
    LibraryBook book;
    SearchHit hit;

    QString id() const { return hit.id; }
    friend bool operator==(const LibrarySearchHit &, const LibrarySearchHit &) = default;
};

// Searches every book of the library for one query, book by book, from the
// books' stored files (the book need not be open): its table of contents,
// full text and saved discussions, at most 20 hits of each kind. Several
// books are searched at once on threads of the scan's own; the index
// rebuilds they need start when the scan ends.
class LibrarySearchScanner
{
public:
    static constexpr int hitsPerKind = 20;
    // How many leading pages of a PDF are looked at for text.
    static constexpr int scannedCheckPages = 5;

    // What one book contributes.
    struct PartialResult
    {
        LibraryBook book;
        QList<SearchHit> tocHits;
        QList<SearchHit> textHits;
        QList<SearchHit> discussionHits;
        bool isScannedNotReady = false;
        bool isTocTruncated = false;
        bool isTextTruncated = false;
        bool isDiscussionTruncated = false;
    };
    using PartialHandler = std::function<void(const PartialResult &)>;

    // `query` trimmed and not empty. Calls `onPartial` on the calling thread
    // for each book that has something to show, in the books' order, as soon
    // as that book is done; returns when every book is done or `token` is
    // cancelled (a book interrupted by it is not reported). Reads files:
    // never on the GUI thread.
    static void scan(const QString &query, const QList<LibraryBook> &books,
                     const SearchServices &services, const PartialHandler &onPartial,
                     const CancellationToken &token);

    // What one book contributes, when it has anything to show; nothing also
    // when the book cannot be read or `token` was cancelled. Reads files. A
    // book the index needs to rebuild goes to `deferRebuilds` when given; its
    // saved discussions are `threads` when given, else read from their store;
    // `indexed` is the index's answer when it was asked already.
    // What the index answered for a book before its content was read: the
    // content file's stamp then, and the only units that can hold the query.
    struct IndexAnswer
    {
        QString contentStamp;
        QStringList uids;
    };

    static std::optional<PartialResult>
    scanBook(const QString &query, const LibraryBook &book, const SearchServices &services,
             const CancellationToken &token,
             const TextSearchProvider::RebuildSink &deferRebuilds = {},
             const std::optional<QList<DiscussThread>> &threads = std::nullopt,
             const std::optional<IndexAnswer> &indexed = std::nullopt);

    // The library search's own discussion hits of one book: at most 20, and
    // whether there were more.
    static QList<SearchHit> discussionHits(const QString &bookId,
                                           const QList<DiscussThread> &threads,
                                           const QString &query, bool *truncated);
};

} // namespace folivo
