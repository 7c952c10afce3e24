/*
 * Builds and serves the application configuration and the store lookup from one AppConfigState.
 * The static helpers make platform and changelog entries for a test to put into the state, body()
 * assembles the reply from them, and the routes read the state anew for each request. Changes made
 * between two requests therefore show in the second reply.
 */
#include "AppConfigRoutes.h"

#include "ServiceDouble.h"

namespace folivo {

QJsonObject AppConfigState::entry(const QString &latest, const QString &min, const QString &notes,
                                  const QString &storeURL,
                                  const std::optional<QString> &latestDirect)
{
    QJsonObject object { { QStringLiteral("latest"), latest },
                         { QStringLiteral("min"), min },
                         { QStringLiteral("notes"), notes },
                         { QStringLiteral("storeURL"), storeURL } };
    // An empty string is still written as a key; only a missing optional leaves it out.
    if (latestDirect)
        object.insert(QStringLiteral("latestDirect"), *latestDirect);
    return object;
}

QJsonObject AppConfigState::changelogEntry(qint64 id, const QString &version,
                                           const QString &minVersion, const QStringList &lines,
                                           const QString &date)
{
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("version"), version },
        { QStringLiteral("date"), date },
        { QStringLiteral("minVersion"), minVersion },
        { QStringLiteral("features"),
          QJsonObject { { QStringLiteral("en"), QJsonArray::fromStringList(lines) } } },
    };
}

QJsonObject AppConfigState::body() const
{
    // The changelog key is present even when the list is empty, whereas an unset platform has no
    // key at all.
    QJsonObject object { { QStringLiteral("changelog"), changelog } };
    if (macEntry)
        object.insert(QStringLiteral("mac"), *macEntry);
    if (iosEntry)
        object.insert(QStringLiteral("ios"), *iosEntry);
    if (linuxEntry)
        object.insert(QStringLiteral("linux"), *linuxEntry);
    return object;
}

namespace AppConfigRoutes {

std::shared_ptr<AppConfigState> install(ServiceDouble &service)
{
    auto state = std::make_shared<AppConfigState>();
    service.on("GET", QStringLiteral("/api/app-config"), [state](const ServiceRequest &) {
        // Bodiless statuses go without one.
        if (state->status == 204 || state->status == 304)
            return ServiceReply::status(state->status);
        // Checked after the bodiless statuses, so a raw body is ignored with 204 or 304. With
        // other statuses it takes precedence over the assembled object.
        if (state->rawBody)
            return ServiceReply::raw(state->status, *state->rawBody);
        return ServiceReply::json(state->status, state->body());
    });
    service.on("GET", QStringLiteral("/lookup"), [state](const ServiceRequest &) {
        return ServiceReply::json(state->lookupStatus, state->lookup);
    });
    return state;
}

} // namespace AppConfigRoutes

} // namespace folivo
