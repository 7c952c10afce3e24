/*
 * Drives a service double over real HTTP and checks its cloud routes for uploads, digest jobs,
 * reimports and query vectors, then feeds the results to the application's own client, import and
 * search code. Requests go out through ask; submit chains them into a whole upload plus a digest
 * job, and settle polls that job to its end. Before each test the routes are installed anew, and
 * the shared state object lets a test set scripts, faults and limits behind the HTTP surface.
 * State must be set before the request that depends on it: the part size before an upload is
 * created, for example. Some tests switch to the default routes with accounts, a second fixture,
 * or the standalone program.
 */
#include "ClockDriver.h"
#include "CloudRoutes.h"
#include "DigestVectors.h"
#include "DoubleAccounts.h"
#include "LibraryTestRoot.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "ServiceFixture.h"
#include "TestTransport.h"

#include "account/AuthTokenStore.h"
#include "app/AppServices.h"
#include "cloud/processing/CloudDigestClient.h"
#include "library/store/BookBundleManager.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "platform/ManualClock.h"
#include "retrieval/CloudEmbedQueryClient.h"
#include "retrieval/HybridRetriever.h"
#include "retrieval/VectorIndex.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace folivo;

namespace {

// Holds copies of what a reply carried, so it stays usable after the QNetworkReply has been
// deleted.
struct Answer
{
    // Stays 0 when no HTTP status arrived at all, for example after a lost connection.
    int status = 0;
    QByteArray body;
    // Keys are in lower case because ask lowers them: look up "etag", not "ETag".
    QHash<QByteArray, QByteArray> headers;
    // A body that is not a JSON object gives an empty object. Missing fields then read as empty
    // strings or 0, so a comparison in a test fails instead of crashing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Reads a whole fixture, with the path relative to the fixtures directory compiled in as a macro.
QByteArray fixture(const QString &path)
{
    QFile file(QStringLiteral(FOLIVO_FIXTURES_DIR "/") + path);
    // Ends the whole run. The QVERIFY macros return without a value and so cannot be used in a
    // function that returns one.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(path));
    return file.readAll();
}

// Gives 64 hex digits in lower case. The same form is declared when an upload is created, and its
// first 16 digits after "user-" make a book id.
QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The model id an installed package must resolve to, and the one passed along when the query
// vector is asked for.
const QString e5Model = QStringLiteral("cloud-multilingual-e5-small");

// A PDF of pictures without text, as a scanner makes them.
QByteArray scannedPdf()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block matters: painter and writer are destroyed at its end, painter first,
        // which finishes the document. Reading the buffer earlier would give a PDF without its
        // end.
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the 180-unit pictures and the
        // 200-point page share a scale.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSize(200, 200), QPageSize::Point));
        QPainter painter(&writer);
        // The writer starts with a page already open, so newPage is called before the second and
        // third page only, which makes three pages and no blank one.
        for (int page = 0; page < 3; ++page) {
            if (page > 0)
                writer.newPage();
            QImage image(180, 180, QImage::Format_RGB32);
            // The red value is 0, 40 and 80 on the three pages, so no two pictures are the same.
            image.fill(QColor::fromRgb(40 * page, 90, 160));
            painter.drawImage(QRect(10, 10, 180, 180), image);
        }
    }
    return buffer.data();
}

// A coroutine that is finished as soon as it runs, for a callback that has to return a task but
// has nothing to do.
QCoro::Task<void> nothing() { co_return; }

} // namespace

// The rules of the modelled cloud processing service, as its header states them.
class TestCloudRoutes : public QObject
{
    Q_OBJECT

private:
    // One server for the whole test class. It is started once, and init clears its routes and its
    // request log between tests.
    ServiceDouble m_service;
    // Shared with the installed routes: what a test changes here shows in the next answer. The
    // tests that install the default routes use m_service.cloud() instead, and this object no
    // longer matters there.
    std::shared_ptr<CloudServiceState> m_state;
    QNetworkAccessManager m_network;

    // Sends one request and waits for its answer, running the event loop meanwhile. HTTP errors
    // are not treated specially: a 404 comes back as an Answer like a 200, and the caller compares
    // the status. The default token "t" stands for a signed-in account.
    Answer ask(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {},
               const QByteArray &token = "t",
               const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // Full addresses are taken as they are. Presigned part addresses and requests to another
        // double come that way, while a bare path goes to this test's double.
        const QUrl url = pathOrUrl.startsWith(QLatin1String("http")) ? QUrl(pathOrUrl)
                                                                     : m_service.url(pathOrUrl);
        QNetworkRequest request(url);
        // An empty token leaves the header out altogether. That is how the tests ask without a
        // session and how they send parts to presigned addresses.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Set last, so a header given by the caller replaces one set above with the same name.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        // The wait runs the event loop, without which the reply could not make progress. After 10
        // seconds the run is aborted, since there is no Answer to return.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
            qFatal("no answer");
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        // HTTP header names have no fixed case, so they are lowered here once rather than at each
        // lookup.
        for (const auto &[name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        // Body and headers have been copied by now, so the reply can go when the event loop next
        // gets to it.
        reply->deleteLater();
        return answer;
    }
    static QByteArray json(const QJsonObject &o)
    {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    // Declares a text file by name, size and hash without sending any of its bytes, and returns
    // the upload's id. The same data declared again while the upload is open gives the same id.
    QString createUpload(const QByteArray &data)
    {
        const Answer created = ask(
            "POST", "/api/cloud/uploads",
            json({ { "fileName", "b.txt" },
                   { "byteSize", double(data.size()) },
                   { "sha256",
                     QString::fromLatin1(
                         QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()) },
                   { "contentType", "text/plain" } }));
        return created.json().value("id").toString();
    }
    // Asks for the presigned address of one part. If the service leaves the number out of its
    // answer, the lookups fall through to an empty string.
    QString partUrl(const QString &upload, int part)
    {
        const Answer parts = ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                                 json({ { "partNumbers", QJsonArray { part } } }));
        return parts.json().value("parts").toArray().at(0).toObject().value("url").toString();
    }

    // A file sent the way the client sends it (upload, its parts, completion)
    // and handed over for processing; the job's id. `base`: another double
    // than this test's ("http://127.0.0.1:PORT/").
    QString submit(const QString &fileName, const QByteArray &data, const QString &base = {})
    {
        const auto at
            = [&base](const QString &path) { return base.isEmpty() ? path : base + path.mid(1); };
        const QJsonObject created = ask("POST", at("/api/cloud/uploads"),
                                        json({ { "fileName", fileName },
                                               { "byteSize", double(data.size()) },
                                               { "sha256", sha256Of(data) },
                                               { "contentType", "application/octet-stream" } }))
                                        .json();
        const QString upload = created.value("id").toString();
        // The service decides the part size and count, and the cutting below follows its answer. A
        // local constant would break as soon as a test changes m_state->partSize.
        const qint64 partSize = qint64(created.value("partSize").toDouble());
        const int partCount = created.value("partCount").toInt();
        QJsonArray numbers;
        // Part numbers start at 1. All addresses are asked for in one request, and a request for
        // 21 numbers is refused, so a file sent through here must fit in fewer parts.
        for (int n = 1; n <= partCount; ++n)
            numbers.append(n);
        const QJsonArray urls = ask("POST", at("/api/cloud/uploads/" + upload + "/parts"),
                                    json({ { "partNumbers", numbers } }))
                                    .json()
                                    .value("parts")
                                    .toArray();
        QJsonArray sent;
        for (const QJsonValue &part : urls) {
            // The offset comes from the part's own number, not from its place in the answer. With
            // parts of 1000 bytes, part 3 starts at byte 2000, and the last part is shorter
            // because mid stops at the end of the data.
            const int n = part.toObject().value("partNumber").toInt();
            const Answer put = ask("PUT", part.toObject().value("url").toString(),
                                   data.mid((n - 1) * partSize, partSize), {});
            // The ETag header arrives in double quotes, but the completion request takes the bare
            // hex digits.
            sent.append(QJsonObject {
                { "partNumber", n },
                { "etag", QString::fromLatin1(put.headers.value("etag")).remove('"') } });
        }
        // Completion has to come before the digest request, which is answered with 409 for an
        // upload still open. Neither status is checked here; without a jobId in the answer the
        // caller gets an empty string.
        ask("POST", at("/api/cloud/uploads/" + upload + "/complete"), json({ { "parts", sent } }));
        return ask("POST", at("/api/cloud/uploads/" + upload + "/digest"),
                   json({ { "embeddingProfile", CloudServiceState::defaultProfile } }))
            .json()
            .value("jobId")
            .toString();
    }

    // Asks for the job's status until it has completed or failed; the last
    // status, and every stage answered on the way in `stages`.
    QJsonObject settle(const QString &job, QStringList *stages = nullptr, const QString &base = {})
    {
        // The base brings its own trailing slash. Without one the path starts with a slash and ask
        // sends it to this test's double.
        const QString path
            = (base.isEmpty() ? QStringLiteral("/") : base) + "api/cloud/jobs/" + job;
        QJsonObject status;
        const bool settled = QTest::qWaitFor(
            [&] {
                // Each poll is a real status request and so has an effect: it takes a scripted or
                // stalled job one step further.
                status = ask("GET", path).json();
                const QString stage = status.value("stage").toString();
                // Notes changes of stage, not polls: queued, processing, processing, completed
                // gives three entries.
                if (stages && (stages->isEmpty() || stages->last() != stage))
                    stages->append(stage);
                return stage == QLatin1String("completed") || stage == QLatin1String("failed");
            },
            60000);
        // Only a warning, because the last status is returned anyway and the caller's comparison
        // then fails showing the stage the job was stuck in.
        if (!settled)
            qWarning("job %s did not settle", qPrintable(job));
        return status;
    }

    // Processing on, with parts large enough for a fixture in one.
    void processForReal()
    {
        // Call this before submit: the part size is fixed when the upload is created. 1 << 20 is
        // 1,048,576 bytes, against the 1000 that init sets.
        m_state->processUploads = true;
        m_state->partSize = 1 << 20;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }
    void init()
    {
        // Runs before each test function and each row of its data. Clearing the request log lets a
        // test compare requestCount with the requests it made itself.
        m_service.clearRoutes();
        m_service.clearRequests();
        m_state = CloudRoutes::install(m_service);
        // Small parts let a short byte string need several of them: 2500 bytes make three.
        m_state->partSize = 1000;
    }

    // One row per endpoint. The ids up-1 and job-1 do not exist in a fresh state, so the expected
    // 401 also shows that the session is checked before the upload or job is looked up.
    void everyEndpointNeedsASession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("adopt") << QByteArray("POST")
                               << QStringLiteral("/api/cloud/uploads/from-account-file");
        QTest::newRow("create") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads");
        QTest::newRow("status") << QByteArray("GET") << QStringLiteral("/api/cloud/uploads/up-1");
        QTest::newRow("parts") << QByteArray("POST")
                               << QStringLiteral("/api/cloud/uploads/up-1/parts");
        QTest::newRow("complete") << QByteArray("POST")
                                  << QStringLiteral("/api/cloud/uploads/up-1/complete");
        QTest::newRow("digest") << QByteArray("POST")
                                << QStringLiteral("/api/cloud/uploads/up-1/digest");
        QTest::newRow("job") << QByteArray("GET") << QStringLiteral("/api/cloud/jobs/job-1");
        QTest::newRow("content") << QByteArray("GET")
                                 << QStringLiteral("/api/cloud/jobs/job-1/content");
        QTest::newRow("delete upload")
            << QByteArray("DELETE") << QStringLiteral("/api/cloud/uploads/up-1");
        QTest::newRow("delete job")
            << QByteArray("DELETE") << QStringLiteral("/api/cloud/jobs/job-1");
    }
    void everyEndpointNeedsASession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // The last empty argument is the token, which replaces the default "t" and so leaves out
        // the Authorization header.
        const Answer answer = ask(method, path, {}, {});
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.json().value("code").toString(), QStringLiteral("unauthorized"));
    }

    // Takes one upload through its refusals and then to completion. The steps build on each other:
    // part 2 is held back, then sent with wrong bytes, then sent correctly.
    void uploadsInPartsAndCompletes()
    {
        // With parts of 1000 bytes this makes parts of 1000, 1000 and 500 bytes.
        const QByteArray data(2500, 'q');
        const QString upload = createUpload(data);
        QCOMPARE(m_state->uploads.value(upload).partCount, 3);
        // The same file again, not yet complete: the same upload.
        QCOMPARE(createUpload(data), upload);
        // Other content means another upload, hence the second id. An empty file still has one
        // part, not zero.
        QCOMPARE(createUpload(QByteArray()), QStringLiteral("up-2"));
        QCOMPARE(m_state->uploads.value(QStringLiteral("up-2")).partCount, 1);

        // One number more than the 20 a request may name, so the whole request is refused instead
        // of being cut to the limit.
        QJsonArray many;
        for (int n = 1; n <= 21; ++n)
            many.append(n);
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                     json({ { "partNumbers", many } }))
                     .status,
                 400);
        // The upload has parts 1 to 3. The numbers 0 and 4 are dropped without an error, which
        // leaves the one address for part 2.
        const Answer some = ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                                json({ { "partNumbers", QJsonArray { 0, 2, 4 } } }));
        QCOMPARE(some.json().value("parts").toArray().size(), 1);

        // Presigned: no token needed, the signature is.
        QUrl forged(partUrl(upload, 1));
        // Replaces the whole query, so the address still names the right part but carries a
        // signature the service did not make.
        forged.setQuery(QStringLiteral("signature=forged"));
        QCOMPARE(ask("PUT", forged.toString(), data.left(1000), {}).status, 403);
        // Parts may arrive in any order. Part 2 is left out on purpose, and part 3 carries only
        // the remaining 500 bytes.
        for (int n : { 3, 1 }) {
            const QByteArray bytes = data.mid((n - 1) * 1000, 1000);
            const Answer put = ask("PUT", partUrl(upload, n), bytes, {});
            QCOMPARE(put.status, 200);
            // The ETag is the MD5 of the part's own bytes in hex, between double quotes.
            QCOMPARE(put.headers.value("etag"),
                     '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"');
        }
        // The held parts are listed by number: part 1 comes first although part 3 was sent before
        // it.
        const QJsonArray held
            = ask("GET", "/api/cloud/uploads/" + upload).json().value("uploadedParts").toArray();
        QCOMPARE(held.size(), 2);
        QCOMPARE(held.at(0).toObject().value("partNumber").toInt(), 1);
        // Inside JSON the etag stands without the quotes that the header has.
        QVERIFY(!held.at(0).toObject().value("etag").toString().contains(QLatin1Char('"')));

        // Builds a completion from the bytes the double holds at the moment of the call, so the
        // etags of held parts match. A refusal below therefore comes from a missing part or from
        // the file's hash.
        const auto completion = [&](const QList<int> &numbers) {
            QJsonArray parts;
            for (int n : numbers)
                parts.append(QJsonObject {
                    { "partNumber", n },
                    { "etag",
                      QString::fromLatin1(
                          QCryptographicHash::hash(m_state->uploads.value(upload).parts.value(n),
                                                   QCryptographicHash::Md5)
                              .toHex()) } });
            return json({ { "parts", parts } });
        };
        // The upload exists but is not complete, so the answer is 409 and not 404.
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/digest", "{}").status, 409);
        // Both named parts are held with the right etags; what is wrong is that part 2 is not in
        // the list.
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 3 }))
                     .json()
                     .value("code")
                     .toString(),
                 QStringLiteral("invalid_parts"));
        // These bytes have the right length and their etag will match, but the joined file no
        // longer has the SHA-256 declared at creation, so completion answers 409.
        ask("PUT", partUrl(upload, 2), QByteArray(1000, 'x'), {});
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 2, 3 }))
                     .status,
                 409);
        // The refused completion left the upload open, so the part can be replaced and the
        // completion tried again.
        ask("PUT", partUrl(upload, 2), data.mid(1000, 1000), {}); // sent again: replaces
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 2, 3 }))
                     .status,
                 200);
        QVERIFY(m_state->uploads.value(upload).completed);
    }

    // Processing is not switched on here, so no file is read: each status request answers the next
    // step of a script, and the content is the bytes set in the state.
    void jobsFollowTheirScript()
    {
        const QByteArray data(10, 'z');
        const QString upload = createUpload(data);
        ask("PUT", partUrl(upload, 1), data, {});
        ask("POST", "/api/cloud/uploads/" + upload + "/complete",
            json({ { "parts",
                     QJsonArray {
                         QJsonObject { { "partNumber", 1 },
                                       { "etag",
                                         QString::fromLatin1(
                                             QCryptographicHash::hash(data, QCryptographicHash::Md5)
                                                 .toHex()) } } } } }));
        // Each byte equals its own offset, so the ranges below can be checked by eye.
        m_state->result = QByteArray("0123456789");
        const Answer created = ask("POST", "/api/cloud/uploads/" + upload + "/digest",
                                   json({ { "batchId", "b1" } }));
        const QString job = created.json().value("jobId").toString();
        QCOMPARE(job, QStringLiteral("job-1"));
        QCOMPARE(m_state->lastJob()->request.value("batchId").toString(), QStringLiteral("b1"));
        const QString content = "/api/cloud/jobs/" + job + "/content";
        // The job exists but has not completed. Asking for the content does not move the script
        // on, since the first status below is still "queued".
        QCOMPARE(ask("GET", content).json().value("code").toString(), QStringLiteral("not_ready"));
        QStringList stages;
        // Four requests for three steps: the last step is repeated once the script has run out.
        for (int i = 0; i < 4; ++i)
            stages.append(ask("GET", "/api/cloud/jobs/" + job).json().value("stage").toString());
        QCOMPARE(stages, (QStringList { "queued", "processing", "completed", "completed" }));
        QCOMPARE(ask("GET", content).body, QByteArray("0123456789"));
        // An open range from offset 4 gives the last 6 of 10 bytes, numbered 4 to 9 in
        // Content-Range.
        const Answer ranged = ask("GET", content, {}, "t", { { "Range", "bytes=4-" } });
        QCOMPARE(ranged.status, 206);
        QCOMPARE(ranged.body, QByteArray("456789"));
        QCOMPARE(ranged.headers.value("content-range"), QByteArray("bytes 4-9/10"));
        // The last byte has offset 9, so a range starting at 10 holds nothing and gets 416 instead
        // of an empty 206.
        QCOMPARE(ask("GET", content, {}, "t", { { "Range", "bytes=10-" } }).status, 416);

        // Deleting answers with a cancelled, failed job even though this one had completed. The
        // job is then unknown, while its upload remains until it is deleted separately.
        const Answer deleted = ask("DELETE", "/api/cloud/jobs/" + job);
        QCOMPARE(deleted.json(), (QJsonObject { { "stage", "failed" }, { "cancelled", true } }));
        QCOMPARE(ask("DELETE", "/api/cloud/jobs/" + job).status, 404);
        QCOMPARE(ask("DELETE", "/api/cloud/uploads/" + upload).status, 204);
        QCOMPARE(ask("GET", "/api/cloud/uploads/" + upload).status, 404);
    }

    // Goes through the three answers in turn: the account does not have the file, has it but is
    // not ready, and hands it over. The same body is sent each time; only the state changes.
    void adoptsTheAccountCopy()
    {
        const QByteArray body = json({ { "sha256", "abc" }, { "byteSize", 10 } });
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body)
                     .json()
                     .value("code")
                     .toString(),
                 QStringLiteral("account_original_not_found"));
        m_state->accountOriginals.insert(QStringLiteral("abc"), 10);
        // Counts down by one per request: the next two calls are told the original is not ready,
        // and the third succeeds.
        m_state->notReadyAnswers = 2;
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body)
                     .json()
                     .value("code")
                     .toString(),
                 QStringLiteral("account_original_not_ready"));
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body).status, 404);
        // No part was ever sent. The adopted upload is complete from the start, so a digest can be
        // asked for at once.
        const QString id = ask("POST", "/api/cloud/uploads/from-account-file", body)
                               .json()
                               .value("id")
                               .toString();
        QVERIFY(m_state->uploads.value(id).completed);
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + id + "/digest", "{}").status, 200);
    }

    void faultsComeFirstOnePerRequest()
    {
        // The fault is tied to the job status endpoint and lasts for two answers. The upload
        // created in between neither meets it nor uses it up.
        m_state->addFault(QStringLiteral("status"), ServiceReply::status(503), 2);
        const QString upload = createUpload(QByteArray(5, 'a'));
        Q_UNUSED(upload);
        // Put straight into the table with nothing but an id. Once both faults are spent, the
        // third request shows its regular status, which is "completed".
        CloudServiceState::Job job;
        job.id = QStringLiteral("job-9");
        m_state->jobs.insert(job.id, job);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").status, 503);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").status, 503);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").json().value("stage").toString(),
                 QStringLiteral("completed"));
    }

    // A file processed by the double becomes a real book: its package installs
    // as a cloud copy, and a question finds its passage by the vectors alone
    // (the double's query vector against the package's chunk vectors) and by
    // the hybrid search.
    void processedFileInstallsAndAnswers_data()
    {
        // The path says which fixture is read, the fileName is what the service is told. They are
        // separate so that the last row can send a name with folders in it.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("passage");
        const QString lantern = QStringLiteral("Which flame burned blue and did not flicker?");
        QTest::newRow("EPUB") << "import/lantern.epub"
                              << "lantern.epub"
                              << "epub" << lantern << "blue";
        QTest::newRow("PDF") << "import/lantern-office.pdf"
                             << "lantern-office.pdf"
                             << "pdf" << lantern << "blue";
        QTest::newRow("DOCX") << "import/text/garden.docx"
                              << "garden.docx"
                              << "docx"
                              << "How long are the days?"
                              << "Long days";
        // The client names the file: only its last component is used.
        QTest::newRow("DOCX named with folders") << "import/text/garden.docx"
                                                 << "../../garden.docx"
                                                 << "docx"
                                                 << "How long are the days?"
                                                 << "Long days";
    }
    void processedFileInstallsAndAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QFETCH(QString, format);
        QFETCH(QString, question);
        QFETCH(QString, passage);
        // Declared first and so destroyed last: the transport below is built on its clock and its
        // notifications.
        LibraryTestRoot root;
        processForReal();
        const QByteArray data = fixture(path);
        const QString job = submit(fileName, data);
        QCOMPARE(settle(job).value("stage").toString(), QStringLiteral("completed"));
        // This unranged request delivers the whole result and so uses it up. Its body has to be
        // kept, as the next request gets an error code.
        const Answer result = ask("GET", "/api/cloud/jobs/" + job + "/content");
        QCOMPARE(result.status, 200);
        // Taken once: the result is synced into the account.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job + "/content").json().value("code").toString(),
                 QStringLiteral("digest_synced"));

        QTemporaryDir dir;
        const QString package = dir.filePath("result.folivo");
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(result.body) == result.body.size());
        // Flushes the written bytes, so that the import opens a complete package.
        file.close();
        // The id comes from the hash of the file that was sent, not of the package. The import is
        // told to expect it, and the installed book must carry the same one.
        const QString bookId = "user-" + sha256Of(data).left(16);
        BookBundleManager::OfflinePackageImport request;
        request.packagePath = package;
        request.isCloudCopy = true;
        request.expectedBookId = bookId;
        const Expected<QString> installed
            = runToEnd(BookBundleManager::importOfflinePackage(request));
        QVERIFY2(installed,
                 qPrintable(installed ? QString() : installed.error().localizedDescription));
        QCOMPARE(*installed, bookId);
        QVERIFY(LocalBookStore::hasCurrentVectorIndex(bookId));
        QCOMPARE(LocalBookStore::loadContent(bookId)->book.format, format);
        QCOMPARE(LocalBookStore::resolveModelId(bookId), e5Model);
        const std::optional<LocalBookStore::ChunksAndVectors> index
            = LocalBookStore::loadChunksAndVectors(bookId);
        // With a single chunk any search would find the right passage. At least two are needed for
        // the checks below to mean something.
        QVERIFY(index && index->chunks.size() > 1);
        QCOMPARE(index->dimension, 384);

        // Points the application's client at the double, with the same token "t" the job was
        // submitted under.
        TestTransport transport(m_service.baseUrl(), root.clock(), root.notifications());
        transport.sessionToken().setToken(QStringLiteral("t"));
        CloudEmbedQueryClient client(*transport);
        const std::optional<std::vector<float>> vector
            = runToEnd(client.embedQuery(question, index->dimension, e5Model));
        QVERIFY(vector);
        // Searches by vector distance alone, without the words of the question, and asks for the
        // single nearest chunk.
        const VectorIndex vectors(bookId, index->chunks, index->vectors, index->dimension);
        const QList<VectorSearchResult> nearest = vectors.search(*vector, 1);
        QVERIFY2(nearest.first().chunk.text.contains(passage),
                 qPrintable(nearest.first().chunk.text));

        HybridRetriever::Services services;
        // The lambda holds the client by reference, so the client has to live until the retrieval
        // has ended.
        services.embed
            = [&client](QString q, int d, QString m) { return client.embedQuery(q, d, m); };
        const QList<RetrieverHit> hits
            = runToEnd(HybridRetriever::retrieve(bookId, question, 3, false, services));
        QVERIFY(!hits.isEmpty());
        // The hit is matched to its chunk by uid, and the passage is then looked for in that
        // chunk's full text.
        const auto best
            = std::find_if(index->chunks.cbegin(), index->chunks.cend(),
                           [&hits](const BookChunk &c) { return c.uid == hits.first().uid; });
        QVERIFY(best != index->chunks.cend() && best->text.contains(passage));
        // One query vector was asked for directly and one by the retriever. A different count
        // would mean that the retriever skipped the vector search or repeated the request.
        QCOMPARE(m_service.requestCount("POST", "/api/cloud/embed-query"), 2);
    }

    // Each row pairs a file with the failure code the client is to see. A password gives the
    // general "parse_failed", whereas copy protection has a code of its own.
    void refusedFilesFailWithTheirCode_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("code");
        QTest::newRow("DRM") << "lantern-drm.mobi" << fixture("import/lantern-drm.mobi")
                             << "drm_protected";
        QTest::newRow("print replica")
            << "lantern-replica.azw3" << fixture("import/lantern-replica.azw3")
            << "unsupported_format";
        // Neither the name's ending nor the bytes belong to a book format.
        QTest::newRow("no known format")
            << "notes.xyz" << QByteArray("plain bytes, no book") << "unsupported_format";
        QTest::newRow("password") << "lantern-locked.pdf" << fixture("import/lantern-locked.pdf")
                                  << "parse_failed";
        // The file opens as a regular PDF but has no text on any page, which is reported apart
        // from a file that cannot be parsed.
        QTest::newRow("scanned") << "scan.pdf" << scannedPdf() << "needs_ocr";
    }
    void refusedFilesFailWithTheirCode()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(QString, code);
        processForReal();
        const QString job = submit(fileName, data);
        const QJsonObject status = settle(job);
        QCOMPARE(status.value("stage").toString(), QStringLiteral("failed"));
        QCOMPARE(status.value("failureCode").toString(), code);
        // The failure is kept: asking again after the end gives the same code.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job).json().value("failureCode").toString(), code);
        // A failed job has no result, hence 404. The reimport below is refused likewise, because a
        // failed file leaves no processed book in the account.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job + "/content").status, 404);
        const QString bookId = "user-" + sha256Of(data).left(16);
        QCOMPARE(ask("POST", "/api/cloud/books/" + bookId + "/reimport").status, 404);
    }

    void aWorkerThatCannotRunFailsTheJob()
    {
        processForReal();
        QTemporaryDir dir;
        // The temporary directory is new and empty, so nothing can exist at this path.
        const QByteArray missing = dir.filePath("no-such-worker").toUtf8();
        qputenv("FOLIVO_DIGEST_WORKER", missing);
        // Has to be set up before the job starts. It also makes the warning compulsory: the test
        // fails if the message never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("the digest worker .* did not start"));
        const QJsonObject status = settle(submit("notes.md", fixture("import/text/notes.md")));
        // Unset before the comparisons, because a failing QCOMPARE returns at once and would leave
        // the later tests with a worker that cannot start.
        qunsetenv("FOLIVO_DIGEST_WORKER");
        QCOMPARE(status.value("stage").toString(), QStringLiteral("failed"));
        QCOMPARE(status.value("failureCode").toString(), QStringLiteral("unknown"));
    }

    // Faults are chosen by a pattern on the file's name, so each file below is named to meet the
    // fault it is meant for. Processing is on, so files without a fault are really processed.
    void jobFaults()
    {
        processForReal();
        m_state->addJobFault(QStringLiteral("lantern*.epub"),
                             CloudServiceState::JobFault::fail("needs_ocr"));
        m_state->addJobFault(QStringLiteral("*.md"), CloudServiceState::JobFault::stall());
        m_state->addJobFault(QStringLiteral("garden.docx"), CloudServiceState::JobFault::twice());

        // Failed with the code, whatever the file is.
        QStringList stages;
        // "Lantern-2.EPUB" meets the pattern "lantern*.epub": the case of the letters does not
        // count. The book itself is sound and would otherwise complete.
        const QJsonObject failed
            = settle(submit("Lantern-2.EPUB", fixture("import/lantern.epub")), &stages);
        QCOMPARE(stages, (QStringList { "queued", "processing", "failed" }));
        QCOMPARE(failed.value("failureCode").toString(), QStringLiteral("needs_ocr"));

        // Stalled: the same progress for ever, no result.
        const QString stalled = submit("garden.md", fixture("import/text/garden.md"));
        QList<QJsonObject> answers;
        for (int i = 0; i < 4; ++i) {
            QJsonObject status = ask("GET", "/api/cloud/jobs/" + stalled).json();
            status.remove("id");
            answers.append(status);
        }
        // The first answer is "queued"; from the second on the progress stays at 0.3, so the
        // fourth equals the second.
        QCOMPARE(answers.at(0).value("stage").toString(), QStringLiteral("queued"));
        QCOMPARE(answers.at(1).value("progress").toDouble(), 0.3);
        QCOMPARE(answers.at(3), answers.at(1));
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + stalled + "/content").status, 404);

        // Completed twice: the whole result is handed out again.
        const QString twice = submit("garden.docx", fixture("import/text/garden.docx"));
        QCOMPARE(settle(twice).value("stage").toString(), QStringLiteral("completed"));
        // Both requests ask for the whole result. For a job without this fault the second one
        // would be refused as already synced.
        const Answer first = ask("GET", "/api/cloud/jobs/" + twice + "/content");
        const Answer second = ask("GET", "/api/cloud/jobs/" + twice + "/content");
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, first.body);
        QCOMPARE(m_state->jobs.value(twice).deliveries, 2);

        // A transfer cut short is no delivery: the rest is served afterwards.
        m_state->jobFaults.clear();
        // The faults were cleared just before, otherwise "*.md" would stall this file as well.
        const QString cut = submit("garden.md", fixture("import/text/garden.md"));
        QCOMPARE(settle(cut).value("stage").toString(), QStringLiteral("completed"));
        // Wraps the regular reply and ends the transfer after 100 bytes. No count is given, and
        // the fault is spent after one answer: the next content request is served properly.
        m_state->addFault(QStringLiteral("content"),
                          [](const ServiceRequest &r, const QByteArray &result) {
                              return CloudServiceState::resultReply(r, result).cutAfter(100);
                          });
        ask("GET", "/api/cloud/jobs/" + cut + "/content");
        // Resumes at the first byte not received. Bytes 0 to 99 came with the broken transfer, so
        // the range starts at 100.
        const Answer rest = ask("GET", "/api/cloud/jobs/" + cut + "/content", {}, "t",
                                { { "Range", "bytes=100-" } });
        QCOMPARE(rest.status, 206);
        QCOMPARE(rest.body, m_state->jobs.value(cut).result.mid(100));
        // The resumed transfer reached the end of the result and counted as the delivery, so the
        // content is now gone.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + cut + "/content").status, 410);

        // A fault set on one job wins over its processing.
        const QString own = submit("notes.md", fixture("import/text/notes.md"));
        // The job's id is known only after submit, so the fault is set on a job already handed
        // over, and it still decides the outcome.
        m_state->jobs[own].fault = CloudServiceState::JobFault::fail("parse_failed");
        QCOMPARE(settle(own).value("failureCode").toString(), QStringLiteral("parse_failed"));
    }

    // The service keeps the processed books of each account.
    void reimportAnswersForTheAccountsBooks()
    {
        processForReal();
        const QByteArray data = fixture("import/text/notes.md");
        // Computed from the file's bytes, so the path can be asked for before the file has been
        // processed.
        const QString bookId = "user-" + sha256Of(data).left(16);
        const QString path = "/api/cloud/books/" + bookId + "/reimport";
        QCOMPARE(ask("POST", path).json().value("code").toString(), QStringLiteral("not_found"));
        QCOMPARE(settle(submit("notes.md", data)).value("stage").toString(),
                 QStringLiteral("completed"));
        // The same request that was 404 before processing now succeeds, with no new import needed.
        const Answer held = ask("POST", path);
        QCOMPARE(held.status, 200);
        QCOMPARE(held.json(), (QJsonObject { { "requiresNewImport", false } }));
        // Another token is another account here, and the book is unknown to it: the answer is 404,
        // not a refusal of access.
        QCOMPARE(ask("POST", path, {}, "another-account").status, 404);
        QCOMPARE(ask("POST", path, {}, {}).status, 401);
        // The account lost the processed copy: the book must be processed anew.
        m_state->processedBooks[QStringLiteral("t")].remove(bookId);
        // The book moves from one set to the other, both kept per account. In neither set it would
        // be unknown and answered 404; as an expired one it gets 200 with the demand for a new
        // import.
        m_state->expiredBooks[QStringLiteral("t")].insert(bookId);
        QCOMPARE(ask("POST", path).json(), (QJsonObject { { "requiresNewImport", true } }));
    }

    // In the refused rows dim is 0 and is not looked at.
    void embedQuery_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("dim");
        QTest::newRow("e5") << QJsonObject { { "query", "  Where is the lantern?\n" },
                                             { "profile", CloudServiceState::defaultProfile } }
                            << QByteArray("t") << 200 << 384;
        // The number after the profile's last colon sets the length of the vector: 768 here, 384
        // for the default profile.
        QTest::newRow("other profile")
            << QJsonObject { { "query", "Where is the lantern?" },
                             { "profile", "gemini:gemini-embedding-001:768" } }
            << QByteArray("t") << 200 << 768;
        // Nothing is left of this query once the white space is trimmed, so it is refused like an
        // empty one.
        QTest::newRow("blank") << QJsonObject { { "query", " \n" },
                                                { "profile", CloudServiceState::defaultProfile } }
                               << QByteArray("t") << 400 << 0;
        QTest::newRow("profile without a size")
            << QJsonObject { { "query", "lantern" }, { "profile", "e5-small" } } << QByteArray("t")
            << 400 << 0;
        // The body lacks a profile too, but the missing session is answered first, with 401 and
        // not 400.
        QTest::newRow("no session")
            << QJsonObject { { "query", "lantern" } } << QByteArray() << 401 << 0;
    }
    void embedQuery()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        QFETCH(int, dim);
        const Answer answer = ask("POST", "/api/cloud/embed-query", json(body), token);
        QCOMPARE(answer.status, status);
        // A refusal has no vector to compare.
        if (status != 200)
            return;
        QCOMPARE(answer.json().value("dim").toInt(), dim);
        QCOMPARE(answer.json().value("profile").toString(), body.value("profile").toString());
        const QJsonArray values = answer.json().value("vector").toArray();
        // Computed from the question without surrounding spaces. The first row sends it with
        // spaces and a line break, so equal vectors show that the service trims the query.
        const std::vector<float> expected = DigestVectors::embed("Where is the lantern?", dim);
        QCOMPARE(values.size(), qsizetype(dim));
        // JSON numbers are doubles, so each one is turned back into a float before it is compared.
        for (int i = 0; i < dim; ++i)
            QCOMPARE(float(values.at(i).toDouble()), expected[size_t(i)]);
    }

    // The application's digest client on a manual clock, which jumps whenever
    // the loop is quiet: a job whose worker runs is never taken for stalled,
    // and the client gets the processed package; a stalled job runs the client
    // into its stall limit.
    void theDigestClientFollowsProcessing()
    {
        ServiceFixture service; // a double of its own, with a client's root on a manual clock
        QVERIFY(service.start());
        service.reset();
        // The routes go into the fixture's own service. The state returned here is the one that
        // counts in this test, not m_state.
        const std::shared_ptr<CloudServiceState> state = CloudRoutes::install(service.service());
        state->processUploads = true;
        state->addJobFault(QStringLiteral("stuck.epub"), CloudServiceState::JobFault::stall());
        QTemporaryDir dir;
        const QByteArray book = fixture("import/lantern.epub");
        // Both files hold the same bytes, so the name alone decides which one meets the stall
        // fault.
        for (const QString name : { "lantern.epub", "stuck.epub" }) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(book) == book.size());
        }
        CloudDigestClient::Services services;
        // These are plain pointers into the fixture, which is declared before the client and
        // therefore outlives it.
        services.transport = &service.transport();
        services.network = &service.root().network();
        services.keychain = &service.root().keychain();
        services.token = [] { return std::optional<QString>(QStringLiteral("t")); };
        services.tempDir = dir.filePath("downloads");
        CloudDigestClient client(std::move(services));
        const CloudDigestClient::JobCreated created = [](const QString &) { return nothing(); };
        const CloudDigestClient::Progress progress = [](const CloudDigestProgress &) {};
        // Runs one file through the client while the clock driver moves the fixture's clock. The
        // result has two layers: the optional says whether the task ended at all, the CloudResult
        // inside whether it succeeded.
        const auto run = [&](const QString &name) {
            QCoro::Task<CloudResult<QString>> task = client.digestFile(
                dir.filePath(name), std::nullopt, created, progress, CancellationToken());
            return ClockDriver::run(std::move(task), &service.clock(), nullptr, 60000);
        };

        const std::optional<CloudResult<QString>> done = run(QStringLiteral("lantern.epub"));
        QVERIFY(done && *done);
        QVERIFY(SimplePacker::isValidPackage(**done));
        QFile package(**done);
        QVERIFY(package.open(QIODevice::ReadOnly));
        // "job-1" is the first job of this new double. The downloaded file must equal the stored
        // result byte for byte.
        QCOMPARE(package.readAll(), state->jobs.value(QStringLiteral("job-1")).result);

        // Read from the manual clock, so the span measured below is simulated time and not how
        // long the test takes.
        const QDateTime start = service.clock().now();
        const std::optional<CloudResult<QString>> stuck = run(QStringLiteral("stuck.epub"));
        // The task ended, but with a failure: the client gave up by itself and was not cut off by
        // the driver.
        QVERIFY(stuck && !*stuck);
        QCOMPARE(stuck->failure(), CloudDigestFailure(CloudDigestError::Case::network));
        // At least 2700 seconds, that is 45 minutes, must have passed on the manual clock. An
        // earlier end would mean that the client failed for some other reason than its stall
        // limit.
        QVERIFY(start.secsTo(service.clock().now()) >= 2700);
        service.end();
    }

    // The books being processed, as any device of the account asks: the
    // account's jobs not yet ended, whichever device made them, until a
    // status answered their end; another account's are not listed.
    void activeDigestsAreTheAccountsUnendedJobs()
    {
        // Replaces the routes from init with the default set, which works with the accounts. From
        // here on the state is m_service.cloud().
        m_service.clearRoutes();
        m_service.installDefaultRoutes();
        CloudServiceState &cloud = m_service.cloud();
        cloud.processUploads = false; // scripted jobs: no worker
        // Two steps: the first status request answers "processing", the second and later ones
        // "completed".
        cloud.script = { QJsonObject { { "stage", "processing" }, { "progress", 0.5 } },
                         QJsonObject { { "stage", "completed" } } };
        const QString user
            = m_service.accounts().createAccount(QStringLiteral("reader@example.org"));
        const QByteArray here = m_service.accounts().signIn(user, QStringLiteral("DEV-B")).toUtf8();
        const QString other
            = m_service.accounts().createAccount(QStringLiteral("other@example.org"));
        const QByteArray otherToken
            = m_service.accounts().signIn(other, QStringLiteral("DEV-C")).toUtf8();
        // Returns the ids in the order of the answer, which the comparisons below check as well.
        const auto active = [this](const QByteArray &token) {
            QStringList ids;
            for (const QJsonValue &v : ask("GET", "/api/cloud/digest/active", {}, token)
                                           .json()
                                           .value("bookIds")
                                           .toArray())
                ids.append(v.toString());
            return ids;
        };
        QCOMPARE(active(here), QStringList());

        // Started on another device of the account.
        const QString elsewhere = cloud.addJobOfDevice(user, QStringLiteral("DEV-A"),
                                                       QStringLiteral("user-00000000000000aa"));
        QCOMPARE(cloud.jobs.value(elsewhere).deviceId, QStringLiteral("DEV-A"));
        // Made here: the creation's device and the upload's book.
        const QByteArray data("A book this device sends.");
        // Written out step by step because createUpload and partUrl send the token "t", while this
        // upload must belong to the account signed in above.
        const QString upload = ask("POST", "/api/cloud/uploads",
                                   json({ { "fileName", "b.txt" },
                                          { "byteSize", double(data.size()) },
                                          { "sha256", sha256Of(data) },
                                          { "contentType", "text/plain" } }),
                                   here)
                                   .json()
                                   .value("id")
                                   .toString();
        const Answer put = ask("PUT",
                               ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                                   json({ { "partNumbers", QJsonArray { 1 } } }), here)
                                   .json()
                                   .value("parts")
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value("url")
                                   .toString(),
                               data, {});
        ask("POST", "/api/cloud/uploads/" + upload + "/complete",
            json({ { "parts",
                     QJsonArray { QJsonObject {
                         { "partNumber", 1 },
                         { "etag",
                           QString::fromLatin1(put.headers.value("etag")).remove('"') } } } } }),
            here);
        // The header names the device making the job, and the job keeps it.
        const QString mine = ask("POST", "/api/cloud/uploads/" + upload + "/digest", json({}), here,
                                 { { "X-Device-Id", "DEV-B" } })
                                 .json()
                                 .value("jobId")
                                 .toString();
        QCOMPARE(cloud.jobs.value(mine).deviceId, QStringLiteral("DEV-B"));
        const QString mineBook = QStringLiteral("user-") + sha256Of(data).left(16);
        // The request names no device, so jobs of both devices are listed, in the order they were
        // made. The other account sees none of them.
        QCOMPARE(active(here), (QStringList { QStringLiteral("user-00000000000000aa"), mineBook }));
        QCOMPARE(active(otherToken), QStringList());

        // The other device's job ends while this one is away: no longer
        // listed, and its status answers the end to whoever asks.
        cloud.endJob(elsewhere, QByteArray("package"), QStringLiteral("parse_failed"));
        // The ended job leaves the list without anyone having asked for its status.
        QCOMPARE(active(here), QStringList { mineBook });
        // The job was ended with a package and a failure code together, and the code decides: its
        // stage is "failed".
        const QJsonObject ended = ask("GET", "/api/cloud/jobs/" + elsewhere, {}, here).json();
        QCOMPARE(ended.value("stage").toString(), QStringLiteral("failed"));
        QCOMPARE(ended.value("failureCode").toString(), QStringLiteral("parse_failed"));
        // This device's job, once a status said it completed.
        ask("GET", "/api/cloud/jobs/" + mine, {}, here);
        // The request just before took the "processing" step of the script, so this one reaches
        // "completed", and with that answer the book leaves the list.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + mine, {}, here).json().value("stage").toString(),
                 QStringLiteral("completed"));
        QCOMPARE(active(here), QStringList());
    }

    // A device that signed out no longer follows its jobs: its old token,
    // one the accounts issued, is refused; the same account's new session
    // (and a test's own token) is answered.
    void aSignedOutDevicesTokenIsRefused()
    {
        // The accounts of the default routes are needed here, because only a token they issued can
        // be revoked.
        m_service.clearRoutes();
        m_service.installDefaultRoutes();
        CloudServiceState &cloud = m_service.cloud();
        const QString user
            = m_service.accounts().createAccount(QStringLiteral("leaver@example.org"));
        const QString before = m_service.accounts().signIn(user, QStringLiteral("DEV-L"));
        const QString job = cloud.addJobOfDevice(user, QStringLiteral("DEV-L"),
                                                 QStringLiteral("user-00000000000000bb"));
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job, {}, before.toUtf8()).status, 200);
        QVERIFY(m_service.accounts().revokeToken(before));
        // The job is still there and its account unchanged, so the 401 comes from the token alone.
        const Answer refused = ask("GET", "/api/cloud/jobs/" + job, {}, before.toUtf8());
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.json().value("code").toString(), QStringLiteral("unauthorized"));
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job + "/content", {}, before.toUtf8()).status,
                 401);
        // The same device signs in again and gets a new token, which works for the job made
        // before.
        const QString after = m_service.accounts().signIn(user, QStringLiteral("DEV-L"));
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job, {}, after.toUtf8()).status, 200);
        // This token was never issued by the accounts and is accepted nevertheless. What is
        // refused is a token they issued and then revoked, so the tests using "t" keep working.
        QCOMPARE(ask("GET", "/api/cloud/jobs/" + job, {}, "a-test-token").status, 200);
    }

    // The standalone program with --state, stopped and started again: a job
    // made before is answered after, with its stage and its result, and the
    // next job gets an id never handed out (a device's records of handled
    // jobs would take a reused id for an old one).
    void theProgramKeepsJobsAndIdsAcrossARestart()
    {
        QTemporaryDir dir;
        // The file does not exist at the first start. Both runs are given the same path, which is
        // the one thing that links them.
        const QString state = dir.filePath(QStringLiteral("double.json"));
        // Starts the program and returns the address it listens on, or an empty string if it does
        // not start or does not report one. The callers check for that, since QVERIFY cannot be
        // used in a lambda returning a value.
        const auto start = [&state](QProcess &program) -> QString {
            // Port 0 lets the system choose a free port, so the address has to be read from the
            // program's output.
            program.start(QStringLiteral(FOLIVO_SERVICE_DOUBLE_PROGRAM),
                          { "--port", "0", "--quiet", "--state", state });
            if (!program.waitForStarted(5000))
                return {};
            QByteArray out;
            // The captured address includes the trailing slash that submit and settle expect of a
            // base.
            const QRegularExpression listening(
                QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/)"));
            QRegularExpressionMatch match;
            const bool listens = QTest::qWaitFor(
                [&] {
                    // Output may arrive in pieces, so it is collected and the whole of it searched
                    // each time. Matching single pieces could miss a line split between two reads.
                    out += program.readAllStandardOutput();
                    match = listening.match(QString::fromUtf8(out));
                    return match.hasMatch();
                },
                10000);
            return listens ? match.captured(1) : QString();
        };
        // Kept outside the block, as the job's id is needed after the first program has gone.
        QString first;
        {
            QProcess program;
            const QString base = start(program);
            QVERIFY(!base.isEmpty());
            first = submit("notes.md", fixture("import/text/notes.md"), base);
            QCOMPARE(settle(first, nullptr, base).value("stage").toString(),
                     QStringLiteral("completed"));
            // Asks the program to end instead of killing it, and waits until it has, so that two
            // programs never use the state file at once.
            program.terminate();
            QVERIFY(program.waitForFinished(5000));
        }
        QProcess again;
        // The second run may get another port, so the old base must not be used again.
        const QString base = start(again);
        QVERIFY(!base.isEmpty());
        const QJsonObject kept = ask("GET", base + "api/cloud/jobs/" + first).json();
        QCOMPARE(kept.value("stage").toString(), QStringLiteral("completed"));
        // Its result, made before the restart, is served after it.
        const Answer content = ask("GET", base + "api/cloud/jobs/" + first + "/content");
        // The content was not fetched before the restart, since a full delivery would have used it
        // up. There is thus no earlier copy to compare with, and the start of the package is
        // checked.
        QCOMPARE(content.status, 200);
        QVERIFY(content.body.startsWith("FVL2"));
        const QString second = submit("more.md", "Another text, sent after the restart.", base);
        QVERIFY(!second.isEmpty());
        // An id counter starting afresh would hand out the first job's id again, which is what
        // this comparison catches.
        QVERIFY2(second != first, qPrintable(second));
        again.terminate();
        again.waitForFinished(5000);
    }

    // A person trying the application makes one book fail or stall from the
    // standalone program's command line.
    void programTakesJobFaults()
    {
        QProcess program;
        // The fail option takes a name pattern and a code joined by "=", the stall option a
        // pattern alone.
        program.start(QStringLiteral(FOLIVO_SERVICE_DOUBLE_PROGRAM),
                      { "--port", "0", "--quiet", "--digest-fail", "*.txt=drm_protected",
                        "--digest-stall", "slow*" });
        QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));
        QByteArray out;
        const QRegularExpression listening(
            QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/)"));
        QRegularExpressionMatch match;
        // The wait runs the event loop, which brings in the program's output. The match is kept
        // outside the lambda because the address is taken from it afterwards.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += program.readAllStandardOutput();
                match = listening.match(QString::fromUtf8(out));
                return match.hasMatch();
            },
            10000));
        const QString base = match.captured(1);
        // The text is harmless and would be processed without trouble; the name "a.txt" alone
        // brings on the failure.
        const QJsonObject failed
            = settle(submit("a.txt", "Some text to read.", base), nullptr, base);
        QCOMPARE(failed.value("failureCode").toString(), QStringLiteral("drm_protected"));
        const QString slow = submit("slow.md", "More text.", base);
        // These requests take the job past "queued". The one after them must still show 0.3, so
        // the progress is standing still.
        for (int i = 0; i < 3; ++i)
            ask("GET", base + "api/cloud/jobs/" + slow);
        QCOMPARE(ask("GET", base + "api/cloud/jobs/" + slow).json().value("progress").toDouble(),
                 0.3);
        // No state file was given and nothing is read from the program any more, so it need not
        // end in an orderly way.
        program.kill();
        program.waitForFinished(5000);
    }
};

// Supplies main with the application object and event loop that the network requests need. The moc
// file is included below because the class with Q_OBJECT is declared in this source file and not
// in a header.
QTEST_MAIN(TestCloudRoutes)
#include "tst_CloudRoutes.moc"
