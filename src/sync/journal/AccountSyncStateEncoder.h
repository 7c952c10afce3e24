#pragma once

#include "sync/journal/AccountSyncState.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>

namespace folivo {

// Encodes the states of one journal file from the changes each save hands
// over (`AccountSyncStateChanges`): it keeps each record's bytes, in key
// order, and which records changed since the last write. It gives either the
// whole file (exactly the bytes of AccountSyncState::toBytes) or the changes
// since the last write, as one entry of the journal's change log
// (`AccountSyncJournalLog`). The engine saves the journal at every step of a
// run, so encoding the whole state, or comparing it with the last one, at
// every save made a first sync of N books cost N steps times N records. Not
// thread-safe: one encoder per file, used on the journal's thread.
class AccountSyncStateEncoder
{
public:
    // Takes a save's changes: the encoder then holds the state they give.
    // Changes of a whole state make the next write whole.
    void take(const AccountSyncStateChanges &changes);
    // The whole file of the state taken last.
    QByteArray encode();
    // The changes since the last `encode` or `encodeChanges`, as a compact
    // JSON object; empty when nothing changed. Only meaningful after one
    // whose bytes reached the file.
    QByteArray encodeChanges();
    // Forgets which state the file holds (a write failed); the records'
    // bytes stay for the next whole encoding.
    void forgetWritten() { m_written = false; }
    bool hasWritten() const { return m_written; }

    // The compact JSON of one value, as it reads inside a document.
    static QByteArray compact(const QJsonValue &value);

private:
    // A map of records: `"key":value` per record.
    template <typename T> class MapPart
    {
    public:
        void replace(const QMap<QString, T> &map);
        void apply(const AccountSyncMapChanges<T> &changes);
        void appendWhole(QByteArray &out);
        // `{"set":{...},"del":[...]}` since the last write.
        void appendChanges(QByteArray &out) const;
        bool changed() const { return !m_changed.isEmpty(); }
        void written() { m_changed.clear(); }

    private:
        QMap<QString, QByteArray> m_bytes;
        QMap<QString, bool> m_changed; // key -> a record of the key remains
        QByteArray m_whole;
        bool m_wholeValid = false;
    };

    // A list of records, each found again by `keyOf` in the list last written.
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
        void replace(const QSet<QString> &set);
        void apply(const AccountSyncSetChanges &changes);
        void appendWhole(QByteArray &out);
        // `{"add":[...],"del":[...]}` since the last write.
        void appendChanges(QByteArray &out) const;
        bool changed() const { return !m_changed.isEmpty(); }
        void written() { m_changed.clear(); }

    private:
        QSet<QString> m_members;
        QMap<QString, bool> m_changed; // member -> in the set now
        QByteArray m_whole;
        bool m_wholeValid = false;
    };

    // The lists and scalars of the state taken last, against those written.
    void updateLists();
    void written();

    bool m_written = false;
    AccountSyncState m_latest; // its schema version, cursor, migration flag and lists
    AccountSyncState m_writtenScalars; // the same scalars as last written
    bool m_scalarsChanged = true;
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
