/*
 * Reads a book's content from JSON bytes, parsing the long arrays by hand and leaving the rest to
 * the codec. read() walks the top-level members with a Cursor: "units" and a "pages" array go
 * straight into lists, while the other members are copied byte for byte into a small object that
 * the codec decodes; the lists are then moved into its result. Helpers return false at the first
 * thing they do not handle, and read() turns that into nullopt, never a partial result. An empty
 * result therefore does not prove the file malformed: an unknown unit member, a repeated key or an
 * escaped key causes it too.
 */
#include "library/store/ContentFileReader.h"

#include "platform/Json.h"

#include <QByteArrayView>
#include <QSet>

#include <cstring>

namespace folivo {

namespace ContentFileReader {

namespace {

// UTF-8 bytes as the JSON parser decodes them: QString::fromUtf8 uses the
// same decoder, which puts U+FFFD in place of anything malformed, so a text
// with that character in it is left to the parser (it may be malformed, or
// the character may be the text's own). A leading byte order mark too.
bool decodeUtf8(QByteArrayView bytes, QString *out)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    // Decoded into a local first, so `out` is untouched when the text is refused.
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        return false;
    *out = std::move(text);
    return true;
}

// The digit's value, or -1 for any other character: 'b' gives 1 + 10 = 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A forward-only position in bytes it does not own; the views it hands out point into those bytes
// and need them alive. A method that returns false may have moved part of the way, so callers give
// up then, except after take().
class Cursor
{
public:
    Cursor(const char *begin, const char *end)
        : m_p(begin)
        , m_end(end)
    {
    }

    const char *at() const { return m_p; }
    // Skips trailing white space first, so it moves the position and cannot be const.
    bool atEnd() { return skipSpace(), m_p >= m_end; }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // A miss consumes white space only, so a caller can try one character and then another, as
    // readUnits() tries ']' before the first unit.
    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // A string without escapes or anything but ASCII (a key, a kind), as it
    // stands in the bytes.
    bool plainString(QByteArrayView *out)
    {
        if (!take('"'))
            return false;
        const char *start = m_p;
        while (m_p < m_end) {
            // Unsigned, because plain char may be signed and a byte from 0x80 up would then be
            // negative and compare below 0x20.
            const uchar c = uchar(*m_p);
            if (c == '"') {
                *out = QByteArrayView(start, m_p - start);
                ++m_p;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return false;
            ++m_p;
        }
        return false;
    }

    // A string value, decoded; `raw` is its bytes between the quotes, to
    // tell a repeat of the previous value without decoding it again.
    bool string(QString *out, QByteArrayView *raw = nullptr)
    {
        if (!take('"'))
            return false;
        const char *start = m_p;
        // The first quote is the closing one only if no backslash comes before it. For a\"b" the
        // search stops at the escaped quote, but the stretch up to it contains the backslash, so
        // `special` sends the text to escapedString(), which starts over and finds the real end.
        const auto *found = static_cast<const char *>(std::memchr(start, '"', m_end - start));
        if (!found)
            return false;
        // One pass over the text for escapes, control characters and
        // anything beyond ASCII; the compiler does it many bytes at a time.
        uchar high = 0;
        bool special = false;
        for (const char *q = start; q < found; ++q) {
            const uchar c = uchar(*q);
            high |= c;
            special |= (c == '\\') | (c < 0x20);
        }
        if (special) {
            // `out` is about to change, so the remembered bytes must go: otherwise a later repeat
            // of the older value would match them and keep the escaped text.
            if (raw)
                *raw = QByteArrayView(); // an escaped value is not compared
            return escapedString(start, out);
        }
        m_p = found + 1;
        const QByteArrayView bytes(start, found - start);
        if (raw) {
            // A null view means nothing is remembered. Without the data() test an empty string
            // after an escaped one would equal the null view, and `out` would keep the escaped
            // text.
            if (raw->data() && *raw == bytes)
                return true; // `out` holds it already
            *raw = bytes;
        }
        // `high` is all bytes ORed together, so it stays below 0x80 only if each byte did; "aé"
        // gives 0x61 | 0xC3 | 0xA9 = 0xEB. ASCII reads the same in Latin-1 and UTF-8, so the
        // cheaper conversion is exact.
        if (high < 0x80) {
            *out = QString::fromLatin1(bytes);
            return true;
        }
        return decodeUtf8(bytes, out);
    }

    // From `start` (just after the opening quote), a string with escapes.
    bool escapedString(const char *start, QString *out)
    {
        m_p = start;
        QString result;
        // Start of the current run without escapes, which is decoded as a whole. Runs end at a
        // quote or a backslash, both ASCII, so no multi-byte character is ever split between two
        // of them.
        const char *segment = start;
        const auto appendSegment = [&]() {
            // Nothing to add between two adjacent escapes or at an end right after one.
            if (m_p == segment)
                return true;
            QString part;
            if (!decodeUtf8(QByteArrayView(segment, m_p - segment), &part))
                return false;
            result += part;
            return true;
        };
        while (m_p < m_end) {
            const uchar c = uchar(*m_p);
            if (c == '"') {
                if (!appendSegment())
                    return false;
                ++m_p;
                *out = std::move(result);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            if (!appendSegment())
                return false;
            // The backslash and the character that names the escape must both be there before
            // m_p[1] is read.
            if (m_end - m_p < 2)
                return false;
            const char kind = m_p[1];
            m_p += 2;
            switch (kind) {
            case '"':
                result += QLatin1Char('"');
                break;
            case '\\':
                result += QLatin1Char('\\');
                break;
            case '/':
                result += QLatin1Char('/');
                break;
            case 'b':
                result += QLatin1Char('\b');
                break;
            case 'f':
                result += QLatin1Char('\f');
                break;
            case 'n':
                result += QLatin1Char('\n');
                break;
            case 'r':
                result += QLatin1Char('\r');
                break;
            case 't':
                result += QLatin1Char('\t');
                break;
            case 'u': {
                char16_t unit = 0;
                // An escaped U+0000 is refused along with bad digits.
                if (!hexUnit(&unit) || unit == 0)
                    return false;
                if (QChar::isLowSurrogate(unit))
                    return false; // a lone low half
                if (QChar::isHighSurrogate(unit)) {
                    // Only a whole pair: a lone half is left to the parser.
                    char16_t low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!hexUnit(&low) || !QChar::isLowSurrogate(low))
                        return false;
                    result += QChar(unit);
                    result += QChar(low);
                } else {
                    result += QChar(unit);
                }
                break;
            }
            default:
                return false;
            }
            // The next run begins after the escape; left where it was, the escape's own bytes
            // would be appended as text.
            segment = m_p;
        }
        return false;
    }

    bool hexUnit(char16_t *out)
    {
        if (m_end - m_p < 4)
            return false;
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hexValue(m_p[k]);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        m_p += 4;
        *out = char16_t(value);
        return true;
    }

    // An integer literal the parser keeps exactly (no fraction, exponent,
    // leading zero or "-0"; at most 18 digits).
    bool integer(qint64 *out)
    {
        skipSpace();
        const char *p = m_p;
        bool negative = false;
        if (p < m_end && *p == '-') {
            negative = true;
            ++p;
        }
        const char *digits = p;
        qint64 value = 0;
        while (p < m_end && *p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            ++p;
            if (p - digits > 18)
                return false;
        }
        const qsizetype count = p - digits;
        if (count == 0 || (digits[0] == '0' && (count > 1 || negative)))
            return false;
        if (p < m_end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        // The position moves only once the literal is accepted. What follows the digits is not
        // checked here: in 12x the caller's next take() meets the x and fails.
        m_p = p;
        *out = negative ? -value : value;
        return true;
    }

    // Steps over any value, for the codec to read: only where it ends matters
    // here (the codec refuses what is not JSON).
    bool skipValue()
    {
        skipSpace();
        if (m_p >= m_end)
            return false;
        if (*m_p == '"')
            return skipString();
        if (*m_p == '{' || *m_p == '[') {
            // Counts brackets without matching their kinds: {"a":[1]} goes 1, 2, 1, 0 and ends
            // there. A mismatch such as {] also ends at 0 and is copied for the codec to judge.
            int depth = 0;
            while (m_p < m_end) {
                const char c = *m_p;
                // Strings are stepped over whole, so a bracket inside a text does not change the
                // depth.
                if (c == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                ++m_p;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
            return false;
        }
        // A number, true, false or null runs to the next separator, whatever its spelling.
        const char *start = m_p;
        while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' '
               && *m_p != '\n' && *m_p != '\r' && *m_p != '\t')
            ++m_p;
        // Fails when there is no value at all, as in "a":,
        return m_p > start;
    }

    bool skipString()
    {
        if (m_p >= m_end || *m_p != '"')
            return false;
        ++m_p;
        while (m_p < m_end) {
            const char c = *m_p++;
            if (c == '"')
                return true;
            if (c == '\\') {
                if (m_p >= m_end)
                    return false;
                ++m_p;
            }
        }
        return false;
    }

private:
    const char *m_p;
    const char *m_end;
};

// One bit per member, so a single number can record which keys of a unit have been seen.
enum UnitMember : unsigned {
    BookIdMember = 1,
    ChapterIdMember = 2,
    KindMember = 4,
    OrderMember = 8,
    TextMember = 16,
    UidMember = 32,
};
// bookId is left out because a unit may lack it. The others add up to 2 + 4 + 8 + 16 + 32 = 62.
constexpr unsigned requiredMembers
    = ChapterIdMember | KindMember | OrderMember | TextMember | UidMember;

// An unknown key gives nullopt, and readUnit() then refuses the unit, so a new unit member has to
// be added here, in UnitMember and in the switch.
std::optional<UnitMember> unitMember(QByteArrayView key)
{
    if (key == "text")
        return TextMember;
    if (key == "uid")
        return UidMember;
    if (key == "chapterId")
        return ChapterIdMember;
    if (key == "bookId")
        return BookIdMember;
    if (key == "order")
        return OrderMember;
    if (key == "kind")
        return KindMember;
    return std::nullopt;
}

std::optional<UnitKind> unitKindOf(QByteArrayView text)
{
    if (text == "para")
        return UnitKind::Para;
    if (text == "sentence")
        return UnitKind::Sentence;
    if (text == "head")
        return UnitKind::Head;
    return std::nullopt;
}

// Consecutive units of one chapter share its id's text (and every unit the
// book's), as the codec's would not: the same characters, held once.
struct SharedIds
{
    QString bookId;
    // The bytes of the last id read. When the next id has the same ones, string() leaves the
    // decoded text alone and the unit's copy shares its data. The view points into the input,
    // which has to outlive it.
    QByteArrayView bookIdRaw;
    QString chapterId;
    QByteArrayView chapterIdRaw;
};

bool readUnit(Cursor &in, SharedIds &shared, Unit *unit)
{
    if (!in.take('{'))
        return false;
    unsigned seen = 0;
    // At least one member is needed, so {} is refused, and so is a comma before the closing brace,
    // since a key must follow it.
    do {
        QByteArrayView key;
        if (!in.plainString(&key) || !in.take(':'))
            return false;
        const std::optional<UnitMember> member = unitMember(key);
        // A bit already set means a repeated key, which is refused instead of choosing one of the
        // two values.
        if (!member || (seen & *member))
            return false;
        seen |= *member;
        switch (*member) {
        case BookIdMember:
            if (!in.string(&shared.bookId, &shared.bookIdRaw))
                return false;
            // Set only when the unit has the key: a unit without one does not inherit the id of
            // the unit before it.
            unit->bookId = shared.bookId;
            break;
        case ChapterIdMember:
            if (!in.string(&shared.chapterId, &shared.chapterIdRaw))
                return false;
            unit->chapterId = shared.chapterId;
            break;
        case KindMember: {
            QByteArrayView kind;
            if (!in.plainString(&kind))
                return false;
            const std::optional<UnitKind> value = unitKindOf(kind);
            if (!value)
                return false;
            unit->kind = *value;
            break;
        }
        case OrderMember:
            if (!in.integer(&unit->order))
                return false;
            break;
        case TextMember:
            if (!in.string(&unit->text))
                return false;
            break;
        case UidMember:
            if (!in.string(&unit->uid))
                return false;
            break;
        }
    } while (in.take(','));
    // The closing brace alone is not enough: each required bit must be set too, or a unit with
    // missing members would pass with default values.
    return in.take('}') && (seen & requiredMembers) == requiredMembers;
}

bool readUnits(Cursor &in, QList<Unit> *units)
{
    if (!in.take('['))
        return false;
    // An empty array is settled here because the loop below insists on a unit.
    if (in.take(']'))
        return true;
    // Lives for the whole array, so an id can be shared from one unit to the next.
    SharedIds shared;
    do {
        Unit unit;
        if (!readUnit(in, shared, &unit))
            return false;
        units->append(std::move(unit));
    } while (in.take(','));
    return in.take(']');
}

bool readPage(Cursor &in, BookPageText *page)
{
    if (!in.take('{'))
        return false;
    bool hasPage = false;
    bool hasText = false;
    do {
        QByteArrayView key;
        if (!in.plainString(&key) || !in.take(':'))
            return false;
        // A second "page" or "text" fails its test and falls through to the last branch, which
        // refuses it like an unknown key.
        if (key == "page" && !hasPage) {
            if (!in.integer(&page->page))
                return false;
            hasPage = true;
        } else if (key == "text" && !hasText) {
            if (!in.string(&page->text))
                return false;
            hasText = true;
        } else {
            return false;
        }
    } while (in.take(','));
    return in.take('}') && hasPage && hasText;
}

bool readPages(Cursor &in, QList<BookPageText> *pages)
{
    if (!in.take('['))
        return false;
    if (in.take(']'))
        return true;
    do {
        BookPageText page;
        if (!readPage(in, &page))
            return false;
        pages->append(std::move(page));
    } while (in.take(','));
    return in.take(']');
}

} // namespace

std::optional<BookContentResponse> read(const QByteArray &bytes)
{
    Cursor in(bytes.constData(), bytes.constData() + bytes.size());
    if (!in.take('{'))
        return std::nullopt;
    // Everything but the units, as an object of its own for the codec.
    QByteArray rest;
    rest.reserve(64 * 1024);
    rest += '{';
    QSet<QByteArray> keys;
    QList<Unit> units;
    bool hasUnits = false;
    std::optional<QList<BookPageText>> pages;
    if (!in.take('}')) {
        do {
            // Moves to the opening quote, so the key is copied into `rest` without the space
            // before it.
            in.skipSpace();
            const char *keyStart = in.at();
            QByteArrayView key;
            if (!in.plainString(&key))
                return std::nullopt;
            const char *keyEnd = in.at();
            if (!in.take(':'))
                return std::nullopt;
            // A repeated key ends the read. With two "units" arrays, readUnits() would otherwise
            // append the second to the first.
            if (keys.contains(key.toByteArray()))
                return std::nullopt;
            keys.insert(key.toByteArray());
            if (key == "units") {
                if (!readUnits(in, &units))
                    return std::nullopt;
                hasUnits = true;
                continue;
            }
            in.skipSpace();
            const char *valueStart = in.at();
            // A PDF's page texts are as long as its units; a null is the codec's.
            if (key == "pages" && valueStart < bytes.constData() + bytes.size()
                && *valueStart == '[') {
                // Only an array is read by hand; any other "pages" value takes the path below and
                // is decoded with the rest.
                QList<BookPageText> list;
                if (!readPages(in, &list))
                    return std::nullopt;
                pages = std::move(list);
                continue;
            }
            if (!in.skipValue())
                return std::nullopt;
            // More than the opening brace means a member is already there and needs a comma after
            // it.
            if (rest.size() > 1)
                rest += ',';
            rest.append(keyStart, keyEnd - keyStart);
            rest += ':';
            rest.append(valueStart, in.at() - valueStart);
        } while (in.take(','));
        if (!in.take('}'))
            return std::nullopt;
    }
    // The object must have had "units", and nothing but white space may follow its closing brace.
    if (!hasUnits || !in.atEnd())
        return std::nullopt;
    if (rest.size() > 1)
        rest += ',';
    // An empty array stands in for the units, so the codec still meets the key without decoding
    // them. {"a":1,"units":[...],"b":2} reaches it as {"a":1,"b":2,"units":[]}.
    rest += "\"units\":[]}";
    JsonResult<BookContentResponse> content = Json::fromBytes<BookContentResponse>(rest);
    if (!content)
        return std::nullopt;
    content->units = std::move(units);
    // Replaced only when an array was read here; otherwise what the codec made of "pages" stays.
    if (pages)
        content->pages = std::move(pages);
    // The explicit move is needed: *content is not a plain local variable, so returning it would
    // copy the lists.
    return std::move(*content);
}

} // namespace ContentFileReader

} // namespace folivo
