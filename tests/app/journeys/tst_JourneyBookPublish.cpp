// A signed-in reader adds a book to the library of the real window; the sync
// that follows puts it into the account: the service holds its original,
// byte for byte, and its content, and the book's record names both.
#include "EventLoopWait.h"
#include "Journey.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "library/store/LocalBookStore.h"
#include "reader/area/ReaderAreaView.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>
#include <QToolButton>

using namespace folivo;

class tst_JourneyBookPublish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importedBookReachesTheAccount()
    {
        const QString epub = QStringLiteral(FOLIVO_FIXTURES_DIR "/import/lantern.epub");
        Journey journey(QStringLiteral("book-publish"));
        QVERIFY(journey.start());
        LibraryServices &library = journey.root().library();
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(library.syncCoordinator.isEnabled(), Journey::slowMs);
        const std::optional<QString> user = library.storage.currentUserId();
        QVERIFY(user);

        journey.launchWith({ epub });
        QVERIFY2(journey.waitForBook(QString(), QStringLiteral("EPUB")),
                 qPrintable(journey.shelfListing()));
        QString bookId;
        for (const LibraryBook &book : LocalBookStore::listLibraryBooks())
            bookId = book.id;
        QVERIFY(!bookId.isEmpty());

        // The engine runs as it does after any change: the book goes up.
        library.syncCoordinator.schedule().setAllowsAutomaticSync(true);
        library.syncCoordinator.schedule().requestAutomaticSync(true);
        SyncServiceState &account = journey.service().sync();
        const QString key = QStringLiteral("book:") + bookId;
        const auto recordOf = [&] {
            return account.account(*user).entities.value(key).value("payload").toObject();
        };
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            recordOf().contains("contentFileId")
                && library.syncCoordinator.journalKeeper().state().migratedBooks.contains(bookId),
            Journey::slowMs);
        const QJsonObject record = recordOf();
        QFile original(epub);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(account.files.files.value(record.value("originalFileId").toString()).bytes,
                 original.readAll());
        QVERIFY(
            !account.files.files.value(record.value("contentFileId").toString()).bytes.isEmpty());
        QCOMPARE(record.value("format").toString(), QStringLiteral("epub"));
        QCOMPARE(record.value("fileName").toString(), QStringLiteral("lantern.epub"));
        // Nothing of it is shown as waiting.
        QVERIFY(!library.syncCoordinator.status().migrationProblems().contains(bookId));
        // Opened by its launch; back on the shelf, the book is listed as before.
        if (journey.reader()) {
            Journey::click(journey.reader()->backButton());
            FOLIVO_TRY_VERIFY(!journey.reader());
        }
        QVERIFY(journey.waitForBook(QString(), QStringLiteral("EPUB")));
        journey.render(QStringLiteral("library-after-publish"));
    }
};

QTEST_MAIN(tst_JourneyBookPublish)
#include "tst_JourneyBookPublish.moc"
