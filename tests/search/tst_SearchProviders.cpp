// The three providers on real books: the text of an EPUB made by pandoc
// (with the full-text index for Chinese terms), the table of contents of that
// book and the outline of a PDF exported by LibreOffice, and saved
// discussion threads. Text matching rules, cancellation and queries carrying
// search syntax.

#include "LibraryTestRoot.h"
#include "SearchTestBooks.h"

#include "app/LibraryServices.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "search/BookSearchIndex.h"
#include "search/DiscussionSearchProvider.h"
#include "search/SearchTextMatch.h"
#include "search/TextSearchProvider.h"
#include "search/TocSearchProvider.h"

#include <QTest>

using namespace folivo;

namespace {

// The id is read from content before content is moved into the request; the other way round the
// pointer would already be empty and each request would carry the fallback id. That fallback is
// what a request gets when it has no content, as in the outline tests that pass nullptr.
SearchRequest requestFor(const QString &query, std::shared_ptr<const BookContentResponse> content,
                         std::shared_ptr<const SearchPdfDocument> pdf = nullptr)
{
    SearchRequest r;
    r.query = query;
    r.bookId = content ? content->book.id : QStringLiteral("user-00000000000000d1");
    r.content = std::move(content);
    r.pdfDocument = std::move(pdf);
    return r;
}

// Reduces hits to their matched text in result order, so one list comparison checks the number,
// the order and the exact source text of the matches.
QStringList matchesOf(const QList<SearchHit> &hits)
{
    QStringList out;
    for (const SearchHit &hit : hits)
        out.append(hit.match);
    return out;
}

// The id doubles as the title. A startPage of nullopt makes a thread without a page, whose hits
// must then have no page label.
DiscussThread threadOf(const QString &id, const QDateTime &updated, std::optional<qint64> startPage,
                       const QList<UiTurn> &turns)
{
    DiscussThread t;
    t.id = id;
    t.title = id;
    t.updatedAt = updated;
    t.startAnchorPage = startPage;
    t.turns = turns;
    return t;
}

// createdAt is overwritten after make() so that the turn carries a date chosen by the test. The
// turn's id is left as make() set it, which is why the tests read ask.id and the others rather
// than spell ids out.
UiTurn turnOf(const QString &role, const QString &content, const QDateTime &at)
{
    UiTurn turn = UiTurn::make(role, content);
    turn.createdAt = at;
    return turn;
}

} // namespace

// Each test builds its provider on the stack and searches through a request made by requestFor().
// Text searches share one BookSearchIndex, which builds in the background: a test that reads the
// index, or wants a search to use it, must call waitForBuilds() first.
class tst_SearchProviders : public QObject
{
    Q_OBJECT
    std::unique_ptr<LibraryTestRoot> m_root;

    // The reference points into m_root, so it may be used only between init() and cleanup().
    BookSearchIndex &index() { return m_root->services().searchIndex; }

private Q_SLOTS:
    // Qt Test calls this before every test function and before each data row, so what one row
    // indexed or stored through its root is not held by the next row's objects.
    void init() { m_root = std::make_unique<LibraryTestRoot>(); }
    // Providers are locals of the test functions and are gone by now, so none is left holding a
    // pointer to the index when the root is destroyed.
    void cleanup() { m_root.reset(); }

    void textOfARealBook()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        const TextSearchProvider provider(&index());
        // The query is upper case while the book has lower case. The matches must be the book's
        // own text, not the query's.
        const QList<SearchHit> hits = provider.search(requestFor("LAMP", book), {});
        QCOMPARE(hits.size(), 2);
        QCOMPARE(matchesOf(hits), (QStringList { "lamp", "lamp" }));
        const SearchHit &first = hits.first();
        QCOMPARE(first.source, SearchSource::text);
        QCOMPARE(first.jump.kind, JumpTarget::Kind::unitUid);
        // The id is the unit's uid followed by the hit's number in the whole search. The second
        // hit lies in another unit, as shown below, and still ends in -1, so the number does not
        // restart per unit.
        QCOMPARE(first.id, QStringLiteral("text-reflow-") + first.jump.id + QStringLiteral("-0"));
        QCOMPARE(hits.at(1).id.right(2), QStringLiteral("-1"));
        QCOMPARE(first.unitOrdinal, std::optional<int>(0));
        QCOMPARE(first.anchor, std::optional<QString>(QStringLiteral("The Arrival")));
        QVERIFY(first.before.startsWith(QStringLiteral("…")));
        // The context is cut after 26 characters, here in the middle of a word, and the ellipsis
        // marks the cut.
        QCOMPARE(first.after, QStringLiteral(" was already lit. Mara car…"));
        // Reading order: the unit of the first hit comes first in the book.
        qsizetype a = -1, b = -1;
        for (qsizetype i = 0; i < book->units.size(); ++i) {
            if (book->units.at(i).uid == first.jump.id)
                a = i;
            if (book->units.at(i).uid == hits.at(1).jump.id)
                b = i;
        }
        // -1 stands for a uid that is not in the book. a >= 0 and a < b exclude it for both hits,
        // and also show that the two hits come from different units.
        QVERIFY(a >= 0 && a < b);
        // A phrase across words.
        QCOMPARE(provider.search(requestFor("climbed to the lantern", book), {}).size(), 1);
    }

    // Runs the same query in three states of the index: empty, complete, and built with one unit
    // left out. The first two must agree, and the third shows that the index really decides which
    // units are scanned.
    void chineseTermNarrowedByTheIndex()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        const TextSearchProvider provider(&index());
        // Not indexed yet: the book is scanned and a rebuild starts.
        const QList<SearchHit> scanned = provider.search(requestFor("灯塔", book), {});
        QCOMPARE(scanned.size(), 1);
        QCOMPARE(scanned.first().anchor, std::optional<QString>(QStringLiteral("后记")));
        QVERIFY(scanned.first().after.startsWith(QStringLiteral("守护者")));
        // The search above only started the rebuild. Without this wait the stored signature and
        // the row count could be read before they are written.
        index().waitForBuilds();
        const QString signature = index().contentSignature(book->units);
        QCOMPARE(index().storedSignature(book->book.id), std::optional(signature));
        QCOMPARE(index().rowCount(book->book.id), int(book->units.size()));
        // Whole hits are compared, not just their text, so ids, ordinals, anchors and context must
        // not depend on whether the index was used.
        QCOMPARE(provider.search(requestFor("灯塔", book), {}), scanned);
        QCOMPARE(provider.search(requestFor("风暴之后", book), {}).size(), 1);

        // The index narrows the scan: a unit it does not name is not scanned.
        BookSearchIndex::Rows rows;
        // Collects every unit except the one that holds 灯塔. The book itself keeps all its units,
        // so only the index lacks the term.
        for (const Unit &unit : book->units) {
            if (unit.uid != scanned.first().jump.id)
                rows.append({ unit.uid, unit.text });
        }
        index().removeBook(book->book.id);
        // The shortened rows are stored under the signature of the full book, so the provider
        // takes them as current. A different signature would send it back to scanning everything
        // and the term would be found. The lambda holds its own copy of the rows because the build
        // may run after this call returns.
        index().ensureIndexed(book->book.id, signature, [rows] { return rows; });
        index().waitForBuilds();
        QVERIFY(provider.search(requestFor("灯塔", book), {}).isEmpty());
        // Latin queries never ask the index.
        QCOMPARE(provider.search(requestFor("storm", book), {}).size(), 1);
    }

    // An index built for the old text must not narrow a search of the new text, neither right
    // after the edit nor once the rebuild is done.
    void changedTextIsNotServedFromTheOldIndex()
    {
        auto book = bookOf({ QStringLiteral("灯塔在海边"), QStringLiteral("海上有雾") });
        const TextSearchProvider provider(&index());
        QCOMPARE(provider.search(requestFor("灯塔", book), {}).size(), 1);
        index().waitForBuilds();
        // The same length and unit count, other text.
        auto edited = std::make_shared<BookContentResponse>(*book);
        // Both versions of this unit have four characters, so a signature made from lengths and
        // counts would not change. It has to depend on the text.
        edited->units[1].text = QStringLiteral("灯塔有雾");
        const QList<SearchHit> hits = provider.search(requestFor("灯塔", edited), {});
        // The old index names only the first unit for 灯塔. Narrowing by it would give one hit
        // instead of two.
        QCOMPARE(hits.size(), 2);
        index().waitForBuilds();
        QCOMPARE(provider.search(requestFor("灯塔", edited), {}).size(), 2);
    }

    // Each string in texts becomes a unit of its own. The matches column lists the expected source
    // text in reading order, with its own case, white space and combining marks.
    void matching_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("matches");
        QTest::newRow("two spaces")
            << QStringList { "Hello  World" } << "hello world" << QStringList { "Hello  World" };
        QTest::newRow("line break")
            << QStringList { "Hello\nWorld" } << "hello world" << QStringList { "Hello\nWorld" };
        // White space between two CJK characters is skipped when matching, but it stays in the
        // reported match: the query has two characters, the match three.
        QTest::newRow("CJK across a space")
            << QStringList { "你 好" } << "你好" << QStringList { "你 好" };
        QTest::newRow("CJK across a line break")
            << QStringList { "你\n好" } << "你好" << QStringList { "你\n好" };
        QTest::newRow("Latin needs its space")
            << QStringList { "Hello World" } << "HelloWorld" << QStringList {};
        // Accents count: é is not e. The next row shows the other side, where the composed and the
        // decomposed spelling of é are the same text.
        QTest::newRow("accents") << QStringList { QStringLiteral("café") } << "cafe"
                                 << QStringList {};
        QTest::newRow("decomposed text")
            << QStringList { QStringLiteral("cafe\u0301") } << QStringLiteral("caf\u00e9")
            << QStringList { QStringLiteral("cafe\u0301") };
        // The full-width A has only a compatibility mapping to A, and such mappings are not
        // applied. The Kelvin sign below is canonically equivalent to K, so it does match.
        QTest::newRow("full width")
            << QStringList { QStringLiteral("\uff21") } << "a" << QStringList {};
        // A character whose key is an ASCII letter without being one.
        QTest::newRow("Kelvin sign") << QStringList { QStringLiteral("\u212Aelvin") } << "kelvin"
                                     << QStringList { QStringLiteral("\u212Aelvin") };
        QTest::newRow("upper case")
            << QStringList { "LAMP", "Lamp" } << "lamp" << QStringList { "LAMP", "Lamp" };
        QTest::newRow("phrase needs both words")
            << QStringList { "quiet", "harbour", "quiet harbour" } << "quiet harbour"
            << QStringList { "quiet harbour" };
        // The search moves on by one character after a match, not by the match's length: "aaa" has
        // "aa" at 0 and at 1.
        QTest::newRow("overlapping") << QStringList { "aaa" } << "aa" << QStringList { "aa", "aa" };
        QTest::newRow("several units") << QStringList { "a lamp", "no", "lamp lamp" } << "lamp"
                                       << QStringList { "lamp", "lamp", "lamp" };
        // Search syntax is text to find.
        QTest::newRow("quotes") << QStringList { "he said \"go\"" } << "\"go\""
                                << QStringList { "\"go\"" };
        QTest::newRow("star") << QStringList { "a*b" } << "*" << QStringList { "*" };
        QTest::newRow("NEAR") << QStringList { "NEAR the lamp" } << "near"
                              << QStringList { "NEAR" };
        QTest::newRow("minus colon") << QStringList { "x -y: z" } << "-y:" << QStringList { "-y:" };
        // CJK queries go through the index, so the quote and the star must reach it as characters
        // to find and not change the meaning of its query.
        QTest::newRow("CJK with syntax")
            << QStringList { "灯塔\"*" } << "灯塔\"*" << QStringList { "灯塔\"*" };
        // An empty query finds nothing, rather than matching at every position.
        QTest::newRow("empty query") << QStringList { "lamp" } << "" << QStringList {};
        QTest::newRow("10000 characters")
            << QStringList { "lamp" } << QString(10000, 'a') << QStringList {};
        // U+706F is 灯, which the unit contains once. The query's character is present, yet 10000
        // of them in a row are not.
        QTest::newRow("10000 CJK")
            << QStringList { "灯塔" } << QString(10000, QChar(0x706F)) << QStringList {};
    }
    void matching()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, query);
        QFETCH(QStringList, matches);
        const TextSearchProvider provider(&index());
        const QList<SearchHit> hits = provider.search(requestFor(query, bookOf(texts)), {});
        QCOMPARE(matchesOf(hits), matches);
        // The search above ran before any wait for the index. These rounds ask again once pending
        // builds are done, so each row must hold for a plain scan and for whatever the index has
        // stored by then.
        for (int i = 0; i < 2; ++i) {
            index().waitForBuilds();
            QCOMPARE(matchesOf(provider.search(requestFor(query, bookOf(texts)), {})), matches);
        }
    }

    // The quick test before a unit's keys are built: it may let a text
    // without a match through, never keep one with a match out.
    void rawFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("mayMatch");
        QTest::newRow("phrase") << "a quiet harbour"
                                << "quiet harbour" << true;
        QTest::newRow("phrase over a line break and tabs") << "Quiet\n\t HARBOUR"
                                                           << "quiet harbour" << true;
        QTest::newRow("phrase words apart") << "quiet, harbour"
                                            << "quiet harbour" << false;
        QTest::newRow("phrase words swapped") << "harbour quiet"
                                              << "quiet harbour" << false;
        QTest::newRow("phrase without its space") << "quietharbour"
                                                  << "quiet harbour" << false;
        // The white space still counts as the gap between the words although a combining mark
        // follows it.
        QTest::newRow("space with a mark on it")
            << QStringLiteral("quiet \u0301harbour") << "quiet harbour" << true;
        QTest::newRow("Kelvin sign in a phrase")
            << QStringLiteral("\u212Aelvin scale") << "kelvin scale" << true;
        QTest::newRow("CJK term") << QStringLiteral(u"海边的灯塔") << QStringLiteral(u"灯塔")
                                  << true;
        QTest::newRow("CJK term across white space")
            << QStringLiteral(u"灯 \n塔") << QStringLiteral(u"灯塔") << true;
        QTest::newRow("CJK characters apart")
            << QStringLiteral(u"灯光和宝塔") << QStringLiteral(u"灯塔") << false;
        QTest::newRow("CJK characters swapped")
            << QStringLiteral(u"塔灯") << QStringLiteral(u"灯塔") << false;
        // Only white space may stand between two CJK characters. A combining mark there breaks the
        // pair.
        QTest::newRow("CJK with a mark on it")
            << QStringLiteral(u"灯\u0301塔") << QStringLiteral(u"灯塔") << false;
        QTest::newRow("CJK beside Latin")
            << QStringLiteral(u"灯塔lamp") << QStringLiteral(u"塔lamp") << true;
        // The skipping of white space applies between two CJK characters only. Between 塔 and a
        // Latin letter the space counts, and the query has none.
        QTest::newRow("CJK then Latin needs no space")
            << QStringLiteral(u"塔 lamp") << QStringLiteral(u"塔lamp") << false;
        // Kana can be composed from two scalars: not held to the raw text.
        QTest::newRow("composed kana")
            << QStringLiteral(u"\u304B\u3099") << QStringLiteral(u"\u304C") << true;
        // Since the filter rejects this text, the second check in rawFilter() also requires that
        // matchRanges() finds nothing in it.
        QTest::newRow("compatibility ideograph")
            << QStringLiteral(u"\uF900") << QStringLiteral(u"\u8C48") << false;
    }
    void rawFilter()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, mayMatch);
        using namespace SearchTextMatch;
        KeyTable table;
        const RawFilter filter(normalizedKeys(query, Spacing::collapsed, table));
        QCOMPARE(filter.mayMatch(text), mayMatch);
        // The check runs one way only: a real match must pass the filter, while text that passes
        // need not match.
        if (!matchRanges(query, text).empty())
            QVERIFY(filter.mayMatch(text));
    }

    // Hits are numbered across the search from 0, and the limit cuts the list at exactly that
    // many. The second unit holds "ab" 3000 times, more than either limit used here.
    void ordinalsAnchorsAndLimit()
    {
        const auto book = bookOf({ "aaa", QString("ab ").repeated(3000) });
        const TextSearchProvider provider(&index());
        const QList<SearchHit> hits = provider.search(requestFor("aa", book), {});
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits.at(0).unitOrdinal, std::optional<int>(0));
        QCOMPARE(hits.at(1).unitOrdinal, std::optional<int>(1));
        QCOMPARE(hits.at(1).id, QStringLiteral("text-reflow-u0-1"));
        QCOMPARE(hits.at(0).anchor, std::optional<QString>(QStringLiteral("Only Chapter")));
        // A unit whose chapter is unknown: an empty anchor.
        const QList<SearchHit> abs = provider.search(requestFor("ab", book), 2000, {});
        QCOMPARE(abs.size(), 2000);
        // The anchor is present but empty, which is not the same as nullopt.
        QCOMPARE(abs.first().anchor, std::optional<QString>(QString()));
        QCOMPARE(abs.last().unitOrdinal, std::optional<int>(1999));
        QCOMPARE(provider.search(requestFor("ab", book), 21, {}).size(), 21);
        // PDF books are not searched here; nor is a book without content.
        QVERIFY(provider.search(requestFor("aa", bookOf({ "aaa" }, "pdf")), {}).isEmpty());
        QVERIFY(provider.search(requestFor("aa", nullptr), {}).isEmpty());
    }

    // A PDF's page texts: every occurrence, page by page, each going to its
    // page with its characters there; pages without text give nothing.
    void pdfPageTexts()
    {
        BookContentResponse content;
        content.book.id = QStringLiteral("user-00000000000000e5");
        content.book.format = QStringLiteral("pdf");
        // Page numbers here start at 1, while jump targets start at 0: a hit on page 4 jumps to
        // pdfPage(3) and is labelled "Page 4".
        content.pages
            = QList<BookPageText> { { 1, QStringLiteral("A red mark, then a Red\nmark.") },
                                    { 2, QString() },
                                    { 3, QStringLiteral("No mark here.") },
                                    { 4, QStringLiteral("The last red mark.") } };
        const auto book = std::make_shared<const BookContentResponse>(content);
        const QList<SearchHit> hits
            = TextSearchProvider::searchPdfPages(requestFor("red mark", book), 2000, {});
        // Page 1 gives two hits, page 4 one. Page 3 has "mark" without "red" and does not count.
        QCOMPARE(hits.size(), 3);
        QCOMPARE(hits.at(0).jump, JumpTarget::pdfPage(0));
        QCOMPARE(hits.at(1).jump, JumpTarget::pdfPage(0));
        QCOMPARE(hits.at(2).jump, JumpTarget::pdfPage(3));
        QCOMPARE(hits.at(0).pdfCharLocation, std::optional<int>(2));
        QCOMPARE(hits.at(0).pdfCharLength, std::optional<int>(8));
        QCOMPARE(hits.at(1).match, QStringLiteral("Red\nmark"));
        // The location counts characters from the start of the page's text, not from the previous
        // hit: "A red mark, then a " is 19 characters long.
        QCOMPARE(hits.at(1).pdfCharLocation, std::optional<int>(19));
        QCOMPARE(hits.at(2).pageLabel, std::optional<QString>(QStringLiteral("Page 4")));
        QCOMPARE(hits.at(2).source, SearchSource::text);
        QCOMPARE(TextSearchProvider::searchPdfPages(requestFor("red mark", book), 1, {}).size(), 1);
        CancellationToken cancelled;
        cancelled.cancel();
        QVERIFY(
            TextSearchProvider::searchPdfPages(requestFor("red", book), 2000, cancelled).isEmpty());
        // Only PDF books are searched so.
        QVERIFY(TextSearchProvider::searchPdfPages(requestFor("aa", bookOf({ "aaa" })), 2000, {})
                    .isEmpty());
    }

    void cancelledSearchesGiveNothing()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        CancellationToken cancelled;
        cancelled.cancel();
        // The same search without cancellation gives two hits, so the empty list here is due to
        // the token.
        QVERIFY(TextSearchProvider(&index()).search(requestFor("lamp", book), cancelled).isEmpty());
        QVERIFY(TocSearchProvider().search(requestFor("storm", book), cancelled).isEmpty());
        DiscussionSearchProvider discussions(m_root->services().threads);
        QVERIFY(discussions.search(requestFor("lamp", book), cancelled).isEmpty());
    }

    void chaptersOfARealBook()
    {
        const auto book = importLighthouse();
        QVERIFY(book);
        const TocSearchProvider provider;
        const QList<SearchHit> hits = provider.search(requestFor("storm", book), {});
        QCOMPARE(hits.size(), 1);
        const SearchHit &hit = hits.first();
        QCOMPARE(hit.match, QStringLiteral("Storm"));
        QCOMPARE(hit.before, QStringLiteral("The "));
        QCOMPARE(hit.jump.kind, JumpTarget::Kind::chapter);
        // A chapter hit's id is built from the chapter's id alone, with no running number. One hit
        // per title keeps it unique.
        QCOMPARE(hit.id, QStringLiteral("toc-") + hit.jump.id);
        QCOMPARE(hit.pageLabel, std::nullopt);
        QCOMPARE(provider.search(requestFor("后记", book), {}).size(), 1);
        // A title holding the query twice gives one hit; case is ignored.
        auto twice = std::make_shared<BookContentResponse>(*bookOf({ "x" }));
        twice->chapters.first().title = QStringLiteral("INTRODUCTION to the introduction");
        // Text search reports every occurrence, but here a title is one entry to jump to, so its
        // second "introduction" adds no hit.
        QCOMPARE(provider.search(requestFor("intro", twice), {}).size(), 1);
        // A PDF book is searched in its outline, never in its chapters.
        QVERIFY(provider.search(requestFor("only", bookOf({ "x" }, "pdf")), {}).isEmpty());
    }

    void outlineOfARealPdf()
    {
        const std::optional<SearchPdfDocument> pdf
            = SearchPdfDocument::load(QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf"));
        QVERIFY(pdf);
        QCOMPARE(pdf->pageCount, 180);
        QVERIFY(pdf->hasTextInFirstPages(5));
        const auto document = std::make_shared<const SearchPdfDocument>(*pdf);
        const TocSearchProvider provider;
        // Without content, the outline is searched.
        const QList<SearchHit> hits = provider.search(requestFor("lantern", nullptr, document), {});
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().match, QStringLiteral("Lantern"));
        // The page index starts at 0 and the label at 1, so index 11 is shown as "Page 12". The id
        // takes the index, followed by the hit's number.
        QCOMPARE(hits.first().jump, JumpTarget::pdfPage(11));
        QCOMPARE(hits.first().id, QStringLiteral("toc-pdf-11-0"));
        QCOMPARE(hits.first().pageLabel, std::optional<QString>(QStringLiteral("Page 12")));
        // Two levels: parts and their chapters, in outline order.
        const QList<SearchHit> parts
            = provider.search(requestFor("part", bookOf({}, "pdf"), document), {});
        QCOMPARE(parts.size(), 6);
        // The ids have the form toc-pdf-page-number, so field 3 is the running number: 1 for the
        // second hit.
        QCOMPARE(parts.at(1).id.section('-', 3, 3), QStringLiteral("1"));
        QVERIFY(provider.search(requestFor("part", bookOf({}, "pdf")), {}).isEmpty());
    }

    // All four labelled nodes contain "harbour", but only those with a page inside the document
    // may give a hit.
    void outlineShapes()
    {
        // Built in place: labels without pages, pages past the end, nesting.
        PdfOutlineNode root;
        PdfOutlineNode noLabel;
        PdfOutlineNode child;
        child.label = QStringLiteral("Inner Harbour");
        child.pageIndex = 4;
        // Nodes are held by value. The child has to be complete before it is appended, and the
        // copies made from it afterwards do not affect the one stored here.
        noLabel.children.append(child);
        PdfOutlineNode second = child;
        second.label = QStringLiteral("Harbour Lights");
        PdfOutlineNode pageless;
        pageless.label = QStringLiteral("Harbour Without Page");
        PdfOutlineNode pastEnd = child;
        pastEnd.label = QStringLiteral("Harbour Past The End");
        pastEnd.pageIndex = 99;
        // The unlabelled node gives no hit itself, but its child must still be reached, and it
        // comes before the second node.
        root.children = { noLabel, second, pageless, pastEnd };
        auto document = std::make_shared<SearchPdfDocument>();
        document->outline = root;
        // The valid page indexes are 0 to 9, so the node pointing at 99 is dropped.
        document->pageCount = 10;
        const QList<SearchHit> hits
            = TocSearchProvider().search(requestFor("harbour", nullptr, document), {});
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits.at(0).id, QStringLiteral("toc-pdf-4-0"));
        // Both nodes point to page index 4. Only the running number keeps their ids apart.
        QCOMPARE(hits.at(1).id, QStringLiteral("toc-pdf-4-1"));
        QCOMPARE(hits.at(0).before, QStringLiteral("Inner "));
    }

    // A turn gives at most one hit, however often it holds the query, and the hits follow the
    // threads from newest to oldest with the turns of a thread in order.
    void discussionsOfABook()
    {
        const QString book = QStringLiteral("user-00000000000000e1");
        const QDateTime day = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);
        const UiTurn ask = turnOf("user", "Why was the lamp lit so early?", day);
        const UiTurn answer
            = turnOf("assistant", "The lamp, the lamp and the lamp: the keeper feared fog.", day);
        const UiTurn odd = turnOf("system", "A note about the lamp.", day);
        const DiscussThread older = threadOf("t-old", day.addDays(-3), std::nullopt, { odd });
        const DiscussThread newer = threadOf("t-new", day, 12, { ask, answer });
        // Stored oldest first: the hits still come newest thread first.
        DiscussThreadStore &store = m_root->services().threads;
        store.saveWithoutSync(book, { older, newer });

        // The locale is passed in so that the expected date text does not depend on the machine's
        // settings.
        DiscussionSearchProvider provider(store, QLocale(QLocale::English));
        SearchRequest request;
        request.query = QStringLiteral("LAMP");
        request.bookId = book;
        const QList<SearchHit> hits = provider.search(request, {});
        // One hit for each of the three turns. The answer says "lamp" three times and still counts
        // once, with the context taken from its first occurrence.
        QCOMPARE(hits.size(), 3);
        QCOMPARE(hits.at(0).role, std::optional<QString>("user"));
        QCOMPARE(hits.at(1).role, std::optional<QString>("assistant"));
        // This turn was stored with the role "system". Its hit reports "assistant".
        QCOMPARE(hits.at(2).role, std::optional<QString>("assistant"));
        // The thread's start page is already a page number as shown to the reader, so 12 stays
        // "Page 12", unlike the page indexes of an outline.
        QCOMPARE(hits.at(0).pageLabel, std::optional<QString>("Page 12"));
        QCOMPARE(hits.at(2).pageLabel, std::nullopt);
        QCOMPARE(hits.at(0).id, QStringLiteral("discussion-") + UiTurn::idText(ask.id) + "-0");
        QCOMPARE(hits.at(2).id, QStringLiteral("discussion-") + UiTurn::idText(odd.id) + "-2");
        QCOMPARE(hits.at(1).jump, JumpTarget::discussTurn("t-new", UiTurn::idText(answer.id)));
        QCOMPARE(hits.at(1).before, QStringLiteral("The "));
        QCOMPARE(hits.at(1).match, QStringLiteral("lamp"));
        QCOMPARE(hits.at(0).dateText, std::optional<QString>("Mar 5"));
        QCOMPARE(DiscussionSearchProvider::dateText(day, QLocale(QLocale::Chinese)),
                 QStringLiteral("3月5日"));
        // A book without threads, and an empty query: nothing.
        request.bookId = QStringLiteral("user-00000000000000e2");
        QVERIFY(provider.search(request, {}).isEmpty());
        request.bookId = book;
        request.query.clear();
        QVERIFY(provider.search(request, {}).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_SearchProviders)
#include "tst_SearchProviders.moc"
