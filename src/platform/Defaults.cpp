/*
 * Keeps typed settings in memory and saves them as a JSON file from a background thread. Values
 * enter m_values through normalized() or, from disk, through decode(), and both yield just the
 * types that encode() can write. A change bumps m_generation and calls scheduleWrite(); the writer
 * thread waits briefly, then writeNow() snapshots the map and replaces the file unless that
 * generation is already on disk. m_mutex guards the map, the generation and the writer's flags,
 * while m_fileMutex keeps file writes one at a time. The typed getters copy a value out under the
 * lock and convert the copy.
 */
#include "platform/Defaults.h"
#include "platform/DefaultsValueCodec.h"

#include "platform/AtomicFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace folivo {

Q_LOGGING_CATEGORY(lcDefaults, "folivo.defaults")

namespace {

// How long the writer waits after the first unsaved change, so a burst of
// changes costs one file rewrite.
constexpr int kCoalesceMs = 100;
// Pause before trying again after a failed write.
constexpr int kRetryMs = 2000;
// Integers beyond this are written as text: JSON readers keep only 53 bits.
constexpr qint64 kExactDoubleLimit = qint64(1) << 53;

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

// UTC with milliseconds makes the text independent of the machine's time zone, and decode() reads
// back the same instant.
QString dateText(const QDateTime &date) { return date.toUTC().toString(Qt::ISODateWithMs); }

// The file is written as text directly: building a QJsonObject tree first
// costs several times more than the whole write for a thousand keys.
void appendJsonString(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out.append(escaped);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Leaves the object open after "value":, so the caller must append one JSON value and the closing
// brace. encode() adds that brace once, after its switch.
void appendTagged(QByteArray &out, const char *type)
{
    out.append("{\"type\":\"");
    out.append(type);
    out.append("\",\"value\":");
}

// Stores the type beside the value, because JSON alone cannot tell a date from a string or 1 from
// 1.0: the integer 42 becomes {"type":"integer","value":42}. Arrays and dictionaries recurse, so
// their items carry tags too, while a string list holds bare strings. The value must come from
// normalized() or decode().
void encode(QByteArray &out, const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        appendTagged(out, "string");
        appendJsonString(out, v.toString());
        break;
    case QMetaType::Bool:
        appendTagged(out, "bool");
        out.append(v.toBool() ? "true" : "false");
        break;
    case QMetaType::LongLong: {
        const qint64 i = v.toLongLong();
        appendTagged(out, "integer");
        // Both ends are exclusive: 9007199254740991 is written as a number, 9007199254740992 as a
        // quoted string that decode() reads with toLongLong().
        if (i > -kExactDoubleLimit && i < kExactDoubleLimit)
            out.append(QByteArray::number(i));
        else
            out.append('"').append(QByteArray::number(i)).append('"');
        break;
    }
    case QMetaType::Double: {
        const double d = v.toDouble();
        appendTagged(out, "real");
        // JSON has no literal for NaN or the infinities, so they are written as strings that
        // decode() matches by exact spelling.
        if (std::isnan(d))
            out.append("\"nan\"");
        else if (std::isinf(d))
            out.append(d > 0 ? "\"inf\"" : "\"-inf\"");
        else
            out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        break;
    }
    case QMetaType::QDateTime:
        appendTagged(out, "date");
        appendJsonString(out, dateText(v.toDateTime()));
        break;
    case QMetaType::QByteArray:
        appendTagged(out, "data");
        out.append('"').append(v.toByteArray().toBase64()).append('"');
        break;
    case QMetaType::QStringList: {
        appendTagged(out, "stringList");
        out.append('[');
        bool first = true;
        for (const QString &item : v.toStringList()) {
            if (!first)
                out.append(',');
            first = false;
            appendJsonString(out, item);
        }
        out.append(']');
        break;
    }
    case QMetaType::QVariantList: {
        appendTagged(out, "array");
        out.append('[');
        bool first = true;
        for (const QVariant &item : v.toList()) {
            if (!first)
                out.append(',');
            first = false;
            encode(out, item);
        }
        out.append(']');
        break;
    }
    case QMetaType::QVariantMap: {
        appendTagged(out, "dictionary");
        out.append('{');
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it != map.cbegin())
                out.append(',');
            appendJsonString(out, it.key());
            out.append(':');
            encode(out, it.value());
        }
        out.append('}');
        break;
    }
    default:
        Q_UNREACHABLE(); // normalized() admits nothing else
    }
    out.append('}');
}

// Reverses encode(). The payload must have the JSON kind its tag calls for; an unknown tag, a
// mismatch or an unreadable nested item gives nullopt for the whole value, so one bad item drops
// the list holding it instead of silently shortening it.
std::optional<QVariant> decode(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const QString type = o.value(kType).toString();
    const QJsonValue v = o.value(kValue);
    if (type == QLatin1String("string")) {
        if (!v.isString())
            return std::nullopt;
        return QVariant(v.toString());
    }
    if (type == QLatin1String("bool")) {
        if (!v.isBool())
            return std::nullopt;
        return QVariant(v.toBool());
    }
    if (type == QLatin1String("integer")) {
        if (v.isString()) {
            bool ok = false;
            const qint64 i = v.toString().toLongLong(&ok);
            if (!ok)
                return std::nullopt;
            return QVariant(qlonglong(i));
        }
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        const qint64 i = v.toInteger();
        // toInteger() gives 0 for a number that is not a whole qint64, and the comparison catches
        // that: 1.5 yields 0, and 0.0 != 1.5 refuses the entry.
        if (double(i) != d)
            return std::nullopt;
        return QVariant(qlonglong(i));
    }
    if (type == QLatin1String("real")) {
        // 2.0 is written as plain 2, so it is the tag, not the digits, that makes it a double
        // again.
        if (v.isDouble())
            return QVariant(v.toDouble());
        const QString s = v.toString();
        if (s == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (s == QLatin1String("inf"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-inf"))
            return QVariant(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (type == QLatin1String("date")) {
        const QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!d.isValid())
            return std::nullopt;
        return QVariant(d.toUTC());
    }
    if (type == QLatin1String("data")) {
        if (!v.isString())
            return std::nullopt;
        // Strict decoding refuses an entry with a stray character; the lenient default would skip
        // the character and return different bytes.
        const auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return std::nullopt;
        return QVariant(*r);
    }
    if (type == QLatin1String("stringList")) {
        if (!v.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue &item : v.toArray()) {
            if (!item.isString())
                return std::nullopt;
            list.append(item.toString());
        }
        return QVariant(list);
    }
    if (type == QLatin1String("array")) {
        if (!v.isArray())
            return std::nullopt;
        QVariantList list;
        for (const QJsonValue &item : v.toArray()) {
            auto d = decode(item);
            if (!d)
                return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dictionary")) {
        if (!v.isObject())
            return std::nullopt;
        QVariantMap map;
        const QJsonObject m = v.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            auto d = decode(it.value());
            if (!d)
                return std::nullopt;
            map.insert(it.key(), *d);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Text outside these six words gives nullopt rather than false, so boolean() can fall back to its
// caller's default.
std::optional<bool> boolFromText(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Truncates toward zero: 12.7 gives 12 and -12.7 gives -12. Converting a double outside the range
// of qint64 is undefined behaviour, hence the test first. The bounds are 2^63, refused because the
// largest qint64 is one below it, and -2^63, which is itself a valid qint64.
std::optional<qint64> integerFromReal(double d)
{
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

QString asideName(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    QString candidate = path + QStringLiteral(".corrupt-") + stamp;
    // The stamp stops at seconds, so a second file set aside within the same second gets "-2", the
    // next "-3".
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate
            = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return candidate;
}

} // namespace

Defaults::Defaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

// Stops the writer before the last save. m_stopping is set under m_mutex so the writer cannot test
// the flag, miss the wake and then sleep on. It returns without writing, and the final writeNow()
// saves whatever was still waiting out a coalescing or retry pause.
Defaults::~Defaults()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    if (m_writer.joinable())
        m_writer.join();
    if (!writeNow())
        qCWarning(lcDefaults) << "could not save" << m_filePath << "on close";
}

// With a prefix function returning "a/", the name "theme" becomes "a/theme"; with none set it
// stays bare. The function is copied under its lock and called after release, so it may call
// setAccountKeyPrefix() without deadlocking.
QString Defaults::scopedName(const QString &name, DefaultsScope scope) const
{
    if (scope == DefaultsScope::Device)
        return name;
    AccountKeyPrefix prefix;
    {
        QMutexLocker lock(&m_prefixMutex);
        prefix = m_accountKeyPrefix;
    }
    return prefix ? prefix() + name : name;
}

void Defaults::setAccountKeyPrefix(AccountKeyPrefix prefix)
{
    QMutexLocker lock(&m_prefixMutex);
    m_accountKeyPrefix = std::move(prefix);
}

// Runs from the constructor, before the writer thread exists, so it fills m_values without
// m_mutex. It leaves m_generation alone, since reading the file is not a change that needs saving.
// A missing file leaves the store empty.
void Defaults::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    if (!opened || file.error() != QFileDevice::NoError) {
        // Refused or failed (EACCES, EIO): starting empty and writing would
        // replace every stored value. It is set aside as an unparsable file
        // is; where even that fails, nothing is written over it.
        const QString reason = file.errorString();
        file.close();
        const QString aside = asideName(m_filePath);
        if (QFile::rename(m_filePath, aside)) {
            qCWarning(lcDefaults) << "unreadable defaults file" << m_filePath << reason
                                  << "- moved to" << aside;
            m_unreadable = UnreadableFile { aside, false };
        } else {
            // writeNow() returns false while this is set, so later changes live in memory only.
            m_writeRefused = true;
            m_unreadable = UnreadableFile { QString(), true };
            qCWarning(lcDefaults) << "unreadable defaults file" << m_filePath << reason
                                  << "- it could not be moved aside, so nothing is saved over it";
        }
        return;
    }
    file.close();

    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A file that parses but has no "values" object ends up with a non-object here and takes the
    // same path as broken JSON.
    const QJsonValue values
        = doc.isObject() ? doc.object().value(QStringLiteral("values")) : QJsonValue();
    if (error.error != QJsonParseError::NoError || !values.isObject()) {
        const QString aside = asideName(m_filePath);
        qCWarning(lcDefaults) << "unreadable defaults file" << m_filePath << error.errorString()
                              << "- moved to" << aside;
        if (QFile::rename(m_filePath, aside))
            m_unreadable = UnreadableFile { aside, false };
        else
            qCWarning(lcDefaults) << "could not move the unreadable file aside";
        return;
    }

    bool skipped = false;
    const QJsonObject o = values.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (auto v = decode(it.value()))
            m_values.insert(it.key(), *v);
        else
            skipped = true;
    }
    if (skipped) {
        // Keep the original so the dropped entries are not lost with the next write.
        const QString aside = asideName(m_filePath);
        qCWarning(lcDefaults) << "skipped unreadable entries of" << m_filePath << "- copy kept at"
                              << aside;
        // Copied rather than renamed: the other entries loaded, and the file stays in place until
        // a later change rewrites it without the skipped ones.
        QFile::copy(m_filePath, aside);
    }
}

std::optional<QByteArray> DefaultsValueCodec::encode(const QVariant &value)
{
    const std::optional<QVariant> stored = Defaults::normalized(value);
    if (!stored)
        return std::nullopt;
    QByteArray out;
    // Qualified because a plain encode would find this member function and hide the file-local
    // one.
    folivo::encode(out, *stored);
    return out;
}

std::optional<QVariant> DefaultsValueCodec::decode(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // The top level must be a tagged object; a JSON array or empty input gives nullopt.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return folivo::decode(doc.object());
}

// Reduces a value to the types encode() can write, or gives nullopt. Widening here means
// comparisons and getters meet one integer and one floating type: an int 5 is kept as a qlonglong,
// a float as a double. The original type can be lost, so a QUrl comes back from value() as a
// QString. A container is refused whole if one item fails, and a null item does fail.
std::optional<QVariant> Defaults::normalized(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return QVariant(qlonglong(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Anything above 9223372036854775807 would turn negative as a qlonglong, so it is refused.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QVariant(qlonglong(u));
    }
    case QMetaType::Float:
        return QVariant(double(value.toFloat()));
    case QMetaType::QDateTime: {
        const QDateTime d = value.toDateTime();
        if (!d.isValid())
            return std::nullopt;
        return QVariant(d.toUTC());
    }
    case QMetaType::QUrl:
        return QVariant(value.toUrl().toString());
    case QMetaType::QJsonValue:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonDocument: {
        // JSON becomes plain variants first and is then checked again, so a null nested in an
        // array or object refuses the whole value.
        const QVariant plain = value.toJsonValue().toVariant();
        if (!plain.isValid() || plain.typeId() == QMetaType::Nullptr)
            return std::nullopt;
        return normalized(plain);
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : value.toList()) {
            auto n = normalized(item);
            if (!n)
                return std::nullopt;
            out.append(*n);
        }
        return QVariant(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            auto n = normalized(it.value());
            if (!n)
                return std::nullopt;
            out.insert(it.key(), *n);
        }
        return QVariant(out);
    }
    default:
        return std::nullopt;
    }
}

// Goes up by one with a change that takes effect and stays put when a set or remove alters
// nothing, so two equal readings mean the values did not change in between.
quint64 Defaults::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

// The typed getters read through here. A missing key gives an invalid QVariant, which sends them
// to their default branch.
QVariant Defaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool Defaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList Defaults::allKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

QVariantMap Defaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

// Invalid and null values delete the key, and that returns true even if the key was absent. False
// means the type was refused and the old value is still in place.
bool Defaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
        remove(key);
        return true;
    }
    const auto n = normalized(value);
    if (!n) {
        qCWarning(lcDefaults) << "refused a value of type" << value.typeName() << "for" << key;
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_values.find(key);
        // The type is compared too because QVariant's == converts between numeric types: 5 would
        // count as equal to a stored 5.0 and the change of type would be lost. An equal value
        // causes no write and no signal.
        if (it != m_values.end() && it->typeId() == n->typeId() && *it == *n)
            return true;
        m_values.insert(key, *n);
        ++m_generation;
        scheduleWrite();
    }
    // Emitted after the lock is released: m_mutex is not recursive, so a directly connected slot
    // that reads a value back would otherwise deadlock.
    Q_EMIT changed(key);
    return true;
}

void Defaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_values.remove(key) == 0)
            return;
        ++m_generation;
        scheduleWrite();
    }
    Q_EMIT changed(key);
}

// Changes one entry under a single lock, so a caller need not read, edit and store the whole map
// and perhaps overwrite another thread's change. A key that is absent or holds something else
// returns false; no dictionary is created. Removing an absent entry or setting an equal one
// returns true without a signal.
bool Defaults::setDictionaryEntry(const QString &key, const QString &entry, const QVariant &value)
{
    const bool removing = !value.isValid() || value.typeId() == QMetaType::Nullptr;
    std::optional<QVariant> n;
    if (!removing) {
        n = normalized(value);
        if (!n) {
            qCWarning(lcDefaults) << "refused a value of type" << value.typeName() << "for" << key
                                  << entry;
            return false;
        }
    }
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.find(key);
        if (it == m_values.end() || it->typeId() != QMetaType::QVariantMap)
            return false;
        // In place: the dictionary is copied only while a reader shares it.
        auto *dictionary = static_cast<QVariantMap *>(it->data());
        if (removing) {
            if (dictionary->remove(entry) == 0)
                return true;
        } else {
            // as_const selects the const find(), so a mere lookup does not detach a map that a
            // reader shares.
            const auto old = std::as_const(*dictionary).find(entry);
            if (old != dictionary->cend() && old->typeId() == n->typeId() && *old == *n)
                return true;
            dictionary->insert(entry, *n);
        }
        ++m_generation;
        scheduleWrite();
    }
    Q_EMIT changed(key);
    return true;
}

// Scalars convert; dates, bytes, containers and missing keys give the default. Booleans become "1"
// or "0", which boolean() and integer() can read back.
QString Defaults::string(const QString &key, const QString &defaultValue) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return defaultValue;
    }
}

bool Defaults::boolean(const QString &key, bool defaultValue) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString:
        return boolFromText(v.toString()).value_or(defaultValue);
    default:
        return defaultValue;
    }
}

qint64 Defaults::integer(const QString &key, qint64 defaultValue) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
        return integerFromReal(v.toDouble()).value_or(defaultValue);
    case QMetaType::QString: {
        const QString t = v.toString().trimmed();
        bool ok = false;
        // Whole-number text is tried first because a double would round large values. The second
        // try takes text such as "1e3", giving 1000, or "12.7", giving 12; NaN or out-of-range
        // text gives the default.
        const qint64 i = t.toLongLong(&ok);
        if (ok)
            return i;
        const double d = t.toDouble(&ok);
        return ok ? integerFromReal(d).value_or(defaultValue) : defaultValue;
    }
    default:
        return defaultValue;
    }
}

double Defaults::real(const QString &key, double defaultValue) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::LongLong:
        return double(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : defaultValue;
    }
    default:
        return defaultValue;
    }
}

QDateTime Defaults::date(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QByteArray Defaults::data(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// Strings may be stored as a string list or as a general array, depending on the type they were
// set with, so both are accepted. One item of another type gives the default rather than a partial
// list: "a" followed by 1 yields defaultValue.
QStringList Defaults::stringList(const QString &key, const QStringList &defaultValue) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &item : v.toList()) {
            if (item.typeId() != QMetaType::QString)
                return defaultValue;
            out.append(item.toString());
        }
        return out;
    }
    return defaultValue;
}

QVariantList Defaults::array(const QString &key, const QVariantList &defaultValue) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString &s : v.toStringList())
            out.append(s);
        return out;
    }
    return defaultValue;
}

QVariantMap Defaults::dictionary(const QString &key, const QVariantMap &defaultValue) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : defaultValue;
}

// Writes on the calling thread without the coalescing pause, after waiting for a write already
// under way. True also means there was nothing new to save.
bool Defaults::synchronize() { return writeNow(); }

// The hold runs on the writer thread before a background write, with m_mutex released;
// synchronize() and the destructor's own save skip it. The destructor's join does wait for a hold
// that is still running.
void Defaults::setBackgroundWriteHold(std::function<void()> hold)
{
    QMutexLocker lock(&m_mutex);
    m_backgroundWriteHold = std::move(hold);
}

// Called with m_mutex held.
void Defaults::scheduleWrite()
{
    if (m_stopping)
        return; // the destructor writes what is left
    // The first change starts the thread, so a store that is merely read has none. The new thread
    // blocks on m_mutex until the caller lets go.
    if (!m_writer.joinable())
        m_writer = std::thread([this] { writerLoop(); });
    if (!m_writeRequested) {
        m_writeRequested = true;
        m_wake.wakeAll();
    }
}

// Holds m_mutex except around the hold and the write, so readers and setters are not blocked by
// the disk. When stopping it returns without writing.
void Defaults::writerLoop()
{
    QMutexLocker lock(&m_mutex);
    while (true) {
        while (!m_writeRequested && !m_stopping)
            m_wake.wait(&m_mutex);
        if (m_stopping)
            return;
        QDeadlineTimer coalesce(kCoalesceMs);
        // A wait can end early, so this loops to a fixed deadline. Later changes do not extend it,
        // and a steady stream of them still reaches the disk.
        while (!m_stopping && !coalesce.hasExpired())
            m_wake.wait(&m_mutex, coalesce);
        if (m_stopping)
            return;
        // Cleared before unlocking so that a change landing during the write raises it again and
        // gets another round; clearing it afterwards would lose that request. If the snapshot
        // already held the change, the extra writeNow() returns early.
        m_writeRequested = false;
        const std::function<void()> hold = m_backgroundWriteHold;
        lock.unlock();
        if (hold)
            hold();
        const bool ok = writeNow();
        lock.relock();
        // Without a further change nobody would ask again, so the loop raises the request itself.
        // The next attempt follows this pause and the coalescing one, about 2000 + 100 ms later.
        if (!ok) {
            QDeadlineTimer retry(kRetryMs);
            while (!m_stopping && !retry.hasExpired())
                m_wake.wait(&m_mutex, retry);
            m_writeRequested = true;
        }
    }
}

// m_fileMutex is held throughout so an older snapshot cannot overwrite a newer one, and m_mutex is
// taken inside it just for the copy. Keep that order: taking m_fileMutex while holding m_mutex
// could deadlock with this method.
bool Defaults::writeNow()
{
    QMutexLocker fileLock(&m_fileMutex);
    if (m_writeRefused)
        return false;
    QVariantMap snapshot;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation == m_writtenGeneration)
            return true;
        // QMap is implicitly shared, so the copy is cheap and later changes detach from it. The
        // generation is read under the same lock so that it matches the copy.
        snapshot = m_values;
        generation = m_generation;
    }

    // One entry per line keeps the file readable and its diffs small.
    QByteArray bytes;
    bytes.reserve(64 * snapshot.size() + 64);
    bytes.append("{\"format\":\"folivo.defaults\",\"version\":1,\"values\":{");
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        bytes.append(it == snapshot.cbegin() ? "\n" : ",\n");
        appendJsonString(bytes, it.key());
        bytes.append(':');
        encode(bytes, it.value());
    }
    bytes.append("\n}}\n");

    QString error;
    if (!AtomicFile::write(m_filePath, bytes, &error)) {
        qCWarning(lcDefaults) << "could not write" << m_filePath << error;
        return false;
    }
    // Records the snapshot's generation, not the current one: if 7 was copied and a change made it
    // 8 during the write, 7 is stored and the next call writes again. A failed write leaves it
    // untouched, so the data stays pending.
    m_writtenGeneration = generation;
    return true;
}

} // namespace folivo
