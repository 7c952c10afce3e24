/*
 * Turns QJsonValue trees into typed C++ values, and parses and writes JSON bytes. The codecs'
 * decode functions check the kind of a value without coercing it and answer the value or a
 * JsonError; underKey and underIndex then prefix path segments as the error passes outward. Dates
 * go through a decoder held per thread, which a DateDecodingScope swaps for its lifetime; with
 * none set they are read as seconds from the reference date. Compact output runs through
 * CompactWriter, which recurses over the tree and hands keys and strings to writeCompactString for
 * escaping and UTF-8.
 */
#include "platform/Json.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "platform/JsonCompactString.h"
#include "platform/JsonDates.h"

#include <QCborValue>
#include <QLocale>

#include <cmath>
#include <limits>

namespace folivo {

namespace {

// The answers carry their article because typeMismatch puts them straight into "expected a string,
// found a number".
const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "a boolean";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a string";
    case QJsonValue::Array:
        return "an array";
    case QJsonValue::Object:
        return "an object";
    case QJsonValue::Undefined:
        break;
    }
    return "nothing";
}

// Dates further than this from the reference date are refused as corrupt
// (about 317,000 years; well inside what QDateTime and qint64 milliseconds hold).
constexpr double MaxReferenceSeconds = 1.0e13;

} // namespace

QString JsonError::toString() const
{
    return path.isEmpty() ? reason : path + QStringLiteral(": ") + reason;
}

// Paths grow from the inside out, so the new segment goes in front. A failure at "title" in
// element 3 of "units" becomes "title", then "[3].title", then "units[3].title"; no dot is put
// before a bracket.
JsonError JsonError::underKey(QStringView key) const
{
    JsonError e = *this;
    if (path.isEmpty())
        e.path = key.toString();
    else if (path.startsWith(QLatin1Char('[')))
        e.path = key.toString() + path;
    else
        e.path = key.toString() + QLatin1Char('.') + path;
    return e;
}

// Indexes that follow each other join without a dot: index 2 wrapped by index 0 gives "[0][2]".
JsonError JsonError::underIndex(qsizetype index) const
{
    JsonError e = *this;
    const QString segment = QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    if (path.isEmpty())
        e.path = segment;
    else if (path.startsWith(QLatin1Char('[')))
        e.path = segment + path;
    else
        e.path = segment + QLatin1Char('.') + path;
    return e;
}

JsonError JsonError::missing()
{
    return JsonError { Kind::Missing, QString(), QStringLiteral("missing key") };
}

JsonError JsonError::invalid(const QString &reason)
{
    return JsonError { Kind::InvalidValue, QString(), reason };
}

// Sorts a failed kind check into three cases. Undefined is what a lookup of an absent key gives,
// so it counts as missing; null gets a kind of its own, which lets callers tell both from a value
// of the wrong type.
JsonError JsonError::typeMismatch(const QJsonValue &found, const char *expected)
{
    if (found.isUndefined())
        return missing();
    if (found.isNull())
        return JsonError {
            Kind::Null, QString(),
            QStringLiteral("null where %1 is required").arg(QLatin1String(expected))
        };
    return JsonError { Kind::WrongType, QString(),
                       QStringLiteral("expected %1, found %2")
                           .arg(QLatin1String(expected), QLatin1String(typeName(found))) };
}

JsonResult<QString> JsonCodec<QString>::decode(const QJsonValue &v)
{
    if (!v.isString())
        return JsonError::typeMismatch(v, "a string");
    return v.toString();
}

// Nothing is coerced: the number 1 and the text "true" are both errors here.
JsonResult<bool> JsonCodec<bool>::decode(const QJsonValue &v)
{
    if (!v.isBool())
        return JsonError::typeMismatch(v, "a boolean");
    return v.toBool();
}

JsonResult<double> JsonCodec<double>::decode(const QJsonValue &v)
{
    if (!v.isDouble())
        return JsonError::typeMismatch(v, "a number");
    return v.toDouble();
}

JsonResult<qint64> JsonCodec<qint64>::decode(const QJsonValue &v)
{
    if (!v.isDouble())
        return JsonError::typeMismatch(v, "an integer");
    // Qt keeps integer literals (and whole numbers that fit) as exact 64-bit integers;
    // toInteger() answers its default for anything else, so two defaults tell them apart
    // without a trip through double, which would round values beyond 2^53.
    const qint64 a = v.toInteger(0);
    // For 0 both calls answer 0, so a real zero passes; for 1.5 they answer 0 and 1 and differ.
    if (a == v.toInteger(1))
        return a;
    // Only numbers with no exact qint64 form get here, so the double serves just to choose the
    // error: 1.5 is not an integer, while 1e300 is whole but out of range.
    const double d = v.toDouble();
    if (std::trunc(d) != d)
        return JsonError { JsonError::Kind::NotAnInteger, QString(),
                           QStringLiteral("expected an integer, found %1").arg(d, 0, 'g', 17) };
    return JsonError { JsonError::Kind::OutOfRange, QString(),
                       QStringLiteral("integer %1 outside the 64-bit range").arg(d, 0, 'g', 17) };
}

// Decodes at 64 bits first and then narrows, so a fraction keeps its NotAnInteger error and
// 3000000000 is reported as out of range instead of wrapping to a negative int.
JsonResult<int> JsonCodec<int>::decode(const QJsonValue &v)
{
    JsonResult<qint64> wide = JsonCodec<qint64>::decode(v);
    if (!wide)
        return wide.error();
    if (*wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max())
        return JsonError { JsonError::Kind::OutOfRange, QString(),
                           QStringLiteral("integer %1 outside the 32-bit range").arg(*wide) };
    return int(*wide);
}

namespace {
// Null means the reference-date form. Being per thread, a decoder set on one thread does not reach
// decoding handed to another.
thread_local Json::DateDecoder jsonThreadDateDecoder = nullptr;
} // namespace

// The earlier decoder is saved before it is replaced, so scopes nest. They must end in reverse
// order and on the thread that opened them, or a stale decoder is put back.
Json::DateDecodingScope::DateDecodingScope(DateDecoder decoder)
    : m_previous(jsonThreadDateDecoder)
{
    jsonThreadDateDecoder = decoder;
}

Json::DateDecodingScope::~DateDecodingScope() { jsonThreadDateDecoder = m_previous; }

JsonResult<QDateTime> JsonCodec<QDateTime>::decode(const QJsonValue &v)
{
    // A set decoder takes over the whole job, the kind check included.
    if (jsonThreadDateDecoder)
        return jsonThreadDateDecoder(v);
    return Json::decodeReferenceDate(v);
}

// Does not consult the thread's decoder, so a custom decoder may fall back on it without calling
// itself.
JsonResult<QDateTime> Json::decodeReferenceDate(const QJsonValue &v)
{
    if (!v.isDouble())
        return JsonError::typeMismatch(v, "a date (seconds since 2001-01-01)");
    const QDateTime date = Json::fromReferenceSeconds(v.toDouble());
    if (!date.isValid())
        return JsonError { JsonError::Kind::OutOfRange, QString(),
                           QStringLiteral("date %1 out of range").arg(v.toDouble(), 0, 'g', 17) };
    return date;
}

QJsonValue JsonCodec<QDateTime>::encode(const QDateTime &d)
{
    // Without this check toReferenceSeconds would give NaN, which JSON cannot hold.
    if (!d.isValid())
        return QJsonValue(QJsonValue::Null);
    return Json::toReferenceSeconds(d);
}

JsonResult<QJsonObject> JsonCodec<QJsonObject>::decode(const QJsonValue &v)
{
    if (!v.isObject())
        return JsonError::typeMismatch(v, "an object");
    return v.toObject();
}

JsonResult<QJsonArray> JsonCodec<QJsonArray>::decode(const QJsonValue &v)
{
    if (!v.isArray())
        return JsonError::typeMismatch(v, "an array");
    return v.toArray();
}

// A key holding null counts as absent here.
bool JsonReader::has(QAnyStringView key) const
{
    const QJsonValue v = m_obj.value(key.toString());
    return !v.isUndefined() && !v.isNull();
}

void JsonReader::fail(QAnyStringView key, const QString &reason, JsonError::Kind kind)
{
    // The first failure is kept; later ones are dropped, since they may only follow from it.
    if (m_error)
        return;
    m_error = JsonError { kind, QString(), reason }.underKey(key.toString());
}

namespace Json {

double toReferenceSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return std::nan("");
    // The subtraction is done in whole milliseconds, so it is exact; only the result becomes a
    // double. 1500 ms past the reference date gives 1.5.
    return double(date.toMSecsSinceEpoch() - ReferenceDateMSecs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Must come before the rounding: the limit keeps the product within 1e16 milliseconds, far
    // below the qint64 maximum of about 9.2e18, and NaN or infinity has no integer to round to.
    if (!std::isfinite(seconds) || std::fabs(seconds) > MaxReferenceSeconds)
        return QDateTime();
    // Rounded, not cut: a product that lands just under a whole millisecond would otherwise lose
    // one, and dates would drift when written and read again.
    const qint64 ms = std::llround(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ReferenceDateMSecs + ms, Qt::UTC);
}

namespace {

// Expects 0 to 15; 11 gives 'b'. Lowercase matters for matching the bytes of Qt's writer.
char hexDigit(uint u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

} // namespace

// Writes the quoted string at `o` and returns the position just past the closing quote. Nothing
// checks the space left: the caller must provide the worst case, six bytes for each UTF-16 unit
// (an escape sequence) plus two quotes.
char *writeCompactString(char *o, QStringView s)
{
    *o++ = '"';
    const char16_t *src = s.utf16();
    const char16_t *const end = src + s.size();
    const auto escape = [&o](char16_t u) {
        *o++ = '\\';
        *o++ = 'u';
        *o++ = hexDigit((u >> 12) & 0xF);
        *o++ = hexDigit((u >> 8) & 0xF);
        *o++ = hexDigit((u >> 4) & 0xF);
        *o++ = hexDigit(u & 0xF);
    };
    while (src != end) {
#ifdef __SSE2__
        // Eight units at a time while all are printable ASCII that needs no
        // escape, packed to bytes; else the eight go one by one below.
        while (end - src >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
            // Signed: units from U+8000 up compare below 0x20.
            const __m128i bad
                = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                                            _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7E))),
                               _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                            _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
            if (_mm_movemask_epi8(bad) != 0)
                break;
            // Packing yields the eight bytes twice; only the low half is stored, so the write
            // covers exactly the eight bytes that `o` moves on by.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
            o += 8;
            src += 8;
        }
        // The one-by-one loop takes only the block that failed the test, then the outer loop tries
        // eight at a time again. With fewer than eight units left it runs to the end.
        const char16_t *const stop = end - src < 8 ? end : src + 8;
#else
        const char16_t *const stop = end;
#endif
        while (src != stop) {
            const char16_t u = *src++;
            if (u < 0x80) {
                if (u >= 0x20 && u != u'"' && u != u'\\') {
                    *o++ = char(u);
                    continue;
                }
                switch (u) {
                case u'"':
                    *o++ = '\\';
                    *o++ = '"';
                    break;
                case u'\\':
                    *o++ = '\\';
                    *o++ = '\\';
                    break;
                case 0x08:
                    *o++ = '\\';
                    *o++ = 'b';
                    break;
                case 0x0C:
                    *o++ = '\\';
                    *o++ = 'f';
                    break;
                case 0x0A:
                    *o++ = '\\';
                    *o++ = 'n';
                    break;
                case 0x0D:
                    *o++ = '\\';
                    *o++ = 'r';
                    break;
                case 0x09:
                    *o++ = '\\';
                    *o++ = 't';
                    break;
                default:
                    escape(u);
                    break;
                }
                continue;
            }
            // Two bytes: U+00E9 becomes C3 A9.
            if (u < 0x800) {
                *o++ = char(0xC0 | (u >> 6));
                *o++ = char(0x80 | (u & 0x3F));
                continue;
            }
            // Three bytes: U+20AC becomes E2 82 AC.
            if (!QChar::isSurrogate(u)) {
                *o++ = char(0xE0 | (u >> 12));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
                continue;
            }
            // A well-formed pair is written as UTF-8 (even across the end of
            // a block); a lone surrogate as an escape sequence, the way Qt's
            // writer does.
            if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
                const char32_t c = QChar::surrogateToUcs4(u, *src++);
                *o++ = char(0xF0 | (c >> 18));
                *o++ = char(0x80 | ((c >> 12) & 0x3F));
                *o++ = char(0x80 | ((c >> 6) & 0x3F));
                *o++ = char(0x80 | (c & 0x3F));
                // A pair that straddles the block's end leaves src one past stop. The loop tests
                // for equality, so without this break it would miss stop and run on beyond the
                // string.
                if (src > stop)
                    break;
                continue;
            }
            escape(u);
        }
    }
    *o++ = '"';
    return o;
}

void appendCompactString(QByteArray &out, QStringView s)
{
    // Straight into the output, sized once for the worst case and cut back
    // at the end: a content file writes hundreds of thousands of strings.
    const qsizetype at = out.size();
    out.resize(at + compactStringBound(s));
    // The pointer is taken after the resize, which may move the buffer. Text already in `out`
    // before `at` is left as it was.
    char *end = writeCompactString(out.data() + at, s);
    out.truncate(end - out.constData());
}

// Writes the same bytes as QJsonDocument::toJson(Compact), without the
// copies Qt's writer makes on large documents (a content file of tens of
// thousands of units was copied again and again while one buffer grew). The
// text is gathered in chunks of fixed size and joined once at the end.
class CompactWriter
{
public:
    static QByteArray write(const QJsonValue &v)
    {
        CompactWriter writer;
        writer.m_out.reserve(ChunkSize);
        writer.value(v);
        // A document that fitted in one chunk is returned as it is, without a joining copy.
        if (writer.m_full.isEmpty())
            return writer.m_out;
        qsizetype total = writer.m_out.size();
        for (const QByteArray &chunk : std::as_const(writer.m_full))
            total += chunk.size();
        QByteArray out;
        out.reserve(total);
        for (const QByteArray &chunk : std::as_const(writer.m_full))
            out += chunk;
        // The unfinished chunk holds the end of the text, so it must come last.
        out += writer.m_out;
        return out;
    }

    void value(const QJsonValue &v)
    {
        // Checked only between values, at 983040 bytes, so the slack takes in the punctuation,
        // keys and scalars that follow. A longer string just makes this chunk grow. Chunks may
        // break anywhere in the text and mean nothing until joined.
        if (m_out.size() >= ChunkSize - ChunkSlack) {
            m_full.append(std::move(m_out));
            m_out = QByteArray();
            m_out.reserve(ChunkSize);
        }
        switch (v.type()) {
        case QJsonValue::Bool:
            m_out += v.toBool() ? "true" : "false";
            break;
        case QJsonValue::Double:
            number(v);
            break;
        case QJsonValue::String:
            string(v.toString());
            break;
        case QJsonValue::Array:
            array(v.toArray());
            break;
        case QJsonValue::Object:
            object(v.toObject());
            break;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            m_out += "null";
            break;
        }
    }

private:
    // Calls value() for each member, which may start a new chunk, so no pointer into m_out may be
    // kept across that call. Nesting depth in the document is recursion depth here.
    void object(const QJsonObject &o)
    {
        m_out += '{';
        bool first = true;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (!first)
                m_out += ',';
            first = false;
            string(it.key());
            m_out += ':';
            value(it.value());
        }
        m_out += '}';
    }

    void array(const QJsonArray &a)
    {
        m_out += '[';
        bool first = true;
        for (const QJsonValue &element : a) {
            if (!first)
                m_out += ',';
            first = false;
            value(element);
        }
        m_out += ']';
    }

    void number(const QJsonValue &v)
    {
        // Integers keep their exact digits, as Qt's writer keeps them.
        const QCborValue cbor = QCborValue::fromJsonValue(v);
        if (cbor.isInteger()) {
            m_out += QByteArray::number(cbor.toInteger());
            return;
        }
        // FloatingPointShortest gives the fewest digits that read back as the same double, so 0.1
        // stays "0.1". NaN and infinity have no JSON form and become null.
        const double d = v.toDouble();
        if (std::isfinite(d))
            m_out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        else
            m_out += "null";
    }

    void string(QStringView s) { appendCompactString(m_out, s); }

    static constexpr qsizetype ChunkSize = 1 << 20;
    static constexpr qsizetype ChunkSlack = 64 * 1024;
    QList<QByteArray> m_full;
    QByteArray m_out;
};

// The path stays empty because the failure concerns the whole text, not a value in it.
static JsonError syntaxError(const QString &reason)
{
    return JsonError { JsonError::Kind::Syntax, QString(), reason };
}

JsonResult<QJsonObject> parseObject(const QByteArray &bytes)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError)
        return syntaxError(
            QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset));
    // Valid JSON is not enough: a top-level array parses without error and is refused here.
    if (!doc.isObject())
        return syntaxError(QStringLiteral("expected a JSON object at the top level"));
    return doc.object();
}

JsonResult<QJsonArray> parseArray(const QByteArray &bytes)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    if (pe.error != QJsonParseError::NoError)
        return syntaxError(
            QStringLiteral("not JSON: %1 at offset %2").arg(pe.errorString()).arg(pe.offset));
    if (!doc.isArray())
        return syntaxError(QStringLiteral("expected a JSON array at the top level"));
    return doc.array();
}

QByteArray toBytes(const QJsonValue &value, QJsonDocument::JsonFormat format)
{
    // Only compact containers take the chunked writer; the indented form below is left to Qt.
    if (format == QJsonDocument::Compact && (value.isObject() || value.isArray())) {
        return CompactWriter::write(value);
    }
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(format);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(format);
    return QByteArrayLiteral("null");
}

} // namespace Json

} // namespace folivo
