/*
 * Exercises LocalBookSearch on a book's own text. Unit searches take a list of units in memory,
 * split the query into terms and return hits with snippets, best first; the form for several
 * queries also merges its hits into reading order. Page search and counting take a book id instead
 * and read the stored content file, so a test must write the book before it asks. For questions
 * about how often a word occurs, a keyword is drawn from the question, counted page by page and
 * put into a ready-made answer text.
 */
#include "library/store/LocalBookStore.h"
#include "platform/AtomicFile.h"
#include "retrieval/LocalBookSearch.h"
#include "service/BookContentResponse.h"

#include "ClockDriver.h"
#include "LibraryTestRoot.h"

#include "platform/Json.h"
#include <QFile>
#include <QTest>

using namespace folivo;

namespace {

Unit unit(const QString &uid, const QString &chapter, const QString &text)
{
    Unit u;
    u.uid = uid;
    u.chapterId = chapter;
    u.text = text;
    return u;
}

// Reduces hits to their uids so that one QCOMPARE checks both selection and order. The overload
// below does the same for hits of the multi-query search.
QStringList uids(const QList<LocalBookSearch::UnitSearchHit> &hits)
{
    QStringList out;
    for (const auto &h : hits)
        out.append(h.uid);
    return out;
}

QStringList uids(const QList<LocalBookSearch::UnitHit> &hits)
{
    QStringList out;
    for (const auto &h : hits)
        out.append(h.uid);
    return out;
}

// Writes a content file with these page texts into the library folder.
void storeBook(const QString &bookId, const std::optional<QList<BookPageText>> &pages)
{
    BookContentResponse content;
    content.book.id = bookId;
    content.book.title = QStringLiteral("T");
    content.book.format = QStringLiteral("pdf");
    content.pages = pages;
    QFile file(LocalBookStore::contentPath(bookId));
    // QVERIFY returns from this helper alone: a failed open marks the test as failed, yet the
    // calling slot runs on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Json::toBytes(content));
}

BookPageText page(qint64 n, const QString &text)
{
    BookPageText p;
    p.page = n;
    p.text = text;
    return p;
}

} // namespace

class TestLocalBookSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<LibraryTestRoot> root;

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and each data row, so every one of
    // them gets a new root.
    void init() { root = std::make_unique<LibraryTestRoot>(); }
    // Destroys the old root before init builds the next. The assignment in init alone would build
    // the new one first.
    void cleanup() { root.reset(); }
    void unitCounts()
    {
        // 人工智能 once, 人工 once, 工智 once, 智能 twice.
        const QList<Unit> units { unit("u0", "c", QStringLiteral(u"人工智能的智能")),
                                  unit("u1", "c", QStringLiteral(u"智能")) };
        // u1 lacks the whole query and is found through the pair 智能 alone, so it comes second.
        const auto hits = LocalBookSearch::retrieveUnitHits(units, QStringLiteral(u"人工智能"),
                                                            std::nullopt, 6);
        QCOMPARE(uids(hits), (QStringList { "u0", "u1" }));
        // Matches do not overlap: aa is counted at 0 and 2, but not at 1, which would make 3.
        QCOMPARE(LocalBookSearch::countOccurrencesIn(QStringLiteral("aaaa"), QStringLiteral("aa")),
                 2);
    }

    void rankingOrderExclusionAndCase()
    {
        const QList<Unit> units {
            unit("u0", "c1", "One Apple here."), unit("u1", "excluded", "APPLE APPLE APPLE APPLE"),
            unit("u2", "c2", "apple and APPLE"), unit("u3", "c2", "no fruit"),
            unit("u4", "c3", "APPLE pie"),
        };
        const auto hits = LocalBookSearch::retrieveUnitHits(units, QStringLiteral("Apple?"),
                                                            QStringLiteral("excluded"), 6);
        // Most occurrences first; equal counts in reading order; the excluded chapter never.
        QCOMPARE(uids(hits), (QStringList { "u2", "u0", "u4" }));
        QCOMPARE(uids(LocalBookSearch::retrieveUnitHits(units, "apple", std::nullopt, 1)),
                 QStringList { "u1" });
        QVERIFY(LocalBookSearch::retrieveUnitHits(units, "apple", std::nullopt, 0).isEmpty());
        // A lone punctuation mark and a single letter both give no term, and without terms nothing
        // is returned.
        QVERIFY(LocalBookSearch::retrieveUnitHits(units, "?", std::nullopt, 6).isEmpty());
        QVERIFY(LocalBookSearch::retrieveUnitHits(units, "a", std::nullopt, 6).isEmpty());
    }

    // A unit that holds the whole query ranks above units with more word hits. In the first row u0
    // has nine whole-word hits (five "the", three "in", one "beginning") and u1 seven, yet u1
    // leads because the query stands in it word for word.
    void wholeQueryAndWholeWords_data()
    {
        QTest::addColumn<QStringList>("texts"); // units u0, u1, ... in book order
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Counted inside other words, "in" and "the" made this verse lose to busier ones.
        QTest::newRow("the verse itself first")
            << QStringList { "Then the thin things in the bin began, in the beginning, to sing "
                             "in the theatre of the thousand thimbles.",
                             "In the beginning God created the heaven and the earth.",
                             "And the earth was without form." }
            << "in the beginning God created" << QStringList { "u1", "u0", "u2" };
        // With blanks and case folded, u1 contains the whole query and leads with four word hits
        // against six in u0.
        QTest::newRow("blanks and case folded")
            << QStringList { "the the the the beginning beginning", "IN THE\n   Beginning,  God" }
            << "In the beginning,   God" << QStringList { "u1", "u0" };
        QTest::newRow("words match whole words only")
            << QStringList { "Them, there and other thematic things.", "Catch the cat." } << "the"
            << QStringList { "u1" };
        QTest::newRow("a word beside punctuation is whole")
            << QStringList { "(the)", "the-end", "bathe" } << "the" << QStringList { "u0", "u1" };
        // U+0301 is a combining accent that belongs to the letter before it, so the first text is
        // a different word from "the".
        QTest::newRow("an accent or a digit continues a word")
            << QStringList { QStringLiteral(u"the\u0301"), "the2", "the" } << "the"
            << QStringList { "u2" };
        // Chinese puts no blanks between words, so whole-word matching would miss a term inside a
        // longer run. u1 shares just the pair 智能 and ranks second.
        QTest::newRow("Chinese keeps substring matching")
            << QStringList { QStringLiteral(u"我们研究人工智能。"), QStringLiteral(u"智能手机") }
            << QStringLiteral(u"人工智能") << QStringList { "u0", "u1" };
        QTest::newRow("a Latin word beside Japanese is whole")
            << QStringList { QStringLiteral(u"pythonで書く"), QStringLiteral(u"pythons") }
            << "python" << QStringList { "u0" };
    }
    void wholeQueryAndWholeWords()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QList<Unit> units;
        for (qsizetype i = 0; i < texts.size(); ++i)
            units.append(unit("u" + QString::number(i), "c", texts.at(i)));
        QCOMPARE(uids(LocalBookSearch::retrieveUnitHits(units, query, std::nullopt, 8)), expected);
        // One query sent through the multi-query search must rank as the direct call does. The
        // check uses perQuery because merged is in reading order.
        const LocalBookSearch::UnitMultiResult multi
            = LocalBookSearch::retrieveUnitHitsMultiSync(units, { query }, std::nullopt, 8);
        QStringList perQuery;
        for (const LocalBookSearch::UnitHit &hit : multi.perQuery.first().hits)
            perQuery.append(hit.uid);
        QCOMPARE(perQuery, expected);
    }

    void unitSnippets()
    {
        const QString text = QStringLiteral("x").repeated(100) + QStringLiteral(" needle ")
            + QStringLiteral("y").repeated(300);
        // A third of the 200 characters goes before the hit: 200 / 3 = 66, and 101 - 66 = 35.
        const auto hits = LocalBookSearch::retrieveUnitHits({ unit("u", "c", text) }, "needle",
                                                            std::nullopt, 1);
        QCOMPARE(hits.size(), 1);
        // The hit is 101 characters in: the snippet starts at character 35 with "…".
        QCOMPARE(hits[0].snippet, QStringLiteral(u"…") + text.mid(35, 200));
        // The first needle now stands at 61, less than 66 characters in, so the snippet starts at
        // 0 without a mark. Picking the second one, at 169, would fail both checks on the start
        // and the size.
        const auto early = LocalBookSearch::retrieveUnitHits(
            { unit("u", "c", QStringLiteral("x").repeated(60) + " needle " + text) }, "needle",
            std::nullopt, 1);
        QCOMPARE(early[0].snippet.size(), 200);
        QVERIFY(early[0].snippet.startsWith(QLatin1Char('x')));
    }

    void severalQueries()
    {
        const QList<Unit> units {
            unit("u0", "c", "river bank"),
            unit("u1", "c", "stone wall stone"),
            unit("u2", "c", "river and stone"),
            unit("u3", "c", "nothing"),
        };
        const std::optional<LocalBookSearch::UnitMultiResult> result
            = ClockDriver::run(LocalBookSearch::retrieveUnitHitsMulti(
                units, { "stone", "?", "river" }, std::nullopt, 8));
        QVERIFY(result);
        // The query "?" has no terms but keeps its place with an empty hit list, so perQuery lines
        // up with the queries by index.
        QCOMPARE(result->perQuery.size(), 3);
        QCOMPARE(result->perQuery[0].query, QStringLiteral("stone"));
        QCOMPARE(uids(result->perQuery[0].hits), (QStringList { "u1", "u2" }));
        QVERIFY(result->perQuery[1].hits.isEmpty());
        QCOMPARE(uids(result->perQuery[2].hits), (QStringList { "u0", "u2" }));
        // Once each, in reading order; u2 keeps the snippet of the last query that found it.
        QCOMPARE(uids(result->merged), (QStringList { "u0", "u1", "u2" }));
        QCOMPARE(result->merged[2].order, 2);
        QCOMPARE(result->merged[2], result->perQuery[2].hits[1]);
    }

    void severalQueriesKeepUnitsThatShareAUid()
    {
        // Merging must tell units apart by position, not by uid; keyed by uid, these two would
        // collapse into one hit.
        const QList<Unit> units { unit("dup", "c", "alpha"), unit("dup", "c", "alpha beta") };
        const auto result
            = LocalBookSearch::retrieveUnitHitsMultiSync(units, { "alpha" }, std::nullopt, 8);
        QCOMPARE(result.merged.size(), 2);
        QCOMPARE(result.merged[0].order, 0);
        QCOMPARE(result.merged[1].order, 1);
    }

    void pageSearch()
    {
        storeBook("pbook",
                  QList<BookPageText> { page(1, "The river flows north."),
                                        page(2, "A stone by the river, a river again.") });
        // Page 2 names the river twice and page 1 once, so page 2 comes first although its text is
        // longer.
        const auto hits = LocalBookSearch::search("pbook", "river", 5);
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].page, 2);
        QCOMPARE(hits[1].snippet, QStringLiteral("The river flows north."));
        // A query without terms, an unknown book id and a book without page texts all give an
        // empty list.
        QVERIFY(LocalBookSearch::search("pbook", "a", 5).isEmpty());
        QVERIFY(LocalBookSearch::search("missing-book", "river", 5).isEmpty());
        storeBook("nopages", std::nullopt);
        QVERIFY(LocalBookSearch::search("nopages", "river", 5).isEmpty());
    }

    // Text in a pair of quotes wins and is returned as it stands, blanks included. Without such a
    // pair the filler phrases are cut away, and what remains is the keyword.
    void counterKeyword_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("curly quotes")
            << QStringLiteral(u"“苹果”出现了多少次") << QStringLiteral(u"苹果");
        QTest::newRow("straight quotes")
            << QStringLiteral(u"\"AI\"出现几次") << QStringLiteral("AI");
        QTest::newRow("filler phrases removed")
            << QStringLiteral(u"苹果出现了多少次？") << QStringLiteral(u"苹果");
        QTest::newRow("quoted keyword is not trimmed")
            << QStringLiteral(u"“ 苹果 ”出现几次") << QStringLiteral(u" 苹果 ");
        // 请问 and 出现次数 are removed as filler, but the single quote mark forms no pair and stays in
        // the keyword.
        QTest::newRow("one straight quote falls through")
            << QStringLiteral(u"请问\"香蕉出现次数") << QStringLiteral(u"\"香蕉");
    }
    void counterKeyword()
    {
        QFETCH(QString, question);
        QFETCH(QString, keyword);
        QVERIFY(LocalBookSearch::isCountingQuestion(question));
        QCOMPARE(LocalBookSearch::counterKeyword(question), keyword);
    }

    void countingAnswers()
    {
        // Stored out of order, the pages show that the answer sorts by page number. With case
        // ignored, AI occurs once on page 12 and twice on page 3; pages without a match are left
        // out of the distribution.
        storeBook("cbook",
                  QList<BookPageText> { page(12, "Ai is here"), page(5, "nothing"),
                                        page(3, "AI and ai; aaaa"), page(7, "") });
        const LocalBookSearch::CountResult count = LocalBookSearch::countOccurrences("cbook", "AI");
        QCOMPARE(count.totalCount, 3);
        QCOMPARE(count.pageDistribution, (QMap<qint64, int> { { 3, 2 }, { 12, 1 } }));
        QCOMPARE(LocalBookSearch::countOccurrences("cbook", "aa").totalCount, 2);

        QCOMPARE(LocalBookSearch::getCounterSnippet("cbook", QStringLiteral(u"\"AI\"出现几次")),
                 QStringLiteral(u"[Exact Count]\nKeyword \"AI\" appeared 3 times in this file. "
                                u"Page distribution: 第 3 页 (2 次), 第 12 页 (1 次)"));
        // A keyword that never occurs still gets an answer, with a count of 0 and no pages. That
        // differs from nullopt, which means there is no answer at all.
        QCOMPARE(LocalBookSearch::getCounterSnippet("cbook", QStringLiteral(u"“香蕉”出现几次")),
                 QStringLiteral("[Exact Count]\nKeyword \""
                                u"香蕉"
                                "\" appeared 0 times in this file. Page distribution: None"));
        // No trigger phrase, or a keyword of one character: no answer.
        QCOMPARE(LocalBookSearch::getCounterSnippet("cbook", QStringLiteral(u"第一章讲了什么")),
                 std::nullopt);
        QCOMPARE(LocalBookSearch::getCounterSnippet("cbook", QStringLiteral(u"“我”出现了几次")),
                 std::nullopt);
        // A keyword holding placeholder text is shown as typed.
        QVERIFY(LocalBookSearch::getCounterSnippet("cbook", QStringLiteral(u"“%1%2”出现几次"))
                    ->contains(QStringLiteral("\"%1%2\"")));
    }

    void countingWithoutPageTexts()
    {
        BookContentResponse content;
        content.book.id = QStringLiteral("ubook");
        content.book.title = QStringLiteral("T");
        content.book.format = QStringLiteral("epub");
        // The text sits in a unit and pages stays unset. Counting goes by page texts, so the two
        // apples here still count as 0.
        content.units = { unit("u", "c", "apple apple") };
        QFile file(LocalBookStore::contentPath("ubook"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Json::toBytes(content));
        // The QFile is still in scope, so without this close the data could remain in its buffer
        // while the count below reads the file.
        file.close();
        QCOMPARE(LocalBookSearch::countOccurrences("ubook", "apple").totalCount, 0);
        QVERIFY(LocalBookSearch::getCounterSnippet("ubook", QStringLiteral(u"“apple”出现几次"))
                    ->endsWith(QStringLiteral("Page distribution: None")));
        // A book id without a content file counts as 0 too, so the total alone does not tell it
        // from a book that lacks the word.
        QCOMPARE(LocalBookSearch::countOccurrences("no-such-book", "apple").totalCount, 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalBookSearch)
#include "tst_LocalBookSearch.moc"
