// Books already in the library are sent for processing: a MOBI and a PDF
// from their menus, each after the confirmation; their badges breathe, then
// turn processed, and each one's card shows what the AI has read. A third
// book is sent from the discussion of a reader who had not agreed to AI
// data processing yet (the confirmation records the agreement at the
// service), and is stopped from its card: the service withdraws its job.

#include "EventLoopWait.h"
#include "Journey.h"
#include "JourneyAnswers.h"

#include "CloudRoutes.h"
#include "DoubleAccounts.h"
#include "ServiceDouble.h"

#include "account/SessionStore.h"
#include "account/views/LoginSheet.h"
#include "app/AccountScreens.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/CloudProcessingPrefs.h"
#include "cloud/processing/TongduDetailCardView.h"
#include "cloud/processing/TongduGridBadge.h"
#include "design/LivoDialogCenter.h"
#include "discuss/composer/Composer.h"
#include "discuss/panel/DiscussPanel.h"
#include "import/ImportReviewForm.h"
#include "import/ImportReviewPresenter.h"
#include "import/ImportReviewStore.h"
#include "intake/ImportWindowHost.h"
#include "library/store/LocalBookStore.h"
#include "library/view/LibraryShelfView.h"
#include "library/view/LibraryView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace folivo;

namespace {

const QString mobi = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.mobi");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf");
const QString third = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");

const QString jobPath = QStringLiteral("/api/cloud/jobs/{id}");

// The texts the card shows, for messages and checks.
QStringList cardTexts(const QWidget *card)
{
    QStringList texts;
    for (const QLabel *label : card->findChildren<QLabel *>())
        if (label->isVisible())
            texts.append(label->text());
    return texts;
}

} // namespace

class tst_JourneyDigest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

    CloudImportCoordinator &cloud() { return m_journey->root().cloudImport(); }
    LibraryController &library() { return m_journey->window().libraryController(); }
    LibraryView &libraryView() { return *m_journey->window().libraryView(); }

    QString idOf(const QString &format)
    {
        return m_journey->shelfRow(QString(), format).data(LibraryItemModel::IdRole).toString();
    }
    TongduGridBadge::BadgeState badgeOf(const QString &bookId)
    {
        return TongduGridBadge::badgeState(library().states().digestFacts(bookId));
    }

    // Sends the book of the format from its menu, through the confirmation.
    void startFromMenu(const QString &format, const QString &render)
    {
        Journey &journey = *m_journey;
        QVERIFY(journey.contextMenuOf(QString(), format));
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Start Digest")));
        LivoDialogCenter &dialogs = journey.root().dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        // Agreed to before, and nothing digested yet: the plain question.
        QCOMPARE(dialogs.current()->title, QStringLiteral("Digest this file?"));
        QAbstractButton *start = nullptr;
        FOLIVO_TRY_VERIFY((start = journey.button(QStringLiteral("Start Digest"))));
        QVERIFY(Journey::dialogSettled(start->window()));
        if (!render.isEmpty()) {
            journey.render(render);
            // Drawn again in each appearance: the button is found anew.
            FOLIVO_TRY_VERIFY((start = journey.button(QStringLiteral("Start Digest"))));
        }
        Journey::click(start);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        // The dialog fades out before it goes.
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("Start Digest")));
    }

    // Opens the book's card as its cell does and waits until it shows.
    TongduDetailCardView *openCard(const QString &bookId)
    {
        libraryView().openDigestCard(bookId);
        if (!folivo::waitInEventLoop(
                [this] {
                    return libraryView().digestCard() && libraryView().digestCard()->isVisible();
                },
                10000))
            return nullptr;
        return libraryView().digestCard();
    }

private Q_SLOTS:
    void init()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("digest"));
        QVERIFY(m_journey->start());
    }
    void cleanup() { m_journey.reset(); }

    // A file handed over at launch while the launch's cloud notice shows:
    // the notice stays alone until answered, then the digest question comes,
    // and each is answered from the keyboard.
    void aLaunchsFileAsksAfterTheCloudNotice()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("digest-notice"));
        Journey &journey = *m_journey;
        journey.leaveQuestions();
        QVERIFY(journey.start());
        LivoDialogCenter &dialogs = journey.root().dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Books now read in the cloud"));
        QAbstractButton *ok = nullptr;
        FOLIVO_TRY_VERIFY((ok = journey.button(QStringLiteral("OK"))));
        QVERIFY(Journey::dialogSettled(ok->window()));

        journey.launchWith({ QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub") });
        ImportReviewStore &review = journey.root().importReview();
        FOLIVO_TRY_VERIFY(review.current());
        ImportReviewPresenter *presenter = journey.window().importHost()->reviewPresenter();
        // The question waits: only the notice is on screen.
        QVERIFY(!presenter->sheet());
        QVERIFY(journey.button(QStringLiteral("OK")));
        journey.render(QStringLiteral("launch-file-behind-cloud-notice"));

        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("OK")));
        QVERIFY(!dialogs.current());
        FOLIVO_TRY_VERIFY(presenter->sheet() && presenter->sheet()->isVisible());
        QCOMPARE(presenter->form()->titleLabel()->text(), QStringLiteral("Digest this file?"));
        journey.render(QStringLiteral("launch-file-question-after-notice"), presenter->sheet());

        // The sheet's own focus: under Xvfb no window manager activates it.
        QWidget *inSheet = presenter->sheet()->focusWidget();
        QVERIFY(inSheet);
        QTest::keyClick(inSheet, Qt::Key_Escape);
        FOLIVO_TRY_VERIFY(!review.current());
        FOLIVO_TRY_VERIFY(!presenter->sheet());
        // "Not Now": the book is read on this device.
        FOLIVO_TRY_VERIFY(journey.shelfCount() == 1);
    }

    // The account is signed out (elsewhere) as the book is sent: the digest
    // fails with "Sign in first", and its "Log In" opens the sign-in sheet
    // over the library.
    void aDigestWithoutAccountOffersLogIn()
    {
        Journey &journey = *m_journey;
        journey.launchWith({ pdf });
        QVERIFY2(journey.waitForBook(QString(), QStringLiteral("PDF")),
                 qPrintable(journey.shelfListing()));
        if (journey.reader()) {
            QVERIFY(journey.waitForReader());
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        const QString pdfId = idOf(QStringLiteral("PDF"));
        QVERIFY(journey.contextMenuOf(QString(), QStringLiteral("PDF")));
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Start Digest")));
        LivoDialogCenter &dialogs = journey.root().dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        QAbstractButton *start = nullptr;
        FOLIVO_TRY_VERIFY((start = journey.button(QStringLiteral("Start Digest"))));
        QVERIFY(Journey::dialogSettled(start->window()));
        // Signed out the moment the book is sent, before it is prepared.
        Journey::click(start);
        journey.signOut();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(cloud().failure() && cloud().failure()->bookId == pdfId,
                                       15000);
        QCOMPARE(cloud().failure()->failureCode.value_or(QString()),
                 QStringLiteral("not_signed_in"));
        // After the confirmation has faded out.
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(
            dialogs.current() && dialogs.current()->title == QStringLiteral("Sign in first"),
            qPrintable(dialogs.current() ? dialogs.current()->title : QStringLiteral("no dialog")),
            15000);
        QAbstractButton *logIn = nullptr;
        FOLIVO_TRY_VERIFY((logIn = journey.button(QStringLiteral("Log In"))));
        QVERIFY(Journey::dialogSettled(logIn->window()));
        journey.render(QStringLiteral("sign-in-first"));
        Journey::click(logIn);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        FOLIVO_TRY_VERIFY(journey.window().accountScreens().loginSheet()
                          && journey.window().accountScreens().loginSheet()->isVisible());
        QVERIFY(library().isLoginSheetRequested());
    }

    void libraryBooksAreSentProcessedAndStopped()
    {
        Journey &journey = *m_journey;
        // Three books read on this device only ("Not Now" to processing).
        journey.launchWith({ mobi, pdf, third });
        for (const QString &format :
             { QStringLiteral("MOBI"), QStringLiteral("PDF"), QStringLiteral("EPUB") })
            QVERIFY2(journey.waitForBook(QString(), format), qPrintable(journey.shelfListing()));
        if (journey.reader()) {
            QVERIFY(journey.waitForReader());
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        const QString mobiId = idOf(QStringLiteral("MOBI"));
        const QString pdfId = idOf(QStringLiteral("PDF"));
        const QString thirdId = idOf(QStringLiteral("EPUB"));
        const QString mobiTitle = journey.shelfRow(QString(), QStringLiteral("MOBI"))
                                      .data(LibraryItemModel::TitleRole)
                                      .toString();
        const QString pdfTitle = journey.shelfRow(QString(), QStringLiteral("PDF"))
                                     .data(LibraryItemModel::TitleRole)
                                     .toString();
        QVERIFY(!cloud().isProcessing(mobiId) && !cloud().isProcessing(pdfId));
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(mobiId));

        // The MOBI and the PDF, each from its menu after the confirmation.
        startFromMenu(QStringLiteral("MOBI"), QStringLiteral("confirmation"));
        if (QTest::currentTestFailed())
            return;
        FOLIVO_TRY_VERIFY(cloud().isProcessing(mobiId));
        startFromMenu(QStringLiteral("PDF"), QString());
        if (QTest::currentTestFailed())
            return;
        FOLIVO_TRY_VERIFY(cloud().isProcessing(pdfId));
        FOLIVO_TRY_COMPARE(badgeOf(mobiId), TongduGridBadge::BadgeState::processing);
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-view"), QStringLiteral("Grid")));
        FOLIVO_TRY_VERIFY(library().viewMode() == LibraryViewMode::grid);
        journey.render(QStringLiteral("badges-breathing-grid"));

        // The double processes both for real and the results come back.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::hasCurrentVectorIndex(mobiId)
                                           && LocalBookStore::hasCurrentVectorIndex(pdfId),
                                       2 * Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            !cloud().isProcessing(mobiId) && !cloud().isProcessing(pdfId), 20000);
        QVERIFY2(!cloud().failure(),
                 qPrintable(cloud().failure() ? cloud().failure()->message : QString()));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(badgeOf(mobiId), TongduGridBadge::BadgeState::ready, 20000);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(badgeOf(pdfId), TongduGridBadge::BadgeState::ready, 20000);
        // Each is still the book the user had: its title, its format.
        QVERIFY2(journey.shelfRow(mobiTitle, QStringLiteral("MOBI")).isValid(),
                 qPrintable(journey.shelfListing()));
        QVERIFY2(journey.shelfRow(pdfTitle, QStringLiteral("PDF")).isValid(),
                 qPrintable(journey.shelfListing()));
        // The MOBI went as the EPUB the library converted it to.
        QStringList sent;
        for (const ServiceRequest &r :
             journey.service().requests("POST", QStringLiteral("/api/cloud/uploads")))
            sent.append(
                QFileInfo(r.json().object().value(QLatin1String("fileName")).toString()).suffix());
        sent.sort();
        QCOMPARE(sent, (QStringList { QStringLiteral("epub"), QStringLiteral("pdf") }));
        journey.render(QStringLiteral("badges-grid"));
        QVERIFY(journey.chooseMenuItem(QStringLiteral("menu-view"), QStringLiteral("List")));
        FOLIVO_TRY_VERIFY(library().viewMode() == LibraryViewMode::list);
        journey.render(QStringLiteral("badges-list"));

        // The results carry the current chunker version: the menu offers
        // neither a start nor "Digest Again".
        QMenu *menu = journey.contextMenuOf(QString(), QStringLiteral("MOBI"));
        QVERIFY(menu);
        QStringList items;
        for (const QAction *action : menu->actions())
            items.append(action->text());
        menu->close();
        QVERIFY2(!items.join(u'|').contains(QStringLiteral("Digest")),
                 qPrintable(items.join(u'|')));

        // Each card shows the ready face.
        for (const QString &id : { mobiId, pdfId }) {
            TongduDetailCardView *card = openCard(id);
            QVERIFY(card);
            const QStringList texts = cardTexts(card);
            QVERIFY2(texts.contains(QStringLiteral("Digest Ready")), qPrintable(texts.join(u'|')));
            QVERIFY2(texts.join(u'|').contains(QStringLiteral("AI has")),
                     qPrintable(texts.join(u'|')));
            if (id == pdfId)
                journey.render(QStringLiteral("card-ready"), card);
            QPointer<TongduDetailCardView> open(card);
            QTest::keyClick(card, Qt::Key_Escape);
            FOLIVO_TRY_VERIFY(!open);
        }

        // The third book: its reader has not agreed to AI data processing
        // yet, and the discussion offers to digest it.
        // Not at the service either: the window's next activation reads it there.
        journey.root().defaults().setValue(CloudProcessingPrefs::consentKey, false);
        if (const std::optional<QString> user = journey.root().session().userId()) {
            DoubleAccounts &accounts = journey.service().accounts();
            if (const std::optional<DoubleAccounts::Account> account = accounts.account(*user))
                accounts.setConsent(*user, account->termsVersion, std::nullopt);
        }
        journey.service().cloud().addJobFault(thirdId + u'*', CloudServiceState::JobFault::stall());
        const int consentsBefore
            = journey.service().requestCount("POST", QStringLiteral("/api/account/consent"));
        QVERIFY(journey.openFromShelf(QString(), QStringLiteral("EPUB")));
        QVERIFY(journey.waitForReader());
        ReaderAreaView *reader = journey.reader();
        Composer *composer = openDiscussion(journey);
        QVERIFY(composer);
        FOLIVO_TRY_COMPARE(composer->placeholder(),
                           QStringLiteral("Discuss after digest is ready"));
        Journey::click(composer);
        LivoDialogCenter &dialogs = journey.root().dialogs();
        FOLIVO_TRY_VERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title, QStringLiteral("Digest this file?"));
        QAbstractButton *agree = nullptr;
        FOLIVO_TRY_VERIFY((agree = journey.button(QStringLiteral("Agree and Digest"))));
        QVERIFY(Journey::dialogSettled(agree->window()));
        journey.render(QStringLiteral("confirmation-consent"));
        FOLIVO_TRY_VERIFY((agree = journey.button(QStringLiteral("Agree and Digest"))));
        Journey::click(agree);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("Agree and Digest")));
        // The agreement is recorded at the service before the book is queued.
        FOLIVO_TRY_COMPARE(
            journey.service().requestCount("POST", QStringLiteral("/api/account/consent")),
            consentsBefore + 1);
        FOLIVO_TRY_VERIFY(
            CloudProcessingPrefs::isAIDataSharingConsented(journey.root().defaults()));
        FOLIVO_TRY_VERIFY(cloud().isProcessing(thirdId));
        // Its job runs at the service (and never ends on its own).
        const auto thirdJob = [&journey, &thirdId]() -> QString {
            const CloudServiceState &state = journey.service().cloud();
            for (auto it = state.jobs.cbegin(); it != state.jobs.cend(); ++it)
                if (it->fileName.startsWith(thirdId))
                    return it.key();
            return {};
        };
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!thirdJob().isEmpty(), Journey::slowMs);
        const QString jobId = thirdJob();
        Journey::click(reader->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());

        // Its card shows the progress; Stop asks, and "Stop Digest" stops it.
        TongduDetailCardView *card = openCard(thirdId);
        QVERIFY(card);
        QVERIFY2(cardTexts(card).contains(QStringLiteral("Digesting…"))
                     || !cardTexts(card).contains(QStringLiteral("Digest Ready")),
                 qPrintable(cardTexts(card).join(u'|')));
        QVERIFY(card->stopButton());
        journey.render(QStringLiteral("card-progress"), card);
        // "Cancel" leaves the book processing and the card open.
        QPointer<TongduDetailCardView> open(card);
        Journey::click(card->stopButton());
        FOLIVO_TRY_VERIFY(dialogs.current());
        QAbstractButton *cancel = nullptr;
        FOLIVO_TRY_VERIFY((cancel = journey.button(QStringLiteral("Cancel"))));
        QVERIFY(Journey::dialogSettled(cancel->window()));
        Journey::click(cancel);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        FOLIVO_TRY_VERIFY(!journey.button(QStringLiteral("Cancel")));
        QVERIFY(cloud().isProcessing(thirdId));
        QVERIFY(open && open->isVisible());
        Journey::click(card->stopButton());
        FOLIVO_TRY_VERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title,
                 QStringLiteral("Are you sure you want to cancel digesting this file?"));
        QAbstractButton *stop = nullptr;
        FOLIVO_TRY_VERIFY((stop = journey.button(QStringLiteral("Stop Digest"))));
        QVERIFY(Journey::dialogSettled(stop->window()));
        journey.render(QStringLiteral("stop-confirmation"));
        FOLIVO_TRY_VERIFY((stop = journey.button(QStringLiteral("Stop Digest"))));
        Journey::click(stop);
        FOLIVO_TRY_VERIFY(!dialogs.current());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(thirdJob().isEmpty(), 20000); // withdrawn at the service
        const QList<ServiceRequest> withdrawn = journey.service().requests("DELETE", jobPath);
        QVERIFY(
            std::any_of(withdrawn.cbegin(), withdrawn.cend(), [&jobId](const ServiceRequest &r) {
                return r.path == QStringLiteral("/api/cloud/jobs/") + jobId;
            }));
        FOLIVO_TRY_VERIFY(!cloud().isProcessing(thirdId));
        FOLIVO_TRY_VERIFY(!libraryView().digestCard());
        QVERIFY(!cloud().failure());
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(thirdId));
        FOLIVO_TRY_VERIFY(badgeOf(thirdId) != TongduGridBadge::BadgeState::processing);
    }
};

QTEST_MAIN(tst_JourneyDigest)
#include "tst_JourneyDigest.moc"
