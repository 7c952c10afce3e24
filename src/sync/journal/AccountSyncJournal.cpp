#include "sync/journal/AccountSyncJournal.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

namespace folivo {

const QString AccountSyncJournal::errorDomain = QStringLiteral("folivo.sync.journal");

namespace {

Expected<void> writeBytesAtomically(const QByteArray &bytes, const QString &path)
{
    QString reason;
    if (!AtomicFile::write(path, bytes, &reason))
        return Error(AccountSyncJournal::errorDomain, AccountSyncJournal::errorWrite, reason);
    return {};
}

} // namespace

AccountSyncJournal::AccountSyncJournal(Writer writer)
    : m_writer(std::move(writer))
{
}

AccountSyncJournal::~AccountSyncJournal() = default;

quint64 AccountSyncJournal::save(const AccountSyncState &state, const QString &path,
                                 WriteCompletion completion)
{
    QMutexLocker lock(&m_lock);
    const quint64 number = ++m_sequence;
    m_latest.insert(path, number);
    m_retained.insert(path, state);
    // The save queued just before, of the same file and not yet begun, is
    // written by this one: its state is older than this one's.
    if (m_waitingSave != 0 && m_waitingPath == path)
        m_superseded.insert(m_waitingSave);
    m_waitingSave = number;
    m_waitingPath = path;
    // Queued under the lock, so the queue holds the saves in number order.
    m_queue.post([this, state, path, number, completion = std::move(completion)] {
        performWrite(state, path, number, completion);
    });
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

void AccountSyncJournal::performWrite(const AccountSyncState &state, const QString &path,
                                      quint64 number, const WriteCompletion &completion)
{
    QList<std::pair<quint64, WriteCompletion>> superseded;
    {
        QMutexLocker lock(&m_lock);
        if (m_waitingSave == number)
            m_waitingSave = 0;
        if (m_superseded.remove(number)) {
            // Completed with the outcome of the newer save that writes it.
            if (completion)
                m_deferred[path].append({ number, completion });
            return;
        }
        superseded = m_deferred.take(path);
    }
    const Expected<void> result = m_writer
        ? m_writer(state, path)
        : writeBytesAtomically(m_encoders[path].encode(state), path);
    if (result) {
        QMutexLocker lock(&m_lock);
        if (m_latest.value(path) == number)
            m_retained.remove(path);
    }
    for (const auto &[older, done] : superseded)
        done(older, result);
    if (completion)
        completion(number, result);
}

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
        const auto it = m_retained.constFind(path);
        if (it != m_retained.constEnd())
            return *it;
    }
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
    return std::move(state).value();
}

void AccountSyncJournal::waitForWrites()
{
    m_queue.sync([] {});
}

Expected<void> AccountSyncJournal::writeAtomically(const AccountSyncState &state,
                                                   const QString &path)
{
    return writeBytesAtomically(state.toBytes(), path);
}

} // namespace folivo
