/*
 * Ends a session and removes what the device holds of it. signOut ignores the service's answer and
 * deleteAccount needs its success, but both finish in clearLocalSession, which deletes the
 * keychain items first, then resets members and defaults, and for a deletion also removes the
 * account's local data. The session notification goes out last. refreshDefaultExtendAnswer fills
 * the one preference that clearLocalSession puts back to true.
 */
#include "account/SessionStore.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"

#include <QDir>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

// The end of a session: sign-out, the account's deletion (and a deletion
// learnt from the service), and what each removes of the device's state.

namespace folivo {

using namespace std::chrono_literals;

namespace {

// Written by both clearLocalSession and refreshDefaultExtendAnswer, so it reflects the current
// session and not a choice kept across accounts.
const QString extendAnswerKey = QStringLiteral("defaultExtendAnswer");

} // namespace

// ---------------------------------------------------------------- sign-out and deletion

QCoro::Task<void> SessionStore::signOut()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Sent before the local clearing, while the token is still held. The result is dropped on
    // purpose: with no connection the user is still signed out here.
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
    // Taken before the request, so that the cleanup names the account that was current when the
    // deletion was asked for, even if the session changes during the wait.
    std::optional<QString> user;
    if (m_services.storage)
        user = m_services.storage->currentUserId();
    else if (m_isSignedIn)
        user = m_userId;
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QByteArray> deleted = co_await sendAccountDelete(QStringLiteral("api/account"));
    if (!*alive)
        co_return Expected<void>();
    // If the service did not delete the account, the local session and its data stay as they are.
    if (!deleted)
        co_return errorOf(deleted.error());
    co_await clearLocalSession(true, user);
    co_return Expected<void>();
}

// Turns both a transport failure and an answer with a non-success status into an error, so that
// deleteAccount has a single test to make.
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

// With deletion set but no deletedUser, the legacy data and the search data still go, while the
// per-account steps are skipped.
QCoro::Task<void> SessionStore::clearLocalSession(bool deletion, std::optional<QString> deletedUser)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Read now because the token is cleared further down, and its hash may be needed before that.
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
    // Other items left behind, such as an e-mail, do not count: runBootstrap needs the token to
    // restore a session.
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

    // Requests still under way compare the token when they return, as refreshDefaultExtendAnswer
    // does, and drop their result once it is gone.
    m_services.token->setToken(std::nullopt);
    // Back to true, so that one account's setting does not carry over to the next.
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
            // Removes the threads and the account's defaults before the hook below deals with the
            // books.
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
    // Posted after the resets and removals above, so that listeners find the session already
    // ended.
    m_services.center->post(AuthTokenStore::sessionRefreshedNotification);
}

void SessionStore::removeLegacyThreads()
{
    if (!m_services.storage)
        return;
    // This folder lies directly under the state root and belongs to no single account;
    // removeAccountData handles the one inside an account's directory.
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

// Removes the threads folder and the account's defaults, and leaves the rest of the account's
// directory in place.
void SessionStore::removeAccountData(const QString &userId)
{
    if (m_services.storage)
        QDir(m_services.storage->accountDirectory(userId) + QStringLiteral("/threads"))
            .removeRecursively();
    // Keys look like "folivo.account.<hash>.<name>". The closing dot makes the match end at the
    // hash, so other accounts' keys stay.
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
    // A failed fetch leaves the stored answer untouched.
    if (!*alive || !enabled)
        co_return;
    // The token is compared with the one from before the request. After a sign-out or a new login
    // the answer belongs to an earlier session and must not be written.
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token)
        co_return;
    m_services.defaults->setValue(extendAnswerKey, *enabled);
}

} // namespace folivo
