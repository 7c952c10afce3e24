// A reader who used the application before sync was offered: thirty books
// with their threads, bookmarks, positions and a collection, and three more
// in Recently Deleted. Once the service offers sync, the next launch turns it
// on for the signed-in account, and the library shows the same books with
// everything they had, now from the account's folder.
#include "EventLoopWait.h"
#include "Journey.h"
#include "PreAccountLibrary.h"

#include "app/AppServices.h"
#include "app/MainWindow.h"
#include "library/store/Bookmarks.h"
#include "platform/NotificationCenter.h"
#include "sync/journal/AccountStorageMigration.h"

#include <QCoroTask>
#include <QTest>

using namespace folivo;

class tst_JourneySyncActivation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theNextLaunchCarriesTheLibraryIntoTheAccount()
    {
        Journey journey(QStringLiteral("sync-activation"));
        journey.service().sync().available = false;
        QVERIFY(journey.start());
        // The status pass asked and found sync not offered: nothing moved.
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            !journey.service().requests("GET", "/api/sync/v1/status").isEmpty(), 15000);
        LibraryServices &library = journey.root().library();
        QVERIFY(!library.storage.isStorageActivated());

        PreAccountLibrary device { library, journey.root().defaults() };
        const QStringList ids = device.build(33);
        QCOMPARE(ids.size(), 33);
        library.threads.waitForWrites();
        const QStringList trashed = ids.mid(30);
        for (const QString &id : trashed)
            QVERIFY(QCoro::waitFor(library.trash.moveToRecentlyDeleted(id, false, std::nullopt)));
        journey.root().notifications().post(LocalBookStore::libraryDidChange);
        QVERIFY(journey.waitForBook(QStringLiteral("Book 30")));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shelfCount(), 30, 15000);
        const QString listingBefore = journey.shelfListing();
        journey.render(QStringLiteral("sync-library-before-activation"));

        // The service offers sync now; the next launch turns it on.
        journey.service().sync().available = true;
        QVERIFY(journey.restart());
        LibraryServices &after = journey.root().library();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(after.storage.isStorageActivated(), Journey::slowMs);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(after.syncCoordinator.isEnabled(), Journey::slowMs);
        QVERIFY(journey.waitForBook(QStringLiteral("Book 30")));
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shelfCount(), 30, 15000);
        QCOMPARE(journey.shelfListing(), listingBefore);
        journey.render(QStringLiteral("sync-library-after-activation"));

        const AccountSyncStorage &storage = after.storage;
        const std::optional<QString> user = storage.currentUserId();
        QVERIFY(user);
        const QString account = storage.accountDirectory(*user);
        QCOMPARE(storage.localBooksDirectory(), account + "/localBooks");
        QCOMPARE(journey.service().sync().account(*user).consent.value("enabled"),
                 QJsonValue(true));
        for (const QString &id : ids.first(30)) {
            QVERIFY2(QFileInfo::exists(account + "/localBooks/" + id + ".json"), qPrintable(id));
            QCOMPARE(Bookmarks::load(id).size(), 1);
            QCOMPARE(after.threads.load(id).size(), 1);
            QCOMPARE(journey.root().defaults().real(
                         storage.scopedDefaultsKey("folivo.progress." + id + ".pct")),
                     0.5);
        }
        QCOMPARE(after.collections.collections().size(), 1);
        QCOMPARE(after.collections.collections().first().bookIds.size(), 30);
        QStringList inTrash;
        for (const BookTrashStore::Entry &entry : after.trash.loadIndex())
            inTrash.append(entry.id);
        inTrash.sort();
        QCOMPARE(inTrash, trashed);
        // The account took the whole device-wide library.
        const QJsonObject ownership = AccountStorageMigration::readLegacyOwnership(account);
        for (const QString &id : ids.first(30))
            QVERIFY2(ownership.contains(id), qPrintable(id));
    }
};

QTEST_MAIN(tst_JourneySyncActivation)
#include "tst_JourneySyncActivation.moc"
