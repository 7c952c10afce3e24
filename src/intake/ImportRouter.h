#pragma once

#include "import/ImportAccount.h"
#include "import/ImportClaimRegistry.h"
#include "import/ImportHandlers.h"
#include "intake/ImportRouterHooks.h"
#include "intake/ImportRoutingChoice.h"
#include "platform/CancellationToken.h"
#include "platform/Error.h"
#include "platform/Expected.h"
#include "service/LibraryBook.h"

#include <QCoroTask>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class Analytics;
class AutoTongduSettingsStore;
class Clock;
class CloudImportCoordinator;
class ImportFeedbackStore;
class ImportLibrary;
class ImportReviewStore;
class NotificationCenter;

// The import after staging: each file of a batch is identified by its
// content and checked against the library and the imports in flight
// (duplicates are held back with one notice), the remaining files are
// claimed, the decision (and, where it asks, the user's review) chooses
// which go to cloud import, and every other file gets its own local import,
// which reports success (library change, callback, reveal) or failure
// (banner or callback, telemetry) and always releases its claim and its
// staged copy. Main thread; hashing and importing run on the thread pool.
class ImportRouter : public QObject
{
    Q_OBJECT
public:
    using BookCallback = std::function<void(const QString &bookId)>;
    using FailureCallback = ImportFailureCallback;
    using SignInCallback = std::function<void()>;
    using FileFinished = std::function<void(const QString &filePath)>;

    static constexpr std::chrono::seconds autoSettingLimit { 4 };

    struct Services
    {
        Clock *clock = nullptr;
        NotificationCenter *center = nullptr;
        Analytics *analytics = nullptr; // nullptr: no usage events
        ImportAccount account;
        const ImportLibrary *library = nullptr;
        CloudImportCoordinator *cloud = nullptr;
        ImportReviewStore *review = nullptr;
        ImportFeedbackStore *feedback = nullptr;
        AutoTongduSettingsStore *autoSettings = nullptr;
    };

    explicit ImportRouter(Services services, QObject *parent = nullptr);
    ~ImportRouter() override;

    // The decision's inputs; replace single hooks in tests.
    ImportRouterHooks &hooks() { return m_hooks; }
    // Set once the user declined a review that asked for consent; the
    // decision asks no more in this run.
    bool consentDeclined() const { return m_consentDeclined; }
    ImportClaimRegistry &claims() { return m_claims; }
    const Services &services() const { return m_services; }

    // The whole road of a staged batch; completes once every file has been
    // handed on (local imports may still run).
    QCoro::Task<void> importBatch(QStringList files, bool reveal, BookCallback onImported,
                                  FailureCallback onFailed, SignInCallback onSignInRequired);

    // A file's content identity and the library book that already stands
    // for it, if any, and for a new file whether its import would refuse it.
    // Hashing, listing and checking off the main thread.
    struct Identity
    {
        QString contentIdentity;
        std::optional<LibraryBook> existing;
        // A file new to the library that its import would refuse (a damaged
        // archive, a password, DRM, an unknown format): the import's error.
        std::optional<Error> refusal;
    };
    QCoro::Task<Expected<Identity>> identifyFile(QString filePath);

    // The decision for the files left after the duplicate check, given the
    // number of files of the whole batch.
    QCoro::Task<ImportRoutingChoice> chooseRouting(QStringList files, int batchCount);

    // Splits the files between cloud import and local imports and starts them.
    void route(const QStringList &files, bool reveal, const QSet<QString> &localOnlyPaths,
               const std::optional<QString> &batchId, BookCallback onImported,
               FailureCallback onFailed, SignInCallback onSignInRequired,
               const QHash<QString, QString> &bookIds, const ImportClaimTable::Ref &claims);

    // One file's local import, start to end, for the account `owner` (the
    // user id, nothing when signed out): it goes on only while that account
    // is the one signed in.
    QCoro::Task<void> importLocally(FileFinished release, QString filePath, QString fileName,
                                    BookCallback onImported, FailureCallback onFailed, bool reveal,
                                    std::optional<QString> owner);

    // The properties of a "book_import_fail" event for a failed local import
    // (all but "duration_bucket"). Reads the file's size.
    static QVariantMap reportLocalFailure(const Error &error, const QString &filePath);
    static QString durationBucket(std::chrono::milliseconds elapsed);

    void releaseImportClaim(const QString &filePath, const ImportClaimTable &table);
    // Ends once no import of the book (by its content identity) that has
    // passed its checks runs for the signed-in account, and says whether one
    // ran: a deletion clicked meanwhile waits for it.
    QCoro::Task<bool> importFinished(const QString &bookId);

    // Files of every local import running now (for views of per-file state).
    QStringList localImportsInFlight() const { return m_localImports; }
    // The fraction (0 to 1) the local import of the file has reached, for
    // its placeholder; nothing when no local import of that file runs.
    std::optional<double> localImportFraction(const QString &filePath) const;
    // Stops the local import of the file before its next step: what it wrote
    // is taken back as for a failure, and nothing is reported as failed (the
    // user asked for it). False when no local import of that file runs.
    bool cancelLocalImport(const QString &filePath);

Q_SIGNALS:
    // A local import started or ended.
    void localImportsChanged();
    // A local import reached a further step.
    void localImportProgressChanged(const QString &filePath, double fraction);

private:
    QCoro::Task<bool> loadAutoSettingWithLimit();
    void reach(ImportBatchMoment moment, const QString &filePath) const;
    // Deletes the staged copies of an abandoned batch's files that no other
    // import uses.
    void dropStagedCopies(const QStringList &filePaths);
    void publishFailure(const QString &filePath, const QString &fileName, const Error &error,
                        bool withRecovery, const FailureCallback &onFailed);
    std::optional<QString> currentUser() const;
    bool isSignedIn() const;
    bool isConsented() const;
    FileFinished claimRelease(const ImportClaimTable::Ref &table);
    void track(const QString &event, const QVariantMap &properties = {}) const;

    Services m_services;
    ImportRouterHooks m_hooks;
    ImportClaimRegistry m_claims;
    bool m_consentDeclined = false;
    // Hands the fractions an import reports on its worker thread to the
    // router, unless the router is gone.
    struct ProgressRelay
    {
        explicit ProgressRelay(ImportRouter *r)
            : router(r)
        {
        }
        QMutex mutex;
        ImportRouter *router; // null once the router is destroyed
    };
    struct LocalImport
    {
        CancellationToken token;
        double fraction = 0;
    };
    void noteLocalFraction(const QString &filePath, double fraction);

    QStringList m_localImports;
    QHash<QString, LocalImport> m_localProgress;
    std::shared_ptr<ProgressRelay> m_relay = std::make_shared<ProgressRelay>(this);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
