/*
 * Signs a user in and stores the session. verifyEmailCode and signInWithApple both get the device
 * id, build a request body and a PendingLogin, and pass them to authenticate, which sends the
 * request, decodes the reply and hands it to completeLogin. That one works out which identity
 * items to save or drop, has persistIdentity write them together with the token, and then
 * publishes the new identity, settles consent and posts the session notification. Keychain work
 * runs on m_keychainThread while the coroutine is suspended. The order matters: members change
 * after the keychain has taken the login, so a failed write leaves the published identity as it
 * was.
 */
#include "account/SessionStore.h"
#include "platform/Json.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/DeviceIdentity.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

// Sign-in with an e-mail code (or the service's Apple sign-in) and the
// keychain transaction that keeps the session.

namespace folivo {

namespace {

// Result carried back from the keychain thread. A status other than Success means that the writes
// made so far were undone.
struct PersistOutcome
{
    // Stays Success when the session is merely held in memory, so processOnly must be read as well
    // to tell the two apart.
    KeychainStatus status = KeychainStatus::Success;
    // No credential store answered: the session is held for this run only.
    bool processOnly = false;
};

} // namespace

// ---------------------------------------------------------------- sign-in

QCoro::Task<Expected<void>> SessionStore::requestEmailCode(QString email,
                                                           std::optional<QString> purpose)
{
    QJsonObject body { { QStringLiteral("email"), email } };
    // Without a purpose the key is left out of the body, not sent as null.
    if (purpose)
        body.insert(QStringLiteral("purpose"), *purpose);
    const APIResult<QJsonObject> reply
        = co_await sendRequest(emailRequestPath, Json::qtCompact(body), false);
    // A failed request returns before the event is tracked, so the event counts requests the
    // service accepted.
    if (!reply)
        co_return errorOf(reply.error());
    track(QStringLiteral("signin_email_request"));
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> SessionStore::verifyEmailCode(QString email, QString code,
                                                          bool acceptAgreements, bool existingOnly)
{
    Keychain *keychain = m_services.keychain;
    // Captures the keychain pointer and not the store, so the job on the other thread touches no
    // member of this object.
    auto ensureDevice = [keychain] { return DeviceIdentity::ensure(*keychain); };
    const QFuture<QString> device
        = QtConcurrent::run(m_keychainThread.get(), std::move(ensureDevice));
    // Suspends without blocking the calling thread; the body below cannot be built before the id
    // is there.
    const QString deviceId = co_await device;
    // The address is sent as it was typed. The trimmed, lower-case form goes into the context
    // alone.
    QJsonObject body { { QStringLiteral("email"), email },
                       { QStringLiteral("code"), code },
                       { QStringLiteral("deviceId"), deviceId } };
    // Sent when true and otherwise absent, so the service sees no explicit false.
    if (existingOnly)
        body.insert(QStringLiteral("existingOnly"), true);
    PendingLogin context;
    context.provider = QStringLiteral("email");
    // Shown as "Signed In As" on every device alike, whatever the letter case
    // or spaces typed here.
    context.email = email.trimmed().toLower();
    context.acceptAgreements = acceptAgreements;
    // Accepting the agreements marks a sign-up unless the caller asked for existing accounts: true
    // with existingOnly false gives true, true with existingOnly true gives false. completeLogin
    // uses it just to track signup_done.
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
    // The e-mail and name do not go to the service in this body; they travel in the context for
    // completeLogin to store. Either may be absent, and then the value already known for the same
    // account is kept.
    PendingLogin context;
    context.provider = QStringLiteral("apple");
    context.email = std::move(email);
    context.fullName = std::move(fullName);
    context.acceptAgreements = acceptAgreements;
    context.isSignup = false;
    co_return co_await authenticate(applePath, Json::qtCompact(body), std::move(context));
}

// Shared last step of both sign-in ways. The parameters are taken by value because the coroutine
// outlives the caller's expressions once it suspends.
QCoro::Task<Expected<void>> SessionStore::authenticate(QString path, QByteArray body,
                                                       PendingLogin context)
{
    // A copy of the shared pointer stays readable after the store itself is gone, so the flag can
    // be tested before a member is used again.
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply = co_await sendRequest(path, std::move(body), true);
    // Ends with an empty success, so a caller cannot take success alone as proof that the login
    // was completed.
    if (!*alive)
        co_return Expected<void>();
    if (!reply)
        co_return errorOf(reply.error());
    // Decoded before anything is stored: a reply that cannot be read leaves the keychain and the
    // published state alone.
    std::optional<AuthResponse> decoded = AuthResponse::fromJson(*reply);
    if (!decoded)
        co_return decodingFailure();
    co_return co_await completeLogin(std::move(*decoded), std::move(context));
}

// Runs in a fixed order: compare accounts, write the keychain, publish the identity, settle
// consent, apply the signed-in state, notify. Each wait is followed by a test of the alive flag
// before members are used again.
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
    // The stored user wins; the member steps in when the keychain has none to give.
    const std::optional<QString> knownUser = storedUser ? storedUser : m_userId;
    // A first login has no known user and does not count as a change of account. Stored "A" with a
    // reply for "B" does, and a reply for "A" again does not.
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

    // Key and value pairs, applied in list order; a pair without a value removes the key. The
    // removals come first, so a later entry for the same key still ends up stored.
    Writes extras;
    if (otherAccount) {
        for (const QString &key : { Keychain::appleEmailKey, Keychain::appleNameKey,
                                    Keychain::userEmailKey, Keychain::authProviderKey })
            extras.append({ key, std::nullopt });
    }
    // An empty name counts as no name, so it cannot overwrite one stored earlier.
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
        // An e-mail login of an account already marked "apple" keeps that mark. With another
        // account priorProvider is empty, which differs from "apple", so "email" is written.
        if (priorProvider != QLatin1String("apple"))
            extras.append({ Keychain::authProviderKey, QStringLiteral("email") });
    }

    // The bool inside a success tells whether the session is held for this run only; it is read at
    // the end for the notice.
    const Expected<bool> persisted = co_await persistIdentity(reply, std::move(extras));
    if (!*alive)
        co_return Expected<void>();
    if (!persisted)
        co_return persisted.error();

    // Published identity.
    std::optional<QString> appleEmail = otherAccount ? std::nullopt : m_appleEmail;
    std::optional<QString> appleName = otherAccount ? std::nullopt : m_appleName;
    std::optional<QString> userEmail = otherAccount ? std::nullopt : m_userEmail;
    // The steps below follow the same rules as the keychain entries above. Keep the two in step,
    // or the next launch would restore another identity than the one shown now.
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
    // Uses the merged address, so a login that brought none records the one kept from before.
    recordAccountAddress(reply.userId, apple ? appleEmail : userEmail);
    // Clears the mark that forceSignOut sets.
    setWasDeviceRemoved(false);

    // Consent.
    if (context.acceptAgreements) {
        // Accepting the agreements here does not override a refusal already held by the account:
        // in that case the state is synced instead of accepted.
        const bool declined = co_await accountDeclinedAIConsent();
        if (!*alive)
            co_return Expected<void>();
        if (declined) {
            co_await syncConsent(false);
        } else {
            const Expected<void> accepted = co_await acceptConsent();
            if (!*alive)
                co_return Expected<void>();
            // The identity is already stored at this point, so the user is put into the signed-in
            // state even though the caller gets the error. The notification, the events and the
            // keyring notice below are skipped.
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
    // Posted after the state is applied, so that listeners find the new session in place.
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
    track(QStringLiteral("signin_") + context.provider + QStringLiteral("_done"));
    if (context.isSignup)
        track(QStringLiteral("signup_done"));
    // Told once in the life of this store; a second login held in memory stays quiet.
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
    // A missing or blank address leaves an earlier record for this user in place.
    if (userId.isEmpty() || !email || email->trimmed().isEmpty())
        return;
    // Unchanged at most starts: the defaults write only a value that differs.
    m_services.defaults->setValue(AccountSyncStorage::accountAddressKey(userId),
                                  AccountSyncStorage::addressHash(*email));
}

// Writes the identity, the user id, the signed-in mark and the token as one transaction, undoing
// the finished writes if one fails. Returns true when the values are held for this process only.
QCoro::Task<Expected<bool>> SessionStore::persistIdentity(AuthResponse reply, Writes extras)
{
    Writes writes = std::move(extras);
    writes.append({ Keychain::userIdKey, reply.userId });
    writes.append(
        { Keychain::signedInKey, reply.signedIn ? QStringLiteral("1") : QStringLiteral("0") });
    // Last in the list, so the token is written after the items before it have succeeded.
    writes.append({ Keychain::tokenKey, reply.token });

    Keychain *keychain = m_services.keychain;
    // Null when there is no storage, and then no folder switch is taken. The job holds its own
    // reference to the lock.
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
            // The former value must be read before the write, since it is what the undo puts back.
            const std::optional<QString> former = keychain->readString(key);
            const KeychainStatus status
                = value ? keychain->saveString(*value, key) : keychain->removeItem(key);
            if (status == KeychainStatus::Success) {
                done.append({ key, former });
                continue;
            }
            // Counts just for the first write. If the store becomes unavailable after one has
            // succeeded, that is an ordinary failure and the loop below undoes it.
            if (status == KeychainStatus::Unavailable && done.isEmpty()) {
                // No credential store at all: the session lives for this run.
                for (const auto &[heldKey, heldValue] : writes)
                    keychain->holdForProcess(heldKey, heldValue);
                outcome.processOnly = true;
                return outcome;
            }
            // Undone newest first because a key can appear twice. For another account the e-mail
            // key is removed (former value: old), then saved (former value: none); going backwards
            // deletes it and then restores old. Going forwards would leave it deleted.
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

    // Set after the transaction, so a failed one leaves the earlier token in use.
    m_services.token->setToken(reply.token);
    setUserId(reply.userId);
    // An earlier account's consent must not count for this one; completeLogin settles the real
    // state afterwards.
    setConsentState(false, AIConsentState::pending);
    co_return outcome.processOnly;
}

} // namespace folivo
