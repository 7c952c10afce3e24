#pragma once

#include "import/ImportClaimTable.h"

#include <QCoroTask>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace folivo {

// The contents being imported right now, across batches: while a claim
// stands, a second file of the same content is reported as a duplicate in
// progress instead of being imported twice. Claims are keyed by owner (the
// signed-in user id, or "local") and content identity, so accounts never
// block each other. Lives as long as the import; never persisted. Main thread.
class ImportClaimRegistry
{
public:
    // "<owner or local>:<content identity>".
    static QString claimKey(const std::optional<QString> &ownerId, const QString &contentIdentity);

    bool isInFlight(const QString &claimKey) const { return m_claims.contains(claimKey); }
    // Whether a claimed file has this path.
    bool isPathInUse(const QString &filePath) const;

    // Takes a claim for the file and records it in the batch's table.
    void take(const QString &claimKey, const QString &filePath, const QString &contentIdentity,
              ImportClaimTable &table);
    // Drops the claim the batch took for the file, unless a newer claim of the
    // same content replaced it; releasing twice changes nothing.
    void release(const QString &filePath, const ImportClaimTable &table);
    // Releases every claim of the batch.
    void releaseAll(const ImportClaimTable &table);

    int count() const { return int(m_claims.size()); }

    // Ends once the key holds no claim (at once when it holds none), and
    // says whether one was held: the import that held it has finished.
    QCoro::Task<bool> released(const QString &claimKey);

    ImportClaimRegistry() = default;
    ImportClaimRegistry(const ImportClaimRegistry &) = delete;
    ImportClaimRegistry &operator=(const ImportClaimRegistry &) = delete;
    ~ImportClaimRegistry();

private:
    void endClaim(const QString &claimKey);

    QHash<QString, QUuid> m_claims; // claim key -> token
    QHash<QString, QString> m_paths; // claim key -> claimed file path
    // Per held key, finished when its claim goes.
    QHash<QString, std::shared_ptr<QPromise<void>>> m_ends;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
