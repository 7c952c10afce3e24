// A book another device published for the account arrives here: real EPUB
// and PDF files, processed by the double's own worker and uploaded through
// its upload endpoints, are downloaded, checked and installed; what is here
// already is kept; failures of single components, bad files and a full disk
// leave the library as it was.

#include "../../library/store/StoreTestSupport.h"
#include "../engine/SyncEngineFixture.h"
#include "AccountBookPublisher.h"
#include "FileSystemFailure.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTrashLayer.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "account/Keychain.h"
#include "cloud/transfers/DownloadProgressStore.h"
#include "library/store/BookFiles.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace folivo;

namespace {

QString fixtureFile(const QString &relative)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/") + relative;
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A ZIP archive of stored entries, written with libzip.
bool writeZip(const QString &path, const QList<std::pair<QString, QByteArray>> &entries)
{
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        return false;
    for (const auto &[name, bytes] : entries) {
        zip_source_t *source
            = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!source || zip_file_add(z, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

const QStringList components { "original", "content", "chunks", "vectors" };

} // namespace

class tst_BookDownload : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_made;
    // The two books of another device, made once.
    std::optional<AccountBookFiles> m_epub;
    std::optional<AccountBookFiles> m_pdf;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    DownloadProgressStore &downloads() { return m_sync.library().downloads; }
    SyncFileState &storedFiles() { return m_sync.service().files; }

    // Puts the book into the account as its device does: its files through
    // the upload endpoints, then its record. Returns the payload.
    QJsonObject publish(const AccountBookFiles &book, const QJsonObject &extra = {})
    {
        const Expected<QJsonObject> uploaded
            = m_sync.run(uploadAccountBook(*m_sync.client, m_sync.token, book));
        if (!uploaded) {
            qWarning("upload failed: %s", qPrintable(uploaded.error().toString()));
            return {};
        }
        QJsonObject payload = *uploaded;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            payload.insert(it.key(), it.value());
        m_sync.otherDevice(QStringLiteral("book"), book.bookId, QStringLiteral("upsert"), payload);
        return payload;
    }
    // The double's record of a stored file, as the journal holds records.
    AccountSyncFile storedRecord(const QString &fileId)
    {
        return *AccountSyncFile::fromJson(storedFiles().files.value(fileId).record);
    }
    Expected<void> download(const QString &bookId)
    {
        return m_sync.run(sync().bookFiles().downloadBook(bookId));
    }
    QString stagingFolder(const QString &bookId)
    {
        return m_sync.library().storage.accountDirectory(m_sync.user) + QStringLiteral("/download/")
            + bookId;
    }
    QString originalPath(const AccountBookFiles &book)
    {
        return *localBookFilePath(book.bookId, book.format);
    }
    int storageDownloads()
    {
        return m_fixture.service().requestCount("GET", "/storage/files/{ticket}")
            + m_fixture.service().requestCount("GET", "/api/sync/v1/files/{id}/content");
    }
    // The library holds the book as the account does: readable, the same
    // bytes, its index current.
    void verifyInstalled(const AccountBookFiles &book, const QString &title)
    {
        LocalBookStore::invalidateCaches(book.bookId);
        QVERIFY(LocalBookStore::isLocallyReadable(book.bookId));
        QCOMPARE(StoreTest::readFile(originalPath(book)),
                 StoreTest::readFile(book.files.value("original")));
        QCOMPARE(StoreTest::readFile(LocalBookStore::contentPath(book.bookId)).size() > 0, true);
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(book.bookId));
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(book.bookId);
        QVERIFY(meta);
        QCOMPARE(meta->title, title);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(fixtureFile("epub/tidewater-pandoc.epub"),
                                      m_made.filePath("epub"));
        m_pdf = makeAccountBookFiles(fixtureFile("pdf/reader-book.pdf"), m_made.filePath("pdf"));
        QVERIFY(m_epub && m_pdf);
        QCOMPARE(m_epub->format, QStringLiteral("epub"));
        QCOMPARE(m_pdf->format, QStringLiteral("pdf"));
    }
    void init()
    {
        QVERIFY(m_sync.reset());
        QVERIFY(m_sync.signInHere());
        sync().turnOn().setSyncClient(
            m_sync.client.get(), [token = m_sync.token] { return std::optional<QString>(token); });
        m_fixture.root().syncRecorder().accountChanged();
        QCOMPARE(sync().loadedAccount(), std::optional<QString>(m_sync.user));
    }
    void cleanup() { m_sync.end(); }

    void publishedBookArrivesReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("EPUB") << QStringLiteral("epub");
        QTest::newRow("PDF") << QStringLiteral("pdf");
    }
    void publishedBookArrivesReadable()
    {
        QFETCH(QString, kind);
        const AccountBookFiles &book = kind == QLatin1String("epub") ? *m_epub : *m_pdf;
        const QJsonObject payload
            = publish(book, QJsonObject { { "title", "Named on the other device" } });
        QVERIFY(!payload.isEmpty());

        QList<BookDownloadState> seen;
        connect(&downloads(), &DownloadProgressStore::changed, this, [&](const QString &id) {
            if (id == book.bookId && downloads().state(id))
                seen.append(*downloads().state(id));
        });
        QVERIFY_OK(download(book.bookId));
        disconnect(&downloads(), nullptr, this, nullptr);

        verifyInstalled(book, QStringLiteral("Named on the other device"));
        // The account's files, listed once, recorded as installed here.
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/books/{bookId}/files"), 1);
        for (const QString &component : components)
            QCOMPARE(
                sync().journalKeeper().state().installedFiles.value(book.bookId).value(component),
                payload.value(component + "FileId").toString());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
        // The manifest describes the index that came.
        const std::optional<BundleManifest> manifest = LocalBookStore::readManifest(book.bookId);
        QVERIFY(manifest && manifest->vectors);
        QCOMPARE(manifest->vectors->modelId, book.vectorInfo.value("modelId").toString());
        QCOMPARE(manifest->ocr->engine, QStringLiteral("cloud"));
        // Shown as fetching, then downloading with a rising fraction that
        // reaches the whole book; nothing is left afterwards, staging included.
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first().kind, BookDownloadState::Kind::fetchingMetadata);
        double last = 0;
        bool sawDownloading = false;
        for (const BookDownloadState &state : std::as_const(seen)) {
            if (state.kind != BookDownloadState::Kind::downloading)
                continue;
            sawDownloading = true;
            const double fraction = state.fraction.value_or(0);
            QVERIFY2(fraction >= last, "the shown fraction fell");
            last = fraction;
        }
        QVERIFY(sawDownloading);
        QCOMPARE(last, 1.0);
        QVERIFY(!downloads().state(book.bookId));
        QVERIFY(!QFileInfo::exists(stagingFolder(book.bookId)));

        // Asked again, everything is here already: nothing moves.
        m_fixture.service().clearRequests();
        QVERIFY_OK(download(book.bookId));
        QCOMPARE(storageDownloads(), 0);
        QCOMPARE(m_fixture.service().requestCount("GET", "/api/sync/v1/books/{bookId}/files"), 0);
    }

    // One book, one component made to fail by the journal's record of it.
    void componentOutcomes_data()
    {
        QTest::addColumn<QStringList>("corrupted"); // records whose digest is wrong
        QTest::addColumn<QString>("missingFile"); // a record naming no stored file
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("expectedCode"); // of the error when not
        QTest::addColumn<bool>("readable");

        QTest::newRow("only the cover fails")
            << QStringList { "cover" } << QString() << true << 0 << true;
        // The vectors' own error: their file is unknown to the storage
        // (a reply the client cannot use), the chunks' a digest mismatch.
        QTest::newRow("vectors and chunks fail: the vectors error")
            << QStringList { "chunks" } << QStringLiteral("vectors") << false << -1011 << false;
        QTest::newRow("chunks fail")
            << QStringList { "chunks" } << QString() << false << 1 << false;
        QTest::newRow("the original fails: its source is awaited")
            << QStringList { "original" } << QString() << false
            << int(BookSyncError::WaitingForSource) << false;
    }
    void componentOutcomes()
    {
        QFETCH(QStringList, corrupted);
        QFETCH(QString, missingFile);
        QFETCH(bool, succeeds);
        QFETCH(int, expectedCode);
        QFETCH(bool, readable);

        AccountBookFiles book = *m_pdf;
        const QString cover = m_made.filePath("cover.png");
        QVERIFY(
            StoreTest::writeFile(cover, StoreTest::readFile(fixtureFile("epub/lighthouse.png"))));
        book.files.insert("cover", cover);
        const QJsonObject payload = publish(book);
        QVERIFY_OK(m_sync.pull());
        // The journal knows every record (no listing), some of them wrong.
        for (const QString &component : book.files.keys()) {
            AccountSyncFile record = storedRecord(payload.value(component + "FileId").toString());
            if (corrupted.contains(component))
                record.sha256 = sha256Of("not these bytes");
            if (component == missingFile)
                record.id = QStringLiteral("file999999");
            sync().journalKeeper().recordingState().files.insert(
                payload.value(component + "FileId").toString(), record);
        }

        const Expected<void> done = download(book.bookId);
        QCOMPARE(bool(done), succeeds);
        if (!succeeds)
            QCOMPARE(done.error().code, expectedCode);
        LocalBookStore::invalidateCaches(book.bookId);
        QCOMPARE(LocalBookStore::isLocallyReadable(book.bookId), readable);
        QCOMPARE(sync().journalKeeper().state().migratedBooks.contains(book.bookId), succeeds);
        QVERIFY(!downloads().state(book.bookId));
        if (succeeds) {
            QVERIFY(!LocalBookStore::coverPath(book.bookId));
            QVERIFY(!sync()
                         .journalKeeper()
                         .state()
                         .installedFiles.value(book.bookId)
                         .contains("cover"));
        }
    }

    void bookTheAccountDoesNotHold_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("no record") << false;
        QTest::newRow("deleted record") << true;
    }
    void bookTheAccountDoesNotHold()
    {
        QFETCH(bool, deleted);
        const QString id = m_epub->bookId;
        if (deleted) {
            publish(*m_epub);
            m_sync.otherDevice(QStringLiteral("book"), id, QStringLiteral("delete"));
        }
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("sync.download removed id=%1 hasEntity=%2")
                                            .arg(id)
                                            .arg(deleted ? 1 : 0)));
        const Expected<void> done = download(id);
        QVERIFY(!done);
        QCOMPARE(done.error().code, int(BookSyncError::Removed));
        QVERIFY(!LocalBookStore::hasContent(id));
    }

    // A record without an original or content: nothing to install, and no
    // success either; the book is not counted as in step with the account.
    void recordWithoutFilesWaitsForItsSource()
    {
        const QString id = QStringLiteral("user-00000000000000c3");
        m_sync.otherDevice(QStringLiteral("book"), id, QStringLiteral("upsert"),
                           QJsonObject { { "title", "Only a title" } });
        const Expected<void> done = download(id);
        QVERIFY(!done);
        QCOMPARE(done.error().code, int(BookSyncError::WaitingForSource));
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(id));
        QCOMPARE(storageDownloads(), 0);
    }

    // Files that arrive whole but are not what their format says, or would
    // leave their folder: refused, nothing of the book installed.
    void badOriginalsAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("0-byte PDF") << QStringLiteral("empty pdf");
        QTest::newRow("EPUB with ../ entries") << QStringLiteral("escaping epub");
    }
    void badOriginalsAreRefused()
    {
        QFETCH(QString, kind);
        AccountBookFiles book = kind == QLatin1String("empty pdf") ? *m_pdf : *m_epub;
        const QString bad = m_made.filePath(kind);
        if (kind == QLatin1String("empty pdf")) {
            QVERIFY(StoreTest::writeFile(bad, QByteArray()));
        } else {
            QVERIFY(writeZip(bad,
                             { { "mimetype", "application/epub+zip" },
                               { "META-INF/container.xml", "<container/>" },
                               { "../../escaped.txt", "outside" } }));
        }
        book.files.insert("original", bad);
        publish(book);

        const Expected<void> done = download(book.bookId);
        QVERIFY(!done);
        QCOMPARE(done.error().code, int(BookSyncError::InvalidPackage));
        // The library keeps the account's placeholder, not the arrived content.
        QVERIFY(StoreTest::readFile(LocalBookStore::contentPath(book.bookId))
                != StoreTest::readFile(book.files.value("content")));
        QVERIFY(!QFileInfo::exists(originalPath(book)));
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(book.bookId));
    }

    // A body one byte short of its record, or bytes of another digest: the
    // partial goes, nothing is installed, and the next try succeeds.
    void damagedTransferIsDiscardedAndRetried_data()
    {
        QTest::addColumn<bool>("oneByteShort");
        QTest::newRow("one byte short") << true;
        QTest::newRow("digest mismatch") << false;
    }
    void damagedTransferIsDiscardedAndRetried()
    {
        QFETCH(bool, oneByteShort);
        const QJsonObject payload = publish(*m_epub);
        QVERIFY_OK(m_sync.pull());
        const QString originalId = payload.value("originalFileId").toString();
        for (const QString &component : components)
            sync().journalKeeper().recordingState().files.insert(
                payload.value(component + "FileId").toString(),
                storedRecord(payload.value(component + "FileId").toString()));
        // The stored bytes change under the record.
        const QByteArray good = storedFiles().files[originalId].bytes;
        QByteArray damaged = good;
        if (oneByteShort)
            damaged.chop(1);
        else
            damaged[damaged.size() / 2] = char(damaged.at(damaged.size() / 2) ^ 0x5a);
        storedFiles().files[originalId].bytes = damaged;

        const Expected<void> failed = download(m_epub->bookId);
        QVERIFY(!failed);
        LocalBookStore::invalidateCaches(m_epub->bookId);
        QVERIFY(!LocalBookStore::isLocallyReadable(m_epub->bookId));
        QVERIFY(!QFileInfo::exists(originalPath(*m_epub)));
        const QDir staging(stagingFolder(m_epub->bookId));
        QVERIFY(!QFileInfo::exists(staging.filePath(originalId)));

        storedFiles().files[originalId].bytes = good;
        QVERIFY_OK(download(m_epub->bookId));
        verifyInstalled(*m_epub, m_epub->title);
    }

    // An update of a book that is here: a full disk while it is installed
    // leaves the old original and content in place, never half of each.
    void fullDiskLeavesTheBookAsItWas()
    {
        const AccountBookFiles &book = *m_pdf;
        publish(book);
        QVERIFY_OK(download(book.bookId));
        const QByteArray oldOriginal = StoreTest::readFile(originalPath(book));
        const QByteArray oldContent = StoreTest::readFile(LocalBookStore::contentPath(book.bookId));

        // New bytes of both arrive staged; installing them hits the limit.
        const QString staged = m_made.filePath("update");
        QDir().mkpath(staged);
        QByteArray grown = oldOriginal + QByteArray("\n% an appended comment\n");
        QVERIFY(StoreTest::writeFile(staged + "/original", grown));
        QVERIFY(QFile::copy(LocalBookStore::contentPath(book.bookId), staged + "/content"));
        QMap<QString, QString> files { { "original", staged + "/original" },
                                       { "content", staged + "/content" },
                                       { "vectors", staged + "/vectors" } };
        Expected<void> installed = Expected<void>();
        {
            FileSystemFailure::FileSizeLimit limit(
                rlim_t(std::min(oldOriginal.size(), oldContent.size()) / 2));
            QVERIFY(limit.isActive());
            installed = m_sync.run(sync().bookFiles().installDownloadedBook(
                files, m_sync.user, book.bookId, JSONValue::Object()));
        }
        QVERIFY(!installed);
        QCOMPARE(StoreTest::readFile(originalPath(book)), oldOriginal);
        QCOMPARE(StoreTest::readFile(LocalBookStore::contentPath(book.bookId)), oldContent);
        const QStringList leftovers = QDir(QFileInfo(originalPath(book)).absolutePath())
                                          .entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList { QFileInfo(originalPath(book)).fileName() });
    }

    // The person signs out while a downloaded book waits its turn on the
    // library's queue: the install then lands nothing, neither in the
    // signed-out library nor half in the account's. Its folder named before
    // the wait, its content went to the account's folder and its original
    // to the signed-out one.
    void signedOutBeforeTheInstallLandsNothing()
    {
        const AccountBookFiles &book = *m_epub;
        const QString staged = m_made.filePath("waiting");
        QDir().mkpath(staged);
        QVERIFY(QFile::copy(book.files.value("original"), staged + "/original"));
        QVERIFY(QFile::copy(book.files.value("content"), staged + "/content"));
        const QMap<QString, QString> files { { "original", staged + "/original" },
                                             { "content", staged + "/content" } };
        const AccountSyncStorage &storage = m_sync.library().storage;
        const QString accountBooks = storage.localBooksDirectory();

        QSemaphore busy;
        QSemaphore go;
        auto block = [&busy, &go] {
            busy.release();
            (void)go.tryAcquire(1, 20000);
        };
        QFuture<void> blocker = LocalBookStore::contentRewriteQueue().submit(block);
        auto finish = qScopeGuard([&] {
            go.release();
            blocker.waitForFinished();
        });
        QVERIFY(busy.tryAcquire(1, 20000));
        QCoro::Task<Expected<void>> installing = sync().bookFiles().installDownloadedBook(
            files, m_sync.user, book.bookId, JSONValue::Object());
        m_fixture.root().keychain().saveString(QStringLiteral("0"), Keychain::signedInKey);
        QVERIFY(!storage.currentUserId());
        go.release();
        const Expected<void> installed = m_sync.run(std::move(installing));
        QVERIFY(!installed);

        const QString signedOutBooks = storage.localBooksDirectory();
        QVERIFY(signedOutBooks != accountBooks);
        for (const QString &folder : { accountBooks, signedOutBooks }) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY2(!path.contains(book.bookId), qPrintable(path));
            }
        }
    }

    // The title and author the book takes: this device's own unpublished
    // rename first, else the account's record.
    void titleFollowsTheNewestRecord()
    {
        const AccountBookFiles &book = *m_epub;
        publish(book, QJsonObject { { "title", "The account's title" }, { "author", 7 } });
        QVERIFY_OK(download(book.bookId));
        std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(book.bookId);
        QVERIFY(meta);
        QCOMPARE(meta->title, QStringLiteral("The account's title"));
        // A number is no author: the file's own stays.
        QCOMPARE(meta->author, book.author);
    }

    // The book is deleted on another device while its files come down.
    void deletedMidDownloadIsRemovedAndCleaned()
    {
        const AccountBookFiles &book = *m_epub;
        publish(book);
        QVERIFY_OK(m_sync.pull());
        // The deletion reaches the journal (as a pull running meanwhile
        // records it) while the first file is on its way.
        bool deletedMeanwhile = false;
        connect(
            &m_fixture.service(), &ServiceDouble::requestReceived, this,
            [&](const ServiceRequest &request) {
                if (deletedMeanwhile || !request.path.startsWith(QLatin1String("/storage/files/")))
                    return;
                deletedMeanwhile = true;
                m_sync.otherDevice(QStringLiteral("book"), book.bookId, QStringLiteral("delete"));
                const QJsonObject deleted
                    = m_sync.service().account(m_sync.user).entities.value("book:" + book.bookId);
                sync().journalKeeper().setEntity(*AccountSyncEntity::fromJson(deleted));
            });
        QTest::ignoreMessage(
            QtCriticalMsg,
            qPrintable(QStringLiteral("sync.download removed id=%1 hasEntity=1").arg(book.bookId)));
        const Expected<void> done = download(book.bookId);
        disconnect(&m_fixture.service(), nullptr, this, nullptr);
        QVERIFY(deletedMeanwhile);
        QVERIFY(!done);
        QCOMPARE(done.error().code, int(BookSyncError::Removed));
        QVERIFY(!QFileInfo::exists(originalPath(book)));
        QVERIFY(!QFileInfo::exists(stagingFolder(book.bookId)));
    }

    // The sync run brings the account's books that are not here yet.
    void syncRunDownloadsMissingBooks()
    {
        publish(*m_epub);
        publish(*m_pdf);
        sync().trash().setStorageActivator(
            [](const QString &, const QSet<QString> &) { return Expected<void>(); });
        m_sync.service().account(m_sync.user).consent
            = QJsonObject { { "enabled", true }, { "consentVersion", "2026-09-27" } };
        const Expected<QList<LibraryBook>> ran = m_sync.run(sync().run().runSyncBody(false));
        QVERIFY2(ran, ran ? "" : qPrintable(ran.error().toString()));
        verifyInstalled(*m_epub, m_epub->title);
        verifyInstalled(*m_pdf, m_pdf->title);
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(m_epub->bookId));
    }
};

QTEST_GUILESS_MAIN(tst_BookDownload)
#include "tst_BookDownload.moc"
