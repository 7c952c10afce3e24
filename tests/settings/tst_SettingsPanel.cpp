/*
 * Checks which settings page the panel shows and what the Account page says and does, without
 * creating a widget. The page rules are static functions tested by tables; the models are tested
 * over a real SessionStore that signs in, signs out and deletes accounts at a ServiceDouble. Each
 * session test builds its own signed-out root, but the double and its accounts live for the whole
 * run, so each test signs up with its own address. Actions start as tasks whose results are
 * dropped, and the tests then wait for a flag to change.
 */
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "settings/SettingsAccountPageModel.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsPanelModel.h"
#include "settings/SettingsRouter.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

// Lets the page type travel through the data tables. The macro has to stand outside any namespace,
// which is why the type is written in full.
Q_DECLARE_METATYPE(folivo::SettingsPage)

namespace {

using P = SettingsPage;

// The address is taken by value so that the coroutine keeps its own copy while suspended. The flag
// turns true only if the sign-in succeeds, so a refused code looks to the waiting caller like a
// timeout.
QCoro::Task<void> signUpWithCode(SessionStore *session, QString email, bool *done)
{
    *done = bool(co_await session->verifyEmailCode(email, QStringLiteral("000000"), true, false));
}

// Works like signUpWithCode(), with the test token of the double. An empty email stands for a
// sign-in in which Apple passes no address on.
QCoro::Task<void> signInWithApple(SessionStore *session, std::optional<QString> email, bool *done)
{
    *done = bool(co_await session->signInWithApple(DoubleAccounts::appleTestIdentityToken,
                                                   QStringLiteral("nonce"), email, std::nullopt,
                                                   true));
}

} // namespace

// The panel's page catalogue and its choice of page, and the Account page's
// state over a real session talking to the service double.
class tst_SettingsPanel : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;

    // Each call makes services of its own that know only the double's address, so no sign-in
    // carries over from an earlier test. Callers write (*services)-> because the pointer leads to
    // TestServices, whose own arrow leads to the app services.
    std::unique_ptr<TestServices> signedOutRoot()
    {
        TestServices::Options options;
        options.serviceAddress = m_service.baseUrl();
        return std::make_unique<TestServices>(options);
    }

    // Blocks in the event loop for up to 10 s and returns false if the sign-in was refused or did
    // not finish, so callers wrap it in QVERIFY.
    bool signUp(TestServices &services, const QString &email)
    {
        bool done = false;
        signUpWithCode(&services->session(), email, &done);
        return folivo::waitInEventLoop([&] { return done; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        // Every code the double expects is now the one signUpWithCode() sends; the two must be
        // changed together.
        m_service.accounts().fixedCode = QStringLiteral("000000");
    }

    // The order of the rows is its own and does not follow the raw values: memory is 4 but stands
    // second, and digest is 8 but stands third.
    void sidebarRowsFollowTheSignIn_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QList<SettingsPage>>("rows");
        QTest::newRow("signed out: seven, no Digest")
            << false << QList<P> { P::account, P::memory,  P::notifications, P::appearance,
                                   P::storage, P::privacy, P::about };
        QTest::newRow("signed in: eight, Digest third")
            << true << QList<P> { P::account,    P::memory,  P::digest,  P::notifications,
                                  P::appearance, P::storage, P::privacy, P::about };
    }

    void sidebarRowsFollowTheSignIn()
    {
        QFETCH(bool, signedIn);
        QFETCH(QList<SettingsPage>, rows);
        QCOMPARE(SettingsPages::visiblePages(signedIn), rows);
        // Cloud Storage is reached only through the router.
        QVERIFY(!SettingsPages::visiblePages(signedIn).contains(P::cloudSpace));
    }

    // Raw values are what the router holds as its tab, so a renumbered page would make callers
    // that pass the old number open a different one. The numbers 1 and 9 are gaps and must give no
    // page.
    void rawValuesAreFixed_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<std::optional<SettingsPage>>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("0") << 0 << std::optional(P::account) << "Account";
        QTest::newRow("2") << 2 << std::optional(P::appearance) << "Appearance";
        QTest::newRow("3") << 3 << std::optional(P::storage) << "Storage & Sync";
        QTest::newRow("4") << 4 << std::optional(P::memory) << "AI";
        QTest::newRow("5") << 5 << std::optional(P::about) << "About";
        QTest::newRow("6") << 6 << std::optional(P::privacy) << "Privacy";
        QTest::newRow("7") << 7 << std::optional(P::notifications) << "Notifications";
        QTest::newRow("8") << 8 << std::optional(P::digest) << "Digest";
        QTest::newRow("10") << 10 << std::optional(P::cloudSpace) << "Cloud Storage";
        // The empty title only fills the column; the test does not look at it when there is no
        // page.
        for (const int none : { 1, 9, 11, -1 })
            QTest::addRow("%d names no page", none) << none << std::optional<P>() << QString();
    }

    void rawValuesAreFixed()
    {
        QFETCH(int, raw);
        QFETCH(std::optional<SettingsPage>, page);
        QFETCH(QString, title);
        QCOMPARE(SettingsPages::fromRawValue(raw), page);
        // Where a page exists the mapping has to work both ways; without one there is nothing to
        // dereference.
        if (page) {
            QCOMPARE(SettingsPages::rawValue(*page), raw);
            QCOMPARE(SettingsPages::title(*page), title);
        }
    }

    // As many different icons as sidebar pages means that no two rows share one. Since Cloud
    // Storage has the icon of Storage, adding it to sidebarOrder() would make this test fail.
    void storageAndCloudStorageShareAnIcon()
    {
        QCOMPARE(SettingsPages::icon(P::cloudSpace), SettingsPages::icon(P::storage));
        QSet<QString> others;
        for (P page : SettingsPages::sidebarOrder())
            others.insert(SettingsPages::icon(page));
        QCOMPARE(others.size(), SettingsPages::sidebarOrder().size());
    }

    // Two pages need a sign-in, digest (8) and cloud storage (10); signed out, both fall back to
    // Account. Numbers that name no page fall back to Account in either state.
    void effectivePage_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<SettingsPage>("shown");
        QTest::newRow("0 signed out") << 0 << false << P::account;
        QTest::newRow("privacy signed out") << 6 << false << P::privacy;
        QTest::newRow("digest signed out: Account") << 8 << false << P::account;
        QTest::newRow("digest signed in") << 8 << true << P::digest;
        QTest::newRow("cloud storage signed in") << 10 << true << P::cloudSpace;
        QTest::newRow("cloud storage signed out: Account") << 10 << false << P::account;
        // Five numbers in two states give ten rows, among them a negative number and one far out
        // of range.
        for (const int none : { 1, 9, 11, -1, 1000 }) {
            for (const bool in : { false, true })
                QTest::addRow("%d %s: Account", none, in ? "signed in" : "signed out")
                    << none << in << P::account;
        }
    }

    // Tests the static form, which needs neither a router nor a session; the model's own
    // effectivePage() is covered by the next test.
    void effectivePage()
    {
        QFETCH(int, tab);
        QFETCH(bool, signedIn);
        QFETCH(SettingsPage, shown);
        QCOMPARE(SettingsPanelModel::effectivePage(tab, signedIn), shown);
    }

    // The asked-for page waits in the tab: signing in with the panel open
    // shows it, and the model never rewrites the tab.
    void signingInShowsThePageAskedFor()
    {
        auto services = signedOutRoot();
        SettingsRouter &router = (*services)->settingsRouter();
        SettingsPanelModel model(router, (*services)->session());
        router.open(SettingsPages::rawValue(P::digest));
        // The tab already holds 8, but the signed-out session makes the model answer Account.
        QCOMPARE(model.effectivePage(), P::account);
        QCOMPARE(model.selectedRow(), std::optional(P::account));
        QCOMPARE(model.visiblePages().size(), 7);

        // Created after the page was asked for, so it records only what the sign-in sets off.
        QSignalSpy changed(&model, &SettingsPanelModel::changed);
        QVERIFY(signUp(*services, QStringLiteral("panel@example.org")));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.effectivePage(), P::digest);
        QCOMPARE(model.selectedRow(), std::optional(P::digest));
        QCOMPARE(model.visiblePages().size(), 8);
        // Still the number from open(): had the model written its fallback into the router, this
        // would be 0 and Digest would be lost.
        QCOMPARE(router.tab(), 8);

        // Cloud Storage shows with no row highlighted; a row picked sets the tab.
        router.setTab(SettingsPages::rawValue(P::cloudSpace));
        QCOMPARE(model.effectivePage(), P::cloudSpace);
        // A page without a sidebar row gives an empty optional and not Account, so the shown page
        // and the highlighted row are two separate answers.
        QCOMPARE(model.selectedRow(), std::nullopt);
        model.select(P::privacy);
        // select() goes through the router, so the tab and the shown page change together: Privacy
        // is 6.
        QCOMPARE(router.tab(), 6);
        QCOMPARE(model.effectivePage(), P::privacy);
    }

    // The title is the address if there is one and the provider text otherwise. In the last case
    // the caption is empty, as it would only repeat the title. Linking an e-mail is offered after
    // either Apple sign-in, even when Apple gave an address.
    void identityRow_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("caption");
        QTest::addColumn<bool>("linkEmail");
        QTest::newRow("e-mail") << "email"
                                << "mail@example.org"
                                << std::optional<QString>("Signed in with Email") << false;
        QTest::newRow("Apple with its address")
            << "apple-address"
            << "hidden@privaterelay.example" << std::optional<QString>("Signed in with Apple")
            << true;
        QTest::newRow("Apple without address")
            << "apple"
            << "Signed in with Apple" << std::optional<QString>() << true;
    }

    void identityRow()
    {
        QFETCH(QString, way);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, caption);
        QFETCH(bool, linkEmail);
        auto services = signedOutRoot();
        SessionStore &session = (*services)->session();
        // Built while still signed out, so the checks below also show that the model follows a
        // session that changes under it.
        SettingsAccountPageModel model(session);
        if (way == QLatin1String("email")) {
            QVERIFY(signUp(*services, QStringLiteral("mail@example.org")));
        } else {
            bool done = false;
            signInWithApple(&session,
                            way == QLatin1String("apple-address") ? std::optional<QString>(
                                QStringLiteral("hidden@privaterelay.example"))
                                                                  : std::nullopt,
                            &done);
            // The flag is set only on success, so a refused sign-in ends here as a timeout and not
            // in the comparisons below.
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(done, 10000);
        }
        QCOMPARE(model.form(), SettingsAccountPageModel::Form::signedIn);
        QCOMPARE(model.identityTitle(), title);
        QCOMPARE(model.identityCaption(), caption);
        QCOMPARE(model.offersLinkEmail(), linkEmail);
        // These texts depend on the session: a signed-out one names the same action "Clear All
        // Data".
        QCOMPARE(model.deleteTitle(), QStringLiteral("Delete Account"));
        QCOMPARE(model.confirmTitle(), QStringLiteral("Delete account?"));
    }

    // Only "email" has a text of its own; a missing provider, "apple" and even "google" all give
    // the Apple text.
    void providerTextOfAnyOtherProviderIsApple()
    {
        QCOMPARE(SettingsAccountPageModel::providerText(QStringLiteral("email")),
                 QStringLiteral("Signed in with Email"));
        for (const std::optional<QString> &other :
             { std::optional<QString>(), std::optional<QString>(QStringLiteral("apple")),
               std::optional<QString>(QStringLiteral("google")) })
            QCOMPARE(SettingsAccountPageModel::providerText(other),
                     QStringLiteral("Signed in with Apple"));
    }

    // With no account there is nothing to delete at the service, so the title, the question and
    // the error all speak of clearing data instead.
    void aSignedOutSessionWaitsWithoutActions()
    {
        auto services = signedOutRoot();
        SettingsAccountPageModel model((*services)->session());
        QCOMPARE(model.form(), SettingsAccountPageModel::Form::waiting);
        QCOMPARE(model.deleteTitle(), QStringLiteral("Clear All Data"));
        QCOMPARE(model.confirmTitle(), QStringLiteral("Clear all data?"));
        QCOMPARE(model.errorTitle(), QStringLiteral("Couldn't clear the data"));
    }

    // A refused deletion changes nothing and keeps the error for the alert;
    // a second press while it runs starts nothing; an accepted one signs out.
    void deletionFailsSafelyThenSucceeds()
    {
        auto services = signedOutRoot();
        SessionStore &session = (*services)->session();
        QVERIFY(signUp(*services, QStringLiteral("delete@example.org")));
        // Copied out of the session now, because after the deletion it has no user to ask and the
        // id is still needed to look up the account.
        const QString user = *session.userId();
        SettingsAccountPageModel model(session);

        // Queues a single refusal for this route. The first deletion uses it up, and the later one
        // gets the double's normal answer.
        m_service.enqueue("DELETE", QStringLiteral("/api/account"),
                          { ServiceReply::error(400, QStringLiteral("bad_request")) });
        // Drops the requests of the sign-up, so the count below starts with the deletion.
        m_service.clearRequests();
        (void)model.deleteAccount();
        // The task runs up to its first wait within the call itself, so the flag is already set
        // here without an event loop turn.
        QVERIFY(model.isDeleting());
        (void)model.deleteAccount();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isDeleting(), 15000);
        QVERIFY(model.deleteError());
        QVERIFY(!model.deleteError()->isEmpty());
        QCOMPARE(model.errorTitle(), QStringLiteral("Couldn't delete the account"));
        // The message is a fixed text, a blank line and then the stored error; the two checks hold
        // its beginning and its end.
        QVERIFY(model.errorMessage().startsWith(
            QStringLiteral("Nothing was deleted — your account and data are still there. Check "
                           "your connection and try again.\n\n")));
        QVERIFY(model.errorMessage().endsWith(*model.deleteError()));
        // The refusal must leave both sides as they were: the session keeps its user and the
        // service keeps the account.
        QVERIFY(session.isSignedIn());
        QCOMPARE(session.userId(), std::optional(user));
        QVERIFY(m_service.accounts().account(user));
        int deletes = 0;
        for (const ServiceRequest &r : m_service.requests())
            deletes += r.method == "DELETE" && r.path == QLatin1String("/api/account");
        // Shows that the error came from a deletion that was really sent, not from a failure
        // before the request.
        QVERIFY2(deletes >= 1, "the deletion was never sent");
        // The error stays after the attempt has ended, until it is cleared here, so an alert can
        // still read it.
        model.clearDeleteError();
        QVERIFY(!model.deleteError());

        (void)model.deleteAccount();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isDeleting(), 15000);
        // The same model can be used again after a failure; now the session is signed out and the
        // account is gone from the service.
        QVERIFY(!model.deleteError());
        QVERIFY(!session.isSignedIn());
        QCOMPARE(model.form(), SettingsAccountPageModel::Form::waiting);
        QVERIFY(!m_service.accounts().account(user));
    }

    void signOutRunsOnceAndSignsOut()
    {
        auto services = signedOutRoot();
        SessionStore &session = (*services)->session();
        QVERIFY(signUp(*services, QStringLiteral("out@example.org")));
        SettingsAccountPageModel model(session);
        // The sign-up has made requests of its own, so the list is emptied before the sign-outs
        // are counted.
        m_service.clearRequests();
        (void)model.signOut();
        // Set within the first call, which lets the second call see that a sign-out is already
        // running.
        QVERIFY(model.isSigningOut());
        (void)model.signOut();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isSigningOut(), 15000);
        QVERIFY(!session.isSignedIn());
        int signOuts = 0;
        for (const ServiceRequest &r : m_service.requests())
            signOuts += r.path == QLatin1String("/api/auth/signout");
        // Two calls, one request: the comparison adds 1 for each request with the sign-out path,
        // so a second one would give 2.
        QCOMPARE(signOuts, 1);
    }
};

// Creates only a core application without a GUI, which is enough for models and sessions; a test
// that needs a widget cannot live here.
QTEST_GUILESS_MAIN(tst_SettingsPanel)
#include "tst_SettingsPanel.moc"
