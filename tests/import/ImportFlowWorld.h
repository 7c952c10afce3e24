#pragma once

#include "ApiRoutes.h"
#include "BookImportTestSupport.h"
#include "ServiceDouble.h"
#include "TestHome.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "import/ImportFeedbackStore.h"
#include "import/ImportLibrary.h"
#include "import/ImportPolicy.h"
#include "import/ImportReviewStore.h"
#include "import/ImportRouter.h"
#include "import/ImportService.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "service/APIClient.h"
#include "telemetry/Analytics.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace folivo {

// The whole import of one test: the library in a home of its own, the
// service double behind the API client and usage events, the cloud import
// coordinator, the automatic-processing switch, the review and notice
// stores, the router and the entry, all on a manual clock. The account is
// what the test says it is.
struct ImportFlowWorld
{
    struct Account
    {
        bool signedIn = false;
        std::optional<QString> userId;
    };

    TestHome home;
    ManualClock clock;
    Account account;
    ServiceDouble service;
    std::shared_ptr<ApiServiceState> serviceState;
    std::shared_ptr<KeychainMemoryBackend> keychainStore
        = std::make_shared<KeychainMemoryBackend>();
    Keychain keychain { keychainStore, QStringLiteral("import-tests") };
    std::unique_ptr<APIClient> client;
    std::unique_ptr<Analytics> analytics;
    ImportLibrary defaultLibrary;
    const ImportLibrary *library = &defaultLibrary;
    std::unique_ptr<AutoTongduServiceAPI> autoApi;
    std::unique_ptr<AutoTongduSettingsStore> autoSettings;
    std::unique_ptr<CloudImportCoordinator> cloud;
    std::unique_ptr<ImportReviewStore> review;
    std::unique_ptr<ImportFeedbackStore> feedback;
    std::unique_ptr<ImportRouter> router;
    std::unique_ptr<ImportService> entry;

    // Builds everything; `customLibrary` stands in for the store's answers.
    bool build(const ImportLibrary *customLibrary = nullptr)
    {
        if (customLibrary)
            library = customLibrary;
        BookImportTest::resetLibrary();
        Defaults::standard().remove(ImportPolicy::consentKey);
        AuthTokenStore::setToken(std::nullopt);
        if (!service.isListening() && !service.start())
            return false;
        serviceState = ApiRoutes::install(service);
        client = std::make_unique<APIClient>(service.baseUrl().toString(), nullptr,
                                             &NotificationCenter::shared(), &clock);
        analytics = std::make_unique<Analytics>(client.get(), &clock, &keychain);

        ImportAccount importAccount;
        Account *state = &account;
        importAccount.isSignedIn = [state] { return state->signedIn; };
        importAccount.isConsented = [] { return ImportPolicy::isConsented(Defaults::standard()); };
        importAccount.currentUserId = [state] { return state->userId; };

        autoApi = std::make_unique<AutoTongduServiceAPI>(*client);
        autoSettings
            = std::make_unique<AutoTongduSettingsStore>(*autoApi, importAccount.currentUserId);

        CloudImportCoordinator::Services cloudServices;
        cloudServices.defaults = &Defaults::standard();
        cloudServices.center = &NotificationCenter::shared();
        cloudServices.account = importAccount;
        cloudServices.staging = ImportStagingArea(AppPaths::tempDir());
        cloudServices.library = library;
        cloud = std::make_unique<CloudImportCoordinator>(cloudServices);

        review = std::make_unique<ImportReviewStore>(clock, importAccount.currentUserId);
        feedback = std::make_unique<ImportFeedbackStore>(clock, importAccount.currentUserId);

        ImportRouter::Services routerServices;
        routerServices.clock = &clock;
        routerServices.center = &NotificationCenter::shared();
        routerServices.analytics = analytics.get();
        routerServices.account = importAccount;
        routerServices.library = library;
        routerServices.cloud = cloud.get();
        routerServices.review = review.get();
        routerServices.feedback = feedback.get();
        routerServices.autoSettings = autoSettings.get();
        router = std::make_unique<ImportRouter>(routerServices);

        ImportService::Services entryServices;
        entryServices.defaults = &Defaults::standard();
        entryServices.analytics = analytics.get();
        entryServices.cloud = cloud.get();
        entryServices.router = router.get();
        entryServices.staging = ImportStagingArea(AppPaths::tempDir());
        entry = std::make_unique<ImportService>(entryServices);
        return true;
    }

    ~ImportFlowWorld()
    {
        entry.reset();
        router.reset();
        feedback.reset();
        review.reset();
        cloud.reset();
        autoSettings.reset();
        analytics.reset();
        AuthTokenStore::setToken(std::nullopt);
        Defaults::standard().remove(ImportPolicy::consentKey);
        // Nothing may still be writing into the home when it is removed.
        LocalBookStore::resetForTesting();
        Defaults::standard().synchronize();
    }

    void signIn(const QString &userId)
    {
        account.signedIn = true;
        account.userId = userId;
        AuthTokenStore::setToken(QStringLiteral("token-") + userId);
    }
    void signOut()
    {
        account.signedIn = false;
        account.userId.reset();
        AuthTokenStore::setToken(std::nullopt);
    }
    void setConsent(bool on) { Defaults::standard().setValue(ImportPolicy::consentKey, on); }

    QString stagingRoot() const { return ImportStagingArea(AppPaths::tempDir()).root(); }
    // Files left anywhere under the staging root.
    QStringList stagedFiles() const
    {
        QStringList files;
        QDirIterator it(stagingRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
    int stagingFolderCount() const
    {
        return int(QDir(stagingRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    QStringList libraryIds() const
    {
        QStringList ids;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            ids << book.id;
        return ids;
    }

    // Whether the entry and the router have nothing running.
    bool isIdle() const
    {
        return entry->activeBatchCount() == 0 && router->localImportsInFlight().isEmpty()
            && cloud->inFlight().isEmpty();
    }

    // The usage events the service received, in order, once everything
    // recorded so far has arrived: a marker event is recorded last and
    // flushed, and the events before it are returned.
    QStringList sentEvents(QList<QJsonObject> *records = nullptr)
    {
        const QString marker = QStringLiteral("app_open");
        analytics->record(marker);
        analytics->flushNow();
        QStringList names;
        QList<QJsonObject> received;
        const auto collect = [&] {
            names.clear();
            received.clear();
            for (const QJsonObject &batch : serviceState->eventBatches) {
                for (const QJsonValue &event : batch.value(QLatin1String("events")).toArray()) {
                    names << event.toObject().value(QLatin1String("event")).toString();
                    received << event.toObject();
                }
            }
            return names.contains(marker);
        };
        if (!QTest::qWaitFor(collect, 10000))
            return { QStringLiteral("(the events did not arrive)") };
        const qsizetype at = names.lastIndexOf(marker);
        names.removeAt(at);
        received.removeAt(at);
        names.removeAll(marker);
        if (records)
            *records = received;
        serviceState->eventBatches.clear();
        return names;
    }
};

// A file written under `folder` with `bytes`; its path.
inline QString writeFileIn(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    BookImportTest::writeFile(path, bytes);
    return path;
}

// A short plain-text book whose content differs by `seed`.
inline QByteArray textBook(const QString &seed)
{
    return QStringLiteral("%1\n\nThe lamp was lit at dusk, %1, and the keeper wrote the weather "
                          "into the log as every evening.\n")
        .arg(seed)
        .toUtf8();
}

} // namespace folivo
