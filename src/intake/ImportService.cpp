/*
 * Takes the files a user chose, refuses backups at once, and has the rest copied into the staging
 * area on the thread pool before the router imports the copies as one batch. importFiles sorts the
 * selection and starts run, which waits for the copies, reports those that failed and passes on
 * the others. Failures go to the caller's callback if there is one, otherwise to the cloud
 * coordinator. The count of active batches rises before run starts and falls just before
 * batchHandedOn, on the refused path as well as the normal one.
 */
#include "intake/ImportService.h"

#include "cloud/import/CloudImportCoordinator.h"
#include "import/ImportBreadcrumbs.h"
#include "import/ImportFileSelection.h"
#include "import/ImportLastFolder.h"
#include "intake/ImportRouter.h"
#include "telemetry/Analytics.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent>

namespace folivo {

ImportService::ImportService(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

// run keeps its own share of this flag, so it can still read it once the service is gone and stop
// before touching a member.
ImportService::~ImportService() { *m_alive = false; }

void ImportService::track(const QString &event, const QVariantMap &properties) const
{
    if (m_services.analytics)
        m_services.analytics->track(event, properties);
}

// Records the event twice, as an action and as a warning, and does neither when breadcrumbs are
// not running.
void ImportService::addBreadcrumb(const QString &event, const QString &detail)
{
    if (!ImportBreadcrumbs::isRunning())
        return;
    ImportBreadcrumbs::action(event + QLatin1Char(' ') + detail);
    ImportBreadcrumbs::warning(event, detail);
}

// A mixed selection is split, not refused: with two books and one backup, the backup is reported
// as failed and the two books go on. The suffix is lowercased before the comparison, so upper-case
// extensions match too.
void ImportService::importFiles(const QStringList &filePaths, ImportSource source, bool reveal,
                                ImportHandlers handlers)
{
    QStringList files;
    QStringList backups;
    for (const QString &path : filePaths) {
        if (QFileInfo(path).suffix().toLower() == backupExtension)
            backups.append(path);
        else
            files.append(path);
    }
    if (!backups.isEmpty()) {
        const QString message = tr("Importing backup files is not supported in this version.");
        // Sent once for the selection, however many backups it holds.
        track(QStringLiteral("book_import_fail"),
              { { QStringLiteral("format"), backupExtension },
                { QStringLiteral("error"), QStringLiteral("backupDisabled") } });
        if (handlers.onFailed) {
            // One report for all of them, naming each.
            QStringList names;
            for (const QString &backup : std::as_const(backups))
                names.append(QFileInfo(backup).fileName());
            handlers.onFailed(Error(QStringLiteral("ImportService"), -20, message),
                              names.join(QStringLiteral(", ")));
        } else if (m_services.cloud) {
            // Without a callback a single failure is set, so several backups appear under the
            // first one's name.
            CloudImportCoordinator::Failure failure;
            failure.id = backups.first();
            failure.filePath = backups.first();
            failure.filename = QFileInfo(backups.first()).fileName();
            failure.message = message;
            failure.failureCode = QStringLiteral("backup_disabled");
            m_services.cloud->setFailure(failure);
        }
    }
    // Callers learn through onStaged that staging is over, so it is called even when nothing is
    // left to stage. Such a call is not counted as a batch and emits no batchHandedOn.
    if (files.isEmpty()) {
        if (handlers.onStaged)
            handlers.onStaged();
        return;
    }
    ImportBreadcrumbs::action(QStringLiteral("import.entry source=%1 count=%2")
                                  .arg(importSourceRawValue(source))
                                  .arg(files.size()));
    // Uses the chosen paths, before staging replaces them with copies elsewhere.
    if (source == ImportSource::picker && m_services.defaults)
        ImportLastFolder::remember(*m_services.defaults, files);
    ++m_activeBatches;
    // `folivo *.epub` names every file of a folder: one batch, one question.
    const std::optional<int> limit = source == ImportSource::finder
        ? std::nullopt
        : std::optional<int>(ImportSelectionLimit::maxFiles);
    // The task is not kept; the coroutine goes on by itself, which is why run takes its arguments
    // by value.
    auto task = run(files, std::move(handlers), reveal, limit);
}

// Only records the failure; telling the user is left to deliverStagingFailure. The event carries a
// fixed text, while the error's domain and number go to the breadcrumb.
void ImportService::noteStagingFailure(const Error &error)
{
    ImportBreadcrumbs::action(
        QStringLiteral("import.stage_failed %1#%2").arg(error.domain).arg(error.code));
    track(QStringLiteral("book_import_fail"),
          { { QStringLiteral("error"), QStringLiteral("copy_failed") } });
}

// With ofTheFile false the error concerns the whole batch, so the callback gets an empty name. The
// coordinator's failure needs a file in either case and takes the path it was given.
void ImportService::deliverStagingFailure(const QString &filePath, const Error &error,
                                          const ImportHandlers &handlers, bool ofTheFile)
{
    if (handlers.onFailed) {
        handlers.onFailed(error, ofTheFile ? QFileInfo(filePath).fileName() : QString());
        return;
    }
    if (!m_services.cloud)
        return;
    CloudImportCoordinator::Failure failure;
    failure.id = filePath;
    failure.filePath = filePath;
    failure.filename = QFileInfo(filePath).fileName();
    failure.message = error.localizedDescription;
    failure.recoverySuggestion = tr("Choose the file again to import it locally.");
    failure.failureCode = QStringLiteral("local_import_failed");
    m_services.cloud->setFailure(failure);
}

QCoro::Task<void> ImportService::run(QStringList filePaths, ImportHandlers handlers, bool reveal,
                                     std::optional<int> limit)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Copied so that the worker thread does not reach into the service, which may be destroyed
    // while files are being copied.
    const ImportStagingArea area = m_services.staging;
    QFuture<Expected<QList<Expected<QString>>>> staging = QtConcurrent::run(
        [filePaths, area, limit] { return ImportFileSelection::stage(filePaths, area, limit); });
    const Expected<QList<Expected<QString>>> staged = co_await staging;
    if (!*alive)
        co_return;

    if (!staged) {
        // The whole batch is refused (too many files): nothing was copied.
        noteStagingFailure(staged.error());
        // Here onStaged comes before the failure; for single files that could not be copied, the
        // failures come first.
        if (handlers.onStaged)
            handlers.onStaged();
        deliverStagingFailure(filePaths.value(0), staged.error(), handlers, false);
        --m_activeBatches;
        Q_EMIT batchHandedOn();
        co_return;
    }

    // A file that could not be copied is reported on its own; the others go on.
    QStringList copies;
    // Results are matched to the chosen paths by position. If the second of three files fails,
    // copies holds two entries and the failure names filePaths.at(1), the user's own file, as
    // there is no copy to name.
    for (qsizetype i = 0; i < staged->size(); ++i) {
        const Expected<QString> &copy = staged->at(i);
        if (copy) {
            copies.append(*copy);
        } else {
            noteStagingFailure(copy.error());
            deliverStagingFailure(filePaths.at(i), copy.error(), handlers, true);
        }
    }
    // Counts the files that were copied, so one that failed to copy has a fail event but no start
    // event.
    for (const QString &copy : std::as_const(copies)) {
        track(QStringLiteral("book_import_start"),
              { { QStringLiteral("format"), QFileInfo(copy).suffix().toLower() } });
    }

    // If no file could be copied, the router is skipped and the batch still ends below.
    if (!copies.isEmpty() && m_services.router) {
        Analytics *analytics = m_services.analytics;
        // The wrapper below captures this copy and the analytics pointer, not the service, so it
        // can still run for a local import that ends after the service is gone.
        const std::function<void(const QString &)> callersImported = handlers.onImported;
        // Every book the import adds is counted once, before the caller hears of it.
        const ImportRouter::BookCallback onImported
            = [analytics, callersImported](const QString &bookId) {
                  if (analytics)
                      analytics->track(QStringLiteral("book_import_done"));
                  if (callersImported)
                      callersImported(bookId);
              };
        const ImportRouter::FailureCallback onFailed = handlers.onFailed;
        const ImportRouter::SignInCallback onSignInRequired = handlers.onSignInRequired;
        // Resumes once every file has been handed on. Local imports may still be running, so
        // onImported and onFailed can be called after onStaged and batchHandedOn.
        co_await m_services.router->importBatch(copies, reveal, onImported, onFailed,
                                                onSignInRequired);
        if (!*alive)
            co_return;
    }
    if (handlers.onStaged)
        handlers.onStaged();
    // Lowered before the signal, so that a slot connected to it finds this batch no longer
    // counted.
    --m_activeBatches;
    Q_EMIT batchHandedOn();
}

} // namespace folivo
