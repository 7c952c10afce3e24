/*
 * Saves sync states to disk in the background and loads them back. A save updates an in-memory
 * mirror of its path under m_lock and queues the work; performWrite later runs it on the queue,
 * through a FileWriter or the writer handed to the constructor. The FileWriter either rewrites the
 * file whole or appends the changes to a log beside it, and loadState puts the two together again.
 * While the newest save of a path is not on disk, loadState answers from the mirror. Saves must
 * enter the queue in number order, since each may carry only the changes since the one before.
 */
#include "sync/journal/AccountSyncJournal.h"

#include "platform/AtomicFile.h"
#include "sync/journal/AccountSyncJournalLog.h"
#include "sync/journal/AccountSyncStateEncoder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace folivo {

const QString AccountSyncJournal::errorDomain = QStringLiteral("folivo.sync.journal");

namespace {

Error writeError(const QString &reason)
{
    return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite, reason);
}

// Tells whether a path still holds the file written earlier. A failed stat gives size -1, which
// differs from an empty file's 0.
struct FileIdentity
{
    quint64 inode = 0;
    qint64 size = -1;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

FileIdentity identityOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return { quint64(info.st_ino), qint64(info.st_size) };
}

} // namespace

// What the journal's thread knows of one file: its encoder, the bytes it last
// wrote whole and the log it has appended to them since.
class AccountSyncJournal::FileWriter
{
public:
    explicit FileWriter(QString path)
        : m_path(std::move(path))
        , m_logPath(AccountSyncJournalLog::pathFor(m_path))
    {
    }
    // The object owns the log's descriptor, which is why it cannot be copied: two copies would
    // close the same one.
    ~FileWriter() { closeLog(); }
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // A save written by a newer one: its changes only reach the encoder.
    void take(const AccountSyncStateChanges &changes) { m_encoder.take(changes); }

    // Appends to the log only if the encoder knows what is on disk, the file is large enough and
    // nobody has replaced it; otherwise it writes everything. With a base of 100,000 bytes and a
    // log of 99,000, a line of 1,000 is still appended, while one of 1,500 leads to a whole write.
    Expected<void> write(const AccountSyncStateChanges &changes)
    {
        m_encoder.take(changes);
        QString reason;
        if (m_encoder.hasWritten() && m_base.size >= wholeFileBelow && onDiskAsWritten()) {
            const QByteArray changed = m_encoder.encodeChanges();
            if (changed.isEmpty())
                return {};
            const QByteArray line = AccountSyncJournalLog::entry(changed);
            // Past the file's size, the log is folded into a whole write.
            if (m_logSize + line.size() <= m_base.size) {
                if (appendToLog(line, &reason))
                    return {};
                // After a failed append the log's content is uncertain, so the encoder drops its
                // record of what was written and the next save rewrites the whole file.
                m_encoder.forgetWritten();
                return writeError(reason);
            }
        }
        const QByteArray bytes = m_encoder.encode();
        closeLog();
        // The file first: until the log is gone, the log it had still
        // names the bytes it replaced, and is ignored beside the new ones.
        if (!AtomicFile::write(m_path, bytes, &reason)
            || !AccountSyncJournalLog::removeDurably(m_logPath, &reason)) {
            m_encoder.forgetWritten();
            return writeError(reason);
        }
        // The digest goes into the header of the next log, tying that log to exactly these bytes.
        m_baseDigest = AccountSyncJournalLog::digestOf(bytes);
        m_base = identityOf(m_path);
        m_logSize = 0;
        return {};
    }

private:
    // Neither the file nor the log was replaced since (another journal of the
    // same file, a copy put back by hand).
    bool onDiskAsWritten() const
    {
        if (identityOf(m_path) != m_base)
            return false;
        // With no log open there is nothing of this writer's to compare, and the base file alone
        // decides.
        return m_log < 0 || identityOf(m_logPath) == FileIdentity { m_logInode, m_logSize };
    }

    bool appendToLog(const QByteArray &line, QString *reason)
    {
        QByteArray bytes = line;
        // The log is created on the first append after a whole write. Truncating removes any
        // leftover content, and the header goes out in the same append as the first line.
        if (m_log < 0) {
            m_log = ::open(QFile::encodeName(m_logPath).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (m_log < 0) {
                *reason = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            struct stat info;
            // If fstat fails, the 0 stored here will not match the log's real inode, so the next
            // save falls back to a whole write.
            m_logInode = ::fstat(m_log, &info) == 0 ? quint64(info.st_ino) : 0;
            m_logSize = 0;
            bytes = AccountSyncJournalLog::header(m_baseDigest) + line;
        }
        if (!AccountSyncJournalLog::appendDurably(m_log, bytes, reason)) {
            closeLog();
            return false;
        }
        // Counts the header too, because onDiskAsWritten compares this with the size on disk: a
        // header of 50 bytes and a line of 200 make 250.
        m_logSize += bytes.size();
        return true;
    }

    // Can be called with no log open. The inode and size keep their old values, which are not
    // consulted while m_log is negative and are set anew when a log is opened.
    void closeLog()
    {
        if (m_log >= 0)
            ::close(m_log);
        m_log = -1;
    }

    const QString m_path;
    const QString m_logPath;
    AccountSyncStateEncoder m_encoder;
    FileIdentity m_base;
    QByteArray m_baseDigest;
    int m_log = -1;
    quint64 m_logInode = 0;
    qint64 m_logSize = 0;
};

AccountSyncJournal::AccountSyncJournal(Writer writer)
    : m_writer(std::move(writer))
{
}

AccountSyncJournal::~AccountSyncJournal() = default;

quint64 AccountSyncJournal::save(AccountSyncState &state, const QString &path,
                                 WriteCompletion completion)
{
    QMutexLocker lock(&m_lock);
    const auto mirror = m_mirrors.constFind(path);
    // Passes the lineage of the last save to this path, or 0 if there was none, for comparison
    // with the state's own.
    AccountSyncStateChanges changes = AccountSyncStateChanges::take(
        state, mirror != m_mirrors.constEnd() ? mirror->lineage : 0);
    // State and mirror receive the same number, so they match at the next save unless another
    // state went to this path in between. If this state got 5 and another then got 6, this one
    // comes back with 5 against a mirror at 6.
    state.lineage.save = AccountSyncStateLineage::next();
    return queueSave(std::move(changes), state.lineage.save, path, std::move(completion));
}

// Queues a full copy. The caller's state is const and cannot receive the new lineage, so a later
// save of it will not match the mirror.
quint64 AccountSyncJournal::save(const AccountSyncState &state, const QString &path,
                                 WriteCompletion completion)
{
    QMutexLocker lock(&m_lock);
    AccountSyncStateChanges changes;
    changes.state = state;
    return queueSave(std::move(changes), AccountSyncStateLineage::next(), path,
                     std::move(completion));
}

// The caller must hold m_lock. If saves 1, 2 and 3 of one path are queued before any begins, 2
// supersedes 1 and 3 supersedes 2, and only 3 writes. A save of another path in between breaks the
// chain, because only the newest waiting save is remembered.
quint64 AccountSyncJournal::queueSave(AccountSyncStateChanges changes, quint64 lineage,
                                      const QString &path, WriteCompletion completion)
{
    const quint64 number = ++m_sequence;
    m_latest.insert(path, number);
    Mirror &mirror = m_mirrors[path];
    changes.applyTo(mirror.state);
    mirror.state.lineage.save = lineage;
    mirror.lineage = lineage;
    mirror.unwritten = true;
    // The save queued just before, of the same file and not yet begun, is
    // written by this one: its state is older than this one's.
    if (m_waitingSave != 0 && m_waitingPath == path)
        m_superseded.insert(m_waitingSave);
    m_waitingSave = number;
    m_waitingPath = path;
    auto save = std::make_shared<Save>();
    save->path = path;
    save->number = number;
    save->completion = std::move(completion);
    // A writer handed over writes states; the journal's own, changes.
    if (m_writer)
        save->state = mirror.state;
    else
        save->changes = std::move(changes);
    // Queued under the lock, so the queue holds the saves in number order.
    m_queue.post([this, save] { performWrite(*save); });
    return number;
}

void AccountSyncJournal::writeSideFile(const QString &path, const QByteArray &bytes)
{
    QMutexLocker lock(&m_lock);
    // The saves queued before it are written before it.
    m_waitingSave = 0;
    m_queue.post([path, bytes] {
        QString reason;
        if (!AtomicFile::write(path, bytes, &reason))
            qWarning("sync.journal side file not written: %s", qUtf8Printable(reason));
    });
}

// Runs on the queue, one save at a time, which is why m_files is used without the lock.
void AccountSyncJournal::performWrite(const Save &save)
{
    const QString &path = save.path;
    std::shared_ptr<FileWriter> &file = m_files[path];
    if (!m_writer && !file)
        file = std::make_shared<FileWriter>(path);
    QList<std::pair<quint64, WriteCompletion>> superseded;
    {
        QMutexLocker lock(&m_lock);
        if (m_waitingSave == save.number)
            m_waitingSave = 0;
        if (m_superseded.remove(save.number)) {
            // Completed with the outcome of the newer save that writes it.
            if (save.completion)
                m_deferred[path].append({ save.number, save.completion });
            // The encoder takes the changes outside the lock so that callers of save are not held
            // up. It needs them even though nothing is written, because the next save's changes
            // build on them.
            lock.unlock();
            if (file)
                file->take(save.changes);
            return;
        }
        superseded = m_deferred.take(path);
    }
    {
        // Held while the step runs, so setBeforeWrite waits for a running step to finish. The step
        // must not call setBeforeWrite itself.
        QMutexLocker hold(&m_beforeWriteLock);
        if (m_beforeWrite)
            m_beforeWrite();
    }
    const Expected<void> result = m_writer ? m_writer(save.state, path) : file->write(save.changes);
    if (result) {
        QMutexLocker lock(&m_lock);
        // A newer save may have changed the mirror during the write, and then it is still
        // unwritten. After a failure the flag also stays set, so loadState keeps returning the
        // state from memory.
        if (m_latest.value(path) == save.number)
            m_mirrors[path].unwritten = false;
    }
    // Completions run without m_lock, so they may call save again. The superseded ones come first,
    // oldest to newest, with this write's result.
    for (const auto &[older, done] : superseded)
        done(older, result);
    if (save.completion)
        save.completion(save.number, result);
}

void AccountSyncJournal::setBeforeWrite(std::function<void()> step)
{
    QMutexLocker hold(&m_beforeWriteLock);
    m_beforeWrite = std::move(step);
}

// True from the moment the save is queued; it does not say that the write has happened or
// succeeded.
bool AccountSyncJournal::isLatestWrite(quint64 number, const QString &path) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_latest.constFind(path);
    return it != m_latest.constEnd() && *it == number;
}

Expected<AccountSyncState> AccountSyncJournal::loadState(const QString &path) const
{
    {
        QMutexLocker lock(&m_lock);
        const auto it = m_mirrors.constFind(path);
        if (it != m_mirrors.constEnd() && it->unwritten)
            return it->state;
    }
    // No file means an empty state, not an error, even if a log was left behind.
    if (!QFileInfo::exists(path))
        return AccountSyncState();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error(errorDomain, errorRead, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        return Error(errorDomain, errorRead, file.errorString());
    JsonResult<AccountSyncState> state = AccountSyncState::fromBytes(bytes);
    if (!state)
        return Error(errorDomain, errorDecode, state.error().toString());
    QFile log(AccountSyncJournalLog::pathFor(path));
    if (!log.exists())
        return std::move(state).value();
    if (!log.open(QIODevice::ReadOnly))
        return Error(errorDomain, errorRead, log.errorString());
    const QByteArray changes = log.readAll();
    if (log.error() != QFile::NoError)
        return Error(errorDomain, errorRead, log.errorString());
    QString reason;
    // The file's raw bytes are passed along with the log so that the log can be matched to the
    // file it was started for.
    if (!AccountSyncJournalLog::apply(bytes, changes, *state, &reason))
        return Error(errorDomain, errorDecode, reason);
    return std::move(state).value();
}

void AccountSyncJournal::waitForWrites()
{
    // An empty task at the end of the queue returns only once the work queued before it is done.
    m_queue.sync([] {});
}

// Writes at once on the calling thread, without the queue or the mirrors, so its order against
// queued saves of the same path is up to the caller. The file is replaced before the log is
// removed, as in FileWriter::write.
Expected<void> AccountSyncJournal::writeAtomically(const AccountSyncState &state,
                                                   const QString &path)
{
    QString reason;
    if (!AtomicFile::write(path, state.toBytes(), &reason)
        || !AccountSyncJournalLog::removeDurably(AccountSyncJournalLog::pathFor(path), &reason))
        return writeError(reason);
    return {};
}

} // namespace folivo
