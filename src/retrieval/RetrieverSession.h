#pragma once

#include "library/store/BookChunk.h"
#include "retrieval/BM25Index.h"
#include "retrieval/VectorIndex.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace folivo {

// The working set of retrieval for one book: its chunks (never empty), their keyword index
// and, when the book has one, its vector index. Copies share the indexes, which never change.
struct RetrieverSession
{
    QString bookId;
    QList<BookChunk> chunks;
    std::shared_ptr<const VectorIndex> vectorIndex; // null when the chunks came from elsewhere
    std::shared_ptr<const BM25Index> bm25Index;
    // uid -> position in `chunks` (the later of two chunks with one uid), built with the session.
    std::shared_ptr<const QHash<QString, qsizetype>> uidIndex;
};

} // namespace folivo
