/*
 * Drives the real feedback dialog with simulated keys and clicks, and renders its states in light
 * and dark. init() builds the services with a manual clock, then a visible main window; open()
 * adds the dialog as that window's child and wires it to the recorder and the close counter. Tests
 * act on the widgets and check what was recorded and how often the form closed. Since time stands
 * still until a test advances the clock, the thanks state can be examined at leisure. cleanup()
 * takes everything down in reverse order.
 */
#include "EventLoopWait.h"
#include "FeedbackRecorder.h"
#include "TestServices.h"
#include "WidgetRender.h"

#include "app/AppServices.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/WidgetAppearance.h"
#include "platform/ManualClock.h"
#include "settings/FeedbackView.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QtTest>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

// A failed QVERIFY returns from this helper only; the test is marked as failed, but the caller
// carries on with its next line.
void renderFeedbackBoth(QWidget *widget, const QString &name)
{
    for (const bool dark : { false, true }) {
        WidgetAppearance::pin(widget, dark ? ColorScheme::Dark : ColorScheme::Light);
        // Lets the events caused by the scheme change be handled before the picture is taken.
        QCoreApplication::processEvents();
        QVERIFY(!renderWidget(widget, name, dark).isNull());
    }
    // Passing no scheme ends the pinning, so the rest of the test does not stay in dark.
    WidgetAppearance::pin(widget, std::nullopt);
}

QByteArray feedbackScreenshot() { return feedbackPng(QSize(320, 200), QColor(0x2a, 0x4d, 0x69)); }

} // namespace

// The feedback form as a person uses it: typing, Ctrl+Return and the
// buttons, against a recording reporter.
class TestFeedbackView : public QObject
{
    Q_OBJECT
    std::unique_ptr<TestServices> m_root;
    std::unique_ptr<QMainWindow> m_window;
    FeedbackRecorder m_recorder;
    int m_closes = 0;

    // Returns null when the dialog is not exposed in time, so callers check the pointer before
    // using it. The main window owns the dialog as its parent. Tests still read the dialog after
    // it has closed, so closing must not delete it.
    FeedbackView *open(std::optional<QByteArray> screenshot = std::nullopt)
    {
        auto *view = new FeedbackView(
            m_root->root().design(), m_root->manualClock(), m_recorder.reporter(),
            std::move(screenshot), [this] { ++m_closes; }, m_window.get());
        view->open();
        if (!QTest::qWaitForWindowExposed(view))
            return nullptr;
        return view;
    }

private Q_SLOTS:
    void init()
    {
        TestServices::Options options;
        // Must be set before TestServices is built, because open() and the tests use its manual
        // clock.
        options.manualClock = true;
        m_root = std::make_unique<TestServices>(options);
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_recorder = FeedbackRecorder();
        m_closes = 0;
    }
    void cleanup()
    {
        // The window goes first: its child dialog was built with the design and clock that belong
        // to m_root.
        m_window.reset();
        m_root.reset();
    }

    void typedAndSentWithTheKeyboard()
    {
        FeedbackView *view = open();
        QVERIFY(view);
        QCOMPARE(view->width(), 460);
        QVERIFY(!view->warningRow()->isVisible());
        QVERIFY(!view->sendButton()->isEnabled());
        renderFeedbackBoth(view, QStringLiteral("feedback-form"));

        // The steps below leave a space, "Pages skip" and a line break in the editor. The recorded
        // message is expected to be just "Pages skip", so the trimming is checked through the real
        // editor too.
        view->messageEditor()->setFocus();
        QTest::keyClick(view->messageEditor(), Qt::Key_Space);
        // A space hides the placeholder but is no message.
        QVERIFY(!view->sendButton()->isEnabled());
        QTest::keyClicks(view->messageEditor(), QStringLiteral("Pages skip"));
        QTest::keyClick(view->messageEditor(), Qt::Key_Return);
        QVERIFY(view->sendButton()->isEnabled());
        QTest::keyClicks(view->emailField(), QStringLiteral("me@example.org"));
        renderFeedbackBoth(view, QStringLiteral("feedback-form-typed"));

        QTest::keyClick(view->messageEditor(), Qt::Key_Return, Qt::ControlModifier);
        // Checked without waiting: the record must exist as soon as the key press has been
        // handled.
        QCOMPARE(m_recorder.records->size(), 1);
        QCOMPARE(m_recorder.records->first().message, QStringLiteral("Pages skip"));
        QCOMPARE(m_recorder.records->first().email.value_or(QString()), u"me@example.org"_qs);
        // The thanks state; a second Ctrl+Return and Escape do nothing.
        FOLIVO_TRY_VERIFY(view->thanksState()->isVisible());
        // The clock has not moved since sending, so the form cannot close by itself while it is
        // being rendered.
        renderFeedbackBoth(view, QStringLiteral("feedback-thanks"));
        QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Escape);
        QCOMPARE(m_recorder.records->size(), 1);
        QVERIFY(view->isVisible());
        QCOMPARE(m_closes, 0);
        // It closes by itself about a second later.
        m_root->manualClock().advance(1s);
        // The clock only makes the close due; the callback may still need a turn of the event
        // loop, hence the wait.
        FOLIVO_TRY_COMPARE(m_closes, 1);
        QVERIFY(!view->isVisible());
    }

    void reportingOffShowsTheWarningAndSendsNothing()
    {
        *m_recorder.running = false;
        // Reporting was switched off before opening, so the warning is expected from the first
        // display.
        FeedbackView *view = open();
        QVERIFY(view);
        QVERIFY(view->warningRow()->isVisible());
        QTest::keyClicks(view->messageEditor(), QStringLiteral("Hello"));
        QVERIFY(!view->sendButton()->isEnabled());
        // Both ways of sending are tried, the disabled button and the shortcut, and neither may
        // reach the recorder.
        QTest::mouseClick(view->sendButton(), Qt::LeftButton);
        QTest::keyClick(view->messageEditor(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(m_recorder.records->isEmpty());
        QVERIFY(!view->thanksState()->isVisible());
        renderFeedbackBoth(view, QStringLiteral("feedback-form-reporting-off"));
        // Escape still closes it, with nothing sent.
        QTest::keyClick(view->messageEditor(), Qt::Key_Escape);
        FOLIVO_TRY_COMPARE(m_closes, 1);
        QVERIFY(!view->isVisible());
    }

    void cancelAndTheCloseButtonClose_data()
    {
        QTest::addColumn<bool>("viaCancel");
        QTest::newRow("Cancel") << true;
        QTest::newRow("close button") << false;
    }
    void cancelAndTheCloseButtonClose()
    {
        QFETCH(bool, viaCancel);
        FeedbackView *view = open();
        QVERIFY(view);
        QTest::keyClicks(view->messageEditor(), QStringLiteral("Discard me"));
        QTest::mouseClick(viaCancel ? view->cancelButton() : view->closeButton(), Qt::LeftButton);
        // The clock has not been advanced, so closing by hand must not wait for the delay that
        // follows a send.
        FOLIVO_TRY_COMPARE(m_closes, 1);
        QVERIFY(m_recorder.records->isEmpty());
        // Once, however it closed.
        m_root->manualClock().advance(2s);
        // Two seconds is past the one-second delay, so a second close still waiting would have run
        // by now and made the count 2.
        QCoreApplication::processEvents();
        QCOMPARE(m_closes, 1);
    }

    void aScreenshotIsAttachedOnlyWhenTicked()
    {
        FeedbackView *view = open(feedbackScreenshot());
        QVERIFY(view);
        // The row exists only when the form got a usable screenshot, so the pointer is checked
        // before its state.
        QVERIFY(view->attachRow());
        QVERIFY(!view->attachRow()->isChecked());
        QVERIFY(!view->thumbnail()->isVisible());
        QTest::mouseClick(view->attachRow(), Qt::LeftButton);
        QVERIFY(view->thumbnail()->isVisible());
        // The source picture is 200 pixels high, so it has to be scaled down to stay within 110.
        QVERIFY(view->thumbnail()->pixmap().height() <= 110);
        renderFeedbackBoth(view, QStringLiteral("feedback-form-screenshot"));
        QTest::keyClicks(view->messageEditor(), QStringLiteral("See the picture"));
        QTest::mouseClick(view->sendButton(), Qt::LeftButton);
        QCOMPARE(m_recorder.records->size(), 1);
        // The record must hold the original PNG bytes, not the reduced thumbnail.
        QCOMPARE(m_recorder.records->first().screenshot.value_or(QByteArray()),
                 feedbackScreenshot());
    }

    void withoutAScreenshotTheBlockIsAbsent()
    {
        // Undecodable bytes count as no screenshot. The accessors must then return null, which
        // means the widgets are not merely hidden.
        FeedbackView *view = open(QByteArray("garbage"));
        QVERIFY(view);
        QVERIFY(!view->attachRow());
        QVERIFY(!view->thumbnail());
    }
};

// Creates a full QApplication, which widgets require.
QTEST_MAIN(TestFeedbackView)
#include "tst_FeedbackView.moc"
