// Search benchmark: the full-text index of a 2-million-character mixed
// Chinese and English book (build time and size, on our unicode61 spacing
// and on SQLite's trigram tokenizer), query times for a word, a phrase and a
// Chinese two-character term through the text provider, each beside the
// keyword retriever's own index (BM25Index) built and queried on the same
// text in the same run, and a library-wide search over 200 stored books
// (its row beside the target) and per book in a library of 2,000.
// One run; prints times, sizes and ratios. "--library": the library-wide row
// alone.

#include "BenchTiming.h"
#include "LibraryTestRoot.h"

#include "app/LibraryServices.h"
#include "import/ImportHeap.h"
#include "library/store/LocalBookStore.h"
#include "platform/SystemClock.h"
#include "retrieval/BM25Index.h"
#include "retrieval/BookChunker.h"
#include "retrieval/LocalBookSearch.h"
#include "search/BookSearchIndex.h"
#include "search/LibrarySearchScanner.h"
#include "search/TextSearchProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace folivo;

namespace {

using bench::medianMs;

// The second field of statm is the number of resident pages, taken here as 4,096 bytes each:
// 25,000 pages give 102.4 MB. Where the file cannot be opened, as on systems without /proc, the
// result is 0.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

// In WAL mode SQLite keeps recent commits in a "-wal" file beside the database, so the main file
// alone would show too little. A file that does not exist adds 0.
qint64 fileBytes(const QString &path)
{
    qint64 total = 0;
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
        total += QFileInfo(path + suffix).size();
    return total;
}

// A book of paragraphs of English and Chinese sentences, `characters` long.
BookContentResponse makeBook(const QString &id, qint64 characters, quint32 seed)
{
    // Each book has its own generator, so the same seed and length give the same text whatever was
    // generated before.
    QRandomGenerator rng(seed);
    const QStringList words
        = { "the",     "river",   "stone",  "light",   "paper",   "garden",  "window",  "silver",
            "north",   "apple",   "ocean",  "history", "quiet",   "harbour", "lantern", "memory",
            "library", "evening", "keeper", "tide",    "compass", "meadow",  "ledger",  "willow" };
    const QString hanzi = QStringLiteral(
        u"人工智能的历史与未来发展山水书画经济社会文化科学技术教育研究方法理论实践"
        u"国家政府人民生活城市农村市场价格数据信息网络系统设计管理组织结构功能灯塔海港");
    BookContentResponse content;
    content.book.id = id;
    content.book.title = QStringLiteral("Bench ") + id.right(4);
    content.book.format = QStringLiteral("txt");
    qint64 total = 0;
    int chapter = 0;
    // Whole paragraphs are added until the length is reached, so a book ends up to one paragraph
    // longer than asked.
    while (total < characters) {
        // A chapter begins at units 0, 200, 400 and so on. The one at unit 0 comes before any unit
        // is made, which is why chapters.last() below has something to return.
        if (content.units.size() % 200 == 0) {
            Chapter c;
            c.id = id + QStringLiteral("-c%1").arg(++chapter);
            // The chapter number also picks the word: chapter 1 is "Chapter 1: river", and after
            // 24 chapters the words start over.
            c.title = QStringLiteral("Chapter %1: %2")
                          .arg(chapter)
                          .arg(words.at(chapter % words.size()));
            content.chapters.append(c);
        }
        QString text;
        while (text.size() < 300) {
            // Each sentence is English or Chinese with equal chance. Words and characters are
            // drawn evenly here, so each of the 24 words is about equally frequent.
            if (rng.bounded(2) == 0) {
                const int n = 8 + int(rng.bounded(14));
                for (int i = 0; i < n; ++i) {
                    text += words.at(int(rng.bounded(int(words.size()))));
                    text += QLatin1Char(i + 1 < n ? ' ' : '.');
                }
                text += QLatin1Char(' ');
            } else {
                const int n = 10 + int(rng.bounded(24));
                for (int i = 0; i < n; ++i)
                    text += hanzi.at(int(rng.bounded(int(hanzi.size()))));
                text += QStringLiteral(u"。");
            }
        }
        Unit unit;
        // The unit is not in the list yet, so the list's size is its own position: the first unit
        // is "-u0" with order 0.
        unit.uid = id + QStringLiteral("-u%1").arg(content.units.size());
        unit.bookId = id;
        unit.chapterId = content.chapters.last().id;
        unit.order = content.units.size();
        unit.text = text;
        total += text.size();
        content.units.append(unit);
    }
    return content;
}

// One kind of query, with the label it is printed under.
struct Query
{
    const char *name;
    QString text;
};
// The order matters to main, which prints the results by position: 0 is the word, 1 the phrase, 2
// the Chinese term. The phrase has no fixed place in the text; it turns up where the two words
// happen to be drawn in a row, about once in 576 neighbouring pairs.
const Query queries[] = { { "word", QStringLiteral("lantern") },
                          { "phrase", QStringLiteral("quiet harbour") },
                          { "Chinese term", QStringLiteral(u"灯塔") } };

// (1) and (2): the index of one large book and queries on it.
void singleBook(BookSearchIndex &index)
{
    const BookContentResponse book
        = makeBook(QStringLiteral("user-00000000000b0001"), 2'000'000, 20261216);
    const auto content = std::make_shared<const BookContentResponse>(book);
    qint64 characters = 0;
    for (const Unit &u : book.units)
        characters += u.text.size();
    std::printf("book: %lld characters in %lld units\n", (long long)characters,
                (long long)book.units.size());

    // (1) Index build: ours (unicode61 with spaced CJK), trigram, and the keyword retriever's.
    BookSearchIndex::Rows rows;
    // The rows are collected before the clock starts, and the trigram table below is filled from
    // the same ones, so both builds begin with equal input.
    for (const Unit &u : book.units)
        rows.append({ u.uid, u.text });
    QElapsedTimer timer;
    timer.start();
    // The signature stands for the content the index was built from, and the narrowing search at
    // the end passes the same one again. It is timed apart and printed as an addition to the
    // build.
    const QString signature = index.contentSignature(book.units);
    const double signatureMs = double(timer.nsecsElapsed()) / 1e6;
    // The size is taken as a difference, so whatever the database held before this book does not
    // count towards it.
    const qint64 before = fileBytes(index.databasePath());
    timer.restart();
    index.ensureIndexed(book.book.id, signature, [rows] { return rows; });
    // The build may still be going on when ensureIndexed returns; without this wait the time would
    // cover little more than the request, and the file size would be read too early.
    index.waitForBuilds();
    const double oursBuildMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 oursBytes = fileBytes(index.databasePath()) - before;

    QTemporaryDir dir;
    sqlite3 *tri = nullptr;
    sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("trigram.sqlite"))).constData(),
                 &tri);
    sqlite3_exec(tri, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // UNINDEXED columns are stored but not tokenised, so the trigram index covers the body alone
    // while each row still names its book and unit.
    sqlite3_exec(tri,
                 "CREATE VIRTUAL TABLE fts USING fts5(body, bookId UNINDEXED, loc UNINDEXED, "
                 "tokenize='trigram')",
                 nullptr, nullptr, nullptr);
    timer.restart();
    // All rows go in as one transaction, so the time is not taken up by a commit per paragraph.
    sqlite3_exec(tri, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(tri, "INSERT INTO fts(body, bookId, loc) VALUES (?1, ?2, ?3)", -1, &insert,
                       nullptr);
    const QByteArray bookId = book.book.id.toUtf8();
    for (const auto &[uid, text] : rows) {
        const QByteArray body = text.toUtf8();
        const QByteArray loc = uid.toUtf8();
        sqlite3_bind_text(insert, 1, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, bookId.constData(), int(bookId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, loc.constData(), int(loc.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(tri, "COMMIT", nullptr, nullptr, nullptr);
    // Moves the log's pages into the main file and cuts the log to nothing. Otherwise fileBytes
    // would count pages twice, once in each file. The checkpoint is part of the timed build.
    sqlite3_exec(tri, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    const double triBuildMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 triBytes = fileBytes(dir.filePath(QStringLiteral("trigram.sqlite")));

    // The memory figure is the growth of the resident set over chunking and index build together,
    // so it includes the chunks. Memory the process already held and now reuses does not show in
    // it.
    const qint64 rssBefore = residentBytes();
    timer.restart();
    const QList<BookChunk> chunks = BookChunker::chunk(book.book.id, book.units);
    const BM25Index bm25(chunks);
    const double bm25BuildMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 bm25Bytes = residentBytes() - rssBefore;

    std::printf("\n(1) index build\n");
    std::printf("    ours (unicode61, spaced CJK): %8.1f ms, %6.1f MB on disk (+ %.1f ms content "
                "hash)\n",
                oursBuildMs, double(oursBytes) / 1e6, signatureMs);
    std::printf("    trigram tokenizer:            %8.1f ms, %6.1f MB on disk\n", triBuildMs,
                double(triBytes) / 1e6);
    std::printf("    keyword retriever (BM25):     %8.1f ms, %6.1f MB in memory (%lld chunks)\n",
                bm25BuildMs, double(bm25Bytes) / 1e6, (long long)chunks.size());
    // The memory growth can come out as zero or below, so it is raised to at least 1 byte before
    // dividing. A ratio above 1 means the first named side took more time or space.
    std::printf("    ratios ours/BM25: time %.2f, size %.2f; trigram/ours: time %.2f, size %.2f\n",
                oursBuildMs / bm25BuildMs, double(oursBytes) / double(qMax<qint64>(bm25Bytes, 1)),
                triBuildMs / oursBuildMs, double(triBytes) / double(oursBytes));

    // (2) Queries through the text provider (every occurrence, with context) and BM25 (top 50).
    const TextSearchProvider provider(&index);
    std::printf("\n(2) queries (median of 9; provider limit 2000 hits)\n");
    for (const Query &q : queries) {
        SearchRequest request;
        request.query = q.text;
        request.bookId = book.book.id;
        request.content = content;
        int hits = 0;
        // The first limit is the one a capped search would have, the second is high enough to let
        // all occurrences through. With 5,000 occurrences, `hits` would stop at 2,000 and `all`
        // would show 5,000.
        const double oursMs = medianMs(
            9, [&] { hits = int(provider.search(request, 2000, CancellationToken()).size()); });
        int all = 0;
        const double allMs = medianMs(
            3, [&] { all = int(provider.search(request, 1'000'000, CancellationToken()).size()); });
        // The query is tokenised outside the timed call. BM25 counts matching chunks, at most 50,
        // while the provider counts occurrences, so the two numbers printed are not meant to
        // agree.
        const QStringList terms = LocalBookSearch::tokenize(q.text);
        int ranked = 0;
        const double bm25Ms = medianMs(9, [&] { ranked = int(bm25.search(terms, 50).size()); });
        std::printf("    %-12s ours %8.2f ms (%d hits; all %d hits in %.2f ms)   BM25 %7.2f ms "
                    "(%d results)   ratio %.2f\n",
                    q.name, oursMs, hits, all, allMs, bm25Ms, ranked, oursMs / bm25Ms);
    }
    {
        // The same Chinese term on the trigram table: MATCH cannot find two characters.
        sqlite3_stmt *match = nullptr;
        sqlite3_prepare_v2(tri, "SELECT count(*) FROM fts WHERE fts MATCH ?1", -1, &match, nullptr);
        // The quotes inside the string make the term an FTS5 phrase. The trigram tokenizer makes
        // tokens of three characters, and two characters yield none to look up.
        const QByteArray term = QStringLiteral(u"\"灯塔\"").toUtf8();
        sqlite3_bind_text(match, 1, term.constData(), int(term.size()), SQLITE_TRANSIENT);
        sqlite3_step(match);
        // count(*) gives one row even when nothing matches, so a single step is enough to read it.
        const int matched = sqlite3_column_int(match, 0);
        sqlite3_finalize(match);
        sqlite3_stmt *like = nullptr;
        // LIKE can use the trigram index only for patterns with three or more plain characters in
        // a row, so this one compares the body of every row.
        sqlite3_prepare_v2(tri, "SELECT count(*) FROM fts WHERE body LIKE ?1", -1, &like, nullptr);
        const QByteArray pattern = QStringLiteral(u"%灯塔%").toUtf8();
        int liked = 0;
        const double likeMs = medianMs(3, [&] {
            sqlite3_bind_text(like, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
            sqlite3_step(like);
            liked = sqlite3_column_int(like, 0);
            sqlite3_reset(like);
        });
        sqlite3_finalize(like);
        // This asks the index alone, without the provider's step of finding each occurrence. It is
        // a number of units, like the two counts beside it; an answer without a value is printed
        // as -1.
        const std::optional<QStringList> narrowed
            = index.search(book.book.id, signature, QStringLiteral(u"灯塔"));
        std::printf("    trigram, 2-character term: MATCH finds %d units, LIKE %d units in %.2f ms "
                    "(ours narrows to %lld units)\n",
                    matched, liked, likeMs, (long long)(narrowed ? narrowed->size() : -1));
    }
    // All statements on this connection are finalised by now, and it closes before `dir` goes out
    // of scope and removes the database file.
    sqlite3_close(tri);
}

} // namespace

int main(int argc, char **argv)
{
    // The heap the application runs with (main.cpp): large pages, and freed
    // memory kept for the next use rather than given back and faulted in again.
    ImportHeap::restartWithLargePages(argv);
    ImportHeap::keepFreedMemory();
    QCoreApplication app(argc, argv);
    LibraryTestRoot root;
    // The index belongs to `root`, so the reference holds only as long as `root` lives. The single
    // book and the libraries below all go into this one index.
    BookSearchIndex &index = root.services().searchIndex;

    const bool libraryOnly = app.arguments().contains(QStringLiteral("--library"));
    if (!libraryOnly)
        singleBook(index);
    QElapsedTimer timer;

    // (3) Library-wide search over 200 stored books of 100,000 characters each,
    // then the per-book cost in libraries of 200 and 2,000 smaller books.
    SystemClock clock;
    const SearchServices services { &index, root.services().threads, clock, root.defaults(),
                                    QLocale() };
    // Stores `count` books and appends an entry for each to `books`. The prefix letter keeps the
    // ids of the libraries apart: prefix "c" and number 7 give "user-0000000000c00007". The seed
    // depends on the number alone, so equal numbers and lengths give equal text in different
    // libraries. It stops at the first book that cannot be stored.
    const auto storeLibrary = [](const QString &prefix, int count, qint64 characters,
                                 QList<LibraryBook> *books) {
        for (int i = 0; i < count; ++i) {
            const BookContentResponse b = makeBook(
                QStringLiteral("user-0000000000%1%2").arg(prefix).arg(i, 5, 10, QLatin1Char('0')),
                characters, quint32(7000 + i));
            if (!LocalBookStore::saveContent(b)) {
                std::fprintf(stderr, "could not store book %d\n", i);
                return false;
            }
            LibraryBook entry;
            entry.id = b.book.id;
            entry.title = b.book.title;
            books->append(entry);
        }
        return true;
    };
    // Times for the whole library in milliseconds, not per book. `reported` counts the partial
    // results delivered during the first scan.
    struct Timing
    {
        double firstMs = 0;
        double againMs = 0;
        int reported = 0;
    };
    // The first search of each kind finds no index of these books (it asks for
    // them); the second runs once the index has been built.
    const auto searchLibrary = [&](const QString &query, const QList<LibraryBook> &books) {
        Timing t;
        timer.restart();
        LibrarySearchScanner::scan(
            query, books, services,
            [&](const LibrarySearchScanner::PartialResult &) { ++t.reported; },
            CancellationToken());
        t.firstMs = double(timer.nsecsElapsed()) / 1e6;
        // The wait lies between the two measurements and is counted in neither. Without it the
        // repeated scans would compete with builds still running.
        index.waitForBuilds();
        t.againMs = medianMs(3, [&] {
            LibrarySearchScanner::scan(
                query, books, services, [](const LibrarySearchScanner::PartialResult &) {},
                CancellationToken());
        });
        return t;
    };

    QList<LibraryBook> books;
    if (!storeLibrary(QStringLiteral("c"), 200, 100'000, &books))
        return 1;
    std::printf("\n(3) library-wide search, 200 books x 100,000 characters (20 hits per kind)\n");
    // A yardstick for the scans: what loading the same books costs with no searching at all. The
    // content is dropped at once.
    const double readMs = medianMs(3, [&] {
        for (const LibraryBook &b : books)
            (void)LocalBookStore::loadContent(b.id);
    });
    std::printf("    reading every book's content alone, one thread: %.1f ms\n", readMs);
    Timing timings[3];
    // The three queries go over the same books one after the other. The word is searched first,
    // and the wait inside searchLibrary ends before the phrase's first scan begins.
    for (int k = 0; k < 3; ++k) {
        timings[k] = searchLibrary(queries[k].text, books);
        std::printf("    %-12s first %8.1f ms (%d books reported); again %8.1f ms, %.2f ms per "
                    "book\n",
                    queries[k].name, timings[k].firstMs, timings[k].reported, timings[k].againMs,
                    timings[k].againMs / 200);
    }
    // The target holds for every kind, so the slowest first search decides: 120, 310 and 90 ms
    // give 310, which is "not met".
    double worstFirst = 0;
    for (const Timing &t : timings)
        worstFirst = std::max(worstFirst, t.firstMs);
    std::printf("\nrow  library-wide search, 200 books of 100,000 characters: word %.0f ms, "
                "phrase %.0f ms, Chinese two-character term %.0f ms on the first search "
                "(%.0f ms again) | target: every kind <= 300 ms, first search included: %s\n",
                timings[0].firstMs, timings[1].firstMs, timings[2].firstMs, timings[2].againMs,
                worstFirst <= 300 ? "met" : "not met");

    if (libraryOnly)
        return 0;
    // Bad input: a library ten times as large, of books a tenth the size (the
    // disk and the time of the benchmark stay bounded); per book, beside 200 of them.
    QList<LibraryBook> small;
    QList<LibraryBook> large;
    // The larger library is not written when the smaller one fails. Its first 200 books have the
    // same seeds and length as the small library's, so they carry the same text under other ids.
    if (!storeLibrary(QStringLiteral("d"), 200, 10'000, &small)
        || !storeLibrary(QStringLiteral("e"), 2000, 10'000, &large))
        return 1;
    std::printf("\n(4) per book, books of 10,000 characters: 200 books vs 2,000 books\n");
    for (const Query &q : queries) {
        const Timing a = searchLibrary(q.text, small);
        const Timing b = searchLibrary(q.text, large);
        // Each total is divided by its own number of books, and a tenth is allowed for noise: if
        // 200 books take 100 ms, or 0.5 ms each, 2,000 books may take up to 1,100 ms, or 0.55 ms
        // each. Both the first and the repeated search must keep to this.
        std::printf("row  %-12s first %.3f vs %.3f ms per book, again %.3f vs %.3f ms per book "
                    "| target: 2,000 no slower per book than 200: %s\n",
                    q.name, a.firstMs / 200, b.firstMs / 2000, a.againMs / 200, b.againMs / 2000,
                    b.firstMs / 2000 <= 1.1 * a.firstMs / 200
                            && b.againMs / 2000 <= 1.1 * a.againMs / 200
                        ? "met"
                        : "not met");
    }
    return 0;
}
