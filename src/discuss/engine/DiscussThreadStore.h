#pragma once

#include "discuss/engine/DiscussThread.h"
#include "platform/SerialExecutor.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class AccountSyncStorage;
class Clock;
class NotificationCenter;

// The discussion threads of each book on disk: one JSON array per book in the
// threads folder of the current storage scope, rewritten whole by each save.
// Writes run one at a time on the store's own thread in the order of the
// calls; loads wait for the writes queued before them, so a load that
// follows a save reads what was saved.
//
// A file that cannot be read as it stands is read as far as it goes (a turn
// or thread that does not decode is skipped, a value this build does not
// know is dropped) instead of reading as no threads at all. The file as found
// is first copied into the "unreadable" folder beside the threads, where no
// later save overwrites it, and unreadableNotification is posted so the user
// learns that part of the history could not be read.
//
// A write names its file on the store's thread under a write pass of the
// storage scope, so a switch of the library's folder (sync turned on) waits
// for a write under way and a write still queued lands in the folder in use.
// A write queued by one person and run after a change of user still goes to
// that person's folder, and to none once it is gone (the account deleted).
//
// After an ordinary save, while account storage is active and the same user
// is signed in, the book's user data is handed to the sync engine through the
// installed recorder, on the main thread.
class DiscussThreadStore
{
public:
    // Called on the main thread with the book id.
    using UserDataRecorder = std::function<void(const QString &bookId)>;

    struct LoadReport
    {
        QList<DiscussThread> threads; // newest first
        bool damaged = false; // part of the file could not be read
        QStringList dropped; // what was left out: "[1]", "[0].turns[2]", "[0].turns[3].scope"
        QString keptAsidePath; // the copy of the file as found, when damaged
    };

    // Posted on the main thread with no object and the user information
    // "bookId", "path" (the copy kept aside) and "dropped" (a string list).
    static inline const QString unreadableNotification
        = QStringLiteral("folivo.discuss.threads.unreadable");
    static inline const QString unreadableFolderName = QStringLiteral("unreadable");

    DiscussThreadStore(NotificationCenter &center, const AccountSyncStorage &storage, Clock &clock);
    ~DiscussThreadStore();
    DiscussThreadStore(const DiscussThreadStore &) = delete;
    DiscussThreadStore &operator=(const DiscussThreadStore &) = delete;

    // The sync engine's AccountSyncCoordinator::scheduleUserDataRecord.
    void setUserDataRecorder(UserDataRecorder recorder);

    // The book's threads, newest first; empty when there are none or nothing
    // in the file could be read.
    QList<DiscussThread> load(const QString &bookId);
    // The threads of each of the books that has any, read in one visit to
    // the store's thread.
    QHash<QString, QList<DiscussThread>> loadMany(const QStringList &bookIds);
    LoadReport loadWithReport(const QString &bookId);
    // Stores the list (turns still thinking, and empty turns, left out) and
    // returns at once; the file is written on the store's thread.
    void save(const QString &bookId, const QList<DiscussThread> &threads);
    // Stores threads received from the account: waits for the write and
    // hands nothing to the sync engine.
    void saveWithoutSync(const QString &bookId, const QList<DiscussThread> &threads);
    // Waits until every write queued so far has run.
    void waitForWrites();
    // Removes the book's file after the writes queued before (the library
    // deleted the book), and waits for that. Nothing for an id whose file
    // name would not be one plain name.
    void removeThreads(const QString &bookId);

    // "<book id with every '/' as '_'>.json".
    static QString fileName(const QString &bookId);
    // The book's file in the current scope's threads folder.
    QString filePath(const QString &bookId) const;

    // The points of a write on the store's thread, for tests that act
    // between them: queued is before its pass, named inside it.
    enum class WriteStep { Queued, Named };
    using WriteHook = std::function<void(WriteStep)>;
    void setWriteHookForTesting(WriteHook hook);

    // The file contents of a list: a compact JSON array.
    static QByteArray encode(const QList<DiscussThread> &threads);
    // The threads of file contents as stored (not cleaned, not sorted).
    static LoadReport decode(const QByteArray &bytes, const QDateTime &now);
    // What load() makes of stored threads: empty turns dropped (a failed
    // answer stays, to show its failure and retry), every "thinking" flag
    // cleared, newest thread first (stable).
    static QList<DiscussThread> cleanedForLoad(QList<DiscussThread> threads);
    // Empty turns but failed answers dropped and every "thinking" flag
    // cleared, order kept (what saveWithoutSync() stores).
    static QList<DiscussThread> withFinishedTurns(QList<DiscussThread> threads);
    // What save() stores: finished turns with content or a failure, and an
    // answer still on its way (a "thinking" turn) as an interrupted one: the
    // run that finishes it saves it again, so the failure stays on disk only
    // when the process ended before the answer did, and the next launch
    // shows the question with its retry.
    static QList<DiscussThread> storedCopyForSave(QList<DiscussThread> threads);

private:
    LoadReport loadNow(const QString &bookId);
    // False when the file must not be overwritten (its damaged original
    // could not be kept aside).
    bool keepDamagedAside(const QString &path);
    void write(const QString &path, const QByteArray &bytes);
    // Writes the book's file for a save made while `user` was signed in:
    // under a write pass, into the threads folder that belongs to then.
    void writeForUser(const QString &bookId, const std::optional<QString> &user,
                      const QByteArray &bytes);
    // The threads folder of a save made while `user` was signed in: the
    // current scope's while the same person is signed in (or the library is
    // the device's), else that person's own; nullopt when their folder is
    // gone. Under a write pass.
    std::optional<QString> threadsFolderFor(const std::optional<QString> &user) const;
    void reach(WriteStep step);

    // The recorder, shared with hand-offs still queued on the main thread so
    // they never reach a store that is gone.
    struct RecorderSlot
    {
        QMutex lock;
        UserDataRecorder recorder;
        bool storeAlive = true; // the store and its storage scope still exist
    };

    NotificationCenter &m_center;
    const AccountSyncStorage &m_storage;
    Clock &m_clock;
    SerialExecutor m_queue;
    std::shared_ptr<RecorderSlot> m_recorder = std::make_shared<RecorderSlot>();
    QMutex m_lock; // guards m_damaged and m_writeHook
    QHash<QString, QString> m_damaged; // book file -> its copy aside
    WriteHook m_writeHook;
};

} // namespace folivo
