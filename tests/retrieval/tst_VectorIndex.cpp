/*
 * Checks the vector search of a book: rows of a flat float array are scored against a query by dot
 * product, and the best chunks come back in descending order. Small hand-made rows pin down ties,
 * limits, NaN and mismatched lengths, one test passes rows through the byte format of the vector
 * file, and a wide one compares scores with a plain sum.
 */
#include "library/store/BookIOActor.h"
#include "retrieval/VectorIndex.h"

#include "TestHome.h"

#include <QTest>

using namespace folivo;

namespace {

// The chunk's page is set to its row number, which lets a test map a result back to its row.
QList<BookChunk> chunks(int n)
{
    QList<BookChunk> out;
    for (int i = 0; i < n; ++i)
        out.append(BookChunk { QStringLiteral("c%1").arg(i), i, QStringLiteral("t"), {}, {}, {} });
    return out;
}

QStringList ids(const QList<VectorSearchResult> &results)
{
    QStringList out;
    for (const VectorSearchResult &r : results)
        out.append(r.chunk.uid);
    return out;
}

} // namespace

class TestVectorIndex : public QObject
{
    Q_OBJECT

    TestHome m_home;

private Q_SLOTS:
    void ranksByDotProduct()
    {
        // Rows: (1,0,0), (0,1,0), (0.5,0.5,0), (0,0,1); not normalised on purpose.
        const VectorIndex index("b", chunks(4), { 1, 0, 0, 0, 2, 0, 0.5f, 0.5f, 0, 0, 0, 1 }, 3);
        // The scores are 1, 2, 1 and 0, so c1 leads and c0 precedes c2 on their tie. A limit of 10
        // over four rows returns all four.
        const QList<VectorSearchResult> r = index.search(std::vector<float> { 1, 1, 0 }, 10);
        QCOMPARE(ids(r), (QStringList { "c1", "c0", "c2", "c3" }));
        QCOMPARE(r[0].score, 2.0f);
        QCOMPARE(r[2].score, 1.0f);
        QCOMPARE(r[3].score, 0.0f);
        QCOMPARE(ids(index.search(std::vector<float> { 1, 1, 0 }, 2)),
                 (QStringList { "c1", "c0" }));
        QVERIFY(index.search(std::vector<float> { 1, 1, 0 }, 0).isEmpty());
    }

    void equalScoresKeepChunkOrder()
    {
        // The scores are 1, 3, 1 and 1: the limit of 3 cuts through the tie, and the later c3 must
        // be the one dropped.
        const VectorIndex index("b", chunks(4), { 1, 0, 3, 0, 1, 0, 1, 0 }, 2);
        QCOMPARE(ids(index.search(std::vector<float> { 1, 0 }, 3)),
                 (QStringList { "c1", "c0", "c2" }));
    }

    void refusesOtherLengthsAndEmptyIndexes()
    {
        const VectorIndex index("b", chunks(2), { 1, 0, 0, 1 }, 2);
        QVERIFY(index.search(std::vector<float> { 1 }, 5).isEmpty());
        QVERIFY(index.search(std::vector<float> { 1, 0, 0 }, 5).isEmpty());
        // Vectors without chunks: there are floats enough for one row, but no chunk to return for
        // it.
        const VectorIndex empty("b", {}, std::vector<float>(384, 1.0f), 384);
        QVERIFY(empty.search(std::vector<float>(384, 1.0f), 5).isEmpty());
    }

    void vectorFileRows()
    {
        // 10 floats over 3 chunks: dimension 3; row 2 is floats 6 to 8, float 9 is never read.
        std::vector<float> values;
        for (int i = 0; i < 10; ++i)
            values.push_back(float(i));
        values[9] = 1000.0f;
        // Ten floats take 40 bytes; the two extra bytes are too few for another float and are
        // dropped on reading.
        const QByteArray bytes = BookIOActor::vectorBytes(values) + "xy";
        QCOMPARE(bytes.size(), 42);
        QCOMPARE(bytes.mid(4, 4), QByteArray("\x00\x00\x80\x3f", 4)); // 1.0f, little-endian
        const std::vector<float> read = BookIOActor::vectorsFromBytes(bytes);
        QCOMPARE(read, values);
        const VectorIndex index("b", chunks(3), read, 3);
        // The leftover tenth float stays in the array although no row reaches it. Its value of
        // 1000 would stand out in a score if it were read.
        QCOMPARE(index.vectors().size(), size_t(10));
        const QList<VectorSearchResult> r = index.search(std::vector<float> { 0, 0, 1 }, 3);
        QCOMPARE(ids(r), (QStringList { "c2", "c1", "c0" }));
        QCOMPARE(r[0].score, 8.0f);
    }

    void longVectorsAgreeWithAPlainSum()
    {
        // 768-wide rows: the vectorised scan must agree with a sequential sum to rounding.
        const int dim = 768;
        const int rows = 37;
        std::vector<float> values(static_cast<size_t>(dim * rows));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
        std::vector<float> query(static_cast<size_t>(dim));
        for (int j = 0; j < dim; ++j)
            query[size_t(j)] = float((j * 104729) % 997) / 997.0f - 0.5f;
        const VectorIndex index("b", chunks(rows), values, dim);
        const QList<VectorSearchResult> r = index.search(query, rows);
        QCOMPARE(r.size(), rows);
        for (const VectorSearchResult &result : r) {
            // Results come in score order, so the page is what leads back to the row.
            const int row = int(result.chunk.page);
            double expected = 0;
            for (int j = 0; j < dim; ++j)
                expected += double(query[size_t(j)]) * double(values[size_t(row * dim + j)]);
            QVERIFY2(std::abs(result.score - expected) < 1e-3,
                     qPrintable(QStringLiteral("%1 vs %2").arg(result.score).arg(expected)));
        }
        for (qsizetype i = 1; i < r.size(); ++i)
            QVERIFY(r[i - 1].score >= r[i].score);
    }

    void nanScoresRankLast()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // NaN compares false with everything, so a plain comparison could leave c0 in front; it
        // has to come after every real score.
        const VectorIndex index("b", chunks(3), { nan, 1, 2 }, 1);
        QCOMPARE(ids(index.search(std::vector<float> { 1 }, 3)),
                 (QStringList { "c2", "c1", "c0" }));
    }
};

QTEST_GUILESS_MAIN(TestVectorIndex)
#include "tst_VectorIndex.moc"
