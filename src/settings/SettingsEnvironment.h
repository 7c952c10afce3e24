#pragma once

#include "design/DesignContext.h"

#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace folivo {

class APIClient;
class AccountSyncClient;
class AccountSyncCoordinator;
class Analytics;
class AutoTongduSettingsStore;
class BookTrashStore;
class BookNotificationCoordinator;
class PushNotificationManager;
class Clock;
class Defaults;
class Keychain;
class LivoDialogCenter;
class ServiceTransport;
class SessionStore;
class SettingsRouter;
class ShareManager;
class UpdateChecker;
class UpdateFrameworkManager;
struct DeviceListCache;

// Everything a settings page is built with, filled once by the window that
// hosts the panel from the composition root. Each page takes what it uses;
// every service outlives the panel.
struct SettingsEnvironment
{
    // The skin (`design.themes`) and the application's appearance.
    DesignContext design;
    Defaults &defaults;
    Clock &clock;
    SessionStore &session;
    // The service's clients, all on the root's one transport.
    APIClient &api;
    ServiceTransport &transport;
    QNetworkAccessManager &network;
    AccountSyncClient &syncClient;
    // The sync engine and the trash of deleted books.
    AccountSyncCoordinator &sync;
    BookTrashStore &trash;
    // Where pages raise their confirmations and alerts.
    LivoDialogCenter &dialogs;
    // The panel's own switch: a page that sends the user to another page.
    SettingsRouter &router;
    UpdateChecker &updates;
    AutoTongduSettingsStore &autoTongdu;
    ShareManager &shares;
    // The last signed-in devices list, shown at once on the Account page.
    DeviceListCache &deviceListCache;
    Analytics &analytics;
    // Opens an address outside the application (the browser, mail).
    std::function<void(const QUrl &)> openUrl;
    // Puts text on the clipboard.
    std::function<void(const QString &)> copyText;
    // Starts a new instance of the application and quits this one; false
    // when the new one could not be started.
    std::function<bool()> relaunch;
    // The stored session items: the signed-in test of the answers page and
    // the user the crash reporter is started with.
    Keychain &keychain;
    // Where every "Check for Updates" and "Update Now" leads.
    UpdateFrameworkManager &updateManager;
    // The notification switches' owner and the withdrawal of notifications
    // they no longer allow.
    PushNotificationManager &pushNotifications;
    BookNotificationCoordinator &bookNotifications;
};

} // namespace folivo
