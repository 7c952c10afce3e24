#pragma once

#include "ApiRoutes.h"
#include "BookImportTestSupport.h"
#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "import/ImportFeedbackStore.h"
#include "import/ImportLibrary.h"
#include "import/ImportPolicy.h"
#include "import/ImportReviewStore.h"
#include "intake/ImportRouter.h"
#include "intake/ImportService.h"
#include "library/store/LocalBookStore.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "telemetry/Analytics.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>
#include <optional>

namespace folivo {

// The whole import of one test over a composition root of its own: the
// library in the test's home, the service double behind the root's API
// client and usage events, and the import's services (the root's own, or a
// chain built here over the root when a test stands in for the library's
// answers), all on a manual clock. The account is what the test says it is.
struct ImportFlowWorld
{
    // How the root starts.
    enum class Start {
        // No session: what the import does for a signed-out person (a
        // window shows the welcome screen).
        signedOut,
        // A token the service takes without an account: a window opens on
        // the library, and nothing of an account runs.
        heldToken,
        // Signed in to an account of the service double that agreed to the
        // terms and declined AI data sharing: a window opens on the library,
        // and each import asks whether to digest the files.
        accountWithoutConsent,
    };

    explicit ImportFlowWorld(Start start = Start::signedOut)
        : start(start)
    {
        if (start == Start::accountWithoutConsent) {
            // What the device keeps of that agreement, as the last session
            // wrote it.
            root->defaults().remove(QStringLiteral("folivo.accountAIConsentVersion.") + userId);
            setConsent(false);
        }
    }

    const Start start;
    TestHome home;
    ServiceDouble service;
    const bool serviceStarted = service.start();
    std::shared_ptr<ApiServiceState> serviceState = ApiRoutes::install(service);
    QString userId; // of the account, when signed in to one
    TestServices root { home, rootOptions() };
    ManualClock &clock = root.manualClock();
    Analytics *analytics = &root->analytics();
    const ImportLibrary *library = &root->importLibrary();

    // What the tests drive: the root's services, or the chain built below.
    CloudImportCoordinator *cloud = nullptr;
    AutoTongduSettingsStore *autoSettings = nullptr;
    ImportReviewStore *review = nullptr;
    ImportFeedbackStore *feedback = nullptr;
    ImportRouter *router = nullptr;
    ImportService *entry = nullptr;

    TestServices::Options rootOptions()
    {
        TestServices::Options options;
        options.manualClock = true;
        options.serviceAddress = service.baseUrl();
        options.heldToken = start == Start::heldToken;
        if (start == Start::accountWithoutConsent && serviceStarted) {
            DoubleAccounts &accounts = service.accounts();
            userId = accounts.createAccount(QStringLiteral("reader@example.com"));
            accounts.setConsent(userId, SessionStore::termsVersion, std::nullopt);
            options.signedIn = true;
            options.userId = userId;
            options.deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            options.token = accounts.signIn(userId, options.deviceId);
        }
        return options;
    }

    // Readies the world; `customLibrary` stands in for the store's answers
    // (a chain of the import's services is then built over the root).
    bool build(const ImportLibrary *customLibrary = nullptr)
    {
        if (!serviceStarted)
            return false;
        if (!customLibrary) {
            cloud = &root->cloudImport();
            // Files handed to the cloud path wait in its queue: these tests
            // are about the import, and the double here has no processing.
            CloudImportCoordinator::Services held = cloud->services();
            held.makeClient = nullptr;
            cloud->setServices(held);
            autoSettings = &root->autoTongdu();
            review = &root->importReview();
            feedback = &root->importFeedback();
            router = &root->importRouter();
            entry = &root->importService();
            return true;
        }
        library = customLibrary;
        const ImportAccount importAccount
            = ImportAccount::ofSession(root->defaults(), root->keychain(), root->sessionToken());
        CloudImportCoordinator::Services cloudServices;
        cloudServices.defaults = &root->defaults();
        cloudServices.clock = &clock;
        cloudServices.center = &root->notifications();
        cloudServices.account = importAccount;
        cloudServices.staging = ImportStagingArea(AppPaths::tempDir());
        cloudServices.library = library;
        ownCloud = std::make_unique<CloudImportCoordinator>(cloudServices);
        ownReview = std::make_unique<ImportReviewStore>(clock, importAccount.currentUserId);
        ownFeedback = std::make_unique<ImportFeedbackStore>(clock, importAccount.currentUserId);

        ImportRouter::Services routerServices;
        routerServices.clock = &clock;
        routerServices.center = &root->notifications();
        routerServices.analytics = analytics;
        routerServices.account = importAccount;
        routerServices.library = library;
        routerServices.cloud = ownCloud.get();
        routerServices.review = ownReview.get();
        routerServices.feedback = ownFeedback.get();
        routerServices.autoSettings = &root->autoTongdu();
        ownRouter = std::make_unique<ImportRouter>(routerServices);

        ImportService::Services entryServices;
        entryServices.defaults = &root->defaults();
        entryServices.analytics = analytics;
        entryServices.cloud = ownCloud.get();
        entryServices.router = ownRouter.get();
        entryServices.staging = ImportStagingArea(AppPaths::tempDir());
        ownEntry = std::make_unique<ImportService>(entryServices);

        cloud = ownCloud.get();
        autoSettings = &root->autoTongdu();
        review = ownReview.get();
        feedback = ownFeedback.get();
        router = ownRouter.get();
        entry = ownEntry.get();
        return true;
    }

    ~ImportFlowWorld()
    {
        ownEntry.reset();
        ownRouter.reset();
        ownFeedback.reset();
        ownReview.reset();
        ownCloud.reset();
        root->defaults().synchronize();
    }

    void signIn(const QString &userId)
    {
        root->keychain().saveString(userId, Keychain::userIdKey);
        root->keychain().saveString(QStringLiteral("1"), Keychain::signedInKey);
        root->sessionToken().setToken(QStringLiteral("token-") + userId);
    }
    void signOut()
    {
        root->keychain().deleteItem(Keychain::signedInKey);
        root->keychain().deleteItem(Keychain::userIdKey);
        root->sessionToken().setToken(std::nullopt);
    }
    void setConsent(bool on) { root->defaults().setValue(ImportPolicy::consentKey, on); }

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

    // Whether the entry and the router have nothing running. Files the
    // cloud path took in wait in its queue: the import is done with them.
    bool isIdle() const
    {
        const QList<CloudImportCoordinator::Progress> rows = cloud->inFlight();
        return entry->activeBatchCount() == 0 && router->localImportsInFlight().isEmpty()
            && std::none_of(rows.cbegin(), rows.cend(),
                            [](const CloudImportCoordinator::Progress &r) {
                                return r.stageText == QLatin1String("Preparing");
                            });
    }

    // The usage events the service received, in order, once everything
    // recorded so far has arrived: a marker event is recorded last and
    // flushed, and the events before it are returned.
    QStringList sentEvents(QList<QJsonObject> *records = nullptr)
    {
        // The window reports its own "app_open": the marker is the one that
        // carries this call's id.
        const QString marker = QStringLiteral("app_open");
        const QString markerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        analytics->track(marker, { { QStringLiteral("request_id"), markerId } });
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
            return std::any_of(received.cbegin(), received.cend(), [&](const QJsonObject &e) {
                return e.value(QLatin1String("props")).toObject().value(QLatin1String("request_id"))
                    == markerId;
            });
        };
        if (!QTest::qWaitFor(collect, 10000))
            return { QStringLiteral("(the events did not arrive)") };
        for (qsizetype i = names.size() - 1; i >= 0; --i) {
            if (names.at(i) == marker) {
                names.removeAt(i);
                received.removeAt(i);
            }
        }
        if (records)
            *records = received;
        serviceState->eventBatches.clear();
        return names;
    }

private:
    std::unique_ptr<CloudImportCoordinator> ownCloud;
    std::unique_ptr<ImportReviewStore> ownReview;
    std::unique_ptr<ImportFeedbackStore> ownFeedback;
    std::unique_ptr<ImportRouter> ownRouter;
    std::unique_ptr<ImportService> ownEntry;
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
