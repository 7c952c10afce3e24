/*
 * Keeps three views of the account's shares in step with the service: the list, the share per
 * thread and the set of shared threads. Each operation is a coroutine that notes the account
 * counter and a guarded pointer before it waits for the reply, and compares both before it touches
 * any member. An account change advances the counter, which disowns the replies still on their
 * way. Changes to the collections are announced with sharesChanged() once they are complete.
 */
#include "share/ShareManager.h"

#include "account/AuthTokenStore.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"
#include "share/ShareRequests.h"

#include <QPointer>

#include <algorithm>

namespace folivo {

// The session digest is taken before the observer is registered, so the first notification already
// has something to be compared with. An announcement of the same session leaves the collections
// alone.
ShareManager::ShareManager(APIClient &apiClient, QObject *parent)
    : QObject(parent)
    , m_api(apiClient)
    , m_session(apiClient.transport().sessionDigest())
{
    m_api.transport().notificationCenter().addObserver(
        AuthTokenStore::sessionRefreshedNotification, this,
        [this](const Notification &) {
            // Each window's launch announces the held session again: only
            // another session (a sign-in, a sign-out, another person) makes
            // what is known here someone else's.
            if (m_api.transport().sessionDigest() != m_session)
                resetForAccountChange();
        },
        NotificationCenter::Delivery::ContextThread);
}

ShareManager::~ShareManager() = default;

QUrl ShareManager::serviceAddress() const { return m_api.transport().baseURL(); }

bool ShareManager::isServiceLink(const QString &url) const
{
    return ShareItem::isServiceLink(url, serviceAddress());
}

// The new digest is stored first, so a repeated notification for the same session does not reset
// again. The counter moves before any signal goes out, so a request started from a slot already
// counts for the new account.
void ShareManager::resetForAccountChange()
{
    m_session = m_api.transport().sessionDigest();
    ++m_account;
    m_myShares.clear();
    m_sharesByThreadId.clear();
    m_sharedThreadIds.clear();
    Q_EMIT sharesChanged();
    // A listing still running belongs to the previous account: the next
    // account's first listing must not wait for it.
    setLoading(false);
}

// Signals only real changes, so resetting while nothing is loading stays silent.
void ShareManager::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT loadingChanged();
}

// Map and set have to change together, since views may ask either one. No signal is sent here: the
// caller emits once after all its changes.
void ShareManager::rememberThreadShare(const QString &threadId, const ShareItem &share)
{
    m_sharesByThreadId.insert(threadId, share);
    m_sharedThreadIds.insert(threadId);
}

void ShareManager::forgetThread(const QString &threadId)
{
    m_sharesByThreadId.remove(threadId);
    m_sharedThreadIds.remove(threadId);
}

QCoro::Task<void> ShareManager::loadMyShares()
{
    // Tested and set in one step on the main thread: overlapping listings send one request.
    if (m_isLoading)
        co_return;
    setLoading(true);
    QPointer<ShareManager> self(this);
    const quint64 account = m_account;
    APIResult<QList<ShareItem>> listed = co_await ShareRequests::fetchMyShares(m_api);
    // The pointer is tested first because m_account may only be read while the manager lives. A
    // disowned listing leaves the loading flag alone: if it began under account 0 and a reset made
    // that 1, the flag may now belong to the next account's listing.
    if (!self || account != m_account)
        co_return;
    if (listed) {
        // The map and set are rebuilt from the reply instead of merged, so threads whose share is
        // gone from the service drop out.
        m_myShares = listed.value();
        QHash<QString, ShareItem> byThread;
        QSet<QString> threads;
        for (const ShareItem &share : m_myShares) {
            byThread.insert(share.threadId, share); // a later share of a thread wins
            threads.insert(share.threadId);
        }
        m_sharesByThreadId = std::move(byThread);
        m_sharedThreadIds = std::move(threads);
        Q_EMIT sharesChanged();
    }
    // Reached after a failed listing too; otherwise the flag would stay set and block every later
    // listing.
    setLoading(false);
}

// The thread id is taken by value because the coroutine still needs it after the reply, when the
// caller's string may be gone.
QCoro::Task<std::optional<ShareItem>> ShareManager::fetchShare(QString threadId)
{
    QPointer<ShareManager> self(this);
    const quint64 account = m_account;
    APIResult<std::optional<ShareItem>> found
        = co_await ShareRequests::fetchShareByThread(m_api, threadId);
    if (!self || account != m_account)
        co_return std::nullopt;
    if (!found)
        co_return m_sharesByThreadId.contains(threadId)
            ? std::optional<ShareItem>(m_sharesByThreadId.value(threadId))
            : std::nullopt;
    const std::optional<ShareItem> &share = found.value();
    // A successful reply without a share means the thread has none, unlike the failure above,
    // which falls back on what is remembered.
    if (!share) {
        forgetThread(threadId);
        Q_EMIT sharesChanged();
        co_return std::nullopt;
    }
    rememberThreadShare(threadId, *share);
    // Only refreshes an entry already in the list; a share that is not listed is not added.
    for (ShareItem &listed : m_myShares) {
        if (listed.id == share->id) {
            listed = *share;
            break;
        }
    }
    Q_EMIT sharesChanged();
    co_return share;
}

QCoro::Task<APIResult<ShareItem>> ShareManager::createShare(CreateShareRequest request)
{
    // Copied out first, because the request is moved into the call below and its threadId can't be
    // relied on afterwards.
    const QString threadId = request.threadId;
    QPointer<ShareManager> self(this);
    const quint64 account = m_account;
    APIResult<ShareItem> created = co_await ShareRequests::createShare(m_api, std::move(request));
    // The caller learns what the service did; the next account's collections do not.
    if (!self || !created || account != m_account)
        co_return created;
    const ShareItem &share = created.value();
    // Kept under the thread that was shared, whatever the reply names.
    rememberThreadShare(threadId, share);
    // An updated share keeps its place in the list and a new one goes to the front, so no second
    // entry is added for an id already there.
    auto listed = std::find_if(m_myShares.begin(), m_myShares.end(),
                               [&share](const ShareItem &item) { return item.id == share.id; });
    if (listed != m_myShares.end())
        *listed = share;
    else
        m_myShares.prepend(share);
    Q_EMIT sharesChanged();
    co_return created;
}

QCoro::Task<APIStatus> ShareManager::deleteShare(QString id, std::optional<QString> threadId)
{
    QPointer<ShareManager> self(this);
    const quint64 account = m_account;
    APIStatus deleted = co_await ShareRequests::deleteShare(m_api, id);
    if (!self || !deleted || account != m_account)
        co_return deleted;
    // The caller's thread id is preferred. Without one it is looked up by share id, which has to
    // happen before the entry is removed below. If neither gives a thread, only the list is
    // filtered.
    std::optional<QString> thread = threadId;
    if (!thread) {
        for (const ShareItem &item : std::as_const(m_myShares)) {
            if (item.id == id) {
                thread = item.threadId;
                break;
            }
        }
    }
    m_myShares.removeIf([&id](const ShareItem &item) { return item.id == id; });
    if (thread)
        forgetThread(*thread);
    Q_EMIT sharesChanged();
    co_return deleted;
}

// The collections are emptied only after the service has confirmed, so a failed request leaves
// everything as it was.
QCoro::Task<APIStatus> ShareManager::deleteAllShares()
{
    QPointer<ShareManager> self(this);
    const quint64 account = m_account;
    APIStatus deleted = co_await ShareRequests::deleteAllShares(m_api);
    if (!self || !deleted || account != m_account)
        co_return deleted;
    m_myShares.clear();
    m_sharesByThreadId.clear();
    m_sharedThreadIds.clear();
    Q_EMIT sharesChanged();
    co_return deleted;
}

} // namespace folivo
