#pragma once

#include "platform/Expected.h"
#include "platform/JsonFwd.h"

#include "library/store/ReadingSignature.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

class AccountSyncStorage;

// Recently Deleted: the books removed from the library that wait in the trash
// folder "recently-deleted/" of the current storage scope (beside the library
// folder) until they are restored or purged. Its index "index.json" is a JSON
// array of Entry.
//
// So far the store answers the questions the library asks of it (membership)
// and carries the published error text of failed moves; moving books in and
// out comes with the trash operations.
class BookTrashStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        QString deletionError READ deletionError WRITE setDeletionError NOTIFY deletionErrorChanged)

public:
    // One removed book of the index. A missing required key or a wrong type in
    // any element makes the whole index undecodable.
    struct Entry
    {
        QString id;
        QString title;
        QDateTime deletedAt;
        QDateTime purgeAfter;
        std::optional<QString> account;
        bool synchronized = false;
        // absent, "delete", "permanent", "restore", "reimport" or "import"
        std::optional<QString> pending;
        std::optional<bool> legacyMigration;
        QMap<QString, QString> defaults; // defaults key -> Base64 of the saved value
        QStringList collectionIDs;

        static JsonResult<Entry> fromJson(const QJsonObject &obj);
        QJsonObject toJson() const;
    };

    explicit BookTrashStore(const AccountSyncStorage &storage, QObject *parent = nullptr);

    // "recently-deleted/index.json" of the current storage scope.
    QString indexPath() const;
    // The index's entries; empty when the file is missing or does not decode.
    QList<Entry> loadIndex() const;

    // Whether the index holds an entry for the book that is not on its way
    // back (pending "restore", "reimport" or "import"). The parsed index is
    // remembered against the file's path, size and date. Any thread.
    bool isInRecentlyDeleted(const QString &bookId) const;
    // Every book isInRecentlyDeleted answers true for, read the same way, for
    // callers that ask about many books at once.
    QSet<QString> recentlyDeletedIds() const;

    // Moves the book's files and per-book data into the trash and appends an
    // entry ("delete" pending unless `fromCloud`). Not available yet: fails
    // without touching anything until the trash operations exist.
    virtual Expected<void> moveToRecentlyDeleted(const QString &bookId, bool fromCloud,
                                                 const std::optional<QDateTime> &purgeAfter);

    // The text of the last failed move into Recently Deleted, shown by the views.
    QString deletionError() const { return m_deletionError; }
    void setDeletionError(const QString &text);

Q_SIGNALS:
    void deletionErrorChanged();

private:
    // The membership set of the last index read, and what it was read from.
    struct MembershipCache
    {
        QMutex lock;
        QString path;
        std::optional<LocalBookStore::FileStamp> stamp;
        QSet<QString> members;
    };

    const AccountSyncStorage &m_storage;
    mutable MembershipCache m_membership;
    QString m_deletionError;
};

} // namespace folivo
