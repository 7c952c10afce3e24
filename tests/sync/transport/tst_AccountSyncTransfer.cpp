// Book file uploads and downloads of the sync client against the service
// double's file service, on the manual clock: part counts, resumption after
// cut transfers, ranges, the checks of records and answers.

#include "ServiceFixture.h"
#include "SyncClockDriver.h"
#include "TlsTestCertificate.h"
#include "app/AppServices.h"
#include "platform/ManualClock.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace folivo;
using Kind = AccountSyncFailure::Kind;
using Endpoint = SyncFileState::Endpoint;
using Fault = SyncFileState::Fault;

// Lets the failure kind be a column of a data table, which QTest stores in a QVariant.
Q_DECLARE_METATYPE(AccountSyncFailure::Kind)

namespace {

// The size of one upload part, and also of one range at the content endpoint, as the download
// tests show. It comes from the client, but several expected ranges below are written out as
// numbers for 8,388,608 bytes.
constexpr qint64 MiB8 = AccountSyncClient::partSize;

// A xorshift generator whose low byte is taken at each step. The same size and seed give the same
// bytes on every run, and another seed gives other content, so a misplaced part or range shows up
// in the comparison; a constant fill would hide it.
QByteArray bytesOf(qint64 size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The state must not be zero, since xorshift would then stay at zero for good. This start plus
    // the small seeds used here does not reach it.
    quint32 x = 2463534242u + quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// Lower-case hex, the form that file records carry; the upper-case digest in downloadRefusals is
// refused for that difference alone.
QString hexDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Gives an empty array for a missing file too, so where a file must be absent the tests ask
// QFile::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Expects the folder to exist, as the temporary directory does, and replaces an existing file,
// because WriteOnly truncates.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Moves book files between a temporary directory and the service double, with waits running on a
// manual clock. An upload creates or resumes an upload record, asks for part addresses, PUTs the
// parts to the storage without the token, completes and polls until the file is verified. A
// download first asks for a ticket to the storage and falls back to ranges of the content
// endpoint. Tests queue faults for single endpoints, then read the requests the double recorded,
// the partial files on disk and the failure kind.
class tst_AccountSyncTransfer : public QObject
{
    Q_OBJECT
    ServiceFixture m_fixture;
    std::unique_ptr<AccountSyncRequestLimiter> m_limiter;
    // Works on the limiter above by reference, so it must be destroyed first; cleanup() keeps that
    // order.
    std::unique_ptr<AccountSyncClient> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_user;
    QString m_token;
    QStringList m_started; // upload ids told to onUploadStarted

    ServiceDouble &service() { return m_fixture.service(); }
    // The double's file service: queued faults, open uploads and stored files. Tests change it
    // between two calls to stand for what happened on the service meanwhile.
    SyncFileState &files() { return service().sync().files; }

    // The default name means that a second call replaces the first file; partCounts uses this to
    // upload the same content again. A failed write returns a null path, on which the upload then
    // fails.
    QString localFile(const QByteArray &bytes, const QString &name = QStringLiteral("book.epub"))
    {
        const QString path = m_dir->filePath(name);
        return writeFile(path, bytes) ? path : QString();
    }

    // Runs one complete upload. An id in "resume" continues an earlier upload, and "waits"
    // collects each wait in milliseconds, the limiter's spacing included.
    std::optional<AccountSyncResult<AccountSyncFile>>
    upload(const QString &path, std::optional<QString> resume = std::nullopt,
           QList<qint64> *waits = nullptr)
    {
        // Called with the upload's id before parts are sent, which is the caller's chance to store
        // it for a later resume. Returning no failure tells the upload to go on.
        AccountSyncClient::UploadStarted started
            = [this](QString id) -> QCoro::Task<std::optional<AccountSyncFailure>> {
            m_started.append(id);
            co_return std::nullopt;
        };
        return SyncClockDriver::run(
            m_client->uploadFile(path, QStringLiteral("book.epub"), QStringLiteral("book-1"),
                                 QStringLiteral("original"), std::nullopt, std::move(resume),
                                 m_token, true, std::move(started), CancellationToken(),
                                 std::nullopt),
            m_fixture.clock(), m_fixture.root().network(), waits);
    }

    // A file of the account, as the service stores it.
    AccountSyncFile seeded(const QByteArray &bytes)
    {
        const QJsonObject record
            = files().seedFile(m_user, QStringLiteral("book-1"), QStringLiteral("original"), bytes,
                               QStringLiteral("2026-01-01T00:00:00.000Z"));
        // The record passes through the client's own parser, so downloads start from the same
        // values they would have after a listing from the service.
        return AccountSyncFile::fromJson(record).value();
    }

    std::optional<AccountSyncResult<AccountSyncClient::Downloaded>>
    download(const AccountSyncFile &file, const QString &destination,
             QList<qint64> *progress = nullptr)
    {
        // Stays an empty function when the caller wants no progress, so the download must also
        // work without anyone to report to.
        AccountSyncClient::Progress report;
        if (progress)
            report = [progress](qint64 bytes) { progress->append(bytes); };
        return SyncClockDriver::run(
            m_client->downloadFile(file, destination, m_token, report, CancellationToken()),
            m_fixture.clock(), m_fixture.root().network());
    }

    // The raw paths in order of arrival. Their endings, /parts/1 and so on, tell which part each
    // PUT carried and how often it was tried.
    QList<QByteArray> putPaths()
    {
        QList<QByteArray> paths;
        for (const ServiceRequest &r :
             m_fixture.service().requests("PUT", "/storage/uploads/{id}/parts/{n}"))
            paths.append(r.rawPath());
        return paths;
    }
    int count(const QByteArray &method, const QString &pattern)
    {
        return service().requestCount(method, pattern);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    void init()
    {
        // The double is emptied first, then gets its routes, the account and a token for it, since
        // signing in needs the account. Limiter and folder are new as well, so that neither a
        // back-off nor a partial file reaches the next row.
        m_fixture.reset();
        service().installDefaultRoutes();
        m_user = service().accounts().createAccount(QStringLiteral("reader@example.org"));
        m_token = service().accounts().signIn(m_user, QStringLiteral("device-A"));
        m_limiter = std::make_unique<AccountSyncRequestLimiter>(m_fixture.clock());
        m_client = std::make_unique<AccountSyncClient>(m_fixture.transport(), *m_limiter);
        m_dir = std::make_unique<QTemporaryDir>();
        m_started.clear();
    }
    void cleanup()
    {
        m_client.reset();
        m_limiter.reset();
        m_fixture.end();
        m_dir.reset();
    }

    // The edges of cutting a file into parts: an empty file still sends one part of no bytes, a
    // file of exactly one part sends no empty second one, and a byte more makes two. For
    // 20,000,000 bytes the last part is 20,000,000 - 16,777,216 = 3,222,784.
    void partCounts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("partSizes");
        QTest::newRow("empty") << qint64(0) << QList<qint64> { 0 };
        QTest::newRow("one byte") << qint64(1) << QList<qint64> { 1 };
        QTest::newRow("exactly 8 MiB") << MiB8 << QList<qint64> { MiB8 };
        QTest::newRow("8 MiB and a byte") << MiB8 + 1 << QList<qint64> { MiB8, 1 };
        QTest::newRow("20 MB") << qint64(20'000'000)
                               << QList<qint64> { MiB8, MiB8, 20'000'000 - 2 * MiB8 };
    }
    void partCounts()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, partSizes);
        const QByteArray bytes = bytesOf(size);
        const auto result = upload(localFile(bytes));
        QVERIFY(result);
        QVERIFY2(result->ok(),
                 qPrintable(result->ok() ? QString() : result->failure().error.toString()));
        QCOMPARE(result->value().sha256, hexDigest(bytes));
        QCOMPARE(result->value().byteSize, size);
        QCOMPARE(result->value().status, QStringLiteral("ready"));
        QCOMPARE(m_started.size(), 1);

        QList<qint64> sent;
        for (const ServiceRequest &r :
             service().requests("PUT", "/storage/uploads/{id}/parts/{n}")) {
            // The part address carries its own permission in the query, so the account's token
            // must not go to the storage.
            QVERIFY(r.header("authorization").isNull());
            sent.append(r.body.size());
        }
        QCOMPARE(sent, partSizes);
        // The addresses of all parts are asked for in one request, also for the file of three
        // parts; the limiter would space single requests 750 ms apart.
        QCOMPARE(count("POST", "/api/sync/v1/uploads/{id}/parts"), 1);
        QCOMPARE(service().sync().files.files.value(result->value().id).bytes, bytes);

        // The same file again is the stored one: nothing is sent.
        service().clearRequests();
        m_started.clear();
        // The service answers the creation with the file it already has, recognised by its digest.
        // The same record comes back, no upload id is reported and no part is asked for or sent.
        const auto again = upload(localFile(bytes));
        QVERIFY(again && again->ok());
        QCOMPARE(again->value().id, result->value().id);
        QVERIFY(m_started.isEmpty());
        QCOMPARE(count("*", "/api/sync/v1/uploads/{id}/parts"), 0);
        QCOMPARE(count("PUT", "/storage/uploads/{id}/parts/{n}"), 0);
    }

    // A 20 MB upload whose second part is cut three times fails; the next
    // call resumes the upload and sends only the parts the service lacks.
    void cutPutsResendOnlyMissingParts()
    {
        const QByteArray bytes = bytesOf(20'000'000, 7);
        const QString path = localFile(bytes);
        // Queued faults are used up in order, one for each PUT: the first part passes and the next
        // three PUTs, all tries of the second part, are cut.
        files().addFault(Endpoint::Put, Fault::pass());
        // The connection breaks before the storage's answer is whole: the part is not stored.
        files().addFault(Endpoint::Put,
                         Fault::with(ServiceReply::error(400, "incomplete_body").cutAfter(4)), 3);
        QList<qint64> waits;
        const auto first = upload(path, std::nullopt, &waits);
        QVERIFY(first && !first->ok());
        QVERIFY(!first->failure().cancelled);
        QCOMPARE(m_started.size(), 1);
        // Each retry after 1 s and 2 s on the clock, to a fresh address.
        QVERIFY(waits.contains(1000) && waits.contains(2000));
        const QList<QByteArray> firstPuts = putPaths();
        // One PUT of part 1 and three of part 2. The third part is not begun once the second has
        // failed for good.
        QCOMPARE(firstPuts.size(), 4);
        QVERIFY(firstPuts[0].endsWith("/parts/1"));
        for (int i = 1; i < 4; ++i)
            QVERIFY(firstPuts[i].endsWith("/parts/2"));
        const QList<ServiceRequest> secondTries
            = service().requests("PUT", "/storage/uploads/{id}/parts/{n}");
        // Entries 1 and 2 are the first two tries of part 2. Another signature means that a new
        // address was asked for, so a retry also gets past an address that has expired.
        QVERIFY(secondTries[1].queryValue("sig") != secondTries[2].queryValue("sig"));

        service().clearRequests();
        const QString id = m_started.first();
        // The id reported to the callback in the failed call is all that the next one needs; what
        // is stored already is learnt from the service.
        const auto resumed = upload(path, id);
        QVERIFY(resumed);
        QVERIFY2(resumed->ok(),
                 qPrintable(resumed->ok() ? QString() : resumed->failure().error.toString()));
        const QList<QByteArray> puts = putPaths();
        QCOMPARE(puts.size(), 2);
        QVERIFY(puts[0].endsWith("/parts/2"));
        QVERIFY(puts[1].endsWith("/parts/3"));
        const QJsonArray asked = service()
                                     .requests("POST", "/api/sync/v1/uploads/{id}/parts")
                                     .first()
                                     .json()
                                     .object()
                                     .value("partNumbers")
                                     .toArray();
        // Part 1 is on the service, so addresses are asked for parts 2 and 3 alone, matching the
        // two PUTs above.
        QCOMPARE(asked, (QJsonArray { 2, 3 }));
        // The completion lists the stored part as the service gave it, then the new ones.
        const QJsonArray completed = service()
                                         .requests("POST", "/api/sync/v1/uploads/{id}/complete")
                                         .first()
                                         .json()
                                         .object()
                                         .value("parts")
                                         .toArray();
        QCOMPARE(completed.size(), 3);
        QCOMPARE(completed[0].toObject().value("partNumber").toInt(), 1);
        QVERIFY(completed[0].toObject().contains("size"));
        // The new parts carry just their number and the ETag from the PUT, and the keys come
        // sorted from QJsonObject. The resumed part above keeps its "size" too, because it is
        // passed on as the service listed it.
        QCOMPARE(completed[1].toObject().keys(), (QStringList { "etag", "partNumber" }));
        QCOMPARE(files().files.value(resumed->value().id).bytes, bytes);
        // The callback runs for the resumed upload as well, with the same id, so a caller that
        // stores it gets the same value twice.
        QCOMPARE(m_started, (QStringList { id, id }));
    }

    // What a resume finds on the service. An upload that has expired, failed or is unknown cannot
    // take parts any more, so a new one is created in the same call; a pending one is continued
    // without a creation.
    void resumedUploadStates_data()
    {
        QTest::addColumn<QString>("state"); // what becomes of the first upload
        QTest::addColumn<int>("creates"); // POST "uploads" of the resuming call
        QTest::newRow("expired") << "expired" << 1;
        QTest::newRow("failed") << "failed" << 1;
        QTest::newRow("forgotten (404)") << "gone" << 1;
        QTest::newRow("still open") << "pending" << 0;
    }
    void resumedUploadStates()
    {
        QFETCH(QString, state);
        QFETCH(int, creates);
        const QByteArray bytes = bytesOf(1000, 3);
        const QString path = localFile(bytes);
        // Three failures use up the tries of the only part and leave an upload open on the service
        // with no part stored.
        files().addFault(Endpoint::Put, Fault::with(ServiceReply::status(500)), 3);
        const auto first = upload(path);
        QVERIFY(first && !first->ok());
        QCOMPARE(first->failure().kind, Kind::BadServerResponse);
        const QString id = m_started.first();
        // Taking the record away makes the double answer the status request with 404, which must
        // count like an ended upload and not fail the call.
        if (state == QLatin1String("gone"))
            files().uploads.remove(id);
        else
            files().uploads[id].status = state;
        service().clearRequests();
        const auto resumed = upload(path, id);
        QVERIFY(resumed && resumed->ok());
        QCOMPARE(count("POST", "/api/sync/v1/uploads"), creates);
        // The state is asked for once in every row, also in those that then create a new upload.
        QCOMPARE(count("GET", "/api/sync/v1/uploads/{id}"), 1);
    }

    // Completing an upload may leave it verifying, and the client then asks for its state once a
    // second. It gives up at the 120th poll: 119 still succeed, and with 120 the call ends as
    // TimedOut after 120 requests.
    void verificationPolls_data()
    {
        QTest::addColumn<int>("polls");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("at once") << 0 << true;
        QTest::newRow("after 3 polls") << 3 << true;
        QTest::newRow("on the 119th poll") << 119 << true;
        QTest::newRow("only on the 120th") << 120 << false;
    }
    void verificationPolls()
    {
        QFETCH(int, polls);
        QFETCH(bool, succeeds);
        files().verifyingPolls = polls;
        QList<qint64> waits;
        const auto result = upload(localFile(bytesOf(100)), std::nullopt, &waits);
        QVERIFY(result);
        QCOMPARE(result->ok(), succeeds);
        if (!succeeds)
            QCOMPARE(result->failure().kind, Kind::TimedOut);
        QCOMPARE(count("GET", "/api/sync/v1/uploads/{id}"), std::min(polls, 120));
        // A poll a second, each after the limiter's spacing of sync requests.
        QCOMPARE(waits.count(1000), std::min(polls, 120));
    }

    // Uploads that must end in a failure, with its kind and the number of PUTs sent until then. A
    // null "resume" stands for no id, while an id that is given but malformed fails before
    // anything is sent.
    void uploadRefusals_data()
    {
        QTest::addColumn<QString>("resume");
        QTest::addColumn<QString>("fault"); // how the double misbehaves
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("puts");
        QTest::newRow("resume id with a slash") << "a/b"
                                                << "" << Kind::CorruptData << 0;
        QTest::newRow("resume id ..") << ".."
                                      << "" << Kind::CorruptData << 0;
        QTest::newRow("resume id of 201 characters")
            << QString(201, 'a') << "" << Kind::CorruptData << 0;
        QTest::newRow("resume id empty") << ""
                                         << "" << Kind::CorruptData << 0;
        QTest::newRow("PUT 503 three times") << QString() << "503" << Kind::ServiceUnavailable << 3;
        // A part cannot be listed in the completion without its ETag, so a 200 lacking it counts
        // as a failed try and is repeated like one.
        QTest::newRow("PUT without ETag") << QString() << "no-etag" << Kind::BadServerResponse << 3;
        // The client is connected to a plain http service on another host. An http address
        // elsewhere is refused before any byte of the book goes there.
        QTest::newRow("address on another http host")
            << QString() << "foreign" << Kind::CorruptData << 0;
        QTest::newRow("part number past the file") << QString() << "past" << Kind::CorruptData << 0;
        QTest::newRow("upload id of 201 characters")
            << QString() << "long-id" << Kind::CorruptData << 0;
        // The one refusal here that comes after the transfer: the part is sent once, and then the
        // record from the completion does not fit the local file.
        QTest::newRow("returned file of another size")
            << QString() << "size" << Kind::CorruptData << 1;
        QTest::newRow("existing file not ready")
            << QString() << "existing-status" << Kind::CorruptData << 0;
        QTest::newRow("existing file of another digest")
            << QString() << "existing-digest" << Kind::CorruptData << 0;
    }
    void uploadRefusals()
    {
        QFETCH(QString, resume);
        QFETCH(QString, fault);
        QFETCH(Kind, kind);
        QFETCH(int, puts);
        const QByteArray bytes = bytesOf(1000);
        // One character past the length that ids may have, used for the row in which the service
        // itself hands out such an id.
        const QString id = QString(201, 'u');
        if (fault == QLatin1String("503"))
            files().addFault(Endpoint::Put, Fault::with(ServiceReply::error(503, "unavailable")),
                             3);
        if (fault == QLatin1String("no-etag"))
            service().on("PUT", "/storage/uploads/{id}/parts/{n}",
                         [](const ServiceRequest &) { return ServiceReply::status(200); });
        if (fault == QLatin1String("foreign") || fault == QLatin1String("past"))
            service().on(
                "POST", "/api/sync/v1/uploads/{id}/parts", [fault](const ServiceRequest &) {
                    // The file has 1000 bytes and therefore one part, so part 2 does not exist.
                    // The other answer names the right part but a foreign host, so each row has
                    // one thing wrong.
                    const QJsonObject part = fault == QLatin1String("past")
                        ? QJsonObject { { "partNumber", 2 }, { "url", "http://127.0.0.1:9/p" } }
                        : QJsonObject { { "partNumber", 1 }, { "url", "http://example.org/p" } };
                    return ServiceReply::json(QJsonObject { { "parts", QJsonArray { part } } });
                });
        if (fault == QLatin1String("long-id"))
            service().reply(
                "POST", "/api/sync/v1/uploads",
                ServiceReply::json(QJsonObject { { "id", id }, { "status", "pending" } }));
        if (fault == QLatin1String("size"))
            service().on("POST", "/api/sync/v1/uploads/{id}/complete",
                         [this, &bytes](const ServiceRequest &) {
                             QJsonObject file
                                 = files().seedFile(m_user, "book-1", "original", bytes, "x");
                             // The record is right except for its size, 999 where 1000 bytes were
                             // sent.
                             file.insert("byteSize", 999);
                             return ServiceReply::json(QJsonObject { { "file", file } });
                         });
        if (fault.startsWith(QLatin1String("existing"))) {
            QJsonObject file = files().seedFile(m_user, "other-book", "original", bytes, "x");
            // Set back to the uploaded book, so that the record matches the request in this and
            // differs just in the status or the digest that the row is about.
            file.insert("bookId", "book-1");
            if (fault == QLatin1String("existing-status"))
                file.insert("status", "pending");
            else
                file.insert("sha256", hexDigest("other bytes"));
            service().reply("POST", "/api/sync/v1/uploads",
                            ServiceReply::json(QJsonObject { { "existingFile", file } }));
        }
        std::optional<QString> resumeId;
        if (!resume.isNull())
            resumeId = resume;
        const auto result = upload(localFile(bytes), resumeId);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->failure().kind, kind);
        QCOMPARE(count("PUT", "/storage/uploads/{id}/parts/{n}"), puts);
        // A malformed resume id would become part of a request path, so it must be refused before
        // the first request and not by the service's answer.
        if (!resume.isNull())
            QVERIFY(service().requests().isEmpty());
        // With an existing file in the answer there is no upload, so no id may be handed out for
        // storing, even though the record is then refused.
        if (fault.startsWith(QLatin1String("existing")))
            QVERIFY(m_started.isEmpty());
        if (puts == 3) // two fresh addresses, one per retry
            QCOMPARE(count("POST", "/api/sync/v1/uploads/{id}/parts"), 3);
    }

    // A 429 with an absurd Retry-After ends the call with a capped back-off.
    void rateLimitedCreate_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::newRow("1e300") << QByteArray("1e300");
        QTest::newRow("inf") << QByteArray("inf");
    }
    void rateLimitedCreate()
    {
        QFETCH(QByteArray, retryAfter);
        files().addFault(
            Endpoint::Create,
            Fault::with(
                ServiceReply::error(429, "rate_limited").withHeader("Retry-After", retryAfter)));
        const QDateTime sentAt = m_fixture.clock().now();
        const auto result = upload(localFile(bytesOf(10)));
        QVERIFY(result && !result->ok());
        QVERIFY(result->failure().http);
        QCOMPARE(result->failure().http->status, 429);
        // The difference is exact because creation is the first request of a new limiter: nothing
        // waits, and the manual clock still stands at sentAt.
        QCOMPARE(sentAt.secsTo(*result->failure().http->retryAfter),
                 AccountSyncRequestLimiter::maxBackoffSeconds);
    }

    // Ways a download can go, all of which end with the right file. "ranges" lists what the
    // content endpoint was asked for and is empty when the storage delivered; "storageGets" tells
    // whether the ticket's address was used at all.
    void downloadPaths_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("storageGets");
        QTest::addColumn<QStringList>("ranges"); // of the content endpoint
        const QStringList none;
        QTest::newRow("direct") << qint64(300'000) << "" << 1 << none;
        // Nothing has to be fetched for a file of no bytes: neither the storage nor the content
        // endpoint is asked, yet the file is created.
        QTest::newRow("direct, empty file") << qint64(0) << "" << 0 << none;
        QTest::newRow("ticket of scheme file")
            << qint64(1000) << "file" << 0 << QStringList { "bytes=0-999" };
        QTest::newRow("ticket of scheme ftp")
            << qint64(1000) << "ftp" << 0 << QStringList { "bytes=0-999" };
        QTest::newRow("ticket refused")
            << qint64(1000) << "ticket-404" << 0 << QStringList { "bytes=0-999" };
        QTest::newRow("storage 503")
            << qint64(1000) << "storage-503" << 1 << QStringList { "bytes=0-999" };
        // A partial answer to a request without a range is not accepted, although its bytes and
        // its header would be right, and the content endpoint delivers instead.
        QTest::newRow("206 to a first request")
            << qint64(1000) << "storage-206" << 1 << QStringList { "bytes=0-999" };
        // Ranges include both ends, so the first covers 0 to 8,388,607 and the last ends at
        // 19,999,999, one less than the size.
        QTest::newRow("content in three ranges")
            << qint64(20'000'000) << "ticket-404" << 0
            << QStringList { "bytes=0-8388607", "bytes=8388608-16777215",
                             "bytes=16777216-19999999" };
    }
    void downloadPaths()
    {
        QFETCH(qint64, size);
        QFETCH(QString, fault);
        QFETCH(int, storageGets);
        QFETCH(QStringList, ranges);
        const QByteArray bytes = bytesOf(size, 5);
        const AccountSyncFile file = seeded(bytes);
        // The ticket is right in digest and size, so the scheme of its address is the sole reason
        // to turn to the content endpoint. No storage request may follow.
        if (fault == QLatin1String("file") || fault == QLatin1String("ftp"))
            service().reply(
                "GET", "/api/sync/v1/files/{id}/download",
                ServiceReply::json(QJsonObject { { "url", fault + "://127.0.0.1/etc/passwd" },
                                                 { "sha256", file.sha256 },
                                                 { "byteSize", file.byteSize } }));
        if (fault == QLatin1String("ticket-404"))
            files().addFault(Endpoint::Ticket, Fault::with(ServiceReply::error(404, "not_found")));
        if (fault == QLatin1String("storage-503"))
            files().addFault(Endpoint::Storage,
                             Fault::with(ServiceReply::error(503, "unavailable")));
        if (fault == QLatin1String("storage-206"))
            files().addFault(
                Endpoint::Storage,
                Fault::with(
                    ServiceReply::raw(206, bytes).withHeader("Content-Range", "bytes 0-999/1000")));
        // Nothing has made the folder "books" in the new temporary directory, so the download has
        // to create it.
        const QString destination = m_dir->filePath(QStringLiteral("books/original.epub"));
        QList<qint64> progress;
        const auto result = download(file, destination, &progress);
        QVERIFY(result);
        QVERIFY2(result->ok(),
                 qPrintable(result->ok() ? QString() : result->failure().error.toString()));
        QCOMPARE(readAll(destination), bytes);
        // Holds for each path and also for the empty file, so a progress display ends at the full
        // size whichever way the bytes came.
        QCOMPARE(progress.last(), size);
        QCOMPARE(count("GET", "/storage/files/{ticket}"), storageGets);
        QStringList asked;
        for (const ServiceRequest &r :
             service().requests("GET", "/api/sync/v1/files/{id}/content")) {
            // The content endpoint belongs to the service and needs the token; the storage,
            // checked below, must not receive it.
            QCOMPARE(r.header("authorization"), "Bearer " + m_token.toUtf8());
            asked.append(QString::fromLatin1(r.header("range")));
        }
        QCOMPARE(asked, ranges);
        for (const ServiceRequest &r : service().requests("GET", "/storage/files/{ticket}"))
            QVERIFY(r.header("authorization").isNull());
        QVERIFY(!QFile::exists(destination + ".partial") || ranges.isEmpty() == false);
        QVERIFY(!QFile::exists(destination + ".direct-partial"));

        // In place already: one hash, no request.
        service().clearRequests();
        progress.clear();
        QVERIFY(download(file, destination, &progress)->ok());
        QVERIFY(service().requests().isEmpty());
        QCOMPARE(progress, QList<qint64> { size });
    }

    // The storage cuts the transfer at 1,000,000 bytes while the service's
    // content endpoint is down: the next call resumes from there.
    void cutDownloadResumes_data()
    {
        QTest::addColumn<QString>("resumeAnswer");
        QTest::addColumn<bool>("keepsPartial");
        QTest::newRow("206 from the offset") << "range" << true;
        QTest::newRow("200 with the whole file") << "whole" << false;
        QTest::newRow("206 from another offset") << "lying" << false;
    }
    void cutDownloadResumes()
    {
        QFETCH(QString, resumeAnswer);
        QFETCH(bool, keepsPartial);
        const QByteArray bytes = bytesOf(3'000'000, 9);
        const AccountSyncFile file = seeded(bytes);
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        // The first storage answer breaks off after 1,000,000 of 3,000,000 bytes. What arrived is
        // worth keeping, and the next call is to ask for the rest.
        files().addFault(Endpoint::Storage, Fault::cut(1'000'000));
        // 503 to the first try and the five retries of the request.
        files().addFault(Endpoint::Content, Fault::with(ServiceReply::error(503, "unavailable")),
                         6);
        // One request of the client's to the storage. (Qt itself may send it
        // again on a new connection when the first closes before the reply
        // was read, so the storage can count two: the client's requests are
        // the replies it was handed.)
        int storageReplies = 0;
        const QMetaObject::Connection counting
            = connect(&m_fixture.root().network(), &QNetworkAccessManager::finished, this,
                      [&storageReplies](QNetworkReply *reply) {
                          if (reply->url().path().startsWith(QLatin1String("/storage/files/")))
                              ++storageReplies;
                      });
        const auto first = download(file, destination);
        // The counter concerns the first download alone, and the second one goes through the same
        // network manager.
        disconnect(counting);
        QCOMPARE(storageReplies, 1);
        QVERIFY(count("GET", "/storage/files/{ticket}") >= 1);
        QVERIFY(first && !first->ok());
        QCOMPARE(first->failure().kind, Kind::ServiceUnavailable);
        // Bytes from the storage collect under a name of their own, apart from the ".partial" file
        // of the content endpoint, and the failed call leaves them exactly as received.
        QCOMPARE(readAll(destination + ".direct-partial"), bytes.left(1'000'000));
        QVERIFY(!QFile::exists(destination));

        if (resumeAnswer == QLatin1String("whole"))
            files().addFault(Endpoint::Storage, Fault::with(ServiceReply::raw(200, bytes)));
        // The answer agrees with itself, 2,999,995 bytes from offset 5, but offset 1,000,000 was
        // asked for. Appending it to the partial file would corrupt the book, so the Content-Range
        // must be held against the request.
        if (resumeAnswer == QLatin1String("lying"))
            files().addFault(
                Endpoint::Storage,
                Fault::with(ServiceReply::raw(206, bytes.mid(5))
                                .withHeader("Content-Range", "bytes 5-2999999/3000000")));
        service().clearRequests();
        QList<qint64> progress;
        const auto second = download(file, destination, &progress);
        QVERIFY(second);
        QVERIFY2(second->ok(),
                 qPrintable(second->ok() ? QString() : second->failure().error.toString()));
        QCOMPARE(readAll(destination), bytes);
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/download"), 1);
        const QList<ServiceRequest> storage = service().requests("GET", "/storage/files/{ticket}");
        QCOMPARE(storage.size(), 1);
        // The request is the same in all three rows, an open-ended range from the length of the
        // partial file; they differ in what the storage makes of it.
        QCOMPARE(storage.first().header("range"), QByteArray("bytes=1000000-"));
        // Progress starts where the partial file in use stands.
        QCOMPARE(progress.first(), keepsPartial ? 1'000'000 : 0);
        // A lying range sends the download to the content endpoint.
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/content") > 0, resumeAnswer == "lying");
        QVERIFY(!QFile::exists(destination + ".direct-partial"));
    }

    // What the storage sends stays within the record's size: a stream that
    // goes on, or a length that is not the file's, is given up before the
    // partial file grows past the file, and the content endpoint takes over.
    void storageAnswersStayWithinTheFile_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("chunked stream past the size") << "endless";
        QTest::newRow("200 announcing another length") << "longer";
    }
    void storageAnswersStayWithinTheFile()
    {
        QFETCH(QString, answer);
        const qint64 size = 200'000;
        const QByteArray bytes = bytesOf(size, 3);
        const AccountSyncFile file = seeded(bytes);
        if (answer == QLatin1String("endless")) {
            // Thirty-two steps of 256 KiB are 8 MiB against a record of 200,000 bytes, and the
            // first step alone, 262,144 bytes, already goes past it. No length is announced, so
            // the client has to count while it reads.
            QList<ServiceReply::Step> steps;
            for (int i = 0; i < 32; ++i)
                steps.append({ 0, bytesOf(256 * 1024, i) });
            files().addFault(
                Endpoint::Storage,
                Fault::with(ServiceReply::stream(200, "application/octet-stream", steps)));
        } else {
            // Twice the file, 400,000 bytes, sent with its length, so the refusal can come from
            // the announced size before the body is read.
            files().addFault(Endpoint::Storage, Fault::with(ServiceReply::raw(200, bytes + bytes)));
        }
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        const QString partial = destination + QStringLiteral(".direct-partial");
        qint64 largest = 0;
        AccountSyncClient::Progress report = [&](qint64 reported) {
            // Looks at the partial file on disk at each report as well as at the number reported,
            // since a file that outgrew the record for a moment would be gone again at the end.
            largest = std::max({ largest, reported, QFileInfo(partial).size() });
        };
        const auto result = SyncClockDriver::run(
            m_client->downloadFile(file, destination, m_token, report, CancellationToken()),
            m_fixture.clock(), m_fixture.root().network());
        QVERIFY(result);
        QVERIFY2(result->ok(),
                 qPrintable(result->ok() ? QString() : result->failure().error.toString()));
        QVERIFY2(largest <= size, qPrintable(QString::number(largest)));
        QCOMPARE(readAll(destination), bytes);
        QVERIFY(count("GET", "/api/sync/v1/files/{id}/content") >= 1);
        QVERIFY(!QFile::exists(partial));
    }

    // A storage address of plain http is taken only from a service that is
    // itself reached over plain http.
    void plainTicketOnlyFromAPlainService()
    {
        QVERIFY2(service().startTls(), qPrintable(service().errorString()));
        // The certificate is made for this run, so it has to be accepted in this process before
        // the client opens its first connection.
        QVERIFY2(TlsTestCertificate::trust(), qPrintable(TlsTestCertificate::forThisRun().error));
        // The same double, now reached over TLS, while the tickets it hands out still point to its
        // plain http storage.
        const std::unique_ptr<ServiceTransport> secure
            = m_fixture.transportTo(service().tlsBaseUrl());
        AccountSyncClient client(*secure, *m_limiter);
        const QByteArray bytes = bytesOf(5000, 8);
        const AccountSyncFile file = seeded(bytes);
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        const auto result = SyncClockDriver::run(client.downloadFile(file, destination, m_token,
                                                                     AccountSyncClient::Progress(),
                                                                     CancellationToken()),
                                                 m_fixture.clock(), m_fixture.root().network());
        QVERIFY(result);
        QVERIFY2(result->ok(),
                 qPrintable(result->ok() ? QString() : result->failure().error.toString()));
        QCOMPARE(readAll(destination), bytes);
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/download"), 1);
        // The ticket was fetched, but its address was not used. The 5000 bytes fit into one range,
        // so the content endpoint is asked once, over the encrypted connection.
        QCOMPARE(count("GET", "/storage/files/{ticket}"), 0);
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/content"), 1);
    }

    // A content answer far larger than its range is refused as soon as it
    // says so rather than read whole (here it would then stall until the
    // request's deadline), and a refused download leaves no empty partial
    // files behind.
    void contentAnswersStayWithinTheirRange()
    {
        const QByteArray bytes = bytesOf(100'000, 6);
        const AccountSyncFile file = seeded(bytes);
        files().addFault(Endpoint::Ticket, Fault::with(ServiceReply::error(404, "not_found")));
        files().addFault(Endpoint::Content,
                         Fault::with(ServiceReply::raw(206, bytesOf(24 << 20, 2))
                                         .withHeader("Content-Range", "bytes 0-99999/100000")
                                         .stallAfter(20 << 20)));
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        const auto result = download(file, destination);
        QVERIFY(result && !result->ok());
        // This kind, and not a timeout, shows that the client stopped before the point at which
        // the body stalls.
        QCOMPARE(result->failure().kind, Kind::BadServerResponse);
        QVERIFY(!QFile::exists(destination + ".partial"));
        QVERIFY(!QFile::exists(destination + ".direct-partial"));
        QVERIFY(!QFile::exists(destination));
    }

    // Content answers that look right but do not fit the request. The file has 8,388,608 + 1000 =
    // 8,389,608 bytes. The rows change the total by one, move the start by one at equal length,
    // leave out a byte, or send the whole file where the second range was asked for.
    void contentAnswersChecked_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<int>("bodyCut"); // bytes left out of the body
        QTest::addColumn<int>("status");
        QTest::newRow("another total") << QByteArray("bytes 0-8388607/8389609") << 0 << 206;
        QTest::newRow("another start") << QByteArray("bytes 1-8388608/8389608") << 0 << 206;
        QTest::newRow("a byte short") << QByteArray("bytes 0-8388607/8389608") << 1 << 206;
        QTest::newRow("200 to a later range") << QByteArray() << 0 << 200;
    }
    void contentAnswersChecked()
    {
        QFETCH(QByteArray, contentRange);
        QFETCH(int, bodyCut);
        QFETCH(int, status);
        const QByteArray bytes = bytesOf(MiB8 + 1000, 4); // two ranges
        const AccountSyncFile file = seeded(bytes);
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        // Both calls may ask for a ticket, and both must be sent to the content endpoint. In the
        // row with status 200 the second call asks for none, and one of the two is left over.
        files().addFault(Endpoint::Ticket, Fault::with(ServiceReply::error(404, "not_found")), 2);
        if (status == 200) // the first range passes; the second gets the whole file
            files().addFault(Endpoint::Content, Fault::pass());
        ServiceReply lying
            = ServiceReply::raw(status, status == 200 ? bytes : bytes.left(MiB8 - bodyCut));
        if (!contentRange.isNull())
            lying = lying.withHeader("Content-Range", contentRange);
        files().addFault(Endpoint::Content, Fault::with(lying));
        const auto result = download(file, destination);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->failure().kind, Kind::BadServerResponse);
        // In that row the first range was already checked and written, so its 8 MiB stay. In the
        // others the bad answer was the first, and none of its bytes may be kept; size() is 0 for
        // a missing file as well.
        const qint64 kept = status == 200 ? MiB8 : 0;
        QCOMPARE(QFileInfo(destination + ".partial").size(), kept);
        // The next call goes on from the partial file, without a ticket when it holds bytes.
        service().clearRequests();
        QVERIFY(download(file, destination)->ok());
        QCOMPARE(readAll(destination), bytes);
        // A ".partial" file with bytes in it comes from the content endpoint, so the next call
        // goes straight back there. Without one it starts from the beginning, with a ticket.
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/download"), kept > 0 ? 0 : 1);
    }

    // Records with a single bad field each, the others being valid. 500,000,001 is one byte past a
    // round limit of 500,000,000, and the digest must be 64 characters of lower-case hex. The id
    // becomes part of a request path, hence no slash, dots, blank or excess length.
    void downloadRefusals_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<qint64>("byteSize");
        const QString digest = hexDigest("x");
        QTest::newRow("byteSize -1") << "f1" << digest << qint64(-1);
        QTest::newRow("byteSize 500,000,001") << "f1" << digest << qint64(500'000'001);
        QTest::newRow("id a/b") << "a/b" << digest << qint64(1);
        QTest::newRow("id ..") << ".." << digest << qint64(1);
        QTest::newRow("id with a blank") << "a b" << digest << qint64(1);
        QTest::newRow("id of 201 characters") << QString(201, 'f') << digest << qint64(1);
        QTest::newRow("upper-case digest") << "f1" << digest.toUpper() << qint64(1);
        QTest::newRow("short digest") << "f1" << digest.left(63) << qint64(1);
    }
    void downloadRefusals()
    {
        QFETCH(QString, id);
        QFETCH(QString, sha256);
        QFETCH(qint64, byteSize);
        AccountSyncFile file;
        file.id = id;
        file.sha256 = sha256;
        file.byteSize = byteSize;
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        const auto result = download(file, destination);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->failure().kind, Kind::CorruptData);
        // The record is checked before anything else happens: no request is sent and, as the next
        // line shows, no partial file is left in the folder.
        QVERIFY(service().requests().isEmpty());
        QVERIFY(m_dir->isValid() && QDir(m_dir->path()).isEmpty());
    }

    // Bytes that are not the record's never replace the destination.
    void mismatchKeepsTheOldFile()
    {
        const QByteArray bytes = bytesOf(5000, 2);
        AccountSyncFile file = seeded(bytes);
        // Changed after the file was stored, so the service sends bytes of the right length that
        // cannot match the digest. Only the hash over the whole file can find this.
        file.sha256 = hexDigest("something else");
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        QVERIFY(writeFile(destination, "the old book"));
        const auto result = download(file, destination);
        QVERIFY(result && !result->ok());
        QCOMPARE(result->failure().kind, Kind::HashMismatch);
        QCOMPARE(readAll(destination), QByteArray("the old book"));
        // Wrong bytes are of no use for a resume, so both partial files go, unlike after a cut
        // transfer.
        QVERIFY(!QFile::exists(destination + ".partial"));
        QVERIFY(!QFile::exists(destination + ".direct-partial"));
        QCOMPARE(count("GET", "/storage/files/{ticket}"), 1);
        // One try by each way: after the mismatch from the storage the content endpoint gets its
        // chance, and its bytes fail the same check.
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/content"), 1);
    }

    void cancelledStreamKeepsItsBytes()
    {
        const QByteArray bytes = bytesOf(2'000'000, 8);
        const AccountSyncFile file = seeded(bytes);
        const QString destination = m_dir->filePath(QStringLiteral("original.epub"));
        // The storage sends 500,000 of 2,000,000 bytes and then falls silent, which leaves the
        // transfer open for as long as the cancellation needs.
        files().addFault(Endpoint::Storage, Fault::stall(500'000));
        CancellationToken cancel;
        qint64 reached = 0;
        AccountSyncClient::Progress progress = [&](qint64 bytesNow) {
            reached = bytesNow;
            // Cancels from inside the progress report, while the client is still handling received
            // bytes. A report of 0 comes before any data and would leave nothing to resume.
            if (bytesNow > 0)
                cancel.cancel();
        };
        const auto result = SyncClockDriver::run(
            m_client->downloadFile(file, destination, m_token, progress, cancel), m_fixture.clock(),
            m_fixture.root().network());
        QVERIFY(result && !result->ok());
        QVERIFY(result->failure().cancelled);
        // A cancelled storage transfer must not be taken for a failed one, which would go on with
        // the content endpoint.
        QCOMPARE(count("GET", "/api/sync/v1/files/{id}/content"), 0);
        const qint64 kept = QFileInfo(destination + ".direct-partial").size();
        // More bytes may have been written after the last report, but no more than the storage
        // sent. The exact number depends on how the network cut the stream, so the test takes it
        // from the file.
        QVERIFY(kept >= reached && kept <= 500'000);
        QCOMPARE(readAll(destination + ".direct-partial"), bytes.left(kept));

        service().clearRequests();
        QVERIFY(download(file, destination)->ok());
        QCOMPARE(readAll(destination), bytes);
        // The resume starts at the length of the partial file on disk, not at the last number
        // reported; otherwise bytes would be doubled or left out.
        QCOMPARE(service().requests("GET", "/storage/files/{ticket}").first().header("range"),
                 "bytes=" + QByteArray::number(kept) + '-');
    }

    void statusCountsFiles()
    {
        const QByteArray bytes = bytesOf(4096);
        QVERIFY(upload(localFile(bytes))->ok());
        // An upload that is open but has no bytes yet. Its announced size counts as reserved,
        // apart from the 4096 bytes of the finished file.
        SyncFileState::Upload open;
        open.userId = m_user;
        open.request = QJsonObject { { "byteSize", 777 } };
        files().openUpload(QStringLiteral("open"), open);
        AccountSyncResult<QJsonObject> status = *SyncClockDriver::run(
            m_client->requestObject(QStringLiteral("status"), "GET", std::nullopt, m_token,
                                    CancellationToken()),
            m_fixture.clock(), m_fixture.root().network());
        QVERIFY(status.ok());
        QCOMPARE(status.value().value("usedBytes").toInteger(), 4096);
        QCOMPARE(status.value().value("reservedBytes").toInteger(), 777);
        // An upload past the quota is refused.
        files().quotaBytes = 4096 + 777 + 100;
        const auto refused = upload(localFile(bytesOf(101, 2), QStringLiteral("big.epub")));
        QVERIFY(refused && !refused->ok());
        QCOMPARE(refused->failure().http->status, 413);
    }
};

QTEST_GUILESS_MAIN(tst_AccountSyncTransfer)
#include "tst_AccountSyncTransfer.moc"
