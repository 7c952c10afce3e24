#pragma once

#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "platform/Defaults.h"

#include <QTest>
#include <QUuid>

#include <memory>

namespace folivo::SettingsTestRoot {

// A root talking to `service`, signed in to its account `userId` when
// asked, each time from a device of its own (a test that signs out revokes
// its token); the one-time notice of a signed-in user acknowledged before.
// `notificationBus`: the address of the bus of the desktop's notifications
// (a PrivateBus's); empty: the session bus.
inline std::unique_ptr<TestServices> make(ServiceDouble &service, const QString &userId,
                                          bool signedIn, const QString &notificationBus = {})
{
    TestServices::Options options;
    options.notificationBusAddress = notificationBus;
    options.serviceAddress = service.baseUrl();
    options.signedIn = signedIn;
    if (signedIn) {
        const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        options.userId = userId;
        options.token = service.accounts().signIn(userId, device);
        options.deviceId = device;
    }
    auto services = std::make_unique<TestServices>(options);
    (*services)->defaults().setValue(WindowPromptOwnership::cloudNoticeShownKey, true);
    return services;
}

// Shows the main window, active, once its launch cover has gone.
inline bool showReady(MainWindow &window)
{
    window.resize(1100, 720);
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    return folivo::waitInEventLoop([&] { return !window.launchCover(); }, 15000);
}

} // namespace folivo::SettingsTestRoot
