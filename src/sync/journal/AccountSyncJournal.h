#pragma once

#include "platform/Expected.h"
#include "platform/SerialExecutor.h"
#include "sync/journal/AccountSyncState.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace folivo {

// The one writer and reader of journal files ("sync-state.json"). A save
// numbers the state, remembers it as the newest for its file and writes it on
// the journal's own thread, in the order of the numbers; loading gives the
// newest state handed over, whether or not it reached the disk yet. A save
// still waiting when the next save of its file is queued is not written: the
// newer one writes for it, and its completion comes with that one's outcome.
// Its own writes keep each file's encoded records and append what changed
// since the write before to the file's change log (`AccountSyncJournalLog`),
// replacing the file whole only when the log would outgrow it (or the file
// is small): a write costs what changed, and the file and its log, read
// together, always hold a state that was saved, at least the newest one
// confirmed.
class AccountSyncJournal
{
public:
    static constexpr int errorRead = 1;
    static constexpr int errorDecode = 2;
    static constexpr int errorWrite = 3;
    static const QString errorDomain;

    using Writer = std::function<Expected<void>(const AccountSyncState &, const QString &path)>;
    // Called once per save, on the journal's thread, never on the caller's; a
    // save written by a newer one's write is called just before that one.
    using WriteCompletion = std::function<void(quint64 number, const Expected<void> &result)>;

    // Below this size a journal file is always written whole, with no log.
    static constexpr qsizetype wholeFileBelow = 64 * 1024;

    // Without a writer, the journal's own: `AccountSyncStateEncoder` per
    // file, and its change log.
    explicit AccountSyncJournal(Writer writer = {});
    // Writes what is queued, then stops its thread.
    ~AccountSyncJournal();
    AccountSyncJournal(const AccountSyncJournal &) = delete;
    AccountSyncJournal &operator=(const AccountSyncJournal &) = delete;

    // Never waits for the disk; returns the save's number (the first is 1).
    // Hands the writer only the records written since the state's last save
    // to the file (when it continues that save) and marks the state as
    // continuing this one.
    quint64 save(AccountSyncState &state, const QString &path, WriteCompletion completion = {});
    // The same for a state whose notes cannot be taken: written whole.
    quint64 save(const AccountSyncState &state, const QString &path,
                 WriteCompletion completion = {});
    // Queues an atomic write of other bytes of the account's (a small side
    // file) after every save queued before it, on the journal's thread.
    void writeSideFile(const QString &path, const QByteArray &bytes);
    // The newest save queued for the file has this number.
    bool isLatestWrite(quint64 number, const QString &path) const;
    // The newest state saved for the file, else the file's, else the empty
    // state when there is no file; a file that cannot be read or decoded is
    // an error and is left as it is.
    Expected<AccountSyncState> loadState(const QString &path) const;
    // Blocks until every save queued so far has been written (tests, shutdown).
    void waitForWrites();
    // Run on the journal's thread before each write (none: nothing): the
    // stores a journal's records describe (the preferences a pull or the
    // reader wrote) reach the disk first, so that a journal read after the
    // process ended never names more than they hold. Once this returns, an
    // earlier step is not running and does not run again.
    void setBeforeWrite(std::function<void()> step);

    // Encodes the state and replaces the file atomically, creating its
    // folder; a change log left beside it is removed.
    static Expected<void> writeAtomically(const AccountSyncState &state, const QString &path);

private:
    class FileWriter;
    struct Save
    {
        AccountSyncStateChanges changes; // the journal's own writer
        AccountSyncState state; // a writer handed over
        QString path;
        quint64 number = 0;
        WriteCompletion completion;
    };
    // The newest state saved for a file, kept up to date by each save's
    // changes; loads see it until its write succeeded.
    struct Mirror
    {
        AccountSyncState state;
        quint64 lineage = 0;
        bool unwritten = false;
    };
    quint64 queueSave(AccountSyncStateChanges changes, quint64 lineage, const QString &path,
                      WriteCompletion completion);
    void performWrite(const Save &save);

    const Writer m_writer;
    mutable QMutex m_lock;
    quint64 m_sequence = 0;
    QHash<QString, quint64> m_latest;
    QHash<QString, Mirror> m_mirrors;
    // The last thing queued, when it is a save that has not begun (else 0).
    quint64 m_waitingSave = 0;
    QString m_waitingPath;
    // Saves a newer one of their file writes instead; their completions
    // wait, by file, for that write's outcome.
    QSet<quint64> m_superseded;
    QHash<QString, QList<std::pair<quint64, WriteCompletion>>> m_deferred;
    QMutex m_beforeWriteLock;
    std::function<void()> m_beforeWrite;
    // Only on the journal's thread.
    QHash<QString, std::shared_ptr<FileWriter>> m_files;
    SerialExecutor m_queue { QStringLiteral("folivo-sync-journal") };
};

} // namespace folivo
