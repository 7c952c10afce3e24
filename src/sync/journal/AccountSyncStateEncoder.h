#pragma once

#include "sync/journal/AccountSyncState.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>

namespace folivo {

// Encodes the states of one journal file, keeping what it encoded before: the
// state last encoded (its containers shared with the caller's copy) and each
// record's bytes. A container shared with the one last encoded is not looked
// at again, and in one that changed only the records that differ are encoded
// again. It gives either the whole file (exactly the bytes of
// AccountSyncState::toBytes) or the changes since the last state encoded, as
// one entry of the journal's change log (`AccountSyncJournalLog`). The engine
// saves the journal at every step of a run, so encoding or writing it whole
// each time made a first sync of N books cost N steps times N records. Not
// thread-safe: one encoder per file, used on the journal's thread.
class AccountSyncStateEncoder
{
public:
    // The whole file.
    QByteArray encode(const AccountSyncState &state);
    // The changes from the state last encoded (by either call) to this one,
    // as a compact JSON object; empty when nothing changed. Only meaningful
    // after an `encode` or `encodeChanges` whose bytes reached the file.
    QByteArray encodeChanges(const AccountSyncState &state);
    // Forgets which state the file holds (a write failed); the records'
    // bytes stay for the next whole encoding.
    void forgetWritten() { m_written = false; }
    bool hasWritten() const { return m_written; }

    // The compact JSON of one value, as it reads inside a document.
    static QByteArray compact(const QJsonValue &value);

private:
    // A map of records: `"key":value` per member of the map last given.
    template <typename T> class MapPart
    {
    public:
        // Takes the map as the one last encoded; false when it is the same.
        bool update(const QMap<QString, T> &map);
        void appendWhole(QByteArray &out);
        // `{"set":{...},"del":[...]}` of the last update.
        void appendChanges(QByteArray &out) const;

    private:
        QMap<QString, T> m_last;
        QHash<QString, QByteArray> m_bytes;
        QByteArray m_whole;
        bool m_wholeValid = false;
        bool m_started = false;
        QList<QString> m_set;
        QList<QString> m_deleted;

    public:
        bool changed = true;
    };

    // A list of records, each found again by `keyOf` in the list before.
    template <typename T> class ListPart
    {
    public:
        template <typename KeyOf> bool update(const QList<T> &list, KeyOf keyOf);
        void appendWhole(QByteArray &out);
        // `[[start,count],{record},...]`: runs of the list before, and records.
        void appendChanges(QByteArray &out) const { out += m_changes; }

    private:
        QList<T> m_last;
        QList<QByteArray> m_bytes;
        QByteArray m_whole;
        bool m_wholeValid = false;
        bool m_started = false;
        QByteArray m_changes;

    public:
        bool changed = true;
    };

    // A set of strings, written sorted.
    class SetPart
    {
    public:
        bool update(const QSet<QString> &set);
        void appendWhole(QByteArray &out);
        // `{"add":[...],"del":[...]}` of the last update.
        void appendChanges(QByteArray &out) const;

    private:
        QSet<QString> m_last;
        QByteArray m_whole;
        bool m_wholeValid = false;
        bool m_started = false;
        QList<QString> m_added;
        QList<QString> m_deleted;

    public:
        bool changed = true;
    };

    // Takes the state's containers; each part then knows what changed.
    void update(const AccountSyncState &state);

    bool m_written = false;
    bool m_scalarsChanged = true;
    AccountSyncState m_scalars; // only its schema version, cursor and migration flag
    MapPart<AccountSyncEntity> m_entities;
    MapPart<AccountSyncEntity> m_conflicts;
    MapPart<AccountSyncFile> m_files;
    ListPart<AccountSyncMutation> m_pending;
    ListPart<AccountSyncMutation> m_reviewedConflictCopies;
    MapPart<QString> m_uploads;
    MapPart<QMap<QString, QString>> m_installedFiles;
    SetPart m_migratedBooks;
    SetPart m_legacyBooks;
    MapPart<qint64> m_dirtyBooks;
    MapPart<QDateTime> m_publishRetryAfter;
};

} // namespace folivo
