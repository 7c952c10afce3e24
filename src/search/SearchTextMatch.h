#pragma once

#include "search/SearchHit.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace folivo {

// Matching text the way the search providers do, on "keys": one key per
// user-perceived character, lower-cased (when the lower-case form is one
// character), canonically equivalent characters giving the same key.
namespace SearchTextMatch {

// The CJK test of the search (first scalar in U+3000–U+303F, U+3040–U+30FF,
// U+3400–U+4DBF, U+4E00–U+9FFF, U+F900–U+FAFF or U+FF00–U+FFEF).
bool isCJKScalar(char32_t scalar);

// Interns the keys of characters made of more than one scalar, so keys of one
// search compare as integers. One table per search, shared by its query and
// the texts it is compared with.
class KeyTable
{
public:
    quint32 keyFor(const QString &folded);

private:
    QHash<QString, quint32> m_ids;
};

struct Keys
{
    std::vector<quint32> keys;
    std::vector<qsizetype> starts; // UTF-16 offset where each key's character(s) begin
    std::vector<qsizetype> ends; // and end
};

enum class Spacing {
    // Every white-space character is a key of its own (the snippet search).
    exact,
    // A run of white space is one " " key, and none between two CJK characters
    // (the text provider).
    collapsed,
};

Keys normalizedKeys(QStringView text, Spacing spacing, KeyTable &table);

struct Range
{
    qsizetype start = 0;
    qsizetype end = 0; // exclusive, UTF-16 offsets
    friend bool operator==(const Range &, const Range &) = default;
};

// Every occurrence of the query's keys in the text's keys, overlapping ones
// included, in text order. `limit` stops the walk after that many (0: no limit).
std::vector<Range> matchRanges(const Keys &query, const Keys &text, qsizetype limit = 0);
// With fresh keys of both, collapsed spacing.
std::vector<Range> matchRanges(const QString &query, const QString &text);

// A quick test of a text that rules out most texts without a match: each
// stretch of the query's printable ASCII characters, CJK ideographs and
// single spaces is in every match as it is, up to ASCII case (the Kelvin sign
// is a "k"): a space there stands for a run of white space, two ideographs
// may have white space between them, other neighbours are side by side. It
// never rules out a text with a match; a query without such a stretch lets
// every text through.
class RawFilter
{
public:
    explicit RawFilter(const Keys &query);
    bool mayMatch(QStringView text) const;

private:
    enum class Gap : quint8 { none, optionalSpace, space };
    struct Element
    {
        char16_t key; // an ASCII character (lower case) or an ideograph
        Gap before;
    };
    using Stretch = std::vector<Element>;
    static bool occurs(QStringView text, const Stretch &stretch);

    QStringList m_runs;
    std::vector<Stretch> m_stretches;
};

// The text around [range.start, range.end): `context` user-perceived
// characters on each side, "…" where the text was cut.
SearchSnippet contextAround(const QString &text, Range range, int context);

} // namespace SearchTextMatch

} // namespace folivo
