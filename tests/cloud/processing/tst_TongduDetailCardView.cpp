/*
 * Drives the digest card's widget through its ready, progress and failed faces and checks what
 * Stop and Retry do to the processing queue. A test first writes the book's files or sets the
 * coordinator's state, then builds and loads the card, and then shows the view over it, so the
 * card meets its facts at load time. Effects are read back from the coordinator in m_world and
 * from the view's visibility. In each test the card is declared before the view, so the view is
 * destroyed first, then the card, and the world last, in cleanup().
 */
#include "../../import/ImportFlowWorld.h"
#include "../../support/WidgetRender.h"
#include "DigestCardFixture.h"

#include "cloud/processing/TongduDetailCard.h"
#include "cloud/processing/TongduDetailCardView.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/LocalBookStore.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using namespace folivo::DigestCardFixture;

namespace {

const QString viewBookId = QStringLiteral("user-00000000000000aa");

// Compares the whole text. isVisible() also requires the label's ancestors to be shown, so a label
// on a hidden face does not count, and a search before show() finds nothing.
bool labelShown(const QWidget *root, const QString &text)
{
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

} // namespace

// The Digest card as a person meets it: each face drawn, Stop asked about
// and Retry pressed with the mouse and the keyboard.
class TestTongduDetailCardView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;

    // Loading may finish inside load() or later through the event loop, so the spy is connected
    // before load() is called. The card is handed back after five seconds at the latest, loaded or
    // not; readyFace() checks isLoaded() itself.
    std::unique_ptr<TongduDetailCard> makeCard()
    {
        // The services point into m_world, so a card must not outlive it. The tests keep theirs in
        // local variables, which are gone before cleanup() resets the world.
        TongduDetailCard::Services services;
        services.cloudImport = m_world->cloud;
        services.defaults = &m_world->root->defaults();
        services.dialogs = &m_world->root->dialogs();
        services.library = m_world->library;
        auto card = std::make_unique<TongduDetailCard>(viewBookId, services);
        QSignalSpy loaded(card.get(), &TongduDetailCard::loaded);
        card->load();
        // wait() looks for a further emission, so calling it after the signal has already fired
        // would sit out the full five seconds.
        if (loaded.isEmpty())
            loaded.wait(5000);
        return card;
    }

    // The card in a top-level window of its own, as the popup holds it.
    static std::unique_ptr<TongduDetailCardView> show(DesignContext design, TongduDetailCard &card)
    {
        auto view = std::make_unique<TongduDetailCardView>(design, card);
        view->show();
        // Keyboard focus belongs to the active window, so the focus steps in the tests need this
        // as well as show().
        view->activateWindow();
        return view;
    }

    // Draws the view in light and then in dark under one name. Events are processed after each pin
    // so that posted style and repaint work is done before the picture is taken. A null image
    // fails the test, but QVERIFY returns from this helper alone and the caller carries on.
    static void renderBoth(QWidget *view, const QString &name)
    {
        for (const bool dark : { false, true }) {
            WidgetAppearance::pin(view, dark ? ColorScheme::Dark : ColorScheme::Light);
            QCoreApplication::processEvents();
            const QImage image = renderWidget(view, name, dark);
            QVERIFY(!image.isNull());
        }
        // Dark was pinned last; clearing the pin keeps it from carrying over into the caller's
        // next steps.
        WidgetAppearance::pin(view, std::nullopt);
    }

    // The text file is written after the content record, and is skipped when that fails; callers
    // wrap the result in QVERIFY.
    static bool writeBook(int pages)
    {
        return writeContent(viewBookId, QStringLiteral("txt"), pages)
            && writeFile(LocalBookStore::txtPath(viewBookId), "Some text.");
    }

private Q_SLOTS:
    void init()
    {
        // A failed check in init() makes Qt Test skip the test function, so no test runs on a
        // world that was not built.
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
    }
    void cleanup() { m_world.reset(); }

    void readyFace()
    {
        QVERIFY(writeBook(412));
        QVERIFY(writeManifestModel(viewBookId, QStringLiteral("gemini-embedding-001")));
        QVERIFY(writeCurrentIndex(viewBookId));
        auto card = makeCard();
        QVERIFY(card->isLoaded());
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digest Ready")));
        QVERIFY(labelShown(
            view.get(),
            QStringLiteral("Processed in the cloud — original file deleted after processing")));
        // Read after show() and compared exactly, so a text that pushes the card wider fails here.
        QCOMPARE(view->width(), 296);
        renderBoth(view.get(), QStringLiteral("digest-card-ready"));
    }

    void progressFaceStopsAfterConfirmation()
    {
        QVERIFY(writeBook(3));
        // Queued before the card is made, so the first load already meets a book in processing.
        m_world->cloud->enqueue(viewBookId);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digesting…")));
        QVERIFY(labelShown(view.get(), QStringLiteral("Queued")));
        renderBoth(view.get(), QStringLiteral("digest-card-progress"));
        LivoDialogCenter &dialogs = m_world->root->dialogs();

        // Space on the focused Stop asks; "Cancel" leaves everything as it was.
        QVERIFY(view->stopButton());
        QCOMPARE(view->stopButton()->accessibleName(), QStringLiteral("Stop"));
        view->stopButton()->setFocus();
        QTest::keyClick(view->stopButton(), Qt::Key_Space);
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title,
                 QStringLiteral("Are you sure you want to cancel digesting this file?"));
        // Dismissing performs none of the dialog's actions, which is why the book must still be
        // processing afterwards.
        dialogs.dismiss();
        QVERIFY(m_world->cloud->isProcessing(viewBookId));
        QVERIFY(view->isVisible());

        // A click asks again; "Stop Digest" stops the book and closes the card.
        QTest::mouseClick(view->stopButton(), Qt::LeftButton);
        // Copied by value, because the dialog is dismissed before its action runs and current()
        // can no longer be relied on then. The test takes the first action to be the stopping one,
        // so a new button order in the dialog must be followed here.
        const LivoDialogSpec spec = *dialogs.current();
        dialogs.dismiss();
        spec.actions.first().perform({});
        QVERIFY(!m_world->cloud->isProcessing(viewBookId));
        QVERIFY(!view->isVisible());
    }

    void failedFaceRetries_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("click") << false;
        QTest::newRow("Return") << true;
    }

    void failedFaceRetries()
    {
        QFETCH(bool, byKey);
        QVERIFY(writeBook(3));
        // Consent is needed for an enabled Retry, as retryDisabledWithoutConsent() shows, and it
        // is set before the card loads.
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        const CloudImportFailure failure = DigestCardFixture::failure(
            viewBookId, QStringLiteral("The service could not read this file."),
            QStringLiteral("Check the file and try again."));
        m_world->cloud->setFailure(failure);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digest Failed")));
        QVERIFY(labelShown(view.get(), failure.message));
        // Both rows would draw the same picture under the same name, so the click row does it for
        // both.
        if (!byKey)
            renderBoth(view.get(), QStringLiteral("digest-card-failed"));
        QAbstractButton *retry = view->retryButton();
        QVERIFY(retry);
        QVERIFY(retry->isEnabled());
        if (byKey) {
            // A platform that does not activate windows may report no focus widget at all, so that
            // is accepted too; setFocus() and the key sent straight to the button then work in
            // both cases.
            QTRY_VERIFY(retry->hasFocus() || QApplication::focusWidget() == nullptr);
            retry->setFocus();
            QTest::keyClick(retry, Qt::Key_Return);
        } else {
            QTest::mouseClick(retry, Qt::LeftButton);
        }
        // Checked without waiting: the press itself must queue the book and hide the card.
        QVERIFY(m_world->cloud->isProcessing(viewBookId));
        QVERIFY(!view->isVisible());
    }

    void retryDisabledWithoutConsent()
    {
        QVERIFY(writeBook(3));
        m_world->setConsent(false);
        const CloudImportFailure failure
            = DigestCardFixture::failure(viewBookId, QStringLiteral("Stopped."), std::nullopt);
        m_world->cloud->setFailure(failure);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(view->retryButton());
        QVERIFY(!view->retryButton()->isEnabled());
        // Qt does not deliver a click to a disabled button, so the book stays out of the queue and
        // the card stays open.
        QTest::mouseClick(view->retryButton(), Qt::LeftButton);
        QVERIFY(!m_world->cloud->isProcessing(viewBookId));
        QVERIFY(view->isVisible());
    }
};

QTEST_MAIN(TestTongduDetailCardView)
#include "tst_TongduDetailCardView.moc"
