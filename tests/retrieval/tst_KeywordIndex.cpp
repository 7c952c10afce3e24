/*
 * Checks keyword ranking from text to result list: LocalBookSearch splits queries and chunk texts
 * into terms, and BM25Index counts those terms per chunk and scores them with BM25. The two ways
 * of splitting are tested apart because they differ: a query lists a term once, while a document
 * keeps repeats as counts. Small indexes with hand-computed scores pin the formula; random chunks
 * are then ranked both by the index and by referenceSearch, a plain second implementation. The
 * last tests cover how the snippet around a hit is cut.
 */
#include "retrieval/BM25Index.h"
#include "retrieval/LocalBookSearch.h"

#include "TestHome.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace folivo;

namespace {

BookChunk chunk(const QString &uid, qint64 page, const QString &text)
{
    return BookChunk { uid, page, text, std::nullopt, std::nullopt, std::nullopt };
}

// Scores every document against every term with plain maps, as the formula reads.
QList<QPair<QString, double>> referenceSearch(const QList<BookChunk> &chunks,
                                              const QStringList &terms, int topK)
{
    struct Doc
    {
        QString id;
        QMap<QString, int> tf;
        double length = 0;
    };
    QList<Doc> docs;
    QMap<QString, int> df;
    double total = 0;
    for (const BookChunk &c : chunks) {
        Doc d;
        d.id = c.uid;
        const QStringList tokens = LocalBookSearch::tokenizeDoc(c.text);
        for (const QString &t : tokens)
            ++d.tf[t];
        // The keys of d.tf are distinct, so a document adds 1 to a term's df however often it
        // repeats the term.
        for (auto it = d.tf.cbegin(); it != d.tf.cend(); ++it)
            ++df[it.key()];
        d.length = double(tokens.size());
        total += d.length;
        docs.append(d);
    }
    const double n = double(docs.size());
    const double avgdl = docs.isEmpty() ? 0 : total / n;
    QList<QPair<QString, double>> scored;
    for (const Doc &d : docs) {
        // k1 is 1.5 and b is 0.75: a document of average length gets 1.5, one of half that length
        // 0.9375. When no document has a token, avgdl is 0, but then no term has a count and norm
        // goes unused.
        const double norm = 1.5 * (0.25 + 0.75 * d.length / avgdl);
        double score = 0;
        for (const QString &t : terms) {
            const int tf = d.tf.value(t);
            if (tf <= 0)
                continue;
            const int dfT = df.value(t);
            // With n = 1 and dfT = 1 the ratio is 0.5 / 1.5 and idf is ln(4/3), about 0.288. The 1
            // added inside the logarithm keeps idf above zero even for a term that is in every
            // document.
            const double idf = std::log(std::max((n - dfT + 0.5) / (dfT + 0.5), 0.0001) + 1);
            score += tf * 2.5 * idf / (norm + tf);
        }
        if (score > 0)
            scored.append({ d.id, score });
    }
    // Equal scores must stay in chunk order, as equalScoresKeepChunkOrder expects of the index.
    // std::sort could swap them and so change which ones survive the cut below.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (scored.size() > topK)
        scored.resize(topK);
    return scored;
}

} // namespace

// Qt Test runs a slot once per row of the table that its _data slot fills. QFETCH finds a column
// by name, so column names and QFETCH variables must match.
class TestKeywordIndex : public QObject
{
    Q_OBJECT

    TestHome m_home;

private Q_SLOTS:
    // A word needs at least two characters. The four-character Chinese run gives itself and its
    // overlapping pairs, the six-character one gives its five pairs alone. Terms follow the order
    // of the text.
    void queryTerms_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("single letters are no words") << QStringLiteral("a b c") << QStringList {};
        QTest::newRow("punctuation only ends words")
            << QStringLiteral("a, and. b!") << QStringList { "and" };
        QTest::newRow("short run whole, then pairs, then words")
            << QStringLiteral(u"人工智能 history")
            << QStringList { QStringLiteral(u"人工智能"), QStringLiteral(u"人工"),
                             QStringLiteral(u"工智"), QStringLiteral(u"智能"), "history" };
        QTest::newRow("curly quotes split")
            << QStringLiteral(u"“智能”") << QStringList { QStringLiteral(u"智能") };
        QTest::newRow("long run only as pairs") << QStringLiteral(u"iPhone15的价格是多少？")
                                                << QStringList { "iphone15",
                                                                 QStringLiteral(u"的价"),
                                                                 QStringLiteral(u"价格"),
                                                                 QStringLiteral(u"格是"),
                                                                 QStringLiteral(u"是多"),
                                                                 QStringLiteral(u"多少") };
        QTest::newRow("symbols do not split")
            << QStringLiteral("C++ and $100") << QStringList { "and", "100" };
        QTest::newRow("apostrophe splits")
            << QStringLiteral("don't stop") << QStringList { "don", "stop" };
        QTest::newRow("duplicates ignore case")
            << QStringLiteral("Apple apple APPLE") << QStringList { "apple" };
        QTest::newRow("no terms from a question mark") << QStringLiteral(u"？") << QStringList {};
    }
    void queryTerms()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        QCOMPARE(LocalBookSearch::tokenize(query), terms);
    }

    void queryTermsCapAt24()
    {
        QStringList words;
        // Zero padding gives w00 to w29, thirty different words, so the cap shortens the list and
        // not the removal of duplicates.
        for (int i = 0; i < 30; ++i)
            words.append(QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(LocalBookSearch::tokenize(words.join(' ')), words.mid(0, 24));
    }

    // Unlike query terms, document tokens keep repeats, because their counts become term
    // frequencies. A Chinese run is stored as pairs alone, even a short one.
    void documentTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("words then pairs")
            << QStringLiteral(u"Hello hello 世界和平")
            << QStringList { "hello", "hello", QStringLiteral(u"世界"), QStringLiteral(u"界和"),
                             QStringLiteral(u"和平") };
        QTest::newRow("accented letter ends a word")
            << QStringLiteral(u"café") << QStringList { "caf" };
        QTest::newRow("lone ideograph") << QStringLiteral(u"人 a") << QStringList {};
        QTest::newRow("kana ends a run")
            << QStringLiteral(u"日本語の文章")
            << QStringList { QStringLiteral(u"日本"), QStringLiteral(u"本語"),
                             QStringLiteral(u"文章") };
        // U+9FA5 is left as a lone ideograph and yields nothing; were both characters in range,
        // they would form a pair.
        QTest::newRow("U+9FA6 is outside the range")
            << QStringLiteral(u"\u9FA5\u9FA6") << QStringList {};
    }
    void documentTokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QCOMPARE(LocalBookSearch::tokenizeDoc(text), tokens);
    }

    void buildCountsTermsAndLengths()
    {
        // Five tokens, hello twice and three pairs, give length 5 but 4 distinct terms. An index
        // without documents must report an average of 0, not the result of 0 / 0.
        const BM25Index index({ chunk("c0", 1, QStringLiteral(u"Hello hello 世界和平")) });
        QCOMPARE(index.docs()[0].length, 5.0);
        QCOMPARE(index.termCount(0, "hello"), 2);
        QCOMPARE(index.termCount(0, QStringLiteral(u"界和")), 1);
        QCOMPARE(index.distinctTermCount(0), 4);
        QCOMPARE(index.df("hello"), 1);
        QCOMPARE(index.avgdl(), 5.0);
        QCOMPARE(BM25Index(QList<BookChunk> {}).avgdl(), 0.0);
    }

    void singleDocumentScore()
    {
        // One document is its own average, so its length has no effect: 1 * 2.5 / (1.5 + 1) is 1,
        // and the score is idf alone.
        const BM25Index index({ chunk("c0", 4, "apple") });
        const QList<BM25Index::Result> r = index.search({ "apple" }, 50);
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0].id, QStringLiteral("c0"));
        QCOMPARE(r[0].page, 4);
        QVERIFY(qFuzzyCompare(r[0].score, std::log(1.0 + 1.0 / 3.0)));
        QCOMPARE(QString::number(r[0].score, 'f', 5), QStringLiteral("0.28768"));
        QCOMPARE(r[0].snippet, QStringLiteral("apple"));
    }

    void scoreWithLengthNormalisation()
    {
        // Lengths 10, 30, 20, 20 (avgdl 20, 4 documents); "apple" twice in the first only.
        const BM25Index index({
            chunk("d0", 1, QStringLiteral("apple apple ") + QStringLiteral("xx ").repeated(8)),
            chunk("d1", 2, QStringLiteral("zz ").repeated(30)),
            chunk("d2", 3, QStringLiteral("yy ").repeated(20)),
            chunk("d3", 4, QStringLiteral("yy ").repeated(20)),
        });
        QCOMPARE(index.avgdl(), 20.0);
        QCOMPARE(QString::number(index.idf("apple"), 'f', 5), QStringLiteral("1.20397"));
        const QList<BM25Index::Result> r = index.search({ "apple" }, 50);
        QCOMPARE(r.size(), 1);
        QCOMPARE(QString::number(r[0].score, 'f', 4), QStringLiteral("2.0493"));
        // 3.5 / 1.5 comes from 4 documents and df 1, and 0.9375 is 1.5 * (0.25 + 0.75 * 10 / 20)
        // for the 10-token document. The score is about 6.0199 / 2.9375.
        const double expected = 2 * 2.5 * std::log(3.5 / 1.5 + 1) / (0.9375 + 2);
        QCOMPARE(r[0].score, expected);
    }

    void emptyCases()
    {
        // search looks its terms up as given and does not split them, so a Chinese run is found
        // through the pairs that tokenize lists beside it.
        const BM25Index index({ chunk("c0", 1, QStringLiteral(u"人工智能 apple")) });
        QVERIFY(index.search({}, 5).isEmpty());
        QVERIFY(index.search({ "apple" }, 0).isEmpty());
        QVERIFY(BM25Index(QList<BookChunk> {}).search({ "apple" }, 5).isEmpty());
        // A whole run of three or four characters is never a document token.
        QVERIFY(index.search({ QStringLiteral(u"人工智能") }, 5).isEmpty());
        QVERIFY(index.search({ QStringLiteral(u"人工智") }, 5).isEmpty());
    }

    void equalScoresKeepChunkOrder()
    {
        // c1 to c3 score the same and have pages 5, 1 and 3. Ordering ties by page would return c2
        // and c3 instead.
        const BM25Index index({ chunk("c0", 9, "other words"), chunk("c1", 5, "pear tree"),
                                chunk("c2", 1, "pear tree"), chunk("c3", 3, "pear tree") });
        const QList<BM25Index::Result> r = index.search({ "pear" }, 2);
        QCOMPARE(r.size(), 2);
        QCOMPARE(r[0].id, QStringLiteral("c1"));
        QCOMPARE(r[1].id, QStringLiteral("c2"));
    }

    // The postings scan must rank exactly as scoring every document with the formula does.
    void postingsScanMatchesFullScan()
    {
        QRandomGenerator rng(42);
        const QStringList latin { "river",  "stone", "light", "paper", "garden", "window",
                                  "silver", "north", "apple", "ocean", "x1",     "42" };
        const QString cjk = QStringLiteral(u"人工智能的历史与未来发展山水书画");
        QList<BookChunk> chunks;
        for (int d = 0; d < 300; ++d) {
            QString text;
            const int words = 5 + int(rng.bounded(80));
            for (int w = 0; w < words; ++w) {
                if (rng.bounded(3) == 0) {
                    // Lengths of 1 to 5 include the lone ideograph that yields no token. The comma
                    // added afterwards keeps neighbouring runs from joining into a longer one.
                    const int len = 1 + int(rng.bounded(5));
                    for (int k = 0; k < len; ++k)
                        text += cjk.at(rng.bounded(cjk.size()));
                    text += QStringLiteral(u"，");
                } else {
                    text += latin.at(rng.bounded(latin.size())) + QLatin1Char(' ');
                }
            }
            chunks.append(chunk(QStringLiteral("c%1").arg(d), d, text));
        }
        const BM25Index index(chunks);
        const QStringList queries { QStringLiteral(u"river stone 人工智能 garden"),
                                    QStringLiteral(u"历史与未来 ocean apple x1"),
                                    QStringLiteral("north north silver 42 window paper light"),
                                    QStringLiteral(u"山水书画 unknownword") };
        for (const QString &q : queries) {
            const QStringList terms = LocalBookSearch::tokenize(q);
            // 1000 exceeds the 300 chunks, so nothing is cut off; the smaller limits test where
            // the list ends, ties included.
            for (int topK : { 1, 7, 50, 1000 }) {
                const QList<QPair<QString, double>> expected = referenceSearch(chunks, terms, topK);
                const QList<BM25Index::Result> got = index.search(terms, topK);
                // A failed QCOMPARE leaves the test, so the loop below never reads past the end of
                // expected.
                QCOMPARE(got.size(), expected.size());
                for (qsizetype i = 0; i < got.size(); ++i) {
                    QCOMPARE(got[i].id, expected[i].first);
                    QCOMPARE(got[i].score, expected[i].second); // bit for bit
                }
            }
        }
    }

    void snippets_data()
    {
        const QString digits = QStringLiteral("0123456789").repeated(80); // 800 characters
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("len");
        QTest::addColumn<QString>("snippet");
        QString early = digits;
        early.replace(100, 5, QStringLiteral("APPLE"));
        // A third of len goes before the hit, here 500 / 3 = 166. A hit at 100 has less text than
        // that in front, so the snippet starts at 0 without a mark.
        QTest::newRow("hit near the start")
            << early << QStringList { "apple" } << 500 << early.left(500);
        QString late = digits;
        late.replace(300, 5, QStringLiteral("APPLE"));
        // The start is 300 - 166 = 134. The leading … shows the cut and comes on top of the 500
        // characters.
        QTest::newRow("hit further in")
            << late << QStringList { "apple" } << 500 << QStringLiteral(u"…") + late.mid(134, 500);
        QTest::newRow("earliest of several terms")
            << late << QStringList { "zzz", "apple", "01234" } << 500 << late.left(500);
        QTest::newRow("no hit") << digits << QStringList { "apple" } << 200 << digits.left(200);
        QTest::newRow("no terms") << QStringLiteral("short") << QStringList {} << 200
                                  << QStringLiteral("short");
        // 1000 / 3 = 333 is more than the hit's position of 300, so the start falls back to 0 and
        // all 800 characters fit.
        QTest::newRow("near the end is cut at the text's end")
            << late << QStringList { "apple" } << 1000 << late;
        // Characters are what users see: each flag is one character of two code points.
        const QString flags = QStringLiteral(u"🇫🇷").repeated(100);
        // The target is character 100 but QChar 400. The lead of 30 / 3 = 10 characters is ten
        // whole flags; ten QChars would be two and a half.
        QTest::newRow("counts user-perceived characters")
            << flags + QStringLiteral("target") << QStringList { "target" } << 30
            << QStringLiteral(u"…") + QStringLiteral(u"🇫🇷").repeated(10) + QStringLiteral("target")
                + QString();
    }
    void snippets()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, terms);
        QFETCH(int, len);
        QFETCH(QString, snippet);
        QCOMPARE(LocalBookSearch::snippetAround(text, terms, len), snippet);
    }
};

QTEST_GUILESS_MAIN(TestKeywordIndex)
#include "tst_KeywordIndex.moc"
