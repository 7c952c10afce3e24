// The search result values: the text and JSON forms of jump targets, the
// context cut around a match, the sources; the history and pending jumps in
// the key-value defaults, and what an account deletion erases.

#include "platform/Defaults.h"
#include "platform/Json.h"
#include "search/BookSearchIndex.h"
#include "search/SearchHistoryStore.h"
#include "search/SearchHit.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

// Exercises the search value types and their stores by direct calls, with no widget involved. The
// table-driven slots take their rows from the _data slot of the same name; the others run straight
// through, each step building on what the earlier ones stored. All share one Defaults object that
// lives for a single slot run. The store slots write through the store functions and then read
// some raw folivo.* keys, so key names are fixed here as well as behaviour. The metatype lets an
// optional target travel through the QVariants of the data tables.
Q_DECLARE_METATYPE(std::optional<JumpTarget>)

class tst_SearchModel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Null except between init() and cleanup(), so defaults() may be called only from inside a
    // running slot.
    std::unique_ptr<Defaults> m_defaults;

    Defaults &defaults() { return *m_defaults; }

private Q_SLOTS:
    // QTest calls this before each data row as well as each plain slot, so rows do not share a
    // Defaults object.
    void init()
    {
        m_defaults = std::make_unique<Defaults>(
            m_dir.filePath(QString::number(QDateTime::currentMSecsSinceEpoch())
                           + QStringLiteral("-defaults.json")));
    }
    // Drops the store while m_dir still exists; the directory itself goes only with the test
    // object.
    void cleanup() { m_defaults.reset(); }

    // The text counts pages from 1 and pdfPage() from 0, so page-12 expects index 11. An empty
    // expected value means the text is refused, not mapped to some fallback target.
    void idStringParses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<JumpTarget>>("expected");
        // Typed as the column is: QTest checks a streamed value's type against the column, and a
        // bare std::nullopt would not fit.
        const std::optional<JumpTarget> none;
        QTest::newRow("first page") << "page-1" << std::optional(JumpTarget::pdfPage(0));
        QTest::newRow("page 12") << "page-12" << std::optional(JumpTarget::pdfPage(11));
        // Page numbers count from 1: zero, signs and numbers past the int
        // range would name a page before the first or wrap around.
        QTest::newRow("page zero") << "page-0" << none;
        QTest::newRow("negative page") << "page--3" << none;
        // QString::toInt() reads +3 as 3, so a successful conversion alone is not enough to accept
        // a page.
        QTest::newRow("signed page") << "page-+3" << none;
        // One past the largest 32-bit int. It has to be refused even though subtracting one would
        // bring it back into range.
        QTest::newRow("page past int") << "page-2147483648" << none;
        // The upper bound is still a valid page: 2147483647 in the text is index 2147483646.
        QTest::newRow("largest page")
            << "page-2147483647" << std::optional(JumpTarget::pdfPage(2147483646));
        // Too long for 64 bits too, so it fails even where a wider parse would accept 2147483648.
        QTest::newRow("page overflow") << "page-99999999999999999999999" << none;
        QTest::newRow("page alone") << "page-" << none;
        QTest::newRow("page letter") << "page-x" << none;
        QTest::newRow("capital prefix") << "Page-1" << none;
        // Everything after the first uid- is the uid, hyphens included, so u-12 stays whole.
        QTest::newRow("uid") << "uid-u-12" << std::optional(JumpTarget::unitUid("u-12"));
        // Unlike an empty page number, an empty uid still makes a target.
        QTest::newRow("uid empty") << "uid-" << std::optional(JumpTarget::unitUid(""));
        QTest::newRow("chapter") << "chapter-c3" << std::optional(JumpTarget::chapter("c3"));
        // The thread ends at the first bar after its text, and later bars belong to the turn:
        // a|b|c gives thread a and turn b|c.
        QTest::newRow("turn with bar")
            << "discuss-a|b|c" << std::optional(JumpTarget::discussTurn("a", "b|c"));
        // Bars ahead of the thread are dropped, so |a|b does not give an empty thread.
        QTest::newRow("leading bars skipped")
            << "discuss-|a|b" << std::optional(JumpTarget::discussTurn("a", "b"));
        // Once the leading bar is skipped only b remains, one part where two are needed.
        QTest::newRow("no thread") << "discuss-|b" << none;
        QTest::newRow("no bar") << "discuss-ab" << none;
        // The trailing bar leaves the turn without text, and a turn target needs both parts.
        QTest::newRow("nothing after bar") << "discuss-a|" << none;
        QTest::newRow("other") << "bookmark-3" << none;
    }
    void idStringParses()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<JumpTarget>, expected);
        // Comparing whole optionals covers both outcomes: two empty ones are equal, and an empty
        // one never equals a target.
        QCOMPARE(JumpTarget::fromIdString(text), expected);
    }

    // Covers the writing direction, which the parsing table leaves out. The space in "ch 2" and
    // the bar in "A|B" have to survive the trip.
    void idStringRoundTrips()
    {
        for (const JumpTarget &target :
             { JumpTarget::pdfPage(0), JumpTarget::pdfPage(41), JumpTarget::unitUid("u-1"),
               JumpTarget::chapter("ch 2"), JumpTarget::discussTurn("t", "A|B") }) {
            QCOMPARE(JumpTarget::fromIdString(target.idString()), std::optional(target));
        }
        // A round trip would also pass if both directions shared a wrong base, so the written text
        // is fixed too: index 0 is page-1.
        QCOMPARE(JumpTarget::pdfPage(0).idString(), QStringLiteral("page-1"));
        // The argument is a page count. Four pages have indices 0 to 3, so 3 is the last one
        // inside and 4 the first outside.
        QVERIFY(JumpTarget::pdfPage(3).isPageWithin(4));
        QVERIFY(!JumpTarget::pdfPage(4).isPageWithin(4));
        // A target that is not a page is within no page range, whatever the count.
        QVERIFY(!JumpTarget::unitUid("x").isPageWithin(4));
    }

    // The object's key names the kind of target. Its value holds the payload under _0, or under
    // field names for a discussion turn.
    void jsonForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<JumpTarget>>("expected");
        QTest::addColumn<QString>("error");
        // JSON carries the page index unchanged, from 0, while the text form adds one: this target
        // would be written page-4 as text.
        QTest::newRow("page") << QByteArray("{\"pdfPage\":{\"_0\":3}}")
                              << std::optional(JumpTarget::pdfPage(3)) << QString();
        QTest::newRow("unit") << QByteArray("{\"unitUid\":{\"_0\":\"u\"}}")
                              << std::optional(JumpTarget::unitUid("u")) << QString();
        QTest::newRow("turn") << QByteArray(
            "{\"discussTurn\":{\"threadId\":\"t\",\"turnId\":\"u\"}}")
                              << std::optional(JumpTarget::discussTurn("t", "u")) << QString();
        // A key that names no kind does not count towards the one key allowed.
        QTest::newRow("other keys ignored")
            << QByteArray("{\"chapter\":{\"_0\":\"c\"},\"extra\":1}")
            << std::optional(JumpTarget::chapter("c")) << QString();
        // With two known kinds neither wins; decoding fails instead of taking the first.
        QTest::newRow("two cases")
            << QByteArray("{\"unitUid\":{\"_0\":\"x\"},\"chapter\":{\"_0\":\"y\"}}")
            << std::optional<JumpTarget>()
            << QStringLiteral("Invalid number of keys found, expected one.");
        // The known name is pdfPage, so page counts as no key at all and gives the same error as
        // two.
        QTest::newRow("no case") << QByteArray("{\"page\":{\"_0\":1}}")
                                 << std::optional<JumpTarget>()
                                 << QStringLiteral("Invalid number of keys found, expected one.");
        QTest::newRow("missing payload") << QByteArray("{\"discussTurn\":{\"threadId\":\"t\"}}")
                                         << std::optional<JumpTarget>() << QString();
        // The string "3" is not converted to a number.
        QTest::newRow("mistyped payload") << QByteArray("{\"pdfPage\":{\"_0\":\"3\"}}")
                                          << std::optional<JumpTarget>() << QString();
    }
    void jsonForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<JumpTarget>, expected);
        QFETCH(QString, error);
        const JsonResult<JumpTarget> decoded
            = JumpTarget::fromJson(QJsonDocument::fromJson(json).object());
        // QCOMPARE leaves the slot on a mismatch, so from here on expected tells which of value()
        // and error() may be read.
        QCOMPARE(decoded.ok(), expected.has_value());
        if (expected) {
            QCOMPARE(decoded.value(), *expected);
            // And back to the same object.
            QCOMPARE(JumpTarget::fromJson(decoded->toJson()).value(), *expected);
        } else if (!error.isEmpty()) {
            // Rows with a missing or mistyped payload leave the error column empty: they must
            // fail, but their wording is not fixed.
            QCOMPARE(decoded.error().reason, error);
        }
    }

    // The context is a number of characters kept on each side. An ellipsis marks a side that was
    // cut and is not counted in that number.
    void snippet_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("context");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("after");
        // The last 3 characters of "Hello " are "lo ", so the rest becomes an ellipsis. The match
        // keeps the text's capital W, not the query's small one.
        QTest::newRow("cut before") << "Hello World"
                                    << "world" << 3 << true << QStringLiteral("…lo ") << "World"
                                    << "";
        // A context longer than the text stops at its ends, and no ellipsis is added.
        QTest::newRow("whole text") << "Hello World"
                                    << "world" << 100 << true << "Hello "
                                    << "World"
                                    << "";
        // Four characters back reach exactly the start, so nothing marks a cut there; four forward
        // give " was", with more text behind it.
        QTest::newRow("cut after") << "The lamp was lit at dusk"
                                   << "LAMP" << 4 << true << "The "
                                   << "lamp" << QStringLiteral(" was…");
        QTest::newRow("accents must match") << QStringLiteral("café") << "cafe" << 5 << false << ""
                                            << ""
                                            << "";
        // The text writes the accent as a separate code point and the query does not. They match,
        // and the result keeps the text's own spelling.
        QTest::newRow("decomposed equals precomposed")
            << QStringLiteral("un cafe\u0301 noir") << QStringLiteral("caf\u00e9") << 3 << true
            << "un " << QStringLiteral("cafe\u0301") << QStringLiteral(" no…");
        // An empty query finds nothing, rather than matching at position 0.
        QTest::newRow("empty query") << "Hello"
                                     << "" << 5 << false << ""
                                     << ""
                                     << "";
        // Later matches are ordinary context: " a" is two characters, and the cut falls inside the
        // second ab.
        QTest::newRow("first of several") << "ab ab ab"
                                          << "ab" << 2 << true << ""
                                          << "ab" << QStringLiteral(" a…");
        QTest::newRow("whitespace must match") << "Hello  World"
                                               << "hello world" << 3 << false << ""
                                               << ""
                                               << "";
        // Context counts user-perceived characters: a flag and a family each count once.
        QTest::newRow("graphemes") << QStringLiteral("🇬🇧👨‍👩‍👧 tea") << "tea" << 2
                                   << true << QStringLiteral("…👨‍👩‍👧 ") << "tea"
                                   << "";
    }
    void snippet()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(int, context);
        QFETCH(bool, found);
        const std::optional<SearchSnippet> s = SearchHitBuilder::snippet(text, query, context);
        // Checked before the early return, so an unexpected miss fails here instead of ending the
        // slot quietly.
        QCOMPARE(s.has_value(), found);
        if (!s)
            return;
        QTEST(s->before, "before");
        QTEST(s->match, "match");
        QTEST(s->after, "after");
    }

    void sources()
    {
        // Names are case-sensitive, and an unknown one gives nothing instead of a default source.
        QCOMPARE(searchSourceFromString(u"Text"), std::nullopt);
        QCOMPARE(searchSourceFromString(u"discussion"), std::optional(SearchSource::discussion));
        QCOMPARE(searchSourceToString(SearchSource::discussion), QStringLiteral("discussion"));
        // A list comparison, so the order of the sources is fixed along with the set.
        QCOMPARE(allSearchSources(),
                 (QList<SearchSource> { SearchSource::toc, SearchSource::text,
                                        SearchSource::semantic, SearchSource::discussion }));
    }

    void historyKeepsTwelveTrimmedNewestFirst()
    {
        const QString scope = QStringLiteral("user-0000000000000001");
        SearchHistoryStore::record(defaults(), QStringLiteral("  lamp \n"), scope);
        QCOMPARE(SearchHistoryStore::load(defaults(), scope), QStringList { "lamp" });
        // The raw value is already trimmed, which shows that record() does the trimming and not
        // load().
        QCOMPARE(defaults().stringList(QStringLiteral("folivo.searchHistory.") + scope),
                 QStringList { "lamp" });
        SearchHistoryStore::record(defaults(), QStringLiteral("storm"), scope);
        // Recording a known query moves it to the front: lamp, storm, lamp leaves two entries.
        SearchHistoryStore::record(defaults(), QStringLiteral("lamp"), scope);
        QCOMPARE(SearchHistoryStore::load(defaults(), scope), (QStringList { "lamp", "storm" }));
        // Another case is another entry; a blank query changes nothing.
        SearchHistoryStore::record(defaults(), QStringLiteral("Lamp"), scope);
        SearchHistoryStore::record(defaults(), QStringLiteral("   "), scope);
        QCOMPARE(SearchHistoryStore::load(defaults(), scope),
                 (QStringList { "Lamp", "lamp", "storm" }));
        // Removal is exact: a leading space removes nothing.
        SearchHistoryStore::remove(defaults(), QStringLiteral(" lamp"), scope);
        QCOMPARE(SearchHistoryStore::load(defaults(), scope).size(), 3);
        SearchHistoryStore::remove(defaults(), QStringLiteral("lamp"), scope);
        QCOMPARE(SearchHistoryStore::load(defaults(), scope), (QStringList { "Lamp", "storm" }));

        // Thirteen more on top of two make fifteen. The limit of twelve keeps q12 down to q1, so
        // q0 and both older entries fall off.
        for (int i = 0; i < 13; ++i)
            SearchHistoryStore::record(defaults(), QStringLiteral("q%1").arg(i), scope);
        const QStringList list = SearchHistoryStore::load(defaults(), scope);
        QCOMPARE(list.size(), 12);
        QCOMPARE(list.first(), QStringLiteral("q12"));
        QCOMPARE(list.last(), QStringLiteral("q1"));
        // The library's list is its own.
        QVERIFY(SearchHistoryStore::load(defaults(), SearchHistoryStore::libraryScope).isEmpty());
        // A value of another kind reads as no history.
        defaults().setValue(QStringLiteral("folivo.searchHistory.odd"), 3);
        QVERIFY(SearchHistoryStore::load(defaults(), QStringLiteral("odd")).isEmpty());
    }

    // Target, query and ordinal are saved separately but taken together, and taking them removes
    // them.
    void pendingJumpIsConsumedOnce()
    {
        const QString book = QStringLiteral("user-00000000000000aa");
        PendingSearchJumpStore::saveTarget(defaults(), JumpTarget::unitUid("u-7"), book);
        PendingSearchJumpStore::saveQuery(defaults(), QStringLiteral(" lamp "), book);
        // A blank query must not replace the one saved just before; take() still returns lamp.
        PendingSearchJumpStore::saveQuery(defaults(), QStringLiteral("  "), book);
        // Zero has to come back as a value, not be mistaken for no ordinal.
        PendingSearchJumpStore::saveOrdinal(defaults(), 0, book);
        QCOMPARE(defaults().string(QStringLiteral("folivo.pendingSearchJump.") + book),
                 QStringLiteral("uid-u-7"));
        const auto jump = PendingSearchJumpStore::take(defaults(), book);
        QVERIFY(jump);
        QCOMPARE(jump->target, JumpTarget::unitUid("u-7"));
        QCOMPARE(jump->query, std::optional<QString>(QStringLiteral("lamp")));
        QCOMPARE(jump->ordinal, std::optional<int>(0));
        QVERIFY(!PendingSearchJumpStore::take(defaults(), book));
        QVERIFY(!PendingSearchJumpStore::consumeTarget(defaults(), book));

        PendingSearchJumpStore::saveOrdinal(defaults(), 3, book);
        // Saving nullopt erases the stored 3 instead of leaving it in place.
        PendingSearchJumpStore::saveOrdinal(defaults(), std::nullopt, book);
        QCOMPARE(PendingSearchJumpStore::consumeOrdinal(defaults(), book), std::nullopt);

        // A page outside the opened document is dropped, as is a target that does not parse.
        PendingSearchJumpStore::saveTarget(defaults(), JumpTarget::pdfPage(9), book);
        // The last argument is the page count. Index 9 is not within 5 pages, and the stored
        // target is removed all the same, so a later take cannot return it.
        QVERIFY(!PendingSearchJumpStore::take(defaults(), book, 5));
        QVERIFY(!defaults().contains(QStringLiteral("folivo.pendingSearchJump.") + book));
        PendingSearchJumpStore::saveTarget(defaults(), JumpTarget::pdfPage(4), book);
        // Index 4 is the last of five pages, the highest still accepted.
        QCOMPARE(PendingSearchJumpStore::take(defaults(), book, 5)->target, JumpTarget::pdfPage(4));
        // Written straight to the key, because saveTarget() takes a JumpTarget and not text.
        defaults().setValue(QStringLiteral("folivo.pendingSearchJump.") + book,
                            QStringLiteral("page-0"));
        QVERIFY(!PendingSearchJumpStore::take(defaults(), book));
        QVERIFY(!defaults().contains(QStringLiteral("folivo.pendingSearchJump.") + book));

        PendingSearchJumpStore::saveTarget(defaults(), JumpTarget::chapter("c"), book);
        PendingSearchJumpStore::saveQuery(defaults(), QStringLiteral("q"), book);
        PendingSearchJumpStore::saveOrdinal(defaults(), 2, book);
        PendingSearchJumpStore::clear(defaults(), book);
        // Going by prefix catches a leftover beneath it from any of the three saves.
        for (const QString &key : defaults().allKeys())
            QVERIFY2(!key.startsWith(QStringLiteral("folivo.pendingSearchJump.")), qPrintable(key));
    }

    void accountDeletionErasesIndexHistoryAndJumps()
    {
        BookSearchIndex index(m_dir.filePath(QStringLiteral("erase.sqlite")));
        QVERIFY(index.isOpen());
        index.ensureIndexed(QStringLiteral("b1"), QStringLiteral("sig"), [] {
            return BookSearchIndex::Rows { { QStringLiteral("u1"), QStringLiteral("灯塔守护者") } };
        });
        index.waitForBuilds();
        // Shows there is something to erase; without it the zero count further down would prove
        // nothing.
        QCOMPARE(index.rowCount(QStringLiteral("b1")), 1);
        SearchHistoryStore::record(defaults(), QStringLiteral("灯塔"), QStringLiteral("b1"));
        // History goes into a book's scope and the library's, so clearing one scope alone would
        // fail.
        SearchHistoryStore::record(defaults(), QStringLiteral("lamp"),
                                   SearchHistoryStore::libraryScope);
        PendingSearchJumpStore::saveTarget(defaults(), JumpTarget::unitUid("u1"),
                                           QStringLiteral("b1"));
        PendingSearchJumpStore::saveQuery(defaults(), QStringLiteral("灯塔"), QStringLiteral("b1"));
        // A setting outside search, which the erasure has to leave alone.
        defaults().setValue(QStringLiteral("folivo.reader.fontFamily"), QStringLiteral("Serif"));

        eraseSearchData(defaults(), &index);

        QCOMPARE(index.rowCount(QStringLiteral("b1")), 0);
        QCOMPARE(index.storedSignature(QStringLiteral("b1")), std::nullopt);
        // After the erasure a search gives no result at all, which is different from an empty list
        // of hits.
        QCOMPARE(index.search(QStringLiteral("b1"), QStringLiteral("sig"), QStringLiteral("灯塔")),
                 std::nullopt);
        // Comparing the whole key list shows both that no search key is left and that the reader
        // setting survived.
        QCOMPARE(defaults().allKeys(), QStringList { "folivo.reader.fontFamily" });
        // The erased text is not left in the file's free pages either.
        QFile file(index.databasePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // This character stands in the indexed row but in neither search term, so finding its
        // bytes would mean the row's text remained.
        QVERIFY(!file.readAll().contains(QStringLiteral("守").toUtf8()));
    }
};

// Runs on a QCoreApplication, which is enough because nothing here creates a widget.
QTEST_GUILESS_MAIN(tst_SearchModel)
#include "tst_SearchModel.moc"
