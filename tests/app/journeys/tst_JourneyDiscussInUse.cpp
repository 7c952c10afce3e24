// The discussion when things go wrong and from the keyboard: a reader opens
// the discussion beside a digested PDF, goes round the panel with Tab alone,
// asks while the service is down (the thinking line says it is trying again,
// and the answer comes once the service is back), then gets an answer cut off
// when the service drops the connection. The cut answer says it was
// interrupted and offers its retry, also after the application starts again,
// and the retry brings the whole answer.
#include "EventLoopWait.h"
#include "Journey.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/ComposerCard.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/engine/DiscussViewModel.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelHeader.h"
#include "discuss/panel/DiscussPanelHelperViews.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/HistoryPopoverView.h"
#include "discuss/panel/MessageListView.h"
#include "discuss/panel/MessageRow.h"
#include "discuss/panel/MessageRowState.h"
#include "platform/Defaults.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"
#include "reader/layout/ReaderKeys.h"
#include "reader/pdf/FitAwarePdfView.h"
#include "reader/pdf/PdfView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>

using namespace folivo;

namespace {

const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/pdf/reader-book.pdf");

DiscussAnswerScript wholeAnswer()
{
    return { DiscussAnswerStep::token(QStringLiteral("The ledger")),
             DiscussAnswerStep::token(QStringLiteral(" lists the harbour's ships.")),
             DiscussAnswerStep::done() };
}

// The controls of the panel a person can act on: every shown, enabled
// button and text field inside it.
QList<QWidget *> controlsOf(DiscussPanel *panel)
{
    QList<QWidget *> controls;
    for (QWidget *w : panel->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QTextEdit *>(w)
            || qobject_cast<QLineEdit *>(w);
        if (control && w->isVisible() && w->isEnabled() && !w->visibleRegion().isEmpty())
            controls.append(w);
    }
    return controls;
}

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()),
                                         w->accessibleName());
}

// The last answer's row of the panel.
MessageRow *lastAnswer(DiscussPanel *panel)
{
    const QList<MessageRowState> &rows = panel->panelModel().rows();
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (!rows[i].isUser())
            return panel->list()->row(int(i));
    }
    return nullptr;
}

} // namespace

class tst_JourneyDiscussInUse : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

    // The digested PDF, open, with the discussion column open on its
    // composer.
    void openDiscussion(bool import)
    {
        Journey &journey = *m_journey;
        if (import) {
            journey.launchWith({ pdf });
            FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(journey.reader(), qPrintable(journey.shelfListing()),
                                            Journey::slowMs);
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
            QVERIFY(journey.waitForBook(QString(), QStringLiteral("PDF")));
            QVERIFY(journey.digest(QStringLiteral("PDF")));
        }
        QVERIFY(journey.openFromShelf(QString(), QStringLiteral("PDF")));
        QVERIFY(journey.waitForReader());
        ReaderAreaView *reader = journey.reader();
        if (!reader->discussPanel() || !reader->discussPanel()->isVisible())
            Journey::click(reader->discussButton());
        FOLIVO_TRY_VERIFY(reader->discussPanel() && reader->discussPanel()->isVisible());
        Composer *input = reader->discussPanel()->composerCard()->input();
        Journey::click(input->viewport());
        FOLIVO_TRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(input));
    }

    // Tab alone reaches every control of the panel, in the order of the
    // screen (top to bottom, with one wrap back to the top), never leaving it.
    void goRoundWithTab(DiscussPanel *panel)
    {
        Journey &journey = *m_journey;
        const QList<QWidget *> controls = controlsOf(panel);
        QVERIFY(controls.size() >= 4);
        QSet<QWidget *> reached;
        QStringList path;
        int wraps = 0;
        int lastTop = -1;
        for (int i = 0; i < controls.size() * 2 && reached.size() < controls.size(); ++i) {
            journey.press(Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            path.append(describe(focused));
            QVERIFY2(focused && panel->isAncestorOf(focused),
                     qPrintable(QStringLiteral("Tab left the panel: ") + path.join(u" → ")));
            for (QWidget *c : controls) {
                if (c == focused || c->isAncestorOf(focused))
                    reached.insert(c);
            }
            const int top = focused->mapTo(panel, QPoint(0, 0)).y();
            if (top < lastTop)
                ++wraps;
            lastTop = top;
            if (i == 0)
                journey.render(QStringLiteral("tab-focus"));
        }
        QVERIFY2(wraps <= 1, qPrintable(QStringLiteral("out of order: ") + path.join(u" → ")));
        for (QWidget *c : controls) {
            QVERIFY2(reached.contains(c),
                     qPrintable(describe(c) + QStringLiteral(" is never reached: ")
                                + path.join(u" → ")));
        }
    }

    void ask(const QString &question)
    {
        QTest::keyClicks(QApplication::focusWidget(), question);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

private Q_SLOTS:
    void init()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("discuss-in-use"));
        QVERIFY(m_journey->start());
    }

    void cleanup() { m_journey.reset(); }

    // The text-size commands follow the last click: after one in the
    // discussion they size its answers even with the keyboard elsewhere,
    // after one in the book they zoom the page. Scrolling on through the
    // PDF puts the toolbar away, scrolling back brings it, and so does
    // another fit mode.
    void zoomFollowsTheClickAndTheToolbarTheScroll()
    {
        Journey &journey = *m_journey;
        openDiscussion(true);
        if (QTest::currentTestFailed())
            return;
        ReaderAreaView *reader = journey.reader();
        Defaults &defaults = journey.root().defaults();
        reader->controller().setPdfFitMode(PdfFitMode::width);
        FOLIVO_TRY_COMPARE(reader->pdfReader()->pdfView()->fitMode(), PdfFitMode::width);

        // Scrolling on hides the toolbar; scrolling back shows it.
        QVERIFY(reader->toolbar()->isVisible());
        const auto wheel = [reader](int dy) {
            QWidget *pages = reader->pdfReader()->pdfView()->viewport();
            const QPointF at(pages->width() / 2.0, pages->height() / 2.0);
            QWheelEvent event(at, pages->mapToGlobal(at), QPoint(0, dy), QPoint(0, dy * 4),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(pages, &event);
        };
        wheel(-60);
        FOLIVO_TRY_VERIFY(!reader->toolbar()->isVisible());
        QVERIFY(!reader->toolbarDivider()->isVisible());
        journey.render(QStringLiteral("pdf-toolbar-hidden"));
        wheel(60);
        FOLIVO_TRY_VERIFY(reader->toolbar()->isVisible());
        wheel(-60);
        FOLIVO_TRY_VERIFY(!reader->toolbar()->isVisible());
        // Another fit mode brings it back.
        reader->controller().setPdfFitMode(PdfFitMode::page);
        FOLIVO_TRY_VERIFY(reader->toolbar()->isVisible());
        QVERIFY(reader->toolbarDivider()->isVisible());

        // A click in the answers' column, then the keyboard in the toolbar:
        // "Zoom In" sizes the answers, not the page.
        FitAwarePdfView *page = reader->pdfReader()->pdfView();
        const double scale = page->scaleFactor();
        Journey::click(reader->discussPanel()->list()->viewport());
        reader->backButton()->setFocus();
        QVERIFY(!reader->discussColumn()->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-read"), QStringLiteral("Zoom In")));
        FOLIVO_TRY_COMPARE(defaults.get(ReaderKeys::discussFontSize), 16.0);
        QCOMPARE(page->scaleFactor(), scale);

        // A click in the book gives the zoom back to the page.
        Journey::click(page->viewport());
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-read"), QStringLiteral("Zoom In")));
        FOLIVO_TRY_VERIFY(page->scaleFactor() > scale);
        QCOMPARE(defaults.get(ReaderKeys::discussFontSize), 16.0);
    }

    void whenThingsGoWrong()
    {
        Journey &journey = *m_journey;
        openDiscussion(true);
        if (QTest::currentTestFailed())
            return;
        DiscussPanel *panel = journey.reader()->discussPanel();
        Composer *input = panel->composerCard()->input();

        // ---- Round the panel with Tab alone.
        QTest::keyClicks(input, QStringLiteral("Draft"));
        goRoundWithTab(panel);
        if (QTest::currentTestFailed())
            return;
        // The composer kept its text, without a tab typed into it.
        QCOMPARE(input->toPlainText(), QStringLiteral("Draft"));
        // Shift+Tab from the composer stays in the panel too.
        input->setFocus(Qt::MouseFocusReason);
        journey.press(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(panel->isAncestorOf(QApplication::focusWidget()),
                 qPrintable(Journey::focusName()));
        input->clear();
        Journey::click(input->viewport());

        // ---- The service is down: the thinking line says the question is
        // being sent again, and the answer comes once the service is back.
        const quint16 port = journey.service().port();
        journey.service().stop();
        journey.discussion().scripts.append(wholeAnswer());
        ask(QStringLiteral("What does the ledger list?"));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(lastAnswer(panel)
                                           && lastAnswer(panel)->thinkingLine()->isVisible()
                                           && lastAnswer(panel)->thinkingText()->text().contains(
                                               QStringLiteral("Trying again")),
                                       5000);
        journey.render(QStringLiteral("retrying"));
        QVERIFY(journey.service().start(port));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!panel->panelModel().model().streaming(), 20000);
        MessageRow *answer = lastAnswer(panel);
        QVERIFY(answer);
        FOLIVO_TRY_VERIFY(answer->actionRow()->isVisible());
        QVERIFY(!answer->failureNote()->isVisible());

        // ---- The service drops the connection in the middle of the answer.
        journey.discussion().scripts.append(
            { DiscussAnswerStep::token(QStringLiteral("The harbour master")),
              DiscussAnswerStep::token(QStringLiteral(" kept it until")),
              DiscussAnswerStep::cut(50) });
        ask(QStringLiteral("Who kept the ledger?"));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!panel->panelModel().model().streaming(), 20000);
        FOLIVO_TRY_VERIFY((answer = lastAnswer(panel)) && answer->failureNote()->isVisible());
        QCOMPARE(answer->failureNote()->text(), DiscussViewModel::interruptedText());
        QVERIFY(answer->retryButton()->isVisible());
        QVERIFY(!answer->actionRow()->isVisible());
        journey.render(QStringLiteral("interrupted"));

        // ---- The next launch finds the interrupted answer with its retry.
        QVERIFY(journey.restart());
        openDiscussion(false);
        if (QTest::currentTestFailed())
            return;
        panel = journey.reader()->discussPanel();
        Journey::click(panel->header()->moreButton());
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Conversation History")));
        HistoryPopoverView *history = nullptr;
        FOLIVO_TRY_VERIFY((history = panel->historyPopover()) && history->isVisible()
                          && !history->rows().isEmpty());
        Journey::click(history->rows().first());
        FOLIVO_TRY_VERIFY((answer = lastAnswer(panel)) && answer->failureNote()->isVisible());
        QCOMPARE(answer->failureNote()->text(), DiscussViewModel::interruptedText());
        QVERIFY(answer->retryButton()->isVisible());
        QVERIFY(!answer->actionRow()->isVisible());
        journey.render(QStringLiteral("interrupted-after-restart"));

        // The retry, from the keyboard, brings the whole answer in its place.
        journey.discussion().scripts.append(wholeAnswer());
        answer->retryButton()->setFocus(Qt::TabFocusReason);
        journey.press(Qt::Key_Space);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            !panel->panelModel().model().streaming()
                && panel->panelModel().model().turns().size() == 4
                && panel->panelModel().model().turns().last().content
                    == QStringLiteral("The ledger lists the harbour's ships."),
            20000);
        FOLIVO_TRY_VERIFY((answer = lastAnswer(panel)) && answer->actionRow()->isVisible()
                          && !answer->failureNote()->isVisible());
        journey.render(QStringLiteral("retried"));

        // Tab reaches the answers' actions too, in the order they stand.
        Journey::click(panel->composerCard()->input()->viewport());
        goRoundWithTab(panel);
    }
};

QTEST_MAIN(tst_JourneyDiscussInUse)
#include "tst_JourneyDiscussInUse.moc"
