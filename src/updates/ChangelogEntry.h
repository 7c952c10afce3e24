#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QJsonValue;

namespace folivo {

// One entry of the changelog: what a version brought, as the application's
// own "changelog.json" and the service's configuration carry it. Two entries
// with the same `id` are the same entry.
struct ChangelogEntry
{
    qint64 id = 0;
    QString version;
    QString date;
    // The lowest version that has the entry's features.
    QString minVersion;
    // Content-language code ("en", "zh") to feature lines.
    QMap<QString, QStringList> features;

    bool operator==(const ChangelogEntry &other) const = default;

    // The lines for the content language `languageCode` ("zh" or "en"):
    // that list when present and not empty, else the other code's, else none.
    QStringList localizedFeatures(const QString &languageCode) const;

    // The content language of the interface in use: "zh" for a Chinese
    // interface, "en" otherwise.
    static QString interfaceLanguageCode();

    // One entry object: all five keys required with their types (id an
    // integer, features an object of string arrays); none otherwise.
    static std::optional<ChangelogEntry> fromJson(const QJsonValue &value);
    // A JSON array of entries; none when any element fails (never a part).
    static std::optional<QList<ChangelogEntry>> listFromJson(const QJsonValue &value);
    // The same from JSON text; `error` (when given) says why it failed.
    static std::optional<QList<ChangelogEntry>> decodeList(const QByteArray &json,
                                                           QString *error = nullptr);

    // The application's own changelog, the resource ":/changelog/changelog.json",
    // in file order, read afresh at each call; empty (with a line on the
    // standard output) when it is missing or does not decode. Reads and
    // parses: call it off the GUI thread.
    static QList<ChangelogEntry> loadBundled();
    // The same from another file (tests).
    static QList<ChangelogEntry> loadFile(const QString &path);

    static inline const QString bundledPath = QStringLiteral(":/changelog/changelog.json");
};

} // namespace folivo
