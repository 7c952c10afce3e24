/*
 * Drives the feedback form's model without a window, using a hand-moved clock and a recorder in
 * place of the real reporter. init() rebuilds the clock, recorder and close counter before each
 * test and each data row. A test then builds a model through form(), types into it, sends or
 * closes, and reads the results from the recorder and the counter. Delayed closes need two steps:
 * advance the clock, then let the event loop run.
 */
#include "FeedbackRecorder.h"

#include "platform/ManualClock.h"
#include "settings/FeedbackFormModel.h"
#include "telemetry/CrashReporting.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// Used both as the input and as the expected value, so feedbackPng must yield the same bytes on
// every call.
QByteArray pngScreenshot() { return feedbackPng(QSize(40, 30), Qt::darkGreen); }

} // namespace

// The feedback form's rules, headless: when it can send, what it hands the
// reporter, and how it closes.
class TestFeedbackFormModel : public QObject
{
    Q_OBJECT
    // Each test has a clock of its own, so a close still waiting from an
    // earlier test never reaches this one.
    std::unique_ptr<ManualClock> m_clockOwner;
    FeedbackRecorder m_recorder;
    // Shared with the close callbacks, which may run after the model that was given them is
    // destroyed.
    std::shared_ptr<int> m_closeCount;

    ManualClock &clock() { return *m_clockOwner; }
    int closes() const { return *m_closeCount; }

    std::unique_ptr<FeedbackFormModel> form(std::optional<QByteArray> screenshot = std::nullopt)
    {
        // The callback copies the shared pointer instead of capturing this. A late close therefore
        // always has a live counter, and one left from an earlier test adds to that test's
        // counter, not to the current one.
        return std::make_unique<FeedbackFormModel>(m_recorder.reporter(), clock(),
                                                   std::move(screenshot),
                                                   [count = m_closeCount] { ++*count; });
    }

private Q_SLOTS:
    void init()
    {
        m_clockOwner = std::make_unique<ManualClock>();
        // A fresh recorder lets the tests compare absolute record counts and use first() without
        // earlier sends in the way.
        m_recorder = FeedbackRecorder();
        m_closeCount = std::make_shared<int>(0);
    }

    void sendEnabled_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("a message") << true << u"It crashed"_qs << true;
        QTest::newRow("empty") << true << QString() << false;
        QTest::newRow("only spaces and line breaks") << true << u"  \n\t \n"_qs << false;
        QTest::newRow("a single space is not a message") << true << u" "_qs << false;
        QTest::newRow("reporting off, whatever is typed") << false << u"It crashed"_qs << false;
    }
    void sendEnabled()
    {
        QFETCH(bool, running);
        QFETCH(QString, message);
        // The running state is set before the model is built, so the model sees it from the start.
        QFETCH(bool, enabled);
        *m_recorder.running = running;
        auto model = form();
        model->setMessage(message);
        QCOMPARE(model->reportingRunning(), running);
        QCOMPARE(model->sendEnabled(), enabled);
        // send() is called even when the form is disabled, because the rule must hold in the model
        // and not just in a greyed-out button. The row with a single space expects 0 records and
        // an unsent form; "It crashed" with reporting on expects 1.
        model->send();
        QCOMPARE(m_recorder.records->size(), enabled ? 1 : 0);
        QCOMPARE(model->isSent(), enabled);
    }

    void whatIsSent_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("sentMessage");
        QTest::newRow("trimmed at both ends, inner line breaks kept")
            << u"  \nThe page\nturns twice\n"_qs << QString() << u"The page\nturns twice"_qs;
        QTest::newRow("the e-mail as typed (the reporter trims it)")
            << u"Hi"_qs << u" me@example.org "_qs << u"Hi"_qs;
        QTest::newRow("an e-mail that is no address is passed on")
            << u"Hi"_qs << u"someone"_qs << u"Hi"_qs;
    }
    void whatIsSent()
    {
        QFETCH(QString, message);
        QFETCH(QString, email);
        QFETCH(QString, sentMessage);
        auto model = form();
        model->setMessage(message);
        model->setEmail(email);
        model->send();
        QCOMPARE(m_recorder.records->size(), 1);
        const auto &record = m_recorder.records->first();
        QCOMPARE(record.message, sentMessage);
        // value_or makes a missing e-mail equal to an empty one, so the first row passes whichever
        // of the two the reporter records.
        QCOMPARE(record.email.value_or(QString()), email);
        QVERIFY(!record.screenshot);
    }

    void sentOnceThenClosedAfterASecond()
    {
        auto model = form();
        model->setMessage(u"Twice?"_qs);
        model->send();
        // The second call finds the form already sent and must add no record.
        model->send();
        QCOMPARE(m_recorder.records->size(), 1);
        QVERIFY(model->isSent());
        QVERIFY(!model->isSending());
        QVERIFY(!model->sendEnabled());
        QCOMPARE(closes(), 0);
        // 999 ms is one short of the delay. Running the event loop before the check gives a close
        // that was queued too early the chance to show itself; the last millisecond then makes the
        // full 1000.
        clock().advance(999ms);
        QCoreApplication::processEvents();
        QCOMPARE(closes(), 0);
        clock().advance(1ms);
        QTRY_COMPARE(closes(), 1);
    }

    void theDelayedCloseRunsAfterTheFormHasGone()
    {
        auto model = form();
        model->setMessage(u"Bye"_qs);
        model->send();
        // Destroying the model before the clock moves shows that the pending close does not depend
        // on the model being alive.
        model.reset();
        clock().advance(FeedbackFormModel::closeDelay);
        QTRY_COMPARE(closes(), 1);
    }

    void screenshotAttachedOnlyWhenChosen()
    {
        auto model = form(pngScreenshot());
        QVERIFY(model->hasScreenshot());
        QVERIFY(!model->attachScreenshot());
        model->setMessage(u"Look"_qs);
        model->setAttachScreenshot(true);
        // Ticked and then unticked: the last choice counts, so the record carries no screenshot.
        model->setAttachScreenshot(false);
        model->send();
        QVERIFY(!m_recorder.records->first().screenshot);

        // Both forms report to the same recorder, so the first send is records->first() and this
        // one is records->last().
        auto attached = form(pngScreenshot());
        attached->setMessage(u"Look"_qs);
        attached->setAttachScreenshot(true);
        attached->send();
        QCOMPARE(m_recorder.records->last().screenshot.value_or(QByteArray()), pngScreenshot());
    }

    void aScreenshotThatIsNoImageIsNeverAttached()
    {
        // Bytes are supplied but cannot be decoded as an image. The model then acts as if it had
        // none, and setAttachScreenshot(true) has no effect.
        auto model = form(QByteArray("not an image"));
        QVERIFY(!model->hasScreenshot());
        model->setAttachScreenshot(true);
        QVERIFY(!model->attachScreenshot());
        model->setMessage(u"Look"_qs);
        model->send();
        QVERIFY(!m_recorder.records->first().screenshot);
    }

    void closingSendsNothing()
    {
        auto model = form();
        model->setMessage(u"Never mind"_qs);
        model->close();
        // Unlike the close after sending, this one is immediate: neither the clock nor the event
        // loop has run.
        QCOMPARE(closes(), 1);
        QVERIFY(m_recorder.records->isEmpty());
    }

    void theApplicationsReporterFollowsCrashReporting()
    {
        // Not started in tests: the form's warning shows and nothing is sent.
        QVERIFY(!CrashReporting::isStarted());
        // Uses the application's own reporter instead of the recorder, so the outcome is read from
        // the model alone.
        FeedbackFormModel model(FeedbackReporter::crashReporting(), clock(), std::nullopt, {});
        model.setMessage(u"Hello"_qs);
        QVERIFY(!model.reportingRunning());
        QVERIFY(!model.sendEnabled());
        model.send();
        QVERIFY(!model.isSent());
    }
};

// Creates a QCoreApplication, enough for the event loop the delayed close needs. The moc include
// that follows is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFeedbackFormModel)
#include "tst_FeedbackFormModel.moc"
