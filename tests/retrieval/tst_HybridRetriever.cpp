/*
 * Exercises hybrid retrieval from files on disk to ranked hits: keyword ranks and vector ranks are
 * fused, and keyword ranks alone are used when no usable query vector arrives. Tests write
 * contents, chunks and vectors into a temporary library, build a Services value and run the
 * retriever with it. The embedding call goes through a real client to a loopback service double,
 * or through a stub coroutine set in Services. Sessions built from the files are kept in a session
 * manager, so a test that changes files afterwards has to clear the session to see the change. The
 * later tests cover several queries at once and the search across the whole library.
 */
#include "library/store/BookIOActor.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "retrieval/CloudEmbedQueryClient.h"
#include "retrieval/HybridRetriever.h"
#include "retrieval/RetrieverSessionManager.h"
#include "service/BookContentResponse.h"
#include "service/LibraryBook.h"

#include "ClockDriver.h"
#include "LibraryTestRoot.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestTransport.h"

#include "platform/Json.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace folivo;

namespace {

const QString embedRoute = QStringLiteral("/api/cloud/embed-query");
// This is the model id as stored with a book; the service's reply names the longer profile string,
// the default in replyWithVector().
const QString gemini = QStringLiteral("gemini-embedding-001");
constexpr int dim = 768;

BookChunk chunk(const QString &uid, qint64 page, const QString &text)
{
    return BookChunk { uid, page, text, std::nullopt, std::nullopt, std::nullopt };
}

// A row of the given weight along the first axis.
std::vector<float> along(float weight)
{
    // All other axes stay zero, so the dot product with a query of 1 on the first axis is simply
    // the weight. That lets a test choose the vector ranking by choosing weights.
    std::vector<float> v(dim, 0.0f);
    v[0] = weight;
    return v;
}

// The check macros return from this helper and not from the calling test, so a test runs on after
// a failed write and may report follow-up failures too.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY2(!path.isEmpty(), "no path");
    // QFile does not create directories, and a book's folder may not exist yet in the fresh
    // library.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Without a model id the book names no index, which is how the tests reach the fallbacks to pages
// and units.
BookContentResponse content(const QString &bookId, const QString &format,
                            const std::optional<QString> &modelId = std::nullopt)
{
    BookContentResponse c;
    c.book.id = bookId;
    c.book.title = bookId;
    c.book.author = QStringLiteral("A");
    c.book.format = format;
    c.book.modelId = modelId;
    return c;
}

void storeContent(const BookContentResponse &c)
{
    writeFile(LocalBookStore::contentPath(c.book.id), Json::toBytes(c));
}

// The chunk file, the vector file and a complete sidecar of the current chunker.
void storeIndex(const QString &bookId, const QString &modelId, const QList<BookChunk> &chunks,
                const std::vector<float> &vectors)
{
    writeFile(LocalBookStore::chunksPath(bookId, modelId), BookChunk::listToJson(chunks));
    writeFile(LocalBookStore::vectorsPath(bookId, modelId), BookIOActor::vectorBytes(vectors));
    // Equal counts, the current chunker version and the completed flag together describe a
    // finished index. The library search counts a book without these files as not digested.
    LocalBookStore::VectorProgressSidecar sidecar;
    sidecar.completedChunks = chunks.size();
    sidecar.totalChunks = chunks.size();
    sidecar.chunkerVersion = QString::fromUtf16(LocalBookStore::CurrentChunkerVersion);
    sidecar.completed = true;
    writeFile(LocalBookStore::vectorProgressPath(bookId, modelId), Json::toBytes(sidecar));
}

// Keeps the order of the hits and any duplicates, so comparing the result checks ranking as well
// as membership.
QStringList uidsOf(const QList<RetrieverHit> &hits)
{
    QStringList out;
    for (const RetrieverHit &h : hits)
        out.append(h.uid);
    return out;
}

// The fused order worked out by hand for the "fruit" book and the query "apple": keyword
// list c0, c1; vector list c2, c4, c0, c3, c1.
//   c0 1/61 + 1/63 = 0.032266   c1 1/62 + 1/65 = 0.031514   c2 1/61 = 0.016393
//   c4 1/62 = 0.016129          c3 1/64 = 0.015625
const QStringList fusedByHand { "fruit-c0", "fruit-c1", "fruit-c2", "fruit-c4", "fruit-c3" };

} // namespace

// Fixture and tests in one class. The service double, clock and notification center live as long
// as the class, while the library, transport, client and sessions are made anew by init() for each
// test.
class TestHybridRetriever : public QObject
{
    Q_OBJECT

    std::unique_ptr<LibraryTestRoot> root;
    ServiceDouble m_service;
    // The transport and the retriever's Services share this clock, so one advance() moves the time
    // limits of both.
    ManualClock m_clock;
    NotificationCenter m_center;
    std::unique_ptr<TestTransport> m_transport;
    // Built on the transport and declared after it, so that it is also destroyed first.
    std::unique_ptr<CloudEmbedQueryClient> m_client;
    std::unique_ptr<RetrieverSessionManager> m_sessions;

    // The result holds plain pointers to the sessions, the client and the clock, so it is good
    // only within the current test. modelIdOf is left unset, in which case the model comes from
    // the stored book; tests wanting a keyword-only model set it themselves.
    HybridRetriever::Services services()
    {
        HybridRetriever::Services s;
        s.sessions = m_sessions.get();
        CloudEmbedQueryClient *client = m_client.get();
        s.embed = [client](QString q, int d, QString m) { return client->embedQuery(q, d, m); };
        s.clock = &m_clock;
        return s;
    }

    // A run that delivers nothing becomes an empty list, the same as a search without hits.
    // Passing custom replaces the default services entirely.
    QList<RetrieverHit> retrieve(const QString &bookId, const QString &query, int topK,
                                 bool cache = true,
                                 std::optional<HybridRetriever::Services> custom = std::nullopt)
    {
        auto hits = ClockDriver::run(
            HybridRetriever::retrieve(bookId, query, topK, cache, custom ? *custom : services()));
        return hits ? *hits : QList<RetrieverHit> {};
    }

    // Keyword and vector ranking are made to disagree. For "apple" only c0 and c1 match by
    // keyword, c0 first with three occurrences. The weights 0.8, 0.0, 1.0, 0.1, 0.9 belong to c0
    // to c4 in that order and rank the vectors c2, c4, c0, c3, c1.
    void fruitBook()
    {
        const QList<BookChunk> chunks {
            chunk("fruit-c0", 1, "apple apple apple"),
            chunk("fruit-c1", 2, "apple banana"),
            chunk("fruit-c2", 3, "cherry"),
            chunk("fruit-c3", 4, "banana"),
            chunk("fruit-c4", 5, "durian"),
        };
        std::vector<float> vectors;
        // Rows are laid end to end in chunk order, giving 5 * 768 = 3840 floats. Row i must belong
        // to chunk i, or the vector hits would point at the wrong text.
        for (float w : { 0.8f, 0.0f, 1.0f, 0.1f, 0.9f }) {
            const std::vector<float> row = along(w);
            vectors.insert(vectors.end(), row.begin(), row.end());
        }
        storeContent(content("fruit", "pdf", gemini));
        storeIndex("fruit", gemini, chunks, vectors);
    }

    // Replies with 1 on the first axis and zeros elsewhere, the counterpart of along(). The
    // claimed dim follows the length, so a reply of 384 values is consistent in itself and fails
    // only against the 768 the index needs.
    void replyWithVector(int length = dim,
                         const QString &profile = QStringLiteral("gemini:gemini-embedding-001:768"))
    {
        QJsonArray v;
        v.append(1.0);
        for (int i = 1; i < length; ++i)
            v.append(0.0);
        m_service.reply(
            "POST", embedRoute,
            ServiceReply::json({ { "vector", v }, { "profile", profile }, { "dim", length } }));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        root = std::make_unique<LibraryTestRoot>();
        // The service runs for the whole class, so replies and recorded requests of the previous
        // test have to go, or the request counts would be off.
        m_service.clearRoutes();
        m_service.clearRequests();
        // The order matters here: the client is built on the transport, and the transport needs
        // the service's address, which exists since initTestCase().
        m_transport = std::make_unique<TestTransport>(m_service.baseUrl(), m_clock, m_center);
        m_client = std::make_unique<CloudEmbedQueryClient>(**m_transport);
        m_sessions = std::make_unique<RetrieverSessionManager>();
    }
    void cleanup()
    {
        // The client goes before its transport does: the next init() replaces the transport, and a
        // client still alive then would refer to a destroyed one.
        m_client.reset();
        root.reset();
    }

    void fusesKeywordAndVectorRanks()
    {
        fruitBook();
        replyWithVector();
        // A limit of 6 exceeds the five chunks, so the whole fused list can be compared, including
        // the chunks found by vector only.
        const QList<RetrieverHit> hits = retrieve("fruit", "apple", 6);
        QCOMPARE(uidsOf(hits), fusedByHand);
        QCOMPARE(m_service.requestCount("POST", embedRoute), 1);
        QCOMPARE(m_service.lastRequest().json().object().value("query").toString(),
                 QStringLiteral("apple"));
        QCOMPARE(hits[0].page, 1);
        QCOMPARE(hits[0].snippet, QStringLiteral("apple apple apple"));
        QCOMPARE(m_sessions->bookIds(), QStringList { "fruit" });

        // The cached session serves the next question without reading the files again.
        QFile::remove(LocalBookStore::chunksPath("fruit", gemini));
        QCOMPARE(uidsOf(retrieve("fruit", "apple", 2)), fusedByHand.mid(0, 2));
    }

    // The book has vectors on disk and the service would answer, yet the model id given by
    // modelIdOf rules both out. Only the two chunks containing the word remain, and no request is
    // sent.
    void localModelsRankByKeywordOnly()
    {
        fruitBook();
        replyWithVector();
        HybridRetriever::Services s = services();
        s.modelIdOf = [](const QString &) { return QStringLiteral("bge-en"); };
        QCOMPARE(uidsOf(retrieve("fruit", "apple", 6, true, s)),
                 (QStringList { "fruit-c0", "fruit-c1" }));
        QCOMPARE(m_service.requestCount("*", embedRoute), 0);
    }

    void vectorOfAnotherLengthFallsBackToKeywords()
    {
        fruitBook();
        // The client refuses these 384 values, so the search goes on without a vector and does not
        // fail.
        replyWithVector(384);
        QCOMPARE(uidsOf(retrieve("fruit", "apple", 6)), (QStringList { "fruit-c0", "fruit-c1" }));
        QCOMPARE(m_service.requestCount("POST", embedRoute), 1);

        // A vector that slips past the client with the wrong length is refused here too.
        HybridRetriever::Services s = services();
        s.embed = [](QString, int, QString) -> QCoro::Task<std::optional<std::vector<float>>> {
            co_return std::vector<float>(384, 1.0f);
        };
        QCOMPARE(uidsOf(retrieve("fruit", "apple", 6, true, s)),
                 (QStringList { "fruit-c0", "fruit-c1" }));
    }

    void aStalledServiceGivesKeywordResultsAfterThreeSeconds()
    {
        fruitBook();
        m_service.reply("POST", embedRoute, ServiceReply::stall());
        std::optional<QList<RetrieverHit>> hits;
        auto runner = ClockDriver::storeInto(
            HybridRetriever::retrieve("fruit", "apple", 6, true, services()), &hits);
        // The request must have reached the service before the clock moves, so that the three
        // seconds fall on the embedding call.
        QTRY_COMPARE(m_service.requestCount("POST", embedRoute), 1);
        QVERIFY(!hits);
        m_clock.advance(std::chrono::seconds(3));
        QTRY_VERIFY(hits.has_value());
        QCOMPARE(uidsOf(*hits), (QStringList { "fruit-c0", "fruit-c1" }));
    }

    // A reply is ready, so the zero count shows that the blank question stopped the search before
    // the embedding step.
    void blankQuestionSendsNothing()
    {
        fruitBook();
        replyWithVector();
        QVERIFY(retrieve("fruit", "   ", 6).isEmpty());
        QCOMPARE(m_service.requestCount("*", embedRoute), 0);
    }

    void sessionSources()
    {
        // No index, no chunk file: the content's pages, else its units, else nothing.
        BookContentResponse paged = content("paged", "pdf");
        paged.pages = QList<BookPageText> { BookPageText { 9, "The river bends here." } };
        storeContent(paged);
        const QList<RetrieverHit> pageHits = retrieve("paged", "river", 6);
        // The uid is made of the book id, the page number padded to four digits and a chunk
        // number, so page 9 gives p0009 and c0000.
        QCOMPARE(uidsOf(pageHits), QStringList { "paged-p0009-c0000" });
        QCOMPARE(pageHits[0].page, 9);

        BookContentResponse reflowed = content("flow", "epub");
        Unit u;
        u.uid = QStringLiteral("flow-1");
        u.chapterId = QStringLiteral("ch1");
        u.order = 4;
        u.text = QStringLiteral("A river of words.");
        reflowed.units = { u };
        storeContent(reflowed);
        const QList<RetrieverHit> unitHits = retrieve("flow", "river", 6);
        // The number in the uid is not the unit's order, which is 4 here. The link back to the
        // unit is kept in chapterId and unitUid.
        QCOMPARE(uidsOf(unitHits), QStringList { "flow-u0000" });
        QCOMPARE(unitHits[0].chapterId, QStringLiteral("ch1"));
        QCOMPARE(unitHits[0].unitUid, QStringLiteral("flow-1"));

        storeContent(content("bare", "pdf"));
        QVERIFY(retrieve("bare", "river", 6).isEmpty());
        QVERIFY(retrieve("nowhere", "river", 6).isEmpty());
        // A book without text leaves no session behind, although caching is on.
        QVERIFY(!m_sessions->getSession("bare"));

        // A chunk file without vectors comes before the content.
        storeContent(paged);
        writeFile(LocalBookStore::chunksPath("paged"),
                  BookChunk::listToJson({ chunk("paged-x", 2, "river from the chunk file") }));
        // The earlier search cached a session made from the pages; without this the new chunk file
        // would not be looked at.
        m_sessions->clearSession("paged");
        QCOMPARE(uidsOf(retrieve("paged", "river", 6)), QStringList { "paged-x" });
    }

    void cachingFollowsTheCaller()
    {
        fruitBook();
        replyWithVector();
        retrieve("fruit", "apple", 6, false);
        QVERIFY(m_sessions->bookIds().isEmpty()); // built, used, not kept

        // The three sessions are added as other, fruit, third. Using "fruit" then moves it ahead
        // of "third", the newest, and the rest keep their order.
        m_sessions->addSession(HybridRetriever::makeSession("other", { chunk("o", 1, "apple") }));
        m_sessions->addSession(HybridRetriever::makeSession(
            "fruit", { chunk("cached-only", 1, "apple from the cache") }));
        m_sessions->addSession(HybridRetriever::makeSession("third", { chunk("t", 1, "x") }));
        // A cached session is used even when the caller would not cache, and moves to the front.
        QCOMPARE(uidsOf(retrieve("fruit", "apple", 6, false)), QStringList { "cached-only" });
        QCOMPARE(m_sessions->bookIds(), (QStringList { "fruit", "third", "other" }));
    }

    // The limit is an upper bound: asking for 3 gives the 2 matches there are, and 0 gives an
    // empty list.
    void topKBounds()
    {
        fruitBook();
        HybridRetriever::Services s = services();
        s.modelIdOf = [](const QString &) { return QStringLiteral("bge-en"); };
        QCOMPARE(retrieve("fruit", "apple", 3, true, s).size(), 2);
        QVERIFY(retrieve("fruit", "apple", 0, true, s).isEmpty());
    }

    void fusionTiesKeepTheOrderFirstMet()
    {
        const RetrieverSession session = HybridRetriever::makeSession(
            "b", { chunk("k", 1, "kiwi"), chunk("v", 2, "vine"), chunk("both", 3, "kiwi vine") });
        // "k" is second by keyword only, "v" second by vector only: equal scores.
        const std::vector<BM25Index::Ranked> keyword { { 2, 2.0 }, { 0, 1.0 } };
        // These scores are on another scale than the keyword scores, which does no harm because
        // fusion uses positions only.
        const QList<VectorSearchResult> vector { { session.chunks[2], 0.9f },
                                                 { session.chunks[1], 0.5f } };
        QCOMPARE(uidsOf(HybridRetriever::fuse(session, { "kiwi" }, keyword, vector, 5)),
                 (QStringList { "both", "k", "v" }));
        QCOMPARE(uidsOf(HybridRetriever::fuse(session, { "kiwi" }, keyword, vector, 1)),
                 QStringList { "both" });
    }

    void severalQueries()
    {
        fruitBook();
        HybridRetriever::Services s = services();
        s.modelIdOf = [](const QString &) { return QStringLiteral("bge-en"); };
        const auto result = ClockDriver::run(HybridRetriever::retrieveMulti(
            "fruit", { "banana", "apple" }, 8, true, std::nullopt, s));
        QVERIFY(result);
        QCOMPARE(result->perQuery.size(), 2);
        QCOMPARE(result->perQuery[0].query, QStringLiteral("banana"));
        // Both chunks hold "banana" once, but c3 is nothing else while c1 also has "apple"; the
        // keyword score favours the shorter text.
        QCOMPARE(uidsOf(result->perQuery[0].hits), (QStringList { "fruit-c3", "fruit-c1" }));
        QCOMPARE(uidsOf(result->perQuery[1].hits), (QStringList { "fruit-c0", "fruit-c1" }));
        // Once each, by page; the shared chunk keeps the second query's hit.
        QCOMPARE(uidsOf(result->merged), (QStringList { "fruit-c0", "fruit-c1", "fruit-c3" }));
        // The hit for c1 occurs in both lists, and comparing whole hits shows which of the two was
        // kept.
        QCOMPARE(result->merged[1], result->perQuery[1].hits[1]);
        QVERIFY(!result->timedOut);

        // A deadline equal to the current time counts as already passed, so no query is run and
        // timedOut is set.
        const auto late = ClockDriver::run(
            HybridRetriever::retrieveMulti("fruit", { "apple" }, 8, true, m_clock.now(), s));
        QVERIFY(late->merged.isEmpty() && late->perQuery.isEmpty() && late->timedOut);
        // An empty query list also gives empty results but is no timeout, so callers can tell the
        // two apart by the flag.
        const auto none = ClockDriver::run(
            HybridRetriever::retrieveMulti("fruit", {}, 8, true, std::nullopt, s));
        QVERIFY(none->merged.isEmpty() && none->perQuery.isEmpty() && !none->timedOut);
    }

    void mergedHitsSortByPage()
    {
        // Pages run against the insertion order, and "b" holds the word twice. The numbers must be
        // compared as numbers, since as text 12 would come before 3.
        const RetrieverSession session = HybridRetriever::makeSession(
            "p", { chunk("a", 12, "lamp"), chunk("b", 3, "lamp lamp"), chunk("c", 7, "lamp") });
        // The session is put into the cache directly, so this test needs no files for the book.
        m_sessions->addSession(session);
        HybridRetriever::Services s = services();
        s.modelIdOf = [](const QString &) { return QStringLiteral("bge-en"); };
        const auto result = ClockDriver::run(
            HybridRetriever::retrieveMulti("p", { "lamp" }, 8, true, std::nullopt, s));
        QList<qint64> pages;
        for (const RetrieverHit &h : result->merged)
            pages.append(h.page);
        QCOMPARE(pages, (QList<qint64> { 3, 7, 12 }));
    }

    void libraryText()
    {
        auto hit = [](const QString &uid, qint64 page) {
            return RetrieverHit { page, uid, uid + " text", std::nullopt, std::nullopt };
        };
        BookContentResponse atlas = content("atlas", "epub");
        Chapter ch;
        ch.id = QStringLiteral("c3");
        ch.title = QStringLiteral("Chapter 3");
        atlas.chapters = { ch };
        Unit u;
        u.uid = QStringLiteral("atlas-40");
        u.chapterId = QStringLiteral("c3");
        u.order = 40;
        atlas.units = { u };
        storeContent(atlas);

        // Entries are taken in turns, the first hit of each book, then the second, and so on: b1,
        // a1, b2, a2, b3. For the epub the page number is matched with a unit's order: 40 finds
        // the unit in c3 and its title, 41 finds none and falls back to "Body".
        const QList<HybridRetriever::LibraryMatches> books {
            { "b", "Bee", QStringLiteral("pdf"), { hit("b1", 12), hit("b2", 13), hit("b3", 14) } },
            { "atlas", "Atlas", QStringLiteral("epub"), { hit("a1", 40), hit("a2", 41) } },
        };
        // Filled by the call with contents read for chapter titles. The pdf entries need only a
        // page number, so just "atlas" ends up in it.
        QHash<QString, std::optional<BookContentResponse>> cache;
        // Of 4 books 2 are digested, hence the note about 4 - 2 = 2 others. The 0 means none were
        // left out by the book limit, and that sentence is omitted.
        const QString text = HybridRetriever::libraryContextText(books, 4, 2, 0, cache);
        QCOMPARE(text,
                 QStringLiteral(
                     u"[《Bee》, Page 12]\nb1 text\n\n"
                     u"〔《Atlas》·Chapter 3〕\na1 text\n\n"
                     u"[《Bee》, Page 13]\nb2 text\n\n"
                     u"〔《Atlas》·Body〕\na2 text\n\n"
                     u"[《Bee》, Page 14]\nb3 text\n\n"
                     u"Another 2 files are not digested and did not participate in search\n"
                     u"(Note: The above are library search matches. Please use text "
                     u"references only. Do NOT use folivo:// links or [Page N] link syntax)"));
        QCOMPARE(cache.size(), 1); // the content was read once

        // Ten books of three hits: eight entries, the best of each of the first eight.
        QList<HybridRetriever::LibraryMatches> ten;
        for (int i = 0; i < 10; ++i) {
            const QString id = QStringLiteral("k%1").arg(i);
            ten.append({ id,
                         id,
                         QStringLiteral("pdf"),
                         { hit(id + "-1", 1), hit(id + "-2", 2), hit(id + "-3", 3) } });
        }
        // The two notes are independent: 40 - 35 = 5 files are not digested, and the last number,
        // also 5, counts digested ones beyond the limit. The first round of turns already fills
        // the eight entries, so no second hit appears.
        const QString tenText = HybridRetriever::libraryContextText(ten, 40, 35, 5, cache);
        QCOMPARE(tenText.count(QStringLiteral(", Page 1]")), 8);
        QVERIFY(!tenText.contains(QStringLiteral(", Page 2]")));
        QVERIFY(tenText.contains(QStringLiteral(
            "Another 5 files are not digested and did not participate in search\n"
            "Another 5 digest-ready files were excluded from search due to exceeding the "
            "30-book limit\n(Note:")));
        // Without any matches the text is empty, notes included.
        QCOMPARE(HybridRetriever::libraryContextText({}, 5, 5, 0, cache), QString());
    }

    // The whole library search over stored books: the open book left out, books without a
    // current index counted in the note, the others searched most recently read first.
    void searchesTheLibrary()
    {
        // Every indexed book gets the same vector, so only the page text and the reading dates can
        // tell them apart.
        auto saveBook = [](const QString &id, const QString &pageText, bool indexed) {
            BookContentResponse c = content(id, "pdf", gemini);
            c.book.title = QStringLiteral("Title ") + id;
            c.pages = QList<BookPageText> { BookPageText { 5, pageText } };
            QVERIFY(LocalBookStore::saveContent(c).hasValue());
            if (indexed) {
                const QList<BookChunk> chunks { chunk(id + "-p0005-c0000", 5, pageText) };
                storeIndex(id, gemini, chunks, along(1.0f));
            }
        };
        saveBook("open", "lantern in the open book", true);
        saveBook("older", "a lantern of the older book", true);
        saveBook("newer", "the newer lantern shines", true);
        saveBook("plain", "a lantern without an index", false);
        // The dates go against the order of saving: "older" was stored first, but "newer" has the
        // later date and must be listed first.
        root->defaults().setValue(
            root->storage().scopedDefaultsKey("folivo.progress.newer.updatedAt"),
            QDateTime(QDate(2025, 1, 2), QTime(0, 0), Qt::UTC));
        root->defaults().setValue(
            root->storage().scopedDefaultsKey("folivo.progress.older.updatedAt"),
            QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC));

        HybridRetriever::Services s = services();
        // No query vector at all, so the books are searched by keyword and the service is not
        // involved.
        s.embed = [](QString, int, QString) -> QCoro::Task<std::optional<std::vector<float>>> {
            co_return std::nullopt;
        };
        // The open book is neither searched nor counted. Of the other three, two have an index,
        // which leaves 3 - 2 = 1 for the note.
        const auto text = ClockDriver::run(HybridRetriever::searchLibrary("lantern", "open", s));
        QVERIFY(text);
        QCOMPARE(*text,
                 QStringLiteral(
                     u"[《Title newer》, Page 5]\nthe newer lantern shines\n\n"
                     u"[《Title older》, Page 5]\na lantern of the older book\n\n"
                     u"Another 1 files are not digested and did not participate in search\n"
                     u"(Note: The above are library search matches. Please use text "
                     u"references only. Do NOT use folivo:// links or [Page N] link syntax)"));
        // The per-book searches leave no sessions behind.
        QVERIFY(m_sessions->bookIds().isEmpty());
        // With no match anywhere the answer is empty, even though the book without an index would
        // otherwise earn a note.
        const auto nothing = ClockDriver::run(HybridRetriever::searchLibrary("zebra", "open", s));
        QCOMPARE(*nothing, QString());
    }

    // The date comes from the first source that has one: the stored reading progress, then the
    // import date, then the epoch.
    void lastReadDates()
    {
        LibraryBook read;
        read.id = QStringLiteral("read");
        read.importedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        const QDateTime when(QDate(2024, 5, 6), QTime(7, 8), Qt::UTC);
        root->defaults().setValue(
            root->storage().scopedDefaultsKey("folivo.progress.read.updatedAt"), when);
        // The progress date wins although an import date is set as well.
        QCOMPARE(HybridRetriever::lastReadDate(read), when);
        LibraryBook imported;
        imported.id = QStringLiteral("imported");
        imported.importedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(HybridRetriever::lastReadDate(imported), *imported.importedAt);
        LibraryBook never;
        never.id = QStringLiteral("never");
        // Zero milliseconds is the start of 1970, so a book with neither date ranks behind dated
        // ones when sorted by most recent reading.
        QCOMPARE(HybridRetriever::lastReadDate(never).toMSecsSinceEpoch(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHybridRetriever)
#include "tst_HybridRetriever.moc"
