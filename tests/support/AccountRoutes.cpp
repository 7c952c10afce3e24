/*
 * Answers account requests on a ServiceDouble out of the state in one DoubleAccounts. install
 * registers a handler per method and path, and each handler reads the JSON body or the bearer
 * token, queries or changes that state and returns a ServiceReply. The sign-in handlers hand out
 * tokens through signIn; the consent, device and account deletion handlers turn such a token back
 * into a device through caller. Because the state is shared, a change made through one route shows
 * in later requests on the others. The replies in Faults depend on no state, and the handlers use
 * unauthorized from there too.
 */
#include "AccountRoutes.h"

#include "ServiceDouble.h"

#include <QJsonArray>

namespace folivo {

namespace AccountRoutes {

namespace {

// An absent key and a value of another type both read as an empty string. A body with "code":
// 123456 as a number therefore counts as having no code, and the verify route answers 400.
QString textOf(const QJsonObject &body, const char *key)
{
    const QJsonValue value = body.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

ServiceReply emptyObject() { return ServiceReply::json(QJsonObject()); }

// The account-gone answer: 401 naming the deleted account.
ServiceReply accountDeleted(const QString &userId)
{
    return ServiceReply::json(401,
                              { { QStringLiteral("error"), QStringLiteral("account_deleted") },
                                { QStringLiteral("code"), QStringLiteral("account_deleted") },
                                { QStringLiteral("userId"), userId } });
}

// Callers pass a token fresh from signIn, so signedIn is constantly true. merged is true only
// where the verify route links an address to the account already signed in.
ServiceReply authReply(const QString &userId, const QString &token, bool merged)
{
    return ServiceReply::json({ { QStringLiteral("userId"), userId },
                                { QStringLiteral("token"), token },
                                { QStringLiteral("signedIn"), true },
                                { QStringLiteral("merged"), merged } });
}

// Writes an explicit null, so the key stays in the reply even when there is no value.
QJsonValue nullable(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

ServiceReply consentReply(const DoubleAccounts::Account &account)
{
    return ServiceReply::json({ { QStringLiteral("termsVersion"), nullable(account.termsVersion) },
                                { QStringLiteral("aiVersion"), nullable(account.aiVersion) } });
}

// The signed-in caller: the device of the request's bearer token, touched.
std::optional<DoubleAccounts::Device> caller(DoubleAccounts &accounts,
                                             const ServiceRequest &request)
{
    // The device is a copy taken before touch, so it does not reflect what touch changes. A token
    // that matches no device touches nothing, and the handlers turn the empty result into a 401.
    const std::optional<DoubleAccounts::Device> device
        = accounts.deviceForToken(QString::fromUtf8(request.bearerToken()));
    if (device)
        accounts.touch(device->token);
    return device;
}

} // namespace

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts)
{
    // The handlers capture this raw pointer. It stays valid because keep stores a copy of the
    // shared pointer beside each handler, so a new route that uses it must be wrapped in keep as
    // well.
    DoubleAccounts *a = accounts.get();
    // The routes own the state together.
    const auto keep = [accounts](auto function) {
        // This lambda is not mutable, so function is const inside it and a handler declared
        // mutable would not compile.
        return [accounts, function](const ServiceRequest &request) { return function(request); };
    };

    service.on("POST", QStringLiteral("/api/auth/email/request"),
               keep([a](const ServiceRequest &r) {
                   const QJsonObject body = r.json().object();
                   const QString email = textOf(body, "email");
                   if (!DoubleAccounts::isPlausibleEmail(email))
                       return ServiceReply::error(400, QStringLiteral("请输入有效的邮箱地址"));
                   // Only "login" and "signup" depend on whether the address is known; with
                   // another purpose, or none, the code is sent either way. Both refusals return
                   // before sendCode, so a refused request sends nothing.
                   const QString purpose = textOf(body, "purpose");
                   const bool known = a->accountByEmail(email).has_value();
                   if (purpose == QLatin1String("login") && !known)
                       return ServiceReply::error(404, QStringLiteral("not_registered"));
                   if (purpose == QLatin1String("signup") && known)
                       return ServiceReply::error(409, QStringLiteral("already_registered"));
                   a->sendCode(email);
                   return emptyObject();
               }));

    service.on(
        "POST", QStringLiteral("/api/auth/email/verify"), keep([a](const ServiceRequest &r) {
            const QJsonObject body = r.json().object();
            const QString email = textOf(body, "email");
            const QString code = textOf(body, "code");
            // Trimming serves this emptiness test only; the code check and the account lookup get
            // the text as it was sent.
            if (email.trimmed().isEmpty() || code.trimmed().isEmpty())
                return ServiceReply::error(400, QStringLiteral("邮箱和验证码不能为空"));
            // Only an accepted code may leave the switch, since everything after it signs a device
            // in. A new CodeCheck value needs its own return here, or it would carry on as if
            // accepted.
            switch (a->checkCode(email, code)) {
            case DoubleAccounts::CodeCheck::accepted:
                break;
            case DoubleAccounts::CodeCheck::missing:
            case DoubleAccounts::CodeCheck::expired:
                return ServiceReply::error(400, QStringLiteral("验证码已过期或不存在"));
            case DoubleAccounts::CodeCheck::exhausted:
                return ServiceReply::error(400, QStringLiteral("验证码尝试次数过多，已作废"));
            case DoubleAccounts::CodeCheck::wrong:
                return ServiceReply::error(400, QStringLiteral("验证码错误"));
            }
            const QString deviceId = textOf(body, "deviceId");
            const QString name = textOf(body, "deviceName");
            const QString platform = textOf(body, "platform");
            const std::optional<DoubleAccounts::Account> owner = a->accountByEmail(email);
            // The token is optional on this route: one that matches no device counts as no token
            // instead of giving a 401.
            const std::optional<DoubleAccounts::Device> signedIn
                = a->deviceForToken(QString::fromUtf8(r.bearerToken()));
            // A signed-in caller links an address no account holds yet.
            if (signedIn && !owner) {
                // The user id stays the same: a device of account u1 that verifies an unheld
                // address gets u1 back with merged true. existingOnly is not consulted on this
                // path. If the address already has an owner, the code below signs the device in to
                // the owner's account instead.
                a->setEmail(signedIn->userId, email);
                return authReply(signedIn->userId,
                                 a->signIn(signedIn->userId, deviceId, name, platform), true);
            }
            // toBool gives false for anything but a JSON true, so a string "true" still lets an
            // account be created.
            if (!owner && body.value(QLatin1String("existingOnly")).toBool())
                return ServiceReply::error(404, QStringLiteral("no_account"));
            const QString userId = owner ? owner->userId : a->createAccount(email);
            return authReply(userId, a->signIn(userId, deviceId, name, platform), false);
        }));

    service.on("POST", QStringLiteral("/api/auth/apple"), keep([a](const ServiceRequest &r) {
                   const QJsonObject body = r.json().object();
                   if (textOf(body, "identityToken") != DoubleAccounts::appleTestIdentityToken)
                       return ServiceReply::error(401, QStringLiteral("invalid_identity_token"));
                   QString userId;
                   // One test identity token is accepted, so Apple sign-ins share one account: the
                   // first creates it and later ones find it here by its provider. An empty userId
                   // after the loop means there is none yet.
                   for (const DoubleAccounts::Account &account : a->accounts()) {
                       if (account.provider == QLatin1String("apple"))
                           userId = account.userId;
                   }
                   if (userId.isEmpty())
                       userId = a->createAccount(QString(), QStringLiteral("apple"));
                   return authReply(userId,
                                    a->signIn(userId, textOf(body, "deviceId"),
                                              textOf(body, "deviceName"), textOf(body, "platform")),
                                    false);
               }));

    service.on(
        "GET", QStringLiteral("/api/auth/requirement"), keep([a](const ServiceRequest &) {
            // The flag is read on each request, so a test can change it after install.
            return ServiceReply::json({ { QStringLiteral("requireAccount"), a->requireAccount } });
        }));

    service.on("GET", QStringLiteral("/api/account/consent"), keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device)
                       return Faults::unauthorized();
                   // Relies on every signed-in device belonging to an existing account, as the
                   // result of account() is dereferenced directly.
                   return consentReply(*a->account(device->userId));
               }));

    service.on("POST", QStringLiteral("/api/account/consent"), keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device)
                       return Faults::unauthorized();
                   const QJsonObject body = r.json().object();
                   // The types are checked first because textOf would turn a missing version into
                   // an empty string. All three fields are required, even aiVersion when aiAllowed
                   // is false.
                   if (!body.value(QLatin1String("termsVersion")).isString()
                       || !body.value(QLatin1String("aiVersion")).isString()
                       || !body.value(QLatin1String("aiAllowed")).isBool())
                       return ServiceReply::error(400, QStringLiteral("invalid_body"));
                   const bool aiAllowed = body.value(QLatin1String("aiAllowed")).toBool();
                   // With termsVersion "2", aiVersion "3" and aiAllowed false, "2" is passed on
                   // with no AI version; the "3" is dropped.
                   a->setConsent(device->userId, textOf(body, "termsVersion"),
                                 aiAllowed ? std::optional(textOf(body, "aiVersion"))
                                           : std::nullopt);
                   return consentReply(*a->account(device->userId));
               }));

    service.on("POST", QStringLiteral("/api/account/consent/revoke-ai"),
               keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device)
                       return Faults::unauthorized();
                   // setConsent takes both versions at once, so the current terms version is
                   // passed back in to keep it.
                   a->setConsent(device->userId, a->account(device->userId)->termsVersion,
                                 std::nullopt);
                   return emptyObject();
               }));

    service.on("POST", QStringLiteral("/api/auth/signout"), keep([a](const ServiceRequest &r) {
                   // Goes straight to revokeToken, whose result alone decides between success and
                   // 401.
                   if (!a->revokeToken(QString::fromUtf8(r.bearerToken())))
                       return Faults::unauthorized();
                   return emptyObject();
               }));

    service.on("DELETE", QStringLiteral("/api/account"), keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device)
                       return Faults::unauthorized();
                   a->deleteAccount(device->userId);
                   return ServiceReply::noContent();
               }));

    service.on("GET", QStringLiteral("/api/devices"), keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device) {
                       // The session check of a device of a deleted account.
                       const std::optional<QString> deleted
                           = a->deletedAccountForToken(QString::fromUtf8(r.bearerToken()));
                       // Reached only when the token matches no signed-in device. Of the routes
                       // here, only this one tells a deleted account apart; the others give the
                       // plain 401.
                       if (deleted && a->answersAccountGone)
                           return accountDeleted(*deleted);
                       return Faults::unauthorized();
                   }
                   QJsonArray list;
                   // caller has already touched the requesting device, so the list is read after
                   // that update.
                   for (const DoubleAccounts::Device &d : a->devices(device->userId)) {
                       list.append(QJsonObject {
                           { QStringLiteral("id"), d.id },
                           { QStringLiteral("name"), d.name },
                           { QStringLiteral("platform"), d.platform },
                           { QStringLiteral("lastSeenAt"),
                             d.lastSeenAt.toUTC().toString(Qt::ISODateWithMs) },
                           { QStringLiteral("isCurrent"), d.token == device->token } });
                   }
                   return ServiceReply::json({ { QStringLiteral("devices"), list } });
               }));

    service.on("DELETE", QStringLiteral("/api/devices/{id}"), keep([a](const ServiceRequest &r) {
                   const std::optional<DoubleAccounts::Device> device = caller(*a, r);
                   if (!device)
                       return Faults::unauthorized();
                   // The id is passed together with the caller's user id, and a refusal by
                   // removeDevice becomes a 404.
                   if (!a->removeDevice(device->userId, r.capture(QStringLiteral("id"))))
                       return ServiceReply::error(404, QStringLiteral("device_not_found"));
                   return ServiceReply::noContent();
               }));
}

namespace Faults {

ServiceReply unauthorized() { return ServiceReply::error(401, QStringLiteral("unauthorized")); }

ServiceReply accountRequired()
{
    return ServiceReply::error(403, QStringLiteral("account_required"));
}

// Shares status 403 with accountRequired; the error text and the extra header set it apart.
ServiceReply consentRejected()
{
    return ServiceReply::error(403, QStringLiteral("consent_required"))
        .withHeader("X-Folivo-Consent", "required");
}

ServiceReply badGateway() { return ServiceReply::error(502, QStringLiteral("bad_gateway")); }

// Built with json rather than error, so that the marker stands under "code". It shares status 503
// with unavailable, and only the body tells the two apart.
ServiceReply authUnavailable()
{
    return ServiceReply::json(
        503, QJsonObject { { QStringLiteral("code"), QStringLiteral("auth_unavailable") } });
}

ServiceReply unavailable() { return ServiceReply::error(503, QStringLiteral("unavailable")); }

ServiceReply stall() { return ServiceReply::stall(); }

} // namespace Faults

} // namespace AccountRoutes

} // namespace folivo
