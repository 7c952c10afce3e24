#include "ShareRoutes.h"

#include "ServiceDouble.h"

#include <QJsonArray>

namespace folivo {

namespace {

QString stamp(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

qsizetype indexOf(const QList<QJsonObject> &shares, const QString &key, const QString &value)
{
    for (qsizetype i = 0; i < shares.size(); ++i) {
        if (shares.at(i).value(key).toString() == value)
            return i;
    }
    return -1;
}

bool validBody(const QJsonObject &body)
{
    for (const char *key : { "threadId", "bookTitle", "title", "locale" }) {
        if (!body.value(QLatin1String(key)).isString())
            return false;
    }
    if (body.contains(QLatin1String("bookAuthor"))
        && !body.value(QLatin1String("bookAuthor")).isString())
        return false;
    return body.value(QLatin1String("turns")).isArray();
}

} // namespace

QJsonObject ShareServiceState::add(const QString &threadId, const QString &title, int turnCount)
{
    const QString id = QStringLiteral("sh%1").arg(nextId++);
    const QString at = stamp(now());
    QJsonObject share { { "id", id },
                        { "url", QStringLiteral("https://%1/s/%2").arg(linkHost, id) },
                        { "threadId", threadId },
                        { "title", title },
                        { "bookTitle", QStringLiteral("Walden") },
                        { "turnCount", turnCount },
                        { "createdAt", at },
                        { "updatedAt", at } };
    shares.prepend(share);
    return share;
}

namespace ShareRoutes {

std::shared_ptr<ShareServiceState> install(ServiceDouble &service)
{
    auto state = std::make_shared<ShareServiceState>();
    const auto unauthorized
        = [] { return ServiceReply::error(401, QStringLiteral("unauthorized")); };

    service.on(
        "POST", QStringLiteral("/api/shares"), [state, unauthorized](const ServiceRequest &r) {
            if (r.bearerToken().isEmpty())
                return unauthorized();
            const QJsonObject body = r.json().object();
            if (!validBody(body))
                return ServiceReply::error(400, QStringLiteral("invalid_body"));
            state->createBodies.append(body);
            const QString threadId = body.value(QLatin1String("threadId")).toString();
            const int turnCount = int(body.value(QLatin1String("turns")).toArray().size());
            const qsizetype at = indexOf(state->shares, QStringLiteral("threadId"), threadId);
            QJsonObject share;
            if (at < 0) {
                share = state->add(threadId, body.value(QLatin1String("title")).toString(),
                                   turnCount);
                share.insert(QStringLiteral("bookTitle"), body.value(QLatin1String("bookTitle")));
                state->shares[0] = share;
            } else {
                share = state->shares.at(at);
                share.insert(QStringLiteral("title"), body.value(QLatin1String("title")));
                share.insert(QStringLiteral("bookTitle"), body.value(QLatin1String("bookTitle")));
                share.insert(QStringLiteral("turnCount"), turnCount);
                share.insert(QStringLiteral("updatedAt"), stamp(state->now()));
                state->shares[at] = share;
            }
            return ServiceReply::json(share);
        });
    service.on("GET", QStringLiteral("/api/shares"),
               [state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   QJsonArray list;
                   for (const QJsonObject &share : std::as_const(state->shares))
                       list.append(share);
                   return ServiceReply::json(200, list);
               });
    service.on("GET", QStringLiteral("/api/shares/by-thread/{threadId}"),
               [state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   const qsizetype at = indexOf(state->shares, QStringLiteral("threadId"),
                                                r.capture(QStringLiteral("threadId")));
                   if (at < 0)
                       return ServiceReply::error(404, QStringLiteral("share_not_found"));
                   return ServiceReply::json(state->shares.at(at));
               });
    service.on("DELETE", QStringLiteral("/api/shares/{id}"),
               [state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   const qsizetype at = indexOf(state->shares, QStringLiteral("id"),
                                                r.capture(QStringLiteral("id")));
                   if (at < 0)
                       return ServiceReply::error(404, QStringLiteral("share_not_found"));
                   state->shares.removeAt(at);
                   return ServiceReply::noContent();
               });
    service.on("DELETE", QStringLiteral("/api/shares"),
               [state, unauthorized](const ServiceRequest &r) {
                   if (r.bearerToken().isEmpty())
                       return unauthorized();
                   state->shares.clear();
                   return ServiceReply::json({ { QStringLiteral("ok"), true } });
               });
    return state;
}

} // namespace ShareRoutes

} // namespace folivo
