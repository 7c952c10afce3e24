#pragma once

#include "sync/journal/AccountSyncState.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>

namespace folivo {

// Encodes the states of one journal file into the bytes AccountSyncState::
// toBytes gives, keeping each record's encoded bytes from the writes before:
// a write encodes only the records that changed since and joins the bytes it
// already holds for the rest. The engine saves the journal at every step of a
// run, so encoding it whole each time made a first sync of N books cost N
// steps times N records. Not thread-safe: one encoder per file, used on the
// journal's thread.
class AccountSyncStateEncoder
{
public:
    QByteArray encode(const AccountSyncState &state);

    // The compact JSON of one value, as it reads inside a document.
    static QByteArray compact(const QJsonValue &value);

private:
    // The encoded bytes of a container's elements, each kept under a key
    // with the value it was made from; an element is encoded again only
    // when its value differs from the kept one.
    template <typename T> class Fragments
    {
    public:
        // `"key":value` for each member of the map, in its order.
        void appendMembers(QByteArray &out, const QMap<QString, T> &map);
        // Each element of the list, kept under `keyOf(element)`.
        template <typename KeyOf>
        void appendElements(QByteArray &out, const QList<T> &list, KeyOf keyOf);

    private:
        struct Entry
        {
            T value;
            QByteArray bytes;
            quint64 generation = 0;
        };
        const QByteArray &bytesFor(const QString &key, const T &value, bool member);
        void prune(qsizetype used);

        QHash<QString, Entry> m_entries;
        quint64 m_generation = 0;
    };

    Fragments<AccountSyncEntity> m_entities;
    Fragments<AccountSyncEntity> m_conflicts;
    Fragments<AccountSyncFile> m_files;
    Fragments<AccountSyncMutation> m_pending;
    Fragments<AccountSyncMutation> m_reviewedConflictCopies;
    Fragments<QString> m_uploads;
    Fragments<QMap<QString, QString>> m_installedFiles;
    Fragments<QString> m_migratedBooks;
    Fragments<QString> m_legacyBooks;
    Fragments<qint64> m_dirtyBooks;
    Fragments<QDateTime> m_publishRetryAfter;
};

} // namespace folivo
