#include "import/ImportClaimRegistry.h"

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
    const QUuid token = QUuid::createUuid();
    m_claims.insert(claimKey, token);
    m_paths.insert(claimKey, filePath);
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
}

void ImportClaimRegistry::releaseAll(const ImportClaimTable &table)
{
    for (const QString &path : table.paths())
        release(path, table);
}

} // namespace folivo
