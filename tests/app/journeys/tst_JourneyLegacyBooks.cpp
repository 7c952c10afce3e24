// A reader whose books lived in bundle folders (Documents/FolivoSync) before
// sync was offered. Once the service offers it, the next launch turns sync on
// for the signed-in account: the books move into the account's library and
// open in the reader, and a bundle whose manifest names a body outside its
// folder keeps its book out, its problem shown on the Storage & Sync page.
#include "EventLoopWait.h"
#include "Journey.h"
#include "JourneyBooks.h"
#include "sync/engine/AccountSyncSchedule.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "app/MainWindow.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "platform/NotificationCenter.h"
#include "settings/SettingsBlocks.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsStoragePage.h"
#include "settings/SettingsStoragePageModel.h"
#include "settings/SettingsWindow.h"
#include "sync/engine/AccountSyncCoordinator.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

using namespace folivo;

namespace {

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The bundle folder a device kept for the book before the account.
bool writeBundle(const QString &root, const AccountBookFiles &book, const QString &bodyName,
                 const std::optional<QString> &manifestBody)
{
    const QDir bundle(QDir(root).filePath(book.bookId + QStringLiteral(".folivo-bundle")));
    if (!bundle.mkpath(QStringLiteral(".")))
        return false;
    BundleManifest manifest;
    manifest.formatVersion = BundleManifest::CurrentFormatVersion;
    manifest.bookId = book.bookId;
    manifest.title = book.title;
    manifest.author = book.author;
    manifest.format = book.format;
    manifest.fileName = book.fileName;
    manifest.bodyFileName = manifestBody;
    const QString modelId = book.vectorInfo.value("modelId").toString();
    const qint64 dim = book.vectorInfo.value("dim").toInteger();
    manifest.vectors
        = BundleManifest::VectorInfo { modelId, dim,
                                       book.vectorInfo.value("chunkerVersion").toInteger(),
                                       QStringLiteral("2026-03-01T09:00:00Z") };
    QFile file(bundle.filePath(QStringLiteral("manifest.json")));
    return copyFile(book.files.value("content"), bundle.filePath(QStringLiteral("content.json")))
        && copyFile(book.files.value("original"), bundle.filePath(bodyName))
        && copyFile(book.files.value("chunks"), bundle.filePath(QStringLiteral("chunks.json")))
        && copyFile(book.files.value("vectors"),
                    bundle.filePath(QStringLiteral("vectors_%1d_%2.bin").arg(dim).arg(modelId)))
        && file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(manifest.toJson()).toJson()) > 0;
}

} // namespace

class tst_JourneyLegacyBooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bundleBooksMoveIntoTheAccount()
    {
        const JourneyBooks books;
        const std::optional<AccountBookFiles> &epub = books.epub;
        const std::optional<AccountBookFiles> &pdf = books.pdf;
        QVERIFY(epub && pdf);

        Journey journey(QStringLiteral("legacy-books"));
        journey.service().sync().available = false;
        QVERIFY(journey.start());
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
            !journey.service().requests("GET", "/api/sync/v1/status").isEmpty(), 15000);
        LibraryServices &library = journey.root().library();
        QVERIFY(!library.storage.isStorageActivated());

        // The bundles as the device kept them: the PDF's manifest names a
        // body outside its folder.
        const QString root = library.storage.bundlesRootPath();
        QVERIFY(writeBundle(root, *epub, QStringLiteral("book.epub"), std::nullopt));
        QVERIFY(writeBundle(root, *pdf, QStringLiteral("book.pdf"), QStringLiteral("../book.pdf")));
        journey.root().notifications().post(LocalBookStore::libraryDidChange);
        // Listed from their bundle folders, still being fetched.
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(journey.shelfCount(), 2, 15000);
        journey.render(QStringLiteral("legacy-books-before-sync"));

        // Sync is offered; the next launch turns it on and takes the books in.
        journey.service().sync().available = true;
        QVERIFY(journey.restart());
        LibraryServices &after = journey.root().library();
        AccountSyncCoordinator &sync = after.syncCoordinator;
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(after.storage.isStorageActivated(), Journey::slowMs);
        const QString problem
            = AccountSyncCoordinator::userMessage(makeBookSyncError(BookSyncError::InvalidPackage));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(sync.isEnabled(), Journey::slowMs);
        // The engine runs by itself, as the application lets it.
        sync.schedule().setAllowsAutomaticSync(true);
        sync.schedule().requestAutomaticSync(true);
        FOLIVO_TRY_COMPARE_WITH_TIMEOUT(sync.status().migrationProblems().value(pdf->bookId),
                                        problem, Journey::slowMs);
        QVERIFY(!sync.status().migrationProblems().contains(epub->bookId));
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!sync.isSyncing(), Journey::slowMs);

        // The EPUB is the account's library's now, with its index.
        const QString localBooks = after.storage.localBooksDirectory();
        QVERIFY(
            localBooks.startsWith(after.storage.accountDirectory(*after.storage.currentUserId())));
        QVERIFY(QFileInfo::exists(QDir(localBooks).filePath(epub->bookId + ".json")));
        QVERIFY(LocalBookStore::isLocallyReadable(epub->bookId));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(epub->bookId));
        QVERIFY(!LocalBookStore::isLocallyReadable(pdf->bookId));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath("book.pdf")));
        QVERIFY(journey.waitForBook(epub->title));
        journey.render(QStringLiteral("legacy-books-library"));

        // The PDF's problem where the user reads the state of sync.
        SettingsWindow *sheet = nullptr;
        AccountSyncSettingsView *view = journey.openStorageSettings(&sheet);
        QVERIFY(view);
        FOLIVO_TRY_VERIFY_WITH_TIMEOUT(view->statusRow()->isVisible(), Journey::slowMs);
        QCOMPARE(view->statusRow()->label()->text(), problem);
        journey.render(QStringLiteral("legacy-books-problem"), sheet);
        sheet->close();

        // The migrated book opens.
        QVERIFY(journey.openFromShelf(epub->title));
        QVERIFY(journey.waitForReader());
    }
};

QTEST_MAIN(tst_JourneyLegacyBooks)
#include "tst_JourneyLegacyBooks.moc"
