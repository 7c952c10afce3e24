#pragma once

#include "app/AppLaunch.h"
#include "app/WelcomeGateModel.h"
#include "design/DesignContext.h"
#include "platform/Expected.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace folivo {

class APIClient;
class AuthTokenStore;
class Analytics;
class AccountProgressEngine;
class AccountSyncClient;
class AccountSyncJournal;
class AccountSyncRecorder;
class AccountSyncRequestLimiter;
class AppForeground;
class AppReviewManager;
class ActiveDigestStore;
class AutoTongduServiceAPI;
class AutoTongduSettingsStore;
class BackgroundTransferManager;
class BackgroundTransferStore;
class AppearanceManager;
class BookSyncCoordinator;
class NetworkReachability;
class Clock;
class CloudBatchCoordinator;
class CloudBatchLink;
class CloudEmbedQueryClient;
class PushRegistry;
class BookNotificationCoordinator;
class NotificationPrimer;
class PushNotificationManager;
class SystemNotifications;
class CloudImportCoordinator;
class Defaults;
class EarlierAccountBooksOffer;
class DiscussClient;
class EpubFontProbe;
class FontDownloader;
class ImportFeedbackStore;
struct ImportAccount;
class ImportLibrary;
class ImportReviewStore;
class ImportRouter;
class ImportService;
class ImportStagingArea;
class Keychain;
class KeychainBackend;
class LibraryServices;
class CloudStorageFullNotice;
class GlobalPromptOwner;
class LivoDialogCenter;
class SettingsRouter;
class FileOpenRouter;
class NotificationCenter;
class PdfThumbCache;
class PdfThumbRenderer;
class ServiceTransport;
class SessionStore;
struct DeviceListCache;
class ShareManager;
class SystemAppearance;
class ThemeManager;
class UpdateChecker;
class UpdateFrameworkManager;

// The composition root: the one object that builds the application's
// services, owns them and hands each its collaborators. main() builds one
// for the process; each test builds its own (tests/support/TestServices), so
// no state crosses from one test to the next and fakes are chosen by the
// builder, never by a switch in the code under test.
//
// Built on the main thread once the application object exists, after the
// application's names are set (they place its state). Services are built in
// the order of the sections below and destroyed in reverse, so each outlives
// everything built on it. A new subsystem adds one section: its members,
// the step that builds them in AppServices.cpp, and accessors here.
class AppServices
{
public:
    struct Setup
    {
        // The credential store: the Secret Service in the application, the
        // in-memory store in tests. Required.
        std::shared_ptr<KeychainBackend> keychainBackend;
        // The keychain's service name; empty: Keychain::defaultService().
        QString keychainService;
        // The preferences store; null: one opened at AppPaths::defaultsFile().
        std::unique_ptr<Defaults> defaults;
        // The clock every wait and time stamp uses: the system clock in the
        // application, the test's own in tests. Required.
        std::shared_ptr<Clock> clock;
        // The Folivo service's address; empty: the configured one
        // (AppConfig::apiBaseURL). Tests give the service double's.
        QUrl serviceAddress;
        // Whether to follow the desktop's appearance settings over D-Bus.
        bool watchDesktopSettings = true;
        // Whether the sync engine runs by itself (at sign-in, on activation,
        // on its poll and after local changes). Off unless the application
        // turns it on: nothing syncs behind a test's back.
        bool automaticSync = false;
        // The bus of the desktop's notification service; empty: the
        // session bus. Tests give a private bus of their own.
        QString notificationBusAddress;
    };

    explicit AppServices(Setup setup);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // --- platform
    Defaults &defaults() const { return *m_defaults; }
    NotificationCenter &notifications() const { return *m_notifications; }
    Clock &clock() const { return *m_clock; }
    // The one network manager of the process; every client sends through it.
    QNetworkAccessManager &network() const { return *m_network; }

    // --- account
    Keychain &keychain() const { return *m_keychain; }
    // The session's bearer token (written by session(); tests set it
    // directly where they stand in for a sign-in).
    AuthTokenStore &sessionToken() const { return *m_sessionToken; }
    // The account session: who is signed in, sign-in, consent, sign-out.
    SessionStore &session() const { return *m_session; }
    // The last list of signed-in devices, for the devices page.
    DeviceListCache &deviceListCache() const { return *m_deviceListCache; }
    EarlierAccountBooksOffer &earlierAccountBooks() const { return *m_earlierAccountBooks; }

    // --- service: the one transport every client of the service sends through
    ServiceTransport &transport() const { return *m_transport; }
    APIClient &api() const { return *m_api; }

    // --- telemetry
    Analytics &analytics() const { return *m_analytics; }
    AppReviewManager &appReview() const { return *m_appReview; }

    // --- discussion
    DiscussClient &discussClient() const { return *m_discussClient; }

    // --- sharing: the public links of discussion threads
    ShareManager &shares() const { return *m_shares; }

    // --- library: the store, the storage scope and the parts that follow the
    // store's events (sync, cloud import, trash, search index, threads)
    LibraryServices &library() const { return *m_library; }
    // Local changes into the signed-in account's journal, which it loads at
    // sign-in and lets go at sign-out.
    AccountSyncRecorder &syncRecorder() const { return *m_syncRecorder; }
    // The writer of the accounts' journals.
    AccountSyncJournal &syncJournal() const { return *m_syncJournal; }
    // The client of the account's sync interface, on the one transport.
    AccountSyncClient &syncClient() const { return *m_syncClient; }
    // The per-book transfer queue: books' files onto this device, three at
    // once, retried, remembered per account (the library, Recently Deleted,
    // the bundle code and cloud processing ask it for a book).
    BookSyncCoordinator &bookSync() const { return *m_bookSync; }

    // --- retrieval
    CloudEmbedQueryClient &embedQueryClient() const { return *m_embedQueryClient; }

    // --- cloud
    // Takes the files an import routes to the cloud path; holds the failure
    // banner of imports and cloud work.
    CloudImportCoordinator &cloudImport() const;
    // The required services the root left empty in the parts it filled
    // ("CloudImportCoordinator.trashReimport", ...); empty when all are set.
    QStringList unsetServices() const;
    // The account's switch of automatic full-book processing.
    AutoTongduSettingsStore &autoTongdu() const { return *m_autoTongdu; }
    // The digest batches of imports and the receiver of their summaries.
    CloudBatchCoordinator &cloudBatches() const { return *m_cloudBatches; }
    // --- notifications: the desktop's notifications (D-Bus), the
    // notifications of processed books and batches, the switches and click
    // routing, and the offer to turn them on
    SystemNotifications &systemNotifications() const { return *m_systemNotifications; }
    BookNotificationCoordinator &bookNotifications() const { return *m_bookNotifications; }
    PushNotificationManager &pushNotifications() const { return *m_pushNotifications; }
    NotificationPrimer &notificationPrimer() const { return *m_notificationPrimer; }
    // Where the service's pushes arrive (nothing delivers them on this
    // platform yet); processing pushes resume cloud import.
    PushRegistry &pushes() const { return *m_pushes; }
    // Multipart uploads and checked downloads whose records outlive a
    // relaunch; it finishes what the last run left once the session is known.
    BackgroundTransferManager &transfers() const { return *m_transfers; }

    // --- import: the one road of a batch of user-chosen files, from the
    // entry through the router to local or cloud import
    const ImportLibrary &importLibrary() const { return *m_importLibrary; }
    ImportReviewStore &importReview() const { return *m_importReview; }
    ImportFeedbackStore &importFeedback() const { return *m_importFeedback; }
    ImportRouter &importRouter() const { return *m_importRouter; }
    ImportService &importService() const { return *m_importService; }

    // --- design
    ThemeManager &themes() const { return *m_themes; }
    AppearanceManager &appearance() const { return *m_appearance; }
    LivoDialogCenter &dialogs() const { return *m_dialogs; }
    // What design views are built with.
    DesignContext design() const { return { *m_themes, *m_appearance }; }

    // --- reader
    // Fetches the downloadable reader fonts through network() and keeps them
    // registered while the root lives.
    FontDownloader &fontDownloader() const { return *m_fontDownloader; }
    // Whether a book carries its own fonts; each book is looked at once.
    EpubFontProbe &epubFontProbe() const { return *m_epubFontProbe; }
    // PDF page thumbnails: the memory cache and the renderer that draws them
    // off the GUI thread (shared by the all-pages grid and the page picker).
    PdfThumbCache &pdfThumbCache() const { return *m_pdfThumbCache; }
    PdfThumbRenderer &pdfThumbRenderer() const { return *m_pdfThumbRenderer; }

    // --- application
    // Whether the application is in the foreground (posted on notifications()).
    AppForeground &foreground() const { return *m_foreground; }
    // Files opened from outside, on their way to a window.
    FileOpenRouter &fileOpenRouter() const { return *m_fileOpenRouter; }
    // Which window presents the application-wide prompts.
    GlobalPromptOwner &globalPrompts() const { return *m_globalPrompts; }
    // Whether a window's launch hold has ended (only the first windows hold).
    WelcomeGateModel::LaunchState &launchState() const { return *m_launchState; }
    // Shows or hides the settings panel, on a chosen page.
    SettingsRouter &settingsRouter() const { return *m_settingsRouter; }
    // Whether a newer version exists (the settings' update dot).
    UpdateChecker &updates() const { return *m_updates; }
    // Where every "Check for Updates" leads: the check now, in the update window.
    UpdateFrameworkManager &updateManager() const { return *m_updateManager; }
    // What the windows' launch tasks share ("app_open" is reported once).
    AppLaunch::ProcessState &appLaunch() const { return *m_appLaunch; }
    // The once-per-launch notice that the account's cloud storage is full,
    // fed by the sync engine's failed uploads.
    CloudStorageFullNotice &storageFullNotice() const { return *m_storageFullNotice; }

private:
    // The steps of the constructor, one per section, in the order they run.
    struct PendingCloudServices;
    void buildPlatform(Setup &setup);
    void buildKeychain(Setup &setup);
    void buildService(const Setup &setup);
    void buildTelemetry();
    void buildDiscussion();
    void buildLibrary();
    void buildSync(const Setup &setup);
    void buildRetrieval();
    void buildSession();
    void buildImportLibrary();
    // The import coordinator's services it is handed once
    // buildCloudBatches() has added its notifier and batches.
    PendingCloudServices cloudImportServices(const ImportAccount &account,
                                             const ImportStagingArea &staging);
    void buildNotifications(const Setup &setup, const ImportAccount &account);
    void buildCloudBatches(const ImportAccount &account, PendingCloudServices &pending);
    void buildCloudImport(PendingCloudServices pending);
    void routeSyncPushes();
    void buildAutoProcessing(const ImportAccount &account);
    void buildImport(const ImportAccount &account, const ImportStagingArea &staging);
    void buildDesign(const Setup &setup);
    void buildReader();
    void buildApplication();
    void buildUpdates();
    void buildBackgroundTransfers(const ImportAccount &account);
    void wireTrash();
    // The sync engine's book-file steps, what it follows and its poll.
    void wireSyncEngine(const Setup &setup);

    // --- platform
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<NotificationCenter> m_notifications;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;

    // --- account
    std::unique_ptr<AuthTokenStore> m_sessionToken;
    std::shared_ptr<Keychain> m_keychain;
    std::unique_ptr<SessionStore> m_session;
    std::unique_ptr<DeviceListCache> m_deviceListCache;

    // --- service
    std::unique_ptr<ServiceTransport> m_transport;
    std::unique_ptr<APIClient> m_api;

    // --- telemetry
    std::unique_ptr<Analytics> m_analytics;
    std::unique_ptr<AppReviewManager> m_appReview;

    // --- discussion
    std::unique_ptr<DiscussClient> m_discussClient;

    // --- sharing
    std::unique_ptr<ShareManager> m_shares;

    // --- library
    std::unique_ptr<LibraryServices> m_library;
    // The start's return of a deleted account's books left unfinished.
    QFuture<Expected<bool>> m_strandedBooks;
    // Destroyed before the library, whose storage its moves use.
    std::unique_ptr<EarlierAccountBooksOffer> m_earlierAccountBooks;
    std::unique_ptr<AccountSyncJournal> m_syncJournal;
    std::unique_ptr<AccountSyncRecorder> m_syncRecorder;
    std::unique_ptr<AccountSyncRequestLimiter> m_syncLimiter;
    std::unique_ptr<AccountSyncClient> m_syncClient;
    std::unique_ptr<AccountProgressEngine> m_progressEngine;
    std::unique_ptr<NetworkReachability> m_reachability;
    std::unique_ptr<BookSyncCoordinator> m_bookSync;

    // --- retrieval
    std::unique_ptr<CloudEmbedQueryClient> m_embedQueryClient;

    // --- cloud
    std::unique_ptr<PushRegistry> m_pushes;
    std::unique_ptr<SystemNotifications> m_systemNotifications;
    std::unique_ptr<BookNotificationCoordinator> m_bookNotifications;
    std::unique_ptr<PushNotificationManager> m_pushNotifications;
    std::unique_ptr<NotificationPrimer> m_notificationPrimer;
    std::unique_ptr<CloudBatchCoordinator> m_cloudBatches;
    std::unique_ptr<CloudBatchLink> m_cloudBatchLink;
    std::unique_ptr<ActiveDigestStore> m_activeDigests;
    std::unique_ptr<AutoTongduServiceAPI> m_autoTongduAPI;
    std::unique_ptr<AutoTongduSettingsStore> m_autoTongdu;
    std::unique_ptr<BackgroundTransferStore> m_transferStore;
    std::unique_ptr<BackgroundTransferManager> m_transfers;

    // --- import
    std::unique_ptr<ImportLibrary> m_importLibrary;
    std::unique_ptr<ImportReviewStore> m_importReview;
    std::unique_ptr<ImportFeedbackStore> m_importFeedback;
    std::unique_ptr<ImportRouter> m_importRouter;
    std::unique_ptr<ImportService> m_importService;

    // --- design
    std::unique_ptr<SystemAppearance> m_systemAppearance;
    std::unique_ptr<ThemeManager> m_themes;
    std::unique_ptr<AppearanceManager> m_appearance;
    std::unique_ptr<LivoDialogCenter> m_dialogs;

    // --- reader
    std::unique_ptr<FontDownloader> m_fontDownloader;
    std::unique_ptr<EpubFontProbe> m_epubFontProbe;
    std::unique_ptr<PdfThumbCache> m_pdfThumbCache;
    std::unique_ptr<PdfThumbRenderer> m_pdfThumbRenderer;

    // --- application
    std::unique_ptr<AppForeground> m_foreground;
    std::unique_ptr<FileOpenRouter> m_fileOpenRouter;
    std::unique_ptr<GlobalPromptOwner> m_globalPrompts;
    std::unique_ptr<WelcomeGateModel::LaunchState> m_launchState;
    std::unique_ptr<AppLaunch::ProcessState> m_appLaunch;
    std::unique_ptr<SettingsRouter> m_settingsRouter;
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<UpdateFrameworkManager> m_updateManager;
    std::unique_ptr<CloudStorageFullNotice> m_storageFullNotice;
};

} // namespace folivo
