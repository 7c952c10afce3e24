/*
 * Drives the dialog queue with no window at all. The first spec presented becomes current, later
 * ones wait in queue(), and dismiss() brings the next one forward. Hosts are counted by id, and
 * when none is left a clean-up on a later turn of the event loop cancels what is pending, so the
 * tests poll or drain events before they judge the result. Holding the centre is a separate count
 * that stops waiting dialogs from being shown. Every test makes its own centre, so no queue, host
 * or hold carries over.
 */
#include "design/LivoDialogCenter.h"

#include "Drain.h"
#include "TestHome.h"

#include <QSignalSpy>
#include <QtTest>

using namespace folivo;

// The queue of the dialog centre with hosts coming and going.
class TestLivoDialogCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void presentsInOrder();
    void dismissWithEmptyQueueClears();
    void sameSpecTwiceBecomesCurrentTwice();
    void hostCountsNeedMatchingUnregistrations();
    void unknownHostUnregisterCountsAsOne();
    void lastHostLeavingCancelsAllInOrder();
    void hostReturningWithinTheTurnKeepsDialogs();
    void dialogWaitsForAHost();
    void secondHostKeepsDialogs();
    void followUpQueuesBehindWaitingDialogs();
    void heldCentreShowsNothingUntilTheLastRelease();

private:
    static LivoDialogSpec spec(const QString &title, QStringList *log = nullptr);
    TestHome m_home;
};

// Builds a spec whose two cancel callbacks write different words to the log, so a test can tell
// which one ran and in what order. Without a log no callback is set.
LivoDialogSpec TestLivoDialogCenter::spec(const QString &title, QStringList *log)
{
    LivoDialogSpec s;
    s.title = title;
    s.cancelTitle = QStringLiteral("Cancel");
    if (log) {
        // The title is copied but the log is held by pointer, so the list must be alive whenever
        // the centre calls back.
        s.onCancel = [log, title] { log->append(QStringLiteral("cancel ") + title); };
        s.onCancelOutcome = [log, title](const LivoDialogSpec::Outcome &) {
            log->append(QStringLiteral("outcome ") + title);
        };
    }
    return s;
}

void TestLivoDialogCenter::presentsInOrder()
{
    LivoDialogCenter center;
    QSignalSpy changed(&center, &LivoDialogCenter::currentChanged);
    center.present(spec("one"));
    center.present(spec("two"));
    center.present(spec("three"));
    // Only the first present() changes the current dialog. The other two just join the queue, so
    // the signal count stays at 1.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(center.current()->title, QStringLiteral("one"));
    QCOMPARE(center.queue().size(), 2);
    center.dismiss();
    QCOMPARE(center.current()->title, QStringLiteral("two"));
    center.dismiss();
    QCOMPARE(center.current()->title, QStringLiteral("three"));
    QVERIFY(center.queue().isEmpty());
}

void TestLivoDialogCenter::dismissWithEmptyQueueClears()
{
    LivoDialogCenter center;
    center.present(spec("only"));
    // With nothing queued, dismiss() leaves no current dialog instead of keeping the old one.
    center.dismiss();
    QVERIFY(!center.current());
    // A dismiss with nothing on screen is harmless.
    center.dismiss();
    QVERIFY(!center.current());
}

void TestLivoDialogCenter::sameSpecTwiceBecomesCurrentTwice()
{
    LivoDialogCenter center;
    const LivoDialogSpec s = spec("twice");
    center.present(s);
    center.present(s);
    // The same spec, id included, is not merged with the one on screen: one copy is current and
    // one waits.
    QCOMPARE(center.queue().size(), 1);
    center.dismiss();
    QCOMPARE(center.current()->id, s.id);
    center.dismiss();
    QVERIFY(!center.current());
}

void TestLivoDialogCenter::hostCountsNeedMatchingUnregistrations()
{
    LivoDialogCenter center;
    const QUuid host = QUuid::createUuid();
    center.registerHost(host);
    center.registerHost(host);
    // The stack lists a host once however often it registers, while hostCount() keeps the number.
    // Two registrations give one entry and a count of 2, and the entry goes only when the count
    // reaches 0.
    QCOMPARE(center.hostStack(), QList<QUuid> { host });
    QCOMPARE(center.hostCount(host), 2);
    center.unregisterHost(host);
    QCOMPARE(center.hostStack(), QList<QUuid> { host });
    center.unregisterHost(host);
    QVERIFY(center.hostStack().isEmpty());
    QCOMPARE(center.hostCount(host), 0);
}

void TestLivoDialogCenter::unknownHostUnregisterCountsAsOne()
{
    LivoDialogCenter center;
    QStringList log;
    center.present(spec("pending", &log));
    // No host was ever registered, yet this call still sets off the clean-up, just as the last
    // real host leaving does.
    center.unregisterHost(QUuid::createUuid());
    // The clean-up runs on the next turn and cancels the dialog.
    QVERIFY(center.current());
    // Polls because the cancel comes from the event loop. The exact list also shows that the
    // outcome callback did not run.
    QTRY_COMPARE(log, QStringList { "cancel pending" });
    QVERIFY(!center.current());
}

void TestLivoDialogCenter::lastHostLeavingCancelsAllInOrder()
{
    LivoDialogCenter center;
    QStringList log;
    const QUuid host = QUuid::createUuid();
    center.registerHost(host);
    center.present(spec("first", &log));
    center.present(spec("second", &log));
    center.present(spec("third", &log));
    // Takes the only host away. The dialog on screen is cancelled first, then the queue from front
    // to back.
    center.unregisterHost(host);
    QTRY_COMPARE(log, (QStringList { "cancel first", "cancel second", "cancel third" }));
    QVERIFY(!center.current());
    QVERIFY(center.queue().isEmpty());
    // Each onCancel ran once; onCancelOutcome never on this path.
    QVERIFY(Drain::events(&center));
    // More events have run by now, so a second round of cancelling would have made the log longer
    // than 3.
    QCOMPARE(log.size(), 3);
}

void TestLivoDialogCenter::hostReturningWithinTheTurnKeepsDialogs()
{
    LivoDialogCenter center;
    QStringList log;
    const QUuid host = QUuid::createUuid();
    center.registerHost(host);
    center.present(spec("kept", &log));
    // Leaving does not cancel at once. Whether a host exists is what counts when the clean-up runs
    // on the next turn.
    center.unregisterHost(host);
    // The window's content is rebuilt: a host registers before the next turn.
    center.registerHost(QUuid::createUuid());
    QVERIFY(Drain::events(&center));
    // The new host has another id, so any registered host is enough to keep the dialogs.
    QVERIFY(log.isEmpty());
    QCOMPARE(center.current()->title, QStringLiteral("kept"));
}

void TestLivoDialogCenter::dialogWaitsForAHost()
{
    LivoDialogCenter center;
    QStringList log;
    center.present(spec("waiting", &log));
    // Presenting without a host does not start a clean-up by itself. Only an unregistration does,
    // as the unknown host test shows.
    QVERIFY(Drain::events(&center));
    QVERIFY(center.current());
    QVERIFY(log.isEmpty());
    const QUuid host = QUuid::createUuid();
    QSignalSpy stack(&center, &LivoDialogCenter::hostStackChanged);
    center.registerHost(host);
    // The spy was made just before the registration, so this counts that one change of the stack.
    QCOMPARE(stack.count(), 1);
    QCOMPARE(center.current()->title, QStringLiteral("waiting"));
}

void TestLivoDialogCenter::secondHostKeepsDialogs()
{
    LivoDialogCenter center;
    QStringList log;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    center.registerHost(a);
    center.registerHost(b);
    QCOMPARE(center.hostStack(), (QList<QUuid> { a, b }));
    center.present(spec("shared", &log));
    // The host that came first leaves, but one remains, so nothing is cancelled and the stack
    // shrinks to the second.
    center.unregisterHost(a);
    QVERIFY(Drain::events(&center));
    QVERIFY(log.isEmpty());
    QCOMPARE(center.hostStack(), QList<QUuid> { b });
    QVERIFY(center.current());
}

// A sheet outside the centre holds it: dialogs wait, in order, until the
// last of two holders lets go; a dialog already shown is not taken away.
void TestLivoDialogCenter::heldCentreShowsNothingUntilTheLastRelease()
{
    LivoDialogCenter center;
    QSignalSpy changed(&center, &LivoDialogCenter::currentChanged);
    center.present(spec("shown"));
    // Holds are counted: two of them need two releases before a waiting dialog may show.
    center.hold();
    center.hold();
    center.present(spec("one"));
    center.present(spec("two"));
    QCOMPARE(center.current()->title, QStringLiteral("shown"));
    // While held, dismiss() clears the screen but does not bring the next dialog forward, so both
    // stay queued.
    center.dismiss();
    QVERIFY(!center.current());
    QCOMPARE(center.queue().size(), 2);
    center.release();
    QVERIFY(!center.current());
    // One signal for showing the first dialog and one for clearing it. The first release adds
    // none, and the last one makes it 3 by showing "one".
    QCOMPARE(changed.count(), 2);
    center.release();
    QCOMPARE(center.current()->title, QStringLiteral("one"));
    QCOMPARE(changed.count(), 3);
    // A release too many changes nothing.
    center.release();
    center.dismiss();
    QCOMPARE(center.current()->title, QStringLiteral("two"));
    QVERIFY(!center.isHeld());
}

void TestLivoDialogCenter::followUpQueuesBehindWaitingDialogs()
{
    LivoDialogCenter center;
    center.present(spec("asking"));
    center.present(spec("waiting one"));
    center.present(spec("waiting two"));
    // What the dialog view does for an action: dismiss, then perform, which
    // presents a follow-up.
    center.dismiss();
    center.present(spec("follow-up"));
    // The dismiss had already made "waiting one" current, so the follow-up went to the end, behind
    // "waiting two". That leaves two in the queue.
    QCOMPARE(center.current()->title, QStringLiteral("waiting one"));
    QCOMPARE(center.queue().size(), 2);
    QCOMPARE(center.queue().last().title, QStringLiteral("follow-up"));
    // With nothing waiting, a follow-up shows at once.
    LivoDialogCenter lone;
    lone.present(spec("asking"));
    lone.dismiss();
    lone.present(spec("follow-up"));
    QCOMPARE(lone.current()->title, QStringLiteral("follow-up"));
}

// The clean-up needs an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestLivoDialogCenter)
#include "tst_LivoDialogCenter.moc"
