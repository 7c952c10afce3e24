/*
 * Serves reading positions from one in-memory state shared by both handlers and the caller, so a
 * test can inspect or change it between requests. Each request is first resolved to a user; that
 * id and the bookId in the path pick the entry. The handlers' shared pointers keep state and
 * accounts alive as long as the routes.
 */
#include "ProgressRoutes.h"

#include "DoubleAccounts.h"
#include "ServiceDouble.h"

namespace folivo {

namespace ProgressRoutes {

std::shared_ptr<ProgressServiceState> install(ServiceDouble &service,
                                              std::shared_ptr<DoubleAccounts> accounts)
{
    auto state = std::make_shared<ProgressServiceState>();
    const QString route = QStringLiteral("/api/progress/{bookId}");
    service.on("GET", route, [state, accounts](const ServiceRequest &r) {
        const std::optional<QString> user = accounts->userForRequest(r);
        if (!user)
            return ServiceReply::error(401, QStringLiteral("unauthorized"));
        // operator[] adds an empty entry for a user not seen before, so even a GET can grow
        // progress.
        const QHash<QString, QJsonObject> &books = state->progress[*user];
        const auto it = books.constFind(r.capture(QStringLiteral("bookId")));
        if (it == books.constEnd())
            return ServiceReply::raw(200, "null", "application/json");
        return ServiceReply::json(*it);
    });
    service.on("PUT", route, [state, accounts](const ServiceRequest &r) {
        const std::optional<QString> user = accounts->userForRequest(r);
        if (!user)
            return ServiceReply::error(401, QStringLiteral("unauthorized"));
        const QJsonObject body = r.json().object();
        const QJsonValue unit = body.value(QLatin1String("lastUnitUid"));
        // A body that is not an object reads as an empty one and fails on the missing pct. An
        // explicit null lastUnitUid is refused too, being neither undefined nor a string.
        if (!body.value(QLatin1String("pct")).isDouble()
            || !(unit.isUndefined() || unit.isString()))
            return ServiceReply::error(400, QStringLiteral("invalid_body"));
        // Replaces the old entry whole: after pct 0.4 with lastUnitUid "u1", a PUT of pct 0.5
        // alone leaves no lastUnitUid. Other fields sent are dropped.
        QJsonObject stored { { QStringLiteral("pct"), body.value(QLatin1String("pct")) } };
        if (unit.isString())
            stored.insert(QStringLiteral("lastUnitUid"), unit);
        state->progress[*user].insert(r.capture(QStringLiteral("bookId")), stored);
        return ServiceReply::json(QJsonObject { { QStringLiteral("ok"), true } });
    });
    return state;
}

} // namespace ProgressRoutes

} // namespace folivo
