/*
 * Drives the models behind the Privacy, AI and Appearance settings without widgets, and checks
 * what they show before, during and after a request. Tests that need an account build a new
 * signed-in root over one shared service double, queue a one-off reply where a fault is wanted,
 * call a setter, and compare the state at once and again after the event loop has run. The double
 * and its account last for the whole run, so init puts consent, settings and the request log back
 * before each test and data row. The checks compare the model with the local Defaults, the session
 * and the double's own state. The font, skin and language tests send nothing and use a plain
 * TestServices.
 */
#include "ApiRoutes.h"
#include "EventLoopWait.h"
#include "ServiceDouble.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/MemoryStatusCache.h"
#include "account/SessionStore.h"
#include "app/AppServices.h"
#include "design/AppSkin.h"
#include "design/DesignKeys.h"
#include "design/ThemeManager.h"
#include "platform/AppLanguage.h"
#include "platform/Defaults.h"
#include "reader/layout/ReaderKeys.h"
#include "settings/SettingsAppearancePageModel.h"
#include "settings/SettingsMemoryPageModel.h"
#include "settings/SettingsPrivacyPageModel.h"
#include "telemetry/CrashReporting.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace folivo;

namespace {

// Tests read and write these Defaults entries directly, so both strings must match the keys the
// code under test uses.
const QString consentKey = QStringLiteral("aiDataSharingConsented");
const QString extendKey = QStringLiteral("defaultExtendAnswer");

// How the double treats the request of a data row. With none the tests queue nothing and the
// default route answers; the other two queue one reply through faultReplies.
enum class Fault { none, refused, cutOff };

// A refusal the client does not retry, or a reply that breaks off (the
// connection closed after its headers), which fails as a time-out does.
// Once the headers came, the network stack does not send the request again.
QList<ServiceReply> faultReplies(Fault fault)
{
    // One reply is enough because it is used up by the first request. If a second request
    // followed, it would reach the default route and succeed.
    if (fault == Fault::refused)
        return { ServiceReply::error(500, QStringLiteral("internal")) };
    // The body carries both "enabled" and "ok", so the same reply serves the consent POSTs and the
    // extend-answers PUT. It reads as a success, which makes the break in the middle the one
    // reason for the request to fail.
    return { ServiceReply::json(
                 { { QStringLiteral("enabled"), true }, { QStringLiteral("ok"), true } })
                 .cutAfter(4) };
}

} // namespace

// Lets Fault travel through QVariant as a column type for addColumn and QFETCH. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

// The models of the Privacy, AI (answers and memory) and Appearance pages,
// over a real session and API client talking to the service double.
class tst_SettingsPreferenceModels : public QObject
{
    Q_OBJECT

    ServiceDouble m_service;
    // Created once in initTestCase and shared by all signed-in roots, so a change to this account
    // at the double stays until init undoes it.
    QString m_userId;
    QString m_token;

    // A root signed in to the double's account (terms and AI data sharing
    // agreed), its token the one requests carry.
    std::unique_ptr<TestServices> signedInRoot()
    {
        // A new device id for each root. The same string goes into the sign-in and into the
        // options, so the token and the device the root reports belong together.
        const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        TestServices::Options options;
        options.serviceAddress = m_service.baseUrl();
        options.signedIn = true;
        options.userId = m_userId;
        options.token = m_service.accounts().signIn(m_userId, device);
        options.deviceId = device;
        m_token = options.token;
        auto services = std::make_unique<TestServices>(options);
        // The token is also set on the root's sessionToken, the holder
        // memoryStartsFromTheCacheOfItsToken later changes to act as another account or as signed
        // out.
        services->root().sessionToken().setToken(m_token);
        return services;
    }

    // Knows the service's address but is given no user, token or device. Models built on it keep
    // changes local: the signed-out row of extendedAnswers expects no PUT at all.
    std::unique_ptr<TestServices> signedOutRoot()
    {
        TestServices::Options options;
        options.serviceAddress = m_service.baseUrl();
        return std::make_unique<TestServices>(options);
    }

    // Bundles what the memory model needs, listed in the member order of Services. The cache is
    // the session's own, so what a test writes to or clears from that cache is what the next model
    // starts from.
    static SettingsMemoryPageModel::Services memoryServices(TestServices &services)
    {
        return { services->api(), services->defaults(), services->keychain(),
                 services->session().memoryStatusCache() };
    }

    // The account's AI consent as the service keeps it.
    bool serviceConsent() { return m_service.accounts().account(m_userId)->aiVersion.has_value(); }

private Q_SLOTS:
    // Runs once, before the first init. A QVERIFY that fails here makes Qt Test skip the test
    // functions, so none of them runs against a service that did not start. The routes and the
    // account have to exist before a root can sign in.
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_service.installDefaultRoutes();
        m_userId = m_service.accounts().createAccount(QStringLiteral("reader@example.com"));
        m_service.accounts().setConsent(m_userId, SessionStore::termsVersion,
                                        SessionStore::consentVersion);
    }

    // Runs before each test function and each data row. It undoes what the last one left at the
    // double: the "withdrawn" row, for example, ends with AI consent gone. Clearing the request
    // log lets the checks on requestCount expect plain numbers such as 1 in each row.
    void init()
    {
        m_service.clearRequests();
        ApiServiceState &api = m_service.api();
        api.memoryEnabled = true;
        api.extendAnswers = false;
        api.memoryClears = 0;
        m_service.accounts().setConsent(m_userId, SessionStore::termsVersion,
                                        SessionStore::consentVersion);
    }

    // --- Privacy

    // Never written: AI data sharing off, usage and crash reporting on.
    void privacyStartsFromTheDefaults()
    {
        auto services = signedOutRoot();
        Defaults &defaults = (*services)->defaults();
        // Removed rather than set to false, because an absent value and a stored false differ for
        // helpImproveFolivo, which counts as on when absent.
        defaults.remove(consentKey);
        defaults.remove(QStringLiteral("helpImproveFolivo"));
        SettingsPrivacyPageModel model((*services)->session(), defaults, (*services)->keychain());
        QVERIFY(!model.aiDataSharing());
        QVERIFY(model.helpImprove());
        QVERIFY(!model.isUpdatingAIConsent());
        QVERIFY(!model.consentUpdateFailed());
    }

    void consentFollowsTheService_data()
    {
        // The column shownWhileSent is false in all six rows, since a withdrawal shows before the
        // answer and a grant does not. shownAfter equals grant when there is no fault and its
        // opposite otherwise: "withdrawal refused" has grant false and so ends at true.
        QTest::addColumn<bool>("grant");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("shownWhileSent");
        QTest::addColumn<bool>("shownAfter");
        QTest::newRow("withdrawn") << false << Fault::none << false << false;
        QTest::newRow("withdrawal refused") << false << Fault::refused << false << true;
        QTest::newRow("withdrawal cut off") << false << Fault::cutOff << false << true;
        QTest::newRow("granted") << true << Fault::none << false << true;
        QTest::newRow("grant refused") << true << Fault::refused << false << false;
        QTest::newRow("grant cut off") << true << Fault::cutOff << false << false;
    }

    // Withdrawing shows off at once and back on when the service refused;
    // granting shows on only once the service agreed. A second flip while
    // one is sent is dropped; a failure raises the alert's flag.
    void consentFollowsTheService()
    {
        QFETCH(bool, grant);
        QFETCH(Fault, fault);
        QFETCH(bool, shownWhileSent);
        QFETCH(bool, shownAfter);
        auto services = signedInRoot();
        SessionStore &session = (*services)->session();
        // A grant has to start from off on both sides. init has just agreed AI sharing for the
        // account, so the service's consent is taken back here (nullopt, with the terms still
        // agreed) and the stored value is set to false before the model is built.
        if (grant) {
            m_service.accounts().setConsent(m_userId, SessionStore::termsVersion, std::nullopt);
            (*services)->defaults().setValue(consentKey, false);
        }
        // Granting and withdrawing are separate endpoints, so the queued fault and the request
        // count must both use the path of this row's direction.
        const QString path = grant ? QStringLiteral("/api/account/consent")
                                   : QStringLiteral("/api/account/consent/revoke-ai");
        if (fault != Fault::none)
            m_service.enqueue("POST", path, faultReplies(fault));
        SettingsPrivacyPageModel model(session, (*services)->defaults(), (*services)->keychain());
        QCOMPARE(model.aiDataSharing(), !grant);

        (void)model.setAIDataSharing(grant);
        // The coroutine runs inside the call up to its first wait, and the event loop has not
        // turned since. No reply can have been handled yet, so these checks see the state while
        // the request is out.
        QVERIFY(model.isUpdatingAIConsent());
        QCOMPARE(model.aiDataSharing(), shownWhileSent);
        (void)model.setAIDataSharing(!grant);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isUpdatingAIConsent(), 10000);
        // Shows that the request was not repeated, not even after a fault. The second flip asks
        // for the opposite value, which belongs to the other path, so it is left to the states
        // compared below to show that it had no effect.
        QCOMPARE(m_service.requestCount("POST", path), 1);
        QCOMPARE(model.aiDataSharing(), shownAfter);
        QCOMPARE(session.aiConsented(), shownAfter);
        QCOMPARE(model.consentUpdateFailed(), fault != Fault::none);
        // A queued reply stands in for the route, so the double's account does not change in the
        // fault rows. In "grant cut off" the consent was taken back at the start and is still
        // missing here, which is !grant.
        QCOMPARE(serviceConsent(), fault == Fault::none ? grant : !grant);
        // Called in the rows without a fault too, where the flag is already down and has to stay
        // down.
        model.dismissFailure();
        QVERIFY(!model.consentUpdateFailed());
    }

    // Only a change of the switch starts or stops the crash reporter:
    // opening the page does neither, and turning it off when it never
    // started does nothing.
    void helpImproveStartsAndStopsTheReporter()
    {
        // Set before anything can start the reporter, so that it finds the double's address. The
        // environment belongs to the whole process, hence the unset at the end.
        qputenv("FOLIVO_CRASH_REPORT_URL",
                m_service.url(QStringLiteral("/api/telemetry/crash")).toString().toUtf8());
        auto services = signedOutRoot();
        Defaults &defaults = (*services)->defaults();
        // The reporter's state is static and shared by the process, so the test stops it first to
        // begin from a known state.
        CrashReporting::stop();
        SettingsPrivacyPageModel model((*services)->session(), defaults, (*services)->keychain());
        QVERIFY(model.helpImprove());
        QVERIFY(!CrashReporting::isStarted());

        model.setHelpImprove(false);
        QVERIFY(!model.helpImprove());
        QCOMPARE(defaults.value(QStringLiteral("helpImproveFolivo")), QVariant(false));
        QVERIFY(!CrashReporting::isStarted());
        model.setHelpImprove(true);
        QVERIFY(CrashReporting::isStarted());
        // Repeating the value already set has to leave the running reporter running.
        model.setHelpImprove(true);
        QVERIFY(CrashReporting::isStarted());
        model.setHelpImprove(false);
        QVERIFY(!CrashReporting::isStarted());
        qunsetenv("FOLIVO_CRASH_REPORT_URL");
    }

    // --- Answers and memory

    // With nothing cached for the token the memory row waits for the read;
    // a value cached under the same token shows at once; one cached under
    // another token (another account's) is not used.
    void memoryStartsFromTheCacheOfItsToken()
    {
        auto services = signedInRoot();
        MemoryStatusCache &cache = (*services)->session().memoryStatusCache();
        cache.clear();
        // False differs from the true that init sets, and it also tells "known to be off" apart
        // from "not known yet", which is an empty optional.
        m_service.api().memoryEnabled = false;
        {
            SettingsMemoryPageModel model(memoryServices(*services));
            // memoryEnabled() is an optional, so this negation asks whether the value is unknown,
            // not whether it is off. A known false is compared with std::optional(false), as
            // below.
            QVERIFY(!model.memoryEnabled());
            QVERIFY(model.memoryRowLoading());
            bool loaded = false;
            // The lambda captures nothing on purpose of lifetime: captures stay in the closure
            // object, while parameters are copied into the coroutine's frame. The model and the
            // flag it points to must still outlive the load, which the wait on loaded ensures when
            // it succeeds.
            auto load = [](SettingsMemoryPageModel *m, bool *done) -> QCoro::Task<void> {
                co_await m->load();
                *done = true;
            };
            load(&model, &loaded);
            FOLIVO_TRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
            QCOMPARE(model.memoryEnabled(), std::optional(false));
            QVERIFY(!model.memoryRowLoading());
        }
        // The first model is gone by now, so the value it read must have reached the session's
        // cache.
        QCOMPARE(cache.current(), std::optional(false));
        {
            // load() is not called on this model, so the value it shows can come from the cache
            // alone.
            SettingsMemoryPageModel again(memoryServices(*services));
            QCOMPARE(again.memoryEnabled(), std::optional(false));
            QVERIFY(!again.memoryRowLoading());
        }
        // Written while the first token is still set, so the entry belongs to that token. After
        // the change of token the next model must see nothing known, although a value was cached a
        // moment ago.
        cache.write(true);
        services->root().sessionToken().setToken(QStringLiteral("another-accounts-token"));
        SettingsMemoryPageModel other(memoryServices(*services));
        QVERIFY(!other.memoryEnabled());
        QVERIFY(other.memoryRowLoading());
        // With no token there is no account an entry could belong to, so the cache has to report
        // nothing.
        services->root().sessionToken().setToken(std::nullopt);
        QVERIFY(!cache.current());
    }

    // Opening the page copies the service's Extended answers over the
    // stored one while signed in; a failed memory read leaves the row
    // waiting, with the error line, and the next success clears it.
    void loadingCopiesTheServiceSettings()
    {
        auto services = signedInRoot();
        Defaults &defaults = (*services)->defaults();
        (*services)->session().memoryStatusCache().clear();
        // The stored value and the service's value must differ, otherwise the copy made by load()
        // could not be seen.
        defaults.setValue(extendKey, true);
        m_service.api().extendAnswers = false;
        // Only one failure is queued. The first load uses it up, and the second reaches the
        // default route, which answers with the true from init.
        m_service.enqueue("GET", QStringLiteral("/api/memory/enabled"),
                          { ServiceReply::error(500, QStringLiteral("internal")) });
        SettingsMemoryPageModel model(memoryServices(*services));
        QVERIFY(model.defaultExtend());
        bool loaded = false;
        auto load = [](SettingsMemoryPageModel *m, bool *done) -> QCoro::Task<void> {
            co_await m->load();
            *done = true;
        };
        load(&model, &loaded);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        // One load makes two reads that do not depend on each other: Extended answers arrives and
        // is stored even though the memory read failed. The memory value stays unknown instead of
        // falling back to off.
        QVERIFY(!model.defaultExtend());
        QCOMPARE(defaults.value(extendKey), QVariant(false));
        QVERIFY(!model.memoryEnabled());
        QVERIFY(model.memoryRowLoading());
        QVERIFY(model.errorMessage() && !model.errorMessage()->isEmpty());

        // Must be reset before the second load starts, or the wait below would pass at once on the
        // flag of the first.
        loaded = false;
        load(&model, &loaded);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(loaded, 10000);
        QCOMPARE(model.memoryEnabled(), std::optional(true));
        QVERIFY(!model.errorMessage());
    }

    void extendedAnswers_data()
    {
        // An empty serviceAnswer leaves the reply to the default route or the fault. In "the
        // service keeps it off" the stored value starts at false, turnOn shows true at once, and
        // the answer false then becomes the value. In the "rolled back" rows it starts at true,
        // shows false, and returns to true.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("turnOn");
        QTest::addColumn<std::optional<bool>>("serviceAnswer");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("error");
        QTest::newRow("signed out: this device only")
            << false << false << std::optional<bool>() << Fault::none << false << false;
        QTest::newRow("signed in: the service agrees")
            << true << false << std::optional<bool>() << Fault::none << false << false;
        QTest::newRow("signed in: the service keeps it off")
            << true << true << std::optional(false) << Fault::none << false << false;
        QTest::newRow("signed in: refused, rolled back")
            << true << false << std::optional<bool>() << Fault::refused << true << true;
        QTest::newRow("signed in: cut off, rolled back")
            << true << false << std::optional<bool>() << Fault::cutOff << true << true;
    }

    // A change is written at once; signed in, it is sent, the service's
    // answer becomes the value and a failure restores the one before.
    void extendedAnswers()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, turnOn);
        QFETCH(std::optional<bool>, serviceAnswer);
        QFETCH(Fault, fault);
        QFETCH(bool, expected);
        QFETCH(bool, error);
        auto services = signedIn ? signedInRoot() : signedOutRoot();
        Defaults &defaults = (*services)->defaults();
        // Starting from the opposite makes each row a real change and fixes the value a rollback
        // has to return to.
        defaults.setValue(extendKey, !turnOn);
        const QString path = QStringLiteral("/api/settings/extend-answers");
        // No row has both a serviceAnswer and a fault, so at most one reply is queued for the
        // path.
        if (serviceAnswer)
            m_service.enqueue(
                "PUT", path,
                { ServiceReply::json({ { QStringLiteral("enabled"), *serviceAnswer } }) });
        if (fault != Fault::none)
            m_service.enqueue("PUT", path, faultReplies(fault));
        SettingsMemoryPageModel model(memoryServices(*services));
        QCOMPARE(model.isSignedIn(), signedIn);

        (void)model.setDefaultExtend(turnOn);
        QCOMPARE(model.defaultExtend(), turnOn);
        // Signed out there is nothing to wait for: the change is finished when the call returns,
        // and the wait further down passes at once.
        QCOMPARE(model.isUpdatingExtend(), signedIn);
        if (signedIn) {
            // A second change while the first is sent is dropped.
            (void)model.setDefaultExtend(!turnOn);
            QCOMPARE(model.defaultExtend(), turnOn);
        }
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isUpdatingExtend(), 10000);
        // Both changes would use this same path, so a count of 1 shows that the second one was
        // dropped and not merely delayed.
        QCOMPARE(m_service.requestCount("PUT", path), signedIn ? 1 : 0);
        QCOMPARE(model.defaultExtend(), expected);
        QCOMPARE(defaults.value(extendKey), QVariant(expected));
        QCOMPARE(model.errorMessage().has_value(), error);
        // Compared only where the route itself handled the request or answered for it. After a
        // fault the two sides differ: the model is back at true while the double still holds the
        // false from init.
        if (signedIn && fault == Fault::none)
            QCOMPARE(m_service.api().extendAnswers, expected);
    }

    // A refused memory change puts the switch back with the error line; a
    // later success clears the line and updates the cache. Clearing asks
    // the service once and leaves the switch alone.
    void memoryChangesAndClearing()
    {
        auto services = signedInRoot();
        MemoryStatusCache &cache = (*services)->session().memoryStatusCache();
        // Written under the root's own token, this gives the model a known starting value without
        // a load().
        cache.write(true);
        SettingsMemoryPageModel model(memoryServices(*services));
        QCOMPARE(model.memoryEnabled(), std::optional(true));

        m_service.enqueue("PUT", QStringLiteral("/api/memory/enabled"),
                          { ServiceReply::error(500, QStringLiteral("internal")) });
        (void)model.setMemoryEnabled(false);
        QCOMPARE(model.memoryEnabled(), std::optional(false));
        // The event loop has not run since the change, so the refusal is not handled yet and the
        // change to true that follows is made while the first is still out.
        QVERIFY(model.memoryRowLoading());
        (void)model.setMemoryEnabled(true);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isUpdatingMemory(), 10000);
        QCOMPARE(model.memoryEnabled(), std::optional(true));
        QVERIFY(model.errorMessage());
        // The queued error took the place of the route, so the double still holds the true from
        // init.
        QCOMPARE(m_service.api().memoryEnabled, true);

        (void)model.setMemoryEnabled(false);
        // The queue is empty now, so this request reaches the route and the model, the double and
        // the cache all end at false.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isUpdatingMemory(), 10000);
        QCOMPARE(model.memoryEnabled(), std::optional(false));
        QVERIFY(!model.errorMessage());
        QCOMPARE(m_service.api().memoryEnabled, false);
        QCOMPARE(cache.current(), std::optional(false));

        m_service.enqueue("POST", QStringLiteral("/api/memory/clear-all"),
                          { ServiceReply::error(500, QStringLiteral("internal")) });
        (void)model.clearAllMemory();
        QVERIFY(model.isClearing());
        (void)model.clearAllMemory();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isClearing(), 10000);
        QVERIFY(model.errorMessage());
        // The refused request never reached the route that counts clears.
        QCOMPARE(m_service.api().memoryClears, 0);
        (void)model.clearAllMemory();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!model.isClearing(), 10000);
        QCOMPARE(m_service.api().memoryClears, 1);
        // Three calls make two requests: the first is refused, the second is dropped because the
        // first is still out, and the third succeeds. That is why memoryClears is 1 while the log
        // shows 2.
        QCOMPARE(m_service.requestCount("POST", QStringLiteral("/api/memory/clear-all")), 2);
        QVERIFY(!model.errorMessage());
        QCOMPARE(model.memoryEnabled(), std::optional(false));
    }

    // --- Appearance

    void fontSizeSteps_data()
    {
        // Steps are 1 wide within 12 to 20, and 15 is the default. The columns afterMinus and
        // afterPlus each start from the stored value; they do not follow on from one another.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("minusEnabled");
        QTest::addColumn<bool>("plusEnabled");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<double>("afterMinus");
        QTest::addColumn<double>("afterPlus");
        QTest::newRow("absent: 15") << QVariant() << 15 << true << true << false << 14.0 << 16.0;
        QTest::newRow("12: minus disabled, Reset")
            << QVariant(12.0) << 12 << false << true << true << 12.0 << 13.0;
        QTest::newRow("15: no Reset")
            << QVariant(15.0) << 15 << true << true << false << 14.0 << 16.0;
        QTest::newRow("20: plus disabled, Reset")
            << QVariant(20.0) << 20 << true << false << true << 19.0 << 20.0;
        // Stepping down gives 24 and stepping up 26, and both are brought back to 20. The label
        // still shows the stored 25 until a step is taken.
        QTest::newRow("above the range")
            << QVariant(25.0) << 25 << true << false << true << 20.0 << 20.0;
        // The same at the lower end: 7 and 9 both become 12, so even minus raises the size here.
        QTest::newRow("below the range")
            << QVariant(8.0) << 8 << false << true << true << 12.0 << 12.0;
        // The label drops the fraction, so 14.6 shows as 14 and not 15, while the steps keep it
        // and give 13.6 and 15.6. Reset is offered because 14.6 is not 15.
        QTest::newRow("a fraction") << QVariant(14.6) << 14 << true << true << true << 13.6 << 15.6;
        // Zero is treated as nothing stored, not as a size below the range: it steps to 14 and 16
        // where 8 would go to 12.
        QTest::newRow("stored 0 counts as 15")
            << QVariant(0.0) << 15 << true << true << false << 14.0 << 16.0;
        // NaN is neither below nor above any bound, so the range alone says nothing about it. It
        // has to behave as an absent value does.
        QTest::newRow("not a number: 15") << QVariant(std::numeric_limits<double>::quiet_NaN())
                                          << 15 << true << true << false << 14.0 << 16.0;
    }

    void fontSizeSteps()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, shown);
        QFETCH(bool, minusEnabled);
        QFETCH(bool, plusEnabled);
        QFETCH(bool, reset);
        QFETCH(double, afterMinus);
        QFETCH(double, afterPlus);
        TestServices services;
        Defaults &defaults = services->defaults();
        const QString key = ReaderKeys::discussFontSize.name;
        SettingsAppearancePageModel model(defaults, services->themes(), {});
        // Each pass stores the starting value again, so plus does not begin from the result of
        // minus. The model was built before these writes, so it has to follow Defaults and not a
        // value taken at construction.
        for (const bool minus : { true, false }) {
            defaults.setValue(key, stored);
            QCOMPARE(model.shownFontSize(), shown);
            QCOMPARE(model.canDecreaseFontSize(), minusEnabled);
            QCOMPARE(model.canIncreaseFontSize(), plusEnabled);
            QCOMPARE(model.showsFontSizeReset(), reset);
            if (minus)
                model.decreaseFontSize();
            else
                model.increaseFontSize();
            // QCOMPARE compares doubles with a small tolerance, so the rounding in 14.6 - 1 does
            // not matter.
            QCOMPARE(defaults.real(key), minus ? afterMinus : afterPlus);
        }
        model.resetFontSize();
        QCOMPARE(defaults.real(key), 15.0);
        QVERIFY(!model.showsFontSizeReset());
    }

    // The appearance is stored as its raw value; a skin applied becomes the
    // current one and is remembered.
    void appearanceAndSkin()
    {
        TestServices services;
        Defaults &defaults = services->defaults();
        SettingsAppearancePageModel model(defaults, services->themes(), {});
        QCOMPARE(model.appearanceRaw(), QStringLiteral("system"));
        for (const AppAppearance appearance : AppAppearance::allCases()) {
            model.setAppearance(appearance);
            QCOMPARE(defaults.value(DesignKeys::appearance.name), QVariant(appearance.rawValue()));
            QCOMPARE(model.appearanceRaw(), appearance.rawValue());
        }
        int changes = 0;
        // Connected after the loop above, so the appearance changes are not counted and the signal
        // must come from the skin.
        connect(&model, &SettingsAppearancePageModel::changed, [&changes] { ++changes; });
        model.applySkin(AppSkin::nord);
        QCOMPARE(model.currentSkin(), AppSkin(AppSkin::nord));
        // Applying nord writes two entries, the current skin and the preferred dark one.
        QCOMPARE(defaults.value(DesignKeys::selectedSkin.name), QVariant(QStringLiteral("nord")));
        QCOMPARE(defaults.value(DesignKeys::preferredDarkSkin.name),
                 QVariant(QStringLiteral("nord")));
        QVERIFY(changes > 0);
    }

    // A language other than the stored one is stored at once and offers the
    // restart; the stored one again offers nothing; "System Default" removes
    // the override. "Restart Now" hands over to the relaunch.
    void languageIsStoredAndOffersTheRestart()
    {
        TestServices services;
        Defaults &defaults = services->defaults();
        int relaunches = 0;
        SettingsAppearancePageModel model(defaults, services->themes(), [&relaunches] {
            ++relaunches;
            return true;
        });
        QCOMPARE(model.selectedLanguage(), AppLanguage(AppLanguage::system));
        // The result says whether a restart should be offered. The choice is measured against the
        // stored language, not the one the run began with: system on system gives false, yet going
        // back to system after fr gives true.
        QVERIFY(!model.selectLanguage(AppLanguage::system));

        QVERIFY(model.selectLanguage(AppLanguage::fr));
        QCOMPARE(AppLanguage::stored(defaults), AppLanguage(AppLanguage::fr));
        // The override is a list with one entry. System is stored by removing the key, so its
        // absence is checked further down.
        QCOMPARE(defaults.stringList(QStringLiteral("AppleLanguages")), QStringList { "fr" });
        QCOMPARE(model.selectedLanguage(), AppLanguage(AppLanguage::fr));
        // "Later", then the language before: the stored one changed, so again.
        QVERIFY(model.selectLanguage(AppLanguage::system));
        QVERIFY(!defaults.contains(QStringLiteral("AppleLanguages")));
        QCOMPARE(AppLanguage::stored(defaults), AppLanguage(AppLanguage::system));
        QVERIFY(model.selectLanguage(AppLanguage::ja));
        QVERIFY(!model.selectLanguage(AppLanguage::ja));

        QVERIFY(model.restartNow());
        QCOMPARE(relaunches, 1);
        // A model built later starts from the stored language.
        SettingsAppearancePageModel later(defaults, services->themes(), {});
        QCOMPARE(later.selectedLanguage(), AppLanguage(AppLanguage::ja));
        // This model was given an empty relaunch function, so there is nothing to hand over to and
        // the result is false.
        QVERIFY(!later.restartNow());
    }
};

// Runs on a QCoreApplication, which is enough because no widget is created. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_SettingsPreferenceModels)
#include "tst_SettingsPreferenceModels.moc"
