/*
 * Exercises the notification settings and the primer banner as a user meets them: a main window is
 * built on test services, the page is opened through the settings router, and switches and buttons
 * get real mouse events. The results are read from three places, namely the widgets, the stored
 * defaults and a notification server on a bus started for the test. The service double and its one
 * account are set up once and shared, while services, windows and buses are new in each test.
 * Pages and banner are also rendered in light and dark.
 */
#include "../settings/SettingsTestRoot.h"
#include "EventLoopWait.h"
#include "PrivateBus.h"
#include "ServiceDouble.h"
#include "TestNotificationServer.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "app/GlobalPromptOwner.h"
#include "app/MainWindow.h"
#include "design/AppearanceManager.h"
#include "design/DesignKeys.h"
#include "design/widgets/FolivoSwitch.h"
#include "notifications/NotificationPrimer.h"
#include "notifications/NotificationPrimerBanner.h"
#include "notifications/NotificationSettingsContent.h"
#include "notifications/NotificationSettingsModel.h"
#include "notifications/PushNotificationPrefs.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/SystemNotifications.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsRouter.h"
#include "settings/SettingsWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUuid>

using namespace folivo;

namespace {

void setDark(TestServices &services, bool dark)
{
    // The appearance is changed through its stored setting, as a user's choice would be. The wait
    // below makes sure it has taken effect before anything is rendered.
    services->defaults().setValue(DesignKeys::appearance.name,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"));
    FOLIVO_TRY_COMPARE(services->appearance().isDark(), dark);
}

void renderBoth(TestServices &services, QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        setDark(services, dark);
        renderWidget(widget, name, dark);
    }
    // Ends in light again, so that the steps after a rendering do not depend on it.
    setDark(services, false);
}

NotificationRequest failureRequest(const QString &identifier)
{
    NotificationRequest request;
    request.identifier = identifier;
    request.title = QStringLiteral("Couldn’t finish reading");
    request.body = QStringLiteral("Open Folivo to see why and try again.");
    // The type is what marks the notification as a failure for the sweep when Digest Failed is
    // turned off. The book id is derived from the identifier, so two requests never concern the
    // same book.
    request.userInfo = { { QStringLiteral("bookId"), QStringLiteral("b-") + identifier },
                         { QStringLiteral("type"), QStringLiteral("digest_failed") } };
    return request;
}

} // namespace

// The Notifications page in the real settings window, driven by mouse over a
// notification server on a bus of the test's own (and with none), and the
// primer's banner over the main window; each written under ui-renders/.
class tst_NotificationSettingsPage : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    QString m_userId;

    // The bus address decides which notification server the services can see. TestServices has its
    // own arrow operator, hence (*services)-> in the tests: the star opens the unique_ptr and the
    // arrow reaches the application's services.
    std::unique_ptr<TestServices> root(const QString &bus)
    {
        return SettingsTestRoot::make(m_service, m_userId, true, bus);
    }

    static bool showReady(MainWindow &window) { return SettingsTestRoot::showReady(window); }

    static NotificationSettingsContent *openPage(TestServices &services, MainWindow &window)
    {
        services->settingsRouter().open(SettingsPages::rawValue(SettingsPage::notifications));
        // The window may not exist yet when the router is asked to open a page, so the pointer is
        // tested before its visibility.
        if (!folivo::waitInEventLoop(
                [&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); }))
            return nullptr;
        // Null if the window shows another page, and also after the timeout above. Callers must
        // check the result before using it.
        return qobject_cast<NotificationSettingsContent *>(
            window.settingsWindow()->view()->pageWidget());
    }

private Q_SLOTS:
    // Qt Test runs this once before the test functions, so the account id is ready when each of
    // them builds its services.
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        m_userId = m_service.accounts().createAccount(QStringLiteral("reader@example.com"));
        // Consent is recorded for the versions that SessionStore names, so the test keeps up when
        // those constants change.
        m_service.accounts().setConsent(m_userId, SessionStore::termsVersion,
                                        SessionStore::consentVersion);
    }

    // With a notification server: allowed; Digest Failed off closes the
    // failure notifications; Allow Notifications off greys the rest out,
    // keeps their values and closes everything.
    void availableByMouse()
    {
        // The order of these locals matters: they are destroyed in reverse, so the window goes
        // before the services it uses, and the bus outlives everything connected to it.
        PrivateBus bus;
        QVERIFY(bus.start());
        TestNotificationServer server(bus.address());
        QVERIFY(server.start());
        auto services = root(bus.address());
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        NotificationSettingsContent *page = openPage(*services, window);
        QVERIFY(page);
        // Polled, because the server is found by messages over the bus and the page may open
        // before the answer is in.
        FOLIVO_TRY_COMPARE(page->permissionValue()->text(), QStringLiteral("Allowed"));
        for (SettingsToggleRow *row :
             { page->enabledRow(), page->completedRow(), page->failedRow(), page->soundRow() })
            QVERIFY(row->switchControl()->isChecked());
        QVERIFY(page->contentCard()->isEnabled());
        QVERIFY(page->soundRow()->isEnabled());
        renderBoth(*services, window.settingsWindow(), QStringLiteral("settings-notifications"));

        SystemNotifications &desktop = (*services)->systemNotifications();
        // The requests go straight to the desktop service, without a book or a coordinator
        // decision, so the page's switch is the only thing under test.
        auto first = desktop.add(failureRequest(QStringLiteral("one")));
        auto second = desktop.add(failureRequest(QStringLiteral("two")));
        Q_UNUSED(first);
        Q_UNUSED(second);
        // Both must be on screen before the click; otherwise the empty list checked afterwards
        // would prove nothing.
        FOLIVO_TRY_COMPARE(server.shown().size(), 2);
        QTest::mouseClick(page->failedRow()->switchControl(), Qt::LeftButton);
        QVERIFY(!page->failedRow()->switchControl()->isChecked());
        QCOMPARE((*services)->defaults().get(PushNotificationPrefs::failed), false);
        FOLIVO_TRY_VERIFY(server.shown().isEmpty());

        QTest::mouseClick(page->enabledRow()->switchControl(), Qt::LeftButton);
        QVERIFY(!page->enabledRow()->switchControl()->isChecked());
        QVERIFY(!page->contentCard()->isEnabled());
        QVERIFY(!page->soundRow()->isEnabled());
        // Disabled rows keep their position and their stored value, so turning the master switch
        // on again brings back the user's earlier choices.
        QVERIFY(page->completedRow()->switchControl()->isChecked());
        QCOMPARE((*services)->defaults().get(PushNotificationPrefs::completed), true);
        // A change made elsewhere shows at once.
        (*services)->defaults().set(PushNotificationPrefs::enabled, true);
        // Compared without waiting: the page must follow the stored value directly, not on a later
        // turn of the event loop.
        QVERIFY(page->enabledRow()->switchControl()->isChecked());
        QVERIFY(page->contentCard()->isEnabled());
    }

    // No notification server on the bus: the page says so.
    void unavailable()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        auto services = root(bus.address());
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        NotificationSettingsContent *page = openPage(*services, window);
        QVERIFY(page);
        // Gives the search for a server time to finish, so that the text checked is the settled
        // one and not an early state.
        QTest::qWait(100);
        QCOMPARE(page->permissionValue()->text(), QStringLiteral("Unavailable"));
        QVERIFY(page->permissionNote()->label()->text().contains(
            QStringLiteral("No notification service")));
        QCOMPARE(page->permissionNote()->tone(), SettingsNoteRow::Tone::warn);
        renderBoth(*services, window.settingsWindow(),
                   QStringLiteral("settings-notifications-unavailable"));
        // A server that starts later is found.
        TestNotificationServer server(bus.address());
        QVERIFY(server.start());
        // The open page updates itself; it is neither reopened nor reloaded.
        FOLIVO_TRY_COMPARE(page->permissionValue()->text(), QStringLiteral("Allowed"));
    }

    // The primer's banner over the window: "Not Now" records the decline.
    void primerBanner()
    {
        auto services = root(QString());
        MainWindow window((*services).root());
        QVERIFY(showReady(window));
        // The primer here is the test's own, on a manual clock, so its 8 s pass without real
        // waiting.
        ManualClock clock;
        NotificationPrimer primer({ &(*services)->defaults(), &clock,
                                    [] { return std::optional<QString>("u"); }, [] { return true; },
                                    [] { return true; }, [] {} });
        NotificationPrimerModifier modifier((*services)->design(), primer,
                                            (*services)->cloudImport(), window.centralWidget());
        primer.evaluate(true);
        clock.advance(std::chrono::seconds(8));
        QVERIFY(modifier.banner());
        QVERIFY(modifier.banner()->isVisible());
        // Kept as the reference position to which the banner must return once the column is
        // hidden.
        const QRect placed = modifier.banner()->geometry();
        QVERIFY(placed.width() <= 520);
        // One pixel of tolerance covers the rounding when an odd width is halved.
        QVERIFY(qAbs(placed.center().x() - window.centralWidget()->width() / 2) <= 1);
        QVERIFY(placed.bottom() < window.centralWidget()->height());
        renderBoth(*services, &window, QStringLiteral("notification-primer"));

        // A column on the right (the discussion beside a book, its composer
        // at the bottom) is left uncovered, and taken back into account as it
        // shows and hides.
        QWidget *host = window.centralWidget();
        QWidget column(host);
        column.setGeometry(host->width() - 360, 0, 360, host->height());
        // The modifier is given a function and not the widget itself. It holds a reference to a
        // local variable, so it must be removed before that variable goes.
        modifier.setKeepClear([&column] { return &column; });
        column.show();
        FOLIVO_TRY_VERIFY(!modifier.banner()->geometry().intersects(column.geometry()));
        // The banner is centred in what the column leaves free. In a host 1000 wide that is 640,
        // so its centre would be near 320.
        QVERIFY(qAbs(modifier.banner()->geometry().center().x() - (host->width() - 360) / 2) <= 1);
        // Avoiding the column must not squeeze the banner until it is unreadable.
        QVERIFY(modifier.banner()->width() > 200);
        column.hide();
        FOLIVO_TRY_COMPARE(modifier.banner()->geometry(), placed);
        // The column is destroyed before the modifier, which was created earlier. Without this
        // reset the modifier would keep a function that refers to a dead widget.
        modifier.setKeepClear({});
        QTest::mouseClick(modifier.banner()->dismissButton(), Qt::LeftButton);
        // The banner is gone as an object, not just hidden, so it must not be used after this
        // point.
        FOLIVO_TRY_VERIFY(!modifier.banner());
        QCOMPARE((*services)->defaults().get(PushNotificationPrefs::primerDismissCount), 1);
    }
};

// Real widgets are shown and rendered, so this test needs the full application object.
QTEST_MAIN(tst_NotificationSettingsPage)
#include "tst_NotificationSettingsPage.moc"
