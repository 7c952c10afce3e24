/*
 * Runs the account screens through whole user stories: sign-up, login of an unknown address,
 * consent, the two login sheets and the device list. One service double serves the whole run,
 * while init() builds fresh application services around it for each test and ties both to the same
 * manual clock. Input goes in through the widgets as keys and clicks; the results are then read
 * from the widgets, the session, the models and the double's accounts. Steps that depend on a
 * reply or on the event loop are polled with the QTRY macros, and later steps in a test build on
 * the state left by earlier ones.
 */
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "account/AuthTokenStore.h"
#include "account/EmailLoginModel.h"
#include "account/Keychain.h"
#include "account/SessionStore.h"
#include "account/SignedInDevicesModel.h"
#include "account/views/AuthFlowView.h"
#include "account/views/ConsentGateView.h"
#include "account/views/EmailLoginSection.h"
#include "account/views/LoginSheet.h"
#include "account/views/SignedInDevicesSettingsView.h"
#include "app/AppServices.h"
#include "design/AppAppearance.h"
#include "design/widgets/FolivoSelectionControl.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/ManualClock.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace folivo;

namespace {

// Finds the first matching button that is shown within root, by exact text or accessible name, so
// buttons without a caption can be found too. Returns null when there is none, which the tests
// also use to prove that a button is absent.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        // isVisibleTo() leaves out buttons on hidden pages below root, so a caption that also
        // exists on another stage does not match by mistake.
        if (button->isVisibleTo(root)
            && (button->text() == text || button->accessibleName() == text))
            return button;
    }
    return nullptr;
}

// The whole label text has to be equal, not just contain the words, so any change of wording in a
// screen must be repeated in the tests.
bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    }
    return false;
}

// Renders the widget once light and once dark under the same name; the dark flag tells the two
// images apart.
void renderBoth(QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        WidgetAppearance::pin(widget, dark ? ColorScheme::Dark : ColorScheme::Light);
        // Lets pending events from the appearance change run before the picture is taken.
        QCoreApplication::processEvents();
        const QImage image = renderWidget(widget, name, dark);
        QVERIFY(!image.isNull());
    }
    // Releases the pin, so the rest of the test does not run in the dark scheme that the loop
    // ended on.
    WidgetAppearance::pin(widget, std::nullopt);
}

} // namespace

// The sign-in screens under a real display, driven by keys and clicks
// against the service double.
class tst_SignInViews : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Rebuilt by init() and dropped by cleanup(), so a reference taken from it, such as session(),
    // holds for one test only.
    std::unique_ptr<TestServices> m_root;

    SessionStore &session() { return (*m_root)->session(); }
    DoubleAccounts &accounts() { return m_service.accounts(); }

    // A user signed in on this root and on a second device.
    void signInDirectly(const QString &email, bool consent)
    {
        const QString user = accounts().createAccount(email);
        if (consent)
            accounts().setConsent(user, SessionStore::consentVersion, SessionStore::consentVersion);
        // The token must be issued for the device id this root itself keeps in its keychain, so
        // that the session and the service's device list speak of the same device.
        const QString deviceId = (*m_root)->keychain().readOrCreateDeviceId();
        (*m_root)->keychain().saveString(accounts().signIn(user, deviceId, "This computer"),
                                         Keychain::tokenKey);
        (*m_root)->keychain().saveString(user, Keychain::userIdKey);
        (*m_root)->keychain().saveString("1", Keychain::signedInKey);
        // Comes last because the account, the consent and the keychain entries have to be in place
        // before the session starts from them.
        runToEnd(session().bootstrap());
    }

private Q_SLOTS:
    // If the double fails to start, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(m_service.start()); }

    void init()
    {
        // Routes are reset first, so replies set up by one test do not carry over to the next.
        m_service.clearRoutes();
        m_service.installDefaultRoutes();
        TestServices::Options options;
        options.manualClock = true;
        options.serviceAddress = m_service.baseUrl();
        m_root = std::make_unique<TestServices>(options);
        // The service's time follows the clock of the current root. That clock goes away with the
        // root, so this hook has to be set again each time a root is built.
        ManualClock *clock = &m_root->manualClock();
        accounts().now = [clock] { return clock->now(); };
    }

    // Runs after the test function has returned, so its local windows and models are gone before
    // the services they refer to.
    void cleanup() { m_root.reset(); }

    void aNewUserSignsUpByKeys()
    {
        AuthFlowView flow((*m_root)->design(), session(), m_root->manualClock(),
                          &(*m_root)->analytics(), {});
        flow.resize(1000, 640);
        flow.show();
        flow.activateWindow();
        // Keyboard focus needs an active window, not merely an exposed one; the focus checks below
        // depend on it.
        QVERIFY(QTest::qWaitForWindowActive(&flow));
        QVERIFY(!buttonNamed(&flow, "Cancel"));
        QVERIFY(flow.minimumWidth() >= 1000);
        renderBoth(&flow, "signin-welcome");

        QTest::mouseClick(buttonNamed(&flow, "Create Account"), Qt::LeftButton);
        QCOMPARE(flow.stage(), AuthFlowView::Stage::email);
        QVERIFY(showsText(&flow, "Create your account"));
        QTRY_VERIFY(flow.form()->emailField()->hasFocus());
        QTest::keyClicks(flow.form()->emailField(), " Reader@Example.org");
        // Without the agreement nothing is sent, not even by Return.
        QVERIFY(!buttonNamed(&flow, "Send Verification Code")->isEnabled());
        QTest::keyClick(flow.form()->emailField(), Qt::Key_Return);
        QCOMPARE(m_service.requestCount("POST", "/api/auth/email/request"), 0);
        // ... and the form says why.
        QVERIFY(showsText(&flow, "Tick the agreement below to get your code."));
        renderBoth(&flow, "signin-email");

        QTest::mouseClick(flow.choices()->checkBox(), Qt::LeftButton);
        QVERIFY(flow.login().termsAccepted());
        QTest::keyClick(flow.form()->emailField(), Qt::Key_Return);
        QTRY_COMPARE(flow.login().step(), EmailLoginModel::LoginStep::code);
        QVERIFY(showsText(&flow, "Check your email"));
        QVERIFY(!flow.choices()->isVisible());
        QTRY_VERIFY(flow.form()->codeField()->hasFocus());
        // The test never advances the manual clock, so the countdown still reads its full 60
        // seconds however long the run takes.
        QCOMPARE(buttonNamed(&flow, "Resend in 60s")->isEnabled(), false);

        // A wrong code shows the service's text under the form.
        const QString code = accounts().pendingCode("reader@example.org");
        // Picks a code that is sure to be wrong: 111111 normally, or 222222 if the real code
        // happens to be 111111.
        QTest::keyClicks(flow.form()->codeField(), code == "111111" ? "222222" : "111111");
        QTest::keyClick(flow.form()->codeField(), Qt::Key_Return);
        QTRY_VERIFY(showsText(&flow, "The verification code is incorrect."));
        // The link under the error says what it does again.
        QVERIFY(buttonNamed(&flow, "Check the Code Again"));
        QVERIFY(!buttonNamed(&flow, "Retry"));
        QVERIFY(!showsText(&flow, "Tick the agreement below to get your code."));
        renderBoth(&flow, "signin-code-error");

        // Selecting the wrong code first makes the typed digits replace it instead of being added
        // after it.
        flow.form()->codeField()->selectAll();
        QTest::keyClicks(flow.form()->codeField(), code);
        QTest::keyClick(flow.form()->codeField(), Qt::Key_Return);
        QTRY_VERIFY(session().isSignedIn());
        // The agreement ticked during sign-up already counts as consent, so no separate gate is
        // needed afterwards.
        QVERIFY(session().consentReady());
        // Signed in as the address, not as its letters happened to be typed.
        QCOMPARE(session().userEmail(), std::optional<QString>("reader@example.org"));
    }

    void aLoginOfAnUnknownAddressOffersAnAccount()
    {
        QMainWindow window;
        auto *flow
            = new AuthFlowView((*m_root)->design(), session(), m_root->manualClock(), nullptr, {});
        // The window takes ownership of the flow, which is why it is created with new and never
        // deleted here.
        window.setCentralWidget(flow);
        window.resize(1000, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(buttonNamed(flow, "I already have an account. Log in"), Qt::LeftButton);
        QVERIFY(showsText(flow, "Welcome back"));
        QTest::keyClicks(flow->form()->emailField(), "  stranger@example.org ");
        QTest::keyClick(flow->form()->emailField(), Qt::Key_Return);
        QTRY_VERIFY(flow->conflictAlert());
        // The alert shows the address trimmed, although the field was given spaces on both sides.
        QCOMPARE(flow->conflictAlert()->informativeText(),
                 QStringLiteral("stranger@example.org is not registered yet. Create an account "
                                "with it?"));
        QTest::mouseClick(buttonNamed(flow->conflictAlert(), "Create Account"), Qt::LeftButton);
        QTRY_VERIFY(!flow->conflictAlert());
        // Accepting the offer turns the login into a sign-up and keeps the typed text exactly,
        // spaces included, so the user need not enter it again.
        QCOMPARE(flow->login().purpose(), EmailLoginModel::EmailPurpose::signup);
        QCOMPARE(flow->login().email(), QStringLiteral("  stranger@example.org "));
        QVERIFY(showsText(flow, "Create your account"));
        // Back returns to the welcome stage.
        QTest::mouseClick(buttonNamed(flow, "Back"), Qt::LeftButton);
        QCOMPARE(flow->stage(), AuthFlowView::Stage::welcome);
    }

    void theConsentGateRecordsTheAgreement()
    {
        signInDirectly("gate@example.org", false);
        QVERIFY(session().isSignedIn());
        QVERIFY(!session().consentReady());
        ConsentGateView gate((*m_root)->design(), session());
        gate.resize(900, 600);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        QVERIFY(showsText(&gate, "Privacy Policy Updated"));
        QVERIFY(!gate.continueButton()->isEnabled());
        renderBoth(&gate, "signin-consent-gate");
        QTest::mouseClick(gate.choices()->infoButton(), Qt::LeftButton);
        QTRY_VERIFY(gate.choices()->detailsSheet());
        renderBoth(gate.choices()->detailsSheet(), "signin-ai-data-sharing");
        QTest::mouseClick(buttonNamed(gate.choices()->detailsSheet(), "Done"), Qt::LeftButton);
        QTRY_VERIFY(!gate.choices()->detailsSheet());
        // Reading the details and closing them with Done does not count as agreeing.
        QVERIFY(!gate.choices()->accepted());

        // A refusal shows its text and keeps the box ticked.
        m_service.enqueue("POST", "/api/account/consent",
                          { ServiceReply::error(403, "forbidden") });
        QTest::mouseClick(gate.choices()->checkBox(), Qt::LeftButton);
        QVERIFY(gate.continueButton()->isEnabled());
        QTest::mouseClick(gate.continueButton(), Qt::LeftButton);
        QTRY_VERIFY(gate.errorMessage());
        QVERIFY(gate.choices()->accepted());
        QVERIFY(!session().consentReady());
        // The queued refusal answered the first click, so this one reaches the default route. The
        // box is still ticked; clicking it again would clear it.
        QTest::mouseClick(gate.continueButton(), Qt::LeftButton);
        QTRY_VERIFY(session().consentReady());
    }

    void theSheetsInBothModes()
    {
        QMainWindow window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LoginSheet::Services services { (*m_root)->design(), session(), m_root->manualClock(),
                                        nullptr };
        // Set before the sheets are built, since both show a message for it. Cancelling the first
        // sheet leaves it set for the second.
        session().setWasDeviceRemoved(true);
        auto *bind = new LoginSheet(services, LoginSheet::Mode::bind, false, &window);
        bind->setAttribute(Qt::WA_DeleteOnClose);
        bind->open();
        QVERIFY(QTest::qWaitForWindowExposed(bind));
        QCOMPARE(bind->windowModality(), Qt::WindowModal);
        QVERIFY(bind->notice()->isVisible());
        QCOMPARE(bind->login()->purpose(), EmailLoginModel::EmailPurpose::binding);
        renderBoth(bind, "signin-binding-sheet");
        QTest::mouseClick(buttonNamed(bind, "Cancel"), Qt::LeftButton);
        QTRY_VERIFY(!bind->isVisible());

        bool succeeded = false;
        auto *login = new LoginSheet(services, LoginSheet::Mode::login, false, &window);
        login->onLoginSuccess = [&succeeded] { succeeded = true; };
        login->open();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        QCOMPARE(login->size(), QSize(460, 620));
        QVERIFY(showsText(login,
                          "You were signed out. Sign in again and cloud tasks resume on "
                          "their own. Your local files are still here."));
        renderBoth(login, "signin-login-sheet");
        // A fixed code must be set before the code is requested, so the test can type it without
        // asking the double.
        accounts().fixedCode = QStringLiteral("000000");
        // The account has to exist, otherwise logging in would raise the offer to create one.
        accounts().createAccount("back@example.org");
        QTest::mouseClick(buttonNamed(login, "I already have an account. Log in"), Qt::LeftButton);
        QTest::keyClicks(login->flow()->form()->emailField(), "back@example.org");
        QTest::keyClick(login->flow()->form()->emailField(), Qt::Key_Return);
        QTRY_COMPARE(login->flow()->login().step(), EmailLoginModel::LoginStep::code);
        QTest::keyClicks(login->flow()->form()->codeField(), "000000");
        QTest::keyClick(login->flow()->form()->codeField(), Qt::Key_Return);
        QTRY_VERIFY(succeeded);
        QTRY_VERIFY(!login->isVisible());
        // A successful login clears the flag, so the signed-out message is not shown again.
        QVERIFY(!session().wasDeviceRemoved());
    }

    void anotherDeviceIsRemovedFromTheList()
    {
        signInDirectly("devices@example.org", true);
        const QString user = *session().userId();
        // Adds a second device on the service side only; this root stays signed in as "This
        // computer", which gives the list its two entries.
        accounts().signIn(user, "PHONE", "Reading phone", "iphone");
        // Declared before the page that uses it, so it is destroyed after it.
        SignedInDevicesModel model({ &session(), &(*m_root)->api(), &(*m_root)->deviceListCache(),
                                     &m_root->manualClock() });
        SignedInDevicesSettingsView page((*m_root)->design(), model, false, false);
        page.resize(520, 360);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QTRY_VERIFY(model.list() && model.list()->devices.size() == 2);
        QTRY_VERIFY(page.deviceList());
        renderBoth(&page, "signin-devices-plain");
        QPushButton *remove = buttonNamed(page.deviceList(), "Remove Reading phone");
        QVERIFY(remove);
        // The device in use offers no removal in its own list.
        QVERIFY(!buttonNamed(page.deviceList(), "Remove This computer"));
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_VERIFY(page.deviceList()->confirmation());
        QCOMPARE(page.deviceList()->confirmation()->text(), QStringLiteral("Remove this device?"));
        QTest::mouseClick(buttonNamed(page.deviceList()->confirmation(), "Remove"), Qt::LeftButton);
        QTRY_VERIFY(model.list() && model.list()->devices.size() == 1);
        // Checks the service's own record as well, so a row that vanished only from the model
        // would not pass.
        QVERIFY(accounts().devices(user).size() == 1);

        // A second model over the same session and cache, standing for a page opened later.
        SignedInDevicesModel cardModel({ &session(), &(*m_root)->api(),
                                         &(*m_root)->deviceListCache(), &m_root->manualClock() });
        SignedInDevicesSettingsView card((*m_root)->design(), cardModel, true, true);
        card.resize(520, 260);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // The cache shows the last list at once.
        QVERIFY(cardModel.list());
        // Waits for the refresh to end, so the card is rendered in its settled state.
        QTRY_VERIFY(!cardModel.isLoading());
        renderBoth(&card, "signin-devices-card");
    }
};

// Supplies main() with a full widget application. The moc include after it is needed because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(tst_SignInViews)
#include "tst_SignInViews.moc"
