// Library-wide search over stored books: the scanner's per-book results,
// limits and flags (EPUBs made by pandoc, a PDF exported by LibreOffice, a
// scanned PDF without text), and the model's debounce, merging in library
// order, generations and cancellation.

#include "LibraryTestRoot.h"
#include "SearchTestBooks.h"

#include "app/LibraryServices.h"
#include "discuss/engine/DiscussThreadStore.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalMobiImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/LocalBookStore.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "search/BookSearchIndex.h"
#include "search/LibrarySearchViewModel.h"
#include "search/TextSearchProvider.h"
#include "search/TocSearchProvider.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

// Copies only the id, title and author and leaves the rest at their defaults, so entries made
// twice from the same content compare equal, as the checks on reported books need.
LibraryBook entryOf(const BookContentResponse &content)
{
    LibraryBook book;
    book.id = content.book.id;
    book.title = content.book.title;
    book.author = content.book.author;
    return book;
}

// An entry with no content behind it, for books whose files are absent and for tests of ordering
// that need only an id.
LibraryBook entryOf(const QString &id, const QString &title, const QString &author = {})
{
    LibraryBook book;
    book.id = id;
    book.title = title;
    book.author = author;
    return book;
}

// The id is enough here, as the merge test looks at nothing but the order of hits.
SearchHit hitNamed(const QString &id)
{
    SearchHit hit;
    hit.id = id;
    return hit;
}

} // namespace

// Each test, and each data row, gets a library root and a manual clock of its own, so stored
// books, threads and indexes do not leak from one to the next. Most tests store books, run the
// scanner through scan() and compare what it reported; the last one drives the model and moves
// time by hand.
class tst_LibrarySearch : public QObject
{
    Q_OBJECT
    std::unique_ptr<ManualClock> m_clock;
    // Declared after the clock, whose raw pointer it was given, so that it is also destroyed
    // before it.
    std::unique_ptr<LibraryTestRoot> m_root;

    // Put together from the current root and clock on each call, so it works only between init()
    // and cleanup(). The locale is fixed to English to keep results from following the machine's
    // settings.
    SearchServices services()
    {
        LibraryServices &library = m_root->services();
        return SearchServices { &library.searchIndex, library.threads, *m_clock, m_root->defaults(),
                                QLocale(QLocale::English) };
    }

    // Collects the reports in the order they arrive. The callback writes to a local list by
    // reference, which works because the scanner makes its reports before it returns. The default
    // token is one that nobody cancels.
    QList<LibrarySearchScanner::PartialResult>
    scan(const QString &query, const QList<LibraryBook> &books, const CancellationToken &token = {})
    {
        QList<LibrarySearchScanner::PartialResult> out;
        LibrarySearchScanner::scan(
            query, books, services(),
            [&](const LibrarySearchScanner::PartialResult &r) { out.append(r); }, token);
        return out;
    }

    // A stored book of format "pdf" whose document is `pdfPath`, with the
    // given page texts (none: not extracted yet).
    LibraryBook storePdfBook(const QString &id, const QString &pdfPath,
                             std::optional<QList<BookPageText>> pages)
    {
        BookContentResponse content;
        content.book.id = id;
        // The last two characters of the id tell the books apart: an id ending in b1 gives
        // "Scanned b1".
        content.book.title = QStringLiteral("Scanned ") + id.right(2);
        content.book.format = QStringLiteral("pdf");
        // No value and a list are different states: the first means that text extraction has not
        // been done, and the scanned-PDF test depends on the difference.
        content.pages = pages;
        // QVERIFY returns without a value when it fails, which does not compile in a function that
        // returns a book, so it sits in a lambda of its own. A failure is recorded, but this
        // function carries on.
        [&] { QVERIFY(LocalBookStore::saveContent(content)); }();
        // QFile::copy refuses to overwrite, so a document already at that path has to go first.
        QFile::remove(LocalBookStore::pdfPath(id));
        [&] { QVERIFY(QFile::copy(pdfPath, LocalBookStore::pdfPath(id))); }();
        return entryOf(content);
    }

private Q_SLOTS:
    void init()
    {
        // The clock comes first because the root's options take its address.
        m_clock = std::make_unique<ManualClock>();
        LibraryTestRoot::Options options;
        options.clock = m_clock.get();
        m_root = std::make_unique<LibraryTestRoot>(options);
    }
    void cleanup()
    {
        // The reverse of init(): the root still points at the clock, so it must go first.
        m_root.reset();
        m_clock.reset();
    }

    void scannerReportsBookByBook()
    {
        const auto lighthouse = importLighthouse();
        QVERIFY(lighthouse);
        const auto tidewater = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            QStringLiteral("Tidewater.epub"));
        QVERIFY(tidewater);
        // The title holds the word "Lamp" but nothing is stored under the id. The scan for "lamp"
        // below must pass over this book without a report and without stopping at it.
        const LibraryBook missing = entryOf(QStringLiteral("user-00000000000000f9"),
                                            QStringLiteral("Lamp Without Files"));
        const QList<LibraryBook> books = { missing, entryOf(*tidewater), entryOf(*lighthouse) };

        // An empty library reports nothing.
        QVERIFY(scan(QStringLiteral("lamp"), {}).isEmpty());

        const auto results = scan(QStringLiteral("marram"), books);
        QCOMPARE(results.size(), 1);
        // The book in a report equals the entry that was passed in, and books without a hit
        // produce no report at all.
        QCOMPARE(results.first().book, entryOf(*tidewater));
        QCOMPARE(results.first().textHits.size(), 1);
        QVERIFY(!results.first().isTextTruncated);

        // Discussion hits of the library carry the book in their ids.
        const UiTurn turn = UiTurn::make(QStringLiteral("user"), QStringLiteral("Why the lamp?"));
        DiscussThread thread;
        thread.id = QStringLiteral("t1");
        thread.updatedAt = QDateTime::currentDateTimeUtc();
        // This page is what the hit's "Page 3" label is made from.
        thread.startAnchorPage = 3;
        thread.turns = { turn };
        m_root->services().threads.saveWithoutSync(lighthouse->book.id, { thread });
        // Only the Lighthouse is reported: the first entry matches by title alone, which is no
        // concern of the scanner.
        const auto lamp = scan(QStringLiteral("lamp"), books);
        QCOMPARE(lamp.size(), 1);
        QCOMPARE(lamp.first().book.id, lighthouse->book.id);
        QCOMPARE(lamp.first().textHits.size(), 2);
        QCOMPARE(lamp.first().discussionHits.size(), 1);
        const SearchHit &d = lamp.first().discussionHits.first();
        // Several books' hits share one list, so the id names the book as well as the turn.
        QCOMPARE(d.id,
                 QStringLiteral("lib-discussion-") + lighthouse->book.id + "-"
                     + UiTurn::idText(turn.id));
        QCOMPARE(d.dateText, std::nullopt);
        QCOMPARE(d.pageLabel, std::optional<QString>("Page 3"));
        QCOMPARE(d.role, std::optional<QString>("user"));

        // Cancelled before the first book: nothing.
        CancellationToken cancelled;
        // Both stored books contain "the", so the empty result can only come from the
        // cancellation.
        cancelled.cancel();
        QVERIFY(scan(QStringLiteral("the"), books, cancelled).isEmpty());
    }

    // A library that holds every format: each book whose text holds the
    // word is reported, with the hits the reader's own search finds in it.
    void everyFormatIsSearched()
    {
        QTemporaryDir dir;
        const QString textPath = dir.filePath(QStringLiteral("harbour.txt"));
        QFile text(textPath);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("The keeper of the harbour wrote down the tides.\n");
        text.close();
        // Points the worker at a path that does not exist for this one import, which must still
        // succeed and give text that the searches below can find.
        qputenv("FOLIVO_PDF_TEXT_WORKER", "/nonexistent");
        const auto pdf = LocalPdfImporter::importPdf(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern-office.pdf"),
            QStringLiteral("Lantern.pdf"));
        // The environment belongs to the whole process, so the variable is cleared before the
        // check: a failing QVERIFY leaves the function and would otherwise leave it set for later
        // tests.
        qunsetenv("FOLIVO_PDF_TEXT_WORKER");
        QVERIFY(pdf);
        const auto epub = importLighthouse();
        QVERIFY(epub);
        const auto mobi = LocalMobiImporter::importMobi(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.mobi"),
            QStringLiteral("Lantern.mobi"));
        QVERIFY(mobi);
        const auto docx = LocalDocxImporter::importDocx(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/books/genesis-pandoc.docx"),
            QStringLiteral("Genesis.docx"));
        QVERIFY(docx);
        const auto txt = LocalTextImporter::importText(textPath, QStringLiteral("Harbour.txt"));
        QVERIFY(txt);
        // The scan reports books in the order given, so results are matched to contents by
        // position. The PDF comes first, and the id check at the end relies on that.
        const QList<BookContentResponse> contents = { *pdf, *epub, *mobi, *docx, *txt };
        QList<LibraryBook> books;
        for (const BookContentResponse &content : contents)
            books.append(entryOf(content));

        // A single word and a phrase, both of which occur in all five books.
        for (const QString &query : { QStringLiteral("keeper"), QStringLiteral("the keeper") }) {
            const auto results = scan(query, books);
            QCOMPARE(results.size(), contents.size());
            for (qsizetype i = 0; i < contents.size(); ++i) {
                const BookContentResponse &content = contents.at(i);
                QCOMPARE(results.at(i).book.id, content.book.id);
                SearchRequest request;
                request.query = query;
                request.bookId = content.book.id;
                request.content = std::make_shared<const BookContentResponse>(content);
                // A PDF is searched by its page texts and the other formats by their units. The
                // limit of 21 is one more than the scanner keeps, so the sizes agree only while no
                // fixture holds more than 20 hits; a replacement fixture has to respect that.
                const QList<SearchHit> inBook = content.book.format == QLatin1String("pdf")
                    ? TextSearchProvider::searchPdfPages(request, 21, CancellationToken())
                    : TextSearchProvider(nullptr).search(request, 21, CancellationToken());
                QVERIFY2(!inBook.isEmpty(), qPrintable(content.book.format));
                QCOMPARE(results.at(i).textHits.size(), inBook.size());
                for (qsizetype k = 0; k < inBook.size(); ++k) {
                    // The ids are not compared, since the library's carry a prefix and the book's
                    // id; the matched text and the jump target must be the same.
                    QCOMPARE(results.at(i).textHits.at(k).match, inBook.at(k).match);
                    QCOMPARE(results.at(i).textHits.at(k).jump, inBook.at(k).jump);
                }
            }
            // A PDF's hits are named after their book.
            QVERIFY(results.first().textHits.first().id.startsWith(
                QStringLiteral("lib-") + pdf->book.id + QLatin1Char('-')));
        }
    }

    // A Chinese term goes through each book's index once it is built, with
    // the same hits as the scan that asked for it; a book changed, added or
    // whose index is gone after that is still searched as it is now.
    void chineseTermFollowsTheStoredBooks()
    {
        BookSearchIndex &index = m_root->services().searchIndex;
        // Saving again under the same id replaces the stored text, which is how a book is changed
        // further down.
        const auto store = [](const QString &id, const QStringList &texts) {
            const auto content = bookOf(texts, QStringLiteral("txt"), id);
            [&] { QVERIFY(LocalBookStore::saveContent(*content)); }();
            return entryOf(*content);
        };
        // The first book has two hits, one of them broken by a line end, the second has none and
        // the third has one.
        QList<LibraryBook> books
            = { store("user-00000000000000d1", { "灯塔在海边", "海上有雾", "灯\n塔" }),
                store("user-00000000000000d2", { "没有" }),
                store("user-00000000000000d3", { "远处的灯塔" }) };
        // Pairs each reported book with its text hits, so that two whole scans can be compared at
        // once.
        const auto hitsOf = [&](const QString &query) {
            QList<QPair<QString, QList<SearchHit>>> out;
            for (const auto &r : scan(query, books))
                out.append({ r.book.id, r.textHits });
            return out;
        };
        // Nothing is indexed yet, so this answer comes from reading the texts, and it is the
        // reference for the later ones.
        const auto scanned = hitsOf("灯塔");
        QCOMPARE(scanned.size(), 2);
        QCOMPARE(scanned.at(0).second.size(), 2);
        QCOMPARE(scanned.at(1).first, "user-00000000000000d3");
        // Without this wait the next scan might run before the indexes exist and prove nothing
        // about them.
        index.waitForBuilds();
        // The second book is included: having no hit does not keep a book from being indexed.
        for (const LibraryBook &book : books)
            QVERIFY(index.storedSignature(book.id));
        QCOMPARE(hitsOf("灯塔"), scanned);

        // Changed after it was indexed: the same length, other text.
        books[1] = store("user-00000000000000d2", { "灯塔" });
        // Added after the index was built.
        books.append(store("user-00000000000000d4", { "新的灯塔" }));
        // Its index gone.
        index.removeBook("user-00000000000000d3");
        const auto now = hitsOf("灯塔");
        // All four books now hold the term: one unchanged, one with new text, one without its
        // index and one just added.
        QCOMPARE(now.size(), 4);
        QCOMPARE(now.at(1).first, "user-00000000000000d2");
        // The third book was second among the earlier reports, as the book before it had no hit
        // then. Its hits are the same without the index.
        QCOMPARE(now.at(2).second, scanned.at(1).second);
        QCOMPARE(now.at(3).first, "user-00000000000000d4");
        // The last scan asked for the absent and outdated indexes again; once they are built the
        // answer must not change.
        index.waitForBuilds();
        QCOMPARE(hitsOf("灯塔"), now);
        // Deleted: its index goes with it and it is no longer asked about.
        index.removeBook(books.takeLast().id);
        // The remaining three books keep their reports and their order.
        QCOMPARE(hitsOf("灯塔"), now.first(3));
    }

    // The rebuilds a scan asks for start once it is over, not while the
    // user waits for its books; those it asked for are then built.
    void indexRebuildsStartAfterTheScan()
    {
        BookSearchIndex &index = m_root->services().searchIndex;
        QList<LibraryBook> books;
        for (int i = 0; i < 6; ++i) {
            // The term is in every book, so the callback runs six times and has six chances to
            // catch a build that started early.
            const auto content
                = bookOf({ QStringLiteral("远处的灯塔"), QStringLiteral("海上有雾") },
                         QStringLiteral("txt"), QStringLiteral("user-00000000000000f%1").arg(i));
            QVERIFY(LocalBookStore::saveContent(*content));
            books.append(entryOf(*content));
        }
        int reported = 0;
        QStringList startedDuringScan;
        LibrarySearchScanner::scan(
            QStringLiteral("灯塔"), books, services(),
            [&](const LibrarySearchScanner::PartialResult &) {
                ++reported;
                // Looks at all the books on each report, not just the one reported. The stored
                // signature is checked as well, because a quick build could begin and end between
                // two reports and isBuilding() alone would miss it.
                for (const LibraryBook &book : books) {
                    if (index.isBuilding(book.id) || index.storedSignature(book.id))
                        startedDuringScan.append(book.id);
                }
            },
            CancellationToken());
        // Guards the next check: had no report arrived, the list would be empty for the wrong
        // reason.
        QCOMPARE(reported, books.size());
        QCOMPARE(startedDuringScan, QStringList());
        // The builds must have been asked for by the time the scan returns, or this would have
        // nothing to wait for and the signatures below would be absent.
        index.waitForBuilds();
        for (const LibraryBook &book : books)
            QVERIFY(index.storedSignature(book.id));
    }

    void scannerLimitsEachKind_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("truncated");
        // The limit is 20: exactly 20 hits are all kept and not flagged, while the 21st is dropped
        // and sets the flag.
        QTest::newRow("20") << 20 << 20 << false;
        QTest::newRow("21") << 21 << 20 << true;
        QTest::newRow("25") << 25 << 20 << true;
    }
    void scannerLimitsEachKind()
    {
        QFETCH(int, count);
        QFETCH(int, kept);
        QFETCH(bool, truncated);
        // The word is repeated within a single unit, so this also shows that hits are counted per
        // occurrence and not per unit.
        BookContentResponse content
            = *bookOf({ QStringLiteral("tide ").repeated(count) }, QStringLiteral("txt"),
                      QStringLiteral("user-00000000000000a1"));
        // Removes the chapter that bookOf() adds, so the table of contents holds exactly the
        // titles made below.
        content.chapters.clear();
        QList<UiTurn> turns;
        for (int i = 0; i < count; ++i) {
            Chapter chapter;
            chapter.id = QStringLiteral("c%1").arg(i);
            chapter.title = QStringLiteral("Tide %1").arg(i);
            content.chapters.append(chapter);
            // One occurrence per turn, which gives as many discussion hits as there are turns.
            turns.append(UiTurn::make(QStringLiteral("assistant"), QStringLiteral("the tide")));
        }
        QVERIFY(LocalBookStore::saveContent(content));
        DiscussThread thread;
        thread.id = QStringLiteral("t");
        thread.updatedAt = QDateTime::currentDateTimeUtc();
        thread.turns = turns;
        m_root->services().threads.saveWithoutSync(content.book.id, { thread });

        const auto results = scan(QStringLiteral("tide"), { entryOf(content) });
        QCOMPARE(results.size(), 1);
        const auto &r = results.first();
        // The three kinds are full at the same time, so a limit shared between them would show
        // here as too few hits in one of them.
        QCOMPARE(r.tocHits.size(), kept);
        QCOMPARE(r.textHits.size(), kept);
        QCOMPARE(r.discussionHits.size(), kept);
        QCOMPARE(r.isTocTruncated, truncated);
        QCOMPARE(r.isTextTruncated, truncated);
        QCOMPARE(r.isDiscussionTruncated, truncated);
    }

    void scannedPdfWithoutTextIsFlagged()
    {
        QTemporaryDir dir;
        const QString scanned = dir.filePath(QStringLiteral("scan.pdf"));
        writeScannedPdf(scanned, 3);
        // Pictures only and no extracted text: the one combination that is to be flagged.
        const LibraryBook notReady
            = storePdfBook(QStringLiteral("user-00000000000000b1"), scanned, std::nullopt);
        // The same document, but with page text stored, so it counts as searchable.
        const LibraryBook processed = storePdfBook(QStringLiteral("user-00000000000000b2"), scanned,
                                                   QList<BookPageText> { { 1, "text" } });
        // No page text is stored here either, but the document has text of its own, so it is not
        // taken for a scan.
        const LibraryBook withText = storePdfBook(
            QStringLiteral("user-00000000000000b3"),
            QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf"), std::nullopt);
        // The query matches nowhere, so a book can be reported only because of its flag.
        const auto results
            = scan(QStringLiteral("nothing-matches-this"), { notReady, processed, withText });
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().book, notReady);
        QVERIFY(results.first().isScannedNotReady);
        QVERIFY(results.first().tocHits.isEmpty());
        // The LibreOffice PDF is searched in its outline.
        const auto lantern = scan(QStringLiteral("lantern"), { notReady, withText });
        // The scanned book is reported again although it has no hit, which puts the other one at
        // position 1.
        QCOMPARE(lantern.size(), 2);
        QCOMPARE(lantern.at(1).tocHits.size(), 1);
        QCOMPARE(lantern.at(1).tocHits.first().jump, JumpTarget::pdfPage(11));
        QVERIFY(!lantern.at(1).isScannedNotReady);
    }

    // A stored book is searched as the codec reads its file, with or
    // without its index, whatever the term.
    void storedBookSearchesAsTheCodecReadsIt_data()
    {
        // The rows name only the query. The expected hits are worked out in the test itself from
        // the decoded file, so a new row needs no numbers.
        QTest::addColumn<QString>("query");
        QTest::newRow("word") << QStringLiteral("lantern");
        QTest::newRow("mixed case") << QStringLiteral("LanTERN");
        QTest::newRow("phrase, spaced") << QStringLiteral("quiet   harbour");
        QTest::newRow("diacritics") << QStringLiteral(u"déjà");
        QTest::newRow("diacritics left out") << QStringLiteral("deja");
        QTest::newRow("Chinese") << QStringLiteral(u"灯塔");
        QTest::newRow("Chinese, spaced") << QStringLiteral(u"灯 塔");
        QTest::newRow("Chinese and Latin") << QStringLiteral(u"与 中文");
        QTest::newRow("quotes and backslash") << QStringLiteral("\"marked\" \\");
        QTest::newRow("outside the basic plane") << QStringLiteral(u"😀");
        QTest::newRow("chapter title") << QStringLiteral(u"Début");
        // One unit ends in "closing" and the next begins with "opening"; whatever the reference
        // search makes of that, the scanner must do too.
        QTest::newRow("across two units") << QStringLiteral("closing opening");
        QTest::newRow("nowhere") << QStringLiteral("zebra");
    }

    void storedBookSearchesAsTheCodecReadsIt()
    {
        // Builds one large book, takes reference hits from the fully decoded file, then compares
        // the scanner's two entry points with them, before and after the index is built.
        QFETCH(QString, query);
        const QString id = QStringLiteral("user-00000000000000c7");
        QStringList texts;
        for (int i = 0; i < 20000; ++i) { // past the store's first megabyte
            // Six kinds of text take turns: plain words, characters that JSON escapes, Chinese
            // mixed with Latin, accents with an emoji, a term broken by a line end beside a
            // no-break space, and an empty unit.
            switch (i % 6) {
            case 0:
                texts.append(
                    QStringLiteral("Paragraph %1: the quiet harbour's LANTERN, closing").arg(i));
                break;
            case 1:
                texts.append(QStringLiteral("opening with \"marked\" \\ text and a tab\there"));
                break;
            case 2:
                texts.append(
                    QStringLiteral(u"人工智能的历史与未来，灯塔在海港。Mixed 与 中文 %1").arg(i));
                break;
            case 3:
                texts.append(QStringLiteral(u"Café, déjà vu, naïve façade 😀 %1").arg(i));
                break;
            case 4:
                texts.append(QStringLiteral(u"灯\n塔 across a line, lantern\u00a0light"));
                break;
            default:
                texts.append(QString());
            }
        }
        // A copy, because bookOf() hands out its content as const and the chapter title still has
        // to change.
        auto built
            = std::make_shared<BookContentResponse>(*bookOf(texts, QStringLiteral("txt"), id));
        built->chapters.first().title = QStringLiteral(u"Début of the quiet harbour");
        QVERIFY(LocalBookStore::saveContent(*built));

        // The old reading: the codec's tree of the whole file.
        QFile file(LocalBookStore::contentPath(id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto codec = Json::fromBytes<BookContentResponse>(file.readAll());
        QVERIFY(codec);
        SearchRequest request;
        request.query = query;
        request.bookId = id;
        request.content = std::make_shared<const BookContentResponse>(*codec);
        const CancellationToken token;
        QList<SearchHit> toc = TocSearchProvider().search(request, token);
        // Asks for one hit beyond the limit, since that extra hit is the only sign that there were
        // more.
        QList<SearchHit> text = TextSearchProvider(nullptr).search(
            request, LibrarySearchScanner::hitsPerKind + 1, token);
        // Must be worked out before the list is cut on the next line; afterwards the size could no
        // longer exceed the limit.
        const bool textTruncated = text.size() > LibrarySearchScanner::hitsPerKind;
        text = text.mid(0, LibrarySearchScanner::hitsPerKind);
        toc = toc.mid(0, LibrarySearchScanner::hitsPerKind);

        const LibraryBook book = entryOf(*built);
        // Both passes do the same work; what changes is that the builds asked for in the first
        // have finished before the second. The pass name doubles as the failure message.
        for (const char *pass : { "without its index", "through its index" }) {
            // One book alone, and the library's scan (which asks the index
            // once for all its books).
            const auto alone = LibrarySearchScanner::scanBook(query, book, services(), token);
            const auto scanned = scan(query, { book });
            // A book without any hit gives no result at all, not a result with empty lists.
            if (toc.isEmpty() && text.isEmpty()) {
                QVERIFY2(!alone, pass);
                QVERIFY2(scanned.isEmpty(), pass);
            } else {
                QVERIFY2(alone, pass);
                QCOMPARE(scanned.size(), 1);
                for (const LibrarySearchScanner::PartialResult &result :
                     { *alone, scanned.first() }) {
                    QCOMPARE(result.tocHits, toc);
                    QCOMPARE(result.textHits, text);
                    QCOMPARE(result.isTextTruncated, textTruncated);
                }
            }
            // Ends the first pass by letting its builds finish, so that the second can be answered
            // from the index.
            m_root->services().searchIndex.waitForBuilds();
        }
        // Only a query the index can serve leads to a build. "lantern" gives no match query, so
        // nothing is expected to be stored for it.
        if (BookSearchIndex::matchQuery(query))
            QVERIFY(m_root->services().searchIndex.storedSignature(id));
    }

    void mergeKeepsLibraryOrder()
    {
        const QList<LibraryBook> books
            = { entryOf("b1", "One"), entryOf("b2", "Two"), entryOf("b3", "Three") };
        // Maps the books to their places in the library, which is what merge() orders by, whatever
        // order the reports come in.
        const auto positions = LibrarySearchViewModel::positionsOf(books);
        QList<LibrarySearchHit> list;
        // The reports arrive as third, first, second and unknown. Each batch goes in ahead of the
        // hits of later books and keeps its own order, so 3a stays before 3b.
        LibrarySearchViewModel::merge(list, { hitNamed("3a"), hitNamed("3b") }, books[2],
                                      positions);
        LibrarySearchViewModel::merge(list, { hitNamed("1a") }, books[0], positions);
        // An empty batch must leave the list as it is, and must not spoil the later batch for the
        // same book.
        LibrarySearchViewModel::merge(list, {}, books[1], positions);
        LibrarySearchViewModel::merge(list, { hitNamed("2a") }, books[1], positions);
        // This book has no position, so its hits go to the end.
        LibrarySearchViewModel::merge(list, { hitNamed("xa") }, entryOf("bx", "X"), positions);
        QStringList ids;
        for (const LibrarySearchHit &h : list)
            ids.append(h.id());
        QCOMPARE(ids, (QStringList { "1a", "2a", "3a", "3b", "xa" }));
    }

    void modelDebouncesMergesAndCancels()
    {
        const auto lighthouse = importLighthouse();
        QVERIFY(lighthouse);
        const auto tidewater = LocalEpubImporter::importEpub(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            QStringLiteral("Tidewater.epub"));
        QVERIFY(tidewater);
        // Has no stored content and matches "lam" only through its author, so it can appear among
        // the file matches but never among the text hits.
        const LibraryBook byAuthor
            = entryOf(QStringLiteral("user-00000000000000f8"), QStringLiteral("Unreadable"),
                      QStringLiteral("Ada Lampwright"));
        const QList<LibraryBook> books = { entryOf(*tidewater), byAuthor, entryOf(*lighthouse) };
        LibrarySearchViewModel model(services());

        // Typing: the title and author matches follow every key; one scan runs.
        model.search(QStringLiteral("l"), books);
        // Shorter than the wait of 300 ms, so the next key arrives while the first search is still
        // pending.
        m_clock->advance(std::chrono::milliseconds(100));
        model.search(QStringLiteral("la"), books);
        m_clock->advance(std::chrono::milliseconds(100));
        model.search(QStringLiteral(" lam "), books);
        // The query is kept without its surrounding spaces.
        QCOMPARE(model.query(), QStringLiteral("lam"));
        QCOMPARE(model.fileMatches(), QList<LibraryBook> { byAuthor });
        QVERIFY(!model.isScanning());
        // One pending wait after three searches: each new key drops the previous wait instead of
        // adding another.
        QCOMPARE(m_clock->sleeperCount(), 1);
        // The wait counts from the last key. No scan had started before this, although 200 ms had
        // already passed since the first.
        m_clock->advance(std::chrono::milliseconds(300));
        QVERIFY(model.isScanning());
        // The scan works in the background and its results arrive through the event loop, which
        // this macro keeps running while it waits.
        QTRY_VERIFY(!model.isScanning());
        QVERIFY(!model.textHits().isEmpty());
        for (const LibrarySearchHit &hit : model.textHits())
            QCOMPARE(hit.book.id, lighthouse->book.id);

        // Tidewater's hits come before the Lighthouse's, as the books are listed.
        model.search(QStringLiteral("the"), books);
        // The hits for "lam" go as soon as the query changes, before the new scan begins.
        QVERIFY(model.textHits().isEmpty());
        m_clock->advance(std::chrono::milliseconds(300));
        QTRY_VERIFY(!model.isScanning());
        // Once a Lighthouse hit has been seen, a hit from any other book is out of order.
        bool seenLighthouse = false;
        for (const LibrarySearchHit &hit : model.textHits()) {
            if (hit.book.id == lighthouse->book.id)
                seenLighthouse = true;
            else
                QVERIFY(!seenLighthouse);
        }
        // Without this the loop would also pass on a list with no Lighthouse hit in it.
        QVERIFY(seenLighthouse);
        QVERIFY(model.truncatedTextBookIds().contains(tidewater->book.id));

        // Cancel during a scan: emptied, and what the scan still reports is dropped.
        model.search(QStringLiteral("the"), books);
        m_clock->advance(std::chrono::milliseconds(300));
        QVERIFY(model.isScanning());
        model.cancel();
        QVERIFY(!model.isScanning());
        QVERIFY(model.textHits().isEmpty() && model.fileMatches().isEmpty());
        // Cancelling empties the results but keeps the query.
        QCOMPARE(model.query(), QStringLiteral("the"));
        // Lets the worker finish and then delivers what it had queued. Without these steps the
        // list could be empty merely because the late reports had not arrived yet.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(model.textHits().isEmpty());
        QVERIFY(!model.isScanning());

        // Blank: everything empties at once.
        model.search(QStringLiteral("   "), books);
        QVERIFY(model.fileMatches().isEmpty());
        // A blank query schedules no wait, so no scan can follow it.
        QCOMPARE(m_clock->sleeperCount(), 0);
    }
};

// Supplies a QCoreApplication, whose event loop the model's reports need, without starting a GUI.
QTEST_GUILESS_MAIN(tst_LibrarySearch)
#include "tst_LibrarySearch.moc"
