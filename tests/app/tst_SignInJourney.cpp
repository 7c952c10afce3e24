/*
 * Runs the real main window against a local service double and checks each stage through the
 * gate's content, the sign-in screen and the keychain. The home folder and the in-memory keychain
 * outlive the first window and its services, which is how the second start finds the session made
 * by the first. Steps that depend on the service are polled with the QTRY macros, because replies
 * arrive through the event loop. The stages build on each other and must stay in order. Along the
 * way the window is rendered in light and dark at the welcome, library and signed-out stages.
 */
#include "ServiceDouble.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "account/SessionStore.h"
#include "account/views/AuthFlowView.h"
#include "account/views/ConsentGateView.h"
#include "account/views/EmailLoginSection.h"
#include "app/AccountScreens.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "design/AppAppearance.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/WidgetAppearance.h"
#include "service/APIClient.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>

#include <QCoroNetworkReply>

using namespace folivo;

namespace {

// Takes the first visible button whose whole text matches, so one with the same text on a hidden
// page is passed over. Returns null if there is none.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->text() == text)
            return button;
    }
    return nullptr;
}

// Compares the whole label text, not a part of it, so a notice split over two labels would not be
// found.
bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text() == text)
            return true;
    }
    return false;
}

// The URL and token are taken by value so that the coroutine holds its own copies across the
// co_await; the network manager is only pointed to and must outlive the request. Without an HTTP
// answer the status attribute is empty and the result is 0.
QCoro::Task<int> removeDevice(QNetworkAccessManager *network, QUrl url, QByteArray token)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = network->deleteResource(request);
    co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    co_return status;
}

} // namespace

// A new user's way through the window against the service double, by keys
// and clicks: the sign-in flow, an account made with the code the service
// sent, the library; the next start opens the library at once; another
// device removes this one and it is signed out with the notice.
class tst_SignInJourney : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;

    // Valid only once the service has started, since it reads its address. Passing the same
    // keychain to two calls makes two starts share their stored credentials.
    TestServices::Options options(const std::shared_ptr<KeychainMemoryBackend> &keychain) const
    {
        TestServices::Options o;
        o.serviceAddress = m_service.baseUrl();
        o.keychainBackend = keychain;
        return o;
    }

private Q_SLOTS:
    // Runs once, before any test asks for the service's address.
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
    }

    void aNewUserSignsUpAndStaysSignedIn()
    {
        QStringList codes;
        // Takes the place of the user's mailbox: the code is picked up as the service sends it.
        m_service.accounts().onCodeSent
            = [&codes](const QString &, const QString &code) { codes.append(code); };
        TestHome home;
        auto keychain = std::make_shared<KeychainMemoryBackend>();
        {
            // Locals are destroyed in reverse order, so at the end of this block the window goes
            // before the services it was built from.
            TestServices services(home, options(keychain));
            MainWindow window(services.root());
            window.resize(1100, 700);
            window.show();
            window.activateWindow();
            // The focus checks below need an active window; being exposed would not be enough.
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTRY_VERIFY(window.accountScreens().signInScreen());
            AuthFlowView *flow = window.accountScreens().signInScreen();
            // The screen can exist while the launch cover is still up, so wait for both before
            // rendering and clicking.
            QTRY_VERIFY(flow->isVisible() && !window.launchCover());
            for (const bool dark : { false, true }) {
                WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
                renderWidget(&window, QStringLiteral("journey-welcome"), dark);
            }
            // Ends the pinning, so the dark scheme of the last pass does not stay for the input
            // steps.
            WidgetAppearance::pin(&window, std::nullopt);

            QTest::mouseClick(buttonNamed(flow, "Create Account"), Qt::LeftButton);
            QTRY_VERIFY(flow->form()->emailField()->hasFocus());
            QTest::keyClicks(flow->form()->emailField(), "journey@example.org");
            QTest::mouseClick(flow->choices()->checkBox(), Qt::LeftButton);
            QTest::keyClick(flow->form()->emailField(), Qt::Key_Return);
            // Exactly one code must have been sent, which also makes codes.first() below valid.
            QTRY_COMPARE(codes.size(), 1);
            QTRY_VERIFY(flow->form()->codeField()->hasFocus());
            QTest::keyClicks(flow->form()->codeField(), codes.first());
            QTest::keyClick(flow->form()->codeField(), Qt::Key_Return);
            QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::mainContent);
            // The gate's content changes first and the screen may go a little later, so its
            // removal is waited for separately.
            QTRY_VERIFY(!window.accountScreens().signInScreen());
            for (const bool dark : { false, true }) {
                WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
                renderWidget(&window, QStringLiteral("journey-library"), dark);
            }
        }

        // The next start: the library at once.
        TestServices services(home, options(keychain));
        MainWindow window(services.root());
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::mainContent);
        // Checked at once rather than polled: a sign-in screen that shows and then goes away would
        // be wrong on this start.
        QVERIFY(!window.accountScreens().signInScreen());
        QVERIFY(services->session().isSignedIn());

        // Another device of the account removes this one.
        const QString user = *services->session().userId();
        // Signs the same user in directly at the service as a second device, and the token it
        // returns authorises the removal.
        const QString other = m_service.accounts().signIn(user, QStringLiteral("OTHER"));
        const QString here = *services->keychain().readString(Keychain::deviceIdKey);
        QNetworkAccessManager network;
        // waitFor runs an event loop until the coroutine ends. The request bypasses the window's
        // own API client, so the window learns of the removal only from its next request.
        QCOMPARE(QCoro::waitFor(removeDevice(&network,
                                             m_service.url(QStringLiteral("/api/devices/") + here),
                                             other.toUtf8())),
                 204);
        // This instance's next request is refused, checked and signed out.
        auto fetch = [](APIClient *api) -> QCoro::Task<void> {
            const APIResult<DeviceListResponse> refused = co_await api->fetchSignedInDevices();
            Q_UNUSED(refused)
        };
        // Started without waiting for it; the change of the gate's content below shows that the
        // refusal was handled.
        fetch(&services->api());
        QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::signIn);
        QTRY_VERIFY(window.accountScreens().signInScreen());
        QVERIFY(showsText(window.accountScreens().signInScreen(),
                          QStringLiteral("You were signed out. Sign in again and cloud tasks "
                                         "resume on their own. Your local files are still here.")));
        // Signing out clears the account's entries from the keychain but keeps the device id.
        QCOMPARE(keychain->keys(Keychain::defaultService()), QStringList { Keychain::deviceIdKey });
        QTRY_VERIFY(!window.launchCover());
        for (const bool dark : { false, true }) {
            WidgetAppearance::pin(&window, dark ? ColorScheme::Dark : ColorScheme::Light);
            renderWidget(&window, QStringLiteral("journey-signed-out"), dark);
        }
    }
};

// Real widgets are shown and rendered, so this needs the full application object.
QTEST_MAIN(tst_SignInJourney)
#include "tst_SignInJourney.moc"
