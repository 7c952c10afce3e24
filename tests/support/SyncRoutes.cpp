/*
 * Registers the HTTP handlers of the sync API on a test server and turns each request into calls
 * on a shared SyncServiceState. A request first has to resolve to a user through DoubleAccounts,
 * then passes through the state's faults, and only then reaches its handler, which checks the body
 * or query and lets the state do the work. The handlers hold shared pointers to the accounts and
 * the state, so both live at least as long as the registered routes. Most rules of the model live
 * in the state; this layer mainly maps malformed bodies, a lacking plan and unusable cursors to
 * 400, 404 and 410.
 */
#include "SyncRoutes.h"

#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "SyncServiceState.h"

#include <QJsonDocument>
#include <QPointer>

namespace folivo {

namespace SyncRoutes {

namespace {

// The fallback is a ceiling as well as a default: with a fallback of 500, "limit=20" gives 20 and
// "limit=700" gives 500, while a missing, non-numeric, zero or negative limit gives 500. Zero must
// not get through, as a page of no entities would hand back a cursor that makes no progress.
int pageLimit(const ServiceRequest &request, int fallback)
{
    bool ok = false;
    const int limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
    return ok && limit > 0 ? std::min({ limit, 1000, fallback }) : fallback;
}

} // namespace

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state)
{
    // The state is shared and can outlive the server, so the callback keeps a QPointer, which
    // turns null when the server is destroyed, rather than a plain reference.
    QPointer<ServiceDouble> server(&service);
    state->faults.refuseConnections = [server] {
        if (server)
            server->refuseConnections(100);
    };
    // Runs the endpoint's handler for the caller's account through the
    // faults given for it, or answers 401.
    const auto forAccount = [accounts, state](const QString &endpoint, auto handler) {
        // Captured by value because the returned handler runs long after install has returned.
        return [accounts, state, endpoint, handler](const ServiceRequest &request) {
            const std::optional<QString> user = accounts->userForRequest(request);
            // Checked before the faults, so an unauthenticated request is answered 401 without
            // reaching them.
            if (!user)
                return ServiceReply::error(401, QStringLiteral("unauthorized"));
            // The handler is passed as a callback, so the faults decide about the reply around it.
            // It captures the user and the request by reference and is therefore valid only during
            // this call; it must not be kept for later.
            return state->faults.answer(
                endpoint, *user, [&] { return ServiceReply(handler(*user, request)); }, state->now,
                request.queryValue(QStringLiteral("cursor")));
        };
    };
    service.on(
        "GET", QStringLiteral("/api/sync/v1/status"),
        forAccount(QStringLiteral("status"), [state](const QString &user, const ServiceRequest &) {
            // Usage is the compact JSON size of every stored entity, deleted ones included since
            // they stay in the map, plus the bytes of the user's files.
            qint64 used = 0;
            for (const QJsonObject &e : std::as_const(state->account(user).entities))
                used += QJsonDocument(e).toJson(QJsonDocument::Compact).size();
            used += state->files.usedBytes(user);
            const bool enabled = state->account(user).consent.value("enabled").toBool(false);
            // A preset body replaces only the model's answer: authentication and the faults have
            // already been applied by this point.
            if (state->statusBody)
                return ServiceReply::raw(200, *state->statusBody, "application/json");
            QJsonObject status { { "available", state->available },
                                 { "enabled", enabled },
                                 { "mode", "full" },
                                 { "quotaBytes", state->files.quotaBytes },
                                 { "usedBytes", used },
                                 { "reservedBytes", state->files.reservedBytes(user) } };
            if (state->account(user).graceUntil)
                status.insert("graceUntil", *state->account(user).graceUntil);
            state->cloudSpace.describe(status, user, state->account(user).entities);
            return ServiceReply::json(status);
        }));
    service.on("GET", QStringLiteral("/api/sync/v1/retention-plan"),
               forAccount(QStringLiteral("retention-plan"),
                          [state](const QString &user, const ServiceRequest &) {
                              // retentionPlan() builds a plan even without a grace period, so the
                              // 404 has to be decided here. The POST route leaves that check to
                              // saveKeepList().
                              if (!state->account(user).graceUntil)
                                  return ServiceReply::error(
                                      404, QStringLiteral("retention_plan_not_found"));
                              return ServiceReply::json(state->retentionPlan(user));
                          }));
    service.on("POST", QStringLiteral("/api/sync/v1/retention-plan"),
               forAccount(QStringLiteral("retention-plan"),
                          [state](const QString &user, const ServiceRequest &request) {
                              const QJsonDocument body = QJsonDocument::fromJson(request.body);
                              if (!body.isObject())
                                  return ServiceReply::error(400, QStringLiteral("invalid_body"));
                              return state->saveKeepList(user, body.object());
                          }));
    service.on("POST", QStringLiteral("/api/sync/v1/consent"),
               forAccount(QStringLiteral("consent"),
                          [state, accounts](const QString &user, const ServiceRequest &request) {
                              const QJsonDocument body = QJsonDocument::fromJson(request.body);
                              const QJsonObject record = body.object();
                              // Both named fields must be present with the right type, and the
                              // size check then rules out any further field. The record is stored
                              // and echoed unchanged, so nothing unexpected may pass here.
                              if (!body.isObject() || record.size() != 2
                                  || !record.value("enabled").isBool()
                                  || !record.value("consentVersion").isString())
                                  return ServiceReply::error(400, QStringLiteral("invalid_body"));
                              SyncServiceState::Account &account = state->account(user);
                              account.consent = record;
                              ++account.consentPosts;
                              // Takes what follows the first space: "Bearer abc" has its space at
                              // 6, so the token is "abc". Without a space indexOf gives -1 and the
                              // whole header is used.
                              const QByteArray authorization = request.header("Authorization");
                              const QString token = QString::fromUtf8(
                                  authorization.mid(authorization.indexOf(' ') + 1));
                              // The account's consent is updated even when the token belongs to no
                              // known device; only the per-device record is skipped then.
                              if (const auto device = accounts->deviceForToken(token))
                                  account.deviceConsents.insert(device->id, record);
                              // Called after both the account and the device record are in place,
                              // so a listener that saves the state sees them together.
                              if (state->onChanged)
                                  state->onChanged();
                              return ServiceReply::json(record);
                          }));
    service.on("POST", QStringLiteral("/api/sync/v1/migration/complete"),
               forAccount(QStringLiteral("migration/complete"),
                          [state](const QString &user, const ServiceRequest &) {
                              ++state->account(user).migrationCompletions;
                              if (state->onChanged)
                                  state->onChanged();
                              return ServiceReply::json(QJsonObject());
                          }));
    service.on("POST", QStringLiteral("/api/sync/v1/mutations"),
               forAccount(QStringLiteral("mutations"),
                          [state](const QString &user, const ServiceRequest &request) {
                              const QJsonDocument body = QJsonDocument::fromJson(request.body);
                              // Only the envelope is checked here. An element that is not an
                              // object becomes an empty operation in applyBatch() and gets its own
                              // "rejected" result, so one bad operation does not turn the whole
                              // batch into a 400.
                              if (!body.isObject() || !body.object().value("operations").isArray())
                                  return ServiceReply::error(400, QStringLiteral("invalid_body"));
                              return ServiceReply::json(state->applyBatch(user, body.object()));
                          }));
    service.on("GET", QStringLiteral("/api/sync/v1/bootstrap"),
               forAccount(QStringLiteral("bootstrap"),
                          [state](const QString &user, const ServiceRequest &request) {
                              return ServiceReply::json(state->bootstrapPage(
                                  user, request.queryValue(QStringLiteral("cursor")),
                                  pageLimit(request, state->bootstrapPageSize)));
                          }));
    service.on("GET", QStringLiteral("/api/sync/v1/changes"),
               forAccount(QStringLiteral("changes"),
                          [state](const QString &user, const ServiceRequest &request) {
                              const std::optional<QJsonObject> page = state->changesPage(
                                  user, request.queryValue(QStringLiteral("cursor")),
                                  pageLimit(request, state->bootstrapPageSize));
                              // No page covers a missing or malformed cursor as well as one that
                              // is too old; the client gets the same 410 for each.
                              if (!page)
                                  return ServiceReply::error(410, QStringLiteral("cursor_expired"));
                              return ServiceReply::json(*page);
                          }));
}

} // namespace SyncRoutes

} // namespace folivo
