// Books opened while AI data sharing is on go to the service: each becomes a
// library book at once, its row shows the service's stages, and it comes
// back processed. A book the service refuses raises its guidance; a book
// stopped mid-upload leaves nothing; and a question about a processed book
// is answered with citations that move the reader.

#include "Journey.h"

#include "CloudRoutes.h"
#include "DiscussRoutes.h"
#include "EventLoopWait.h"
#include "ServiceDouble.h"

#include "JourneyAnswers.h"
#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "design/LivoDialogCenter.h"
#include "design/LivoDialogSpec.h"
#include "discuss/composer/Composer.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/DiscussPanel.h"
#include "library/store/LocalBookStore.h"
#include "library/view/LibraryShelfView.h"
#include "library/window/LibraryController.h"
#include "library/window/LibraryItemModel.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace folivo;

namespace {

// The paths serve both to launch the app and to compute the expected ids. This book is also the
// one questioned at the end, so its text must hold the passage about the teacup.
const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
const QString pdf = QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.pdf");
const QString docx = QStringLiteral(FOLIVO_FIXTURES_DIR "/store/sample.docx");
// The job fault set in the test uses the pattern "lighthouse*", which has to keep fitting this
// file's name.
const QString refused = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse-pandoc.epub");
const QString fourth = QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub");

// Computes the id the test expects the app to give a file: "user-" and the first 16 hex digits (8
// bytes) of the SHA-256 of its bytes. Only the content counts, so a renamed copy has the same id
// and an edited fixture a new one. A file that can't be opened gives an empty string.
QString bookIdOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("user-")
        + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(16));
}

// A visible label anywhere on screen that holds the text.
QLabel *labelWith(const QString &text)
{
    // Goes through every top-level widget, so a dialog is found whether it has its own window or
    // sits inside the main one. The first match wins, and an empty text would match any visible
    // label.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QLabel *label : top->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(text))
                return label;
        }
    }
    return nullptr;
}

} // namespace

class tst_JourneyCloudImport : public QObject
{
    Q_OBJECT

    std::unique_ptr<Journey> m_journey;

    // Asked for anew on each call, so no reference is kept past the Journey that init() makes and
    // cleanup() destroys.
    CloudImportCoordinator &cloud() { return m_journey->root().cloudImport(); }

    // The stage is compared as a prefix, so "Uploading" still matches when more text follows it.
    // An empty stage matches whatever the row says, which turns the call into "is there a row for
    // this file at all".
    bool rowShows(const QString &fileName, const QString &stage)
    {
        // The named list keeps both iterators below on one and the same container.
        const QList<CloudImportCoordinator::Progress> rows = cloud().inFlight();
        return std::any_of(rows.cbegin(), rows.cend(),
                           [&](const CloudImportCoordinator::Progress &r) {
                               return r.filename == fileName && r.stageText.startsWith(stage);
                           });
    }

private Q_SLOTS:
    void init()
    {
        m_journey = std::make_unique<Journey>(QStringLiteral("cloud-import"));
        // A failure here makes Qt Test leave out the test function, so its body can rely on a
        // started app.
        QVERIFY(m_journey->start());
        m_journey->answerDigestQuestion(true);
    }
    // Runs after a failed test too, so an early return from a QVERIFY still tears the app down.
    void cleanup() { m_journey.reset(); }

    // One journey runs through all the stages, and their order matters: the question at the end
    // needs the EPUB processed in the first stage, and the failure left by the refused book must
    // be cleared before the stopped one is checked.
    void booksGoToTheServiceAndComeBackProcessed()
    {
        Journey &journey = *m_journey;
        // Three books at once: each is on the shelf at once, then processed.
        journey.launchWith({ epub, pdf, docx });
        QVERIFY2(journey.waitForBook(QString(), QStringLiteral("EPUB")),
                 qPrintable(journey.shelfListing()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!cloud().inFlight().isEmpty(), 20000);
        journey.render(QStringLiteral("cloud-import-rows"));
        const QStringList ids { bookIdOf(epub), bookIdOf(pdf), bookIdOf(docx) };
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            std::all_of(
                ids.cbegin(), ids.cend(),
                [](const QString &id) { return LocalBookStore::hasCurrentVectorIndex(id); }),
            2 * Journey::slowMs);
        // An index in the store doesn't yet mean that the import is over, so the failure is read
        // only after the last row has gone.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(cloud().inFlight().isEmpty(), 20000);
        QVERIFY(!cloud().failure());
        // The shelf shows the processed badges once it has read the books again.
        const LibraryController &library = journey.window().libraryController();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(std::all_of(ids.cbegin(), ids.cend(),
                                                   [&library](const QString &id) {
                                                       return library.facts().value(id).vectorReady;
                                                   }),
                                       20000);
        // Coming back processed must not add a second entry: three files, three books.
        QCOMPARE(journey.shelfCount(), 3);
        // Each file was first asked about as a book whose processed copy the
        // account may hold already.
        const QList<ServiceRequest> asked
            = journey.service().requests("POST", QStringLiteral("/api/cloud/books/{id}/reimport"));
        // The requests are gathered by route pattern but compared by full path, so each id needs
        // its own request, in any order.
        for (const QString &id : ids)
            QVERIFY2(std::any_of(asked.cbegin(), asked.cend(),
                                 [&id](const ServiceRequest &r) {
                                     return r.path == "/api/cloud/books/" + id + "/reimport";
                                 }),
                     qPrintable(id));
        journey.render(QStringLiteral("cloud-import-processed"));

        // A book the service cannot read: its guidance is raised once.
        journey.service().cloud().addJobFault(QStringLiteral("lighthouse*"),
                                              CloudServiceState::JobFault::fail("parse_failed"));
        // The fault is in place before the launch, so the job can't slip past it.
        journey.launchWith({ refused });
        const QString said = QStringLiteral("The server couldn't read this file");
        LivoDialogCenter &dialogs = journey.root().dialogs();
        // On a timeout the message tells an import that never failed from one that failed without
        // raising a dialog.
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(dialogs.current(),
                                        qPrintable(cloud().failure()
                                                       ? cloud().failure()->message
                                                       : QStringLiteral("no failure")),
                                        Journey::slowMs);
        const QString shown = dialogs.current()->message.value_or(QString());
        QVERIFY2(shown.contains(said) || dialogs.current()->title.contains(QStringLiteral("read")),
                 qPrintable(dialogs.current()->title + " / " + shown));
        // Back to the library from the book the launch opened.
        if (journey.reader()) {
            QVERIFY(journey.waitForReader());
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        // The dialog centre can hold a dialog before its label is on screen. This wait is what
        // lets the next line use the label without a null check.
        FOLIVO_TRY_VERIFY(labelWith(dialogs.current()->title));
        QWidget *dialogWindow = labelWith(dialogs.current()->title)->window();
        QVERIFY(Journey::dialogSettled(dialogWindow));
        journey.render(QStringLiteral("cloud-import-failure"), dialogWindow);
        // Copied while the dialog is still current. The button is then sought in the dialog's
        // window only, so one with the same title elsewhere isn't clicked.
        const QString cancel = dialogs.current()->cancelTitle;
        QAbstractButton *close = journey.button(cancel, dialogWindow);
        QVERIFY2(close, qPrintable(cancel));
        Journey::click(close);
        FOLIVO_TRY_VERIFY(!dialogs.current());

        // A fourth book stopped while it uploads leaves no row and no failure.
        bool held = false;
        // Set once the upload reaches the service. The stalled reply then keeps the upload
        // unfinished, leaving time to stop it through the menu.
        journey.service().cloud().addFault(QStringLiteral("put"),
                                           [&held](const ServiceRequest &, const QByteArray &) {
                                               held = true;
                                               return ServiceReply::stall();
                                           });
        // Drops the refused book's failure, so the later check that there is none speaks for the
        // fourth book alone.
        cloud().setFailure(std::nullopt);
        journey.launchWith({ fourth });
        const QString name = QFileInfo(fourth).fileName();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(held && rowShows(name, QStringLiteral("Uploading")),
                                       Journey::slowMs);
        if (journey.reader()) {
            QVERIFY(journey.waitForReader());
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        // The book is on the shelf already; its menu stops the digest.
        QVERIFY(journey.waitForBook(QStringLiteral("tidewater pandoc"), QStringLiteral("EPUB")));
        QMenu *menu
            = journey.contextMenuOf(QStringLiteral("tidewater pandoc"), QStringLiteral("EPUB"));
        QVERIFY(menu);
        QVERIFY(Journey::chooseInOpenMenu(QStringLiteral("Stop Digest")));
        QAbstractButton *stop = nullptr;
        // The menu entry leads to a button with the same words, which has to be clicked as well.
        // The assignment inside the condition looks it up again on each try until it exists.
        FOLIVO_TRY_VERIFY((stop = journey.button(QStringLiteral("Stop Digest"))));
        QVERIFY(Journey::dialogSettled(stop->window()));
        journey.render(QStringLiteral("cloud-import-stop"));
        Journey::click(stop);
        // The empty stage matches any text, so this waits until the file has no row left, not just
        // until it stops uploading.
        FOLIVO_TRY_VERIFY(!rowShows(name, QString()));
        FOLIVO_TRY_VERIFY(!cloud().isRunActive());
        QVERIFY(!cloud().failure());
        QVERIFY(!LocalBookStore::hasCurrentVectorIndex(bookIdOf(fourth)));

        // A question about a processed book is answered from its passages.
        QVERIFY(journey.openFromShelf(QStringLiteral("lantern"), QStringLiteral("EPUB")));
        QVERIFY(journey.waitForReader());
        ReaderAreaView *reader = journey.reader();
        askAboutTheTeacup(journey);
        // A QVERIFY that fails inside the helper returns from the helper only, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed())
            return;
        journey.render(QStringLiteral("cloud-import-asked"));
        // followSearchedCitation() reads the first tool result straight away, so one must have
        // arrived before it is called.
        FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(journey.discussion().toolResults.size() == 1,
                                        qPrintable(answersShown(reader->discussPanel())), 20000);
        // Nothing follows this call, so its failures need no check here; a step added after it
        // would need one.
        followSearchedCitation(journey, QStringLiteral("cloud-import-answered"));
    }
};

QTEST_MAIN(tst_JourneyCloudImport)
#include "tst_JourneyCloudImport.moc"
