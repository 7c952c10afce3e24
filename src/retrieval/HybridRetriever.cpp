/*
 * Finds the passages of one book, or of the whole library, that bear on a question, by merging a
 * keyword ranking with a vector ranking where the book has one. retrieve takes a session from the
 * manager or builds it, ranks by keyword, asks for the question's vector if the model is a cloud
 * one, and fuses both lists. retrieveMulti and searchLibrary await it once per query or book, one
 * at a time, and merge or render the hits. Work for the thread pool captures its arguments by
 * value, so it does not depend on the coroutine's locals.
 */
#include "retrieval/HybridRetriever.h"

#include "library/store/LocalBookStore.h"
#include "platform/Clock.h"
#include "retrieval/BookChunker.h"
#include "retrieval/CloudEmbedQueryClient.h"
#include "retrieval/LocalBookSearch.h"
#include "retrieval/RetrieverSessionManager.h"
#include "service/BookContentResponse.h"
#include "service/LibraryBook.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>

namespace folivo {

namespace HybridRetriever {

namespace {

// Runs inside retrieve's pool task, so a modelIdOf handed in is called off the caller's thread and
// must allow that.
QString modelIdFor(const Services &services, const QString &bookId)
{
    return services.modelIdOf ? services.modelIdOf(bookId) : LocalBookStore::resolveModelId(bookId);
}

QCoro::Task<std::optional<std::vector<float>>> embedFor(const Services &services, QString query,
                                                        int dimension, QString modelId)
{
    std::optional<std::vector<float>> vector;
    if (services.embed) {
        QCoro::Task<std::optional<std::vector<float>>> task
            = services.embed(query, dimension, modelId);
        vector = co_await std::move(task);
    }
    co_return vector;
}

// What a cache miss finds, worked out on the thread pool.
struct Built
{
    std::optional<RetrieverSession> session;
};

// The keyword side of one query and the book's model, worked out on the thread pool.
struct KeywordSide
{
    QStringList terms;
    std::vector<BM25Index::Ranked> ranked;
    QString modelId;
};

} // namespace

// Builds the keyword index and the uid lookup before the chunks are moved into the session, so
// positions in uidIndex match session.chunks. If two chunks share a uid, the later position
// replaces the earlier one in the lookup.
RetrieverSession makeSession(const QString &bookId, QList<BookChunk> chunks,
                             std::shared_ptr<const VectorIndex> vectorIndex)
{
    RetrieverSession session;
    session.bookId = bookId;
    session.bm25Index = std::make_shared<const BM25Index>(chunks);
    auto uids = std::make_shared<QHash<QString, qsizetype>>();
    uids->reserve(chunks.size());
    for (qsizetype i = 0; i < chunks.size(); ++i)
        uids->insert(chunks.at(i).uid, i);
    session.uidIndex = std::move(uids);
    session.chunks = std::move(chunks);
    session.vectorIndex = std::move(vectorIndex);
    return session;
}

std::optional<RetrieverSession> buildSession(const QString &bookId)
{
    // 1. The vector index: its chunks, or nothing at all when it holds none.
    if (std::optional<LocalBookStore::ChunksAndVectors> stored
        = LocalBookStore::loadChunksAndVectors(bookId)) {
        if (stored->chunks.isEmpty())
            return std::nullopt;
        // Copied first, because the next statement moves the stored chunks into the vector index
        // while the session needs a list of its own.
        QList<BookChunk> chunks = stored->chunks;
        auto index = std::make_shared<const VectorIndex>(
            bookId, std::move(stored->chunks), std::move(stored->vectors), stored->dimension);
        return makeSession(bookId, std::move(chunks), std::move(index));
    }

    // 2. The chunk file.
    const QString chunksPath = LocalBookStore::chunksPath(bookId);
    if (!chunksPath.isEmpty()) {
        QFile file(chunksPath);
        if (file.open(QIODevice::ReadOnly)) {
            JsonResult<QList<BookChunk>> decoded = BookChunk::listFromJson(file.readAll());
            // A file that does not decode, or has no chunks left after the page repair, falls
            // through to the content instead of ending the build.
            if (decoded.ok()) {
                QList<BookChunk> chunks
                    = LocalBookStore::repairPDFChunkPages(decoded.value(), bookId);
                if (!chunks.isEmpty())
                    return makeSession(bookId, std::move(chunks));
            }
        }
    }

    // 3. The content: page texts, else units.
    if (std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId)) {
        QList<BookChunk> chunks;
        if (content->pages && !content->pages->isEmpty())
            chunks = BookChunker::chunk(content->book.id, *content->pages);
        else if (!content->units.isEmpty())
            chunks = BookChunker::chunk(content->book.id, content->units);
        if (!chunks.isEmpty())
            return makeSession(bookId, std::move(chunks));
    }
    return std::nullopt;
}

// Sums the reciprocal ranks per uid, so agreement counts for more than one high place: a uid
// ranked 50th in both lists scores 2/110 = 0.0182 and beats one ranked first in a single list with
// 1/61 = 0.0164. Ranks alone are used, so the BM25 and similarity scores need not share a scale.
QList<RetrieverHit> fuse(const RetrieverSession &session, const QStringList &terms,
                         const std::vector<BM25Index::Ranked> &keyword,
                         const QList<VectorSearchResult> &vector, int topK)
{
    struct Fused
    {
        QString uid;
        double score = 0.0;
    };
    std::vector<Fused> fused; // in the order the uids were first met
    QHash<QString, size_t> slot;
    auto add = [&](const QString &uid, int rank) {
        const double term = 1.0 / double(rrfK + rank);
        auto it = slot.constFind(uid);
        if (it == slot.constEnd()) {
            // slot keeps the uid's place in fused, so that vector stays in first-met order, which
            // the stable sort below relies on for ties.
            slot.insert(uid, fused.size());
            fused.push_back(Fused { uid, term });
        } else {
            fused[it.value()].score += term;
        }
    };
    const auto &docs = session.bm25Index->docs();
    int rank = 0;
    // r.doc is a position in the index's docs, whose id serves as the uid. Ranks start at 1 and
    // start again for the second list.
    for (const BM25Index::Ranked &r : keyword)
        add(docs[size_t(r.doc)].id, ++rank);
    rank = 0;
    for (const VectorSearchResult &r : vector)
        add(r.chunk.uid, ++rank);

    std::stable_sort(fused.begin(), fused.end(),
                     [](const Fused &a, const Fused &b) { return a.score > b.score; });
    // A negative topK cast to size_t would be huge and let the whole list through.
    if (topK < 0)
        topK = 0;
    if (fused.size() > size_t(topK))
        fused.resize(size_t(topK));

    QList<RetrieverHit> hits;
    for (const Fused &f : fused) {
        // The cut to topK is already made, so a uid the session does not know shortens the result
        // and is not replaced by the next one.
        const auto it = session.uidIndex->constFind(f.uid);
        if (it == session.uidIndex->constEnd())
            continue;
        const BookChunk &chunk = session.chunks.at(it.value());
        hits.append(RetrieverHit {
            chunk.page, chunk.uid,
            LocalBookSearch::snippetAround(chunk.text, terms, LocalBookSearch::pageSnippetLength),
            chunk.chapterId, chunk.unitUid });
    }
    return hits;
}

// Awaits up to four pieces of work in turn: building the session, the keyword ranking, the query
// vector and the vector scan. A missing session ends with no hits, while a missing query vector
// leaves vectorList empty and fuse then ranks by keyword alone.
QCoro::Task<QList<RetrieverHit>> retrieve(QString bookId, QString query, int topK,
                                          bool cacheSession, Services services)
{
    RetrieverSessionManager *sessions = services.sessions;
    std::optional<RetrieverSession> session
        = sessions ? sessions->getSession(bookId) : std::optional<RetrieverSession>();
    if (!session) {
        // Futures are made in statements of their own: g++ 12 mishandles lambda temporaries
        // inside a co_await expression.
        QFuture<Built> building
            = QtConcurrent::run([bookId] { return Built { buildSession(bookId) }; });
        Built built = co_await building;
        if (!built.session)
            co_return QList<RetrieverHit> {};
        session = std::move(built.session);
        if (cacheSession && sessions)
            sessions->addSession(*session);
    }

    const RetrieverSession current = *session;
    QFuture<KeywordSide> ranking = QtConcurrent::run([current, query, bookId, services] {
        KeywordSide side;
        side.terms = LocalBookSearch::tokenize(query);
        side.ranked = current.bm25Index->rank(side.terms, candidatesPerList);
        side.modelId = modelIdFor(services, bookId);
        return side;
    });
    KeywordSide keyword = co_await ranking;

    QList<VectorSearchResult> vectorList;
    // A query vector is worth asking for only when there are vectors to compare it with and the
    // service can embed with the same model; otherwise no request is made.
    if (current.vectorIndex && CloudEmbedQueryClient::isCloudProfile(keyword.modelId)) {
        const int dimension = current.vectorIndex->dimension();
        QCoro::Task<std::optional<std::vector<float>>> embedding
            = embedFor(services, query, dimension, keyword.modelId);
        const std::optional<std::vector<float>> queryVector = co_await std::move(embedding);
        // services.embed may be any function, so the length is checked again before the vector
        // reaches the index.
        if (queryVector && qsizetype(queryVector->size()) == dimension) {
            const std::vector<float> v = *queryVector;
            QFuture<QList<VectorSearchResult>> scan = QtConcurrent::run(
                [current, v] { return current.vectorIndex->search(v, candidatesPerList); });
            vectorList = co_await scan;
        }
    }

    QList<RetrieverHit> hits = fuse(current, keyword.terms, keyword.ranked, vectorList, topK);
    co_return hits;
}

QCoro::Task<MultiResult> retrieveMulti(QString bookId, QStringList queries, int topK,
                                       bool cacheSession, std::optional<QDateTime> deadline,
                                       Services services)
{
    Clock &clock = requiredClock(services.clock, "HybridRetriever::retrieveMulti");
    MultiResult result;
    QList<RetrieverHit> merged; // first-met order; a later hit of a uid replaces its value
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < queries.size(); ++i) {
        // Looked at before a query starts, not during it: a query under way runs to its end even
        // past the deadline, and timedOut is set only if another query was still to come. A
        // deadline that has already passed means no query runs.
        if (deadline && clock.now() >= *deadline) {
            result.timedOut = true;
            break;
        }
        QCoro::Task<QList<RetrieverHit>> task
            = retrieve(bookId, queries.at(i), topK, cacheSession, services);
        QList<RetrieverHit> hits = co_await std::move(task);
        for (const RetrieverHit &hit : std::as_const(hits)) {
            // A uid found by several queries stays one hit in its first place but takes the latest
            // snippet, which is cut around that query's terms.
            const auto it = position.constFind(hit.uid);
            if (it == position.constEnd()) {
                position.insert(hit.uid, merged.size());
                merged.append(hit);
            } else {
                merged[it.value()] = hit;
            }
        }
        result.perQuery.append(HybridQueryResult { queries.at(i), std::move(hits) });
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RetrieverHit &a, const RetrieverHit &b) { return a.page < b.page; });
    result.merged = std::move(merged);
    co_return result;
}

QDateTime lastReadDate(const LibraryBook &book)
{
    if (const std::optional<QDateTime> stored = LocalBookStore::progressUpdatedAt(book.id))
        return *stored;
    if (book.importedAt && book.importedAt->isValid())
        return *book.importedAt;
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

std::optional<QString> chapterTitle(const QString &bookId, qint64 page,
                                    QHash<QString, std::optional<BookContentResponse>> &cache)
{
    auto it = cache.find(bookId);
    // A failed load is stored too, as an empty optional, so the same book is not read again for
    // its next hit.
    if (it == cache.end())
        it = cache.insert(bookId, LocalBookStore::loadContent(bookId));
    const std::optional<BookContentResponse> &content = it.value();
    if (!content)
        return std::nullopt;
    // The hit's page number is taken as a unit's order here. A unit or chapter that is not found
    // gives nothing, and the label in libraryContextText falls back to "Body".
    const auto unit = std::find_if(content->units.cbegin(), content->units.cend(),
                                   [page](const Unit &u) { return u.order == page; });
    if (unit == content->units.cend())
        return std::nullopt;
    const auto chapter
        = std::find_if(content->chapters.cbegin(), content->chapters.cend(),
                       [&unit](const Chapter &c) { return c.id == unit->chapterId; });
    if (chapter == content->chapters.cend())
        return std::nullopt;
    return chapter->title;
}

QString libraryContextText(const QList<LibraryMatches> &books, int candidateCount, int readyCount,
                           int excludedCount,
                           QHash<QString, std::optional<BookContentResponse>> &contentCache)
{
    // Passes: every book's best hit before any book's second, at most 8 in all.
    struct Record
    {
        const LibraryMatches *book;
        const RetrieverHit *hit;
    };
    QList<Record> records;
    // Pass n takes hit n of the books in turn. Books A, B and C with 3, 1 and 2 hits give A1 B1 C1
    // A2 C2 A3; the next pass appends nothing and ends the loop.
    for (qsizetype pass = 0; records.size() < libraryEntryLimit; ++pass) {
        bool appended = false;
        for (const LibraryMatches &book : books) {
            if (pass < book.hits.size()) {
                records.append(Record { &book, &book.hits.at(pass) });
                appended = true;
                if (records.size() >= libraryEntryLimit)
                    break;
            }
        }
        if (!appended)
            break;
    }
    // No hits means an empty text, without the notes, even when books were left out of the search.
    if (records.isEmpty())
        return {};

    QStringList entries;
    for (const Record &r : std::as_const(records)) {
        QString label;
        if (r.book->format && *r.book->format == QLatin1String("pdf")) {
            // The two-argument arg fills both places in one pass, so a title containing "%2" is
            // not itself filled in.
            label = QCoreApplication::translate("HybridRetriever", "[《%1》, Page %2]")
                        .arg(r.book->title, QString::number(r.hit->page));
        } else {
            const std::optional<QString> chapter
                = chapterTitle(r.book->bookId, r.hit->page, contentCache);
            label = QCoreApplication::translate("HybridRetriever", "〔《%1》·%2〕")
                        .arg(r.book->title,
                             chapter ? *chapter
                                     : QCoreApplication::translate("HybridRetriever", "Body"));
        }
        entries.append(label + QLatin1Char('\n') + r.hit->snippet);
    }

    QStringList notes;
    // With 40 candidates, 35 of them ready and a limit of 30, the notes say that 5 files are not
    // digested and 5 were excluded.
    if (candidateCount > readyCount)
        notes.append(QCoreApplication::translate(
                         "HybridRetriever",
                         "Another %1 files are not digested and did not participate in "
                         "search")
                         .arg(candidateCount - readyCount));
    if (excludedCount >= 1)
        notes.append(QCoreApplication::translate(
                         "HybridRetriever",
                         "Another %1 digest-ready files were excluded from search due to "
                         "exceeding the 30-book limit")
                         .arg(excludedCount));
    notes.append(QCoreApplication::translate(
        "HybridRetriever",
        "(Note: The above are library search matches. Please use text "
        "references only. Do NOT use folivo:// links or [Page N] link syntax)"));
    return entries.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n")
        + notes.join(QLatin1Char('\n'));
}

// Lists and orders the books on the pool, searches them one after another in this coroutine, then
// renders the text on the pool, where reading book content for chapter titles does not hold up the
// caller.
QCoro::Task<QString> searchLibrary(QString query, QString currentBookId, Services services)
{
    struct Candidates
    {
        QList<LibraryBook> ready; // most recently read first, at most 30
        int candidateCount = 0;
        int readyCount = 0;
        int excludedCount = 0;
    };
    QFuture<Candidates> listing = QtConcurrent::run([currentBookId] {
        Candidates out;
        QList<std::pair<QDateTime, LibraryBook>> ready;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks()) {
            if (book.id == currentBookId)
                continue;
            ++out.candidateCount;
            // Books without a current vector index are counted but not searched, which is where
            // the "not digested" note gets its number.
            if (LocalBookStore::hasCurrentVectorIndex(book.id))
                ready.append({ lastReadDate(book), book });
        }
        out.readyCount = int(ready.size());
        std::stable_sort(ready.begin(), ready.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        if (out.readyCount > libraryBookLimit) {
            out.excludedCount = out.readyCount - libraryBookLimit;
            ready.resize(libraryBookLimit);
        }
        for (auto &entry : ready)
            out.ready.append(std::move(entry.second));
        return out;
    });
    const Candidates c = co_await listing;

    QList<LibraryMatches> matches;
    for (const LibraryBook &book : std::as_const(c.ready)) {
        // cacheSession is false, so a search over up to 30 books adds no sessions to the manager,
        // though it uses those already there.
        QCoro::Task<QList<RetrieverHit>> task
            = retrieve(book.id, query, libraryHitsPerBook, false, services);
        QList<RetrieverHit> hits = co_await std::move(task);
        if (!hits.isEmpty())
            matches.append(LibraryMatches { book.id, book.title, book.format, std::move(hits) });
    }

    QFuture<QString> rendering = QtConcurrent::run([matches, c] {
        // The cache lives inside the task, so a single thread touches it and a book's content is
        // loaded at most once per search.
        QHash<QString, std::optional<BookContentResponse>> cache;
        return libraryContextText(matches, c.candidateCount, c.readyCount, c.excludedCount, cache);
    });
    const QString text = co_await rendering;
    co_return text;
}

} // namespace HybridRetriever

} // namespace folivo
