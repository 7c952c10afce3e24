#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace folivo {

struct Unit;

// Keyword search without a stored index: the document and query tokenisers and the snippet
// rule every keyword search shares, the unit search of a reflowed book, a page search of a
// stored book, and exact answers to "how many times" questions.
namespace LocalBookSearch {

inline constexpr int maxQueryTerms = 24;
inline constexpr int searchTopKPerQuery = 8;
inline constexpr int unitSnippetLength = 200;
inline constexpr int pageSnippetLength = 500;

// Words ("[a-z0-9]{2,}" of the lowercased text) in order, then the two-character pairs of
// every run of CJK ideographs (U+4E00 to U+9FA5), run by run; repetitions kept.
QStringList tokenizeDoc(const QString &text);
// The same tokens, each handed to `visit` as a view into a lowered copy of the text that lives
// only for the call (for callers that intern tokens without copying them).
void visitDocTokens(const QString &text, const std::function<void(QStringView)> &visit);
// Query terms: CJK runs of 2 to 4 characters whole, then words and CJK pairs, distinct, at
// most 24.
QStringList tokenize(const QString &query);
// At most `len` characters of the text around the earliest first occurrence of any term
// (starting len / 3 characters before it, with "…" in front when not at the start); the first
// `len` characters when no term occurs.
QString snippetAround(const QString &text, const QStringList &terms, int len);

// How often `term` occurs in `loweredText`, hits not overlapping.
int countOccurrencesIn(const QString &loweredText, const QString &term);

struct UnitSearchHit
{
    QString uid;
    QString snippet;
    bool operator==(const UnitSearchHit &) const = default;
};

struct UnitHit
{
    QString uid;
    QString snippet;
    qint64 order = 0; // position in the searched unit list
    bool operator==(const UnitHit &) const = default;
};

struct LocalQueryResult
{
    QString query;
    QList<UnitHit> hits;
};

struct UnitMultiResult
{
    QList<UnitHit> merged; // reading order
    QList<LocalQueryResult> perQuery; // one per query, in the order given
};

struct PageHit
{
    qint64 page = 0;
    QString snippet;
};

// Units ranked by how often the query's terms occur in them, equal counts in reading order;
// units holding the whole query (blanks folded, case ignored) come before all others. Latin
// words match whole words only ("in" is not found in "beginning"); terms of unspaced scripts
// (Chinese, Japanese, Thai...) match anywhere. Units of `excludeChapterId` are never returned.
QList<UnitSearchHit> retrieveUnitHits(const QList<Unit> &orderedUnits, const QString &query,
                                      const std::optional<QString> &excludeChapterId, int topK);
// The same for several queries, off the caller's thread. A unit found by several queries is
// merged once, with the snippet of the last of them.
QCoro::Task<UnitMultiResult> retrieveUnitHitsMulti(QList<Unit> orderedUnits, QStringList queries,
                                                   std::optional<QString> excludeChapterId,
                                                   int topK);
// The same, synchronously on the calling thread.
UnitMultiResult retrieveUnitHitsMultiSync(const QList<Unit> &orderedUnits,
                                          const QStringList &queries,
                                          const std::optional<QString> &excludeChapterId, int topK);

// BM25 over the page chunks of the stored book's content file.
QList<PageHit> search(const QString &bookId, const QString &query, int topK);

struct CountResult
{
    int totalCount = 0;
    QMap<qint64, int> pageDistribution; // only pages with at least one occurrence
};

// The exact-count answer to a question such as "“苹果”出现了多少次", or nothing when the
// question asks no count or names no keyword of at least two characters.
std::optional<QString> getCounterSnippet(const QString &bookId, const QString &query);
// The keyword's occurrences in the book's page texts, ignoring case.
CountResult countOccurrences(const QString &bookId, const QString &term);
// The keyword a counting question asks about (quoted, or what is left without the filler
// words), before the length check.
QString counterKeyword(const QString &query);
// Whether the question asks how many times something occurs.
bool isCountingQuestion(const QString &query);

} // namespace LocalBookSearch

} // namespace folivo
