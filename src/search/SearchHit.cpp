/*
 * Builds, compares and converts the values that describe where a search hit leads, and cuts the
 * snippet shown for it. A target comes from one of the factories and travels in two forms: a
 * prefixed string, written by idString and read by fromIdString, and a JSON object with a single
 * case key, written by toJson and read by fromJson. Each pair has to change together, or stored
 * targets stop reading back. Both readers go through the same factories, so a parsed target is
 * filled in just like a fresh one.
 */
#include "search/SearchHit.h"

#include "platform/Json.h"
#include "search/SearchTextMatch.h"

#include <QCoreApplication>

#include <limits>

namespace folivo {

namespace {

const QString pagePrefix = QStringLiteral("page-");
const QString uidPrefix = QStringLiteral("uid-");
const QString chapterPrefix = QStringLiteral("chapter-");
const QString discussPrefix = QStringLiteral("discuss-");

const QStringList caseKeys = { QStringLiteral("pdfPage"), QStringLiteral("unitUid"),
                               QStringLiteral("discussTurn"), QStringLiteral("chapter") };

} // namespace

QString searchSourceToString(SearchSource source)
{
    switch (source) {
    case SearchSource::toc:
        return QStringLiteral("toc");
    case SearchSource::text:
        return QStringLiteral("text");
    case SearchSource::semantic:
        return QStringLiteral("semantic");
    case SearchSource::discussion:
        return QStringLiteral("discussion");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return {};
}

// Compares the text with the written form of each listed source, so the spelling is kept in one
// place, searchSourceToString.
std::optional<SearchSource> searchSourceFromString(QStringView text)
{
    for (SearchSource s : allSearchSources()) {
        if (text == searchSourceToString(s))
            return s;
    }
    return std::nullopt;
}

// Kept by hand: a source left out here could still be written as text but not read back, as
// searchSourceFromString looks through this list.
QList<SearchSource> allSearchSources()
{
    return { SearchSource::toc, SearchSource::text, SearchSource::semantic,
             SearchSource::discussion };
}

// Like the other factories, sets only the fields its kind uses and leaves the rest at their
// defaults.
JumpTarget JumpTarget::pdfPage(int pageIndex)
{
    JumpTarget t;
    t.kind = Kind::pdfPage;
    t.page = pageIndex;
    return t;
}

JumpTarget JumpTarget::unitUid(const QString &uid)
{
    JumpTarget t;
    t.kind = Kind::unitUid;
    t.id = uid;
    return t;
}

JumpTarget JumpTarget::chapter(const QString &chapterId)
{
    JumpTarget t;
    t.kind = Kind::chapter;
    t.id = chapterId;
    return t;
}

JumpTarget JumpTarget::discussTurn(const QString &threadId, const QString &turnId)
{
    JumpTarget t;
    t.kind = Kind::discussTurn;
    t.id = threadId;
    t.turnId = turnId;
    return t;
}

QString JumpTarget::idString() const
{
    switch (kind) {
    case Kind::pdfPage:
        // Text counts pages from 1 and the field from 0: index 4 becomes "page-5". Widened before
        // adding, because the largest int plus one would overflow.
        return pagePrefix + QString::number(qint64(page) + 1);
    case Kind::unitUid:
        return uidPrefix + id;
    case Kind::chapter:
        return chapterPrefix + id;
    case Kind::discussTurn:
        return discussPrefix + id + QLatin1Char('|') + turnId;
    }
    return {};
}

// The prefix picks the kind. Page and discussion forms are checked further, while a uid or chapter
// id is taken as it stands, even when empty.
std::optional<JumpTarget> JumpTarget::fromIdString(const QString &text)
{
    if (text.startsWith(pagePrefix)) {
        const QStringView rest = QStringView(text).sliced(pagePrefix.size());
        if (rest.isEmpty())
            return std::nullopt;
        // Digits are checked one by one because toLongLong alone would also take a sign or
        // surrounding white space. "page-+3" is refused here, while "page-007" passes and gives
        // index 6.
        for (QChar c : rest) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        // Clears ok when the digits overflow 64 bits, which the digit check cannot notice.
        const qint64 number = rest.toLongLong(&ok);
        // A page number counts from 1; the index must fit an int.
        if (!ok || number < 1 || number > qint64(std::numeric_limits<int>::max()))
            return std::nullopt;
        return pdfPage(int(number - 1));
    }
    if (text.startsWith(uidPrefix))
        return unitUid(text.sliced(uidPrefix.size()));
    if (text.startsWith(chapterPrefix))
        return chapter(text.sliced(chapterPrefix.size()));
    if (text.startsWith(discussPrefix)) {
        QStringView rest = QStringView(text).sliced(discussPrefix.size());
        // Leading bars are skipped, so the bar found next has at least one character before it and
        // the thread id cannot be empty.
        while (rest.startsWith(QLatin1Char('|')))
            rest = rest.sliced(1);
        // The first remaining bar splits the two ids, so a turn id may hold bars itself:
        // "discuss-t1|a|b" gives thread "t1" and turn "a|b".
        const qsizetype bar = rest.indexOf(QLatin1Char('|'));
        if (rest.isEmpty() || bar < 0)
            return std::nullopt;
        const QStringView thread = rest.first(bar);
        QStringView turn = rest.sliced(bar + 1);
        if (turn.isEmpty())
            return std::nullopt;
        return discussTurn(thread.toString(), turn.toString());
    }
    return std::nullopt;
}

// With 10 pages, index 9 is within and 10 is not. Other kinds also give false, so check the kind
// before reading false as out of range.
bool JumpTarget::isPageWithin(int pageCount) const
{
    return kind == Kind::pdfPage && page >= 0 && page < pageCount;
}

QJsonObject JumpTarget::toJson() const
{
    QJsonObject payload;
    QString key;
    switch (kind) {
    case Kind::pdfPage:
        key = QStringLiteral("pdfPage");
        payload.insert(QStringLiteral("_0"), page);
        break;
    case Kind::unitUid:
        key = QStringLiteral("unitUid");
        payload.insert(QStringLiteral("_0"), id);
        break;
    case Kind::chapter:
        key = QStringLiteral("chapter");
        payload.insert(QStringLiteral("_0"), id);
        break;
    case Kind::discussTurn:
        key = QStringLiteral("discussTurn");
        payload.insert(QStringLiteral("threadId"), id);
        payload.insert(QStringLiteral("turnId"), turnId);
        break;
    }
    QJsonObject obj;
    obj.insert(key, payload);
    return obj;
}

JsonResult<JumpTarget> JumpTarget::fromJson(const QJsonObject &obj)
{
    QString present;
    int count = 0;
    // Counts the known keys present; with exactly one, `present` names the case to read.
    for (const QString &key : caseKeys) {
        if (obj.contains(key)) {
            present = key;
            ++count;
        }
    }
    if (count != 1) {
        JsonError error;
        error.kind = JsonError::Kind::WrongType;
        error.reason = QStringLiteral("Invalid number of keys found, expected one.");
        return error;
    }
    const QJsonValue value = obj.value(present);
    if (!value.isObject())
        return JsonError::typeMismatch(value, "an object").underKey(present);
    JsonReader r(value.toObject());
    JumpTarget t;
    if (present == QLatin1String("pdfPage")) {
        t = pdfPage(r.required<int>("_0"));
    } else if (present == QLatin1String("unitUid")) {
        t = unitUid(r.required<QString>("_0"));
    } else if (present == QLatin1String("chapter")) {
        t = chapter(r.required<QString>("_0"));
    } else {
        const QString thread = r.required<QString>("threadId");
        const QString turn = r.required<QString>("turnId");
        t = discussTurn(thread, turn);
    }
    // The fields above are read without a check of their own; a failed read shows up here, and the
    // case key is then added to its error.
    JsonResult<JumpTarget> result = r.result(std::move(t));
    if (!result)
        return result.error().underKey(present);
    return result;
}

// Compares only the fields the kind uses: two chapter targets with the same id are equal even if
// their page or turnId differ.
bool operator==(const JumpTarget &a, const JumpTarget &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case JumpTarget::Kind::pdfPage:
        return a.page == b.page;
    case JumpTarget::Kind::unitUid:
    case JumpTarget::Kind::chapter:
        return a.id == b.id;
    case JumpTarget::Kind::discussTurn:
        return a.id == b.id && a.turnId == b.turnId;
    }
    return false;
}

std::optional<SearchSnippet> SearchHitBuilder::snippet(const QString &text, const QString &query,
                                                       int context)
{
    using namespace SearchTextMatch;
    if (query.isEmpty() || text.isEmpty())
        return std::nullopt;
    // Query and text must share one table: a character that does not reduce to a single scalar
    // gets its key by order of first appearance, so keys from separate tables could not be
    // compared.
    KeyTable table;
    const Keys q = normalizedKeys(query, Spacing::exact, table);
    if (q.keys.empty())
        return std::nullopt;
    const Keys t = normalizedKeys(text, Spacing::exact, table);
    // The limit of 1 ends the scan at the first match. Query "QUICK" in "The quick fox" with
    // context 2 gives "…e ", "quick" and " f…".
    const std::vector<Range> found = matchRanges(q, t, 1);
    if (found.empty())
        return std::nullopt;
    return contextAround(text, found.front(), context);
}

// The number is shown as given, so a zero-based index must be raised by one beforehand.
QString searchPageLabel(qint64 page)
{
    return QCoreApplication::translate("SearchHit", "Page %1").arg(page);
}

QString trimmedSearchQuery(const QString &query) { return query.trimmed(); }

} // namespace folivo
