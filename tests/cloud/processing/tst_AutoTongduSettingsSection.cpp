/*
 * Drives the settings section's model through loads and saves and compares what it shows with what
 * the service double holds. Each test gets its own signed-in world, sets the service's value or
 * scripts a reply, calls shown(), setSwitch() or reload(), then waits in settled() before checking
 * the outcome. State is read right after a call only where the busy phase or the immediate flip is
 * itself under test. Request counts show whether a call reached the service at all.
 */
#include "../../import/ImportFlowWorld.h"

#include "cloud/processing/AutoTongduSettingsSectionModel.h"
#include "cloud/processing/AutoTongduSettingsStore.h"
#include "cloud/processing/CloudProcessingPrefs.h"

#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {
const QString autoTongduPath = QStringLiteral("/api/settings/auto-tongdu");
} // namespace

// The settings' automatic-processing section without widgets, against the
// service double over loopback: what it shows while the switch loads and
// saves, which failures offer "Try Again", and which flips it ignores.
class TestAutoTongduSettingsSection : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;
    // Built on the world's store and defaults, so it must be destroyed before m_world.
    std::unique_ptr<AutoTongduSettingsSectionModel> m_section;

    AutoTongduSettingsSectionModel &section() { return *m_section; }
    ServiceDouble &service() { return m_world->service; }
    int puts() const { return m_world->service.requestCount("PUT", autoTongduPath); }
    int gets() const { return m_world->service.requestCount("GET", autoTongduPath); }

    // Waits until neither a load nor a save is running, and gives false after five seconds. It
    // returns at once when nothing is running, so call it after the action that starts the work.
    bool settled()
    {
        return QTest::qWaitFor(
            [this] { return !section().isRefreshing() && !section().isUpdating(); }, 5000);
    }

private Q_SLOTS:
    // Qt Test runs this before every test and every data row, so request counts start from zero
    // and scripted replies don't carry over.
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
        m_world->signIn(QStringLiteral("alice"));
        m_section = std::make_unique<AutoTongduSettingsSectionModel>(*m_world->autoSettings,
                                                                     m_world->root->defaults());
    }
    void cleanup()
    {
        // The model goes first because it was given references into the world.
        m_section.reset();
        m_world.reset();
    }

    void showingLoadsTheSwitch_data()
    {
        QTest::addColumn<QJsonObject>("body"); // empty: the double's own route
        // Used only with a non-empty body; rows with an empty one take the double's own route and
        // ignore it.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("serviceValue");
        QTest::addColumn<bool>("expectedOn");
        QTest::addColumn<bool>("expectedError");
        QTest::newRow("off at the service") << QJsonObject() << 200 << false << false << false;
        QTest::newRow("on at the service") << QJsonObject() << 200 << true << true << false;
        // In the three failing rows the service holds false but the switch is expected on: a value
        // that was never confirmed shows as on, whatever the bad reply contained.
        QTest::newRow("enabled is not a Boolean")
            << QJsonObject { { "enabled", "yes" } } << 200 << false << true << true;
        QTest::newRow("no enabled at all")
            << QJsonObject { { "on", false } } << 200 << false << true << true;
        QTest::newRow("refused") << QJsonObject { { "error", "bad_request" } } << 400 << false
                                 << true << true;
    }

    void showingLoadsTheSwitch()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(bool, serviceValue);
        QFETCH(bool, expectedOn);
        QFETCH(bool, expectedError);
        m_world->serviceState->autoTongdu = serviceValue;
        if (!body.isEmpty())
            service().reply("GET", autoTongduPath, ServiceReply::json(status, body));

        section().shown();
        // Never confirmed yet: the row is busy while the load runs.
        QVERIFY(section().isRefreshing());
        // Checked before any event loop runs, so the load has to mark itself as started inside
        // shown().
        QVERIFY(section().rowBusy());
        QVERIFY(settled());
        QVERIFY(!section().rowBusy());
        QCOMPARE(section().switchOn(), expectedOn);
        QCOMPARE(section().errorMessage().has_value(), expectedError);
        QCOMPARE(section().showsTryAgain(), expectedError);
        // A malformed body with status 200 must not count as loaded, just like a refusal.
        QCOMPARE(m_world->autoSettings->hasLoaded(), !expectedError);
        // Good rows end here; the rest retry from the failed state.
        if (!expectedError)
            return;
        QVERIFY(!section().errorMessage()->isEmpty());

        // "Try Again" once the service answers properly: the card goes away.
        service().reply("GET", autoTongduPath, ServiceReply::json({ { "enabled", false } }));
        // The retry answers false, so the switch has to leave its fallback of on. That tells a
        // value really read from one left standing.
        section().reload();
        QVERIFY(settled());
        QVERIFY(!section().errorMessage());
        QVERIFY(!section().showsTryAgain());
        QVERIFY(!section().switchOn());
        // One request from shown() and one from reload().
        QCOMPARE(gets(), 2);
    }

    // The switch moves at once; a second flip while the save runs is
    // ignored, and so is a flip to the value already shown.
    void onlyOneSaveAtATime()
    {
        m_world->serviceState->autoTongdu = true;
        section().shown();
        QVERIFY(settled());
        QVERIFY(section().switchOn());

        section().setSwitch(true); // already on
        QVERIFY(!section().isUpdating());
        // Created after the load and the ignored flip, so only signals from the real flip onward
        // are counted.
        QSignalSpy changed(&section(), &AutoTongduSettingsSectionModel::changed);
        section().setSwitch(false);
        QVERIFY(section().isUpdating());
        QVERIFY(section().rowBusy());
        QVERIFY(!section().switchOn());
        section().setSwitch(true); // ignored: the first save still runs
        QVERIFY(!section().switchOn());
        QVERIFY(settled());
        // Of the three setSwitch() calls only the middle one was sent: the first matched the shown
        // value and the last came during the save.
        QCOMPARE(puts(), 1);
        QVERIFY(!m_world->serviceState->autoTongdu);
        QVERIFY(!section().switchOn());
        QVERIFY(!changed.isEmpty());
    }

    void aFailedSaveAfterALoadOffersNoTryAgain()
    {
        m_world->serviceState->autoTongdu = true;
        section().shown();
        QVERIFY(settled());
        // The scripted refusal stands in for the double's own PUT route, so the service's value
        // stays true and the flip has to be undone on this side.
        service().reply("PUT", autoTongduPath,
                        ServiceReply::error(400, QStringLiteral("bad_request")));
        section().setSwitch(false);
        QVERIFY(settled());
        QVERIFY(section().errorMessage());
        QVERIFY(!section().showsTryAgain()); // the switch was confirmed before
        QVERIFY(section().switchOn()); // back where it was
        QVERIFY(m_world->serviceState->autoTongdu);

        // A load that succeeds clears the error a save left.
        section().reload();
        // The PUT refusal is still scripted, but reload() sends only a GET.
        QVERIFY(settled());
        QVERIFY(!section().errorMessage());
    }

    void aSaveThatSucceedsClearsTheLoadsError()
    {
        service().reply("GET", autoTongduPath,
                        ServiceReply::error(400, QStringLiteral("bad_request")));
        section().shown();
        QVERIFY(settled());
        QVERIFY(section().showsTryAgain());
        QVERIFY(section().switchOn()); // never known: on
        // The fallback is on, so false is a real change and gets sent even though no load has
        // succeeded. Only GET is scripted to fail; the PUT reaches the double's own route and
        // changes its state.
        section().setSwitch(false);
        QVERIFY(settled());
        QVERIFY(!section().errorMessage());
        QVERIFY(!section().switchOn());
        QVERIFY(!m_world->serviceState->autoTongdu);
    }

    void signedOutSendsNothingAndShowsNoError()
    {
        // Must come before shown(), or a load would go out while still signed in.
        m_world->signOut();
        section().shown();
        QVERIFY(settled());
        section().setSwitch(false);
        QVERIFY(settled());
        // The flip is dropped and not held locally: the switch still shows the fallback.
        QVERIFY(section().switchOn());
        QVERIFY(!section().errorMessage());
        // Neither count can be negative, so a sum of zero rules out both a load and a save.
        QCOMPARE(gets() + puts(), 0);
    }

    void theConsentHintFollowsTheSetting()
    {
        Defaults &defaults = m_world->root->defaults();
        // Removing the key tests the never-answered case, which shows the hint just as an explicit
        // false does further down.
        defaults.remove(CloudProcessingPrefs::consentKey);
        QVERIFY(section().showsConsentHint());
        QSignalSpy changed(&section(), &AutoTongduSettingsSectionModel::changed);
        m_world->setConsent(true);
        QVERIFY(!section().showsConsentHint());
        // The signal matters as much as the value, since a view has no other cue here to redraw
        // the hint.
        QVERIFY(!changed.isEmpty());
        m_world->setConsent(false);
        QVERIFY(section().showsConsentHint());
    }
};

QTEST_MAIN(TestAutoTongduSettingsSection)
#include "tst_AutoTongduSettingsSection.moc"
