// The background transfer manager against the service double: part files and
// their clean-up, part uploads and their ETags, checked and resumed
// downloads (across a new root on the same home), and the finalisation of
// uploads with the rules that keep a token and a half-done upload safe.

#include "cloud/transfers/BackgroundTransferManager.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"

#include "EventLoopWait.h"
#include "FileSystemFailure.h"
#include "RunToEnd.h"
#include "ServiceFixture.h"
#include "TestServices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace folivo;

using SessionType = UploadSessionRecord::SessionType;
using TransferType = BackgroundTaskMetadata::TransferType;

namespace {

// The pattern repeats after 251 bytes: i = 0, 1, 2 give 7, 138 and 18. A slice taken from the
// wrong offset, or a download joined at the wrong place, therefore differs from the expected bytes
// unless the shift is a multiple of 251.
QByteArray sampleBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

// Gives 64 lower-case hex digits, the form in which the tests pass expectedSha256.
QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Creates missing folders and replaces earlier contents. A short write counts as a failure, and
// the file is closed when the local QFile goes out of scope.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both come back as empty bytes, so tests that care about absence
// ask QFileInfo::exists() instead.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Most tests use m_manager, whose account and token are plain fields here. The tests about a
// relaunch and about cloud import go through a root's own manager instead, because there the
// root's wiring is what is being tested. Tests reach into m_store directly both to prepare records
// and to see what a call left behind.
class tst_BackgroundTransferManager : public QObject
{
    Q_OBJECT

private:
    ServiceFixture m_fixture;
    // A manager of the test's own over a store of its own, so the account and
    // token it sees are the test's to choose.
    std::unique_ptr<Defaults> m_defaults;
    // The store refers to m_defaults and the manager points to the store, so the members are
    // declared in that order and destroyed in reverse.
    std::unique_ptr<BackgroundTransferStore> m_store;
    std::unique_ptr<BackgroundTransferManager> m_manager;
    std::optional<QString> m_account;
    // The manager reads this and m_account through lambdas at the time of asking, so a test can
    // sign out or switch accounts after buildManager() without building again. An empty value
    // means signed out.
    std::optional<QString> m_token;
    QList<QPair<QString, QString>> m_jobsCreated; // (upload id, job id)

    // Replaces the manager and the store but keeps m_defaults, so a second call behaves like a new
    // launch over the records saved before. The old manager goes first because it still points to
    // the old store.
    void buildManager()
    {
        m_manager.reset();
        m_store = std::make_unique<BackgroundTransferStore>(*m_defaults);
        BackgroundTransferManager::Services services;
        services.store = m_store.get();
        services.network = &m_fixture.root().network();
        services.transport = &m_fixture.transport();
        services.tokenProvider = [this] { return m_token; };
        services.currentAccountID = [this] { return m_account; };
        services.partsFolder = AppPaths::tempDir() + QStringLiteral("/own_parts");
        services.digestJobCreated = [this](const UploadSessionRecord &record, const QString &job) {
            m_jobsCreated.append({ record.uploadId, job });
        };
        m_manager = std::make_unique<BackgroundTransferManager>(std::move(services));
        // Waits for the start-up pass to end, so that it does not run alongside the part files and
        // records a test makes next.
        m_manager->startupCleanup().waitForFinished();
    }

    // Builds a record that registerUpload() accepts when totalParts is above zero: a plain id, an
    // absolute path under the data folder, and the account and service address the manager
    // currently has. Tests then spoil one field to see its rule. No file is created at
    // fileURLPath.
    UploadSessionRecord record(SessionType type, qint64 totalParts)
    {
        UploadSessionRecord r;
        r.uploadId = QStringLiteral("up-1");
        r.type = type;
        r.totalParts = totalParts;
        r.fileURLPath = AppPaths::dataDir() + QStringLiteral("/books/book.epub");
        r.filename = QStringLiteral("book.epub");
        r.bookId = QStringLiteral("book-1");
        r.accountID = QStringLiteral("user-1");
        r.baseURLString = m_fixture.transport().baseURL().toString();
        r.createdAt = QDateTime::currentDateTimeUtc();
        return r;
    }

    // A part file of the upload, as the finalisation's clean-up names them.
    QString cutPart(const QString &uploadId, qint64 number)
    {
        // Id and number are joined by an underscore, so part 2 of up-1 is named up-1_2.
        const Expected<QString> part = m_manager->writePartFile(
            QByteArray("part"), uploadId + QLatin1Char('_') + QString::number(number));
        // A failed write becomes an empty path, which a caller can test for.
        return part ? *part : QString();
    }

    // Builds a file request without the bearer token and without Accept values, so downloads do
    // not depend on the signed-in account.
    ServiceCall fileCall(const QString &id)
    {
        ServiceCall call;
        call.url = m_fixture.service().url(QStringLiteral("/files/") + id);
        call.token = ServiceCall::Token::None;
        call.accept.clear();
        return call;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // The fixture is reset before the paths are asked for and before the manager takes the
        // root's network and transport. Account and token are filled in before buildManager(),
        // because its start-up pass can already ask for them.
        m_fixture.reset();
        m_defaults
            = std::make_unique<Defaults>(AppPaths::configDir() + QStringLiteral("/own.json"));
        m_account = QStringLiteral("user-1");
        m_token = QStringLiteral("tok");
        m_jobsCreated.clear();
        buildManager();
    }
    void cleanup()
    {
        // The manager goes before the store it points to, and the store before the settings it
        // refers to; the fixture, whose network and transport the manager uses, ends last.
        m_manager.reset();
        m_store.reset();
        m_defaults.reset();
        m_fixture.end();
    }

    // --- part files

    void stalePartFiles_data()
    {
        QTest::addColumn<qint64>("ageSeconds"); // negative: in the future
        QTest::addColumn<bool>("referenced");
        QTest::addColumn<bool>("kept");
        // A part file is removed when it is more than a day old and no task record names it. An
        // hour (3600 s) is too young, 86460 s is just old enough, and 172800 s is kept when a task
        // still needs the file. A time in the future does not count as old.
        QTest::newRow("two days, named by a task") << qint64(2 * 86400) << true << true;
        QTest::newRow("two days, named by nothing") << qint64(2 * 86400) << false << false;
        QTest::newRow("an hour, named by nothing") << qint64(3600) << false << true;
        QTest::newRow("just over a day") << qint64(86400 + 60) << false << false;
        QTest::newRow("a day in the future") << qint64(-86400) << false << true;
    }
    void stalePartFiles()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, referenced);
        QFETCH(bool, kept);
        const QString path = cutPart(QStringLiteral("up-9"), 1);
        QVERIFY(!path.isEmpty());
        // Taken once and used both to age the file and as the time of the clean-up, so the time
        // the test takes cannot eat into the one-minute margin of the "just over a day" row.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QFile file(path);
        // setFileTime() needs an open file, and ReadWrite opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        file.close();
        // The record points at the file through tempPartPath; that link is what protects a file
        // old enough to be removed.
        if (referenced) {
            BackgroundTaskMetadata task;
            task.type = TransferType::accountSyncUploadPart;
            task.uploadOrFileId = QStringLiteral("up-9");
            task.partNumber = 1;
            task.tempPartPath = path;
            m_store->setTaskMetadata(task, 77);
        }
        m_manager->removeStalePartFiles(now);
        QCOMPARE(QFileInfo::exists(path), kept);
    }

    void partFilesAtStartWhenNoTaskCanFinishThem()
    {
        // A record left by a process that ended mid-download becomes resume
        // data for its partial file; the record itself is retired.
        const QString target = AppPaths::dataDir() + QStringLiteral("/downloads/f.bin");
        // The length matters: the start-up pass turns the size of this partial file into resume
        // data, so 1000 bytes must come out as the text "1000".
        QVERIFY(writeFile(target + QStringLiteral(".partial"), QByteArray(1000, 'x')));
        BackgroundTaskMetadata task;
        task.type = TransferType::accountSyncDownload;
        task.uploadOrFileId = QStringLiteral("file-1");
        task.targetPath = target;
        m_store->setTaskMetadata(task, 5);
        // Stands for the next launch: the new store reads the record from the same settings, and
        // the start-up pass finds a download that no running task will finish.
        buildManager();
        QVERIFY(!m_store->taskMetadata(5));
        QCOMPARE(m_store->resumeData(QStringLiteral("file-1")),
                 std::optional<QByteArray>(QByteArray("1000")));
    }

    void cuttingParts()
    {
        const QString source = AppPaths::dataDir() + QStringLiteral("/src.bin");
        const QByteArray bytes = sampleBytes(10'000);
        QVERIFY(writeFile(source, bytes));
        const Expected<QString> part
            = m_manager->makePartFile(source, 4000, 3000, QStringLiteral("up_2"));
        QVERIFY(part);
        // Offset 4000 with length 3000 must give bytes 4000 to 6999 of the 10,000.
        QCOMPARE(readFile(*part), bytes.mid(4000, 3000));
        QCOMPARE(QFileInfo(*part).fileName(), QStringLiteral("up_2.part"));

        // Past the end: no part at all.
        const Expected<QString> past
            = m_manager->makePartFile(source, 9000, 3000, QStringLiteral("up_3"));
        // Just 1000 bytes remain after offset 9000, so 3000 cannot be read. The call reports an
        // error instead of cutting a shorter part, which would otherwise be uploaded as if it were
        // whole.
        QVERIFY(!past);
        QCOMPARE(past.error().code, int(BackgroundTransferManager::fileReadCorruptFile));
        QVERIFY(!QFileInfo::exists(m_manager->partsFolder() + QStringLiteral("/up_3.part")));
        // A name that would leave the folder is refused.
        QVERIFY(!m_manager->makePartFile(source, 0, 10, QStringLiteral("../escape")));
    }

    void fullDiskWhileCuttingAPart()
    {
        const QString source = AppPaths::dataDir() + QStringLiteral("/src.bin");
        QVERIFY(writeFile(source, sampleBytes(64 * 1024)));
        // Created before the limit applies, so that the listing at the end looks into a real
        // folder; a missing folder would also list as empty and prove nothing.
        QVERIFY(QDir().mkpath(m_manager->partsFolder()));
        // Starts out as a success, so the check after the block passes only when makePartFile()
        // has returned an error.
        Expected<QString> part = QString();
        {
            // The limit is tied to this block and is lifted before the results are checked. With
            // 4096 bytes allowed and 65,536 to write, the write must fail part of the way.
            // isActive() is checked so that the test cannot go on without a limit in force.
            FileSystemFailure::FileSizeLimit limit(4096);
            QVERIFY(limit.isActive());
            part = m_manager->makePartFile(source, 0, 64 * 1024, QStringLiteral("up_1"));
        }
        QVERIFY(!part);
        // Neither the part nor a half-written temporary is left behind.
        QVERIFY(QDir(m_manager->partsFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // --- part uploads

    void eTagTrim_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("etag");
        // Quotes and white space are stripped from both ends in any mixture, and whatever lies
        // between stays. W/"x" loses just its closing quote, because its first character is not
        // one that is stripped. A header of nothing but quotes and spaces ends up empty, which
        // uploadPart() treats as no tag.
        QTest::newRow("quoted") << QByteArray("\"abc\"") << "abc";
        QTest::newRow("spaces and line ends") << QByteArray(" \t\"abc\"\r\n") << "abc";
        QTest::newRow("quotes and spaces only") << QByteArray("\" \"") << "";
        QTest::newRow("weak tag keeps its inner quote") << QByteArray("W/\"x\"") << "W/\"x";
        QTest::newRow("inner space kept") << QByteArray("\"a b\"") << "a b";
    }
    void eTagTrim()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, etag);
        QCOMPARE(BackgroundTransferManager::trimmedETag(header), etag);
    }

    void partUploads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("etagHeader"); // empty: none
        QTest::addColumn<QString>("etag"); // empty: failure
        QTest::addColumn<int>("errorCode");
        // Success needs both an accepting status and a tag that is not empty after trimming, since
        // the tag has to be listed when the upload is completed. 503 has an error code of its own;
        // 403 and a missing tag share badServerResponse.
        QTest::newRow("accepted") << 200 << QByteArray("\"abc\"") << "abc" << 0;
        QTest::newRow("quotes and spaces only")
            << 200 << QByteArray("\"  \"") << ""
            << int(BackgroundTransferManager::badServerResponse);
        QTest::newRow("no tag") << 200 << QByteArray() << ""
                                << int(BackgroundTransferManager::badServerResponse);
        QTest::newRow("unavailable") << 503 << QByteArray("\"abc\"") << ""
                                     << int(BackgroundTransferManager::serviceUnavailable);
        QTest::newRow("refused") << 403 << QByteArray("\"abc\"") << ""
                                 << int(BackgroundTransferManager::badServerResponse);
    }
    void partUploads()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, etagHeader);
        QFETCH(QString, etag);
        QFETCH(int, errorCode);
        QByteArray received;
        // The handler holds references to this function's locals. That works because runToEnd()
        // finishes each request before the function returns.
        m_fixture.service().on("PUT", QStringLiteral("/parts/{n}"), [&](const ServiceRequest &r) {
            received = r.body;
            ServiceReply reply = ServiceReply::status(status);
            return etagHeader.isEmpty() ? reply : reply.withHeader("ETag", etagHeader);
        });
        const QString part = cutPart(QStringLiteral("up-1"), 2);
        BackgroundTransferManager::PartUpload upload;
        upload.call.url = m_fixture.service().url(QStringLiteral("/parts/2"));
        upload.call.method = "PUT";
        upload.call.token = ServiceCall::Token::None;
        upload.partFile = part;
        upload.uploadId = QStringLiteral("up-1");
        upload.partNumber = 2;
        const Expected<QString> result = runToEnd(m_manager->uploadPart(upload));
        QCOMPARE(received, QByteArray("part"));
        // Answered: the part is spent whatever the answer; no record stays.
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(m_store->allTaskIdentifiers().isEmpty());
        // An empty expected tag marks a failure row. Nothing may be recorded for the part then, or
        // a later try would take it as already sent.
        if (etag.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error().code, errorCode);
            QVERIFY(m_store->completedParts(QStringLiteral("up-1")).isEmpty());
            return;
        }
        QCOMPARE(*result, etag);
        // completedParts() maps a part number to its tag, so part 2 is found under 2 although part
        // 1 was not uploaded.
        QCOMPARE(m_store->completedParts(QStringLiteral("up-1")).value(2), etag);

        // Asked again, the recorded part is not sent twice.
        const QString again = cutPart(QStringLiteral("up-1"), 2);
        // Clears the log so that the count below covers the second call alone. The tag now comes
        // from the store, and the newly cut file is deleted because it is no longer needed.
        m_fixture.service().clearRequests();
        upload.partFile = again;
        QCOMPARE(*runToEnd(m_manager->uploadPart(upload)), etag);
        QCOMPARE(m_fixture.service().requestCount("PUT", QStringLiteral("/parts/{n}")), 0);
        QVERIFY(!QFileInfo::exists(again));
    }

    void partKeptAfterALostConnection()
    {
        const QString part = cutPart(QStringLiteral("up-1"), 1);
        BackgroundTransferManager::PartUpload upload;
        // Nothing is expected to listen on this port, so the connection fails without any HTTP
        // answer. In partUploads() an answer of any status uses up the file; here the part may
        // still have to be sent, so the file must stay.
        upload.call.url = QUrl(QStringLiteral("http://127.0.0.1:1/parts/1"));
        upload.call.method = "PUT";
        upload.call.token = ServiceCall::Token::None;
        upload.partFile = part;
        upload.uploadId = QStringLiteral("up-1");
        upload.partNumber = 1;
        const Expected<QString> result = runToEnd(m_manager->uploadPart(upload));
        QVERIFY(!result);
        QVERIFY(QFileInfo::exists(part));
    }

    // --- downloads

    void checkedDownloads_data()
    {
        QTest::addColumn<bool>("honourRange");
        QTest::addColumn<bool>("rightDigest");
        QTest::newRow("resumed with Range") << true << true;
        QTest::newRow("server ignores Range") << false << true;
        QTest::newRow("digest mismatch keeps the old file") << true << false;
    }
    // Each row downloads twice over an existing file. The first answer breaks off and must leave a
    // partial file with resume data; the second must ask from that offset and then either replace
    // the old file or, on a wrong digest, leave it alone.
    void checkedDownloads()
    {
        QFETCH(bool, honourRange);
        QFETCH(bool, rightDigest);
        const QByteArray bytes = sampleBytes(300'000);
        // Read by the handler at each request, so setting it to false later turns the same route
        // into one that answers in full.
        bool cut = true;
        m_fixture.service().on("GET", QStringLiteral("/files/{id}"), [&](const ServiceRequest &r) {
            ServiceReply reply = honourRange
                ? ServiceReply::file(r, bytes)
                : ServiceReply::raw(200, bytes, "application/octet-stream");
            return cut ? reply.cutAfter(120'000) : reply;
        });
        const QString destination = AppPaths::dataDir() + QStringLiteral("/downloads/book.epub");
        QVERIFY(writeFile(destination, QByteArray("the old file")));
        BackgroundTransferManager::Download download;
        download.call = fileCall(QStringLiteral("f1"));
        download.destination = destination;
        // The wrong digest still has the proper 64 digits, so the failure comes from comparing it
        // with the file and not from its form.
        download.expectedSha256 = rightDigest ? hexDigest(bytes) : QString(64, QLatin1Char('0'));
        download.expectedByteSize = bytes.size();
        download.fileId = QStringLiteral("f1");
        download.type = TransferType::accountSyncDownload;

        QVERIFY(!runToEnd(m_manager->downloadFile(download)));
        const std::optional<QByteArray> resume = m_store->resumeData(QStringLiteral("f1"));
        QVERIFY(resume);
        // Resume data is the number of bytes kept, written as decimal text. Bytes still on the way
        // when the connection breaks may be lost, so the test reads the offset from the store and
        // accepts anything from 1 to 120,000.
        const qint64 offset = resume->toLongLong();
        QVERIFY(offset > 0 && offset <= 120'000);
        // Incoming bytes go to the .partial file, so a broken download leaves the destination as
        // it was.
        QCOMPARE(readFile(destination), QByteArray("the old file"));

        cut = false;
        m_fixture.service().clearRequests();
        const Expected<void> done = runToEnd(m_manager->downloadFile(download));
        const ServiceRequest asked = m_fixture.service().lastRequest();
        // The range has no end: with 120,000 bytes kept it reads bytes=120000-.
        QCOMPARE(asked.header("Range"), "bytes=" + QByteArray::number(offset) + '-');
        // Partial file and resume data go after a mismatch as well as after success. If they
        // stayed, the next try would build on bytes that have already failed the check.
        QVERIFY(!QFileInfo::exists(destination + QStringLiteral(".partial")));
        QVERIFY(!m_store->resumeData(QStringLiteral("f1")));
        if (!rightDigest) {
            QVERIFY(!done);
            QCOMPARE(done.error().code, int(BackgroundTransferManager::hashMismatch));
            QCOMPARE(readFile(destination), QByteArray("the old file"));
            return;
        }
        QVERIFY2(done, qPrintable(done ? QString() : done.error().toString()));
        // Also guards the row where the service ignores Range and sends the whole file with status
        // 200. Appending that to the kept bytes would give up to 420,000 bytes instead of 300,000,
        // so the download has to start from the beginning.
        QCOMPARE(readFile(destination), bytes);
    }

    // A partial the service cannot continue is emptied, and the same task
    // asks once more for the whole file.
    void unusableRangeAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("partial longer than the file (416)") << "honest";
        QTest::newRow("range answered from another offset") << "wrongRange";
    }
    void unusableRangeAnswers()
    {
        QFETCH(QString, answer);
        const QByteArray bytes = sampleBytes(5000);
        m_fixture.service().on("GET", QStringLiteral("/files/{id}"), [&](const ServiceRequest &r) {
            // Answers a Range request from byte 10 whatever offset was asked for. Writing that
            // behind the 3000 bytes kept would corrupt the file, so Content-Range has to be
            // compared with the request. A request without Range falls through to the honest
            // answer.
            if (answer == QLatin1String("wrongRange") && r.hasHeader("Range"))
                return ServiceReply::raw(206, bytes.mid(10), "application/octet-stream")
                    .withHeader("Content-Range", "bytes 10-4999/5000");
            return ServiceReply::file(r, bytes);
        });
        const QString destination = AppPaths::dataDir() + QStringLiteral("/downloads/x.bin");
        // With 8000 bytes kept of a 5000-byte file the range starts past the end, which brings the
        // 416. 3000 is a valid offset, so in the other row it is the answer that does not fit.
        const qint64 kept = answer == QLatin1String("honest") ? 8000 : 3000;
        QVERIFY(writeFile(destination + QStringLiteral(".partial"), QByteArray(kept, 'z')));
        // Set to the same length as the partial file, so the download takes it as something to
        // continue.
        m_store->setResumeData(QByteArray::number(kept), QStringLiteral("x"));
        BackgroundTransferManager::Download download;
        download.call = fileCall(QStringLiteral("x"));
        download.destination = destination;
        download.expectedSha256 = hexDigest(bytes);
        download.expectedByteSize = bytes.size();
        download.fileId = QStringLiteral("x");
        QVERIFY(runToEnd(m_manager->downloadFile(download)));
        // The partial was filled with 'z', so any leftover of it would show up here.
        QCOMPARE(readFile(destination), bytes);
        const QList<ServiceRequest> asked
            = m_fixture.service().requests("GET", QStringLiteral("/files/{id}"));
        // Both requests come from one downloadFile() call: first with the range, then without it.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QVERIFY(!asked.at(1).hasHeader("Range"));
    }

    void downloadsRefuseForeignPaths_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("fileId");
        QTest::newRow("outside the application") << "/etc/folivo-test"
                                                 << "f";
        // This path begins with the data folder, so comparing the start of the text would let it
        // through; the path has to be resolved before it is judged.
        QTest::newRow("climbing out") << "DATA/../../x"
                                      << "f";
        QTest::newRow("id with a slash") << "DATA/ok.bin"
                                         << "a/b";
        QTest::newRow("id with dots") << "DATA/ok.bin"
                                      << "..";
    }
    void downloadsRefuseForeignPaths()
    {
        QFETCH(QString, destination);
        QFETCH(QString, fileId);
        // Rows write DATA for the data folder, and it is filled in here. The row with an absolute
        // path outside contains no DATA and stays as it is.
        destination.replace(QStringLiteral("DATA"), AppPaths::dataDir());
        BackgroundTransferManager::Download download;
        download.call = fileCall(QStringLiteral("f"));
        download.destination = destination;
        download.fileId = fileId;
        const Expected<void> done = runToEnd(m_manager->downloadFile(download));
        QVERIFY(!done);
        QCOMPARE(done.error().code, int(BackgroundTransferManager::refused));
        // The refusal must come before the network is used, not after an answer has arrived.
        QCOMPARE(m_fixture.service().requests().size(), 0);
    }

    void downloadResumesInANewRootOnTheSameHome()
    {
        const QByteArray bytes = sampleBytes(400'000);
        bool stall = true;
        m_fixture.service().on("GET", QStringLiteral("/files/{id}"), [&](const ServiceRequest &r) {
            const ServiceReply reply = ServiceReply::file(r, bytes);
            // Unlike cutAfter(), the stalled reply keeps the connection open, so the first
            // download is still waiting when the root is taken down.
            return stall ? reply.stallAfter(150'000) : reply;
        });
        const QString destination = AppPaths::dataDir() + QStringLiteral("/downloads/relaunch.bin");
        const QString partial = destination + QStringLiteral(".partial");
        BackgroundTransferManager::Download download;
        download.call = fileCall(QStringLiteral("r1"));
        download.destination = destination;
        download.expectedSha256 = hexDigest(bytes);
        download.expectedByteSize = bytes.size();
        download.fileId = QStringLiteral("r1");

        // Empty while the download is under way, so the test can tell "not finished" from
        // "finished with an error".
        std::optional<Expected<void>> first;
        auto runner = [&]() -> QCoro::Task<void> {
            first.emplace(co_await m_fixture.root().transfers().downloadFile(download));
        };
        // The coroutine runs up to its first wait and then returns here, so the test goes on while
        // the download is in progress. The lambda is kept in a named variable because the
        // coroutine reads its captures through it after that wait.
        auto running = runner();
        // The bytes must reach the disk while the download is still running; bytes held in memory
        // would be lost with the root.
        FOLIVO_TRY_COMPARE(QFileInfo(partial).size(), qint64(150'000));
        QVERIFY(!first);

        // The process ends mid-way; the next launch finds what it stored.
        m_manager.reset(); // the test's own manager shares nothing with the root's
        m_fixture.restartRoot();
        // Taking down the old root must end the waiting coroutine with an error and not leave it
        // hanging.
        QVERIFY(first && !*first);
        stall = false;
        m_fixture.service().clearRequests();
        const Expected<void> done = runToEnd(m_fixture.root().transfers().downloadFile(download));
        QVERIFY2(done, qPrintable(done ? QString() : done.error().toString()));
        QCOMPARE(m_fixture.service().lastRequest().header("Range"), QByteArray("bytes=150000-"));
        QCOMPARE(readFile(destination), bytes);
        // This is the new root's store, so neither the interrupted task nor the finished one may
        // have left a record in the shared home.
        QVERIFY(m_fixture.root().transfers().store().allTaskIdentifiers().isEmpty());
        // The fixture now has a new root, so the test's manager is built again over that root's
        // network.
        buildManager();
    }

    // --- finalisation

    void accountSyncCompleteCodes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("recordsKept");
        // Status and code decide together. 410 with sync_upload_expired ends the upload for good,
        // while 410 without a code leaves it for a later try; 409 retires the records for
        // sync_book_not_found but not for another code. Apart from success, records go just in the
        // cases where trying again could not help.
        QTest::newRow("published") << 200 << "" << true << false;
        QTest::newRow("410 expired") << 410 << "sync_upload_expired" << false << false;
        QTest::newRow("404 upload not found") << 404 << "sync_upload_not_found" << false << false;
        QTest::newRow("409 book not found") << 409 << "sync_book_not_found" << false << false;
        QTest::newRow("409 another code") << 409 << "sync_conflict" << false << true;
        QTest::newRow("410 without a code") << 410 << "" << false << true;
        QTest::newRow("500") << 500 << "internal" << false << true;
    }
    void accountSyncCompleteCodes()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, published);
        QFETCH(bool, recordsKept);
        m_fixture.service().on("POST", QStringLiteral("/api/sync/v1/uploads/{id}/complete"),
                               [&](const ServiceRequest &) {
                                   QJsonObject body;
                                   // For a row without a code the body is an empty object, so the
                                   // code is absent and not an empty text.
                                   if (!code.isEmpty())
                                       body.insert(QStringLiteral("code"), code);
                                   return ServiceReply::json(status, body);
                               });
        QVERIFY(m_manager->registerUpload(record(SessionType::accountSync, 2)));
        // Recorded in the order 2, 1 on purpose: the request must list the parts by ascending
        // number, as checked below.
        m_store->recordCompletedPart(QStringLiteral("up-1"), 2, QStringLiteral("e2"));
        m_store->recordCompletedPart(QStringLiteral("up-1"), 1, QStringLiteral("e1"));
        const QString part = cutPart(QStringLiteral("up-1"), 1);

        const CloudResult<bool> result
            = runToEnd(m_manager->finalizeAccountSyncUpload(QStringLiteral("up-1")));
        // Even a 500 comes back as a valid result holding false; an error value is not used for a
        // refused completion here.
        QVERIFY(result);
        QCOMPARE(*result, published);
        const ServiceRequest sent = m_fixture.service().lastRequest();
        QCOMPARE(sent.bearerToken(), QByteArray("tok"));
        const QJsonObject body = sent.json().object();
        // Sent for account uploads; cloudDigestFinalisation() checks that a digest upload leaves
        // it out.
        QCOMPARE(body.value(QStringLiteral("atomicPublication")).toBool(), true);
        const QJsonArray parts = body.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).toObject().value(QStringLiteral("partNumber")).toInt(), 1);
        QCOMPARE(parts.at(1).toObject().value(QStringLiteral("etag")).toString(),
                 QStringLiteral("e2"));
        // The session, its recorded tags and its part files are kept together or dropped together.
        // Keeping some of them would leave an upload that can be neither finished nor cleaned up.
        QCOMPARE(m_store->uploadSession(QStringLiteral("up-1")).has_value(), recordsKept);
        QCOMPARE(m_store->completedParts(QStringLiteral("up-1")).isEmpty(), !recordsKept);
        QCOMPARE(QFileInfo::exists(part), recordsKept);
    }

    // Nothing is sent, and the records stay for a later try, unless the
    // record itself is unusable (then it goes with its part files).
    void finalisationHoldsBack_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("recordKept");
        QTest::newRow("a part in the middle missing") << "gap" << true;
        QTest::newRow("another account signed in") << "otherAccount" << true;
        QTest::newRow("signed out") << "noToken" << true;
        QTest::newRow("another service address") << "otherAddress" << true;
        QTest::newRow("no parts promised") << "zeroParts" << false;
        QTest::newRow("file outside the application") << "foreignFile" << false;
    }
    void finalisationHoldsBack()
    {
        QFETCH(QString, situation);
        QFETCH(bool, recordKept);
        // The route would accept the completion, so a request count of zero comes from the manager
        // holding back and not from a failing service.
        m_fixture.service().reply("POST", QStringLiteral("/api/sync/v1/uploads/{id}/complete"),
                                  ServiceReply::json(200, QJsonObject()));
        UploadSessionRecord r = record(SessionType::accountSync, 3);
        if (situation == QLatin1String("otherAccount"))
            m_account = QStringLiteral("user-2");
        if (situation == QLatin1String("noToken"))
            m_token.reset();
        // A record belongs to the service address it was made for. Finalising it against another
        // address would send the current token along with an upload that address does not know.
        if (situation == QLatin1String("otherAddress"))
            r.baseURLString = QStringLiteral("https://elsewhere.example/");
        // With zero parts there is nothing a completion could list, so the record can never become
        // valid and is dropped instead of kept.
        if (situation == QLatin1String("zeroParts"))
            r.totalParts = 0;
        if (situation == QLatin1String("foreignFile"))
            r.fileURLPath = QStringLiteral("/etc/passwd");
        // Stored as a record left by an earlier version or a tampered file.
        m_store->setUploadSession(r);
        // The gap row records three parts for a total of three, but they are 1, 3 and 4. Counting
        // alone would call that complete; each number from 1 to totalParts has to be present.
        for (const qint64 n : situation == QLatin1String("gap") ? QList<qint64> { 1, 3, 4 }
                                                                : QList<qint64> { 1, 2, 3 })
            m_store->recordCompletedPart(r.uploadId, n, QStringLiteral("e") + QString::number(n));
        const QString part = cutPart(r.uploadId, 1);

        // The call gives nothing to check, so the test judges it by the requests sent and by what
        // is left in the store and on disk.
        runToEnd(m_manager->checkUploadCompletion(r.uploadId));
        QCOMPARE(m_fixture.service().requests().size(), 0);
        QCOMPARE(m_store->uploadSession(r.uploadId).has_value(), recordKept);
        // Held-back uploads keep their part files for the later try; an unusable record takes them
        // with it.
        QCOMPARE(QFileInfo::exists(part), recordKept);
    }

    void registeringRefusesUnsafeRecords_data()
    {
        QTest::addColumn<QString>("uploadId");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("parts");
        QTest::addColumn<bool>("accepted");
        // Apart from the first, each row breaks one rule: an id must not contain a slash or dots
        // that climb, the file must be absolute and lie under the application's folders, and there
        // must be at least one part.
        QTest::newRow("usable") << "up-1"
                                << "DATA/b.epub" << qint64(2) << true;
        QTest::newRow("slash in the id") << "a/b"
                                         << "DATA/b.epub" << qint64(2) << false;
        QTest::newRow("dots in the id") << "..x"
                                        << "DATA/b.epub" << qint64(2) << false;
        QTest::newRow("file outside") << "up-1"
                                      << "/home/someone/b.epub" << qint64(2) << false;
        QTest::newRow("relative file") << "up-1"
                                       << "b.epub" << qint64(2) << false;
        QTest::newRow("no parts") << "up-1"
                                  << "DATA/b.epub" << qint64(0) << false;
    }
    void registeringRefusesUnsafeRecords()
    {
        QFETCH(QString, uploadId);
        QFETCH(QString, file);
        QFETCH(qint64, parts);
        QFETCH(bool, accepted);
        UploadSessionRecord r = record(SessionType::cloudDigest, parts);
        r.uploadId = uploadId;
        // DATA/b.epub becomes a path in the data folder; the other two paths contain no DATA and
        // are used as written.
        r.fileURLPath = file.replace(QStringLiteral("DATA"), AppPaths::dataDir());
        QCOMPARE(m_manager->registerUpload(r), accepted);
        // A refused record must leave no trace in the store, so that no later pass picks it up.
        QCOMPARE(m_store->allUploadSessions().size(), accepted ? 1 : 0);
    }

    void cloudDigestFinalisation()
    {
        int queueFullLeft = 2;
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"),
                                  ServiceReply::json(200, QJsonObject()));
        m_fixture.service().on(
            "POST", QStringLiteral("/api/cloud/uploads/{id}/digest"), [&](const ServiceRequest &) {
                // Counts down from 2, so the first two requests get 429 and the third gets the
                // job, which makes the three starts checked below.
                if (queueFullLeft-- > 0)
                    return ServiceReply::json(429, QJsonObject { { "code", "cloud_queue_full" } });
                return ServiceReply::json(200, QJsonObject { { "jobId", "job-7" } });
            });
        // Made very short so that the 10 ms steps of the loop below get past both queue waits.
        m_manager->queueRetryInterval = 0.01;
        UploadSessionRecord r = record(SessionType::cloudDigest, 2);
        QVERIFY(m_manager->registerUpload(r));
        m_store->recordCompletedPart(r.uploadId, 1, QStringLiteral("e1"));
        m_store->recordCompletedPart(r.uploadId, 2, QStringLiteral("e2"));
        const QString part = cutPart(r.uploadId, 2);

        // Three layers to tell apart: the outer optional is empty until the coroutine ends,
        // CloudResult carries success or error, and the inner optional is the job id.
        std::optional<CloudResult<std::optional<QString>>> job;
        auto runner = [&]() -> QCoro::Task<void> {
            job.emplace(co_await m_manager->finalizeCloudDigestUpload(r.uploadId));
        };
        auto running = runner();
        // The queue waits run on the clock.
        for (int i = 0; i < 50 && !job; ++i) {
            // Two kinds of time are involved. qWait() lets the network replies arrive in real
            // time, while the queue waits end when the manual clock is moved. Both are needed in
            // each turn, and the limit of 50 turns keeps a stuck coroutine from hanging the test.
            QTest::qWait(5);
            m_fixture.clock().advance(std::chrono::milliseconds(10));
        }
        QVERIFY(job && *job);
        QCOMPARE(**job, std::optional<QString>(QStringLiteral("job-7")));
        const QList<ServiceRequest> starts = m_fixture.service().requests(
            "POST", QStringLiteral("/api/cloud/uploads/{id}/digest"));
        QCOMPARE(starts.size(), 3);
        // The whole object is compared, so an extra field in the start request would fail too.
        QCOMPARE(starts.last().json().object(),
                 QJsonObject({ { "embeddingProfile",
                                 BackgroundTransferManager::digestEmbeddingProfile } }));
        // Looks at the completion, which is sent ahead of the digest start and does not have to be
        // repeated for the queue waits.
        const QJsonObject completeBody
            = m_fixture.service()
                  .requests("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"))
                  .first()
                  .json()
                  .object();
        QVERIFY(!completeBody.contains(QStringLiteral("atomicPublication")));
        QVERIFY(!QFileInfo::exists(part));
        // The session is dropped once the job exists; the job id is remembered separately, which
        // the second call below relies on.
        QVERIFY(!m_store->uploadSession(r.uploadId));
        QCOMPARE(m_jobsCreated, (QList<QPair<QString, QString>> { { r.uploadId, "job-7" } }));

        // Asked again: the stored job id, without a request.
        m_fixture.service().clearRequests();
        // Without the remembered id a repeated finalisation would ask for a second job for the
        // same upload, or fail because the session is gone.
        const CloudResult<std::optional<QString>> again
            = runToEnd(m_manager->finalizeCloudDigestUpload(r.uploadId));
        QCOMPARE(*again, std::optional<QString>(QStringLiteral("job-7")));
        QCOMPARE(m_fixture.service().requests().size(), 0);
    }

    void resumePassAtStartFinalisesForTheSignedInAccountOnly()
    {
        m_fixture.service().reply("POST", QStringLiteral("/api/sync/v1/uploads/{id}/complete"),
                                  ServiceReply::json(200, QJsonObject()));
        // Both uploads are complete with their single part, so the account is the one thing that
        // separates them. m_account is user-1, the account record() fills in.
        UploadSessionRecord mine = record(SessionType::accountSync, 1);
        UploadSessionRecord theirs = record(SessionType::accountSync, 1);
        theirs.uploadId = QStringLiteral("up-2");
        theirs.accountID = QStringLiteral("user-2");
        QVERIFY(m_manager->registerUpload(mine));
        // Registering does not compare accounts, so another account's record can lie in the same
        // store.
        QVERIFY(m_manager->registerUpload(theirs));
        m_store->recordCompletedPart(mine.uploadId, 1, QStringLiteral("e"));
        m_store->recordCompletedPart(theirs.uploadId, 1, QStringLiteral("e"));
        runToEnd(m_manager->resumePendingFinalizations());
        const QList<ServiceRequest> sent = m_fixture.service().requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().path, QStringLiteral("/api/sync/v1/uploads/up-1/complete"));
        QVERIFY(!m_store->uploadSession(mine.uploadId));
        // The other account's upload stays untouched, ready for a pass made while that account is
        // signed in.
        QVERIFY(m_store->uploadSession(theirs.uploadId));
    }

    // The root's manager, signed in: a finalised digest upload becomes the
    // account's one remembered job for its file, replacing an older one.
    void rootRemembersTheJobForCloudImport()
    {
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"),
                                  ServiceReply::json(200, QJsonObject()));
        m_fixture.service().reply("POST", QStringLiteral("/api/cloud/uploads/{id}/digest"),
                                  ServiceReply::json(200, QJsonObject { { "jobId", "job-new" } }));
        // The test's own manager takes no part here; the new root below brings its own, already
        // connected to the coordinator.
        m_manager.reset();
        TestServices::Options options;
        options.signedIn = true;
        options.manualClock = true;
        // record() takes its address from the fixture's transport, so the new root must talk to
        // the same service, or the finalisation would be held back for another address.
        options.serviceAddress = m_fixture.service().baseUrl();
        TestServices root(options);
        // The manager needs a token to finalise; the last check of this test expects exactly this
        // one on the request.
        root->sessionToken().setToken(TestServices::testToken);
        const QString user = TestServices::testUserId;
        const QString file = AppPaths::dataDir() + QStringLiteral("/imports/book.pdf");
        CloudImportCoordinator &cloud = root->cloudImport();
        CloudPendingJob older;
        older.jobId = QStringLiteral("job-old");
        // The same path as the new upload's file. Sharing the key is what makes the new job
        // replace this one instead of standing beside it.
        older.key = file;
        older.filename = QStringLiteral("book.pdf");
        older.accountID = user;
        older.createdAt = QDateTime::currentDateTimeUtc();
        cloud.savePendingJobs({ older }, user);

        BackgroundTransferManager &transfers = root->transfers();
        UploadSessionRecord r = record(SessionType::cloudDigest, 1);
        // Without a book id the file path identifies the upload, and the remembered job is
        // expected under that path.
        r.bookId.reset();
        r.fileURLPath = file;
        r.accountID = user;
        QVERIFY(transfers.registerUpload(r));
        transfers.store().recordCompletedPart(r.uploadId, 1, QStringLiteral("e1"));
        // One call leads through the completion, the digest start and the hand-over to the
        // coordinator. The jobs are read straight afterwards without waiting, so the job must be
        // saved by the time the call ends.
        runToEnd(transfers.checkUploadCompletion(r.uploadId));

        const QList<CloudPendingJob> jobs = cloud.loadPendingJobs(user);
        // One entry means that job-old was replaced; a list holding both would have the account
        // follow two jobs for one file.
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first().jobId, QStringLiteral("job-new"));
        QCOMPARE(jobs.first().key, file);
        QCOMPARE(m_fixture.service().lastRequest().bearerToken(), TestServices::testToken.toUtf8());
    }
};

// Network, timers and coroutines need an event loop but no window, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(tst_BackgroundTransferManager)
#include "tst_BackgroundTransferManager.moc"
