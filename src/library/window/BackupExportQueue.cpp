/*
 * Keeps waiting jobs in a list and the job in progress in a separate id and destination.
 * Enqueueing puts a job at the end and calls runNext(), which starts the first one when nothing is
 * running. The coroutine awaits the writer, frees the slot, reports the result and calls runNext()
 * again, so the list drains itself even after a failed export. Two static helpers build file names
 * and paths for the packages.
 */
#include "library/window/BackupExportQueue.h"

#include "library/store/BookBundleManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace folivo {

BackupExportQueue::BackupExportQueue(Writer writer, QObject *parent)
    : QObject(parent)
{
    setWriter(std::move(writer));
}

void BackupExportQueue::setWriter(Writer writer)
{
    if (writer)
        m_writer = std::move(writer);
    else
        m_writer = [](const QString &bookId, const QString &destinationPath) {
            return BookBundleManager::exportBackup(bookId, destinationPath);
        };
}

// A suspended run() holds its own copy of this flag and stops there, without reporting a result.
BackupExportQueue::~BackupExportQueue() { *m_alive = false; }

bool BackupExportQueue::isExporting(const QString &bookId) const
{
    if (m_runningId == bookId)
        return true;
    for (const Job &job : m_pending) {
        if (job.bookId == bookId)
            return true;
    }
    return false;
}

QStringList BackupExportQueue::destinations() const
{
    QStringList paths;
    if (m_runningId)
        paths.append(m_runningDestination);
    for (const Job &job : m_pending)
        paths.append(job.destination);
    return paths;
}

QString BackupExportQueue::queuedText(const QString &title) const
{
    // The job asked about must already be in the list, since it counts itself: with one running
    // and two pending, jobs is 3 and the text says 2 ahead.
    const qsizetype jobs = m_pending.size() + (m_runningId ? 1 : 0);
    if (jobs <= 1)
        return tr("Exporting backup: %1…").arg(title);
    return tr("Queued for export: %1 (%2 ahead)").arg(title).arg(jobs - 1);
}

bool BackupExportQueue::enqueue(const QString &bookId, const QString &title,
                                const QString &destination, const Toast &toast,
                                Completion completion)
{
    if (isExporting(bookId)) {
        if (toast)
            toast(tr("Already exporting this file"));
        return false;
    }
    m_pending.append({ bookId, title, destination, std::move(completion) });
    if (toast)
        toast(queuedText(title));
    Q_EMIT changed();
    runNext();
    return true;
}

// Only lists the job; an idle queue stays idle until runNext() is called.
void BackupExportQueue::append(Job job)
{
    m_pending.append(std::move(job));
    Q_EMIT changed();
}

void BackupExportQueue::runNext()
{
    if (m_runningId || m_pending.isEmpty())
        return;
    Job job = m_pending.takeFirst();
    m_runningId = job.bookId;
    m_runningDestination = job.destination;
    Q_EMIT changed();
    (void)run(std::move(job));
}

QCoro::Task<void> BackupExportQueue::run(Job job)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The copy keeps the callable alive while its coroutine is suspended, even if setWriter()
    // replaces the member.
    const Writer writer = m_writer;
    const Expected<void> written = co_await writer(job.bookId, job.destination);
    if (!*alive)
        co_return;
    // The slot is freed before the completion runs, so the completion may enqueue the same book
    // again.
    m_runningId.reset();
    m_runningDestination.clear();
    Q_EMIT changed();
    if (job.completion) {
        if (written)
            job.completion(job.destination);
        else
            job.completion(written.error());
    }
    runNext();
}

QString BackupExportQueue::safeFileName(const QString &title)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            name.append(QLatin1Char('-'));
        else
            name.append(c);
    }
    name = name.trimmed();
    // A leading dot would hide the file; "." and ".." are no names.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = tr("Untitled");
    return name.left(200);
}

QString BackupExportQueue::uniquePackagePath(const QString &folder, const QString &title,
                                             QStringList &taken)
{
    const QDir dir(folder);
    const QString stem = safeFileName(title);
    const QString extension = QLatin1Char('.') + packageExtension;
    QString path = dir.filePath(stem + extension);
    // Checking the disk alone would miss paths promised to jobs not yet written. With
    // "Emma.folivo" on disk and "Emma 2.folivo" in the list, the result is "Emma 3.folivo".
    for (int n = 2; taken.contains(path) || QFileInfo::exists(path); ++n)
        path = dir.filePath(stem + QLatin1Char(' ') + QString::number(n) + extension);
    taken.append(path);
    return path;
}

} // namespace folivo
