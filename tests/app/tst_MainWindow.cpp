#include "ServiceDouble.h"
#include "TestServices.h"
#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "account/views/AuthFlowView.h"
#include "account/views/ConsentGateView.h"
#include "account/views/LoginSheet.h"
#include "app/AccountScreens.h"
#include "app/MainWindow.h"
#include "library/window/LibraryController.h"
#include "platform/NotificationCenter.h"
#include "design/AppAppearance.h"
#include "design/DesignKeys.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"
#include "platform/Defaults.h"

#include <QTest>

using namespace folivo;

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // (These run first: each waits out the launch hold, whose wait must not
    // outlive the root of a test function that ended sooner.)
    // The launch gate follows the session: a new user meets the sign-in
    // flow, a signed-in one the library, and a device the service signed
    // out meets the flow again with its notice.
    void theGateFollowsTheSession()
    {
        ServiceDouble service;
        QVERIFY(service.start());
        service.installDefaultRoutes();
        service.accounts().fixedCode = QStringLiteral("000000");
        TestServices::Options options;
        options.serviceAddress = service.baseUrl();
        TestServices services(options);
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::signIn);
        QVERIFY(window.accountScreens().signInScreen());
        QTRY_VERIFY(window.accountScreens().signInScreen()->isVisible());
        QCOMPARE(window.accountScreens().signInScreen()->geometry(), window.rect());

        SessionStore &session = services->session();
        bool signedIn = false;
        auto signIn = [](SessionStore *s, bool *done) -> QCoro::Task<void> {
            *done = bool(co_await s->verifyEmailCode(QStringLiteral("w@example.org"),
                                                     QStringLiteral("000000"), true, false));
        };
        signIn(&session, &signedIn);
        QTRY_VERIFY(signedIn);
        QCOMPARE(window.gate().content(), WelcomeGateModel::Content::mainContent);
        QTRY_VERIFY(!window.accountScreens().signInScreen());

        // The library's request opens the sheet over the window.
        window.libraryController().requestSignIn();
        QTRY_VERIFY(window.accountScreens().loginSheet());
        QCOMPARE(window.accountScreens().loginSheet()->windowModality(), Qt::WindowModal);
        window.accountScreens().loginSheet()->reject();
        QTRY_VERIFY(!window.libraryController().isLoginSheetRequested());

        // Removed on another device: the next refused request signs it out.
        const QString user = *session.userId();
        QVERIFY(service.accounts().removeDevice(
            user, *services->keychain().readString(Keychain::deviceIdKey)));
        services->notifications().post(AuthTokenStore::unauthorizedNotification,
                                       *AuthTokenStore::token(), {});
        QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::signIn);
        QVERIFY(session.wasDeviceRemoved());
        QTRY_VERIFY(window.accountScreens().signInScreen());
        AuthTokenStore::setToken(std::nullopt);
    }

    void aSignedInUserWithoutTheAgreementMeetsTheConsentGate()
    {
        TestServices::Options options;
        options.signedIn = true;
        TestServices services(options);
        services->defaults().remove(QStringLiteral("folivo.accountTermsVersion.")
                                    + TestServices::testUserId);
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.gate().content(), WelcomeGateModel::Content::consentGate);
        QTRY_VERIFY(window.accountScreens().consentScreen());
        AuthTokenStore::setToken(std::nullopt);
    }

    void showsWithItsMinimumSize()
    {
        TestServices services;
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Folivo"));
        QCOMPARE(window.minimumSize(), QSize(1000, 600));
        QVERIFY(window.width() >= 1000);
        QVERIFY(window.height() >= 600);
        // A resize below the minimum is refused.
        window.resize(400, 300);
        QTRY_VERIFY(window.width() >= 1000 && window.height() >= 600);
    }

    // The window is wired to the root's services: it takes the stored
    // appearance choice, and shows what the root's dialog centre presents.
    void followsTheRootsAppearanceAndDialogs()
    {
        TestServices services;
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("light"));
        MainWindow window(services.root());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor light = window.palette().color(QPalette::Window);
        services->defaults().setValue(DesignKeys::appearance.name, QStringLiteral("dark"));
        QTRY_VERIFY(window.palette().color(QPalette::Window).lightness() < light.lightness());

        auto *host = window.findChild<LivoDialogHost *>();
        QVERIFY(host);
        LivoDialogSpec spec;
        spec.title = QStringLiteral("Rename");
        spec.cancelTitle = QStringLiteral("Cancel");
        services->dialogs().present(spec);
        QTRY_VERIFY(host->dialogView() && host->dialogView()->isVisible());
        QCOMPARE(host->dialogView()->spec().title, QStringLiteral("Rename"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
