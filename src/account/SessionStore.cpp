#include "account/SessionStore.h"
#include "platform/CancellationToken.h"
#include "platform/Json.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/DeviceIdentity.h"
#include "service/ResponseInspector.h"
#include "service/ServiceTransport.h"
#include "telemetry/Analytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

namespace folivo {

using namespace std::chrono_literals;

namespace {

const QString aiConsentedKey = QStringLiteral("aiDataSharingConsented");
const QString extendAnswerKey = QStringLiteral("defaultExtendAnswer");
const QString requireAccountKey = QStringLiteral("lastRequireAccountAnswer");
const QString legacyConsentKey = QStringLiteral("folivo.legacyConsentMigrated");
const QString termsVersionPrefix = QStringLiteral("folivo.accountTermsVersion.");
const QString aiVersionPrefix = QStringLiteral("folivo.accountAIConsentVersion.");
const QString accountConsentPrefix = QStringLiteral("folivo.accountConsent.");
const QString accountAIConsentPrefix = QStringLiteral("folivo.accountAIConsent.");
const QString emailRequestPath = QStringLiteral("api/auth/email/request");
const QString emailVerifyPath = QStringLiteral("api/auth/email/verify");
const QString applePath = QStringLiteral("api/auth/apple");

std::optional<QString> optionalString(const QJsonObject &object, const char *key, bool *valid)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        *valid = false;
        return std::nullopt;
    }
    return value.toString();
}

// The failure of a sign-in, consent or deletion request as the views see it.
Error errorOf(const APIError &error)
{
    if (error.kind() == APIError::Kind::httpError)
        return Error(SessionStore::httpErrorDomain, error.statusCode(), error.errorDescription());
    return Error(SessionStore::serviceErrorDomain, int(error.kind()), error.errorDescription());
}

Error decodingFailure()
{
    return errorOf(APIError::decodingError(
        Error(QStringLiteral("folivo.json"), 0, QStringLiteral("unexpected reply"))));
}

// The stored session as the keychain holds it.
struct Items
{
    std::optional<QString> token;
    std::optional<QString> userId;
    std::optional<QString> appleEmail;
    std::optional<QString> appleName;
    std::optional<QString> userEmail;
    std::optional<QString> authProvider;
    std::optional<QString> signedIn;
};

struct PersistOutcome
{
    KeychainStatus status = KeychainStatus::Success;
    // No credential store answered: the session is held for this run only.
    bool processOnly = false;
};

bool isCurrent(const std::optional<QString> &version)
{
    return version && *version == SessionStore::consentVersion;
}

} // namespace

std::optional<SessionStore::AuthResponse> SessionStore::AuthResponse::fromJson(const QJsonObject &o)
{
    const QJsonValue userId = o.value(QLatin1String("userId"));
    const QJsonValue token = o.value(QLatin1String("token"));
    const QJsonValue signedIn = o.value(QLatin1String("signedIn"));
    const QJsonValue merged = o.value(QLatin1String("merged"));
    if (!userId.isString() || !token.isString() || !signedIn.isBool())
        return std::nullopt;
    if (!merged.isUndefined() && !merged.isNull() && !merged.isBool())
        return std::nullopt;
    // A token that could not travel in a header is no token.
    if (!isUsableToken(token.toString()) || userId.toString().isEmpty())
        return std::nullopt;
    AuthResponse reply;
    reply.userId = userId.toString();
    reply.token = token.toString();
    reply.signedIn = signedIn.toBool();
    if (merged.isBool())
        reply.merged = merged.toBool();
    return reply;
}

std::optional<SessionStore::Consent> SessionStore::Consent::fromJson(const QJsonObject &o)
{
    bool valid = true;
    Consent consent;
    consent.termsVersion = optionalString(o, "termsVersion", &valid);
    consent.aiVersion = optionalString(o, "aiVersion", &valid);
    if (!valid)
        return std::nullopt;
    return consent;
}

bool SessionStore::isUsableToken(const QString &token)
{
    if (token.isEmpty())
        return false;
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

SessionStore::SessionStore(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_keychainThread(std::make_unique<QThreadPool>())
    , m_memoryStatus(*m_services.token)
{
    Q_ASSERT(m_services.transport && m_services.api && m_services.defaults && m_services.keychain
             && m_services.center && m_services.token);
    // One thread: keychain transactions never interleave.
    m_keychainThread->setMaxThreadCount(1);
    NotificationCenter &center = *m_services.center;
    center.addObserver(
        ResponseInspector::consentRejectedNotification, this,
        [this](const Notification &n) { handleConsentRejectedNotification(n); },
        NotificationCenter::Delivery::ContextThread);
    center.addObserver(
        AuthTokenStore::unauthorizedNotification, this,
        [this](const Notification &n) { handleUnauthorizedNotification(n); },
        NotificationCenter::Delivery::ContextThread);
    center.addObserver(
        AuthTokenStore::accountRequiredNotification, this,
        // Handled as a task of its own, after the post.
        [this](const Notification &) {
            QMetaObject::invokeMethod(this, &SessionStore::handleAccountRequired,
                                      Qt::QueuedConnection);
        },
        NotificationCenter::Delivery::ContextThread);
}

SessionStore::~SessionStore()
{
    *m_alive = false;
    m_services.center->removeObservers(this);
    m_keychainThread->waitForDone();
}

// ---------------------------------------------------------------- published

void SessionStore::setWasDeviceRemoved(bool removed)
{
    if (m_wasDeviceRemoved == removed)
        return;
    m_wasDeviceRemoved = removed;
    if (!removed)
        m_wasAccountDeleted = false;
    Q_EMIT wasDeviceRemovedChanged();
    Q_EMIT sessionChanged();
}

QString SessionStore::signedOutNotice() const
{
    if (wasAccountDeleted())
        return tr("Your account was deleted on another device, so you were signed out. Its books "
                  "on this computer are in your library here, and the account you sign in to "
                  "next takes them in.");
    return tr("You were signed out. Sign in again and cloud tasks resume on their own. Your local "
              "files are still here.");
}

std::optional<QString> SessionStore::token() const { return m_services.token->token(); }

bool SessionStore::aiConsented() const
{
    return m_services.defaults->boolean(aiConsentedKey, false);
}

std::optional<bool> SessionStore::knownMemoryEnabled() const { return m_memoryStatus.current(); }

QString SessionStore::displayEmail() const
{
    if (m_userEmail && !m_userEmail->isEmpty())
        return *m_userEmail;
    return m_appleEmail.value_or(QString());
}

void SessionStore::setUserId(std::optional<QString> userId)
{
    const bool changed = m_userId != userId;
    m_userId = std::move(userId);
    // Every assignment re-reads the stored user for the crash reporter.
    if (m_services.updateCrashReporterUser)
        m_services.updateCrashReporterUser();
    if (changed) {
        Q_EMIT userIdChanged();
        Q_EMIT sessionChanged();
    }
}

void SessionStore::setIsSignedIn(bool signedIn)
{
    if (m_isSignedIn == signedIn)
        return;
    m_isSignedIn = signedIn;
    Q_EMIT isSignedInChanged();
    Q_EMIT sessionChanged();
    if (m_bootstrapped)
        Q_EMIT signedInChanged(signedIn);
}

void SessionStore::setHasToken(bool hasToken)
{
    if (m_hasToken == hasToken)
        return;
    m_hasToken = hasToken;
    Q_EMIT hasTokenChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::setAccountRequired(bool required)
{
    if (m_isAccountRequired == required)
        return;
    m_isAccountRequired = required;
    Q_EMIT isAccountRequiredChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::setBootstrapped()
{
    if (m_bootstrapped)
        return;
    m_bootstrapped = true;
    Q_EMIT bootstrappedChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::setIdentity(std::optional<QString> appleEmail, std::optional<QString> appleName,
                               std::optional<QString> userEmail,
                               std::optional<QString> authProvider)
{
    if (m_appleEmail == appleEmail && m_appleName == appleName && m_userEmail == userEmail
        && m_authProvider == authProvider)
        return;
    m_appleEmail = std::move(appleEmail);
    m_appleName = std::move(appleName);
    m_userEmail = std::move(userEmail);
    m_authProvider = std::move(authProvider);
    Q_EMIT identityChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::setConsentState(bool ready, AIConsentState state)
{
    if (m_consentReady == ready && m_aiConsentState == state)
        return;
    m_consentReady = ready;
    m_aiConsentState = state;
    Q_EMIT consentChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::writeAIConsented(bool consented)
{
    if (m_services.defaults->setValue(aiConsentedKey, consented))
        Q_EMIT consentChanged();
}

void SessionStore::track(const QString &event, const QVariantMap &properties)
{
    if (m_services.analytics)
        m_services.analytics->track(event, properties);
}

// ---------------------------------------------------------------- start-up

QCoro::Task<void> SessionStore::bootstrap()
{
    if (m_bootstrapFuture) {
        const QFuture<void> running = *m_bootstrapFuture;
        co_await running;
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_bootstrapFuture = promise->future();
    const std::shared_ptr<bool> alive = m_alive;
    co_await runBootstrap();
    if (*alive)
        m_bootstrapFuture.reset();
    promise->finish();
}

QCoro::Task<void> SessionStore::untilBootstrapped()
{
    if (m_bootstrapped)
        co_return;
    co_await qCoro(this, &SessionStore::bootstrappedChanged);
}

QCoro::Task<void> SessionStore::runBootstrap()
{
    const std::shared_ptr<bool> alive = m_alive;
    Keychain *keychain = m_services.keychain;
    auto readAll = [keychain] {
        Items items;
        items.token = keychain->readString(Keychain::tokenKey);
        items.userId = keychain->readString(Keychain::userIdKey);
        items.appleEmail = keychain->readString(Keychain::appleEmailKey);
        items.appleName = keychain->readString(Keychain::appleNameKey);
        items.userEmail = keychain->readString(Keychain::userEmailKey);
        items.authProvider = keychain->readString(Keychain::authProviderKey);
        items.signedIn = keychain->readString(Keychain::signedInKey);
        return items;
    };
    const QFuture<Items> reading = QtConcurrent::run(m_keychainThread.get(), std::move(readAll));
    Items items = co_await reading;
    if (!*alive)
        co_return;

    // A token a session end could not remove stays signed out; a token that
    // could not travel in a header is no token.
    std::optional<QString> token = items.token;
    if (token && !token->isEmpty()) {
        const QString unremoved = m_services.defaults->string(unremovedTokenKey);
        if (!isUsableToken(*token)
            || (!unremoved.isEmpty() && AccountSyncStorage::sha256Hex(*token) == unremoved))
            token.reset();
    }
    if (!token || token->isEmpty()) {
        setHasToken(false);
        setAccountRequired(false);
        setConsentState(false, AIConsentState::pending);
        writeAIConsented(false);
        setBootstrapped();
        co_return;
    }

    m_services.token->setToken(*token);
    setUserId(items.userId);
    setIdentity(items.appleEmail, items.appleName, items.userEmail, items.authProvider);
    setIsSignedIn(items.signedIn == QLatin1String("1"));
    if (m_isSignedIn && items.userId)
        recordAccountAddress(*items.userId, items.userEmail ? items.userEmail : items.appleEmail);
    setHasToken(true);
    if (m_isSignedIn) {
        setAccountRequired(false);
    } else {
        const bool required = co_await fetchAccountRequirement();
        if (!*alive)
            co_return;
        setAccountRequired(required);
    }
    if (m_isSignedIn) {
        co_await syncConsent(false);
        if (!*alive)
            co_return;
    }
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    if (m_isSignedIn)
        prefetchAccountSettings();
    setBootstrapped();
}

QCoro::Task<void> SessionStore::prefetchAccountSettings()
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await refreshDefaultExtendAnswer();
    if (!*alive)
        co_return;
    const std::optional<QString> token = m_services.token->token();
    if (!token)
        co_return;
    const APIResult<bool> enabled = co_await m_services.api->fetchMemoryEnabled(4000ms);
    if (!*alive || !enabled)
        co_return;
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token)
        co_return;
    m_memoryStatus.write(*enabled);
}

void SessionStore::applySignedInState(bool signedIn)
{
    setIsSignedIn(signedIn);
    setHasToken(true);
    setAccountRequired(false);
    refreshDefaultExtendAnswer();
}

void SessionStore::handleConsentRejectedNotification(const Notification &notification)
{
    if (notification.object.typeId() != QMetaType::QString)
        return;
    handleConsentRejected(notification.object.toString());
}

QCoro::Task<void> SessionStore::handleConsentRejected(QString token)
{
    const std::optional<QString> cached = m_services.token->token();
    if (!cached || *cached != token)
        co_return;
    if (!m_isSignedIn || m_reconcilingRejectedConsent)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    m_reconcilingRejectedConsent = true;
    co_await syncConsent(true);
    if (*alive)
        m_reconcilingRejectedConsent = false;
}

// ---------------------------------------------------------------- requests

QCoro::Task<APIResult<QJsonObject>>
SessionStore::sendRequest(QString path, std::optional<QByteArray> body, bool authorized)
{
    return sendRequest(std::move(path), std::move(body), authorized, CancellationToken());
}

QCoro::Task<APIResult<QJsonObject>> SessionStore::sendRequest(QString path,
                                                              std::optional<QByteArray> body,
                                                              bool authorized,
                                                              CancellationToken cancel)
{
    ServiceCall call;
    call.url = m_services.transport->endpoint(path);
    call.method = "POST";
    call.idleTimeout = 60s;
    call.token = authorized ? ServiceCall::Token::Session : ServiceCall::Token::None;
    call.retries = true;
    call.retryRefusedConnections = false;
    call.notices = ServiceCall::Notices::Pipeline;
    if (body && (path == applePath || path == emailVerifyPath)) {
        // The sign-in bodies name the device they sign in.
        QJsonParseError error;
        QJsonDocument document = QJsonDocument::fromJson(*body, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            QJsonObject object = document.object();
            object.insert(QStringLiteral("deviceName"), DeviceIdentity::computerName());
            object.insert(QStringLiteral("platform"), DeviceIdentity::platform());
            object.insert(QStringLiteral("appVersion"), DeviceIdentity::appVersion());
            body = Json::qtCompact(object);
        }
    }
    call.body = std::move(body);

    const APIResult<ServiceResponse> result
        = co_await m_services.transport->send(std::move(call), std::move(cancel));
    if (!result)
        co_return result.error();
    const ServiceResponse &response = *result;

    if (path == emailRequestPath || path == emailVerifyPath) {
        const std::optional<QJsonObject> object = response.jsonObject();
        const QJsonValue code = object ? object->value(QLatin1String("code")) : QJsonValue();
        QVariantMap properties;
        properties.insert(QStringLiteral("http_status"), response.statusCode);
        properties.insert(QStringLiteral("stage"),
                          response.isSuccess() ? QStringLiteral("success")
                                               : QStringLiteral("failure"));
        properties.insert(QStringLiteral("code"), code.isString() ? code.toString() : QString());
        properties.insert(QStringLiteral("request_id"),
                          QString::fromUtf8(response.header("X-Request-ID")));
        track(path.endsWith(QLatin1String("request")) ? QStringLiteral("auth_email_request_result")
                                                      : QStringLiteral("auth_email_verify_result"),
              properties);
    }

    if (!response.isSuccess())
        co_return ServiceTransport::httpFailure(response);
    if (response.body.trimmed().isEmpty())
        co_return QJsonObject();
    const std::optional<QJsonObject> object = response.jsonObject();
    if (!object)
        co_return APIError::decodingError(
            Error(QStringLiteral("folivo.json"), 0, QStringLiteral("the reply is not an object")));
    co_return *object;
}

QCoro::Task<Expected<QByteArray>>
SessionStore::serviceGet(QString path, std::optional<QString> token, bool inspect, int *status)
{
    ServiceCall call;
    call.url = m_services.transport->endpoint(path);
    call.method = "GET";
    call.deadline = 4000ms;
    if (token) {
        call.token = ServiceCall::Token::Explicit;
        call.explicitToken = *token;
    } else {
        call.token = ServiceCall::Token::None;
    }
    call.notices = inspect ? ServiceCall::Notices::Inspector : ServiceCall::Notices::None;
    const APIResult<ServiceResponse> result = co_await m_services.transport->send(std::move(call));
    if (!result) {
        *status = 0;
        co_return errorOf(result.error());
    }
    *status = result->statusCode;
    co_return result->body;
}

// ---------------------------------------------------------------- session check

void SessionStore::handleUnauthorizedNotification(const Notification &notification)
{
    std::optional<QString> token;
    if (notification.object.typeId() == QMetaType::QString)
        token = notification.object.toString();
    const QVariant route = notification.userInfo.value(QStringLiteral("route"));
    const QVariant requestId = notification.userInfo.value(QStringLiteral("request_id"));
    verifySession(
        token, route.typeId() == QMetaType::QString ? route.toString() : QStringLiteral("unknown"),
        requestId.typeId() == QMetaType::QString ? requestId.toString() : QString());
}

QCoro::Task<void> SessionStore::verifySession(std::optional<QString> token, QString route,
                                              QString requestId)
{
    if (m_isHandlingUnauthorized)
        co_return;
    const std::optional<QString> cached = m_services.token->token();
    if (!cached || !token || *cached != *token)
        co_return;
    m_isHandlingUnauthorized = true;
    const std::shared_ptr<bool> alive = m_alive;

    ServiceCall call;
    call.url = m_services.transport->endpoint(QStringLiteral("api/devices"));
    call.method = "GET";
    call.deadline = 8000ms;
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    // The check's own 401 must not start another check.
    call.notices = ServiceCall::Notices::None;
    const APIResult<ServiceResponse> result = co_await m_services.transport->send(std::move(call));
    if (!*alive)
        co_return;

    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token) {
        m_isHandlingUnauthorized = false;
        co_return;
    }
    const int status = result ? result->statusCode : 0;
    QVariantMap properties;
    properties.insert(QStringLiteral("stage"),
                      status == 401 ? QStringLiteral("invalid") : QStringLiteral("retained"));
    properties.insert(QStringLiteral("http_status"), status);
    properties.insert(QStringLiteral("route"), route);
    properties.insert(QStringLiteral("request_id"), requestId);
    track(QStringLiteral("auth_session_check"), properties);
    if (status == 401) {
        co_await forceSignOut(route, requestId,
                              result ? deletedSessionUser(*result) : std::nullopt);
        if (!*alive)
            co_return;
    }
    m_isHandlingUnauthorized = false;
}

std::optional<QString> SessionStore::deletedSessionUser(const ServiceResponse &response) const
{
    const std::optional<QJsonObject> body = response.jsonObject();
    if (!body)
        return std::nullopt;
    const QJsonObject &object = *body;
    const QJsonValue code = object.value(QLatin1String("code"));
    const QJsonValue error = object.value(QLatin1String("error"));
    if (code.toString() != accountDeletedCode && error.toString() != accountDeletedCode)
        return std::nullopt;
    // Only the account this session is signed in as: an answer naming
    // another moves nothing of this one's.
    const QJsonValue named = object.value(QLatin1String("userId"));
    const std::optional<QString> user
        = m_services.storage ? m_services.storage->currentUserId() : m_userId;
    if (!named.isString() || !user || user->isEmpty() || named.toString() != *user)
        return std::nullopt;
    return *user;
}

QCoro::Task<void> SessionStore::forceSignOut(QString route, QString requestId,
                                             std::optional<QString> deletedUser)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("route"), route);
    properties.insert(QStringLiteral("http_status"), 401);
    properties.insert(QStringLiteral("request_id"), requestId);
    track(QStringLiteral("signed_out_forced"), properties);
    m_wasAccountDeleted = deletedUser.has_value();
    if (m_wasDeviceRemoved && m_wasAccountDeleted)
        Q_EMIT wasDeviceRemovedChanged();
    setWasDeviceRemoved(true);
    // The account went on another device: this one ends it as the deleting
    // device does, its books kept here.
    co_await clearLocalSession(deletedUser.has_value(), deletedUser);
}

void SessionStore::handleAccountRequired()
{
    if (m_isHandlingAccountRequired)
        return;
    m_isHandlingAccountRequired = true;
    setIsSignedIn(false);
    setAccountRequired(true);
    setBootstrapped();
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    m_isHandlingAccountRequired = false;
}

// ---------------------------------------------------------------- sign-in

QCoro::Task<Expected<void>> SessionStore::requestEmailCode(QString email,
                                                           std::optional<QString> purpose)
{
    QJsonObject body { { QStringLiteral("email"), email } };
    if (purpose)
        body.insert(QStringLiteral("purpose"), *purpose);
    const APIResult<QJsonObject> reply
        = co_await sendRequest(emailRequestPath, Json::qtCompact(body), false);
    if (!reply)
        co_return errorOf(reply.error());
    track(QStringLiteral("signin_email_request"));
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> SessionStore::verifyEmailCode(QString email, QString code,
                                                          bool acceptAgreements, bool existingOnly)
{
    Keychain *keychain = m_services.keychain;
    auto ensureDevice = [keychain] { return DeviceIdentity::ensure(*keychain); };
    const QFuture<QString> device
        = QtConcurrent::run(m_keychainThread.get(), std::move(ensureDevice));
    const QString deviceId = co_await device;
    QJsonObject body { { QStringLiteral("email"), email },
                       { QStringLiteral("code"), code },
                       { QStringLiteral("deviceId"), deviceId } };
    if (existingOnly)
        body.insert(QStringLiteral("existingOnly"), true);
    PendingLogin context;
    context.provider = QStringLiteral("email");
    // Shown as "Signed In As" on every device alike, whatever the letter case
    // or spaces typed here.
    context.email = email.trimmed().toLower();
    context.acceptAgreements = acceptAgreements;
    context.isSignup = acceptAgreements && !existingOnly;
    co_return co_await authenticate(emailVerifyPath, Json::qtCompact(body), std::move(context));
}

QCoro::Task<Expected<void>> SessionStore::signInWithApple(QString identityToken, QString nonce,
                                                          std::optional<QString> email,
                                                          std::optional<QString> fullName,
                                                          bool acceptAgreements)
{
    Keychain *keychain = m_services.keychain;
    auto ensureDevice = [keychain] { return DeviceIdentity::ensure(*keychain); };
    const QFuture<QString> device
        = QtConcurrent::run(m_keychainThread.get(), std::move(ensureDevice));
    const QString deviceId = co_await device;
    // This platform has no store sandbox to tell.
    const QJsonObject body { { QStringLiteral("identityToken"), identityToken },
                             { QStringLiteral("nonce"), nonce },
                             { QStringLiteral("deviceId"), deviceId },
                             { QStringLiteral("isSandbox"), false } };
    PendingLogin context;
    context.provider = QStringLiteral("apple");
    context.email = std::move(email);
    context.fullName = std::move(fullName);
    context.acceptAgreements = acceptAgreements;
    context.isSignup = false;
    co_return co_await authenticate(applePath, Json::qtCompact(body), std::move(context));
}

QCoro::Task<Expected<void>> SessionStore::authenticate(QString path, QByteArray body,
                                                       PendingLogin context)
{
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply = co_await sendRequest(path, std::move(body), true);
    if (!*alive)
        co_return Expected<void>();
    if (!reply)
        co_return errorOf(reply.error());
    std::optional<AuthResponse> decoded = AuthResponse::fromJson(*reply);
    if (!decoded)
        co_return decodingFailure();
    co_return co_await completeLogin(std::move(*decoded), std::move(context));
}

QCoro::Task<Expected<void>> SessionStore::completeLogin(AuthResponse reply, PendingLogin context)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool apple = context.provider == QLatin1String("apple");
    // Another account than the one stored (the account-required path keeps
    // the keychain): the earlier identity goes with this login, so its
    // e-mail or provider never shows under the new one.
    Keychain *keychain = m_services.keychain;
    auto readUser = [keychain] { return keychain->readString(Keychain::userIdKey); };
    const QFuture<std::optional<QString>> reading
        = QtConcurrent::run(m_keychainThread.get(), std::move(readUser));
    const std::optional<QString> storedUser = co_await reading;
    if (!*alive)
        co_return Expected<void>();
    const std::optional<QString> knownUser = storedUser ? storedUser : m_userId;
    const bool otherAccount = knownUser && !knownUser->isEmpty() && *knownUser != reply.userId;
    const std::optional<QString> priorProvider = otherAccount ? std::nullopt : m_authProvider;

    // A folder here of another account with this address is a deleted
    // account's: its books are taken in before the new account's storage
    // is, whether or not this device heard of the deletion.
    const std::optional<QString> address = context.email;
    if (address && !address->trimmed().isEmpty() && m_services.takeInAccountsOfAddress) {
        co_await m_services.takeInAccountsOfAddress(reply.userId,
                                                    AccountSyncStorage::addressHash(*address));
        if (!*alive)
            co_return Expected<void>();
    }

    Writes extras;
    if (otherAccount) {
        for (const QString &key : { Keychain::appleEmailKey, Keychain::appleNameKey,
                                    Keychain::userEmailKey, Keychain::authProviderKey })
            extras.append({ key, std::nullopt });
    }
    const bool hasName = context.fullName && !context.fullName->isEmpty();
    if (apple) {
        if (context.email)
            extras.append({ Keychain::appleEmailKey, *context.email });
        if (hasName)
            extras.append({ Keychain::appleNameKey, *context.fullName });
        extras.append({ Keychain::authProviderKey, QStringLiteral("apple") });
    } else {
        if (context.email)
            extras.append({ Keychain::userEmailKey, *context.email });
        if (priorProvider != QLatin1String("apple"))
            extras.append({ Keychain::authProviderKey, QStringLiteral("email") });
    }

    const Expected<bool> persisted = co_await persistIdentity(reply, std::move(extras));
    if (!*alive)
        co_return Expected<void>();
    if (!persisted)
        co_return persisted.error();

    // Published identity.
    std::optional<QString> appleEmail = otherAccount ? std::nullopt : m_appleEmail;
    std::optional<QString> appleName = otherAccount ? std::nullopt : m_appleName;
    std::optional<QString> userEmail = otherAccount ? std::nullopt : m_userEmail;
    std::optional<QString> provider = priorProvider;
    if (apple) {
        if (context.email)
            appleEmail = context.email;
        if (hasName)
            appleName = context.fullName;
        provider = QStringLiteral("apple");
    } else {
        if (context.email)
            userEmail = context.email;
        if (provider != QLatin1String("apple"))
            provider = QStringLiteral("email");
    }
    setIdentity(appleEmail, appleName, userEmail, provider);
    recordAccountAddress(reply.userId, apple ? appleEmail : userEmail);
    setWasDeviceRemoved(false);

    // Consent.
    if (context.acceptAgreements) {
        const bool declined = co_await accountDeclinedAIConsent();
        if (!*alive)
            co_return Expected<void>();
        if (declined) {
            co_await syncConsent(false);
        } else {
            const Expected<void> accepted = co_await acceptConsent();
            if (!*alive)
                co_return Expected<void>();
            if (!accepted) {
                applySignedInState(reply.signedIn);
                co_return accepted.error();
            }
        }
    } else {
        co_await syncConsent(false);
    }
    if (!*alive)
        co_return Expected<void>();

    applySignedInState(reply.signedIn);
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    track(QStringLiteral("signin_") + context.provider + QStringLiteral("_done"));
    if (context.isSignup)
        track(QStringLiteral("signup_done"));
    if (*persisted && !m_toldProcessOnly) {
        m_toldProcessOnly = true;
        Q_EMIT userNotice(
            tr("No keyring is available on this computer, so Folivo cannot keep your sign-in. "
               "You are signed in until Folivo quits; next time you will need to sign in again."));
    }
    co_return Expected<void>();
}

void SessionStore::recordAccountAddress(const QString &userId, const std::optional<QString> &email)
{
    if (userId.isEmpty() || !email || email->trimmed().isEmpty())
        return;
    // Unchanged at most starts: the defaults write only a value that differs.
    m_services.defaults->setValue(AccountSyncStorage::accountAddressKey(userId),
                                  AccountSyncStorage::addressHash(*email));
}

QCoro::Task<Expected<bool>> SessionStore::persistIdentity(AuthResponse reply, Writes extras)
{
    Writes writes = std::move(extras);
    writes.append({ Keychain::userIdKey, reply.userId });
    writes.append(
        { Keychain::signedInKey, reply.signedIn ? QStringLiteral("1") : QStringLiteral("0") });
    writes.append({ Keychain::tokenKey, reply.token });

    Keychain *keychain = m_services.keychain;
    std::shared_ptr<AccountSyncStorage::ScopeLock> scope
        = m_services.storage ? m_services.storage->scopeLock() : nullptr;
    auto transaction = [keychain, scope, writes] {
        // The user names the library's folder: a book's writer holding a
        // write pass finishes in the folder it began in first.
        std::optional<AccountSyncStorage::ScopeSwitch> switching;
        if (scope)
            switching.emplace(scope);
        PersistOutcome outcome;
        Writes done; // key and former value, oldest first
        for (const auto &[key, value] : writes) {
            const std::optional<QString> former = keychain->readString(key);
            const KeychainStatus status
                = value ? keychain->saveString(*value, key) : keychain->removeItem(key);
            if (status == KeychainStatus::Success) {
                done.append({ key, former });
                continue;
            }
            if (status == KeychainStatus::Unavailable && done.isEmpty()) {
                // No credential store at all: the session lives for this run.
                for (const auto &[heldKey, heldValue] : writes)
                    keychain->holdForProcess(heldKey, heldValue);
                outcome.processOnly = true;
                return outcome;
            }
            for (qsizetype i = done.size() - 1; i >= 0; --i) {
                const auto &[undoKey, undoValue] = done.at(i);
                if (undoValue)
                    keychain->saveString(*undoValue, undoKey);
                else
                    keychain->deleteItem(undoKey);
            }
            outcome.status = status;
            return outcome;
        }
        return outcome;
    };
    const QFuture<PersistOutcome> running
        = QtConcurrent::run(m_keychainThread.get(), std::move(transaction));
    const PersistOutcome outcome = co_await running;
    if (outcome.status != KeychainStatus::Success)
        co_return Error(QStringLiteral("Folivo.Keychain"), int(outcome.status),
                        tr("Login failed. Please try again later."));

    m_services.token->setToken(reply.token);
    setUserId(reply.userId);
    setConsentState(false, AIConsentState::pending);
    co_return outcome.processOnly;
}

// ---------------------------------------------------------------- consent

QCoro::Task<Expected<void>> SessionStore::acceptConsent()
{
    const QJsonObject body { { QStringLiteral("termsVersion"), consentVersion },
                             { QStringLiteral("aiVersion"), consentVersion },
                             { QStringLiteral("aiAllowed"), true } };
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply
        = co_await sendRequest(QStringLiteral("api/account/consent"), Json::qtCompact(body), true);
    if (!*alive)
        co_return Expected<void>();
    if (!reply)
        co_return errorOf(reply.error());
    if (!Consent::fromJson(*reply))
        co_return decodingFailure();
    setConsentState(true, AIConsentState::allowed);
    writeAIConsented(true);
    if (m_userId) {
        m_services.defaults->setValue(accountConsentPrefix + *m_userId, true);
        m_services.defaults->setValue(accountAIConsentPrefix + *m_userId, true);
        storeConsentVersions(*m_userId, consentVersion, consentVersion);
    }
    m_services.defaults->setValue(legacyConsentKey, true);
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> SessionStore::revokeAIConsent()
{
    const AIConsentState previousState = m_aiConsentState;
    const bool previousFlag = aiConsented();
    setConsentState(m_consentReady, AIConsentState::declined);
    writeAIConsented(false);
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply
        = co_await sendRequest(QStringLiteral("api/account/consent/revoke-ai"), std::nullopt, true);
    if (!*alive)
        co_return Expected<void>();
    if (!reply) {
        setConsentState(m_consentReady, previousState);
        writeAIConsented(previousFlag);
        co_return errorOf(reply.error());
    }
    if (m_userId) {
        m_services.defaults->setValue(accountAIConsentPrefix + *m_userId, false);
        storeConsentVersions(*m_userId, consentVersion, std::nullopt);
    }
    co_return Expected<void>();
}

QCoro::Task<void> SessionStore::syncConsent(bool keepStateOnFailure)
{
    const std::optional<QString> user = m_userId;
    const std::optional<QString> token = m_services.token->token();
    if (!user || !token)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/account/consent"), token, true, &status);
    if (!*alive)
        co_return;
    const auto sameSession = [&] {
        const std::optional<QString> now = m_services.token->token();
        return now && *now == *token && m_userId == user;
    };
    if (!body) {
        if (!sameSession())
            co_return;
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token)
        co_return;
    if (status == 401) {
        verifySession(token, QStringLiteral("unknown"), QString());
        co_return;
    }
    if (status != 200) {
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const std::optional<Consent> consent
        = document.isObject() ? Consent::fromJson(document.object()) : std::nullopt;
    if (!consent) {
        if (!sameSession())
            co_return;
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    storeConsentVersions(*user, consent->termsVersion, consent->aiVersion);
    Defaults &defaults = *m_services.defaults;
    if (isCurrent(consent->termsVersion) && isCurrent(consent->aiVersion)) {
        defaults.setValue(legacyConsentKey, true);
        setConsentState(true, AIConsentState::allowed);
        writeAIConsented(true);
        defaults.setValue(accountConsentPrefix + *user, true);
        defaults.setValue(accountAIConsentPrefix + *user, true);
    } else if (isCurrent(consent->termsVersion) && !consent->aiVersion) {
        defaults.setValue(legacyConsentKey, true);
        setConsentState(true, AIConsentState::declined);
        writeAIConsented(false);
        defaults.setValue(accountAIConsentPrefix + *user, false);
    } else {
        setConsentState(false,
                        consent->termsVersion && !consent->aiVersion ? AIConsentState::declined
                                                                     : AIConsentState::pending);
        writeAIConsented(false);
    }
}

QCoro::Task<bool> SessionStore::accountDeclinedAIConsent()
{
    const std::optional<QString> token = m_services.token->token();
    if (!token)
        co_return false;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/account/consent"), token, false, &status);
    if (!body || status != 200)
        co_return false;
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const std::optional<Consent> consent
        = document.isObject() ? Consent::fromJson(document.object()) : std::nullopt;
    co_return consent && consent->termsVersion && !consent->aiVersion;
}

void SessionStore::applyStoredConsent(const QString &userId)
{
    const auto stored = [this](const QString &key) -> std::optional<QString> {
        const QVariant value = m_services.defaults->value(key);
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    };
    const std::optional<QString> terms = stored(termsVersionPrefix + userId);
    const std::optional<QString> ai = stored(aiVersionPrefix + userId);
    const bool ready = isCurrent(terms) && (!ai || isCurrent(ai));
    AIConsentState state = AIConsentState::pending;
    if (ready)
        state = isCurrent(ai) ? AIConsentState::allowed : AIConsentState::declined;
    else if (terms && !ai)
        state = AIConsentState::declined;
    setConsentState(ready, state);
    writeAIConsented(state == AIConsentState::allowed);
}

void SessionStore::storeConsentVersions(const QString &userId, const std::optional<QString> &terms,
                                        const std::optional<QString> &ai)
{
    Defaults &defaults = *m_services.defaults;
    if (terms)
        defaults.setValue(termsVersionPrefix + userId, *terms);
    else
        defaults.remove(termsVersionPrefix + userId);
    if (ai)
        defaults.setValue(aiVersionPrefix + userId, *ai);
    else
        defaults.remove(aiVersionPrefix + userId);
}

QCoro::Task<bool> SessionStore::fetchAccountRequirement()
{
    const QVariant stored = m_services.defaults->value(requireAccountKey);
    const bool fallback = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
    const std::shared_ptr<bool> alive = m_alive;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/auth/requirement"), std::nullopt, false, &status);
    if (!*alive || !body || status != 200)
        co_return fallback;
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const QJsonValue required = document.object().value(QLatin1String("requireAccount"));
    if (!document.isObject() || !required.isBool())
        co_return fallback;
    m_services.defaults->setValue(requireAccountKey, required.toBool());
    co_return required.toBool();
}

// ---------------------------------------------------------------- sign-out and deletion

QCoro::Task<void> SessionStore::signOut()
{
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply
        = co_await sendRequest(QStringLiteral("api/auth/signout"), std::nullopt, true);
    Q_UNUSED(reply)
    if (!*alive)
        co_return;
    track(QStringLiteral("signout_done"), { { QStringLiteral("stage"), QStringLiteral("local") } });
    co_await clearLocalSession(false, std::nullopt);
}

QCoro::Task<Expected<void>> SessionStore::deleteAccount()
{
    track(QStringLiteral("account_delete"));
    std::optional<QString> user;
    if (m_services.storage)
        user = m_services.storage->currentUserId();
    else if (m_isSignedIn)
        user = m_userId;
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QByteArray> deleted = co_await sendAccountDelete(QStringLiteral("api/account"));
    if (!*alive)
        co_return Expected<void>();
    if (!deleted)
        co_return errorOf(deleted.error());
    co_await clearLocalSession(true, user);
    co_return Expected<void>();
}

QCoro::Task<APIResult<QByteArray>> SessionStore::sendAccountDelete(QString path)
{
    ServiceCall call;
    call.url = m_services.transport->endpoint(path);
    call.method = "DELETE";
    call.idleTimeout = 60s;
    call.token = ServiceCall::Token::Session;
    call.notices = ServiceCall::Notices::Pipeline;
    const APIResult<ServiceResponse> result = co_await m_services.transport->send(std::move(call));
    if (!result)
        co_return result.error();
    if (!result->isSuccess())
        co_return ServiceTransport::httpFailure(*result);
    co_return result->body;
}

QCoro::Task<void> SessionStore::clearLocalSession(bool deletion, std::optional<QString> deletedUser)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<QString> token = m_services.token->token();
    Keychain *keychain = m_services.keychain;
    // One hold of the device-id lock: the id is read (or made), every
    // session item deleted (failures once more) and the id saved again.
    std::shared_ptr<AccountSyncStorage::ScopeLock> scope
        = m_services.storage ? m_services.storage->scopeLock() : nullptr;
    auto end = [keychain, scope] {
        // Signed out, the library's folder is another: see persistIdentity.
        std::optional<AccountSyncStorage::ScopeSwitch> switching;
        if (scope)
            switching.emplace(scope);
        return keychain->endSession();
    };
    const QFuture<Keychain::SessionEnd> ending
        = QtConcurrent::run(m_keychainThread.get(), std::move(end));
    const Keychain::SessionEnd ended = co_await ending;
    if (!*alive)
        co_return;
    const bool credentialsRemain = ended.notRemoved.contains(Keychain::tokenKey)
        || ended.notRemoved.contains(Keychain::signedInKey);
    if (credentialsRemain) {
        // The keyring kept the session: the next launch must not restore it.
        if (token)
            m_services.defaults->setValue(unremovedTokenKey, AccountSyncStorage::sha256Hex(*token));
        m_services.defaults->synchronize();
        Q_EMIT userNotice(tr("Folivo could not remove your sign-in from the keyring. You are "
                             "signed out, and Folivo will not use the stored sign-in again."));
    }

    m_services.token->setToken(std::nullopt);
    m_services.defaults->setValue(extendAnswerKey, true);
    setUserId(std::nullopt);
    setIsSignedIn(false);
    setHasToken(false);
    setAccountRequired(false);
    setConsentState(false, AIConsentState::pending);
    writeAIConsented(false);
    setIdentity(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    setBootstrapped();
    m_memoryStatus.clear();
    if (deletion) {
        removeLegacyThreads();
        removeLegacyReadingState();
        if (deletedUser) {
            removeAccountData(*deletedUser);
            // "Your own files are not affected": the account's books stay
            // this device's.
            if (m_services.keepDeletedAccountBooks) {
                const std::shared_ptr<bool> alive = m_alive;
                co_await m_services.keepDeletedAccountBooks(*deletedUser);
                if (!*alive)
                    co_return;
            }
        }
        // The device's search data knows the deleted account's books.
        if (m_services.eraseSearchData)
            m_services.eraseSearchData();
    }
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
}

void SessionStore::removeLegacyThreads()
{
    if (!m_services.storage)
        return;
    QDir(m_services.storage->stateRoot() + QStringLiteral("/threads")).removeRecursively();
}

void SessionStore::removeLegacyReadingState()
{
    Defaults &defaults = *m_services.defaults;
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(QLatin1String("folivo.progress."))
            || key.startsWith(QLatin1String("folivo.bookmarks.")))
            defaults.remove(key);
    }
}

void SessionStore::removeAccountData(const QString &userId)
{
    if (m_services.storage)
        QDir(m_services.storage->accountDirectory(userId) + QStringLiteral("/threads"))
            .removeRecursively();
    const QString prefix = QStringLiteral("folivo.account.") + AccountSyncStorage::sha256Hex(userId)
        + QLatin1Char('.');
    Defaults &defaults = *m_services.defaults;
    for (const QString &key : defaults.allKeys()) {
        if (key.startsWith(prefix))
            defaults.remove(key);
    }
}

QCoro::Task<void> SessionStore::refreshDefaultExtendAnswer()
{
    const std::optional<QString> token = m_services.token->token();
    if (!m_isSignedIn || !token)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<bool> enabled = co_await m_services.api->fetchExtendAnswersEnabled();
    if (!*alive || !enabled)
        co_return;
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token)
        co_return;
    m_services.defaults->setValue(extendAnswerKey, *enabled);
}

} // namespace folivo
