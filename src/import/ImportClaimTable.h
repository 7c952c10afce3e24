#pragma once

#include <QHash>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace folivo {

// One in-flight claim a batch took for one file.
struct ImportClaim
{
    QString key; // owner key ":" content identity
    QUuid token; // new for each claim
    QString bookID; // the content identity of the file
};

// One batch's claims, by file path. The batch, the router and every
// per-file completion share it (ImportClaimTable::Ref); entries are only
// added. Main thread.
class ImportClaimTable
{
public:
    using Ref = std::shared_ptr<ImportClaimTable>;
    static Ref create() { return std::make_shared<ImportClaimTable>(); }

    void insert(const QString &filePath, const ImportClaim &claim)
    {
        m_claims.insert(filePath, claim);
    }
    std::optional<ImportClaim> claim(const QString &filePath) const
    {
        const auto it = m_claims.constFind(filePath);
        if (it == m_claims.constEnd())
            return std::nullopt;
        return *it;
    }
    QList<QString> paths() const { return m_claims.keys(); }
    int size() const { return int(m_claims.size()); }

private:
    QHash<QString, ImportClaim> m_claims;
};

} // namespace folivo
