/*
 * Pins down the delivery rules of NotificationCenter: which observers a post reaches, on which
 * thread and when they run, and what ends their registration. A plain post runs its observers
 * before it returns, on the calling thread. postOnMain, and ContextThread delivery from a foreign
 * thread, go through the main event loop instead, so those tests let it turn before they expect a
 * call. Each test builds its own center, so no observer carries over from one to the next.
 */
#include "TestHome.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

using namespace folivo;

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_home = std::make_unique<TestHome>(); }

    void deliversByNameWithObjectAndUserInfo()
    {
        NotificationCenter center;
        QObject context;
        QList<Notification> got;
        QList<Notification> all;
        center.addObserver("folivo.library.didChange", &context,
                           [&](const Notification &n) { got.append(n); });
        center.addObserver(QString(), &context, [&](const Notification &n) { all.append(n); });

        // Three posts: the first two match the name, so got receives two, while the observer with
        // the empty name receives all three.
        center.post("folivo.library.didChange");
        center.post("folivo.library.didChange", QStringLiteral("user-0011223344556677"),
                    { { "reason", "cover" } });
        center.post("folivoBookCoverDidChange", QStringLiteral("user-1"));

        QCOMPARE(got.size(), 2);
        // A post without an object must deliver an invalid value, not an empty string, so
        // observers can tell the two apart.
        QVERIFY(!got[0].object.isValid());
        QCOMPARE(got[1].object.toString(), QStringLiteral("user-0011223344556677"));
        QCOMPARE(got[1].userInfo.value("reason").toString(), QStringLiteral("cover"));
        QCOMPARE(all.size(), 3); // an empty name observes every post
        QCOMPARE(all[2].name, QStringLiteral("folivoBookCoverDidChange"));
    }

    void deliveryIsSynchronousOnThePostingThread()
    {
        NotificationCenter center;
        QObject context; // lives on the main thread
        QThread *deliveredOn = nullptr;
        center.addObserver("n", &context,
                           [&](const Notification &) { deliveredOn = QThread::currentThread(); });
        std::unique_ptr<QThread> poster(QThread::create([&] { center.post("n"); }));
        poster->start();
        // Waiting for the thread first makes it safe to read deliveredOn here. The main event loop
        // has not turned by then, so a queued delivery would still have left it null.
        QVERIFY(poster->wait(5000));
        QCOMPARE(deliveredOn, poster.get());
    }

    void contextThreadDeliveryIsQueuedToTheContext()
    {
        NotificationCenter center;
        QObject context;
        QThread *deliveredOn = nullptr;
        int calls = 0;
        center.addObserver(
            "n", &context,
            [&](const Notification &) {
                deliveredOn = QThread::currentThread();
                ++calls;
            },
            NotificationCenter::Delivery::ContextThread);
        std::unique_ptr<QThread> poster(QThread::create([&] { center.post("n"); }));
        poster->start();
        // wait() blocks without handling events, so the queued call cannot slip in before the
        // count is compared with 0.
        QVERIFY(poster->wait(5000));
        QCOMPARE(calls, 0); // not yet: queued to the main thread
        // QTRY_COMPARE runs the event loop while it waits, and that is what carries out the queued
        // call.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(deliveredOn, QThread::currentThread());

        center.post("n"); // from the context's own thread: at once
        QCOMPARE(calls, 2);
    }

    void postOnMainIsAsynchronousAndLandsOnMain()
    {
        NotificationCenter center;
        QObject context;
        QStringList order;
        QThread *deliveredOn = nullptr;
        center.addObserver("n", &context, [&](const Notification &n) {
            order.append(n.object.toString());
            deliveredOn = QThread::currentThread();
        });
        // Even when called on the main thread, postOnMain must not deliver at once: "after post"
        // has to be recorded before "first".
        center.postOnMain("n", QStringLiteral("first"));
        order.append("after post");
        std::unique_ptr<QThread> poster(
            QThread::create([&] { center.postOnMain("n", QStringLiteral("second")); }));
        poster->start();
        // The second post is queued only after the first one, so the expected order is fixed and
        // does not depend on thread timing.
        QVERIFY(poster->wait(5000));
        QTRY_COMPARE(order, (QStringList { "after post", "first", "second" }));
        QCOMPARE(deliveredOn, QThread::currentThread());
    }

    void postOnMainAfterCenterIsGoneIsDropped()
    {
        int calls = 0;
        {
            NotificationCenter center;
            // Without a context no object's lifetime ends this observer, so the test depends on
            // the center's own destruction alone.
            center.addObserver("n", nullptr, [&](const Notification &) { ++calls; });
            center.postOnMain("n");
        }
        // The event loop must turn once here; otherwise the count would be 0 even if the queued
        // post were still alive.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void observersDieWithTheirContext()
    {
        NotificationCenter center;
        int calls = 0;
        auto context = std::make_unique<QObject>();
        center.addObserver("n", context.get(), [&](const Notification &) { ++calls; });
        center.addObserver("n", context.get(), [&](const Notification &) { ++calls; });
        QCOMPARE(center.observerCount(), 2);
        center.post("n");
        QCOMPARE(calls, 2);
        // Destroying the context must drop both of its observers at once, before any event is
        // handled: the count goes from 2 to 0.
        context.reset();
        QCOMPARE(center.observerCount(), 0);
        center.post("n");
        QCOMPARE(calls, 2);
    }

    void removeByTokenAndByContext()
    {
        NotificationCenter center;
        QObject a, b;
        QStringList seen;
        const auto tokenA = center.addObserver("n", &a, [&](const Notification &) { seen << "a"; });
        center.addObserver("n", &b, [&](const Notification &) { seen << "b1"; });
        center.addObserver("n", &b, [&](const Notification &) { seen << "b2"; });
        // A real token is not 0, so 0 can stand for "no observer", as the start value in
        // changesDuringAPost does.
        QVERIFY(tokenA != 0);
        center.removeObserver(tokenA);
        center.removeObserver(tokenA); // twice is harmless
        center.removeObserver(987654); // unknown too
        center.post("n");
        QCOMPARE(seen, (QStringList { "b1", "b2" }));
        // One call removes both observers of b, so the next post adds nothing and seen keeps its
        // two entries.
        center.removeObservers(&b);
        center.post("n");
        QCOMPARE(seen.size(), 2);
        QCOMPARE(center.observerCount(), 0);
    }

    void changesDuringAPost()
    {
        NotificationCenter center;
        QObject context;
        QStringList seen;
        // Declared before the first observer because that lambda captures it by reference and
        // reads it only during the post, when it already holds the real token.
        NotificationCenter::Token second = 0;
        center.addObserver("n", &context, [&](const Notification &) {
            seen << "first";
            center.removeObserver(second); // removed before its turn: not called
            // An observer added during a post waits for the next one. The first post records only
            // "first"; the second records "first" and then the "late" added by the first, while
            // the "late" it adds itself stays silent.
            center.addObserver("n", &context, [&](const Notification &) { seen << "late"; });
        });
        second = center.addObserver("n", &context, [&](const Notification &) { seen << "second"; });
        center.post("n");
        QCOMPARE(seen, QStringList { "first" });
        center.post("n");
        QCOMPARE(seen, (QStringList { "first", "first", "late" }));
    }

    void observerMayPostReentrantly()
    {
        NotificationCenter center;
        QObject context;
        QStringList seen;
        center.addObserver("outer", &context, [&](const Notification &) {
            seen << "outer";
            // The center must not hold a non-recursive lock while it calls observers, or this
            // nested post would deadlock.
            center.post("inner");
        });
        center.addObserver("inner", &context, [&](const Notification &) { seen << "inner"; });
        center.post("outer");
        QCOMPARE(seen, (QStringList { "outer", "inner" }));
    }

    void concurrentPostsAndRemovals()
    {
        NotificationCenter center;
        // Atomic because the four posting threads run the same observers at the same time.
        std::atomic<int> calls { 0 };
        std::vector<std::unique_ptr<QObject>> contexts;
        for (int i = 0; i < 50; ++i) {
            contexts.push_back(std::make_unique<QObject>());
            center.addObserver("n", contexts.back().get(), [&](const Notification &) { ++calls; });
        }
        std::vector<std::unique_ptr<QThread>> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back(QThread::create([&] {
                for (int i = 0; i < 500; ++i)
                    center.post("n");
            }));
            posters.back()->start();
        }
        // Removes every second context, 25 of the 50, while the posters are still running. The
        // context objects stay alive; only their registrations go.
        for (int i = 0; i < 50; i += 2)
            center.removeObservers(contexts[i].get());
        for (auto &p : posters)
            QVERIFY(p->wait(10000));
        QCOMPARE(center.observerCount(), 25);
        // How many calls the race produced cannot be foretold, so the count is taken after all
        // posters have ended and one more post must add exactly 25.
        const int before = calls.load();
        center.post("n");
        QCOMPARE(calls.load(), before + 25);
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_NotificationCenter.moc"
