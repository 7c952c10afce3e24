// A book of this device goes to the account: real EPUB files (with the
// index and cover this device keeps) upload in order through the double's
// upload endpoints, resume where an interrupted attempt stopped, and the
// book's record names them; expired uploads, a full account, a file changed
// during its upload and a book deleted here meanwhile are handled.

#include "../../library/store/StoreTestSupport.h"
#include "../engine/SyncEngineFixture.h"
#include "AccountBookPublisher.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncServiceStatus.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "cloud/transfers/CloudStorageFullNotice.h"
#include "library/store/BookFiles.h"
#include "library/store/BookIdentity.h"
#include "library/store/LocalBookStore.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncRecorder.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;

namespace {

using Published = AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>;

// The publication as the run sees it: its failure's error, or success.
QCoro::Task<Expected<void>> published(AccountSyncCoordinator &sync, QString bookId, QString user,
                                      QString token, std::optional<AccountSyncFailure> *failure)
{
    const Published result = co_await sync.bookFiles().publishBookFiles(bookId, user, token);
    if (result)
        co_return Expected<void>();
    if (failure)
        *failure = result.failure();
    co_return result.failure().error;
}

} // namespace

class tst_BookPublish : public QObject
{
    Q_OBJECT
    SyncEngineFixture m_sync;
    ServiceFixture &m_fixture = m_sync.fixture;
    QTemporaryDir m_made;
    std::optional<AccountBookFiles> m_epub;
    int m_journals = 0;
    // A journal read again from disk, as by a restarted device.
    AccountSyncJournal m_reread;

    AccountSyncCoordinator &sync() { return m_sync.sync(); }
    SyncFileState &storedFiles() { return m_sync.service().files; }
    ServiceDouble &service() { return m_fixture.service(); }

    Expected<void> publish(const QString &bookId,
                           std::optional<AccountSyncFailure> *failure = nullptr)
    {
        return m_sync.run(published(sync(), bookId, m_sync.user, m_sync.token, failure));
    }

    // A fresh journal of the account, as a device that has never synced.
    bool freshJournal()
    {
        const QString path
            = m_sync.dir->filePath(QStringLiteral("journal-%1.json").arg(++m_journals));
        return sync().journalKeeper().loadJournal(*m_sync.journal, path, m_sync.user);
    }

    // The made book in this device's library as the account's download
    // leaves it (original, content and, with `index`, its index and
    // manifest), then the account emptied and a fresh journal: a local book
    // the account has never seen. With `cover`, a cover image of its own.
    bool placeLocalBook(const AccountBookFiles &book, bool index, bool cover)
    {
        QMap<QString, QString> ids;
        QStringList components { QStringLiteral("original"), QStringLiteral("content") };
        if (index)
            components << QStringLiteral("chunks") << QStringLiteral("vectors");
        for (const QString &component : components) {
            const QJsonObject record
                = storedFiles().seedFile(m_sync.user, book.bookId, component,
                                         StoreTest::readFile(book.files.value(component)),
                                         QStringLiteral("2026-12-01T10:00:00Z"));
            ids.insert(component, record.value("id").toString());
        }
        QJsonObject payload = book.payload(ids);
        if (!index) {
            payload.remove(QStringLiteral("vectorInfo"));
            payload.insert(QStringLiteral("digestReady"), false);
        }
        m_sync.service().seed(
            m_sync.user,
            QJsonObject { { "kind", "book" }, { "id", book.bookId }, { "payload", payload } });
        const Expected<void> downloaded = m_sync.run(sync().bookFiles().downloadBook(book.bookId));
        if (!downloaded) {
            qWarning("download failed: %s", qPrintable(downloaded.error().toString()));
            return false;
        }
        m_sync.service().account(m_sync.user) = SyncServiceState::Account();
        storedFiles().files.clear();
        storedFiles().uploads.clear();
        if (!freshJournal())
            return false;
        if (cover && !LocalBookStore::saveCover(StoreTest::coverPng(Qt::darkCyan), book.bookId))
            return false;
        LocalBookStore::invalidateCaches(book.bookId);
        service().clearRequests();
        return true;
    }

    // A plain text book of `bytes` bytes, imported here as the device does.
    QString placeTextBook(qint64 bytes)
    {
        const QString path = m_made.filePath(QStringLiteral("long-%1.txt").arg(bytes));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return {};
            QByteArray line("All work and no play makes a long book.\n");
            for (qint64 written = 0; written < bytes; written += line.size())
                file.write(line.left(std::min<qint64>(line.size(), bytes - written)));
        }
        const BookIdentityResult id = BookIdentity::userBookId(path);
        if (!id)
            return {};
        BookContentResponse content;
        content.book.id = id.value();
        content.book.source = BookSource::User;
        content.book.title = QStringLiteral("A long book");
        content.book.format = QStringLiteral("txt");
        content.book.fileName = QStringLiteral("long.txt");
        content.book.importedAt = QDateTime(QDate(2026, 11, 2), QTime(8, 30), Qt::UTC);
        if (!LocalBookStore::saveContent(content))
            return {};
        const Expected<QString> original = localBookFilePath(id.value(), QStringLiteral("txt"));
        QDir().mkpath(QFileInfo(*original).path());
        if (!QFile::copy(path, *original))
            return {};
        service().clearRequests();
        return id.value();
    }

    // The components of the uploads created, in order.
    QStringList createdComponents()
    {
        QStringList components;
        for (const ServiceRequest &r : service().requests("POST", "/api/sync/v1/uploads"))
            components.append(
                QJsonDocument::fromJson(r.body).object().value("component").toString());
        return components;
    }
    // The payloads of the book's upserts sent, in order.
    QList<QJsonObject> sentUpserts(const QString &bookId)
    {
        QList<QJsonObject> payloads;
        for (const ServiceRequest &r : service().requests("POST", "/api/sync/v1/mutations")) {
            for (const QJsonValue &op :
                 QJsonDocument::fromJson(r.body).object().value("operations").toArray()) {
                const QJsonObject o = op.toObject();
                if (o.value("kind") == "book" && o.value("id") == bookId
                    && o.value("action") == "upsert")
                    payloads.append(o.value("payload").toObject());
            }
        }
        return payloads;
    }
    QByteArray storedBytes(const QString &fileId)
    {
        return storedFiles().files.value(fileId).bytes;
    }
    QJsonObject accountPayload(const QString &bookId)
    {
        return m_sync.service()
            .account(m_sync.user)
            .entities.value(QStringLiteral("book:") + bookId)
            .value("payload")
            .toObject();
    }
    QStringList uploadKeysOf(const QString &bookId)
    {
        QStringList keys;
        for (const QString &key : sync().journalKeeper().state().uploads.keys()) {
            if (key.startsWith(bookId + ':'))
                keys.append(key);
        }
        return keys;
    }
    QString originalOf(const QString &bookId, const QString &format)
    {
        return *localBookFilePath(bookId, format);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sync.start());
        m_epub = makeAccountBookFiles(
            QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/tidewater-pandoc.epub"),
            m_made.filePath("epub"));
        QVERIFY(m_epub);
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
    void cleanup()
    {
        storedFiles().partStored = {};
        m_sync.end();
    }

    // The files go up in their order; the record names them all at the
    // end, after a first record without files and, for a book with a cover
    // but no index, one naming the cover as soon as it is up.
    void publishesFilesInOrder_data()
    {
        QTest::addColumn<bool>("index");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("earlyCover");
        QTest::newRow("neither cover nor index")
            << false << false << QStringList { "original", "content" } << false;
        QTest::newRow("cover and index")
            << true << true << QStringList { "cover", "original", "content", "chunks", "vectors" }
            << false;
        QTest::newRow("cover without index")
            << false << true << QStringList { "cover", "original", "content" } << true;
        QTest::newRow("index without cover")
            << true << false << QStringList { "original", "content", "chunks", "vectors" } << false;
    }
    void publishesFilesInOrder()
    {
        QFETCH(bool, index);
        QFETCH(bool, cover);
        QFETCH(QStringList, order);
        QFETCH(bool, earlyCover);
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, index, cover));

        QVERIFY_OK(publish(book.bookId));

        QCOMPARE(createdComponents(), order);
        const QList<QJsonObject> upserts = sentUpserts(book.bookId);
        QCOMPARE(upserts.size(), earlyCover ? 3 : 2);
        // First the book without files, not ready.
        const QJsonObject first = upserts.first();
        QCOMPARE(first.value("digestReady"), QJsonValue(false));
        QCOMPARE(first.value("title").toString(), book.title);
        for (const QString &component : order)
            QVERIFY(!first.contains(component + "FileId"));
        if (earlyCover) {
            const QJsonObject early = upserts.at(1);
            QVERIFY(early.value("coverFileId").isString());
            QVERIFY(!early.contains("originalFileId"));
            for (const char *key : { "title", "author", "format", "fileName", "importedAt" })
                QCOMPARE(early.value(key), first.value(key));
        }
        // The last names every file, each holding this device's bytes.
        const QJsonObject last = upserts.last();
        QCOMPARE(last, accountPayload(book.bookId));
        QCOMPARE(last.value("digestReady"), QJsonValue(index));
        QCOMPARE(last.contains("vectorInfo"), index);
        if (index) {
            const QJsonObject info = last.value("vectorInfo").toObject();
            QCOMPARE(info.value("modelId"), book.vectorInfo.value("modelId"));
            QCOMPARE(info.value("dim"), book.vectorInfo.value("dim"));
            QCOMPARE(info.value("chunkCount"), book.vectorInfo.value("chunkCount"));
        }
        QCOMPARE(last.value("format").toString(), QStringLiteral("epub"));
        const std::optional<LocalBookStore::BookMeta> meta = LocalBookStore::loadMeta(book.bookId);
        QVERIFY(meta);
        QCOMPARE(last.value("fileName").toString(),
                 meta->fileName.value_or(QFileInfo(originalOf(book.bookId, "epub")).fileName()));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(last.value("importedAt").toString())
                     .hasMatch(),
                 qPrintable(last.value("importedAt").toString()));
        QStringList named;
        for (const QString &component : { "cover", "original", "content", "chunks", "vectors" }) {
            if (last.contains(component + "FileId"))
                named.append(component);
        }
        QCOMPARE(named, order);
        QCOMPARE(storedBytes(last.value("originalFileId").toString()),
                 StoreTest::readFile(originalOf(book.bookId, "epub")));
        QCOMPARE(storedBytes(last.value("contentFileId").toString()),
                 StoreTest::readFile(LocalBookStore::contentPath(book.bookId)));
        if (index)
            QCOMPARE(storedBytes(last.value("vectorsFileId").toString()),
                     StoreTest::readFile(LocalBookStore::vectorsPath(book.bookId)));
        if (cover)
            QCOMPARE(storedBytes(last.value("coverFileId").toString()),
                     StoreTest::coverPng(Qt::darkCyan));

        // Done: migrated, nothing kept for a resumption, staging gone.
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
        QVERIFY(uploadKeysOf(book.bookId).isEmpty());
        QVERIFY(!QFileInfo::exists(
            sync().bookFiles().publishStagingDirectory(m_sync.user, book.bookId)));
        for (const QString &component : order)
            QCOMPARE(
                sync().journalKeeper().state().installedFiles.value(book.bookId).value(component),
                last.value(component + "FileId").toString());

        // Published again, nothing travels: the account holds every file.
        sync().journalKeeper().markBookFilesDirty(book.bookId);
        service().clearRequests();
        QVERIFY_OK(publish(book.bookId));
        QCOMPARE(service().requestCount("PUT", "/storage/uploads/{id}/parts/{n}"), 0);
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
    }

    // Nothing goes up for a book whose account copy expired, nor for one
    // whose processed copy of the same original the account holds (that
    // copy is taken instead).
    void accountCopyMakesUploadsNeedless_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("cloud files expired") << true;
        QTest::newRow("processed copy of the same original") << false;
    }
    void accountCopyMakesUploadsNeedless()
    {
        QFETCH(bool, expired);
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, !expired, false));
        QJsonObject payload { { "title", book.title }, { "format", "epub" } };
        if (expired) {
            payload.insert("cloudFilesExpiredAt", "2026-11-30T00:00:00Z");
        } else {
            QMap<QString, QString> ids;
            for (const QString &component : { "original", "content", "chunks", "vectors" })
                ids.insert(component,
                           storedFiles()
                               .seedFile(m_sync.user, book.bookId, component,
                                         StoreTest::readFile(book.files.value(component)),
                                         QStringLiteral("2026-12-01T10:00:00Z"))
                               .value("id")
                               .toString());
            payload = book.payload(ids);
        }
        m_sync.service().seed(
            m_sync.user,
            QJsonObject { { "kind", "book" }, { "id", book.bookId }, { "payload", payload } });
        // The account's pages name the stored files, so this device knows the original's digest.
        m_sync.service().pagesCarryFiles = true;
        QVERIFY_OK(m_sync.pull());
        service().clearRequests();
        QVERIFY_OK(publish(book.bookId));
        QVERIFY(createdComponents().isEmpty());
        QVERIFY(sentUpserts(book.bookId).isEmpty());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
        QVERIFY(LocalBookStore::isLocallyReadable(book.bookId));
    }

    // An attempt that fails in a component's upload keeps the service's
    // upload under "<book>:<component>:<digest of the bytes>"; the next
    // attempt goes on with that upload, and drops the keys once done.
    void interruptedUploadKeepsItsKey_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<int>("passing"); // parts sent before the failing one
        QTest::newRow("cover") << QStringLiteral("cover") << 0;
        QTest::newRow("original") << QStringLiteral("original") << 1;
        QTest::newRow("content") << QStringLiteral("content") << 2;
    }
    void interruptedUploadKeepsItsKey()
    {
        QFETCH(QString, component);
        QFETCH(int, passing);
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, false, true));
        using Fault = SyncFileState::Fault;
        storedFiles().addFault(SyncFileState::Endpoint::Put, Fault::pass(), passing);
        storedFiles().addFault(SyncFileState::Endpoint::Put,
                               Fault::with(ServiceReply::error(500, "storage_failed")), 3);

        QVERIFY(!publish(book.bookId));
        const QString file = component == QLatin1String("cover")
            ? *LocalBookStore::coverPath(book.bookId)
            : component == QLatin1String("original")
            ? originalOf(book.bookId, "epub")
            : sync().bookFiles().publishStagingDirectory(m_sync.user, book.bookId)
                + "/content.json";
        const QString key = AccountSyncBookFiles::uploadKey(
            book.bookId, component, StoreTest::sha256Hex(StoreTest::readFile(file)));
        QCOMPARE(key,
                 book.bookId + ':' + component + ':'
                     + StoreTest::sha256Hex(StoreTest::readFile(file)));
        // The keys of the files sent before stay too, naming their uploads.
        QVERIFY(uploadKeysOf(book.bookId).contains(key));
        QCOMPARE(uploadKeysOf(book.bookId).size(), passing + 1);
        const QString uploadId = sync().journalKeeper().state().uploads.value(key);
        QVERIFY(storedFiles().uploads.contains(uploadId));
        // The files before it are recorded; the book is not done.
        QCOMPARE(sync().journalKeeper().state().installedFiles.value(book.bookId).size(), passing);
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(book.bookId));

        const int creates = createdComponents().count(component);
        QVERIFY_OK(publish(book.bookId));
        QCOMPARE(createdComponents().count(component), creates);
        QVERIFY(service().requestCount("GET", "/api/sync/v1/uploads/{id}") >= 1);
        QCOMPARE(accountPayload(book.bookId).value(component + "FileId").toString(),
                 storedFiles().uploads.value(uploadId).fileId.value_or(QString()));
        QVERIFY(uploadKeysOf(book.bookId).isEmpty());
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
    }

    // A device stopped in the middle of a book's upload (its journal read
    // again from disk) sends only the parts the service lacks, to the same
    // upload.
    void restartSendsOnlyMissingParts()
    {
        const QString bookId = placeTextBook(20'000'000); // three parts
        QVERIFY(!bookId.isEmpty());
        using Fault = SyncFileState::Fault;
        storedFiles().addFault(SyncFileState::Endpoint::Put, Fault::pass());
        storedFiles().addFault(SyncFileState::Endpoint::Put,
                               Fault::with(ServiceReply::error(500, "storage_failed")), 3);
        QVERIFY(!publish(bookId));
        QCOMPARE(storedFiles().uploads.size(), 1);
        const QString uploadId = storedFiles().uploads.keys().first();
        QCOMPARE(storedFiles().uploads.value(uploadId).parts.keys(), QList<qint64> { 1 });

        // The journal as the device finds it when it starts again.
        const QString journalPath = sync().journalKeeper().journalPath();
        m_fixture.root().syncJournal().waitForWrites();
        m_sync.journal->waitForWrites();
        QVERIFY(sync().journalKeeper().loadJournal(m_reread, journalPath, m_sync.user));
        QCOMPARE(sync().journalKeeper().state().uploads.values(), QStringList { uploadId });
        service().clearRequests();
        QVERIFY_OK(publish(bookId));
        m_reread.waitForWrites();

        // The original's parts after the restart (the content's upload aside).
        QStringList sent;
        for (const ServiceRequest &r :
             service().requests("PUT", "/storage/uploads/{id}/parts/{n}")) {
            if (r.path.section('/', 3, 3) == uploadId)
                sent.append(r.path.section('/', 5, 5));
        }
        QCOMPARE(sent, (QStringList { "2", "3" }));
        QVERIFY(!createdComponents().contains("original"));
        QCOMPARE(storedBytes(accountPayload(bookId).value("originalFileId").toString()),
                 StoreTest::readFile(originalOf(bookId, "txt")));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(bookId));
        QVERIFY(
            sync().journalKeeper().loadJournal(*m_sync.journal, m_sync.journalPath(), m_sync.user));
    }

    // The service let the upload expire in the middle: a new one carries the file.
    void expiredUploadIsReplaced()
    {
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, false, false));
        storedFiles().addFault(
            SyncFileState::Endpoint::Parts,
            SyncFileState::Fault::with(ServiceReply::error(410, QStringLiteral("upload_expired"))));
        QVERIFY_OK(publish(book.bookId));
        QCOMPARE(createdComponents(), (QStringList { "original", "original", "content" }));
        QCOMPARE(storedBytes(accountPayload(book.bookId).value("originalFileId").toString()),
                 StoreTest::readFile(originalOf(book.bookId, "epub")));
        QVERIFY(sync().journalKeeper().state().migratedBooks.contains(book.bookId));
    }

    // An account without room refuses the book: its problem says so, the
    // storage-full notice is asked for, and nothing of the book goes here.
    void fullAccountKeepsTheBookHere()
    {
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, false, false));
        const QByteArray original = StoreTest::readFile(originalOf(book.bookId, "epub"));
        storedFiles().quotaBytes = 1000;
        QList<LibraryBook> books;
        for (const LibraryBook &b : LocalBookStore::listLibraryBooks()) {
            if (b.id == book.bookId)
                books.append(b);
        }
        QCOMPARE(books.size(), 1);
        QVERIFY_OK(m_sync.run(sync().run().publishLibraryBooks(m_sync.user, m_sync.token, books)));
        QCOMPARE(sync().status().migrationProblems().value(book.bookId),
                 AccountSyncServiceStatus::storageFullText());
        QVERIFY(m_fixture.root().storageFullNotice().request().has_value());
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(book.bookId));
        QCOMPARE(StoreTest::readFile(originalOf(book.bookId, "epub")), original);
        QVERIFY(LocalBookStore::isLocallyReadable(book.bookId));
    }

    // A file written while it goes up is hashed again and sent again: the
    // account ends with the new bytes.
    void fileChangedDuringUploadIsSentAgain()
    {
        const AccountBookFiles &book = *m_epub;
        QVERIFY(placeLocalBook(book, false, false));
        const QString path = originalOf(book.bookId, "epub");
        const QByteArray changed = StoreTest::readFile(path) + QByteArray(4096, 'x');
        bool written = false;
        storedFiles().partStored = [&](const QString &, qint64) {
            if (written)
                return;
            written = true;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(changed);
        };
        QVERIFY_OK(publish(book.bookId));
        QVERIFY(written);
        QCOMPARE(createdComponents(), (QStringList { "original", "original", "content" }));
        const QString fileId = accountPayload(book.bookId).value("originalFileId").toString();
        QCOMPARE(storedBytes(fileId), changed);
        QCOMPARE(sync().journalKeeper().state().files.value(fileId).sha256,
                 StoreTest::sha256Hex(changed));
    }

    // Deleted here while its original goes up: the upload stops and the
    // book's record never names its files.
    void bookDeletedHereStopsItsUpload()
    {
        const QString bookId = placeTextBook(20'000'000);
        QVERIFY(!bookId.isEmpty());
        bool deleted = false;
        storedFiles().partStored = [&](const QString &, qint64) {
            if (deleted)
                return;
            deleted = true;
            // The library's deletion, and the engine told of it at once
            // (the move into Recently Deleted tells it again when done).
            LocalBookStore::retainDeletedBook(bookId);
            sync().journalKeeper().recordBookDeletion(bookId);
        };
        QVERIFY_OK(publish(bookId));
        QVERIFY(deleted);
        // Not all three parts went: the upload ended at the deletion.
        QVERIFY(service().requestCount("PUT", "/storage/uploads/{id}/parts/{n}") < 3);
        QVERIFY(!service().requests("POST", "/api/sync/v1/uploads/{id}/complete").size());
        for (const QJsonObject &payload : sentUpserts(bookId))
            QVERIFY(!payload.contains("originalFileId"));
        QVERIFY(!sync().journalKeeper().state().migratedBooks.contains(bookId));
        const std::optional<AccountSyncMutation> last
            = sync().journalKeeper().state().newestPending(QStringLiteral("book:") + bookId);
        QVERIFY(last);
        QCOMPARE(last->action, QStringLiteral("delete"));
    }
};

QTEST_GUILESS_MAIN(tst_BookPublish)
#include "tst_BookPublish.moc"
