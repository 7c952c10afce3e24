#pragma once

#include "platform/JsonFwd.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace folivo {

// The kind of a search hit. Raw values "toc", "text", "semantic", "discussion".
enum class SearchSource { toc, text, semantic, discussion };

QString searchSourceToString(SearchSource source);
// Nothing for any other text (the raw values are case-sensitive).
std::optional<SearchSource> searchSourceFromString(QStringView text);
// Every source, in the order of the enumeration.
QList<SearchSource> allSearchSources();

template <>
struct JsonCodec<SearchSource>
    : JsonEnumCodec<SearchSource, &searchSourceFromString, &searchSourceToString>
{
};

// Where a search looks: the open book or the whole library.
enum class SearchScope { thisFile, allFiles };

// Where picking a hit leads.
struct JumpTarget
{
    enum class Kind { pdfPage, unitUid, discussTurn, chapter };

    Kind kind = Kind::unitUid;
    int page = 0; // pdfPage: zero-based page index
    QString id; // unitUid: the unit's uid; chapter: the chapter's id; discussTurn: the thread id
    QString turnId; // discussTurn only

    static JumpTarget pdfPage(int pageIndex);
    static JumpTarget unitUid(const QString &uid);
    static JumpTarget chapter(const QString &chapterId);
    static JumpTarget discussTurn(const QString &threadId, const QString &turnId);

    // "page-<n + 1>", "uid-<uid>", "chapter-<id>", "discuss-<thread>|<turn>".
    QString idString() const;
    // The text form read back. Nothing when it does not fit. A page number must
    // be a plain decimal from 1 to the largest page index + 1; anything else
    // ("page-0", "page--3", a number past the int range) gives nothing, so a
    // stored jump can never name a page before the first.
    static std::optional<JumpTarget> fromIdString(const QString &text);

    // The page index when it names a page of a document of `pageCount` pages.
    bool isPageWithin(int pageCount) const;

    // {"pdfPage": {"_0": 3}}, {"unitUid": {"_0": "u"}}, {"chapter": {"_0": "c"}},
    // {"discussTurn": {"threadId": "t", "turnId": "u"}}.
    QJsonObject toJson() const;
    // Exactly one of the four case keys (others are ignored); none or more than
    // one fails with "Invalid number of keys found, expected one.".
    static JsonResult<JumpTarget> fromJson(const QJsonObject &obj);

    friend bool operator==(const JumpTarget &a, const JumpTarget &b);
};

// One result of a search: a short piece of text cut around the match, where
// it came from and where picking it leads.
struct SearchHit
{
    QString id;
    SearchSource source = SearchSource::text;
    QString before; // begins with "…" when cut
    QString match; // as written in the searched text
    QString after; // ends with "…" when cut
    std::optional<QString> pageLabel;
    std::optional<QString> anchor; // text hits: the chapter's title
    JumpTarget jump;
    std::optional<QString> role; // discussion hits: "user" or "assistant"
    std::optional<QString> dateText; // discussion hits of the reader's search
    bool isScannedPage = false;
    std::optional<int> pdfCharLocation;
    std::optional<int> pdfCharLength;
    std::optional<int> unitOrdinal; // text hits: the match's ordinal within its unit

    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

// Context cut around a match.
struct SearchSnippet
{
    QString before;
    QString match;
    QString after;

    friend bool operator==(const SearchSnippet &, const SearchSnippet &) = default;
};

namespace SearchHitBuilder {

// The first case-insensitive occurrence of `query` in `text` (case folding
// only: accents, widths and white space must match; a precomposed letter
// equals its decomposed form), with `context` user-perceived characters kept
// on each side and "…" where the text was cut. Nothing for no occurrence or
// an empty query.
std::optional<SearchSnippet> snippet(const QString &text, const QString &query, int context);

} // namespace SearchHitBuilder

// The text of the "Page %lld" label, in the interface language.
QString searchPageLabel(qint64 page);

// The query as providers see it: white space and line breaks cut from both ends.
QString trimmedSearchQuery(const QString &query);

} // namespace folivo
