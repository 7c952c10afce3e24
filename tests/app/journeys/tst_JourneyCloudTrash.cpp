// A reader with two devices deletes a book on the other one. Here the book
// leaves the shelf for Recently Deleted, which lists it as kept in the
// account's trash; Restore brings it back from there with its files, and it
// opens in the reader.
#include "EventLoopWait.h"
#include "Journey.h"
#include "JourneyBooks.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncTrashLayer.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/window/RecentlyDeletedView.h"
#include "library/window/LibraryController.h"
#include "reader/area/ReaderAreaView.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QTest>

using namespace folivo;

class tst_JourneyCloudTrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bookDeletedElsewhereComesBackFromTheCloudTrash()
    {
        const JourneyBooks books;
        const std::optional<AccountBookFiles> &epub = books.epub;
        QVERIFY(epub);

        Journey journey(QStringLiteral("cloud-trash"));
        QVERIFY(journey.start());
        LibraryServices &library = journey.root().library();
        AccountSyncCoordinator &engine = library.syncCoordinator;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(engine.isEnabled(), Journey::slowMs);
        const std::optional<QString> user = library.storage.currentUserId();
        const std::optional<QString> token = journey.root().sessionToken().token();
        QVERIFY(user && token);

        // The other device publishes the book; it arrives here.
        publishFromOtherDevice(journey, *user, *token, *epub);
        if (QTest::currentTestFailed())
            return;
        engine.schedule().setAllowsAutomaticSync(true);
        engine.schedule().requestAutomaticSync(true);
        QVERIFY(journey.waitForBook(epub->title));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::isLocallyReadable(epub->bookId),
                                       Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!engine.isSyncing(), Journey::slowMs);

        // Deleted on the other device: here it leaves the shelf.
        otherDeviceChange(journey, *user, epub->bookId, QStringLiteral("delete"));
        engine.schedule().requestAutomaticSync(true);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.shelfRow(epub->title).isValid(), Journey::slowMs);
        QCOMPARE(engine.trash().cloudTrashedBooks(QDateTime::currentDateTimeUtc()).size(), 1);

        // Recently Deleted lists it, with its Restore.
        QWidget *shown = journey.openRecentlyDeleted();
        QVERIFY(shown);
        auto *trash = shown->findChild<RecentlyDeletedView *>();
        QVERIFY(trash);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(trash->restoreButton(epub->bookId), Journey::slowMs);
        journey.render(QStringLiteral("recently-deleted-cloud-book"), shown);

        Journey::click(trash->restoreButton(epub->bookId));
        // Back in the account, its files here, on the shelf again.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.service()
                                            .sync()
                                            .account(*user)
                                            .entities.value("book:" + epub->bookId)
                                            .contains("deletedAt"),
                                       Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(engine.trash().isLiveInCloud(epub->bookId), Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!trash->restoreButton(epub->bookId), Journey::slowMs);
        journey.render(QStringLiteral("recently-deleted-after-restore"), shown);
        Journey::click(trash->doneButton());
        FOLIVO_TRY_VERIFY(!journey.shownWindow(QStringLiteral("Recently Deleted")));
        QVERIFY2(journey.waitForBook(epub->title), qPrintable(journey.shelfListing()));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(LocalBookStore::isLocallyReadable(epub->bookId),
                                       Journey::slowMs);
        QVERIFY(engine.trash().cloudTrashedBooks(QDateTime::currentDateTimeUtc()).isEmpty());
        journey.render(QStringLiteral("library-after-cloud-restore"));

        // It opens.
        QVERIFY(journey.openFromShelf(epub->title));
        QVERIFY(journey.waitForReader());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!journey.pageText().isEmpty(), Journey::slowMs);
        journey.render(QStringLiteral("restored-book-in-reader"));
    }
};

QTEST_MAIN(tst_JourneyCloudTrash)
#include "tst_JourneyCloudTrash.moc"
