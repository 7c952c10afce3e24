#pragma once

#include "retrieval/BM25Index.h"
#include "retrieval/RetrieverHit.h"
#include "retrieval/RetrieverSession.h"
#include "retrieval/VectorIndex.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace folivo {

class Clock;
class RetrieverSessionManager;
struct BookContentResponse;
struct LibraryBook;

// The passages of a book that support a question: its chunks ranked by BM25 and, for books the
// service embedded, by vector similarity to the question's vector, fused by reciprocal rank
// (k = 60, the best 50 of each list). Never fails: every problem gives fewer or no hits.
//
// The coroutines run on the caller's thread (the main thread, where the query-embedding client
// lives) and do their reading, indexing and ranking on the thread pool, so the first question on
// a book does not hold up the window while its session is built.
namespace HybridRetriever {

inline constexpr int searchTopKPerQuery = 8;
inline constexpr int candidatesPerList = 50;
inline constexpr int rrfK = 60;
inline constexpr int libraryBookLimit = 30;
inline constexpr int libraryHitsPerBook = 3;
inline constexpr int libraryEntryLimit = 8;

struct HybridQueryResult
{
    QString query;
    QList<RetrieverHit> hits;
};

struct MultiResult
{
    QList<RetrieverHit> merged; // by page; equal pages in the order first found
    QList<HybridQueryResult> perQuery;
    bool timedOut = false;
};

// What retrieval reaches outside itself, handed in by the composition root.
struct Services
{
    using EmbedFunction = std::function<QCoro::Task<std::optional<std::vector<float>>>(
        QString query, int expectedDim, QString modelId)>;

    RetrieverSessionManager *sessions = nullptr; // null: no session is kept between calls
    EmbedFunction embed; // empty: no query vector (keyword ranking alone)
    std::function<QString(const QString &bookId)> modelIdOf; // empty: the store's model id
    Clock *clock = nullptr; // the deadlines of retrieveMulti; required there
};

// Hits of one query, best first, at most topK.
QCoro::Task<QList<RetrieverHit>> retrieve(QString bookId, QString query, int topK,
                                          bool cacheSession, Services services = {});
// Queries one after another until the deadline passes (checked between queries).
QCoro::Task<MultiResult> retrieveMulti(QString bookId, QStringList queries, int topK,
                                       bool cacheSession, std::optional<QDateTime> deadline,
                                       Services services = {});
// The library-wide search text for the discussion's library tool.
QCoro::Task<QString> searchLibrary(QString query, QString currentBookId, Services services = {});

// ---- The steps, synchronous, for the coroutines above and for tests and benchmarks ----

// A session from the first source that yields chunks: the vector index, the chunk file, the
// content (pages, else units). Nothing when none does, or when the vector index has no chunks.
std::optional<RetrieverSession> buildSession(const QString &bookId);
// A session over chunks already at hand.
RetrieverSession makeSession(const QString &bookId, QList<BookChunk> chunks,
                             std::shared_ptr<const VectorIndex> vectorIndex = {});

// Reciprocal-rank fusion of the two lists (keyword list by chunk position in the session,
// vector list as searched): score 1/(60 + rank) per list, best first; equal scores in the
// order the uids were first met (keyword list first). Hits for the first topK uids.
QList<RetrieverHit> fuse(const RetrieverSession &session, const QStringList &terms,
                         const std::vector<BM25Index::Ranked> &keyword,
                         const QList<VectorSearchResult> &vector, int topK);

// The date a book was last read: its progress time stamp in the defaults, else its import
// date, else 1970-01-01.
QDateTime lastReadDate(const LibraryBook &book);
// The title of the chapter of the unit whose order is `page`, from the book's content (read
// once per call of searchLibrary through `cache`).
std::optional<QString> chapterTitle(const QString &bookId, qint64 page,
                                    QHash<QString, std::optional<BookContentResponse>> &cache);

// One searched book's hits for the library text.
struct LibraryMatches
{
    QString bookId;
    QString title;
    std::optional<QString> format;
    QList<RetrieverHit> hits;
};
// The library text from the books' hits (in book order) and the counts of the notes.
QString libraryContextText(const QList<LibraryMatches> &books, int candidateCount, int readyCount,
                           int excludedCount,
                           QHash<QString, std::optional<BookContentResponse>> &contentCache);

} // namespace HybridRetriever

} // namespace folivo
