/*
 * Builds a read-only BM25 index in the constructor and answers queries from it. Tokenising gives
 * each distinct token an integer id and each document a sorted run of (id, count); these runs are
 * then turned round into postings, one run of documents per term. rank() adds up scores from the
 * postings of the query terms alone, and search() attaches uid, page and snippet to its result.
 * Query terms must equal the indexed tokens exactly, as the lookups do no normalising.
 */
#include "retrieval/BM25Index.h"

#include "retrieval/LocalBookSearch.h"

#include <algorithm>
#include <cmath>

namespace folivo {

BM25Index::BM25Index(const QList<BookChunk> &chunks)
{
    m_docs.reserve(size_t(chunks.size()));
    m_docTermStart.reserve(size_t(chunks.size()) + 1);
    m_docTermStart.push_back(0);
    std::vector<qint32> df;
    std::vector<qint32> ids;
    double totalLength = 0.0;

    qsizetype textSize = 0;
    for (const BookChunk &chunk : chunks)
        textSize += chunk.text.size();
    // About one distinct token per four UTF-16 units of text: enough to avoid most regrowth.
    m_docTerms.reserve(size_t(textSize / 4));
    m_docTermCounts.reserve(size_t(textSize / 4));

    for (const BookChunk &chunk : chunks) {
        ids.clear();
        LocalBookSearch::visitDocTokens(chunk.text, [&](QStringView token) {
            // Looked up through a view of the token's characters; copied only when new.
            const QString probe = QString::fromRawData(token.data(), token.size());
            auto it = m_termIds.constFind(probe);
            if (it == m_termIds.constEnd()) {
                // The id is the map's size before the insertion, so ids run 0, 1, 2 without gaps
                // and double as indices into df, which grows in the same step.
                it = m_termIds.insert(token.toString(), qint32(m_termIds.size()));
                df.push_back(0);
            }
            ids.push_back(it.value());
        });
        // Sorting brings repeats together: ids 3, 1, 3 become 1, 3, 3 and are stored as terms 1, 3
        // with counts 1, 2. termCount() relies on this order for its binary search.
        std::sort(ids.begin(), ids.end());
        for (size_t i = 0; i < ids.size();) {
            size_t j = i + 1;
            while (j < ids.size() && ids[j] == ids[i])
                ++j;
            m_docTerms.push_back(ids[i]);
            m_docTermCounts.push_back(quint32(j - i));
            ++df[size_t(ids[i])];
            i = j;
        }
        m_docTermStart.push_back(quint32(m_docTerms.size()));

        const double length = double(ids.size());
        totalLength += length;
        m_docs.push_back(Doc { chunk.uid, chunk.page, length, chunk.text });
    }

    m_avgdl = m_docs.empty() ? 0.0 : totalLength / double(m_docs.size());
    m_norms.reserve(m_docs.size());
    // A document of average length gets 1.5. If no document has tokens, the average is 0 and the
    // norms are NaN, but rank() never reads them because there are no postings.
    for (const Doc &doc : m_docs)
        m_norms.push_back(k1 * (0.25 + 0.75 * doc.length / m_avgdl));

    // Postings in document order, laid out by a prefix sum of the document frequencies.
    m_postingStart.assign(df.size() + 1, 0);
    for (size_t t = 0; t < df.size(); ++t)
        m_postingStart[t + 1] = m_postingStart[t] + quint32(df[t]);
    m_postingDocs.resize(m_postingStart.back());
    m_postingCounts.resize(m_postingStart.back());
    // The next free slot per term. Frequencies 2 and 1 give starts 0, 2, 3 and fill 0, 2; the last
    // start is only an end marker and is left out.
    std::vector<quint32> fill(m_postingStart.begin(), m_postingStart.end() - 1);
    for (size_t d = 0; d < m_docs.size(); ++d) {
        for (quint32 k = m_docTermStart[d]; k < m_docTermStart[d + 1]; ++k) {
            const qint32 t = m_docTerms[k];
            const quint32 slot = fill[size_t(t)]++;
            m_postingDocs[slot] = qint32(d);
            m_postingCounts[slot] = m_docTermCounts[k];
        }
    }
}

qint32 BM25Index::termId(const QString &term) const { return m_termIds.value(term, -1); }

int BM25Index::df(const QString &term) const
{
    const qint32 t = termId(term);
    return t < 0 ? 0 : int(m_postingStart[size_t(t) + 1] - m_postingStart[size_t(t)]);
}

double BM25Index::idfFor(int n) const
{
    const double docCount = double(m_docs.size());
    // Adding 1 keeps the logarithm above zero even for a term in every document: with 10
    // documents, n = 2 gives ln(8.5 / 2.5 + 1), about 1.48, and n = 10 gives ln(0.5 / 10.5 + 1),
    // about 0.05.
    return std::log(std::max((docCount - n + 0.5) / (n + 0.5), 0.0001) + 1.0);
}

double BM25Index::idf(const QString &term) const { return idfFor(df(term)); }

int BM25Index::termCount(qsizetype doc, const QString &term) const
{
    const qint32 t = termId(term);
    if (t < 0 || doc < 0 || size_t(doc) >= m_docs.size())
        return 0;
    const auto first = m_docTerms.begin() + m_docTermStart[size_t(doc)];
    const auto last = m_docTerms.begin() + m_docTermStart[size_t(doc) + 1];
    const auto it = std::lower_bound(first, last, t);
    return (it != last && *it == t) ? int(m_docTermCounts[size_t(it - m_docTerms.begin())]) : 0;
}

int BM25Index::distinctTermCount(qsizetype doc) const
{
    if (doc < 0 || size_t(doc) >= m_docs.size())
        return 0;
    return int(m_docTermStart[size_t(doc) + 1] - m_docTermStart[size_t(doc)]);
}

std::vector<BM25Index::Ranked> BM25Index::rank(const QStringList &queryTerms, int topK) const
{
    std::vector<Ranked> out;
    if (queryTerms.isEmpty() || m_docs.empty() || topK <= 0)
        return out;

    // Each document's score sums its terms in query order, exactly as a scan of the document
    // would; only documents that hold a term are ever touched.
    std::vector<double> scores(m_docs.size(), 0.0);
    std::vector<qint32> touched;
    for (const QString &term : queryTerms) {
        const qint32 t = termId(term);
        if (t < 0)
            continue;
        const quint32 begin = m_postingStart[size_t(t)];
        const quint32 end = m_postingStart[size_t(t) + 1];
        const double idf = idfFor(int(end - begin));
        for (quint32 p = begin; p < end; ++p) {
            const qint32 d = m_postingDocs[p];
            const double tf = double(m_postingCounts[p]);
            double &score = scores[size_t(d)];
            // Each contribution is positive, so 0.0 means the document has not been reached yet,
            // and a repeated query term raises the score without listing the document twice.
            if (score == 0.0)
                touched.push_back(d);
            // At average length the norm is 1.5, so one occurrence adds 2.5 / 2.5 = 1 times idf
            // and three add 7.5 / 4.5, about 1.67 times. The 2.5 is k1 + 1 and has to follow k1.
            score += tf * 2.5 * idf / (m_norms[size_t(d)] + tf);
        }
    }

    out.reserve(touched.size());
    for (qint32 d : touched) {
        if (scores[size_t(d)] > 0.0)
            out.push_back(Ranked { d, scores[size_t(d)] });
    }
    const auto better = [](const Ranked &a, const Ranked &b) {
        // The document index breaks ties, since partial_sort by itself leaves the order of equal
        // scores open.
        return a.score > b.score || (a.score == b.score && a.doc < b.doc);
    };
    const size_t keep = std::min(out.size(), size_t(topK));
    std::partial_sort(out.begin(), out.begin() + qsizetype(keep), out.end(), better);
    out.resize(keep);
    return out;
}

QList<BM25Index::Result> BM25Index::search(const QStringList &queryTerms, int topK) const
{
    QList<Result> results;
    const std::vector<Ranked> ranked = rank(queryTerms, topK);
    results.reserve(qsizetype(ranked.size()));
    for (const Ranked &r : ranked) {
        const Doc &doc = m_docs[size_t(r.doc)];
        results.append(Result { doc.id, doc.page, r.score,
                                LocalBookSearch::snippetAround(doc.rawText, queryTerms, 500) });
    }
    return results;
}

} // namespace folivo
