#include "platform/Json.h"
#include "platform/JsonCompactString.h"

#include <QCborValue>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace folivo {

namespace {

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
    if (a == v.toInteger(1))
        return a;
    const double d = v.toDouble();
    if (std::trunc(d) != d)
        return JsonError { JsonError::Kind::NotAnInteger, QString(),
                           QStringLiteral("expected an integer, found %1").arg(d, 0, 'g', 17) };
    return JsonError { JsonError::Kind::OutOfRange, QString(),
                       QStringLiteral("integer %1 outside the 64-bit range").arg(d, 0, 'g', 17) };
}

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

JsonResult<QDateTime> JsonCodec<QDateTime>::decode(const QJsonValue &v)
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

bool JsonReader::has(QAnyStringView key) const
{
    const QJsonValue v = m_obj.value(key.toString());
    return !v.isUndefined() && !v.isNull();
}

void JsonReader::fail(QAnyStringView key, const QString &reason, JsonError::Kind kind)
{
    if (m_error)
        return;
    m_error = JsonError { kind, QString(), reason }.underKey(key.toString());
}

namespace Json {

double toReferenceSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return std::nan("");
    return double(date.toMSecsSinceEpoch() - ReferenceDateMSecs) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > MaxReferenceSeconds)
        return QDateTime();
    const qint64 ms = std::llround(seconds * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ReferenceDateMSecs + ms, Qt::UTC);
}

namespace {

char hexDigit(uint u) { return char(u < 10 ? '0' + u : 'a' + u - 10); }

// Writes one character of a JSON string's inside at `p` and moves `src`
// past it (two units for a surrogate pair).
char *writeCompactCharacter(char *p, const char16_t *&src, const char16_t *const end)
{
    const char16_t u = *src++;
    if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
        *p++ = char(u);
        return p;
    }
    if (u < 0x80) {
        char escaped = 0;
        switch (u) {
        case u'"':
            escaped = '"';
            break;
        case u'\\':
            escaped = '\\';
            break;
        case 0x08:
            escaped = 'b';
            break;
        case 0x0C:
            escaped = 'f';
            break;
        case 0x0A:
            escaped = 'n';
            break;
        case 0x0D:
            escaped = 'r';
            break;
        case 0x09:
            escaped = 't';
            break;
        default:
            break;
        }
        *p++ = '\\';
        if (escaped) {
            *p++ = escaped;
        } else {
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = hexDigit(u >> 4);
            *p++ = hexDigit(u & 0xF);
        }
        return p;
    }
    // Other text in UTF-8: a well-formed surrogate pair as the one character
    // it stands for; a lone surrogate as an escape sequence, the way Qt's
    // writer does.
    if (u < 0x800) {
        *p++ = char(0xC0 | (u >> 6));
        *p++ = char(0x80 | (u & 0x3F));
    } else if (!QChar::isSurrogate(u)) {
        *p++ = char(0xE0 | (u >> 12));
        *p++ = char(0x80 | ((u >> 6) & 0x3F));
        *p++ = char(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && src != end && QChar::isLowSurrogate(*src)) {
        const char32_t c = QChar::surrogateToUcs4(u, *src++);
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    } else {
        *p++ = '\\';
        *p++ = 'u';
        *p++ = hexDigit((u >> 12) & 0xF);
        *p++ = hexDigit((u >> 8) & 0xF);
        *p++ = hexDigit((u >> 4) & 0xF);
        *p++ = hexDigit(u & 0xF);
    }
    return p;
}

// Writes the units as the inside of a JSON string from `p` on, which has
// room for six bytes a unit (the longest form, an escape sequence), and
// returns where it ended. Eight units at a time where all are ASCII that
// needs no escape (ids, keys, most of an English text).
char *writeCompactBody(char *p, const char16_t *src, const char16_t *const end)
{
    while (src != end) {
        const char16_t *const blockEnd = src + std::min<qsizetype>(end - src, 8);
#ifdef __SSE2__
        if (blockEnd - src == 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
            // Signed comparisons: units from 0x8000 on count as below 0x20.
            const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(0x1F)),
                                                _mm_cmplt_epi16(v, _mm_set1_epi16(0x80)));
            const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')),
                                                 _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')));
            if (_mm_movemask_epi8(_mm_andnot_si128(special, ascii)) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
                p += 8;
                src += 8;
                continue;
            }
        }
#endif
        while (src < blockEnd)
            p = writeCompactCharacter(p, src, end);
    }
    return p;
}

} // namespace

void appendCompactString(QByteArray &out, QStringView s)
{
    // Written straight into the array's room, grown for the longest form and
    // cut back to what was written: no call or copy per piece, and a content
    // file holds millions of short strings. A long text goes a piece at a
    // time, so the room asked for stays small.
    constexpr qsizetype piece = 8192;
    const char16_t *src = s.utf16();
    const char16_t *const end = src + s.size();
    qsizetype at = out.size();
    out.resize(at + 1 + 6 * std::min<qsizetype>(end - src, piece) + 1);
    char *p = out.data() + at;
    *p++ = '"';
    while (src != end) {
        const char16_t *stop = src + std::min<qsizetype>(end - src, piece);
        // A pair stays in one piece.
        if (stop != end && QChar::isHighSurrogate(stop[-1]) && QChar::isLowSurrogate(*stop))
            ++stop;
        p = writeCompactBody(p, src, stop);
        src = stop;
        if (src != end) {
            at = p - out.constData();
            out.resize(at + 6 * std::min<qsizetype>(end - src, piece + 1) + 1);
            p = out.data() + at;
        }
    }
    *p++ = '"';
    out.resize(p - out.constData());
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
        if (writer.m_full.isEmpty())
            return writer.m_out;
        qsizetype total = writer.m_out.size();
        for (const QByteArray &chunk : std::as_const(writer.m_full))
            total += chunk.size();
        QByteArray out;
        out.reserve(total);
        for (const QByteArray &chunk : std::as_const(writer.m_full))
            out += chunk;
        out += writer.m_out;
        return out;
    }

    void value(const QJsonValue &v)
    {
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
