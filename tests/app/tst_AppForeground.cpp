/*
 * Checks when the app counts as being in the foreground and how that state is announced. The rule
 * is tried first as a pure function over hand-made facts, then through an object that reads its
 * facts again on refresh(), and last against a real window. In the tests that count posts, the
 * notification centre comes first, the counter next and the observed object last, so a post made
 * during construction would be counted too.
 */
#include "Drain.h"
#include "TestHome.h"
#include "platform/AppForeground.h"
#include "platform/NotificationCenter.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

using namespace folivo;

using Facts = AppForeground::Facts;
using WindowFacts = AppForeground::WindowFacts;
// The test table carries Facts through QVariant, which needs the type registered; the macro has to
// stand at global scope.
Q_DECLARE_METATYPE(Facts)

namespace {
// The positional flags read visible, minimised, exposed.
const WindowFacts kShown { true, false, true };
// Visible and exposed stay true, so only the minimised flag can disqualify this window.
const WindowFacts kMinimized { true, true, true };
const WindowFacts kCovered { true, false, false }; // not exposed
const WindowFacts kHiddenWindow { false, false, false };

// Counts the posts of the foreground change on a centre.
struct PostCounter
{
    // The observer captures this, so a counter must not be copied or moved while the centre can
    // still post.
    explicit PostCounter(NotificationCenter &center)
    {
        center.addObserver(AppForeground::foregroundDidChange, nullptr,
                           [this](const Notification &n) {
                               // Counted before the checks: a failing QVERIFY leaves only the
                               // lambda, and the total stays right.
                               ++count;
                               QVERIFY(!n.object.isValid());
                               QVERIFY(n.userInfo.isEmpty());
                           });
    }
    int count = 0;
};
} // namespace

class TestAppForeground : public QObject
{
    Q_OBJECT
private:
    TestHome m_home;

private Q_SLOTS:
    void rule_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<bool>("foreground");
        // Facts reads active, hidden, then the windows.
        QTest::newRow("active with a shown window") << Facts { true, false, { kShown } } << true;
        QTest::newRow("inactive") << Facts { false, false, { kShown } } << false;
        QTest::newRow("active but hidden") << Facts { true, true, { kShown } } << false;
        QTest::newRow("active, every window minimised")
            << Facts { true, false, { kMinimized, kMinimized } } << false;
        QTest::newRow("active, only window covered")
            << Facts { true, false, { kCovered } } << false;
        QTest::newRow("active, no window") << Facts { true, false, {} } << false;
        QTest::newRow("active, only hidden windows")
            << Facts { true, false, { kHiddenWindow } } << false;
        // The qualifying window stands last, so a rule that looked only at the first one would
        // fail here.
        QTest::newRow("a later window qualifies")
            << Facts { true, false, { kHiddenWindow, kMinimized, kCovered, kShown } } << true;
    }
    void rule()
    {
        QFETCH(Facts, facts);
        QFETCH(bool, foreground);
        QCOMPARE(AppForeground::computeIsForeground(facts), foreground);
    }

    void postsOncePerChange()
    {
        NotificationCenter center;
        PostCounter posts(center);
        Facts facts { false, false, { kMinimized } };
        // The source captures facts by reference. Editing the struct has no effect until refresh()
        // reads it again.
        AppForeground foreground(center, [&facts] { return facts; });
        QVERIFY(!foreground.isForeground());

        // Activated while every window is minimised: still background, nothing posted.
        facts.active = true;
        foreground.refresh();
        QVERIFY(!foreground.isForeground());
        QCOMPARE(posts.count, 0);

        facts.windows = { kShown };
        foreground.refresh();
        QVERIFY(foreground.isForeground());
        QCOMPARE(posts.count, 1);
        foreground.refresh(); // nothing changed
        QCOMPARE(posts.count, 1);

        // Hiding: background, one post; unhiding with a visible window: foreground, one post.
        facts.hidden = true;
        foreground.refresh();
        QVERIFY(!foreground.isForeground());
        QCOMPARE(posts.count, 2);
        facts.active = false; // resigning while already in the background
        foreground.refresh();
        QCOMPARE(posts.count, 2);
        // Active returns and hidden clears in one step, so a single refresh moves the count from 2
        // to 3.
        facts = Facts { true, false, { kShown } };
        foreground.refresh();
        QVERIFY(foreground.isForeground());
        QCOMPARE(posts.count, 3);
    }

    void firstValueIsNotPosted()
    {
        NotificationCenter center;
        PostCounter posts(center);
        AppForeground foreground(center, [] { return Facts { true, false, { kShown } }; });
        QVERIFY(foreground.isForeground());
        QCOMPARE(posts.count, 0);
    }

    void followsTheApplicationsWindows()
    {
        NotificationCenter center;
        PostCounter posts(center);
        // With no source given, the object follows the running application, which has no shown
        // window yet.
        AppForeground foreground(center);
        QSignalSpy changes(&foreground, &AppForeground::foregroundChanged);
        QVERIFY(!foreground.isForeground());

        QWindow window;
        window.resize(320, 240);
        window.show();
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Window system events arrive asynchronously, so the state is polled while the event loop
        // runs.
        QTRY_VERIFY(foreground.isForeground());
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        QCOMPARE(posts.count, 1);

        window.showMinimized();
        QTRY_VERIFY(!foreground.isForeground());
        QCOMPARE(posts.count, 2);

        window.showNormal();
        window.requestActivate();
        QTRY_VERIFY(foreground.isForeground());
        QCOMPARE(posts.count, 3);

        window.hide();
        QTRY_VERIFY(!foreground.isForeground());
        // Whatever the window system still had to say is heard: still one post per change.
        QVERIFY(Drain::windowSystem());
        // The four changes are shown, minimised, restored and hidden; the signal and the
        // notification must agree on them.
        QCOMPARE(posts.count, 4);
        QCOMPARE(changes.count(), 4);
    }
};

QTEST_MAIN(TestAppForeground)
#include "tst_AppForeground.moc"
