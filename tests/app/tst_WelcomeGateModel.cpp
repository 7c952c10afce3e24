// What a main window shows first: the content rules by session and hold, and
// the launch hold's timing on the injected clock.
#include "app/WelcomeGateModel.h"
#include "platform/ManualClock.h"

#include <QPromise>
#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

using Content = WelcomeGateModel::Content;
using Facts = WelcomeGateModel::SessionFacts;

class tst_WelcomeGateModel : public QObject
{
    Q_OBJECT

    ManualClock clock;

    // Moves the clock to `ms` after the start in check-sized steps, letting
    // queued work run after each.
    void advanceTo(qint64 &at, qint64 ms)
    {
        while (at < ms) {
            const qint64 step = std::min<qint64>(WelcomeGateModel::holdCheckMs, ms - at);
            clock.advance(std::chrono::milliseconds(step));
            at += step;
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
    }

private Q_SLOTS:
    void contentRules_data()
    {
        QTest::addColumn<bool>("bootstrapped");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("accountRequired");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<Content>("content");
        QTest::newRow("starting") << false << false << true << true << false << true
                                  << Content::launchCover;
        QTest::newRow("held") << true << true << true << true << false << true
                              << Content::launchCover;
        QTest::newRow("signed in with consent")
            << true << false << true << true << false << true << Content::mainContent;
        QTest::newRow("signed in without consent")
            << true << false << true << true << false << false << Content::consentGate;
        QTest::newRow("token, no account needed")
            << true << false << false << true << false << false << Content::mainContent;
        QTest::newRow("token, account needed")
            << true << false << false << true << true << false << Content::signIn;
        QTest::newRow("signed out")
            << true << false << false << false << false << false << Content::signIn;
    }
    void contentRules()
    {
        QFETCH(bool, bootstrapped);
        QFETCH(bool, held);
        QFETCH(bool, signedIn);
        QFETCH(bool, token);
        QFETCH(bool, accountRequired);
        QFETCH(bool, consent);
        QFETCH(Content, content);
        const Facts facts { bootstrapped, signedIn, token, accountRequired, consent };
        QCOMPARE(WelcomeGateModel::contentFor(facts, held), content);
    }

    // The hold ends at the first check after the covers are ready: never
    // before 0.85 s, and by 1.5 s however slow they are.
    void holdEndsBetweenItsBounds_data()
    {
        QTest::addColumn<int>("coversReadyMs"); // -1: never
        QTest::addColumn<int>("endsMs");
        QTest::newRow("empty library") << 0 << 850;
        QTest::newRow("covers at one second") << 1000 << 1050;
        QTest::newRow("covers never") << -1 << 1500;
    }
    void holdEndsBetweenItsBounds()
    {
        QFETCH(int, coversReadyMs);
        QFETCH(int, endsMs);
        WelcomeGateModel::LaunchState launch;
        QPromise<void> covers;
        WelcomeGateModel gate(clock, launch, [&covers] { return covers.future(); });
        gate.setSession({ true, true, true, false, true });
        covers.start();
        QSignalSpy changed(&gate, &WelcomeGateModel::contentChanged);
        gate.start();
        qint64 at = 0;
        if (coversReadyMs == 0)
            covers.finish();
        QCOMPARE(gate.content(), Content::launchCover);
        if (coversReadyMs > 0) {
            advanceTo(at, coversReadyMs);
            covers.finish();
        }
        advanceTo(at, endsMs - 1);
        QVERIFY(gate.isLaunchHeld());
        QVERIFY(!launch.holdFinished);
        advanceTo(at, endsMs);
        QTRY_VERIFY(!gate.isLaunchHeld());
        QCOMPARE(gate.content(), Content::mainContent);
        QCOMPARE(changed.size(), 1);
        QVERIFY(launch.holdFinished);
        if (coversReadyMs < 0)
            covers.finish();

        // A window made later is not held.
        WelcomeGateModel later(clock, launch, {});
        QVERIFY(!later.isLaunchHeld());
        later.setSession({ true, true, true, false, true });
        QCOMPARE(later.content(), Content::mainContent);
    }

    // A window closed during its hold: the hold still ends for the process,
    // and its end finds the window gone.
    void gateGoneBeforeTheHoldEnds()
    {
        WelcomeGateModel::LaunchState launch;
        QPromise<void> covers;
        covers.start();
        auto gate = std::make_unique<WelcomeGateModel>(clock, launch,
                                                       [&covers] { return covers.future(); });
        gate->start();
        gate.reset();
        qint64 at = 0;
        advanceTo(at, 2000);
        covers.finish();
        QCoreApplication::processEvents();
        QVERIFY(launch.holdFinished);
    }

    // The root (its launch state and clock) went while a hold slept, as at
    // the end of a test or a window built on a root that is torn down: the
    // hold stops at once and never wakes on the clock again.
    void rootGoneDuringTheHold()
    {
        auto launch = std::make_unique<WelcomeGateModel::LaunchState>();
        auto gate = std::make_unique<WelcomeGateModel>(clock, *launch,
                                                       [] { return QtFuture::makeReadyFuture(); });
        gate->start();
        QCOMPARE(clock.sleeperCount(), 1);
        gate.reset();
        launch.reset();
        QTRY_COMPARE(clock.sleeperCount(), 0);
        clock.advance(std::chrono::milliseconds(WelcomeGateModel::holdLimitMs * 2));
        QCoreApplication::processEvents();
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // A session slower than the hold keeps the cover until it is ready.
    void slowBootstrapKeepsTheCover()
    {
        WelcomeGateModel::LaunchState launch;
        WelcomeGateModel gate(clock, launch, {});
        gate.start();
        qint64 at = 0;
        advanceTo(at, 900);
        QTRY_VERIFY(!gate.isLaunchHeld());
        QCOMPARE(gate.content(), Content::launchCover);
        QSignalSpy changed(&gate, &WelcomeGateModel::contentChanged);
        gate.setSession({ true, false, true, false, false });
        QCOMPARE(gate.content(), Content::mainContent);
        QCOMPARE(changed.size(), 1);
        gate.setSession({ true, false, false, false, false }); // signed out, no token
        QCOMPARE(gate.content(), Content::signIn);
    }
};

QTEST_GUILESS_MAIN(tst_WelcomeGateModel)
#include "tst_WelcomeGateModel.moc"
