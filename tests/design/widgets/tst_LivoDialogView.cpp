/*
 * Drives dialogs through real widgets: a spec is presented to a LivoDialogCenter, the
 * LivoDialogHost in each test window shows it as a LivoDialogView, and simulated keys and clicks
 * answer it. The callbacks in the specs write to m_log and m_last, so a test can check which ones
 * ran, in what order and with what outcome. init() and cleanup() give every test its own center
 * and an empty log, so no waiting dialog leaks into the next test. The usual order is
 * openWindow(), present(), then waitForView(), because the view is awaited through the window's
 * host. The remaining tests measure the card and its buttons.
 */
#include "design/LivoDialogCenter.h"
#include "design/widgets/FolivoSelectionRow.h"
#include "design/widgets/GlassSurface.h"
#include "design/widgets/LivoDialogHost.h"
#include "design/widgets/LivoDialogView.h"

#include "Drain.h"
#include "TestHome.h"
#include "TestServices.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace folivo;

// The dialog view's keys, clicks and outcomes, and hosts in several windows.
class TestLivoDialogView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init() before and cleanup() after each test function, and for data-driven tests
    // around each row.
    void init();
    void cleanup();
    void actionButtonPassesOutcomeAfterDismiss();
    void returnInFieldRunsFirstActionEvenDestructive();
    void returnWithoutActionsDoesNothing();
    void escapeCancelsWithOutcome();
    void aNoticeWithoutCancelTitleShowsOnlyItsAnswers();
    void returnWithoutFieldDoesNothing();
    void clickOnDimmedAreaCancelsButNotOnCard();
    void fieldStartsWithInitialTextAndFocus();
    void freshStateForEachDialog();
    void twoWindowsShowTheSameDialog();
    void closingTheOnlyWindowCancels();
    void cardWidthAndWrapping();
    void everyButtonShowsItsWholeTitle_data();
    void everyButtonShowsItsWholeTitle();
    void buttonColoursByRole();

private:
    QWidget *openWindow(QSize size = QSize(640, 480));
    LivoDialogView *waitForView(QWidget *window);
    // Builds the spec with every part in use: field, checkbox, two actions and both cancel
    // callbacks. Tests take parts away or replace them to get their own case.
    LivoDialogSpec specWithField(bool destructiveFirst = false);

    TestServices m_services;
    // Valid only between init() and cleanup(). The spec callbacks read it through this when they
    // run, so they see the center of the current test.
    LivoDialogCenter *m_center = nullptr;
    // Guarded pointers, so a window that is destroyed during a test leaves a null entry instead of
    // a dangling one.
    QList<QPointer<QWidget>> m_windows;
    // One entry per callback call, in call order; comparing the whole list also catches a callback
    // that ran twice or should not have run.
    QStringList m_log;
    LivoDialogSpec::Outcome m_last;
};

void TestLivoDialogView::init()
{
    m_center = new LivoDialogCenter(this);
    m_log.clear();
    m_last = {};
}

void TestLivoDialogView::cleanup()
{
    // Deleting null does nothing, so windows that are already gone need no check. The windows go
    // before the center because their hosts were given a reference to it.
    for (const auto &w : m_windows)
        delete w.data();
    m_windows.clear();
    delete m_center;
    m_center = nullptr;
}

QWidget *TestLivoDialogView::openWindow(QSize size)
{
    auto *window = new QWidget;
    window->resize(size);
    // The host becomes a child of the window, which is how waitForView() finds it and why it is
    // deleted along with the window.
    new LivoDialogHost(m_services->design(), window, *m_center);
    window->show();
    m_windows << window;
    return window;
}

LivoDialogView *TestLivoDialogView::waitForView(QWidget *window)
{
    auto *host = window->findChild<LivoDialogHost *>();
    if (!host)
        return nullptr;
    // Runs the event loop for up to two seconds until the host has a view and that view is
    // visible. A null result means there is no host or the time ran out.
    if (!QTest::qWaitFor([host] { return host->dialogView() && host->dialogView()->isVisible(); },
                         2000))
        return nullptr;
    return host->dialogView();
}

LivoDialogSpec TestLivoDialogView::specWithField(bool destructiveFirst)
{
    LivoDialogSpec spec;
    spec.title = QStringLiteral("New Favorites Folder");
    spec.message = QStringLiteral("Name the folder.");
    // The placeholder comes first, then the initial text; tests that leave the field alone expect
    // "Reading" in the outcome.
    spec.field = LivoDialogSpec::Field { QStringLiteral("Folder name"), QStringLiteral("Reading") };
    spec.checkboxLabel = QStringLiteral("Add the selected books");
    spec.cancelTitle = QStringLiteral("Cancel");
    using Role = LivoDialogSpec::Action::Role;
    spec.actions << LivoDialogSpec::Action::make(
        QStringLiteral("Create"), destructiveFirst ? Role::destructive : Role::normal,
        [this](const LivoDialogSpec::Outcome &o) {
            // Records whether a dialog is current at the moment the action runs. As the answered
            // dialog is dismissed first, 1 means that another one was waiting and has moved up.
            m_log << QStringLiteral("create current=%1").arg(m_center->current().has_value());
            m_last = o;
        });
    spec.actions << LivoDialogSpec::Action::make(QStringLiteral("Other"), Role::normal,
                                                 [this](const LivoDialogSpec::Outcome &o) {
                                                     m_log << QStringLiteral("other");
                                                     m_last = o;
                                                 });
    // Both cancel callbacks are set so the log shows their order: "cancel" comes before "cancel
    // outcome".
    spec.onCancel = [this] { m_log << QStringLiteral("cancel"); };
    spec.onCancelOutcome = [this](const LivoDialogSpec::Outcome &o) {
        m_log << QStringLiteral("cancel outcome");
        m_last = o;
    };
    return spec;
}

void TestLivoDialogView::actionButtonPassesOutcomeAfterDismiss()
{
    QWidget *window = openWindow();
    m_center->present(specWithField());
    LivoDialogView *view = waitForView(window);
    QVERIFY(view);
    // Two actions plus the cancel button, which comes last.
    QCOMPARE(view->buttons().size(), 3);
    QCOMPARE(view->buttons().last()->role(), LivoDialogView::DialogButton::Role::cancel);
    view->field()->setText(QStringLiteral("Essays"));
    QTest::mouseClick(view->checkbox(), Qt::LeftButton);
    QVERIFY(view->checkbox()->isChecked());
    // Index 1 is "Other"; clicking the second action shows that a button runs its own callback and
    // not simply the first one.
    QTest::mouseClick(view->buttons().at(1), Qt::LeftButton);
    QCOMPARE(m_log, QStringList { "other" });
    QCOMPARE(m_last.text, QStringLiteral("Essays"));
    QVERIFY(m_last.isChecked);
    QVERIFY(!m_center->current());
}

void TestLivoDialogView::returnInFieldRunsFirstActionEvenDestructive()
{
    QWidget *window = openWindow();
    m_center->present(specWithField(true));
    // The second dialog has to be queued before Return is pressed, otherwise nothing would be
    // current when the action runs and the log would say current=0.
    m_center->present(specWithField()); // waits behind
    LivoDialogView *view = waitForView(window);
    QTest::keyClick(view->field(), Qt::Key_Return);
    // Dismissed before the action ran: the waiting dialog was already current.
    QCOMPARE(m_log, QStringList { "create current=1" });
    // The field was never edited, so the outcome carries its initial text.
    QCOMPARE(m_last.text, QStringLiteral("Reading"));
    QVERIFY(!m_last.isChecked);
}

void TestLivoDialogView::returnWithoutActionsDoesNothing()
{
    QWidget *window = openWindow();
    LivoDialogSpec spec = specWithField();
    spec.actions.clear();
    m_center->present(spec);
    LivoDialogView *view = waitForView(window);
    QCOMPARE(view->buttons().size(), 1); // only cancel
    QTest::keyClick(view->field(), Qt::Key_Return);
    QVERIFY(m_log.isEmpty());
    // Return must not dismiss the dialog either: with no action to run, it stays current until it
    // is cancelled.
    QVERIFY(m_center->current());
}

void TestLivoDialogView::escapeCancelsWithOutcome()
{
    QWidget *window = openWindow();
    m_center->present(specWithField());
    LivoDialogView *view = waitForView(window);
    view->field()->setText(QStringLiteral("typed"));
    QTest::keyClick(view->field(), Qt::Key_Escape);
    QCOMPARE(m_log, (QStringList { "cancel", "cancel outcome" }));
    // Cancelling still hands over what was typed, not the initial text.
    QCOMPARE(m_last.text, QStringLiteral("typed"));
    QVERIFY(!m_center->current());
}

// A notice that only asks to be acknowledged: one "OK", no blank button
// beside it; Escape still takes it away.
void TestLivoDialogView::aNoticeWithoutCancelTitleShowsOnlyItsAnswers()
{
    QWidget *window = openWindow();
    // Neither a cancel title nor an outcome callback is set, so this also covers cancelling with
    // onCancel alone.
    LivoDialogSpec spec;
    spec.title = QStringLiteral("Books now read in the cloud");
    spec.actions << LivoDialogSpec::Action::make(
        QStringLiteral("OK"), LivoDialogSpec::Action::Role::normal,
        [this](const LivoDialogSpec::Outcome &) { m_log << QStringLiteral("ok"); });
    spec.onCancel = [this] { m_log << QStringLiteral("cancel"); };
    m_center->present(spec);
    LivoDialogView *view = waitForView(window);
    QVERIFY(view);
    QCOMPARE(view->buttons().size(), 1);
    QCOMPARE(view->buttons().first()->text(), QStringLiteral("OK"));
    // There is no field to take the key, so it is sent to the view itself.
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(m_log, QStringList { "cancel" });
    QVERIFY(!m_center->current());
}

void TestLivoDialogView::returnWithoutFieldDoesNothing()
{
    QWidget *window = openWindow();
    LivoDialogSpec spec = specWithField();
    spec.field.reset();
    m_center->present(spec);
    LivoDialogView *view = waitForView(window);
    QVERIFY(!view->field());
    QTest::keyClick(view, Qt::Key_Return);
    // A focused button must not take Return as a click either, so the key is tried on the first
    // action's button as well as on the view.
    QTest::keyClick(view->buttons().first(), Qt::Key_Return);
    QVERIFY(m_log.isEmpty());
    QTest::keyClick(view, Qt::Key_Escape);
    QCOMPARE(m_log, (QStringList { "cancel", "cancel outcome" }));
    // Without a field the outcome's text is empty; comparing QStrings treats null and empty as
    // equal.
    QCOMPARE(m_last.text, QString());
}

void TestLivoDialogView::clickOnDimmedAreaCancelsButNotOnCard()
{
    QWidget *window = openWindow();
    m_center->present(specWithField());
    LivoDialogView *view = waitForView(window);
    // surfaceRect() is in the card widget's own coordinates. Adding the card's position turns it
    // into the view's coordinates, which the clicks below use.
    const QRect surface = view->card()->surfaceRect().toRect().translated(view->card()->pos());
    // Inside the card, away from every control.
    QTest::mouseClick(view, Qt::LeftButton, {}, surface.topLeft() + QPoint(4, 4));
    QVERIFY(m_log.isEmpty());
    // This point is in the dimmed corner of the view, well away from the card.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(m_log, (QStringList { "cancel", "cancel outcome" }));
    QCOMPARE(m_last.text, QStringLiteral("Reading"));
}

void TestLivoDialogView::fieldStartsWithInitialTextAndFocus()
{
    QWidget *window = openWindow();
    window->activateWindow();
    // A widget has keyboard focus only while its window is active, so the focus check below would
    // fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(window));
    m_center->present(specWithField());
    LivoDialogView *view = waitForView(window);
    QCOMPARE(view->field()->text(), QStringLiteral("Reading"));
    QTRY_VERIFY(view->field()->hasFocus());
    QVERIFY(!view->checkbox()->isChecked());
    QCOMPARE(view->field()->placeholderText(), QStringLiteral("Folder name"));
}

void TestLivoDialogView::freshStateForEachDialog()
{
    QWidget *window = openWindow();
    LivoDialogSpec second = specWithField();
    second.title = QStringLiteral("Second");
    LivoDialogSpec first = specWithField();
    // Presents the next dialog from inside the first one's action, the case in which typed text or
    // a ticked box could most easily carry over.
    first.actions[0].perform
        = [this, second](const LivoDialogSpec::Outcome &) { m_center->present(second); };
    m_center->present(first);
    LivoDialogView *view = waitForView(window);
    view->field()->setText(QStringLiteral("changed"));
    QTest::mouseClick(view->checkbox(), Qt::LeftButton);
    QTest::mouseClick(view->buttons().first(), Qt::LeftButton);
    auto *host = window->findChild<LivoDialogHost *>();
    // Asks the host for its view again, as the pointer taken earlier belongs to the first dialog.
    // Waiting for the title makes sure that the second one is on show before its field is read.
    QTRY_VERIFY(host->dialogView() && host->dialogView()->spec().title == QStringLiteral("Second"));
    QCOMPARE(host->dialogView()->field()->text(), QStringLiteral("Reading"));
    QVERIFY(!host->dialogView()->checkbox()->isChecked());
}

void TestLivoDialogView::twoWindowsShowTheSameDialog()
{
    QWidget *a = openWindow();
    QWidget *b = openWindow();
    m_center->present(specWithField());
    LivoDialogView *viewA = waitForView(a);
    LivoDialogView *viewB = waitForView(b);
    QVERIFY(viewA && viewB && viewA != viewB);
    // Two separate views, but one dialog: the shared id ties them together.
    QCOMPARE(viewA->spec().id, viewB->spec().id);
    // Closing one window cancels nothing.
    b->hide();
    QVERIFY(Drain::windowSystem());
    QVERIFY(m_log.isEmpty());
    QVERIFY(m_center->current());
    b->show();
    // The view is fetched afresh after hiding and showing the window, without assuming that the
    // earlier one survived.
    viewB = waitForView(b);
    // An answer in one ends it in both.
    QTest::mouseClick(viewB->buttons().first(), Qt::LeftButton);
    // One answer runs one callback, even though two windows were showing the dialog.
    QCOMPARE(m_log.size(), 1);
    auto *hostA = a->findChild<LivoDialogHost *>();
    QTRY_VERIFY(!hostA->dialogView());
}

void TestLivoDialogView::closingTheOnlyWindowCancels()
{
    QWidget *window = openWindow();
    m_center->present(specWithField());
    LivoDialogSpec queued = specWithField();
    // Gives the waiting dialog its own log entry, so the check below can tell that both were
    // cancelled and in which order.
    queued.onCancel = [this] { m_log << QStringLiteral("cancel queued"); };
    m_center->present(queued);
    QVERIFY(waitForView(window));
    window->close();
    // With the last window gone, the waiting dialog has nowhere to appear and is cancelled too.
    // Both specs also set onCancelOutcome, yet "cancel outcome" is not expected: on this path only
    // onCancel runs.
    QTRY_COMPARE(m_log, (QStringList { "cancel", "cancel queued" }));
    QVERIFY(!m_center->current());
}

void TestLivoDialogView::cardWidthAndWrapping()
{
    QWidget *wide = openWindow(QSize(900, 600));
    LivoDialogSpec spec = specWithField();
    spec.title = QStringLiteral(
        "A rather long title that has to wrap onto more than one line in the card");
    spec.message = QString(QStringLiteral("A long message that goes on. ")).repeated(12);
    m_center->present(spec);
    LivoDialogView *view = waitForView(wide);
    // The card stays 320 wide although the window offers 900.
    QCOMPARE(qRound(view->card()->surfaceRect().width()), 320);
    // One line of text is about one font height and two lines about two, so the limit of 1.5
    // separates a wrapped title from an unwrapped one.
    QVERIFY(view->titleLabel()->height() > view->titleLabel()->fontMetrics().height() * 1.5);
    // The visible surface must lie inside the card widget, because a widget's painting is clipped
    // to its own bounds.
    QVERIFY(view->card()->geometry().contains(
        view->card()->surfaceRect().toRect().translated(view->card()->pos())));
    QVERIFY(view->card()->surfaceRect().height() <= view->height());

    // A narrow window keeps 24 points on each side.
    wide->resize(300, 700);
    // 24 points on each side leave 300 - 48 = 252. The check retries because the new layout may
    // come only after the resize has been processed.
    QTRY_COMPARE(qRound(view->card()->surfaceRect().width()), 300 - 48);
}

// A title that only just fits half the card is stacked, not cut short
// ("Permanently Del…").
void TestLivoDialogView::everyButtonShowsItsWholeTitle_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("permanently delete") << QStringLiteral("Permanently Delete");
    QTest::newRow("short") << QStringLiteral("Delete");
}

void TestLivoDialogView::everyButtonShowsItsWholeTitle()
{
    QFETCH(QString, action);
    QWidget *window = openWindow(QSize(1000, 600));
    LivoDialogSpec spec;
    spec.title = QStringLiteral("Delete this book?");
    spec.cancelTitle = QStringLiteral("Cancel");
    spec.actions << LivoDialogSpec::Action::make(action, LivoDialogSpec::Action::Role::destructive,
                                                 [](const LivoDialogSpec::Outcome &) {});
    m_center->present(spec);
    LivoDialogView *view = waitForView(window);
    QVERIFY(view);
    QCOMPARE(view->buttons().size(), 2);
    for (QAbstractButton *button : view->buttons()) {
        // Measured with the button's own font, as the text would be drawn without being shortened.
        const qreal needed = QFontMetricsF(button->font()).horizontalAdvance(button->text());
        // Requires 12 pixels beyond the text, 6 a side if it is centred: a button 140 wide may
        // hold a title of at most 128.
        QVERIFY2(needed <= button->width() - 12,
                 qPrintable(QStringLiteral("%1: %2 in %3")
                                .arg(button->text())
                                .arg(needed)
                                .arg(button->width())));
    }
    m_center->dismiss();
}

void TestLivoDialogView::buttonColoursByRole()
{
    QWidget *window = openWindow();
    m_center->present(specWithField(true));
    LivoDialogView *view = waitForView(window);
    auto *destructive = view->buttons().first();
    auto *cancel = view->buttons().last();
    QCOMPARE(destructive->role(), LivoDialogView::DialogButton::Role::destructive);
    const QColor restDestructive = destructive->backgroundColor();
    // 0.12 × 255 = 30.6, rounded to 31. The cancel button's 0.07 × 255 = 17.85 gives 18.
    QCOMPARE(restDestructive.alpha(), qRound(0.12 * 255));
    QCOMPARE(cancel->backgroundColor().alpha(), qRound(0.07 * 255));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is sent straight to the button, so the hover state doesn't depend on where
    // the real pointer is.
    QApplication::sendEvent(destructive, &enter);
    QVERIFY(destructive->isHovering());
    // Hovering raises the opacity to 0.2 × 255 = 51.
    QCOMPARE(destructive->backgroundColor().alpha(), qRound(0.2 * 255));
    // rgb() ignores the alpha, so this compares the hue alone: the caption uses the same colour as
    // the tinted background.
    QCOMPARE(destructive->captionColor().rgb(), restDestructive.rgb());
    QCOMPARE(destructive->height(), 38);
    // The action and cancel buttons share one width whatever the length of their captions.
    QCOMPARE(destructive->width(), cancel->width());
}

QTEST_MAIN(TestLivoDialogView)
#include "tst_LivoDialogView.moc"
