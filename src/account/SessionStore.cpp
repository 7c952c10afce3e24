/*
 * Holds the session's published facts and sends the account requests that other operations are
 * built on. A setter stores its value before it emits its own signal and then sessionChanged, so a
 * slot already reads the new fact. Service notifications come in through the observers the
 * constructor registers, which pass them to the store's handlers. A request leaves as a
 * ServiceCall; its reply comes back as a JSON object from sendRequest, or as raw bytes with a
 * status from serviceGet, and the fromJson functions check the fields before a caller uses them.
 */
#include "account/SessionStore.h"
#include "platform/CancellationToken.h"
#include "platform/Json.h"

#include "account/AuthTokenStore.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/DeviceIdentity.h"
#include "service/ResponseInspector.h"
#include "service/ServiceTransport.h"
#include "telemetry/Analytics.h"

#include <QJsonDocument>
#include <QThreadPool>

// The store's facts, its own requests and its construction. Its other files
// hold the start-up and the session check (SessionStoreStart.cpp), sign-in
// (SessionStoreSignIn.cpp), consent (SessionStoreConsent.cpp) and the end of
// a session: sign-out and deletion (SessionStoreSignOut.cpp).

namespace folivo {

using namespace std::chrono_literals;

namespace {

const QString aiConsentedKey = QStringLiteral("aiDataSharingConsented");

// Tells an absent field from a wrong one: a missing or null field gives nullopt and leaves valid
// alone, while a number such as 5 gives nullopt and sets valid to false. Nothing here sets the
// flag back to true, so a caller can read several fields and test it once at the end.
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

} // namespace

Error SessionStore::errorOf(const APIError &error)
{
    // The code only has a meaning together with its domain: a 409 from the service becomes
    // httpErrorDomain with 409, while other failures carry the number of their kind.
    if (error.kind() == APIError::Kind::httpError)
        return Error(SessionStore::httpErrorDomain, error.statusCode(), error.errorDescription());
    return Error(SessionStore::serviceErrorDomain, int(error.kind()), error.errorDescription());
}

Error SessionStore::decodingFailure()
{
    // Goes through errorOf so that a reply of the wrong shape reaches callers in the same form as
    // a failed request.
    return errorOf(APIError::decodingError(
        Error(QStringLiteral("folivo.json"), 0, QStringLiteral("unexpected reply"))));
}

// Checks the whole reply before filling anything in, so a caller gets a complete sign-in or
// nullopt. The empty object that sendRequest returns for an empty success is refused here, as it
// has no user id or token.
std::optional<SessionStore::AuthResponse> SessionStore::AuthResponse::fromJson(const QJsonObject &o)
{
    const QJsonValue userId = o.value(QLatin1String("userId"));
    const QJsonValue token = o.value(QLatin1String("token"));
    const QJsonValue signedIn = o.value(QLatin1String("signedIn"));
    const QJsonValue merged = o.value(QLatin1String("merged"));
    if (!userId.isString() || !token.isString() || !signedIn.isBool())
        return std::nullopt;
    // merged may be missing or null and then stays nullopt, which differs from false. A value of
    // another type, such as the string "true", refuses the whole reply.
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

// Both versions may be absent, so an empty object is a valid record without any consent; a field
// that is neither a string nor null fails it. acceptConsent therefore takes a success with an
// empty body as an acceptance.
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
        // Both bounds are allowed characters. A space (0x20), a line feed (0x0a), DEL (0x7f) and é
        // (0xe9) fall outside, and one of them refuses the whole token; nothing is trimmed or
        // escaped.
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
    // The remaining services may be left out: track tests analytics, and setUserId tests
    // updateCrashReporterUser, before use.
    Q_ASSERT(m_services.transport && m_services.api && m_services.defaults && m_services.keychain
             && m_services.center && m_services.token);
    // One thread: keychain transactions never interleave.
    m_keychainThread->setMaxThreadCount(1);
    // The store is both the context the observers are delivered in and the key the destructor
    // removes them by. The lambdas capture a bare this, so the registrations must not outlive it.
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
            // Queued on this object, so Qt drops the call if the store is destroyed before its
            // turn comes.
            QMetaObject::invokeMethod(this, &SessionStore::handleAccountRequired,
                                      Qt::QueuedConnection);
        },
        NotificationCenter::Delivery::ContextThread);
}

// The order matters. Coroutines hold copies of the m_alive flag and test it after a wait, so it is
// cleared before anything is torn down. Then the observers go, so that no further notification
// reaches the store, and last the destructor blocks until the keychain work already handed to the
// pool has finished.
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
    // Raising the flag leaves m_wasAccountDeleted as it is, so a value set before the call is
    // published by the same wasDeviceRemovedChanged. Lowering it clears both, so a later removal
    // does not inherit the deletion notice.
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
    // Read from the defaults on each call, with no member behind it. The key holds no user id, so
    // the answer belongs to the device; with nothing stored it is false.
    return m_services.defaults->boolean(aiConsentedKey, false);
}

void SessionStore::setUserId(std::optional<QString> userId)
{
    // Compared before the move, because afterwards the old value is gone and the signals could not
    // be decided.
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
    // A session restored before setBootstrapped runs emits only the two signals above, so
    // listeners to signedInChanged do not take a launch for a new sign-in.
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
    // Works as a latch: the first call publishes the change and later ones do nothing.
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
    // The four fields are replaced as a set. If one differs, all are assigned and identityChanged
    // comes once; a nullopt argument clears its field, it does not mean "keep".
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
    // Both values are stored before the signal, so a slot cannot see a new ready flag beside the
    // previous state.
    if (m_consentReady == ready && m_aiConsentState == state)
        return;
    m_consentReady = ready;
    m_aiConsentState = state;
    Q_EMIT consentChanged();
    Q_EMIT sessionChanged();
}

void SessionStore::writeAIConsented(bool consented)
{
    // aiConsented shares consentChanged with the state, and this signal depends on what setValue
    // returns.
    if (m_services.defaults->setValue(aiConsentedKey, consented))
        Q_EMIT consentChanged();
}

void SessionStore::track(const QString &event, const QVariantMap &properties)
{
    if (m_services.analytics)
        m_services.analytics->track(event, properties);
}

// ---------------------------------------------------------------- requests

QCoro::Task<APIResult<QJsonObject>>
SessionStore::sendRequest(QString path, std::optional<QByteArray> body, bool authorized)
{
    // The caller keeps no handle on this token, so a request sent this way cannot be cancelled
    // from outside.
    return sendRequest(std::move(path), std::move(body), authorized, CancellationToken());
}

// The arguments are taken by value because the coroutine outlives the call expression; path is
// read again after the wait to choose the event.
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
    // The request for an e-mail code is left untouched. The inserted values replace fields of the
    // same name in the caller's body, and a body that is not a JSON object is sent as it came.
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
    // Without a response there is no status to report, so this return comes before the result
    // event.
    if (!result)
        co_return result.error();
    const ServiceResponse &response = *result;

    // Recorded before the success check below, so that refusals are counted as well. A reply
    // without a string code reports an empty one.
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

    // The status is judged before the body, so a refusal with an HTML page stays an HTTP failure
    // and does not turn into a decoding error.
    if (!response.isSuccess())
        co_return ServiceTransport::httpFailure(response);
    // A body of nothing but whitespace counts as empty too.
    if (response.body.trimmed().isEmpty())
        co_return QJsonObject();
    const std::optional<QJsonObject> object = response.jsonObject();
    if (!object)
        co_return APIError::decodingError(
            Error(QStringLiteral("folivo.json"), 0, QStringLiteral("the reply is not an object")));
    co_return *object;
}

// Returns the body whatever the HTTP status was, so a 401 or 500 is not an error here and the
// caller must test status. It is 0 when no response came. The pointer is written after the wait,
// so its target must live until the task ends; callers keep it in their own awaiting frame.
QCoro::Task<Expected<QByteArray>>
SessionStore::serviceGet(QString path, std::optional<QString> token, bool inspect, int *status)
{
    ServiceCall call;
    call.url = m_services.transport->endpoint(path);
    call.method = "GET";
    call.deadline = 4000ms;
    // The token is the caller's, not the session's current one, so the caller knows which token
    // the answer belongs to even if the session changes during the wait.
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

} // namespace folivo
