#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;

// The service's application configuration and a stand-in for an
// application store's lookup, modelled on the service double.
//
// GET /api/app-config answers, with `status` (200 by default), an object with
// one entry per platform set here ("mac", "ios", "linux"; an entry left unset
// is left out) and "changelog" (the entries given, none by default). With
// `rawBody` set the body is sent as is instead (a malformed reply). No
// authorisation is needed; every request is logged as usual, so a test reads
// the device headers the application sent.
//
// GET /lookup answers the store lookup with `lookup` ({"resultCount": 0,
// "results": []} by default) and `lookupStatus`.
//
// The standalone program (folivo-service-double) sets the "linux" entry for
// a manual trial:
//   --app-latest VERSION   the newest version (a newer one than the
//                          application's: it offers the update);
//   --app-min VERSION      the minimum (a higher one than the application's:
//                          the forced-update screen blocks it);
//   --app-notes TEXT       the release notes (default: a line naming the version);
//   --app-download URL     the download page (default https://folivo.app/download);
//   --app-changelog FILE   a JSON array of changelog entries to serve.
// Without --app-latest and --app-min the reply has no "linux" entry.
struct AppConfigState
{
    std::optional<QJsonObject> macEntry;
    std::optional<QJsonObject> iosEntry;
    std::optional<QJsonObject> linuxEntry;
    QJsonArray changelog;
    int status = 200;
    std::optional<QByteArray> rawBody;
    QJsonObject lookup { { QStringLiteral("resultCount"), 0 },
                         { QStringLiteral("results"), QJsonArray() } };
    int lookupStatus = 200;

    // A platform entry; `latestDirect` none leaves the key out.
    static QJsonObject entry(const QString &latest, const QString &min, const QString &notes,
                             const QString &storeURL,
                             const std::optional<QString> &latestDirect = std::nullopt);
    // A changelog entry with English lines.
    static QJsonObject changelogEntry(qint64 id, const QString &version, const QString &minVersion,
                                      const QStringList &lines,
                                      const QString &date = QStringLiteral("2026-12-18"));
    // The reply body as it stands.
    QJsonObject body() const;
};

namespace AppConfigRoutes {

// Registers both routes on `service`; the state lives as long as any route.
std::shared_ptr<AppConfigState> install(ServiceDouble &service);

} // namespace AppConfigRoutes

} // namespace folivo
