#pragma once

#include "library/store/BookChunk.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace folivo {

// One vector-search result: the chunk and its dot-product score.
struct VectorSearchResult
{
    BookChunk chunk;
    float score = 0.0f;
};

// One book's chunks with one embedding vector per chunk, ranked by dot product with a query.
// Immutable once built, so any number of threads may search one index at once; sessions
// share it through std::shared_ptr<const VectorIndex>.
class VectorIndex
{
public:
    // `vectors` is row-major: row i (the vector of chunks[i]) is the `dimension` values
    // starting at i * dimension. Rows missing from a short vector list score as no match
    // (they are never read).
    VectorIndex(QString bookId, QList<BookChunk> chunks, std::vector<float> vectors, int dimension);

    const QString &bookId() const { return m_bookId; }
    const QList<BookChunk> &chunks() const { return m_chunks; }
    const std::vector<float> &vectors() const { return m_vectors; }
    int dimension() const { return m_dimension; }

    // The best `topK` chunks by dot product with `queryVector`, best first; equal scores keep
    // chunk order. Empty when there are no chunks, topK is 0, or the query's length is not
    // `dimension`.
    QList<VectorSearchResult> search(const std::vector<float> &queryVector, int topK) const;
    QList<VectorSearchResult> search(const float *queryVector, qsizetype length, int topK) const;

private:
    QString m_bookId;
    QList<BookChunk> m_chunks;
    std::vector<float> m_vectors;
    int m_dimension = 0;
    qsizetype m_rows = 0; // rows present in full: min(chunks, values / dimension)
};

} // namespace folivo
