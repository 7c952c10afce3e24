// Retrieval benchmark: chunking, keyword index build, a 10-term keyword query against SQLite
// FTS5's bm25() over the same chunks, a 50-best vector scan against one read of the same bytes,
// and a whole hybrid retrieval on a built session. One run; prints times and ratios.

#include "retrieval/BM25Index.h"
#include "retrieval/BookChunker.h"
#include "retrieval/HybridRetriever.h"
#include "retrieval/LocalBookSearch.h"
#include "retrieval/RetrieverSessionManager.h"
#include "retrieval/VectorIndex.h"
#include "service/BookPageText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <QCoroTask>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace folivo;

namespace {

// Median wall time of `runs` calls, in microseconds.
double medianMicros(int runs, const std::function<void()> &f)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    // The times are sorted, so the middle one is the median: 101 runs give index 50, 51 runs give
    // index 25. An even count would take the upper of the two middle values. `runs` must be at
    // least 1, since the vector has no middle when empty.
    return times[times.size() / 2];
}

// A book of about 2 million characters: pages of English and Chinese sentences.
QList<BookPageText> generateBook(QRandomGenerator &rng)
{
    const QStringList words { "the",     "river",   "stone",  "light",   "paper",   "garden",
                              "window",  "silver",  "north",  "apple",   "ocean",   "history",
                              "machine", "reading", "memory", "library", "network", "future",
                              "science", "culture", "market", "theory",  "growth",  "energy" };
    const QString hanzi
        = QStringLiteral(u"人工智能的历史与未来发展山水书画经济社会文化科学技术教育研究方法理论实践"
                         u"国家政府人民生活城市农村市场价格数据信息网络系统设计管理组织结构功能");
    QList<BookPageText> pages;
    qint64 total = 0;
    // Pages are numbered from 1. A page holds at least 4,000 characters, so the 2,000,000 are
    // reached after at most 500 pages, and the last page may run past the total.
    for (qint64 p = 1; total < 2'000'000; ++p) {
        QString text;
        while (text.size() < 4000) {
            if (rng.bounded(6) == 0) {
                const int n = 8 + int(rng.bounded(20));
                for (int i = 0; i < n; ++i) {
                    // Zipf-like: common words far more often.
                    const int idx = int(std::pow(rng.generateDouble(), 2.0) * words.size());
                    // Squaring a draw from [0, 1) pulls it towards 0: a draw of 0.5 becomes 0.25,
                    // which is index 6 of 24, so half of the words come from the first six. The
                    // clamp keeps the index inside the list whatever the rounding.
                    text += words.at(std::min<qsizetype>(idx, words.size() - 1));
                    // A tail of rare words keeps the vocabulary realistic.
                    if (rng.bounded(10) == 0)
                        text += QString::number(rng.bounded(5000));
                    text += QLatin1Char(i + 1 < n ? ' ' : '.');
                }
                text += QLatin1Char(' ');
            } else {
                const int n = 10 + int(rng.bounded(30));
                for (int i = 0; i < n; ++i) {
                    // The exponent is milder here than for the words: a draw of 0.25 becomes
                    // 0.125, so a quarter of the characters come from the first eighth of the
                    // string.
                    const int idx = int(std::pow(rng.generateDouble(), 1.5) * hanzi.size());
                    text += hanzi.at(std::min<qsizetype>(idx, hanzi.size() - 1));
                }
                text += QStringLiteral(u"。");
            }
        }
        total += text.size();
        pages.append(BookPageText { p, text });
    }
    return pages;
}

// Reads every float once, as fast as the machine reads memory.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
float readAll(const float *__restrict p, size_t n)
{
    // Sixteen separate sums let the additions run side by side in vector registers. With a single
    // sum each addition would wait for the one before, as the compiler may not reorder float
    // additions by default, and the loop would time arithmetic rather than memory.
    float acc[16] = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 16; ++k)
            acc[k] += p[i + size_t(k)];
    }
    float s = 0;
    // Takes the up to 15 floats left over. The scan below passes whole rows of 768 floats, a
    // multiple of 16, so there this loop has nothing to do.
    for (; i < n; ++i)
        s += p[i];
    for (float a : acc)
        s += a;
    return s;
}

// One check serves exec, prepare and step, hence three codes that count as success: OK, DONE for a
// finished statement and ROW for a row at hand. Any other code is printed and handed back; the run
// is not ended here.
int sqliteOk(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The fixed seed gives the same book on each run. The same generator later fills the vectors,
    // so a change to how many numbers generateBook draws changes them as well.
    QRandomGenerator rng(20240607);

    const QList<BookPageText> pages = generateBook(rng);
    qint64 characters = 0;
    for (const BookPageText &p : pages)
        characters += p.text.size();

    // (a) Chunking.
    QElapsedTimer timer;
    timer.start();
    const QList<BookChunk> chunks = BookChunker::chunk(QStringLiteral("bench"), pages);
    const double chunkMs = double(timer.nsecsElapsed()) / 1e6;

    // (b) Keyword index build.
    timer.restart();
    const BM25Index index(chunks);
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;

    std::printf("book: %lld characters, %lld pages, %lld chunks, %lld distinct terms\n",
                (long long)characters, (long long)pages.size(), (long long)chunks.size(),
                (long long)index.termCountTotal());
    // QString holds two bytes per character, hence the factor 2: 2,000,000 characters are 4 MB,
    // and chunking them in 20 ms would print 200 MB/s.
    std::printf("(a) chunking:   %8.1f ms  (%.1f MB/s of text)\n", chunkMs,
                double(characters) * 2 / 1e6 / (chunkMs / 1000));
    // The tokeniser is timed in a pass of its own after the build, so the share printed below is
    // an estimate and not a part measured inside the build.
    timer.restart();
    qsizetype tokenCount = 0;
    for (const BookChunk &c : chunks)
        tokenCount += LocalBookSearch::tokenizeDoc(c.text).size();
    const double tokenizeMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("(b) BM25 build: %8.1f ms  (of which tokenising %lld tokens: %.1f ms)\n", buildMs,
                (long long)tokenCount, tokenizeMs);

    // (c) A 10-term query against FTS5's bm25() over the same chunks, tokenised the same way.
    const QStringList terms = LocalBookSearch::tokenize(
        QStringLiteral(u"river memory library theory energy 1234 价格 网络 市场 文化"));
    // An in-memory database keeps disk writes out of the FTS5 figures.
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqliteOk(sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body)", nullptr, nullptr, nullptr),
             db, "create");
    timer.restart();
    // One transaction around all inserts; without it SQLite would commit after each row and the
    // build time would mostly show that.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // The tokens are joined with spaces so that FTS5's own tokenizer finds them already
        // separated. This work lies inside the timed build, as the tokenising does for our index.
        const QByteArray body = LocalBookSearch::tokenizeDoc(chunks.at(i).text).join(' ').toUtf8();
        // The rowid is the chunk's position in the list, which lets the best row be printed beside
        // our best `doc`.
        sqlite3_bind_int64(insert, 1, i);
        sqlite3_bind_text(insert, 2, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        sqliteOk(sqlite3_step(insert), db, "insert");
        // A statement must be reset before it can take new bindings for the next chunk.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ftsBuildMs = double(timer.nsecsElapsed()) / 1e6;

    QStringList quoted;
    // The quotes make each term an FTS5 string, so none is read as query syntax, and OR lets a
    // chunk match on a single term: "river" OR "memory" and so on.
    for (const QString &t : terms)
        quoted.append(QLatin1Char('"') + t + QLatin1Char('"'));
    const QByteArray match = quoted.join(QStringLiteral(" OR ")).toUtf8();
    sqlite3_stmt *query = nullptr;
    // FTS5's bm25() gives better matches smaller (more negative) values, so plain ascending order
    // puts the best chunk first.
    sqliteOk(sqlite3_prepare_v2(db,
                                "SELECT rowid, bm25(t) FROM t WHERE t MATCH ? ORDER BY bm25(t) "
                                "LIMIT 50",
                                -1, &query, nullptr),
             db, "prepare");
    int ftsRows = 0;
    long long ftsFirst = -1;
    const double ftsUs = medianMicros(101, [&] {
        // `match` outlives the statement, so SQLITE_STATIC spares a copy in each timed run.
        sqlite3_bind_text(query, 1, match.constData(), int(match.size()), SQLITE_STATIC);
        // The lambda runs 101 times; the count starts again each time, so the value left at the
        // end is that of one run.
        ftsRows = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            if (ftsRows == 0)
                ftsFirst = sqlite3_column_int64(query, 0);
            ++ftsRows;
        }
        sqlite3_reset(query);
    });
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(query);
    sqlite3_close(db);

    std::vector<BM25Index::Ranked> ranked;
    // Ranking alone is the nearer match for the FTS5 query, which returns only row numbers and
    // scores. The search with snippets is timed apart to show what the text adds.
    const double oursUs = medianMicros(101, [&] { ranked = index.rank(terms, 50); });
    QList<BM25Index::Result> withSnippets;
    const double oursSnippetUs = medianMicros(101, [&] { withSnippets = index.search(terms, 50); });
    std::printf("(c) %lld-term query, top 50: ours %.1f us (%.1f us with snippets), FTS5 bm25() "
                "%.1f us; ours/FTS5 = %.3f (with snippets %.3f)\n",
                (long long)terms.size(), oursUs, oursSnippetUs, ftsUs, oursUs / ftsUs,
                oursSnippetUs / ftsUs);
    // Both sides show -1 as best chunk when nothing matched.
    std::printf("    results %zu vs %d, best chunk %d vs %lld; FTS5 index build %.1f ms\n",
                ranked.size(), ftsRows, ranked.empty() ? -1 : ranked.front().doc, ftsFirst,
                ftsBuildMs);

    // (d) Vector scan against one read of the same bytes.
    const int dim = 768;
    // One row of 768 floats for each chunk: 1,000 chunks would make 768,000 floats, about 3.1 MB.
    std::vector<float> vectors(size_t(chunks.size()) * dim);
    for (float &v : vectors)
        v = float(rng.generateDouble() - 0.5);
    std::vector<float> queryVector(dim);
    for (float &v : queryVector)
        v = float(rng.generateDouble() - 0.5);
    const auto vectorIndex
        = std::make_shared<const VectorIndex>(QStringLiteral("bench"), chunks, vectors, dim);
    // Being volatile, the sum must really be stored in each run, so the compiler cannot drop the
    // read whose time is wanted.
    volatile float sink = 0;
    const double readUs
        = medianMicros(51, [&] { sink = sink + readAll(vectors.data(), vectors.size()); });
    QList<VectorSearchResult> vectorResults;
    const double scanUs
        = medianMicros(51, [&] { vectorResults = vectorIndex->search(queryVector, 50); });
    const double megabytes = double(vectors.size() * sizeof(float)) / 1e6;
    std::printf("(d) vector top-50 over %lld x %d: %.0f us; one read of the same %.1f MB: %.0f us "
                "(%.1f GB/s); scan/read = %.2f\n",
                (long long)chunks.size(), dim, scanUs, megabytes, readUs,
                megabytes / 1000 / (readUs / 1e6), scanUs / readUs);

    // (e) A whole hybrid retrieval on a built session (the query vector at hand at once).
    RetrieverSessionManager sessions;
    timer.restart();
    // The vector index exists already and is shared with the session, so its construction is not
    // part of this time.
    sessions.addSession(HybridRetriever::makeSession(QStringLiteral("bench"), chunks, vectorIndex));
    const double sessionMs = double(timer.nsecsElapsed()) / 1e6;
    HybridRetriever::Services services;
    services.sessions = &sessions;
    services.modelIdOf = [](const QString &) { return QStringLiteral("gemini-embedding-001"); };
    // Answers at once with the prepared vector, so no model call enters the time. The captured
    // reference lives in the lambda and not in the coroutine's frame, so `services` and
    // `queryVector` must both outlive every retrieval.
    services.embed
        = [&queryVector](QString, int, QString) -> QCoro::Task<std::optional<std::vector<float>>> {
        co_return queryVector;
    };
    QList<RetrieverHit> hits;
    const QString question = QStringLiteral(u"What does the river remember of 人工智能的历史?");
    // waitFor runs an event loop until the task ends, which makes each timed call cover the
    // retrieval from start to finish.
    const double retrieveUs = medianMicros(51, [&] {
        hits = QCoro::waitFor(
            HybridRetriever::retrieve(QStringLiteral("bench"), question, 6, true, services));
    });
    std::printf("(e) whole hybrid retrieval, top 6: %.2f ms (%lld hits); session build %.1f ms\n",
                retrieveUs / 1000, (long long)hits.size(), sessionMs);
    return 0;
}
