/*
 * Turns changelog JSON into entries and picks the lines for a language. The text goes through
 * decodeList, listFromJson and fromJson, each stricter about a smaller piece, and one failing
 * entry makes the whole list fail. loadFile sits on top and turns a failure into an empty list
 * plus a printed line, so its callers handle no error.
 */
#include "updates/ChangelogEntry.h"

#include "platform/AppLanguage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextStream>

#include <cmath>

namespace folivo {

namespace {

// Keeps a missing key or a wrong type apart from an empty string: "" is a value here and passes.
std::optional<QString> changelogString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

void printChangelogLine(const QString &line) { QTextStream(stdout) << line << Qt::endl; }

} // namespace

// A code other than "zh" is treated as "en", so "de" reads the English lines first and the Chinese
// ones as the fallback.
QStringList ChangelogEntry::localizedFeatures(const QString &languageCode) const
{
    const QString code
        = languageCode == QLatin1String("zh") ? QStringLiteral("zh") : QStringLiteral("en");
    const QString other = code == QLatin1String("zh") ? QStringLiteral("en") : QStringLiteral("zh");
    // An empty list counts like a missing one, so a language present without lines still falls
    // through to the other.
    if (const QStringList lines = features.value(code); !lines.isEmpty())
        return lines;
    return features.value(other);
}

QString ChangelogEntry::interfaceLanguageCode()
{
    return AppLanguage::isChineseUI() ? QStringLiteral("zh") : QStringLiteral("en");
}

std::optional<ChangelogEntry> ChangelogEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    // An integer: a JSON number without a fraction, inside the 64-bit range
    // a double holds exactly.
    if (!id.isDouble())
        return std::nullopt;
    const double number = id.toDouble();
    // The number 3.0 passes as 3 while 3.5 fails; the bound keeps the qint64 conversion below
    // exact.
    if (std::floor(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    const std::optional<QString> version = changelogString(object, QStringLiteral("version"));
    const std::optional<QString> date = changelogString(object, QStringLiteral("date"));
    const std::optional<QString> minVersion = changelogString(object, QStringLiteral("minVersion"));
    const QJsonValue features = object.value(QStringLiteral("features"));
    if (!version || !date || !minVersion || !features.isObject())
        return std::nullopt;
    ChangelogEntry entry;
    entry.id = qint64(number);
    entry.version = *version;
    entry.date = *date;
    entry.minVersion = *minVersion;
    const QJsonObject languages = features.toObject();
    // Language keys are not restricted: "fr" would be stored too, though localizedFeatures looks
    // up just "zh" and "en". An empty array is accepted, but one element that is not a string
    // fails the entry.
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        QStringList lines;
        for (const QJsonValue &line : it.value().toArray()) {
            if (!line.isString())
                return std::nullopt;
            lines.append(line.toString());
        }
        entry.features.insert(it.key(), lines);
    }
    return entry;
}

std::optional<QList<ChangelogEntry>> ChangelogEntry::listFromJson(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<ChangelogEntry> entries;
    entries.reserve(array.size());
    for (const QJsonValue &element : array) {
        std::optional<ChangelogEntry> entry = fromJson(element);
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

std::optional<QList<ChangelogEntry>> ChangelogEntry::decodeList(const QByteArray &json,
                                                                QString *error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    // The parser's own text is reported for broken JSON; a well-formed document of the wrong shape
    // gets the general message further down.
    if (parse.error != QJsonParseError::NoError) {
        if (error)
            *error = parse.errorString();
        return std::nullopt;
    }
    // A document that is not an array is passed on as a null value, which listFromJson rejects, so
    // both kinds of bad content end in one message.
    std::optional<QList<ChangelogEntry>> entries
        = listFromJson(document.isArray() ? QJsonValue(document.array()) : QJsonValue());
    if (!entries && error)
        *error = QStringLiteral("the data is not an array of complete changelog entries");
    return entries;
}

QList<ChangelogEntry> ChangelogEntry::loadBundled() { return loadFile(bundledPath); }

QList<ChangelogEntry> ChangelogEntry::loadFile(const QString &path)
{
    QFile file(path);
    // Tested apart from open so that a missing file and an unreadable one print different lines.
    if (!file.exists()) {
        printChangelogLine(QStringLiteral("[ChangelogEntry] Local changelog.json not found"));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        printChangelogLine(QStringLiteral("[ChangelogEntry] Failed to decode local changelog: ")
                           + file.errorString());
        return {};
    }
    QString error;
    // The error text is set whenever decodeList gives none, so the line printed below has a reason
    // in it.
    std::optional<QList<ChangelogEntry>> entries = decodeList(file.readAll(), &error);
    if (!entries) {
        printChangelogLine(QStringLiteral("[ChangelogEntry] Failed to decode local changelog: ")
                           + error);
        return {};
    }
    return *entries;
}

} // namespace folivo
