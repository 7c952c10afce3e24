#include "retrieval/VectorIndex.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace folivo {

namespace {

// Scores every row against the query. This is the hot loop of vector retrieval: it reads the
// whole vector file once per question, so it has to run at memory speed. Four rows are scored
// together so four independent sums are in flight (one sum alone waits on its own additions),
// and the reduction pragma lets the compiler split each sum over SIMD lanes (float addition is
// otherwise kept in strict order and not vectorised). On x86-64 a second AVX2/FMA copy is
// chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void scoreRows(const float *__restrict rows, const float *__restrict query, qsizetype rowCount,
               int dimension, float *__restrict out)
{
    qsizetype r = 0;
    for (; r + 4 <= rowCount; r += 4) {
        const float *__restrict r0 = rows + r * dimension;
        const float *__restrict r1 = r0 + dimension;
        const float *__restrict r2 = r1 + dimension;
        const float *__restrict r3 = r2 + dimension;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
        for (int j = 0; j < dimension; ++j) {
            const float q = query[j];
            s0 += q * r0[j];
            s1 += q * r1[j];
            s2 += q * r2[j];
            s3 += q * r3[j];
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < rowCount; ++r) {
        const float *__restrict row = rows + r * dimension;
        float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
        for (int j = 0; j < dimension; ++j)
            sum += query[j] * row[j];
        out[r] = sum;
    }
}

} // namespace

VectorIndex::VectorIndex(QString bookId, QList<BookChunk> chunks, std::vector<float> vectors,
                         int dimension)
    : m_bookId(std::move(bookId))
    , m_chunks(std::move(chunks))
    , m_vectors(std::move(vectors))
    , m_dimension(std::max(dimension, 0))
{
    const qsizetype fullRows = m_dimension > 0 ? qsizetype(m_vectors.size() / size_t(m_dimension))
                                               : (m_vectors.empty() ? 0 : m_chunks.size());
    m_rows = std::min(m_chunks.size(), fullRows);
    if (m_dimension == 0)
        m_rows = m_chunks.size(); // zero-length vectors: every chunk scores 0
}

QList<VectorSearchResult> VectorIndex::search(const std::vector<float> &queryVector, int topK) const
{
    return search(queryVector.data(), qsizetype(queryVector.size()), topK);
}

QList<VectorSearchResult> VectorIndex::search(const float *queryVector, qsizetype length,
                                              int topK) const
{
    QList<VectorSearchResult> results;
    if (m_chunks.isEmpty() || topK <= 0 || length != m_dimension || m_rows == 0)
        return results;

    std::vector<float> scores(static_cast<size_t>(m_rows));
    if (m_dimension > 0)
        scoreRows(m_vectors.data(), queryVector, m_rows, m_dimension, scores.data());
    else
        std::fill(scores.begin(), scores.end(), 0.0f);

    // A NaN would break the ordering; it ranks below every number instead.
    for (float &s : scores) {
        if (std::isnan(s))
            s = -std::numeric_limits<float>::infinity();
    }

    // Best first; equal scores keep chunk order, which is what a stable sort of all rows
    // gives, but only the first topK are ordered.
    const qsizetype keep = std::min<qsizetype>(topK, m_rows);
    std::vector<qint32> order(static_cast<size_t>(m_rows));
    std::iota(order.begin(), order.end(), 0);
    auto better = [&scores](qint32 a, qint32 b) {
        return scores[size_t(a)] > scores[size_t(b)]
            || (scores[size_t(a)] == scores[size_t(b)] && a < b);
    };
    std::partial_sort(order.begin(), order.begin() + keep, order.end(), better);

    results.reserve(keep);
    for (qsizetype i = 0; i < keep; ++i) {
        const qint32 row = order[size_t(i)];
        results.append(VectorSearchResult { m_chunks.at(row), scores[size_t(row)] });
    }
    return results;
}

} // namespace folivo
