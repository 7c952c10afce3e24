#pragma once

#include "library/store/BookChunk.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace folivo {

// An in-memory Okapi BM25 index (k1 1.5, b 0.75) over one book's chunks, built once and then
// only read, so any number of threads may search it at once.
//
// Terms are interned to integer ids at build time; each document keeps its term counts as a
// compact sorted run, each term its postings (document, count), and each document its length
// normalisation, so a search touches only the documents that hold a query term. Scores are the
// ones a scan of every document gives, to the last bit: the same expressions in the same order.
class BM25Index
{
public:
    static constexpr double k1 = 1.5;
    static constexpr double b = 0.75;

    // One search result: the chunk's uid and page, its score and a snippet of 500 characters.
    struct Result
    {
        QString id;
        qint64 page = 0;
        double score = 0.0;
        QString snippet;
    };

    // One ranked document (its position in the chunk list) without a snippet.
    struct Ranked
    {
        qint32 doc = 0;
        double score = 0.0;
    };

    // A document as the index sees it.
    struct Doc
    {
        QString id; // the chunk's uid
        qint64 page = 0;
        double length = 0.0; // document tokens, repetitions included
        QString rawText; // the chunk's text, for snippets
    };

    BM25Index() = default;
    explicit BM25Index(const QList<BookChunk> &chunks);

    // Best first; equal scores keep chunk order. Empty for no terms, no documents or topK 0.
    QList<Result> search(const QStringList &queryTerms, int topK) const;
    // The same ranking without snippets, for callers that need only the order.
    std::vector<Ranked> rank(const QStringList &queryTerms, int topK) const;

    // ln(max((N - n + 0.5) / (n + 0.5), 0.0001) + 1) for a term held by n of N documents.
    double idf(const QString &term) const;

    double avgdl() const { return m_avgdl; }
    double docCount() const { return double(m_docs.size()); }
    // The number of documents that hold the term (0 when none does).
    int df(const QString &term) const;
    // How often the document holds the term.
    int termCount(qsizetype doc, const QString &term) const;
    // Distinct terms of the document.
    int distinctTermCount(qsizetype doc) const;
    const std::vector<Doc> &docs() const { return m_docs; }
    qsizetype termCountTotal() const { return m_termIds.size(); }

private:
    double idfFor(int documentFrequency) const;
    qint32 termId(const QString &term) const;

    std::vector<Doc> m_docs;
    std::vector<double> m_norms; // k1 * (1 - b + b * length / avgdl) per document
    double m_avgdl = 0.0;

    QHash<QString, qint32> m_termIds;
    // Per-document term counts: the run m_docTermStart[d] .. m_docTermStart[d + 1] of
    // (term id, count), sorted by term id.
    std::vector<quint32> m_docTermStart;
    std::vector<qint32> m_docTerms;
    std::vector<quint32> m_docTermCounts;
    // Postings: for term t, the run m_postingStart[t] .. m_postingStart[t + 1] of
    // (document, count) in document order; its length is the term's document frequency.
    std::vector<quint32> m_postingStart;
    std::vector<qint32> m_postingDocs;
    std::vector<quint32> m_postingCounts;
};

} // namespace folivo
