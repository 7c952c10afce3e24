// A reader with two devices: on the other one they added an EPUB and a PDF,
// which that device published to the account. Signed in here, the books
// appear in the library, show their download's progress while their files
// come down, and then open in the reader.
#include "EventLoopWait.h"
#include "Journey.h"
#include "JourneyBooks.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncSchedule.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/LocalBookStore.h"
#include "library/window/LibraryController.h"
#include "reader/area/ReaderAreaView.h"

#include <QTest>
#include <QToolButton>

using namespace folivo;

class tst_JourneyBookArrives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void booksOfTheOtherDeviceArriveAndOpen()
    {
        const JourneyBooks books;
        const std::optional<AccountBookFiles> &epub = books.epub;
        const std::optional<AccountBookFiles> &pdf = books.pdf;
        QVERIFY(epub && pdf);

        Journey journey(QStringLiteral("book-arrives"));
        QVERIFY(journey.start());
        LibraryServices &library = journey.root().library();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(library.syncCoordinator.isEnabled(), Journey::slowMs);
        const std::optional<QString> user = library.storage.currentUserId();
        const std::optional<QString> token = journey.root().sessionToken().token();
        QVERIFY(user && token);

        // The other device publishes both books.
        for (const AccountBookFiles &book : { *epub, *pdf }) {
            publishFromOtherDevice(journey, *user, *token, book);
            if (QTest::currentTestFailed())
                return;
        }
        // Their files come at a pace a person can watch.
        journey.service().sync().files.addFault(SyncFileState::Endpoint::Storage,
                                                SyncFileState::Fault::throttle(20000), 8);

        // The library is told of the account's change, as a push would.
        bool renderedDuring = false;
        QObject::connect(&library.downloads, &DownloadProgressStore::changed, &journey.window(),
                         [&](const QString &id) {
                             const std::optional<BookDownloadState> state
                                 = library.downloads.state(id);
                             if (renderedDuring || id != pdf->bookId || !state
                                 || state->kind != BookDownloadState::Kind::downloading
                                 || state->fraction.value_or(0) <= 0.1)
                                 return;
                             renderedDuring = true;
                             journey.render(QStringLiteral("library-while-downloading"));
                         });
        library.syncCoordinator.schedule().setAllowsAutomaticSync(true);
        library.syncCoordinator.schedule().requestAutomaticSync(true);

        QVERIFY(journey.waitForBook(epub->title));
        QVERIFY(journey.waitForBook(pdf->title));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::isLocallyReadable(epub->bookId)
                                           && LocalBookStore::isLocallyReadable(pdf->bookId),
                                       Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!library.downloads.state(pdf->bookId)
                                           && !library.downloads.state(epub->bookId),
                                       Journey::slowMs);
        // The shelf has taken the books in as readable here.
        LibraryController &shelf = journey.window().libraryController();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(shelf.states().isLocallyReadable(epub->bookId)
                                           && shelf.states().isLocallyReadable(pdf->bookId),
                                       Journey::slowMs);
        QVERIFY(renderedDuring);
        journey.render(QStringLiteral("library-after-download"));

        // Both open in the reader.
        QVERIFY(journey.openFromShelf(pdf->title));
        QVERIFY(journey.waitForReader());
        QCOMPARE(journey.shownPdfPage(), 1);
        journey.render(QStringLiteral("pdf-in-reader"));
        Journey::click(journey.reader()->backButton());
        FOLIVO_TRY_VERIFY(!journey.reader());
        QVERIFY(journey.openFromShelf(epub->title));
        QVERIFY(journey.waitForReader());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.pageText().isEmpty(), Journey::slowMs);
        journey.render(QStringLiteral("epub-in-reader"));
    }
};

QTEST_MAIN(tst_JourneyBookArrives)
#include "tst_JourneyBookArrives.moc"
