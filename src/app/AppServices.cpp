#include "app/AppServices.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCloudCopies.h"
#include "sync/engine/AccountSyncDigestCatchUp.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "app/FileOpenRouter.h"
#include "app/GlobalPromptOwner.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "account/SignedInDevicesModel.h"
#include "app/LibraryServices.h"
#include "cloud/batch/CloudBatchCoordinator.h"
#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/batch/CloudBatchPushRoute.h"
#include "cloud/import/CloudBatchLink.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/ActiveDigestStore.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "cloud/processing/CloudDigestClient.h"
#include "cloud/transfers/BackgroundTransferManager.h"
#include "cloud/transfers/CloudStorageFullNotice.h"
#include "design/AppearanceManager.h"
#include "design/LivoDialogCenter.h"
#include "design/SystemAppearance.h"
#include "design/ThemeManager.h"
#include "discuss/engine/DiscussClient.h"
#include "import/ImportAccount.h"
#include "import/ImportFeedbackStore.h"
#include "import/ImportLibrary.h"
#include "import/ImportReviewStore.h"
#include "import/ImportStagingArea.h"
#include "intake/ImportRouter.h"
#include "intake/ImportService.h"
#include "library/store/BookBundleManager.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/BookTrashStore.h"
#include "notifications/BookNotificationCoordinator.h"
#include "notifications/NotificationPrimer.h"
#include "notifications/PushNotificationManager.h"
#include "notifications/PushNotificationPrefs.h"
#include "notifications/PushRegistry.h"
#include "platform/AppForeground.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NetworkReachability.h"
#include "platform/NotificationCenter.h"
#include "platform/RequiredMembers.h"
#include "platform/SystemNotifications.h"
#include "reader/epub/EpubFontProbe.h"
#include "reader/layout/FontDownloader.h"
#include "reader/pdf/PdfThumbCache.h"
#include "reader/pdf/PdfThumbRenderer.h"
#include "retrieval/CloudEmbedQueryClient.h"
#include "search/SearchHistoryStore.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"
#include "settings/SettingsRouter.h"
#include "share/ShareManager.h"
#include "sync/engine/AccountProgressEngine.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/engine/BookSyncCoordinator.h"
#include "sync/journal/AccountStorageMigration.h"
#include "sync/journal/AccountSyncEntity.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/journal/SyncDate.h"
#include "sync/journal/TombstoneManager.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppReviewManager.h"
#include "telemetry/CrashReporting.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateFrameworkManager.h"
#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

namespace folivo {

namespace {

// The import road's answer to a move of the book, unless it is gone.
QCoro::Task<bool> importOfBookFinished(QPointer<ImportRouter> router, QString bookId)
{
    if (!router)
        co_return false;
    co_return co_await router->importFinished(bookId);
}

// A failed keychain save is reported as "keychain_save_failed" and, while
// crash reporting runs, as a warning. The keychain calls this on its saving
// thread, perhaps under its device-id lock: both reports are made later on
// the main thread, where they may read the keychain themselves.
Keychain::SaveFailureHandler keychainSaveFailureReporter(Analytics &analytics)
{
    const QPointer<Analytics> target(&analytics);
    return [target](KeychainStatus status, const QString &) {
        const int code = int(status);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, code] {
                if (!target)
                    return;
                target->track(QStringLiteral("keychain_save_failed"),
                              { { QStringLiteral("system_status"), code } });
                // Does nothing while crash reporting is not started.
                CrashReporting::captureWarning(QStringLiteral("keychain_save_failed"),
                                               QStringLiteral("system_status=%1").arg(code));
            },
            Qt::QueuedConnection);
    };
}

// The deleted account's library files back into the device-wide library,
// on the thread pool.
QCoro::Task<void> returnBooksOfDeletedAccount(const AccountSyncStorage *storage, QString userId)
{
    auto work = [storage, userId] {
        return AccountStorageMigration::returnDeletedAccountBooks(*storage, userId);
    };
    QFuture<Expected<void>> done = QtConcurrent::run(std::move(work));
    const Expected<void> returned = co_await done;
    if (!returned)
        qWarning("account deletion: the account's books stay in its folder: %s",
                 qUtf8Printable(returned.error().toString()));
}

// What an earlier process's conversions, downloads and unpacks left in the
// temporary folder when it died mid-way: listed now, before this process
// starts any of them, and removed on the pool.
void sweepLeftTemporaryWork()
{
    QStringList left;
    for (const AppPaths::TempWork work : AppPaths::allTempWork) {
        const QDir folder(AppPaths::tempWorkDir(work));
        const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                           | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries)
            left.append(entry.absoluteFilePath());
    }
    if (left.isEmpty())
        return;
    (void)QtConcurrent::run([left] {
        for (const QString &path : left) {
            const QFileInfo entry(path);
            if (entry.isDir() && !entry.isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    });
}

// A return of books to the device's library, running on the thread pool:
// its failure is logged after `failure`, and the library is told once any
// book is back.
QCoro::Task<void> announceReturnedBooks(QFuture<Expected<bool>> running,
                                        QPointer<NotificationCenter> center, const char *failure)
{
    const Expected<bool> returned = co_await running;
    if (!returned) {
        qWarning("%s%s", failure, qUtf8Printable(returned.error().toString()));
        co_return;
    }
    if (*returned && center)
        center->post(LocalBookStore::libraryDidChange);
}

// The books of accounts gone since that had the address now signing in,
// back in the device's library on the thread pool; the library is told
// once they are.
QCoro::Task<void> takeInAccountsOfAddress(const AccountSyncStorage *storage,
                                          QPointer<NotificationCenter> center, QString userId,
                                          QString addressHash)
{
    auto work = [storage, userId, addressHash] {
        return AccountStorageMigration::takeInAccountsOfAddress(*storage, userId, addressHash);
    };
    co_await announceReturnedBooks(QtConcurrent::run(std::move(work)), center,
                                   "sign-in: a former account's books stay in its folder: ");
}

// The session's start-up settled, unless the session is gone.
QCoro::Task<void> sessionBootstrapped(QPointer<SessionStore> session)
{
    if (session)
        co_await session->untilBootstrapped();
}

} // namespace

AppServices::AppServices(Setup setup)
{
    Q_ASSERT_X(setup.keychainBackend, "AppServices", "the builder chooses the credential store");
    if (!setup.clock)
        qFatal("AppServices was built without a clock");

    // --- platform
    sweepLeftTemporaryWork();
    m_defaults = setup.defaults ? std::move(setup.defaults)
                                : std::make_unique<Defaults>(AppPaths::defaultsFile());
    m_notifications = std::make_unique<NotificationCenter>();
    m_clock = std::move(setup.clock);
    m_network = std::make_unique<QNetworkAccessManager>();

    // --- account
    // The session's bearer token: the session store writes it; the
    // transport and the other readers below are handed it.
    m_sessionToken = std::make_unique<AuthTokenStore>();
    m_keychain = std::make_shared<Keychain>(
        std::move(setup.keychainBackend),
        setup.keychainService.isEmpty() ? Keychain::defaultService() : setup.keychainService);

    // --- service
    m_transport = std::make_unique<ServiceTransport>(setup.serviceAddress, *m_network, *m_clock,
                                                     *m_notifications, *m_keychain,
                                                     m_sessionToken->reader());
    // The outcomes the calls ask to keep become the crash reporter's
    // breadcrumbs (nothing while it is not started).
    m_transport->setRequestObserver([](const ServiceRequestOutcome &outcome) {
        CrashReporting::httpBreadcrumb(outcome.statusCode, outcome.method, outcome.route,
                                       outcome.durationMs);
    });
    m_api = std::make_unique<APIClient>(*m_transport);

    // --- telemetry
    m_analytics = std::make_unique<Analytics>(m_api.get(), *m_clock, *m_sessionToken, *m_keychain,
                                              *m_defaults);
    m_keychain->setSaveFailureHandler(keychainSaveFailureReporter(*m_analytics));
    m_appReview = std::make_unique<AppReviewManager>(*m_defaults);

    // --- discussion
    m_discussClient = std::make_unique<DiscussClient>(*m_transport, m_analytics.get());

    // --- sharing
    m_shares = std::make_unique<ShareManager>(*m_api);

    // --- library
    m_library = std::make_unique<LibraryServices>(LibraryServices::Floor {
        *m_defaults, *m_notifications, *m_clock, keychainSignIn(*m_keychain),
        AccountSyncStorage::Locations { AppPaths::dataDir(),
                                        BookBundleManager::defaultBundlesRoot() } });

    if (!m_defaults->stringList(AccountStorageMigration::deletedAccountsKey).isEmpty()) {
        const AccountSyncStorage *storage = &m_library->storage;
        auto work = [storage] { return AccountStorageMigration::returnStrandedBooks(*storage); };
        m_strandedBooks = QtConcurrent::run(std::move(work));
        // The books of deleted accounts whose return an earlier run left
        // unfinished (killed half-way).
        announceReturnedBooks(m_strandedBooks, QPointer<NotificationCenter>(m_notifications.get()),
                              "start: a deleted account's books stay in its folder: ");
    }

    m_syncJournal = std::make_unique<AccountSyncJournal>();
    m_syncRecorder = std::make_unique<AccountSyncRecorder>(AccountSyncRecorder::Services {
        m_library->syncCoordinator, *m_syncJournal, m_library->storage, *m_clock,
        m_library->collections, m_library->threads, *m_keychain });
    m_library->syncTrigger.setEngine(m_syncRecorder.get());
    m_syncLimiter = std::make_unique<AccountSyncRequestLimiter>(*m_clock);
    m_syncClient = std::make_unique<AccountSyncClient>(*m_transport, *m_syncLimiter);
    m_syncClient->setAnalytics(m_analytics.get());
    m_library->syncCoordinator.turnOn().setSyncClient(m_syncClient.get(), m_sessionToken->reader());
    // The book transfer queue. It follows the machine's network only where
    // the engine runs by itself: nothing transfers behind a test's back.
    m_reachability = std::make_unique<NetworkReachability>(
        setup.automaticSync ? NetworkReachability::Source::System
                            : NetworkReachability::Source::Manual);
    m_bookSync = std::make_unique<BookSyncCoordinator>(BookSyncCoordinator::standard(
        { &m_library->storage, &m_library->tombstones, &m_library->syncCoordinator,
          &m_library->downloads, m_clock.get(), m_reachability.get() }));
    m_library->syncTrigger.setTransferQueue(m_bookSync.get());
    BookSyncCoordinator *bookSync = m_bookSync.get();
    m_library->syncCoordinator.schedule().setTransferOwnerRefresh(
        [bookSync] { bookSync->refreshOwner(); });
    AccountSyncMigrationEnvironment::Services migration;
    migration.transfers = m_bookSync.get();
    migration.storage = &m_library->storage;
    migration.journal = m_syncJournal.get();
    migration.clock = m_clock.get();
    migration.notifications = m_notifications.get();
    migration.trash = &m_library->trash;
    migration.collections = &m_library->collections;
    m_library->syncCoordinator.turnOn().setMigrationEnvironment(
        AccountSyncMigrationEnvironment::standard(migration));
    m_progressEngine = std::make_unique<AccountProgressEngine>(
        *m_syncRecorder, m_library->syncCoordinator, *m_syncClient, m_library->storage,
        *m_sessionToken);
    m_library->readingProgress.setEngine(m_progressEngine.get());
    // Each return to the application retries the pending transfers, then
    // asks for a run. The state change arrives after the fact, the nearest
    // this desktop has to "about to become active".
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        AccountSyncTrigger *trigger = &m_library->syncTrigger;
        QObject::connect(app, &QGuiApplication::applicationStateChanged, trigger,
                         [trigger](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 trigger->applicationBecameActive();
                         });
    }

    // --- retrieval
    m_embedQueryClient = std::make_unique<CloudEmbedQueryClient>(*m_transport);

    // --- account session, cloud and import
    const ImportAccount account
        = ImportAccount::ofSession(*m_defaults, *m_keychain, *m_sessionToken);
    SessionStore::Services session;
    session.transport = m_transport.get();
    session.api = m_api.get();
    session.defaults = m_defaults.get();
    session.keychain = m_keychain.get();
    session.center = m_notifications.get();
    session.token = m_sessionToken.get();
    session.analytics = m_analytics.get();
    session.storage = &m_library->storage;
    Defaults *defaults = m_defaults.get();
    BookSearchIndex *searchIndex = &m_library->searchIndex;
    session.eraseSearchData = [defaults, searchIndex] { eraseSearchData(*defaults, searchIndex); };
    const AccountSyncStorage *storage = &m_library->storage;
    session.keepDeletedAccountBooks = [storage](QString userId) {
        return returnBooksOfDeletedAccount(storage, std::move(userId));
    };
    session.takeInAccountsOfAddress
        = [storage, center = QPointer<NotificationCenter>(m_notifications.get())](
              QString userId, QString addressHash) {
              return takeInAccountsOfAddress(storage, center, std::move(userId),
                                             std::move(addressHash));
          };
    Keychain *keychain = m_keychain.get();
    session.updateCrashReporterUser = [keychain] { CrashReporting::setUser(*keychain); };
    m_session = std::make_unique<SessionStore>(std::move(session));
    m_deviceListCache = std::make_unique<DeviceListCache>();
    // The links of one account are never shown to the next.
    QObject::connect(m_session.get(), &SessionStore::signedInChanged, m_shares.get(),
                     &ShareManager::resetForAccountChange);
    // The signed-in account's journal is the loaded one, from the start on.
    QObject::connect(m_session.get(), &SessionStore::sessionChanged, m_syncRecorder.get(),
                     &AccountSyncRecorder::accountChanged);
    ImportLibrary::Answers importAnswers;
    importAnswers.isTombstoned = [library = m_library.get()](const QString &bookId) {
        return library->tombstones.isDeleted(bookId);
    };
    importAnswers.isInRecentlyDeleted = [library = m_library.get()](const QString &bookId) {
        return library->trash.isInRecentlyDeleted(bookId);
    };
    importAnswers.removalFinished = [library = m_library.get()](const QString &bookId) {
        return library->trash.moveFinished(bookId);
    };
    m_importLibrary = std::make_unique<ImportLibrary>(std::move(importAnswers));
    const ImportStagingArea staging(AppPaths::tempDir());
    // Copies an earlier process staged and never finished: listed before this
    // one stages anything, removed on the pool.
    (void)QtConcurrent::run([staging, leftovers = staging.folders()] {
        for (const QString &folder : leftovers)
            staging.removeFolder(folder);
    });
    CloudImportCoordinator &cloudImport = m_library->cloudImport;
    CloudImportCoordinator::Services cloud;
    cloud.defaults = m_defaults.get();
    cloud.center = m_notifications.get();
    cloud.account = account;
    cloud.staging = staging;
    cloud.library = m_importLibrary.get();
    cloud.storage = &m_library->storage;
    cloud.tombstones = &m_library->tombstones;
    BookTrashStore *trash = &m_library->trash;
    cloud.trashReimport = [trash](const QString &bookId, bool requiresNewImport) {
        return trash->takeBackOnImport(bookId, requiresNewImport);
    };
    AccountSyncCoordinator *syncCoordinator = &m_library->syncCoordinator;
    Clock *clock = m_clock.get();
    cloud.recoveryPeriodEnded = [syncCoordinator](const QString &bookId) {
        return syncCoordinator->trash().recoveryPeriodEnded(bookId);
    };
    cloud.clock = m_clock.get();
    cloud.transport = m_transport.get();
    // A book whose original is only in the account is fetched through the queue.
    cloud.bookSync = m_bookSync.get();
    m_activeDigests = std::make_unique<ActiveDigestStore>(*m_api);
    cloud.activeDigests = m_activeDigests.get();
    m_pushes = std::make_unique<PushRegistry>();
    // --- notifications of processed books and batches, on the desktop's
    // notification service; nothing is posted while a window is in front
    m_systemNotifications = std::make_unique<SystemNotifications>(
        setup.notificationBusAddress.isEmpty()
            ? QDBusConnection::sessionBus()
            : QDBusConnection::connectToBus(setup.notificationBusAddress,
                                            QStringLiteral("folivo-notifications-")
                                                + QUuid::createUuid().toString(QUuid::Id128)));
    BookNotificationCoordinator::Services told;
    told.defaults = m_defaults.get();
    told.clock = m_clock.get();
    told.notifications = m_systemNotifications.get();
    told.isForeground = [this] { return m_foreground && m_foreground->isForeground(); };
    told.currentUserId = account.currentUserId;
    TombstoneManager *goneCheck = &m_library->tombstones;
    const auto isBookGone = [goneCheck](const QString &bookId) {
        return goneCheck->isDeleted(bookId) || LocalBookStore::isLocallyRemoved(bookId);
    };
    told.isBookGone = isBookGone;
    told.isDigestReady = &LocalBookStore::hasCurrentVectorIndex;
    told.storedTitle = [](const QString &bookId) -> std::optional<QString> {
        if (const auto meta = LocalBookStore::loadMeta(bookId))
            return meta->title;
        return std::nullopt;
    };
    told.excludeBook = [this](const QString &bookId) {
        if (m_cloudBatches)
            m_cloudBatches->excludeBook(bookId);
    };
    m_bookNotifications = std::make_unique<BookNotificationCoordinator>(std::move(told));
    PushNotificationManager::Services push;
    push.defaults = m_defaults.get();
    push.notifications = m_systemNotifications.get();
    push.coordinator = m_bookNotifications.get();
    push.currentUserId = account.currentUserId;
    push.isBookGone = isBookGone;
    push.isDigestReady = &LocalBookStore::hasCurrentVectorIndex;
    push.showStoredFailure
        = [&cloudImport](const QString &bookId) { cloudImport.showStoredFailure(bookId); };
    m_pushNotifications = std::make_unique<PushNotificationManager>(std::move(push));
    m_pushNotifications->setup();
    NotificationPrimer::Services primer;
    primer.defaults = m_defaults.get();
    primer.clock = m_clock.get();
    primer.currentUserId = account.currentUserId;
    PushNotificationManager *pushManager = m_pushNotifications.get();
    primer.isNotDetermined = [pushManager] {
        return pushManager->authorizationStatus()
            == PushNotificationManager::AuthorizationStatus::notDetermined;
    };
    primer.hasActiveWork = [&cloudImport] { return !cloudImport.inFlight().isEmpty(); };
    primer.requestAuthorization = [pushManager] { pushManager->requestAuthorization(); };
    m_notificationPrimer = std::make_unique<NotificationPrimer>(std::move(primer));
    BookNotificationCoordinator *bookNotifications = m_bookNotifications.get();
    cloud.withdrawNotifications = [bookNotifications](const QString &bookId) {
        bookNotifications->withdrawBookNotifications(bookId);
    };
    CloudBatchCoordinator::Services batches;
    batches.transport
        = CloudBatchTransport(m_transport.get(), m_sessionToken->reader(), m_analytics.get());
    batches.defaults = m_defaults.get();
    batches.clock = m_clock.get();
    batches.notifier = m_bookNotifications.get();
    cloud.notifier = m_bookNotifications.get();
    batches.isDigestReady
        = [](const QString &bookId) { return LocalBookStore::hasCurrentVectorIndex(bookId); };
    TombstoneManager *tombstones = &m_library->tombstones;
    batches.isBookGone = [tombstones](const QString &bookId) {
        return tombstones->isDeleted(bookId) || LocalBookStore::isLocallyRemoved(bookId);
    };
    batches.currentAccountID = account.currentUserId;
    m_cloudBatches = std::make_unique<CloudBatchCoordinator>(std::move(batches));
    m_cloudBatchLink = std::make_unique<CloudBatchLink>(*m_cloudBatches);
    cloud.batches = m_cloudBatchLink.get();
    // Every run, resumed job and withdrawal gets a client of its own.
    cloud.makeClient = [this] {
        CloudDigestClient::Services client;
        client.transport = m_transport.get();
        client.network = m_network.get();
        client.keychain = m_keychain.get();
        client.token = m_sessionToken->reader();
        client.analytics = m_analytics.get();
        client.foreground = m_foreground.get();
        // No push wakes this platform: while a notification of the result
        // can be shown, the job is followed in the background too.
        Defaults *prefs = m_defaults.get();
        PushNotificationManager *push = m_pushNotifications.get();
        client.pollsInBackground = [prefs, push] {
            return push->isAvailable() && prefs->get(PushNotificationPrefs::enabled)
                && (prefs->get(PushNotificationPrefs::completed)
                    || prefs->get(PushNotificationPrefs::failed));
        };
        const AccountSyncStorage *storage = &m_library->storage;
        client.adoptionAllowed = [storage] {
            return storage->isStorageActivated() && storage->isSyncAllowedForCurrentUser();
        };
        return std::make_shared<CloudDigestClient>(std::move(client));
    };
    cloudImport.setServices(std::move(cloud));
    // Remembered jobs are followed again once the session is settled and
    // whenever someone signs in (or holds a token where no account is
    // required); once per process, however many windows are open.
    SessionStore *sessionStore = m_session.get();
    CloudBatchCoordinator *cloudBatches = m_cloudBatches.get();
    const auto resume = [sessionStore, &cloudImport, cloudBatches] {
        const bool mayUseAccount = sessionStore->isSignedIn()
            || (sessionStore->hasToken() && !sessionStore->isAccountRequired());
        if (!sessionStore->bootstrapped() || !mayUseAccount)
            return;
        cloudBatches->resumeBatches();
        cloudImport.resumePendingJobs();
    };
    QObject::connect(m_session.get(), &SessionStore::bootstrappedChanged, &cloudImport, resume);
    QObject::connect(m_session.get(), &SessionStore::signedInChanged, &cloudImport, resume);
    m_pushes->addHandler(
        batchPushHandler(*m_cloudBatches, [&cloudImport] { cloudImport.resumePendingJobs(); }));
    // The service's word that the account changed asks for a sync run (one
    // more after a run in progress), from the event loop rather than inside
    // the push's delivery.
    const QPointer<AccountSyncCoordinator> syncOnPush(syncCoordinator);
    m_pushes->addHandler([syncOnPush](const QVariantMap &userInfo) {
        if (userInfo.value(QStringLiteral("type")).toString() != QLatin1String("sync_changed")
            || !syncOnPush)
            return;
        QMetaObject::invokeMethod(
            syncOnPush.data(),
            [syncOnPush] {
                if (syncOnPush)
                    syncOnPush->schedule().requestAutomaticSync(true);
            },
            Qt::QueuedConnection);
    });
    m_autoTongduAPI = std::make_unique<AutoTongduServiceAPI>(*m_api);
    m_autoTongdu = std::make_unique<AutoTongduSettingsStore>(
        *m_autoTongduAPI, account.currentUserId, m_defaults.get());

    m_importReview = std::make_unique<ImportReviewStore>(*m_clock, account.currentUserId);
    m_importFeedback = std::make_unique<ImportFeedbackStore>(*m_clock, account.currentUserId);
    ImportRouter::Services router;
    router.clock = m_clock.get();
    router.center = m_notifications.get();
    router.analytics = m_analytics.get();
    router.account = account;
    router.library = m_importLibrary.get();
    router.cloud = &cloudImport;
    router.review = m_importReview.get();
    router.feedback = m_importFeedback.get();
    router.autoSettings = m_autoTongdu.get();
    m_importRouter = std::make_unique<ImportRouter>(std::move(router));
    ImportService::Services entry;
    entry.defaults = m_defaults.get();
    entry.analytics = m_analytics.get();
    entry.cloud = &cloudImport;
    entry.router = m_importRouter.get();
    entry.staging = staging;
    m_importService = std::make_unique<ImportService>(std::move(entry));

    // --- design
    m_systemAppearance = std::make_unique<SystemAppearance>(setup.watchDesktopSettings);
    m_themes = std::make_unique<ThemeManager>(*m_defaults);
    m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_systemAppearance);
    m_dialogs = std::make_unique<LivoDialogCenter>();

    // --- reader
    m_fontDownloader = std::make_unique<FontDownloader>(m_network.get());
    m_epubFontProbe = std::make_unique<EpubFontProbe>();
    m_pdfThumbCache = std::make_unique<PdfThumbCache>();
    m_pdfThumbRenderer = std::make_unique<PdfThumbRenderer>();

    // --- application
    m_foreground = std::make_unique<AppForeground>(*m_notifications);
    m_fileOpenRouter = std::make_unique<FileOpenRouter>(*m_clock);
    m_globalPrompts = std::make_unique<GlobalPromptOwner>();
    m_launchState = std::make_unique<WelcomeGateModel::LaunchState>();
    m_appLaunch = std::make_unique<AppLaunch::ProcessState>();
    m_settingsRouter = std::make_unique<SettingsRouter>();
    UpdateChecker::Services updateServices;
    updateServices.transport = m_transport.get();
    updateServices.defaults = m_defaults.get();
    m_updates = std::make_unique<UpdateChecker>(std::move(updateServices));
    UpdateFrameworkManager::Services updateManager;
    updateManager.checker = m_updates.get();
    updateManager.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    m_updateManager = std::make_unique<UpdateFrameworkManager>(std::move(updateManager));
    m_storageFullNotice = std::make_unique<CloudStorageFullNotice>();

    // --- background transfers: built at start (their part files are cleaned
    // then); what a last run left is finalised once the session is known,
    // and again at each sign-in, for the account signed in only
    m_transferStore = std::make_unique<BackgroundTransferStore>(*m_defaults);
    BackgroundTransferManager::Services transfers;
    transfers.store = m_transferStore.get();
    transfers.network = m_network.get();
    transfers.transport = m_transport.get();
    transfers.analytics = m_analytics.get();
    transfers.tokenProvider = m_sessionToken->reader();
    transfers.currentAccountID = account.currentUserId;
    const AccountSyncStorage *transferScope = &m_library->storage;
    transfers.digestJobCreated = [&cloudImport, cloudBatches, defaults, transferScope,
                                  clock](const UploadSessionRecord &record, const QString &jobId) {
        if (record.bookId) {
            const QString key
                = transferScope->scopedDefaultsKey(QStringLiteral("folivo.pendingDigestBookIds"));
            QStringList ids = defaults->stringList(key);
            if (ids.removeAll(*record.bookId) > 0)
                defaults->setValue(key, ids);
        }
        if (record.batchId)
            cloudBatches->recordJobCreated(record.fileURLPath, jobId, record.batchId);
        if (record.accountID.isEmpty())
            return;
        QList<CloudPendingJob> jobs = cloudImport.loadPendingJobs(record.accountID);
        jobs.removeIf([&](const CloudPendingJob &job) {
            return job.jobId == jobId || job.key == record.fileURLPath;
        });
        jobs.append(CloudPendingJob { jobId, record.fileURLPath, record.filename, record.bookId,
                                      record.previewBookId, std::nullopt, record.accountID,
                                      clock->now(), record.batchId });
        cloudImport.savePendingJobs(jobs, record.accountID);
    };
    m_transfers = std::make_unique<BackgroundTransferManager>(std::move(transfers));
    BackgroundTransferManager *transferManager = m_transfers.get();
    const auto finishTransfers = [sessionStore, transferManager] {
        if (!sessionStore->bootstrapped() || !sessionStore->isSignedIn())
            return;
        auto pass = transferManager->resumePendingFinalizations();
        Q_UNUSED(pass);
    };
    QObject::connect(m_session.get(), &SessionStore::bootstrappedChanged, transferManager,
                     finishTransfers);
    QObject::connect(m_session.get(), &SessionStore::signedInChanged, transferManager,
                     finishTransfers);

    // --- Recently Deleted: its requests and the foreground clean-up
    BookTrashStore::Services trashServices = m_library->trash.services();
    trashServices.transport = m_transport.get();
    trashServices.keychain = m_keychain.get();
    AppForeground *foreground = m_foreground.get();
    trashServices.isForeground = [foreground] { return foreground->isForeground(); };
    trashServices.requestTransfer
        = [bookSync](const QString &bookId) { return bookSync->requestBook(bookId, true); };
    const QPointer<ImportRouter> importRouter(m_importRouter.get());
    trashServices.importFinished = [importRouter](const QString &bookId) {
        return importOfBookFinished(importRouter, bookId);
    };
    const QPointer<SessionStore> loadedSession(m_session.get());
    trashServices.sessionLoaded = [loadedSession] { return sessionBootstrapped(loadedSession); };
    m_library->trash.setServices(trashServices);

    // --- the sync engine follows the session and the foreground, and runs
    // by itself where the application allows it
    AccountSyncCoordinator &engine = m_library->syncCoordinator;
    engine.schedule().setDownloadProgress(&m_library->downloads);
    engine.status().setStorageFullNotice(m_storageFullNotice.get());
    engine.schedule().setForegroundQuery([foreground] { return foreground->isForeground(); });
    engine.schedule().setAllowsAutomaticSync(setup.automaticSync);
    // Restored and pinned books come through the transfer queue; the checks
    // of the account's copies give way to books the user waits for.
    engine.cloudCopies().setUserTransfersQuery(
        [bookSync] { return !bookSync->activeUserInitiated().isEmpty(); });
    engine.cloudCopies().setBookFetcher(
        [bookSync](QString bookId) { return bookSync->requestBook(std::move(bookId), true); });
    engine.schedule().observeSessionAndForeground(*m_notifications);
    engine.schedule().resetForAccountChange();
    engine.schedule().restartPollTimer(true);
}

CloudImportCoordinator &AppServices::cloudImport() const { return m_library->cloudImport; }

QStringList AppServices::unsetServices() const
{
    return qualifiedMembers(QStringLiteral("CloudImportCoordinator"),
                            m_library->cloudImport.services().unsetMembers())
        + qualifiedMembers(QStringLiteral("CloudBatchCoordinator"),
                           m_cloudBatches->services().unsetMembers())
        + qualifiedMembers(QStringLiteral("BookTrashStore"),
                           m_library->trash.services().unsetMembers());
}

AppServices::~AppServices()
{
    // The keychain may outlive the root (it is shared); its reports end here.
    m_keychain->setSaveFailureHandler({});
    // A deleted account's books on their way back land before the library goes.
    m_strandedBooks.waitForFinished();
    // The pool jobs that read the library for a screen (the reader's cover
    // and content) finish before any store goes or the process-wide
    // accessors are withdrawn; one that has not started by now reads nothing.
    // Only the root's own jobs are waited for, not the whole pool.
    m_library->store.workGate()->close();
    // No transfer outlives the services it reports to.
    m_transfers.reset();
    // The import's services go before the library they import into; its run
    // ends first, while the clock and transport it waits on still exist.
    m_library->cloudImport.shutDown();
    m_library->cloudImport.setServices(CloudImportCoordinator::Services());
    // Nothing new starts: no run, no poll, no answer to the foreground.
    m_library->syncCoordinator.schedule().setAllowsAutomaticSync(false);
    m_library->syncCoordinator.schedule().setForegroundQuery({});
    m_library->syncCoordinator.schedule().restartPollTimer(true);
    // The transfer queue goes first; nothing reaches it meanwhile.
    m_library->syncTrigger.setTransferQueue(nullptr);
    m_library->syncCoordinator.schedule().setTransferOwnerRefresh({});
    m_library->syncCoordinator.cloudCopies().setUserTransfersQuery({});
    m_library->syncCoordinator.cloudCopies().setBookFetcher({});
    m_bookSync.reset();
    // The journal's queued writes finish before the coordinator goes.
    m_library->syncTrigger.setEngine(nullptr);
    m_library->syncCoordinator.turnOn().setSyncClient(nullptr, {});
    m_library->syncCoordinator.status().setStorageFullNotice(nullptr);
    m_library->readingProgress.setEngine(nullptr);
    m_progressEngine.reset();
    m_library->syncCoordinator.journalKeeper().releaseJournal();
    m_syncRecorder.reset();
    m_syncJournal.reset();
    m_defaults->synchronize();
}

} // namespace folivo
