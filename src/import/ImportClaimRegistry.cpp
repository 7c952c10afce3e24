/*
 * Keeps a token, a path and a promise for each content being imported, all under the same claim
 * key. `take()` fills them, `release()` clears them if the token still matches, and finishing the
 * promise wakes the coroutines waiting in `released()`.
 */
#include "import/ImportClaimRegistry.h"

#include <QCoroFuture>

namespace folivo {

QString ImportClaimRegistry::claimKey(const std::optional<QString> &ownerId,
                                      const QString &contentIdentity)
{
    return (ownerId ? *ownerId : QStringLiteral("local")) + QLatin1Char(':') + contentIdentity;
}

bool ImportClaimRegistry::isPathInUse(const QString &filePath) const
{
    for (auto it = m_paths.constBegin(); it != m_paths.constEnd(); ++it) {
        if (it.value() == filePath)
            return true;
    }
    return false;
}

void ImportClaimRegistry::take(const QString &claimKey, const QString &filePath,
                               const QString &contentIdentity, ImportClaimTable &table)
{
    // Taking a key again overwrites its token, so the earlier batch's release no longer matches
    // and leaves the newer claim standing.
    const QUuid token = QUuid::createUuid();
    m_claims.insert(claimKey, token);
    m_paths.insert(claimKey, filePath);
    // A replaced claim keeps its promise, so those already waiting go on until the newer claim
    // ends.
    if (!m_ends.contains(claimKey)) {
        auto end = std::make_shared<QPromise<void>>();
        end->start();
        m_ends.insert(claimKey, end);
    }
    table.insert(filePath, ImportClaim { claimKey, token, contentIdentity });
}

void ImportClaimRegistry::release(const QString &filePath, const ImportClaimTable &table)
{
    const std::optional<ImportClaim> claim = table.claim(filePath);
    if (!claim)
        return;
    const auto it = m_claims.constFind(claim->key);
    if (it == m_claims.constEnd() || *it != claim->token)
        return;
    m_claims.remove(claim->key);
    m_paths.remove(claim->key);
    endClaim(claim->key);
}

void ImportClaimRegistry::endClaim(const QString &claimKey)
{
    // The entry leaves the hash before the promise finishes, so a resumed waiter doesn't find the
    // ended one.
    if (const std::shared_ptr<QPromise<void>> end = m_ends.take(claimKey))
        end->finish();
}

ImportClaimRegistry::~ImportClaimRegistry()
{
    *m_alive = false;
    // The flag above is cleared first, so waiters woken here leave their loop without touching the
    // destroyed registry.
    const QList<QString> keys = m_ends.keys();
    for (const QString &key : keys)
        endClaim(key);
}

QCoro::Task<bool> ImportClaimRegistry::released(const QString &claimKeyArgument)
{
    // The coroutine's own copy, as the referenced string may be gone after a suspension.
    const QString claimKey = claimKeyArgument;
    const std::shared_ptr<bool> alive = m_alive;
    bool waited = false;
    // A future's end reaches its waiter through the event loop, after the
    // import that released the claim has returned.
    while (*alive) {
        // Looked up again each round: the key may have been claimed anew before the waiter
        // resumed.
        const std::shared_ptr<QPromise<void>> end = m_ends.value(claimKey);
        if (!end)
            break;
        QFuture<void> ended = end->future();
        co_await ended;
        waited = true;
    }
    co_return waited;
}

void ImportClaimRegistry::releaseAll(const ImportClaimTable &table)
{
    for (const QString &path : table.paths())
        release(path, table);
}

} // namespace folivo
