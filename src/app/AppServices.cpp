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
#include "sync/journal/EarlierAccountBooksOffer.h"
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

// Whether a book was deleted or removed from this device: what the
// notifications and the batches ask before they speak of a book.
auto bookGoneTest(TombstoneManager &tombstones)
{
    TombstoneManager *goneCheck = &tombstones;
    return [goneCheck](const QString &bookId) {
        return goneCheck->isDeleted(bookId) || LocalBookStore::isLocallyRemoved(bookId);
    };
}

// Runs `step` once the session's start-up settles and at each sign-in or
// sign-out, while `context` lives.
template <typename Step>
void whenSessionSettlesOrSignsIn(SessionStore &session, QObject *context, const Step &step)
{
    QObject::connect(&session, &SessionStore::bootstrappedChanged, context, step);
    QObject::connect(&session, &SessionStore::signedInChanged, context, step);
}

// The staging area of cloud imports. Copies an earlier process staged and
// never finished are listed before this one stages anything, and removed on
// the pool.
ImportStagingArea stagingAreaClearedOfLeftovers()
{
    const ImportStagingArea staging(AppPaths::tempDir());
    (void)QtConcurrent::run([staging, leftovers = staging.folders()] {
        for (const QString &folder : leftovers)
            staging.removeFolder(folder);
    });
    return staging;
}

// The books an older version left in other accounts' folders, offered once
// the session has settled (its own folder and address known) and the start's
// return of deleted accounts' books has ended.
QCoro::Task<void> offerEarlierAccountBooks(QPointer<EarlierAccountBooksOffer> offer,
                                           QPointer<SessionStore> session,
                                           QFuture<Expected<bool>> strandedReturn)
{
    co_await sessionBootstrapped(session);
    if (!strandedReturn.isCanceled())
        (void)co_await strandedReturn;
    if (offer)
        co_await offer->look();
}

} // namespace

// The import coordinator's services while the parts it reports through are
// built.
struct AppServices::PendingCloudServices
{
    CloudImportCoordinator::Services services;
};

AppServices::AppServices(Setup setup)
{
    Q_ASSERT_X(setup.keychainBackend, "AppServices", "the builder chooses the credential store");
    if (!setup.clock)
        qFatal("AppServices was built without a clock");

    // Each step builds on what the steps before it built, and the order of
    // the steps is the order of construction and of the connections.
    buildPlatform(setup);
    buildKeychain(setup);
    buildService(setup);
    buildTelemetry();
    buildDiscussion();
    buildLibrary();
    buildSync(setup);
    buildRetrieval();

    // --- account session, cloud and import
    const ImportAccount account
        = ImportAccount::ofSession(*m_defaults, *m_keychain, *m_sessionToken);
    buildSession();
    buildImportLibrary();
    const ImportStagingArea staging = stagingAreaClearedOfLeftovers();
    PendingCloudServices cloud = cloudImportServices(account, staging);
    m_pushes = std::make_unique<PushRegistry>();
    buildNotifications(setup, account);
    buildCloudBatches(account, cloud);
    buildCloudImport(std::move(cloud));
    routeSyncPushes();
    buildAutoProcessing(account);
    buildImport(account, staging);

    buildDesign(setup);
    buildReader();
    buildApplication();
    buildUpdates();
    buildBackgroundTransfers(account);
    wireTrash();
    wireSyncEngine(setup);
}

// --- platform
void AppServices::buildPlatform(Setup &setup)
{
    sweepLeftTemporaryWork();
    m_defaults = setup.defaults ? std::move(setup.defaults)
                                : std::make_unique<Defaults>(AppPaths::defaultsFile());
    m_notifications = std::make_unique<NotificationCenter>();
    m_clock = std::move(setup.clock);
    m_network = std::make_unique<QNetworkAccessManager>();
}

// --- account: the session's token and the keychain
void AppServices::buildKeychain(Setup &setup)
{
    // The session's bearer token: the session store writes it; the
    // transport and the other readers below are handed it.
    m_sessionToken = std::make_unique<AuthTokenStore>();
    m_keychain = std::make_shared<Keychain>(
        std::move(setup.keychainBackend),
        setup.keychainService.isEmpty() ? Keychain::defaultService() : setup.keychainService);
}

// --- service
void AppServices::buildService(const Setup &setup)
{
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
}

// --- telemetry
void AppServices::buildTelemetry()
{
    m_analytics = std::make_unique<Analytics>(m_api.get(), *m_clock, *m_sessionToken, *m_keychain,
                                              *m_defaults);
    m_keychain->setSaveFailureHandler(keychainSaveFailureReporter(*m_analytics));
    m_appReview = std::make_unique<AppReviewManager>(*m_defaults);
}

// --- discussion, and sharing its threads
void AppServices::buildDiscussion()
{
    m_discussClient = std::make_unique<DiscussClient>(*m_transport, m_analytics.get());
    m_shares = std::make_unique<ShareManager>(*m_api);
}

// --- library: the stores, and the return of books an earlier run left
// unfinished
void AppServices::buildLibrary()
{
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
}

// --- sync: the journal, its recorder, the client, the transfer queue and
// the reading progress
void AppServices::buildSync(const Setup &setup)
{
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
}

// --- retrieval
void AppServices::buildRetrieval()
{
    m_embedQueryClient = std::make_unique<CloudEmbedQueryClient>(*m_transport);
}

// --- account session: sign-in, the devices' list, and who follows the
// signed-in account
void AppServices::buildSession()
{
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
    m_earlierAccountBooks
        = std::make_unique<EarlierAccountBooksOffer>(EarlierAccountBooksOffer::Services {
            &m_library->storage, m_clock.get(), m_notifications.get(), &m_library->syncTrigger });
    offerEarlierAccountBooks(m_earlierAccountBooks.get(), m_session.get(), m_strandedBooks);
    // A sign-in or sign-out changes which folder is the signed-in account's.
    QObject::connect(m_session.get(), &SessionStore::signedInChanged, m_earlierAccountBooks.get(),
                     [offer = m_earlierAccountBooks.get()] { (void)offer->look(); });
    m_deviceListCache = std::make_unique<DeviceListCache>();
    // The links of one account are never shown to the next.
    QObject::connect(m_session.get(), &SessionStore::signedInChanged, m_shares.get(),
                     &ShareManager::resetForAccountChange);
    // The signed-in account's journal is the loaded one, from the start on.
    QObject::connect(m_session.get(), &SessionStore::sessionChanged, m_syncRecorder.get(),
                     &AccountSyncRecorder::accountChanged);
}

// --- import: what the import asks of the library
void AppServices::buildImportLibrary()
{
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
}

// --- cloud: the import coordinator's services over the library and the
// service; the notifications and batches it reports to are added later
AppServices::PendingCloudServices AppServices::cloudImportServices(const ImportAccount &account,
                                                                   const ImportStagingArea &staging)
{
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
    cloud.recoveryPeriodEnded = [syncCoordinator](const QString &bookId) {
        return syncCoordinator->trash().recoveryPeriodEnded(bookId);
    };
    cloud.clock = m_clock.get();
    cloud.transport = m_transport.get();
    // A book whose original is only in the account is fetched through the queue.
    cloud.bookSync = m_bookSync.get();
    m_activeDigests = std::make_unique<ActiveDigestStore>(*m_api);
    cloud.activeDigests = m_activeDigests.get();
    return { std::move(cloud) };
}

// --- notifications of processed books and batches, on the desktop's
// notification service; nothing is posted while a window is in front
void AppServices::buildNotifications(const Setup &setup, const ImportAccount &account)
{
    CloudImportCoordinator &cloudImport = m_library->cloudImport;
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
    const auto isBookGone = bookGoneTest(m_library->tombstones);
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
}

// --- cloud: the digest batches, and the import's notifications through
// the books' notifications
void AppServices::buildCloudBatches(const ImportAccount &account, PendingCloudServices &pending)
{
    CloudImportCoordinator::Services &cloud = pending.services;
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
    batches.isDigestReady = &LocalBookStore::hasCurrentVectorIndex;
    batches.isBookGone = bookGoneTest(m_library->tombstones);
    batches.currentAccountID = account.currentUserId;
    m_cloudBatches = std::make_unique<CloudBatchCoordinator>(std::move(batches));
    m_cloudBatchLink = std::make_unique<CloudBatchLink>(*m_cloudBatches);
    cloud.batches = m_cloudBatchLink.get();
}

// --- cloud: the import coordinator takes its services, and follows its
// remembered jobs again once the session allows
void AppServices::buildCloudImport(PendingCloudServices pending)
{
    CloudImportCoordinator::Services cloud = std::move(pending.services);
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
    CloudImportCoordinator &cloudImport = m_library->cloudImport;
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
    whenSessionSettlesOrSignsIn(*m_session, &cloudImport, resume);
    m_pushes->addHandler(
        batchPushHandler(*m_cloudBatches, [&cloudImport] { cloudImport.resumePendingJobs(); }));
}

// The service's word that the account changed asks for a sync run (one
// more after a run in progress), from the event loop rather than inside
// the push's delivery.
void AppServices::routeSyncPushes()
{
    const QPointer<AccountSyncCoordinator> syncOnPush(&m_library->syncCoordinator);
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
}

// --- cloud processing: the account's switch of automatic full-book
// processing
void AppServices::buildAutoProcessing(const ImportAccount &account)
{
    m_autoTongduAPI = std::make_unique<AutoTongduServiceAPI>(*m_api);
    m_autoTongdu = std::make_unique<AutoTongduSettingsStore>(
        *m_autoTongduAPI, account.currentUserId, m_defaults.get());
}

// --- import: the review and feedback stores, the router and the entry
void AppServices::buildImport(const ImportAccount &account, const ImportStagingArea &staging)
{
    CloudImportCoordinator &cloudImport = m_library->cloudImport;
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
}

// --- design
void AppServices::buildDesign(const Setup &setup)
{
    m_systemAppearance = std::make_unique<SystemAppearance>(setup.watchDesktopSettings);
    m_themes = std::make_unique<ThemeManager>(*m_defaults);
    m_appearance = std::make_unique<AppearanceManager>(*m_defaults, *m_systemAppearance);
    m_dialogs = std::make_unique<LivoDialogCenter>();
}

// --- reader
void AppServices::buildReader()
{
    m_fontDownloader = std::make_unique<FontDownloader>(m_network.get());
    m_epubFontProbe = std::make_unique<EpubFontProbe>();
    m_pdfThumbCache = std::make_unique<PdfThumbCache>();
    m_pdfThumbRenderer = std::make_unique<PdfThumbRenderer>();
}

// --- application: the foreground, the files opened from outside, the
// windows' shared launch state and the settings panel's router
void AppServices::buildApplication()
{
    m_foreground = std::make_unique<AppForeground>(*m_notifications);
    m_fileOpenRouter = std::make_unique<FileOpenRouter>(*m_clock);
    m_globalPrompts = std::make_unique<GlobalPromptOwner>();
    m_launchState = std::make_unique<WelcomeGateModel::LaunchState>();
    m_appLaunch = std::make_unique<AppLaunch::ProcessState>();
    m_settingsRouter = std::make_unique<SettingsRouter>();
}

// --- updates
void AppServices::buildUpdates()
{
    UpdateChecker::Services updateServices;
    updateServices.transport = m_transport.get();
    updateServices.defaults = m_defaults.get();
    m_updates = std::make_unique<UpdateChecker>(std::move(updateServices));
    UpdateFrameworkManager::Services updateManager;
    updateManager.checker = m_updates.get();
    updateManager.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    m_updateManager = std::make_unique<UpdateFrameworkManager>(std::move(updateManager));
}

// --- background transfers: built at start (their part files are cleaned
// then); what a last run left is finalised once the session is known,
// and again at each sign-in, for the account signed in only
void AppServices::buildBackgroundTransfers(const ImportAccount &account)
{
    m_storageFullNotice = std::make_unique<CloudStorageFullNotice>();
    m_transferStore = std::make_unique<BackgroundTransferStore>(*m_defaults);
    BackgroundTransferManager::Services transfers;
    transfers.store = m_transferStore.get();
    transfers.network = m_network.get();
    transfers.transport = m_transport.get();
    transfers.analytics = m_analytics.get();
    transfers.tokenProvider = m_sessionToken->reader();
    transfers.currentAccountID = account.currentUserId;
    CloudImportCoordinator &cloudImport = m_library->cloudImport;
    CloudBatchCoordinator *cloudBatches = m_cloudBatches.get();
    Defaults *defaults = m_defaults.get();
    const AccountSyncStorage *transferScope = &m_library->storage;
    Clock *clock = m_clock.get();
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
    SessionStore *sessionStore = m_session.get();
    const auto finishTransfers = [sessionStore, transferManager] {
        if (!sessionStore->bootstrapped() || !sessionStore->isSignedIn())
            return;
        auto pass = transferManager->resumePendingFinalizations();
        Q_UNUSED(pass);
    };
    whenSessionSettlesOrSignsIn(*m_session, transferManager, finishTransfers);
}

// --- Recently Deleted: its requests and the foreground clean-up
void AppServices::wireTrash()
{
    BookTrashStore::Services trashServices = m_library->trash.services();
    trashServices.transport = m_transport.get();
    trashServices.keychain = m_keychain.get();
    AppForeground *foreground = m_foreground.get();
    trashServices.isForeground = [foreground] { return foreground->isForeground(); };
    BookSyncCoordinator *bookSync = m_bookSync.get();
    trashServices.requestTransfer
        = [bookSync](const QString &bookId) { return bookSync->requestBook(bookId, true); };
    const QPointer<ImportRouter> importRouter(m_importRouter.get());
    trashServices.importFinished = [importRouter](const QString &bookId) {
        return importOfBookFinished(importRouter, bookId);
    };
    const QPointer<SessionStore> loadedSession(m_session.get());
    trashServices.sessionLoaded = [loadedSession] { return sessionBootstrapped(loadedSession); };
    m_library->trash.setServices(trashServices);
}

// --- sync: the engine follows the session and the foreground, and runs by
// itself where the application allows it
void AppServices::wireSyncEngine(const Setup &setup)
{
    AppForeground *foreground = m_foreground.get();
    BookSyncCoordinator *bookSync = m_bookSync.get();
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
