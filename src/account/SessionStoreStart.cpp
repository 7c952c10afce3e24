/*
 * Restores the session at launch and decides what happens when the service later refuses a token
 * or the consent. bootstrap runs runBootstrap once for callers that overlap; it reads the stored
 * items, publishes them and then asks the service about the account or the consent. After a
 * refused token, verifySession repeats the question with a request of its own and calls
 * forceSignOut on a 401. Replies are checked against the current token, because a login or
 * sign-out can happen during a wait. Flags keep repeated notifications from starting the same work
 * twice.
 */
#include "account/SessionStore.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

// The session's start (its restore from the keychain at launch) and its
// check after a refused token, with the forced sign-out that may follow.

namespace folivo {

using namespace std::chrono_literals;

namespace {

// The stored session as the keychain holds it.
struct KeychainSessionItems
{
    // Absent and empty both mean that there is no session to restore.
    std::optional<QString> token;
    std::optional<QString> userId;
    std::optional<QString> appleEmail;
    std::optional<QString> appleName;
    std::optional<QString> userEmail;
    std::optional<QString> authProvider;
    // "1" means signed in; "0" or no value does not, even when a token is stored.
    std::optional<QString> signedIn;
};

} // namespace

// ---------------------------------------------------------------- start-up

QCoro::Task<void> SessionStore::bootstrap()
{
    // A caller that arrives during a start waits for that one instead of reading the keychain a
    // second time.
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
    // Cleared before the promise is finished, so that a waiter resumed by it no longer finds a
    // running start. A later call to bootstrap then does the work again.
    if (*alive)
        m_bootstrapFuture.reset();
    // The promise is a local, so waiters are released even if the store went away during the
    // start.
    promise->finish();
}

QCoro::Task<void> SessionStore::untilBootstrapped()
{
    // Tested first because the wait below is for the next signal, and one already sent would not
    // come again.
    if (m_bootstrapped)
        co_return;
    co_await qCoro(this, &SessionStore::bootstrappedChanged);
}

QCoro::Task<void> SessionStore::runBootstrap()
{
    const std::shared_ptr<bool> alive = m_alive;
    Keychain *keychain = m_services.keychain;
    // Reads all items in one job and returns them by value, so no member is touched from the
    // keychain thread.
    auto readAll = [keychain] {
        KeychainSessionItems items;
        items.token = keychain->readString(Keychain::tokenKey);
        items.userId = keychain->readString(Keychain::userIdKey);
        items.appleEmail = keychain->readString(Keychain::appleEmailKey);
        items.appleName = keychain->readString(Keychain::appleNameKey);
        items.userEmail = keychain->readString(Keychain::userEmailKey);
        items.authProvider = keychain->readString(Keychain::authProviderKey);
        items.signedIn = keychain->readString(Keychain::signedInKey);
        return items;
    };
    const QFuture<KeychainSessionItems> reading
        = QtConcurrent::run(m_keychainThread.get(), std::move(readAll));
    KeychainSessionItems items = co_await reading;
    if (!*alive)
        co_return;

    // A token a session end could not remove stays signed out; a token that
    // could not travel in a header is no token.
    std::optional<QString> token = items.token;
    if (token && !token->isEmpty()) {
        const QString unremoved = m_services.defaults->string(unremovedTokenKey);
        // The second test matches the hash that clearLocalSession left when the keyring would not
        // give up the token. A later login brings another token, whose hash differs, and is
        // restored normally.
        if (!isUsableToken(*token)
            || (!unremoved.isEmpty() && AccountSyncStorage::sha256Hex(*token) == unremoved))
            token.reset();
    }
    // Start without a session: the state is reset and the start is marked as done, with no request
    // to the service.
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
    // Compares an optional with "1", so a missing value gives false just as "0" does.
    setIsSignedIn(items.signedIn == QLatin1String("1"));
    // The e-mail login's address goes before Apple's when both are stored.
    if (m_isSignedIn && items.userId)
        recordAccountAddress(*items.userId, items.userEmail ? items.userEmail : items.appleEmail);
    setHasToken(true);
    if (m_isSignedIn) {
        setAccountRequired(false);
    } else {
        // A token without a signed-in account: the service is asked whether an account is now
        // required.
        const bool required = co_await fetchAccountRequirement();
        if (!*alive)
            co_return;
        setAccountRequired(required);
    }
    // Tested anew and not joined to the branch above, since a login may finish during that wait.
    if (m_isSignedIn) {
        co_await syncConsent(false);
        if (!*alive)
            co_return;
    }
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    // Not awaited, so slow settings requests do not hold up the end of the start.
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
    // Read after the first fetch, which has its own guard; this copy protects the memory setting
    // alone.
    const std::optional<QString> token = m_services.token->token();
    if (!token)
        co_return;
    const APIResult<bool> enabled = co_await m_services.api->fetchMemoryEnabled(4000ms);
    if (!*alive || !enabled)
        co_return;
    const std::optional<QString> now = m_services.token->token();
    // The session changed during the request, so the answer is not stored for the new one.
    if (!now || *now != *token)
        co_return;
    m_memoryStatus.write(*enabled);
}

// Called by completeLogin once the consent is settled. signedIn may be false while a token is
// held, so the two flags are set apart.
void SessionStore::applySignedInState(bool signedIn)
{
    setIsSignedIn(signedIn);
    setHasToken(true);
    setAccountRequired(false);
    // Comes after setIsSignedIn because it returns at once when not signed in. It is not awaited,
    // so the caller goes straight on.
    refreshDefaultExtendAnswer();
}

void SessionStore::handleConsentRejectedNotification(const Notification &notification)
{
    // Without a token in the notification there is nothing to compare with the current session.
    if (notification.object.typeId() != QMetaType::QString)
        return;
    handleConsentRejected(notification.object.toString());
}

QCoro::Task<void> SessionStore::handleConsentRejected(QString token)
{
    // A rejection of an earlier session's token says nothing about the current one.
    const std::optional<QString> cached = m_services.token->token();
    if (!cached || *cached != token)
        co_return;
    // Several requests can be rejected together; the flag lets the first one sync and the others
    // return.
    if (!m_isSignedIn || m_reconcilingRejectedConsent)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    m_reconcilingRejectedConsent = true;
    co_await syncConsent(true);
    if (*alive)
        m_reconcilingRejectedConsent = false;
}

// ---------------------------------------------------------------- session check

void SessionStore::handleUnauthorizedNotification(const Notification &notification)
{
    // Left empty when the notification carries no string, and then verifySession returns without a
    // check.
    std::optional<QString> token;
    if (notification.object.typeId() == QMetaType::QString)
        token = notification.object.toString();
    const QVariant route = notification.userInfo.value(QStringLiteral("route"));
    const QVariant requestId = notification.userInfo.value(QStringLiteral("request_id"));
    verifySession(
        token, route.typeId() == QMetaType::QString ? route.toString() : QStringLiteral("unknown"),
        requestId.typeId() == QMetaType::QString ? requestId.toString() : QString());
}

// One refused request does not end the session by itself. The same token is tried once more on a
// plain request, and the sign-out follows if that is answered with 401 too.
QCoro::Task<void> SessionStore::verifySession(std::optional<QString> token, QString route,
                                              QString requestId)
{
    // Several requests can fail with the same token at once; one check answers for them all.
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
    // Names the refused token itself, so the check tests that one even if the current token
    // changes meanwhile.
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    // The check's own 401 must not start another check.
    call.notices = ServiceCall::Notices::None;
    const APIResult<ServiceResponse> result = co_await m_services.transport->send(std::move(call));
    if (!*alive)
        co_return;

    // After a new login or a sign-out the result concerns an old token, so it is dropped and later
    // checks are allowed again.
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token) {
        m_isHandlingUnauthorized = false;
        co_return;
    }
    // No answer gives 0, which is tracked as "retained" like a 500 would be: being offline or a
    // service failure does not sign the user out.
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
    // Held until the sign-out has finished, so refusals that arrive meanwhile do not start a
    // second one.
    m_isHandlingUnauthorized = false;
}

// Returns the user id if the answer says that this very account was deleted, and nothing
// otherwise. forceSignOut then treats the end of the session as a deletion or as a plain sign-out.
std::optional<QString> SessionStore::deletedSessionUser(const ServiceResponse &response) const
{
    const std::optional<QJsonObject> body = response.jsonObject();
    if (!body)
        return std::nullopt;
    const QJsonObject &object = *body;
    const QJsonValue code = object.value(QLatin1String("code"));
    const QJsonValue error = object.value(QLatin1String("error"));
    // The marker may stand under either key; a missing key reads as an empty string.
    if (code.toString() != accountDeletedCode && error.toString() != accountDeletedCode)
        return std::nullopt;
    // Only the account this session is signed in as: an answer naming
    // another moves nothing of this one's.
    const QJsonValue named = object.value(QLatin1String("userId"));
    const std::optional<QString> user
        = m_services.storage ? m_services.storage->currentUserId() : m_userId;
    // Signed in as "A", an answer naming "B" or no user gives nothing, so no local data is removed
    // on its account.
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
    // If the removed mark is already set, the call below does not change it, so the signal is sent
    // here to announce the new reason.
    if (m_wasDeviceRemoved && m_wasAccountDeleted)
        Q_EMIT wasDeviceRemovedChanged();
    setWasDeviceRemoved(true);
    // The account went on another device: this one ends it as the deleting
    // device does, its books kept here.
    co_await clearLocalSession(deletedUser.has_value(), deletedUser);
}

// Marks the session as needing an account while keeping the token and the keychain items.
// completeLogin therefore compares the stored user with the new one later.
void SessionStore::handleAccountRequired()
{
    if (m_isHandlingAccountRequired)
        return;
    // Guards against a listener of the notification below that leads back here before this call
    // has ended.
    m_isHandlingAccountRequired = true;
    setIsSignedIn(false);
    setAccountRequired(true);
    setBootstrapped();
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    m_isHandlingAccountRequired = false;
}

} // namespace folivo
