// What a main window shows first: the content rules by session and hold, and
// the launch hold's timing on the injected clock.
#include "app/WelcomeGateModel.h"
#include "platform/ManualClock.h"

#include <QCoroFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

using Content = WelcomeGateModel::Content;
using Facts = WelcomeGateModel::SessionFacts;

namespace {

QCoro::Task<void> awaitAnswer(QFuture<void> answered) { co_await answered; }

} // namespace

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

    // A window closed during its hold ends the hold for the process, and
    // the hold's later steps find the window gone and touch nothing.
    void gateGoneBeforeTheHoldEnds()
    {
        WelcomeGateModel::LaunchState launch;
        QPromise<void> covers;
        covers.start();
        auto gate = std::make_unique<WelcomeGateModel>(clock, launch,
                                                       [&covers] { return covers.future(); });
        gate->start();
        QVERIFY(!launch.holdFinished);
        gate.reset();
        QVERIFY(launch.holdFinished);
        qint64 at = 0;
        advanceTo(at, 2000);
        covers.finish();
        QCoreApplication::processEvents();
        QVERIFY(launch.holdFinished);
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

    // The window's becoming active reads the signed-in account's consent
    // and answer setting again: not at the launch's own activation, not
    // while signed out, and one refresh at a time however often the window
    // is activated meanwhile.
    void activationRefreshesASignedInSession()
    {
        WelcomeGateModel::LaunchState launch { true };
        WelcomeGateModel gate(clock, launch, [] { return QtFuture::makeReadyFuture(); });
        std::optional<QPromise<void>> answer;
        int asked = 0;
        gate.setActivationRefresh([&]() -> QCoro::Task<void> {
            ++asked;
            answer.emplace();
            answer->start();
            return awaitAnswer(answer->future());
        });
        gate.setSession(Facts { true, false, false, false, true });

        gate.windowBecameActive(); // the launch
        gate.windowBecameActive(); // signed out
        QCOMPARE(asked, 0);

        gate.setSession(Facts { true, true, true, false, true });
        gate.windowBecameActive();
        QCOMPARE(asked, 1);
        gate.windowBecameActive(); // while the first is out
        QCOMPARE(asked, 1);
        answer->finish();
        QCoreApplication::processEvents();
        gate.windowBecameActive();
        QCOMPARE(asked, 2);
        QCOMPARE(gate.activationRefreshes(), 2);
        answer->finish();
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(tst_WelcomeGateModel)
#include "tst_WelcomeGateModel.moc"
