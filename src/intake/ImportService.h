#pragma once

#include "import/ImportHandlers.h"
#include "import/ImportSource.h"
#include "import/ImportStagingArea.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace folivo {

class Analytics;
class CloudImportCoordinator;
class Defaults;
class ImportRouter;

// The one door through which user-chosen documents enter the import: the
// open panel, a drop on a window, a document opened from outside the
// application (the command line, a second launch). It refuses backup
// packages, remembers the open panel's folder, stages copies of the files
// off the main thread and hands the staged batch to the router. The caller
// learns of the outcome only through its handlers; without them, failures
// are shown by the cloud import coordinator's failure banner. Main thread.
class ImportService : public QObject
{
    Q_OBJECT
public:
    struct Services
    {
        Defaults *defaults = nullptr;
        Analytics *analytics = nullptr; // nullptr: no usage events
        CloudImportCoordinator *cloud = nullptr;
        ImportRouter *router = nullptr;
        ImportStagingArea staging { QString() };
    };

    // The extension of a backup package, compared in lower case.
    static inline const QString backupExtension = QStringLiteral("folivo");

    explicit ImportService(Services services, QObject *parent = nullptr);
    ~ImportService() override;

    // Returns at once; the work runs on the main thread's event loop (the
    // copies on the thread pool). `reveal` asks for the new book to be
    // selected once it is imported. A batch the user chose in the
    // application holds at most 50 files; files handed over from outside
    // (the command line, a second launch) form one batch however many.
    void importFiles(const QStringList &filePaths, ImportSource source, bool reveal,
                     ImportHandlers handlers = {});

    // A breadcrumb "<event> <detail>" and a warning named `event` with the
    // detail, while crash reporting runs (cloud import reports its stages so).
    static void addBreadcrumb(const QString &event, const QString &detail);

    // Batches whose staging or pre-pass is still running.
    int activeBatchCount() const { return m_activeBatches; }

Q_SIGNALS:
    // A batch has been handed on (or given up); its files may still import.
    void batchHandedOn();

private:
    // `limit`: the most files the batch may hold, none for no limit.
    QCoro::Task<void> run(QStringList filePaths, ImportHandlers handlers, bool reveal,
                          std::optional<int> limit);
    void noteStagingFailure(const Error &error);
    // `ofTheFile`: the error is the file's own (not the whole batch's).
    void deliverStagingFailure(const QString &filePath, const Error &error,
                               const ImportHandlers &handlers, bool ofTheFile);
    void track(const QString &event, const QVariantMap &properties = {}) const;

    Services m_services;
    int m_activeBatches = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
