// Books kept in bundle folders before the account move into the account's
// library: bundles made of real books (an EPUB and a PDF processed by the
// double's worker, which runs the application's importers and chunker), with
// manifests that name good and bad bodies and vectors.

#include "../../library/store/StoreTestSupport.h"
#include "../engine/SyncEngineFixture.h"
#include "AccountBookPublisher.h"
#include "HeldPool.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "library/store/BookFiles.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "library/store/LibraryEvents.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Json.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace folivo;

namespace {

QString fixtureFile(const QString &relative)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/") + relative;
}

// An absent body name in the table.
const QString noBodyName = QStringLiteral("<none>");

} // namespace

class tst_LegacyBookMigration : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    QTemporaryDir m_made;
    std::optional<AccountBookFiles> m_epub; // vectors of 384 dimensions
    std::optional<AccountBookFiles> m_pdf;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }

    QString bundlePath(const QString &bookId)
    {
        return QDir(m_sync.library().storage.bundlesRootPath())
            .filePath(bookId + QStringLiteral(".folivo-bundle"));
    }
    // The book's bundle folder as a device before the account kept it: the
    // content, the body under `bodyName`, the index files under the names
    // the manifest's vectors give, and the manifest.
    bool writeBundle(const AccountBookFiles &book, const BundleManifest &manifest,
                     const QString &bodyName)
    {
        const QDir bundle(bundlePath(book.bookId));
        if (!bundle.mkpath(QStringLiteral(".")))
            return false;
        const auto copy = [&](const QString &from, const QString &name) {
            return StoreTest::writeFile(bundle.filePath(name), StoreTest::readFile(from));
        };
        if (!copy(book.files.value("content"), QStringLiteral("content.json"))
            || !copy(book.files.value("original"), bodyName)
            || !copy(book.files.value("chunks"), QStringLiteral("chunks.json")))
            return false;
        if (manifest.vectors
            && !copy(book.files.value("vectors"),
                     QStringLiteral("vectors_%1d_%2.bin")
                         .arg(manifest.vectors->dim)
                         .arg(manifest.vectors->modelId)))
            return false;
        return StoreTest::writeFile(bundle.filePath(QStringLiteral("manifest.json")),
                                    QJsonDocument(manifest.toJson()).toJson());
    }
    BundleManifest manifestOf(const AccountBookFiles &book)
    {
        BundleManifest manifest;
        manifest.formatVersion = BundleManifest::CurrentFormatVersion;
        manifest.bookId = book.bookId;
        manifest.title = book.title;
        manifest.format = book.format;
        manifest.vectors
            = BundleManifest::VectorInfo { book.vectorInfo.value("modelId").toString(),
                                           book.vectorInfo.value("dim").toInteger(),
                                           book.vectorInfo.value("chunkerVersion").toInteger(),
                                           QStringLiteral("2026-03-01T09:00:00Z") };
        return manifest;
    }
    void addLegacy(const QString &bookId)
    {
        sync().journalKeeper().recordingState().legacyBooks.insert(bookId);
        sync().journalKeeper().saveState();
    }
    Expected<void> migrate(const QString &bookId)
    {
        return m_sync.run(sync().bookFiles().migrateLegacyBook(bookId, m_sync.user));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(fixtureFile("epub/tidewater-pandoc.epub"),
                                      m_made.filePath("epub"), QStringLiteral("digest-test"), 384);
        m_pdf = makeAccountBookFiles(fixtureFile("pdf/reader-book.pdf"), m_made.filePath("pdf"));
        QVERIFY(m_epub && m_pdf);
        QCOMPARE(m_epub->vectorInfo.value("dim").toInt(), 384);
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        m_fixture().root().syncRecorder().accountChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
    }
    void cleanup() { m_sync.end(); }

    // What a bundle's manifest says decides what the library gets.
    void bundleMovesIntoLibrary_data()
    {
        QTest::addColumn<QString>("kind"); // the book: "epub" or "pdf"
        QTest::addColumn<QString>("format"); // the manifest's
        QTest::addColumn<QString>("bodyName"); // the manifest's bodyFileName
        QTest::addColumn<QString>("bodyOnDisk"); // the body's name in the folder
        QTest::addColumn<qint64>("dim"); // 0: the book's own
        QTest::addColumn<QString>("modelId"); // empty: the book's own
        QTest::addColumn<int>("refusal"); // BookSyncError case; -1 none
        QTest::addColumn<bool>("indexed");

        QTest::newRow("dim 384: index and manifest")
            << "epub"
            << "epub" << noBodyName << "book.epub" << qint64(0) << QString() << -1 << true;
        QTest::newRow("PDF under the named body")
            << "pdf"
            << "pdf"
            << "original.pdf"
            << "original.pdf" << qint64(0) << QString() << -1 << true;
        QTest::newRow("a MOBI's body is book.epub")
            << "epub"
            << "mobi" << noBodyName << "book.epub" << qint64(0) << QString() << -1 << true;
        QTest::newRow("dim 0: no index")
            << "epub"
            << "epub" << noBodyName << "book.epub" << qint64(-1) << QString() << -1 << false;
        QTest::newRow("dim 8193: no index")
            << "epub"
            << "epub" << noBodyName << "book.epub" << qint64(8193) << QString() << -1 << false;
        QTest::newRow("a '.' in the model id: no index")
            << "epub"
            << "epub" << noBodyName << "book.epub" << qint64(0) << QStringLiteral("digest.test")
            << -1 << false;
        QTest::newRow("body x/y refused")
            << "epub"
            << "epub"
            << "x/y"
            << "book.epub" << qint64(0) << QString() << int(BookSyncError::InvalidPackage) << false;
        QTest::newRow("body .. refused")
            << "epub"
            << "epub"
            << ".."
            << "book.epub" << qint64(0) << QString() << int(BookSyncError::InvalidPackage) << false;
        QTest::newRow("body . refused")
            << "epub"
            << "epub"
            << "."
            << "book.epub" << qint64(0) << QString() << int(BookSyncError::InvalidPackage) << false;
        QTest::newRow("empty body name refused")
            << "epub"
            << "epub"
            << ""
            << "book.epub" << qint64(0) << QString() << int(BookSyncError::InvalidPackage) << false;
        QTest::newRow("body missing: waiting for the source")
            << "pdf"
            << "pdf" << noBodyName << "elsewhere.pdf" << qint64(0) << QString()
            << int(BookSyncError::WaitingForSource) << false;
    }
    void bundleMovesIntoLibrary()
    {
        QFETCH(QString, kind);
        QFETCH(QString, format);
        QFETCH(QString, bodyName);
        QFETCH(QString, bodyOnDisk);
        QFETCH(qint64, dim);
        QFETCH(QString, modelId);
        QFETCH(int, refusal);
        QFETCH(bool, indexed);

        const AccountBookFiles &book = kind == QLatin1String("pdf") ? *m_pdf : *m_epub;
        BundleManifest manifest = manifestOf(book);
        manifest.format = format;
        if (bodyName != noBodyName)
            manifest.bodyFileName = bodyName;
        if (dim != 0)
            manifest.vectors->dim = dim < 0 ? 0 : dim;
        if (!modelId.isEmpty())
            manifest.vectors->modelId = modelId;
        QVERIFY(writeBundle(book, manifest, bodyOnDisk));
        const QByteArray bundleBefore
            = StoreTest::readFile(bundlePath(book.bookId) + "/manifest.json");
        addLegacy(book.bookId);

        const Expected<void> migrated = migrate(book.bookId);
        QCOMPARE(bool(migrated), refusal < 0);
        if (refusal >= 0)
            QCOMPARE(bookSyncErrorCase(migrated.error()), std::optional(BookSyncError(refusal)));
        LocalBookStore::invalidateCaches(book.bookId);
        QCOMPARE(LocalBookStore::isLocallyReadable(book.bookId), refusal < 0);
        if (refusal < 0) {
            // The original is the body's bytes, where the library keeps its format.
            QCOMPARE(StoreTest::readFile(*localBookFilePath(book.bookId, format)),
                     StoreTest::readFile(book.files.value("original")));
        }
        QCOMPARE(LocalBookStore::hasCurrentVectorIndex(book.bookId), indexed);
        // The manifest is the library's only with the index it describes.
        const std::optional<BundleManifest> written = LocalBookStore::readManifest(book.bookId);
        QCOMPARE(bool(written && written->vectors), indexed);
        if (indexed) {
            QCOMPARE(written->vectors->dim, book.vectorInfo.value("dim").toInteger());
            const std::optional<LocalBookStore::ChunksAndVectors> index
                = LocalBookStore::loadChunksAndVectors(book.bookId);
            QVERIFY(index);
            QCOMPARE(qint64(index->chunks.size()), book.vectorInfo.value("chunkCount").toInteger());
        }
        // Migration uploads nothing and leaves the bundle and the journal's
        // legacy list as they were: publishing takes the book from here.
        QCOMPARE(m_fixture().service().requestCount("POST", "/api/sync/v1/uploads"), 0);
        QCOMPARE(StoreTest::readFile(bundlePath(book.bookId) + "/manifest.json"), bundleBefore);
        QVERIFY(sync().journalKeeper().state().legacyBooks.contains(book.bookId));
    }

    // The person signs out when the book's content, original and index are
    // in the account's library and only its manifest is left to write: the
    // signed-out library gets nothing of the book, and signed back in, the
    // book opens from the account's library with its index, and the next
    // migration writes the manifest there. Named on the pool after the
    // sign-out, the manifest went to the signed-out library.
    void aSignOutBeforeTheLastWriteLeavesNothingInTheLibraryInUse()
    {
        const QString id = m_epub->bookId;
        QVERIFY(writeBundle(*m_epub, manifestOf(*m_epub), QStringLiteral("book.epub")));
        addLegacy(id);
        const QString accountLibrary = LocalBookStore::libraryDirectory();
        Keychain &keychain = m_fixture().root().keychain();
        const AccountSyncStorage &storage = m_sync.library().storage;

        // The index write's event comes just before the manifest's job is
        // handed to the pool, in the same turn: the pool is held there and
        // the sign-out comes in the next turn.
        std::optional<HeldPool> held;
        const QMetaObject::Connection caught
            = connect(&LocalBookStore::events(), &LibraryEvents::indexFilesChanged, this,
                      [&](const QString &bookId) {
                          if (bookId != id || held || !LocalBookStore::hasCurrentVectorIndex(id))
                              return;
                          held.emplace();
                          QTimer::singleShot(0, this, [&] {
                              {
                                  // As the keychain's thread signs out.
                                  const AccountSyncStorage::ScopeSwitch switched(storage);
                                  keychain.saveString(QStringLiteral("0"), Keychain::signedInKey);
                              }
                              held->release();
                          });
                      });
        const Expected<void> migrated = migrate(id);
        disconnect(caught);
        QVERIFY(held);
        QVERIFY(!migrated);
        QVERIFY(AccountSyncCoordinator::isCancellation(migrated.error()));

        const QString signedOutLibrary = LocalBookStore::libraryDirectory();
        QVERIFY(signedOutLibrary != accountLibrary);
        QDirIterator it(QFileInfo(signedOutLibrary).path(), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!QFileInfo(path).fileName().startsWith(id), qPrintable(path));
        }

        keychain.saveString(QStringLiteral("1"), Keychain::signedInKey);
        QCOMPARE(LocalBookStore::libraryDirectory(), accountLibrary);
        LocalBookStore::invalidateCaches(id);
        QVERIFY(LocalBookStore::isLocallyReadable(id));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const std::optional<BundleManifest> before = LocalBookStore::readManifest(id);
        QVERIFY(!(before && before->vectors));
        QVERIFY(migrate(id));
        const std::optional<BundleManifest> written = LocalBookStore::readManifest(id);
        QVERIFY(written && written->vectors);
    }

    void bundleOfAnotherBookIsRefused_data()
    {
        QTest::addColumn<bool>("manifestNamesOther");
        QTest::addColumn<bool>("failed");
        QTest::newRow("manifest names another book") << true << false;
        QTest::newRow("manifest says the bundle failed") << false << true;
    }
    void bundleOfAnotherBookIsRefused()
    {
        QFETCH(bool, manifestNamesOther);
        QFETCH(bool, failed);
        BundleManifest manifest = manifestOf(*m_epub);
        if (manifestNamesOther)
            manifest.bookId = QStringLiteral("user-someone-else");
        if (failed)
            manifest.failed = true;
        QVERIFY(writeBundle(*m_epub, manifest, QStringLiteral("book.epub")));
        const Expected<void> migrated = migrate(m_epub->bookId);
        QVERIFY(!migrated);
        QCOMPARE(bookSyncErrorCase(migrated.error()), std::optional(BookSyncError::InvalidPackage));
        QVERIFY(!LocalBookStore::hasContent(m_epub->bookId));
    }

    // A content file of another book in the bundle is refused even when the
    // library keeps its own content.
    void contentOfAnotherBookIsRefused()
    {
        BundleManifest manifest = manifestOf(*m_epub);
        manifest.bookId.reset();
        QVERIFY(writeBundle(*m_epub, manifest, QStringLiteral("book.epub")));
        const QString bundle = bundlePath(m_epub->bookId);
        QVERIFY(QFile::remove(bundle + "/content.json"));
        QVERIFY(QFile::copy(m_pdf->files.value("content"), bundle + "/content.json"));
        const Expected<void> migrated = migrate(m_epub->bookId);
        QVERIFY(!migrated);
        QCOMPARE(bookSyncErrorCase(migrated.error()), std::optional(BookSyncError::InvalidPackage));
    }

    // The library keeps its own content while its index is current and the
    // bundle brings none; a bundle with vectors replaces it.
    void currentIndexKeepsLibraryContent()
    {
        const QString id = m_epub->bookId;
        QVERIFY(writeBundle(*m_epub, manifestOf(*m_epub), QStringLiteral("book.epub")));
        QVERIFY_OK(migrate(id));
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(id));
        const QByteArray libraryContent = StoreTest::readFile(LocalBookStore::contentPath(id));

        // The bundle's content retitled, its manifest without vectors.
        const QString bundleContent = bundlePath(id) + "/content.json";
        QJsonObject content = QJsonDocument::fromJson(StoreTest::readFile(bundleContent)).object();
        QJsonObject book = content.value("book").toObject();
        book.insert("title", "Retitled in the bundle");
        content.insert("book", book);
        QVERIFY(StoreTest::writeFile(bundleContent, QJsonDocument(content).toJson()));
        BundleManifest bare = manifestOf(*m_epub);
        bare.vectors.reset();
        QVERIFY(StoreTest::writeFile(bundlePath(id) + "/manifest.json",
                                     QJsonDocument(bare.toJson()).toJson()));
        QVERIFY_OK(migrate(id));
        QCOMPARE(StoreTest::readFile(LocalBookStore::contentPath(id)), libraryContent);

        QVERIFY(StoreTest::writeFile(bundlePath(id) + "/manifest.json",
                                     QJsonDocument(manifestOf(*m_epub).toJson()).toJson()));
        QVERIFY_OK(migrate(id));
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(id);
        QVERIFY(meta);
        QCOMPARE(meta->title, QStringLiteral("Retitled in the bundle"));
    }

    // A legacy book without a bundle only leaves the journal's legacy list.
    void bookWithoutBundleLeavesLegacyList()
    {
        const QString id = QStringLiteral("user-0000000000000b01");
        addLegacy(id);
        QVERIFY_OK(migrate(id));
        QVERIFY(!sync().journalKeeper().state().legacyBooks.contains(id));
        QVERIFY(!QFileInfo::exists(bundlePath(id)));
    }

    // The run migrates each legacy book: one broken bundle shows its problem
    // and does not hold the others back.
    void runShowsEachBooksProblem()
    {
        BundleManifest good = manifestOf(*m_epub);
        QVERIFY(writeBundle(*m_epub, good, QStringLiteral("book.epub")));
        BundleManifest broken = manifestOf(*m_pdf);
        broken.bodyFileName = QStringLiteral("../escape.pdf");
        QVERIFY(writeBundle(*m_pdf, broken, QStringLiteral("book.pdf")));
        addLegacy(m_epub->bookId);
        addLegacy(m_pdf->bookId);

        QVERIFY_OK(m_sync.run(sync().run().migrateLegacyBooks(m_sync.user, m_sync.token)));
        LocalBookStore::invalidateCaches(m_epub->bookId);
        QVERIFY(LocalBookStore::isLocallyReadable(m_epub->bookId));
        QVERIFY(!sync().status().migrationProblems().contains(m_epub->bookId));
        QCOMPARE(
            sync().status().migrationProblems().value(m_pdf->bookId),
            AccountSyncCoordinator::userMessage(makeBookSyncError(BookSyncError::InvalidPackage)));
        QVERIFY(!QFileInfo::exists(QDir(bundlePath(m_pdf->bookId)).filePath("../escape.pdf")));
    }

    // Signed out while the content is being installed: the migration ends
    // cancelled once the install returns.
    void signOutDuringMigrationCancels()
    {
        QVERIFY(writeBundle(*m_epub, manifestOf(*m_epub), QStringLiteral("book.epub")));
        QCoro::Task<Expected<void>> running
            = sync().bookFiles().migrateLegacyBook(m_epub->bookId, m_sync.user);
        m_fixture().root().keychain().saveString(QStringLiteral("someone-else"),
                                                 Keychain::userIdKey);
        const Expected<void> migrated = m_sync.run(std::move(running));
        QVERIFY(!migrated);
        QVERIFY(AccountSyncCoordinator::isCancellation(migrated.error()));
    }

private:
    ServiceFixture &m_fixture() { return m_sync.fixture; }
};

QTEST_GUILESS_MAIN(tst_LegacyBookMigration)
#include "tst_LegacyBookMigration.moc"
