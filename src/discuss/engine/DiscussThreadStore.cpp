/*
 * Keeps each book's threads in one JSON file and does the reading, writing and removing on
 * m_queue, in turn. Loading decodes strictly first and, if that fails, salvages what it can,
 * copies the file aside and marks its path in m_damaged. Writing looks at that mark and does not
 * replace a damaged file until a copy exists. save returns before the write is done and later
 * tells the recorder on the main thread, while saveWithoutSync waits and tells nobody. The mark
 * and the test hook are guarded by m_lock, the recorder by the lock in its own shared slot.
 */
#include "discuss/engine/DiscussThreadStore.h"

#include "platform/AccountSyncStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>

namespace folivo {

namespace {

void log(const QString &line) { QTextStream(stdout) << "[folivo:discuss] " << line << Qt::endl; }

// The name carries the first 12 hex digits of the contents' SHA-256, so loading the same damaged
// file again finds the copy already made, while other damaged contents get a file of their own.
QString keptAsidePathFor(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
    return info.dir().filePath(DiscussThreadStore::unreadableFolderName + QLatin1Char('/')
                               + info.completeBaseName() + QLatin1Char('.') + digest
                               + QStringLiteral(".json"));
}

} // namespace

DiscussThreadStore::DiscussThreadStore(NotificationCenter &center,
                                       const AccountSyncStorage &storage, Clock &clock)
    : m_center(center)
    , m_storage(storage)
    , m_clock(clock)
    , m_queue(QStringLiteral("folivo.discuss.threadstore"))
{
}

DiscussThreadStore::~DiscussThreadStore()
{
    // Hand-offs still queued on the main thread must not reach the storage
    // scope, which may go with the store.
    QMutexLocker lock(&m_recorder->lock);
    // The slot is shared with the queued hand-offs and outlives the store; they test this flag
    // before touching anything else.
    m_recorder->storeAlive = false;
    m_recorder->recorder = {};
}

// Hand-offs look the recorder up when they run, so a new one also serves saves that are already
// queued.
void DiscussThreadStore::setUserDataRecorder(UserDataRecorder recorder)
{
    QMutexLocker lock(&m_recorder->lock);
    m_recorder->recorder = std::move(recorder);
}

// Slashes are replaced so that an id cannot lead into a subfolder: "a/b" becomes "a_b.json".
QString DiscussThreadStore::fileName(const QString &bookId)
{
    QString name = bookId;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".json");
}

QString DiscussThreadStore::filePath(const QString &bookId) const
{
    return QDir(m_storage.threadsDirectory()).filePath(fileName(bookId));
}

QByteArray DiscussThreadStore::encode(const QList<DiscussThread> &threads)
{
    return Json::toBytes(threads, QJsonDocument::Compact);
}

// Works in two passes. The strict one accepts the file only if every thread decodes; otherwise the
// lenient one starts again from the first thread and lists what it left out. An empty array is a
// valid file without threads, whereas empty bytes count as damaged.
DiscussThreadStore::LoadReport DiscussThreadStore::decode(const QByteArray &bytes,
                                                          const QDateTime &now)
{
    LoadReport report;
    const QDateTime &moment = now;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const bool parsed = parseError.error == QJsonParseError::NoError && !document.isNull();

    // As written: an array of threads, or one thread.
    if (parsed && document.isArray()) {
        const QJsonArray array = document.array();
        QList<DiscussThread> threads;
        // Threads gather in a local list, so a strict pass that fails halfway leaves nothing in
        // the report to be added twice.
        bool strictOk = true;
        for (const QJsonValue &value : array) {
            JsonResult<DiscussThread> thread = value.isObject()
                ? DiscussThread::fromJson(value.toObject(), moment)
                : JsonResult<DiscussThread>(JsonError::typeMismatch(value, "an object"));
            if (!thread) {
                strictOk = false;
                break;
            }
            threads.append(std::move(thread).value());
        }
        if (strictOk) {
            report.threads = threads;
            return report;
        }
    } else if (parsed && document.isObject()) {
        JsonResult<DiscussThread> thread = DiscussThread::fromJson(document.object(), moment);
        if (thread) {
            report.threads.append(std::move(thread).value());
            return report;
        }
    }

    // Damaged: read what can be read.
    report.damaged = true;
    if (!parsed) {
        report.dropped.append(QStringLiteral("(not JSON)"));
        return report;
    }
    QJsonArray array;
    if (document.isArray())
        array = document.array();
    else
        array.append(document.object());
    for (qsizetype i = 0; i < array.size(); ++i) {
        // The index is given only for arrays: a bad title in the third thread is noted as
        // "[2].title", in a file holding a single thread as "title".
        const QString where = document.isArray() ? QStringLiteral("[%1]").arg(i) : QString();
        const QJsonValue value = array.at(i);
        QStringList dropped;
        JsonResult<DiscussThread> thread = value.isObject()
            ? DiscussThread::fromStoredJson(value.toObject(), moment, &dropped)
            : JsonResult<DiscussThread>(JsonError::typeMismatch(value, "an object"));
        // A thread that cannot be read at all is noted and skipped; the others are still kept.
        if (!thread) {
            report.dropped.append(where.isEmpty() ? QStringLiteral("(thread)") : where);
            continue;
        }
        for (const QString &item : std::as_const(dropped))
            report.dropped.append(where.isEmpty() ? item : where + QLatin1Char('.') + item);
        report.threads.append(std::move(thread).value());
    }
    return report;
}

QList<DiscussThread> DiscussThreadStore::withFinishedTurns(QList<DiscussThread> threads)
{
    for (DiscussThread &thread : threads) {
        // A turn without text stays only if it carries a failure.
        thread.turns.removeIf(
            [](const UiTurn &turn) { return turn.content.isEmpty() && !turn.failure; });
        // Turns that have text but are still marked as thinking are kept, with the mark cleared.
        for (UiTurn &turn : thread.turns)
            turn.isThinking = false;
    }
    return threads;
}

QList<DiscussThread> DiscussThreadStore::cleanedForLoad(QList<DiscussThread> threads)
{
    threads = withFinishedTurns(std::move(threads));
    std::stable_sort(
        threads.begin(), threads.end(),
        [](const DiscussThread &a, const DiscussThread &b) { return a.updatedAt > b.updatedAt; });
    return threads;
}

// Prepares a list that may hold an answer still in progress. It works on its own copy, so the
// caller's turns go on thinking.
QList<DiscussThread> DiscussThreadStore::storedCopyForSave(QList<DiscussThread> threads)
{
    for (DiscussThread &thread : threads) {
        for (UiTurn &turn : thread.turns) {
            // An unfinished answer is stored as interrupted, which also lets it pass the filter
            // below when it has no text yet.
            if (turn.isThinking && turn.role == QLatin1String("assistant") && !turn.failure) {
                turn.isThinking = false;
                turn.failure = UiTurn::interruptedFailure;
            }
        }
        // Turns still thinking at this point are not the assistant's or already have a failure;
        // they are dropped along with the empty ones.
        thread.turns.removeIf([](const UiTurn &turn) {
            return turn.isThinking || (turn.content.isEmpty() && !turn.failure);
        });
    }
    return threads;
}

QList<DiscussThread> DiscussThreadStore::load(const QString &bookId)
{
    return loadWithReport(bookId).threads;
}

// Reads all the books in one visit to the queue. Books without threads get no entry in the result.
QHash<QString, QList<DiscussThread>> DiscussThreadStore::loadMany(const QStringList &bookIds)
{
    const auto read = [this, &bookIds] {
        QHash<QString, QList<DiscussThread>> out;
        for (const QString &bookId : bookIds) {
            QList<DiscussThread> threads = loadNow(bookId).threads;
            if (!threads.isEmpty())
                out.insert(bookId, std::move(threads));
        }
        return out;
    };
    // A caller already on the queue reads directly, since waiting there for the queue would mean
    // waiting for itself.
    if (m_queue.isCurrent())
        return read();
    std::optional<QHash<QString, QList<DiscussThread>>> all = m_queue.sync(read);
    return all ? std::move(*all) : QHash<QString, QList<DiscussThread>>();
}

DiscussThreadStore::LoadReport DiscussThreadStore::loadWithReport(const QString &bookId)
{
    if (m_queue.isCurrent())
        return loadNow(bookId);
    std::optional<LoadReport> report = m_queue.sync([this, bookId] { return loadNow(bookId); });
    // If the queue gives no result, the caller gets an empty report that is not marked as damaged.
    return report ? std::move(*report) : LoadReport();
}

DiscussThreadStore::LoadReport DiscussThreadStore::loadNow(const QString &bookId)
{
    QDir().mkpath(m_storage.threadsDirectory());
    const QString path = filePath(bookId);
    QFile file(path);
    // A file that is missing or cannot be opened reads as no threads, not as damage.
    if (!file.open(QIODevice::ReadOnly))
        return LoadReport();
    const QByteArray bytes = file.readAll();
    file.close();

    LoadReport report = decode(bytes, m_clock.now());
    report.threads = cleanedForLoad(std::move(report.threads));
    // The file is readable as it stands, so a mark from an earlier load is lifted and saves may
    // replace it freely.
    if (!report.damaged) {
        QMutexLocker lock(&m_lock);
        m_damaged.remove(path);
        return report;
    }

    // Keep the file as found before any save can replace it.
    const QString aside = keptAsidePathFor(path, bytes);
    if (QFile::exists(aside) || AtomicFile::write(aside, bytes)) {
        report.keptAsidePath = aside;
    } else {
        log(QStringLiteral("could not keep the unreadable threads of %1 aside").arg(bookId));
    }
    {
        // The mark is set even if the copy failed, so that the next write tries again before it
        // replaces the file.
        QMutexLocker lock(&m_lock);
        m_damaged.insert(path, aside);
    }
    log(QStringLiteral("threads of %1 could only be read in part (%2); the file is kept at %3")
            .arg(bookId, report.dropped.join(QStringLiteral(", ")), aside));
    QVariantMap info;
    info.insert(QStringLiteral("bookId"), bookId);
    info.insert(QStringLiteral("path"), report.keptAsidePath);
    info.insert(QStringLiteral("dropped"), report.dropped);
    m_center.postOnMain(unreadableNotification, QVariant(), info);
    return report;
}

// Returns false only when a copy is still needed and cannot be written; the caller must then leave
// the file alone.
bool DiscussThreadStore::keepDamagedAside(const QString &path)
{
    QString aside;
    {
        QMutexLocker lock(&m_lock);
        aside = m_damaged.value(path);
    }
    // The path is empty when the file was not marked as damaged.
    if (aside.isEmpty() || QFile::exists(aside))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // nothing left to keep
    // The file is read anew and the copy named after these bytes, which need not be the ones seen
    // at load.
    const QByteArray bytes = file.readAll();
    return AtomicFile::write(keptAsidePathFor(path, bytes), bytes);
}

void DiscussThreadStore::write(const QString &path, const QByteArray &bytes)
{
    // Giving up the new threads here keeps the old file, and the mark stays for the next save to
    // try again.
    if (!keepDamagedAside(path)) {
        log(QStringLiteral("not replacing %1: its unreadable contents could not be kept aside")
                .arg(path));
        return;
    }
    QString error;
    if (!AtomicFile::write(path, bytes, &error)) {
        log(QStringLiteral("could not write %1: %2").arg(path, error));
        return;
    }
    // Cleared only after a successful write, when the path holds contents encoded here.
    QMutexLocker lock(&m_lock);
    m_damaged.remove(path);
}

void DiscussThreadStore::setWriteHookForTesting(WriteHook hook)
{
    QMutexLocker lock(&m_lock);
    m_writeHook = std::move(hook);
}

void DiscussThreadStore::reach(WriteStep step)
{
    WriteHook hook;
    {
        QMutexLocker lock(&m_lock);
        // Copied under the lock but called outside it, so a hook may take its time or replace
        // itself without blocking on m_lock.
        hook = m_writeHook;
    }
    if (hook)
        hook(step);
}

// Finds the folder of the user who was current at the save, even if another is current now.
// Nothing is returned when that account's folder no longer exists.
std::optional<QString>
DiscussThreadStore::threadsFolderFor(const std::optional<QString> &user) const
{
    if (!m_storage.isStorageActivated() || m_storage.currentUserId() == user)
        return m_storage.threadsDirectory();
    const QString account
        = m_storage.accountDirectory(user.value_or(AccountSyncStorage::signedOutPlaceholder));
    // Without this check, the mkpath in writeForUser would create a removed account's folder
    // again.
    if (!QFileInfo(account).isDir())
        return std::nullopt;
    return account + QLatin1Char('/') + AccountSyncStorage::threadsFolderName;
}

void DiscussThreadStore::writeForUser(const QString &bookId, const std::optional<QString> &user,
                                      const QByteArray &bytes)
{
    reach(WriteStep::Queued);
    // Named here, not by the caller: a save queued behind others while the
    // library moved to the account's folder went to the folder left, and
    // the person's messages were gone from the discussion.
    const AccountSyncStorage::WritePass pass(m_storage);
    const std::optional<QString> folder = threadsFolderFor(user);
    if (!folder) {
        log(QStringLiteral("not writing the threads of %1: their account's folder is gone")
                .arg(bookId));
        return;
    }
    QDir().mkpath(*folder);
    const QString path = QDir(*folder).filePath(fileName(bookId));
    reach(WriteStep::Named);
    write(path, bytes);
}

void DiscussThreadStore::save(const QString &bookId, const QList<DiscussThread> &threads)
{
    const QByteArray bytes = encode(storedCopyForSave(threads));
    // Encoding and user are both fixed on the calling thread; later edits or a change of account
    // do not alter what this save writes or for whom.
    const std::optional<QString> userAtSave = m_storage.currentUserId();
    // Captures the slot by value, so the hand-off below can still ask whether the store is alive
    // once the store is gone.
    m_queue.post([this, bookId, bytes, userAtSave, slot = m_recorder] {
        writeForUser(bookId, userAtSave, bytes);
        if (!m_storage.isStorageActivated())
            return;
        QObject *main = QCoreApplication::instance();
        if (!main)
            return;
        QMetaObject::invokeMethod(
            main,
            [slot, bookId, userAtSave, storage = &m_storage] {
                // Taken out under the lock and called after it is released, so a recorder that
                // calls setUserDataRecorder does not lock itself out.
                UserDataRecorder recorder;
                {
                    QMutexLocker lock(&slot->lock);
                    if (!slot->storeAlive)
                        return;
                    recorder = slot->recorder;
                }
                // A save of one user is never recorded for the next one.
                if (!recorder || storage->currentUserId() != userAtSave)
                    return;
                recorder(bookId);
            },
            Qt::QueuedConnection);
    });
}

// Returns once the write has been tried. Unlike save, it drops an answer without text or failure
// instead of storing it as interrupted.
void DiscussThreadStore::saveWithoutSync(const QString &bookId, const QList<DiscussThread> &threads)
{
    const QByteArray bytes = encode(withFinishedTurns(threads));
    const std::optional<QString> user = m_storage.currentUserId();
    if (m_queue.isCurrent()) {
        writeForUser(bookId, user, bytes);
        return;
    }
    // References are enough here because sync does not return before the job has run.
    m_queue.sync([this, &bookId, &user, &bytes] { writeForUser(bookId, user, bytes); });
}

// An empty job gets its turn only after the writes queued before it, so its return means they are
// done. Called on the queue itself, this does nothing.
void DiscussThreadStore::waitForWrites()
{
    if (!m_queue.isCurrent())
        m_queue.sync([] {});
}

// Removal takes its turn on the queue, so a save posted earlier cannot bring the file back
// afterwards.
void DiscussThreadStore::removeThreads(const QString &bookId)
{
    const QString name = fileName(bookId);
    if (!AccountSyncStorage::isSafePathComponent(name))
        return;
    const QString path = filePath(bookId);
    const auto remove = [this, path] {
        QFile::remove(path);
        QMutexLocker lock(&m_lock);
        // With the file gone there is nothing left to protect, and the next save starts without
        // the mark.
        m_damaged.remove(path);
    };
    if (m_queue.isCurrent())
        remove();
    else
        m_queue.sync(remove);
}

} // namespace folivo
