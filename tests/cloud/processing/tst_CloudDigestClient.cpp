/*
 * Drives a cloud digest client from a local file to a checked result package: adopt or upload the
 * file, create a job, poll it, download the result. The first tests check rules as plain
 * functions; the others run against a model service whose replies can be replaced by faults queued
 * per endpoint, with the model answering again once these are used up. Time comes from a manual
 * clock that ClockDriver moves on, so waits of an hour take no real hour and can be compared as
 * lists of milliseconds. Progress events and job ids gather in members that init() empties.
 */
#include "ClockDriver.h"
#include "CloudRoutes.h"
#include "FileSystemFailure.h"
#include "ServiceFixture.h"

#include "app/AppServices.h"
#include "cloud/processing/CloudDigestClient.h"
#include "library/store/SimplePacker.h"
#include "platform/AppForeground.h"
#include "platform/ManualClock.h"
#include "service/ServiceTransport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace folivo;
using namespace std::chrono_literals;

namespace {

using Case = CloudDigestError::Case;
using Progress = CloudDigestProgress;

// The job-created callback has to return a task; this one finishes without suspending, so
// recording an id never holds up a run.
QCoro::Task<void> nothing() { co_return; }

// Lower-case hex of 64 digits, the form used for the account's originals and, cut to 16 digits, in
// the canonical book id.
QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Depends on `size` alone, so two calls give equal bytes. The term i / 251 keeps the pattern from
// simply repeating every 256 bytes: byte 0 is 0, but byte 256 is (7936 + 1) & 0xff = 1. A block
// stored at the wrong place therefore shows up in the comparison or the hash.
QByteArray patterned(qint64 size)
{
    // Skipping the zero fill is fine only because the loop below writes every byte.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 251) & 0xff);
    return data;
}

// A valid result package of exactly `size` bytes (size > 29).
QByteArray packageOfSize(qint64 size)
{
    // "FVL2" + count + pathLength + "a" + dataLength + data + crc: 25 bytes around the data.
    return CloudServiceState::package({ { QStringLiteral("a"), patterned(size - 25) } });
}

// Keeps order and repeats, so a test can compare the exact sequence of stages a caller would have
// seen. Upload and download events are left out.
QStringList stagesOf(const QList<Progress> &events)
{
    QStringList stages;
    for (const Progress &p : events)
        if (p.kind == Progress::Case::processing)
            stages.append(p.stage);
    return stages;
}

QList<double> uploadsOf(const QList<Progress> &events)
{
    QList<double> fractions;
    for (const Progress &p : events)
        if (p.kind == Progress::Case::uploading)
            fractions.append(p.fraction);
    return fractions;
}

// With no stage given, every event of the kind counts; with one, both kind and stage must match.
int countOf(const QList<Progress> &events, Progress::Case kind, const QString &stage = {})
{
    return int(std::count_if(events.cbegin(), events.cend(), [&](const Progress &p) {
        return p.kind == kind && (stage.isEmpty() || p.stage == stage);
    }));
}

// Matches on the length alone. Two different causes with equal waits are counted together, so a
// test must allow for the other cause, as waitsOutAFullQueue does.
int countOf(const QList<qint64> &waits, qint64 ms)
{
    return int(std::count(waits.cbegin(), waits.cend(), ms));
}

// Text for QVERIFY2, so a failed run names its failure instead of just reporting a false
// condition.
QString describe(const CloudResult<QString> &result)
{
    return result ? QStringLiteral("ok: ") + *result : result.failure().toString();
}

// The body holds only the code, since the client judges a refusal by its status and code together.
ServiceReply refusal(int status, const QString &code)
{
    return ServiceReply::json(status, QJsonObject { { "code", code } });
}

} // namespace

class TestCloudDigestClient : public QObject
{
    Q_OBJECT

private:
    // Started once for the whole class in initTestCase(), then reset before and ended after each
    // test.
    ServiceFixture m_fixture;
    // The model behind the routes: uploads, jobs, the account's originals and the queued faults.
    // Created anew by init(), so nothing a test puts here reaches the next one.
    std::shared_ptr<CloudServiceState> m_cloud;
    // Holds the input files and also serves as the client's tempDir, so downloads land beneath it.
    // Replacing the pointer in init() deletes the former directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<Progress> m_events;
    QStringList m_jobsCreated;
    // This flag and m_adoption are read through lambdas at the moment the client asks, so a test
    // may set them before or after makeClient().
    bool m_syncing = false;
    bool m_adoption = false;

    // The services are borrowed or capture `this`, so a client must not outlive the test object,
    // and a transport or foreground passed in must outlive the client. A null transport means the
    // fixture's own; a null foreground is handed on as it is.
    std::unique_ptr<CloudDigestClient> makeClient(CloudDigestClient::Config config = {},
                                                  AppForeground *foreground = nullptr,
                                                  ServiceTransport *transport = nullptr)
    {
        CloudDigestClient::Services services;
        services.transport = transport ? transport : &m_fixture.transport();
        services.network = &m_fixture.root().network();
        services.keychain = &m_fixture.root().keychain();
        services.analytics = &m_fixture.root().analytics();
        services.foreground = foreground;
        services.token = [] { return std::optional<QString>(QStringLiteral("session-token")); };
        services.adoptionAllowed = [this] { return m_adoption; };
        services.isSyncing = [this] { return m_syncing; };
        services.tempDir = m_dir->path();
        return std::make_unique<CloudDigestClient>(std::move(services), config);
    }

    // The callback writes to a member, not to a local, so a coroutine that is still suspended when
    // a test function returns early does not write through a dead reference.
    CloudDigestClient::Progress recorder()
    {
        return [this](const Progress &p) { m_events.append(p); };
    }
    CloudDigestClient::JobCreated jobRecorder()
    {
        return [this](const QString &id) {
            m_jobsCreated.append(id);
            return nothing();
        };
    }

    // Ends the program on failure, because QVERIFY contains a plain `return;` and cannot stand in
    // a function that returns a value.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        // The short-write check matters: a truncated input would otherwise surface much later as a
        // wrong hash or part count.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            qFatal("cannot write the test file");
        return path;
    }

    // Runs a task to its end while the fixture's clock is moved on for it, appending the waits to
    // `waits` when that is given. An unfinished run ends the program, so callers can rely on a
    // value. Work that sleeps on another clock cannot go through here; see
    // stallIsMeasuredOnTheMonotonicClock.
    template <typename T>
    T drive(QCoro::Task<T> task, QList<qint64> *waits = nullptr, int timeoutMs = 60000)
    {
        std::optional<T> result
            = ClockDriver::run(std::move(task), &m_fixture.clock(), waits, timeoutMs);
        if (!result)
            qFatal("the run did not end");
        return std::move(*result);
    }

    // Uses a fresh token that nobody else holds, so a run started here cannot be cancelled by its
    // caller. Tests of cancellation call digestFile() themselves.
    CloudResult<QString> digest(CloudDigestClient &client, const QString &path,
                                QList<qint64> *waits = nullptr,
                                std::optional<QString> batchId = std::nullopt)
    {
        return drive(
            client.digestFile(path, batchId, jobRecorder(), recorder(), CancellationToken()),
            waits);
    }

    // A job the service has finished, with `result` as its package.
    QString finishedJob(const QByteArray &result)
    {
        CloudServiceState::Job job;
        // The counter belongs to the model and moves on with each use, so two finished jobs in one
        // test get different ids.
        job.id = QStringLiteral("job-%1").arg(m_cloud->nextJob++);
        // A single step, so the first status request that no fault takes over is answered with
        // "completed" and ends the wait.
        job.script = { QJsonObject { { "stage", "completed" } } };
        job.stage = QStringLiteral("completed");
        job.result = result;
        m_cloud->jobs.insert(job.id, job);
        m_cloud->jobOrder.append(job.id);
        return job.id;
    }

    // One entry per download request, in order of arrival. A request without a Range header gives
    // an empty entry, so the size of the list is also the number of attempts.
    QList<QByteArray> rangesAsked(const QString &jobId)
    {
        QList<QByteArray> ranges;
        for (const ServiceRequest &r : m_fixture.service().requests(
                 "GET", QStringLiteral("/api/cloud/jobs/") + jobId + QStringLiteral("/content")))
            ranges.append(r.header("Range"));
        return ranges;
    }

    // Lists partial files too, so an empty list proves that nothing at all was written.
    QStringList downloadedFiles() const
    {
        return QDir(m_dir->filePath(CloudDigestClient::downloadsFolderName))
            .entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fixture.start()); }
    // Runs before every row of a data-driven test as well. Adoption is off afterwards, so files
    // are uploaded unless a test turns it on.
    void init()
    {
        m_fixture.reset();
        m_cloud = CloudRoutes::install(m_fixture.service());
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_events.clear();
        m_jobsCreated.clear();
        m_syncing = false;
        m_adoption = false;
    }
    void cleanup()
    {
        // Only a failed test prints its traffic. Bodies are cut at 300 bytes, since part uploads
        // may run to megabytes.
        if (QTest::currentTestFailed())
            for (const ServiceRequest &r : m_fixture.service().requests())
                qWarning() << r.method << r.target << r.body.left(300);
        m_cloud.reset();
        m_fixture.end();
    }

    // --- the rules on their own

    void createRefusals_data()
    {
        // Qt Test calls a `_data` function first and then runs the test of the same name once per
        // row, fetching the columns by name.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected"); // -1: no refusal
        const QByteArray none;
        const auto coded = [](const char *code) {
            return QByteArray(R"({"error":"x","code":")") + code + "\"}";
        };
        // The code alone would mean queueFull. The status is judged first, so a signed-out account
        // is always told so.
        QTest::newRow("401 whatever the body")
            << 401 << coded("cloud_queue_full") << int(Case::notSignedIn);
        QTest::newRow("413 quota") << 413 << coded("sync_quota_exceeded") << int(Case::storageFull);
        // The queue code counts only with 429. A 413 means a file that is too large unless the
        // code names the quota.
        QTest::newRow("413 queue full")
            << 413 << coded("cloud_queue_full") << int(Case::fileTooLarge);
        QTest::newRow("413 no body") << 413 << none << int(Case::fileTooLarge);
        QTest::newRow("413 error only")
            << 413 << QByteArray(R"({"error":"big"})") << int(Case::fileTooLarge);
        QTest::newRow("429 queue full") << 429 << coded("cloud_queue_full") << int(Case::queueFull);
        QTest::newRow("429 job in flight")
            << 429 << coded("cloud_job_in_flight") << int(Case::jobInFlight);
        QTest::newRow("429 daily limit")
            << 429 << coded("cloud_daily_limit") << int(Case::dailyLimitReached);
        // A 429 that names no known limit is an ordinary network failure and so is not waited out
        // as a full queue.
        QTest::newRow("429 empty") << 429 << none << int(Case::network);
        QTest::newRow("400 error only")
            << 400 << QByteArray(R"({"error":"bad"})") << int(Case::network);
        // A 400 is read by its code like a 413, but without a known code it falls back to network,
        // not to fileTooLarge.
        QTest::newRow("400 file too large")
            << 400 << coded("file_too_large") << int(Case::fileTooLarge);
        QTest::newRow("400 quota") << 400 << coded("sync_quota_exceeded") << int(Case::storageFull);
        QTest::newRow("400 other code") << 400 << coded("nope") << int(Case::network);
        QTest::newRow("409") << 409 << coded("hash_mismatch") << int(Case::network);
        QTest::newRow("502") << 502 << none << int(Case::network);
        QTest::newRow("500") << 500 << none << int(Case::network);
        QTest::newRow("200") << 200 << QByteArray(R"({"jobId":"j"})") << -1;
        QTest::newRow("200 duplicate")
            << 200 << QByteArray(R"({"jobId":"j","duplicateOf":"k"})") << -1;
        // Success needs a jobId that is a string. A 200 with another key, or with the number 7 as
        // in the next row, is treated as a failure, so no job is followed under a made-up id.
        QTest::newRow("200 without jobId")
            << 200 << QByteArray(R"({"id":"j"})") << int(Case::network);
        QTest::newRow("200 jobId not a string")
            << 200 << QByteArray(R"({"jobId":7})") << int(Case::network);
    }
    // Judges a response built by hand, with no request and no clock. The kinds travel through the
    // table as int so that -1 can stand for acceptance.
    void createRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        ServiceResponse response;
        response.statusCode = status;
        response.body = body;
        const CloudResult<CreateDigestResponse> judged
            = CloudDigestClient::handleCreateDigestResponse(response);
        if (expected < 0) {
            QVERIFY(judged);
            QCOMPARE(judged->jobId, QStringLiteral("j"));
            // The optional must be set exactly when the body names a duplicate, so a missing key
            // does not turn into an empty id.
            QCOMPARE(judged->duplicateOf.has_value(), body.contains("duplicateOf"));
            return;
        }
        QVERIFY(!judged);
        QCOMPARE(int(judged.failure().error().kind), expected);
    }

    void partLayouts_data()
    {
        // The rows pin one rule: the count must equal the size divided by the part size, rounded
        // up, with one part for an empty file. 25 MiB in 10 MiB parts needs 3, and so does 30 MiB,
        // where 4 is refused as well as 2. Sizes and counts of zero or less never fit.
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<qint64>("partCount");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("fits");
        const qint64 mib = 1 << 20;
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("25 MiB in 10 MiB parts") << 10 * mib << qint64(3) << 25 * mib << true;
        QTest::newRow("exact multiple") << 10 * mib << qint64(3) << 30 * mib << true;
        QTest::newRow("one part") << 10 * mib << qint64(1) << qint64(5) << true;
        QTest::newRow("a part too many") << 10 * mib << qint64(4) << 30 * mib << false;
        QTest::newRow("a part too few") << 10 * mib << qint64(2) << 30 * mib << false;
        QTest::newRow("part size 0") << qint64(0) << qint64(1) << qint64(5) << false;
        QTest::newRow("part count 0") << qint64(5) << qint64(0) << qint64(5) << false;
        QTest::newRow("negative count") << qint64(5) << qint64(-1) << qint64(5) << false;
        QTest::newRow("count 10^9") << qint64(1) << qint64(1'000'000'000) << qint64(5) << false;
        // Ten bytes need one part of this size, so 2 is wrong. Multiplying size by count would
        // overflow before it could show that.
        QTest::newRow("product overflows") << max << qint64(2) << qint64(10) << false;
        // The part size is 2^62 and the file 2^63 - 1 bytes, so two parts are right although 2 *
        // 2^62 no longer fits a qint64. The rule has to accept this without forming the product.
        QTest::newRow("largest sizes") << max / 2 + 1 << qint64(2) << max << true;
        QTest::newRow("empty file, one part") << qint64(8) << qint64(1) << qint64(0) << true;
    }
    void partLayouts()
    {
        QFETCH(qint64, partSize);
        QFETCH(qint64, partCount);
        QFETCH(qint64, bytes);
        QFETCH(bool, fits);
        QCOMPARE(CloudDigestRules::partLayoutFits(partSize, partCount, bytes), fits);
    }

    void headerValues()
    {
        // White space and quotes are taken off both ends, while a quote inside the tag stays: the
        // second case keeps a"b. A tag made of nothing else becomes empty, which the upload then
        // treats as no tag, see retriesAPartThreeTimes.
        QCOMPARE(CloudDigestRules::trimmedETag("\"abc\""), QStringLiteral("abc"));
        QCOMPARE(CloudDigestRules::trimmedETag("\t \"a\"b\"\r\n"), QStringLiteral("a\"b"));
        QCOMPARE(CloudDigestRules::trimmedETag(" \"\" \" "), QString());
        using CloudDigestRules::contentRangeTotal;
        // Only the number after the slash is wanted. An asterisk, a missing header, a missing
        // number, a negative one and one too long for a qint64 all give no total, so the caller
        // never works with a wrapped or negative length.
        QCOMPARE(contentRangeTotal(QByteArray("bytes 1000-4999/5000")),
                 std::optional<qint64>(5000));
        QCOMPARE(contentRangeTotal(QByteArray("bytes 1000-4999/*")), std::nullopt);
        QCOMPARE(contentRangeTotal(std::nullopt), std::nullopt);
        QCOMPARE(contentRangeTotal(QByteArray("garbage")), std::nullopt);
        QCOMPARE(contentRangeTotal(QByteArray("bytes 0-1/")), std::nullopt);
        QCOMPARE(contentRangeTotal(QByteArray("bytes 0-1/-5")), std::nullopt);
        QCOMPARE(contentRangeTotal(QByteArray("bytes 0-1/99999999999999999999999")), std::nullopt);
    }

    void serviceIds_data()
    {
        // Accepted are 1 to 128 characters out of ASCII letters, digits, hyphen and underscore.
        // The ids end up in request paths and in the names of downloaded files, so a slash or ".."
        // could lead out of the downloads folder.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("job-12_ab") << true;
        QTest::newRow("128 long") << QString(128, QLatin1Char('a')) << true;
        QTest::newRow("129 long") << QString(129, QLatin1Char('a')) << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("parent") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("space") << QStringLiteral("job 1") << false;
        QTest::newRow("dot") << QStringLiteral("job.1") << false;
        // This letter would pass a Unicode-aware letter test, so the check has to compare with the
        // ASCII ranges.
        QTest::newRow("non-ASCII letter") << QStringLiteral("jöb") << false;
    }
    void serviceIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QCOMPARE(CloudDigestRules::isSafeServiceId(id), safe);
    }

    void queueBudgets_data()
    {
        // The budget is the longest wait divided by the interval, rounded up, and at least one
        // attempt: 3600 / 5 = 720, 25 / 10 = 2.5 gives 3, and a wait of 0 still gives 1.
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("maxWait");
        QTest::addColumn<qint64>("attempts");
        QTest::newRow("defaults") << 5.0 << 3600.0 << qint64(720);
        QTest::newRow("10 and 25") << 10.0 << 25.0 << qint64(3);
        QTest::newRow("no wait") << 5.0 << 0.0 << qint64(1);
        // Guards the division by zero. The result of 1000 attempts for one second is what an
        // interval of one millisecond would give.
        QTest::newRow("interval 0") << 0.0 << 1.0 << qint64(1000);
        QTest::newRow("uneven") << 7.0 << 20.0 << qint64(3);
    }
    void queueBudgets()
    {
        QFETCH(double, interval);
        QFETCH(double, maxWait);
        QFETCH(qint64, attempts);
        QCOMPARE(CloudDigestRules::queueAttemptBudget(interval, maxWait), attempts);
    }

    void pollDelays_data()
    {
        // The first three delays are the interval times 1, 2.5 and 7.5, none above 30 s; from the
        // fourth on it is 30 s. An interval of 10 s gives 10 and 25, then 75 cut to 30.
        QTest::addColumn<double>("interval");
        QTest::addColumn<QList<double>>("delays");
        QTest::newRow("2 s") << 2.0 << QList<double> { 2, 5, 15, 30, 30 };
        QTest::newRow("1 s") << 1.0 << QList<double> { 1, 2.5, 7.5, 30, 30 };
        QTest::newRow("10 s") << 10.0 << QList<double> { 10, 25, 30, 30, 30 };
    }
    void pollDelays()
    {
        QFETCH(double, interval);
        QFETCH(QList<double>, delays);
        // `n` counts from 0, so the first delay is the interval itself.
        for (int n = 0; n < delays.size(); ++n)
            QCOMPARE(CloudDigestRules::pollDelaySeconds(interval, n), delays.at(n));
    }

    // --- against the service double

    void runsAFileThroughTheService_data()
    {
        // The same end state is expected whether the file went up in parts or was adopted from the
        // account; only the traffic in between differs.
        QTest::addColumn<bool>("adopted");
        QTest::addColumn<QString>("batchId");
        QTest::newRow("uploaded") << false << QString();
        QTest::newRow("uploaded, in a batch") << false << QStringLiteral("batch-7");
        QTest::newRow("adopted") << true << QString();
    }
    void runsAFileThroughTheService()
    {
        QFETCH(bool, adopted);
        QFETCH(QString, batchId);
        // With 2500 bytes this makes three parts of 1000, 1000 and 500 bytes, hence the three PUT
        // requests expected below.
        m_cloud->partSize = 1000;
        const QByteArray data = patterned(2500);
        const QString path = writeFile(QStringLiteral("book.pdf"), data);
        m_adoption = adopted;
        // Adoption takes both the client's permission and a copy in the account, which the model
        // finds by the file's hash.
        if (adopted)
            m_cloud->accountOriginals.insert(QString::fromLatin1(sha256Hex(data)), data.size());
        auto client = makeClient();

        const CloudResult<QString> result
            = digest(*client, path, nullptr,
                     batchId.isEmpty() ? std::nullopt : std::optional<QString>(batchId));
        QVERIFY2(result, qPrintable(describe(result)));
        const QString jobId = m_cloud->lastJob()->id;
        QCOMPARE(*result,
                 m_dir->filePath(QStringLiteral("CloudDigestDownloads/") + jobId
                                 + QStringLiteral(".folivo")));
        QVERIFY(SimplePacker::isValidPackage(*result));
        // The bytes are gathered under the ".part" name, which must be gone once the package
        // stands under its final one. A reader who finds the final name never meets half a file.
        QVERIFY(!QFile::exists(*result + QStringLiteral(".part")));
        QCOMPARE(m_jobsCreated, QStringList { jobId });
        // The id comes from the file's content, the first 16 hex digits of its hash, so the same
        // bytes give the same book whatever the file is called.
        QCOMPARE(client->currentCanonicalBookId(),
                 QStringLiteral("user-") + QString::fromLatin1(sha256Hex(data).left(16)));
        // Upload and job are forgotten when the run ends, while the book id stays readable.
        QVERIFY(!client->currentUploadId());
        QVERIFY(!client->currentJobId());

        const QJsonObject created = m_cloud->lastJob()->request;
        QCOMPARE(created.value("embeddingProfile").toString(),
                 QStringLiteral("local:cloud-multilingual-e5-small:384"));
        // Without a batch the key is left out altogether; it is not sent with an empty value.
        QCOMPARE(created.contains("batchId"), !batchId.isEmpty());
        if (!batchId.isEmpty())
            QCOMPARE(created.value("batchId").toString(), batchId);
        const int puts = m_fixture.service().requestCount("PUT", QStringLiteral("/presigned/*"));
        QCOMPARE(puts, adopted ? 0 : 3);
        if (!adopted) {
            // Only an uploaded file leaves its name and type with the service, so these checks
            // skip the adopted row.
            const CloudServiceState::Upload upload
                = m_cloud->uploads.value(m_cloud->lastJob()->uploadId);
            QCOMPARE(upload.fileName, QStringLiteral("book.pdf"));
            QCOMPARE(upload.contentType, QStringLiteral("application/pdf"));
            // The presigned addresses carry no session token.
            for (const ServiceRequest &put :
                 m_fixture.service().requests("PUT", QStringLiteral("/presigned/*"))) {
                QVERIFY(!put.hasHeader("Authorization"));
                QVERIFY(!put.hasHeader("Content-Type"));
            }
        }
        QCOMPARE(stagesOf(m_events),
                 (QStringList { QStringLiteral("queued"), QStringLiteral("processing"),
                                QStringLiteral("completed") }));
        // The last upload event is 1.0 for the adopted file too, so a progress display ends full
        // although no byte was sent.
        QCOMPARE(uploadsOf(m_events).constLast(), 1.0);
        QCOMPARE(m_events.constLast(), Progress::downloading(1.0));
    }

    void contentTypes_data()
    {
        // A known extension decides the type whatever the bytes say, in capitals too. Without one
        // the content is looked at: a PDF gets its type and ".pdf" added to the name sent, and the
        // rest goes as application/octet-stream under the unchanged name.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("sentName");
        QTest::addColumn<QString>("type");
        const QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\nrest of the file");
        const QByteArray text("just some words");
        QTest::newRow("pdf without extension")
            << QStringLiteral("scan") << pdf << QStringLiteral("scan.pdf")
            << QStringLiteral("application/pdf");
        QTest::newRow("mobi") << QStringLiteral("b.mobi") << text << QStringLiteral("b.mobi")
                              << QStringLiteral("application/octet-stream");
        QTest::newRow("capital EPUB")
            << QStringLiteral("b.EPUB") << text << QStringLiteral("b.EPUB")
            << QStringLiteral("application/epub+zip");
        QTest::newRow("unknown, sniffs as nothing")
            << QStringLiteral("b.xyz") << text << QStringLiteral("b.xyz")
            << QStringLiteral("application/octet-stream");
        // The extension is added, not exchanged: "b.bin" becomes "b.bin.pdf".
        QTest::newRow("unknown, sniffs as pdf")
            << QStringLiteral("b.bin") << pdf << QStringLiteral("b.bin.pdf")
            << QStringLiteral("application/pdf");
        QTest::newRow("markdown") << QStringLiteral("n.md") << text << QStringLiteral("n.md")
                                  << QStringLiteral("text/markdown");
        QTest::newRow("docx")
            << QStringLiteral("n.docx") << text << QStringLiteral("n.docx")
            << QStringLiteral(
                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
        QTest::newRow("txt") << QStringLiteral("n.txt") << text << QStringLiteral("n.txt")
                             << QStringLiteral("text/plain");
    }
    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sentName);
        QFETCH(QString, type);
        const QString path = writeFile(name, bytes);
        auto client = makeClient();
        // Calls the creation step by itself, so the last request the service saw is the one to
        // look at and no part or job follows it.
        const CloudResult<CreateUploadResponse> created
            = drive(client->createUpload(path, bytes.size(), QString::fromLatin1(sha256Hex(bytes)),
                                         QStringLiteral("session-token")));
        QVERIFY(created);
        const QJsonObject body = m_fixture.service().lastRequest().json().object();
        QCOMPARE(body.value("fileName").toString(), sentName);
        QCOMPARE(body.value("contentType").toString(), type);
        QCOMPARE(body.value("byteSize").toInteger(), bytes.size());
    }

    void asksForPartAddressesTwentyAtATime()
    {
        // 4450 bytes in parts of 100 make 44 full parts and one of 50 bytes, 45 in all.
        m_cloud->partSize = 100;
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(4450)); // 45 parts
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QVERIFY2(result, qPrintable(describe(result)));
        QList<int> batches;
        // The requested numbers are counted per request, which shows the batching. The 45 uploads
        // checked further down would look the same with one address per request.
        for (const ServiceRequest &r :
             m_fixture.service().requests("POST", QStringLiteral("/api/cloud/uploads/{id}/parts")))
            batches.append(int(r.json().object().value("partNumbers").toArray().size()));
        QCOMPARE(batches, (QList<int> { 20, 20, 5 }));
        QCOMPARE(m_fixture.service().requestCount("PUT", QStringLiteral("/presigned/*")), 45);
        // Never more than three parts on the wire.
        QCOMPARE(m_cloud->uploads.value(m_cloud->lastJob()->uploadId).parts.size(), 45);
    }

    void sendsOnlyTheMissingParts()
    {
        m_cloud->partSize = 100;
        const QByteArray data = patterned(350); // 4 parts, the last of 50 bytes
        const QString path = writeFile(QStringLiteral("b.txt"), data);
        // An upload the service already holds for this file, recognised by size and hash. Creating
        // the upload must lead back to it, and the PUT paths with "up-held" below show that it
        // did.
        CloudServiceState::Upload held;
        held.id = QStringLiteral("up-held");
        held.byteSize = data.size();
        held.sha256 = QString::fromLatin1(sha256Hex(data));
        held.partSize = 100;
        held.partCount = 4;
        // Part numbers start at 1, so part n begins at byte (n - 1) * 100: part 1 at 0 and part 3
        // at 200.
        held.parts.insert(1, data.mid(0, 100));
        held.parts.insert(3, data.mid(200, 100));
        m_cloud->uploads.insert(held.id, held);
        auto client = makeClient();

        const CloudResult<QString> result = digest(*client, path);
        QVERIFY2(result, qPrintable(describe(result)));
        QStringList sent;
        for (const ServiceRequest &r :
             m_fixture.service().requests("PUT", QStringLiteral("/presigned/*")))
            sent.append(r.path.section(QLatin1Char('/'), -1));
        // Parts may be on the wire together, so their order of arrival is not fixed and has to be
        // sorted out before comparing.
        sent.sort();
        QCOMPARE(sent, (QStringList { QStringLiteral("2"), QStringLiteral("4") }));
        // Progress counts parts and not bytes. Two of four parts held gives 0.5 before anything is
        // sent, though they are 200 of 350 bytes; each of the two sent parts then adds a quarter.
        QCOMPARE(uploadsOf(m_events), (QList<double> { 0.5, 0.75, 1.0 }));
        const QJsonArray completion
            = m_fixture.service()
                  .requests("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"))
                  .constFirst()
                  .json()
                  .object()
                  .value("parts")
                  .toArray();
        QList<int> numbers;
        for (const QJsonValue &v : completion)
            numbers.append(v.toObject().value("partNumber").toInt());
        // The completion must name the held parts as well as the new ones, in ascending order.
        // This list is deliberately not sorted here.
        QCOMPARE(numbers, (QList<int> { 1, 2, 3, 4 }));
        // The last part carries only the remainder, 350 - 3 * 100 = 50 bytes.
        QCOMPARE(m_fixture.service()
                     .requests("PUT", QStringLiteral("/presigned/up-held/4"))
                     .constFirst()
                     .body.size(),
                 50);
    }

    void ignoresHeldPartsOutsideTheUpload()
    {
        m_cloud->partSize = 100;
        const QByteArray data = patterned(150); // 2 parts
        const QString path = writeFile(QStringLiteral("b.txt"), data);
        // The fault stands in for the model's own status reply, so it also has to put part 1 into
        // the model. Otherwise the completion would find only 50 of the 150 bytes.
        m_cloud->addFault(
            QStringLiteral("uploadStatus"),
            [this, data](const ServiceRequest &r, const QByteArray &) {
                // The service holds part 1, and its status also
                // names parts the upload does not have.
                m_cloud->uploads[r.capture("id")].parts.insert(1, data.left(100));
                // Builds one entry of the status. Numbers 0, 3 and -2 lie outside an upload of two
                // parts; counted as held, they would spoil the progress and appear in the
                // completion.
                const auto item = [](int n, const QString &etag) {
                    return QJsonObject { { "partNumber", n }, { "etag", etag }, { "size", 1 } };
                };
                // Part 1 needs its real tag, the MD5 of its 100 bytes, because the client passes
                // it on in the completion.
                const QString first = QString::fromLatin1(
                    QCryptographicHash::hash(data.left(100), QCryptographicHash::Md5).toHex());
                return ServiceReply::json(
                    QJsonObject { { "id", r.capture("id") },
                                  { "status", "pending" },
                                  { "partSize", 100 },
                                  { "partCount", 2 },
                                  { "uploadedParts",
                                    QJsonArray { item(0, "zero"), item(3, "three"),
                                                 item(-2, "minus"), item(1, first) } } });
            });
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QVERIFY2(result, qPrintable(describe(result)));
        // Only part 2 went out, and the completion named parts 1 and 2 alone.
        QCOMPARE(m_fixture.service().requestCount("PUT", QStringLiteral("/presigned/*")), 1);
        const QJsonArray completion
            = m_fixture.service()
                  .requests("POST", QStringLiteral("/api/cloud/uploads/{id}/complete"))
                  .constFirst()
                  .json()
                  .object()
                  .value("parts")
                  .toArray();
        QCOMPARE(completion.size(), 2);
        QCOMPARE(completion.at(0).toObject().value("partNumber").toInt(), 1);
        QCOMPARE(completion.at(1).toObject().value("partNumber").toInt(), 2);
    }

    void refusesCreationAnswersThatDoNotFitTheFile_data()
    {
        // The file has 500 bytes. Parts of 10 bytes would need 50, not 2; parts of one byte 500,
        // not 10^9; and a part size of 9e15 needs one part, not 3. Believing such an answer would
        // cut the file short or start an endless list of parts.
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("part size 0")
            << QJsonObject { { "id", "u1" }, { "partSize", 0 }, { "partCount", 1 } };
        QTest::newRow("part count 10^9")
            << QJsonObject { { "id", "u1" }, { "partSize", 1 }, { "partCount", 1e9 } };
        QTest::newRow("part count 0")
            << QJsonObject { { "id", "u1" }, { "partSize", 1000 }, { "partCount", 0 } };
        QTest::newRow("parts too small")
            << QJsonObject { { "id", "u1" }, { "partSize", 10 }, { "partCount", 2 } };
        QTest::newRow("huge part size")
            << QJsonObject { { "id", "u1" }, { "partSize", 9e15 }, { "partCount", 3 } };
        // Size and count fit the file here, so it is the id alone that gets the answer refused.
        QTest::newRow("id with a slash")
            << QJsonObject { { "id", "../u1" }, { "partSize", 1000 }, { "partCount", 1 } };
        QTest::newRow("no part size") << QJsonObject { { "id", "u1" }, { "partCount", 1 } };
    }
    void refusesCreationAnswersThatDoNotFitTheFile()
    {
        QFETCH(QJsonObject, answer);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(500));
        m_cloud->addFault(QStringLiteral("createUpload"), ServiceReply::json(answer));
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QVERIFY(!result);
        QCOMPARE(result.failure(), CloudDigestFailure(Case::network));
        // The refusal has to come right after the creation answer: no status, no part addresses
        // and no bytes follow.
        const ServiceDouble &service = m_fixture.service();
        QCOMPARE(service.requestCount("GET", QStringLiteral("/api/cloud/uploads/{id}")), 0);
        QCOMPARE(service.requestCount("POST", QStringLiteral("/api/cloud/uploads/{id}/parts")), 0);
        QCOMPARE(service.requestCount("PUT", QStringLiteral("/presigned/*")), 0);
    }

    void refusesUnsafeIdsBeforeAnyFile_data()
    {
        // The three job ids break the character or the length rule checked in serviceIds. The last
        // row does the same for an upload id that arrives by adoption instead of creation.
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QJsonObject>("answer");
        QTest::newRow("job id climbing out")
            << QStringLiteral("digest") << QJsonObject { { "jobId", "../../evil" } };
        QTest::newRow("job id with a space")
            << QStringLiteral("digest") << QJsonObject { { "jobId", "job 1" } };
        QTest::newRow("job id too long")
            << QStringLiteral("digest") << QJsonObject { { "jobId", QString(129, 'j') } };
        QTest::newRow("adopted upload id")
            << QStringLiteral("adopt") << QJsonObject { { "id", "a/b" } };
    }
    void refusesUnsafeIdsBeforeAnyFile()
    {
        QFETCH(QString, endpoint);
        QFETCH(QJsonObject, answer);
        // Without this the adoption endpoint is not asked at all and the last row's fault would
        // never be used.
        m_adoption = true;
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        m_cloud->addFault(endpoint, ServiceReply::json(answer));
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QVERIFY(!result);
        QCOMPARE(result.failure(), CloudDigestFailure(Case::network));
        // The id is refused before the caller hears of the job and before it becomes part of a
        // file name, so nothing is left behind to resume or delete.
        QVERIFY(m_jobsCreated.isEmpty());
        QVERIFY(downloadedFiles().isEmpty());
        QCOMPARE(m_fixture.service().requestCount("GET", QStringLiteral("/api/cloud/jobs/*")), 0);
    }

    void acceptsFilesUpTo128MiB_data()
    {
        // The limit itself is still allowed; the first refused size is one byte above it.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 128 MiB") << CloudDigestRules::maxFileBytes << true;
        QTest::newRow("one byte more") << CloudDigestRules::maxFileBytes + 1 << false;
    }
    void acceptsFilesUpTo128MiB()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        const QString path = m_dir->filePath(QStringLiteral("big.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size)); // sparse: reads as zeros
        }
        // The account holds the file, so the accepted one is adopted, not sent.
        QCryptographicHash sha(QCryptographicHash::Sha256);
        const QByteArray zeros(1 << 20, '\0');
        // Hashes the zeros block by block without reading the file back. The last block is
        // shortened: for 2 MiB and one byte the loop feeds two full blocks and then a single byte,
        // which takes `left` below zero and ends it.
        for (qint64 left = size; left > 0; left -= zeros.size())
            sha.addData(QByteArrayView(zeros.constData(), std::min<qint64>(left, zeros.size())));
        const QString hex = QString::fromLatin1(sha.result().toHex());
        m_adoption = true;
        m_cloud->accountOriginals.insert(hex, size);
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        // The book id is known even for the refused file, so a caller can still tell which book
        // the failure belongs to.
        QCOMPARE(client->currentCanonicalBookId(), QStringLiteral("user-") + hex.left(16));
        if (accepted) {
            QVERIFY2(result, qPrintable(describe(result)));
        } else {
            QCOMPARE(result.failure(), CloudDigestFailure(Case::fileTooLarge));
            // Too large is decided on the device, before a single request goes out.
            QCOMPARE(m_fixture.service().requests().size(), 0);
        }
    }

    void adoptionWaitsForTheAccountCopy_data()
    {
        // While sync runs, the account copy may still be on its way, so the client asks 40 times
        // with 3 s between, 39 * 3 = 117 s in all. With sync idle it asks just once more. No pause
        // follows the last ask.
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<int>("adoptRequests");
        QTest::addColumn<int>("pauses");
        QTest::newRow("sync running: forty asks") << true << 40 << 39;
        QTest::newRow("sync idle: two asks") << false << 2 << 1;
    }
    void adoptionWaitsForTheAccountCopy()
    {
        QFETCH(bool, syncing);
        QFETCH(int, adoptRequests);
        QFETCH(int, pauses);
        const QByteArray data = patterned(300);
        const QString path = writeFile(QStringLiteral("b.txt"), data);
        m_adoption = true;
        m_syncing = syncing;
        m_cloud->accountOriginals.insert(QString::fromLatin1(sha256Hex(data)), data.size());
        // More than either limit, so adoption never succeeds and the row's own limit must end it.
        m_cloud->notReadyAnswers = 1000;
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QVERIFY2(result, qPrintable(describe(result)));
        const ServiceDouble &service = m_fixture.service();
        QCOMPARE(
            service.requestCount("POST", QStringLiteral("/api/cloud/uploads/from-account-file")),
            adoptRequests);
        // Only the 3 s pauses are counted, because the list also holds the polls of the job that
        // follows.
        QCOMPARE(countOf(waits, 3000), pauses);
        // Then the file went up itself.
        QCOMPARE(service.requestCount("POST", QStringLiteral("/api/cloud/uploads")), 1);
        QCOMPARE(service.requestCount("PUT", QStringLiteral("/presigned/*")), 1);
    }

    // The account's permission is asked first: when it is denied, the run succeeds by plain upload
    // and the adoption endpoint sees nothing.
    void adoptionNeedsAccountStorage()
    {
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        m_adoption = false;
        auto client = makeClient();
        QVERIFY(digest(*client, path));
        QCOMPARE(m_fixture.service().requestCount(
                     "POST", QStringLiteral("/api/cloud/uploads/from-account-file")),
                 0);
    }

    void waitsOutAFullQueue_data()
    {
        // The two rows sit on either side of the default budget of 720 attempts. After 719
        // refusals the last attempt still gets its place; with 720 it does not.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("719 refusals, then a place") << 719 << true;
        QTest::newRow("720 refusals") << 720 << false;
    }
    void waitsOutAFullQueue()
    {
        QFETCH(int, refusals);
        QFETCH(bool, succeeds);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        // The last argument is how many replies the fault takes over.
        m_cloud->addFault(QStringLiteral("createUpload"),
                          refusal(429, QStringLiteral("cloud_queue_full")), refusals);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QCOMPARE(bool(result), succeeds);
        if (!succeeds)
            QCOMPARE(result.failure(), CloudDigestFailure(Case::queueFull));
        // Both rows come to 720 requests, 719 + 1 in the first and the whole budget in the second.
        QCOMPARE(m_fixture.service().requestCount("POST", QStringLiteral("/api/cloud/uploads")),
                 succeeds ? refusals + 1 : 720);
        // Each wait for a place is reported as "queued", which makes 719 in both rows since
        // nothing is waited for after the last refusal. The successful run has one more, from the
        // job's own queued stage.
        QCOMPARE(countOf(m_events, Progress::Case::processing, QStringLiteral("queued"))
                     - (succeeds ? 1 : 0),
                 719);
        // The job wait's second poll delay is 5 s as well.
        QCOMPARE(countOf(waits, 5000), 719 + (succeeds ? 1 : 0));
    }

    void queueWaitFollowsTheConfiguration()
    {
        // A budget of 25 / 10 rounded up is three attempts with two waits between them. Five
        // faults are queued so that the budget, and not a shortage of refusals, ends the run.
        CloudDigestClient::Config config;
        config.queueRetryInterval = 10;
        config.queueRetryMaxWait = 25;
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        m_cloud->addFault(QStringLiteral("createUpload"),
                          refusal(429, QStringLiteral("cloud_queue_full")), 5);
        auto client = makeClient(config);
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QCOMPARE(result.failure(), CloudDigestFailure(Case::queueFull));
        QCOMPARE(m_fixture.service().requestCount("POST", QStringLiteral("/api/cloud/uploads")), 3);
        // The whole list can be compared because the run fails before a job exists whose polls
        // would add waits.
        QCOMPARE(waits, (QList<qint64> { 10000, 10000 }));
    }

    void waitsOutAJobInFlight_data()
    {
        // Three attempts to create the job, 30 s apart. Both rows therefore wait twice: the first
        // is accepted on the third attempt, the second is refused on it.
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("twice, then accepted") << 2 << true;
        QTest::newRow("three times") << 3 << false;
    }
    void waitsOutAJobInFlight()
    {
        QFETCH(int, refusals);
        QFETCH(bool, succeeds);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        m_cloud->addFault(QStringLiteral("digest"),
                          refusal(429, QStringLiteral("cloud_job_in_flight")), refusals);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QCOMPARE(bool(result), succeeds);
        if (!succeeds) {
            QCOMPARE(result.failure(), CloudDigestFailure(Case::jobInFlight));
            // Giving up also lets go of the upload, although its bytes had already gone up.
            QVERIFY(!client->currentUploadId());
        }
        QCOMPARE(countOf(waits, 30000), 2);
    }

    void resendsAnUnavailableService_data()
    {
        // Shows which requests may be sent again. A GET answered with 503 is repeated up to five
        // times after 2, 4, 6, 8 and 10 s. A POST is not, as the service might have acted on it,
        // unless the code says that only the sign-in check was unavailable.
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QList<ServiceReply>>("faults");
        QTest::addColumn<QString>("outcome"); // "ok" or the failure
        QTest::addColumn<QList<qint64>>("retryWaits");
        const ServiceReply unavailable = ServiceReply::status(503);
        const ServiceReply authDown = refusal(503, QStringLiteral("auth_unavailable"));
        QTest::newRow("GET 503 five times")
            << QStringLiteral("status") << QList<ServiceReply>(5, unavailable)
            << QStringLiteral("ok") << QList<qint64> { 2000, 4000, 6000, 8000, 10000 };
        // Six replies are one first attempt and five repeats; the sixth ends the run without
        // another wait.
        QTest::newRow("GET 503 six times")
            << QStringLiteral("uploadStatus") << QList<ServiceReply>(6, unavailable)
            << QStringLiteral("CloudServiceUnavailableError(retrySafe: true)")
            << QList<qint64> { 2000, 4000, 6000, 8000, 10000 };
        QTest::newRow("POST 503") << QStringLiteral("digest") << QList<ServiceReply> { unavailable }
                                  << QStringLiteral(
                                         "CloudServiceUnavailableError(retrySafe: false)")
                                  << QList<qint64> {};
        // The code auth_unavailable turns the 503 into one a POST may repeat, with the same
        // growing waits as a GET.
        QTest::newRow("POST 503 auth_unavailable")
            << QStringLiteral("digest") << QList<ServiceReply> { authDown, authDown }
            << QStringLiteral("ok") << QList<qint64> { 2000, 4000 };
        QTest::newRow("POST 502") << QStringLiteral("complete")
                                  << QList<ServiceReply> { ServiceReply::status(502) }
                                  << QStringLiteral("network") << QList<qint64> {};
        QTest::newRow("401") << QStringLiteral("uploadStatus")
                             << QList<ServiceReply> { ServiceReply::status(401) }
                             << QStringLiteral("notSignedIn") << QList<qint64> {};
        // On the completion a 409 means that the joined bytes miss the declared hash. The same
        // status on the job's creation is an ordinary network failure, see createRefusals.
        QTest::newRow("409 on completion")
            << QStringLiteral("complete") << QList<ServiceReply> { ServiceReply::status(409) }
            << QStringLiteral("hashMismatch") << QList<qint64> {};
    }
    void resendsAnUnavailableService()
    {
        QFETCH(QString, endpoint);
        QFETCH(QList<ServiceReply>, faults);
        QFETCH(QString, outcome);
        QFETCH(QList<qint64>, retryWaits);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        for (const ServiceReply &fault : faults)
            m_cloud->addFault(endpoint, fault);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QCOMPARE(result ? QStringLiteral("ok") : result.failure().toString(), outcome);
        // The re-sends come first; the job wait's polls may follow them.
        QCOMPARE(waits.mid(0, retryWaits.size()), retryWaits);
        // A failed run never comes to poll a job, so it must show no waits besides its re-sends.
        if (!result)
            QCOMPARE(waits.size(), retryWaits.size());
    }

    void retriesAPartThreeTimes_data()
    {
        // A part gets three attempts with 200 ms between them. A 200 without a usable ETag counts
        // as a failed attempt, because the completion has to name a tag for each part.
        QTest::addColumn<QList<ServiceReply>>("faults");
        QTest::addColumn<QString>("outcome");
        const ServiceReply quotesOnly = ServiceReply::status(200).withHeader("ETag", "\" \"");
        QTest::newRow("ETag of only quotes")
            << QList<ServiceReply>(3, quotesOnly) << QStringLiteral("network");
        QTest::newRow("no ETag") << QList<ServiceReply>(3, ServiceReply::status(200))
                                 << QStringLiteral("network");
        // The failure handed on is that of the service, so repeated 503 replies end as unavailable
        // and not as a plain network failure.
        QTest::newRow("503") << QList<ServiceReply>(3, ServiceReply::status(503))
                             << QStringLiteral("CloudServiceUnavailableError(retrySafe: true)");
        QTest::newRow("500, then stored")
            << QList<ServiceReply> { ServiceReply::status(500) } << QStringLiteral("ok");
    }
    void retriesAPartThreeTimes()
    {
        QFETCH(QList<ServiceReply>, faults);
        QFETCH(QString, outcome);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        for (const ServiceReply &fault : faults)
            m_cloud->addFault(QStringLiteral("put"), fault);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result = digest(*client, path, &waits);
        QCOMPARE(result ? QStringLiteral("ok") : result.failure().toString(), outcome);
        // No wait follows the last attempt: three faults give two waits, one fault gives one.
        QCOMPARE(countOf(waits, 200), int(std::min<qsizetype>(faults.size(), 2)));
    }

    void completionRefusedAsHashMismatch()
    {
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        // A part altered on its way: the joined bytes miss the declared hash.
        m_cloud->addFault(
            QStringLiteral("put"), [this](const ServiceRequest &r, const QByteArray &) {
                // The model keeps 300 other bytes, and the reply carries the tag that matches
                // them, so the upload of the part itself looks successful. Only the completion,
                // which checks the whole file's hash, can notice.
                m_cloud->uploads[r.capture("id")].parts.insert(1, QByteArray(300, 'x'));
                return ServiceReply::status(200).withHeader(
                    "ETag",
                    '"'
                        + QCryptographicHash::hash(QByteArray(300, 'x'), QCryptographicHash::Md5)
                              .toHex()
                        + '"');
            });
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QCOMPARE(result.failure(), CloudDigestFailure(Case::hashMismatch));
    }

    void cancelJobAnswers_data()
    {
        // Withdrawing a job that is already gone counts as done. A 200 counts as cancelled unless
        // its body says "cancelled": false, and its stage is "cancelled" unless the body names
        // another one as a string. Other statuses become a failure that carries the status in its
        // code.
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("404") << ServiceReply::status(404) << QStringLiteral("not_found true");
        QTest::newRow("200 empty") << ServiceReply::status(200) << QStringLiteral("cancelled true");
        QTest::newRow("200 failed") << ServiceReply::json(QJsonObject { { "stage", "failed" } })
                                    << QStringLiteral("failed true");
        // The one reply that yields `cancelled` false: the service is still at work and says so.
        QTest::newRow("200 running, not cancelled")
            << ServiceReply::json(QJsonObject { { "stage", "processing" }, { "cancelled", false } })
            << QStringLiteral("processing false");
        // A stage of the wrong type is passed over as if it were missing, and so is a body that is
        // no JSON in the next row. The 200 itself decides.
        QTest::newRow("200 stage not a string")
            << ServiceReply::json(QJsonObject { { "stage", 5 } })
            << QStringLiteral("cancelled true");
        QTest::newRow("200 not JSON")
            << ServiceReply::text(200, QStringLiteral("ok")) << QStringLiteral("cancelled true");
        QTest::newRow("500") << ServiceReply::status(500)
                             << QStringLiteral("processingFailed(code: http_500)");
        QTest::newRow("403") << ServiceReply::status(403)
                             << QStringLiteral("processingFailed(code: http_403)");
    }
    void cancelJobAnswers()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(QString, outcome);
        m_cloud->addFault(QStringLiteral("deleteJob"), reply);
        auto client = makeClient();
        const CloudResult<CloudDigestClient::CancelJobResult> result
            = drive(client->cancelJob(QStringLiteral("job-9")));
        // Folds stage and flag into one text, for example "failed true", so that results and
        // failures can share one column.
        const QString text = result ? result->stage.value_or(QStringLiteral("none"))
                + (result->cancelled ? QStringLiteral(" true") : QStringLiteral(" false"))
                                    : result.failure().toString();
        QCOMPARE(text, outcome);
        const ServiceRequest sent = m_fixture.service().lastRequest();
        QCOMPARE(sent.method, QByteArray("DELETE"));
        QCOMPARE(sent.path, QStringLiteral("/api/cloud/jobs/job-9"));
        QCOMPARE(sent.bearerToken(), QByteArray("session-token"));
    }

    void signedOutSendsNothing()
    {
        // Put together by hand because makeClient() always supplies a session token. Foreground,
        // analytics, adoption and sync state stay at their defaults.
        CloudDigestClient::Services services;
        services.transport = &m_fixture.transport();
        services.network = &m_fixture.root().network();
        services.keychain = &m_fixture.root().keychain();
        services.token = [] { return std::optional<QString>(QString()); };
        services.tempDir = m_dir->path();
        CloudDigestClient client(services);
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(10));
        QCOMPARE(
            drive(client.digestFile(path, std::nullopt, {}, {}, CancellationToken())).failure(),
            CloudDigestFailure(Case::notSignedIn));
        QCOMPARE(
            drive(client.resumeJob(QStringLiteral("job-1"), {}, CancellationToken())).failure(),
            CloudDigestFailure(Case::notSignedIn));
        // Unlike the other two calls this one does not fail when signed out: it reports no stage
        // and nothing cancelled.
        const CloudResult<CloudDigestClient::CancelJobResult> withdrawn
            = drive(client.cancelJob(QStringLiteral("job-1")));
        QVERIFY(withdrawn);
        QCOMPARE(*withdrawn, (CloudDigestClient::CancelJobResult { std::nullopt, false }));
        // The book id is derived from the file's content, so its absence shows that the run
        // stopped before getting that far.
        QVERIFY(!client.currentCanonicalBookId());
        QCOMPARE(m_fixture.service().requests().size(), 0);
    }

    // --- the job wait

    void readsJobStatuses_data()
    {
        // The replies are used up one per request, after which the model reports "completed". A
        // row whose outcome is "ok" thus shows that the wait outlived its replies, and `stages`
        // shows which of them were passed on to the caller.
        QTest::addColumn<QList<ServiceReply>>("replies"); // before the model's "completed"
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("stages");
        // Takes the object by value, since the id is added to it.
        const auto status = [](QJsonObject o) {
            o.insert("id", "job-1");
            return ServiceReply::json(o);
        };
        const ServiceReply unusable = ServiceReply::status(404);
        QTest::newRow("unknown stage is reported") << QList<ServiceReply> {
            status({ { "stage", "thinking_hard" }, { "overallProgress", 0.2 } })
        } << QStringLiteral("ok") << QStringList { "thinking_hard", "completed" };
        // Only an explicit count of 0 turns "queued" into "starting". The first reply has no count
        // and stays "queued".
        QTest::newRow("queued with nobody ahead starts")
            << QList<ServiceReply> { status({ { "stage", "queued" } }),
                                     status({ { "stage", "queued" }, { "jobsAhead", 0 } }) }
            << QStringLiteral("ok") << QStringList { "queued", "starting", "completed" };
        QTest::newRow("failed without a code")
            << QList<ServiceReply> { status({ { "stage", "failed" } }) }
            << QStringLiteral("terminalFailure(code: unknown)") << QStringList {};
        QTest::newRow("failed with a code")
            << QList<ServiceReply> { status(
                   { { "stage", "failed" }, { "failureCode", "ocr_failed" } }) }
            << QStringLiteral("terminalFailure(code: ocr_failed)") << QStringList {};
        // A job that failed because it was withdrawn is reported as a cancellation, so the caller
        // does not show it as an error.
        QTest::newRow("failed as cancelled") << QList<ServiceReply> {
            status({ { "stage", "failed" }, { "failureCode", "cancelled" } })
        } << QStringLiteral("cancelled") << QStringList {};
        // No "completed" follows in the stages: a duplicate ends the wait like a completion, and
        // the result is fetched at once.
        QTest::newRow("duplicate ends the wait")
            << QList<ServiceReply> { status({ { "stage", "duplicate" } }) } << QStringLiteral("ok")
            << QStringList { "duplicate" };
        // Thirty unusable replies in a row are borne and the 31st ends the wait; the next row has
        // one reply more and fails.
        QTest::newRow("30 unusable replies") << QList<ServiceReply>(30, unusable)
                                             << QStringLiteral("ok") << QStringList { "completed" };
        QTest::newRow("31 unusable replies")
            << QList<ServiceReply>(31, unusable) << QStringLiteral("network") << QStringList {};
        // This is valid JSON but has no stage, and is counted just like the 404 replies.
        QTest::newRow("31 undecodable bodies")
            << QList<ServiceReply>(31, status({ { "progress", 0.5 } })) << QStringLiteral("network")
            << QStringList {};
        // 1e400 is beyond the range of a double. The reply is counted as unusable instead of
        // letting an infinite fraction through to the progress.
        QTest::newRow("progress that is no finite number") << QList<ServiceReply>(
            31,
            ServiceReply::raw(200, R"({"id":"j","stage":"x","progress":1e400})",
                              "application/json")) << QStringLiteral("network")
                                                           << QStringList {};
        QTest::newRow("progress NaN") << QList<ServiceReply>(
            31,
            ServiceReply::raw(200, R"({"id":"j","stage":"x","progress":NaN})", "application/json"))
                                      << QStringLiteral("network") << QStringList {};
        // Finite values out of range are not refused but brought into 0 to 1, which the loop at
        // the end of the test checks.
        QTest::newRow("negative and huge progress") << QList<ServiceReply> {
            status({ { "stage", "embedding" }, { "progress", -3 }, { "overallProgress", 1e308 } })
        } << QStringLiteral("ok") << QStringList { "embedding", "completed" };
        // Each poll is a GET that is itself sent up to six times on 503, so 31 failed polls use up
        // 31 * 6 = 186 replies.
        QTest::newRow("31 unavailable")
            << QList<ServiceReply>(31 * 6, ServiceReply::status(503))
            << QStringLiteral("CloudServiceUnavailableError(retrySafe: true)") << QStringList {};
        // Sixty unusable replies in all, but never more than 30 in a row, because the good status
        // between them sets the count back to zero.
        QList<ServiceReply> mixed(30, unusable);
        mixed.append(status({ { "stage", "processing" } }));
        mixed.append(QList<ServiceReply>(30, unusable));
        QTest::newRow("a good status starts the count again")
            << mixed << QStringLiteral("ok") << QStringList { "processing", "completed" };
        // A hundred such replies are far above the 30 allowed for unusable ones. They say
        // something about the connection or the load, not about the job, so they are not counted.
        QTest::newRow("429 and 502 never end the wait")
            << QList<ServiceReply>(60, ServiceReply::status(502))
                + QList<ServiceReply>(40, ServiceReply::status(429))
            << QStringLiteral("ok") << QStringList { "completed" };
        // Not read as a status: its stage is never reported.
        QTest::newRow("a 10 MB status body") << QList<ServiceReply> { ServiceReply::raw(
            200, "{\"id\":\"j\",\"stage\":\"" + QByteArray(10'000'000, 'a') + "\"}",
            "application/json") } << QStringLiteral("ok")
                                             << QStringList { "completed" };
    }
    void readsJobStatuses()
    {
        QFETCH(QList<ServiceReply>, replies);
        QFETCH(QString, outcome);
        QFETCH(QStringList, stages);
        for (const ServiceReply &reply : replies)
            m_cloud->addFault(QStringLiteral("status"), reply);
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient();
        // Enters at the job wait, with no file and no upload. The limit is twice drive()'s
        // default; the longest row takes 186 replies before it ends.
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()), nullptr, 120000);
        QCOMPARE(result ? QStringLiteral("ok") : result.failure().toString(), outcome);
        QCOMPARE(stagesOf(m_events), stages);
        for (const Progress &p : m_events)
            if (p.kind == Progress::Case::processing)
                QVERIFY(p.fraction >= 0 && p.fraction <= 1);
    }

    void backsOffBetweenPolls()
    {
        // Five running replies and the model's "completed" make six polls with five waits between
        // them. The first poll goes out without a delay, so a finished job would be noticed
        // immediately.
        QJsonObject processing { { "id", "job" }, { "stage", "processing" } };
        for (int i = 0; i < 5; ++i) {
            processing.insert("progress", i * 0.1); // moving: never stalled
            m_cloud->addFault(QStringLiteral("status"), ServiceReply::json(processing));
        }
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient();
        QList<qint64> waits;
        QVERIFY(drive(client->resumeJob(jobId, recorder(), CancellationToken()), &waits));
        QCOMPARE(waits, (QList<qint64> { 2000, 5000, 15000, 30000, 30000 }));
    }

    void startsTheDelaysAgainAfterAReconnect_data()
    {
        // Three ways for a poll to miss the service. None of them is the job's fault, so none may
        // end the wait or leave it at 30 s steps.
        QTest::addColumn<QList<ServiceReply>>("lost");
        QTest::newRow("connection closed") << QList<ServiceReply>(3, ServiceReply::hangUp());
        QTest::newRow("502") << QList<ServiceReply>(3, ServiceReply::status(502));
        QTest::newRow("429") << QList<ServiceReply>(3, ServiceReply::status(429));
    }
    // A job followed long enough to be asked every 30 s loses its connection
    // for a while; once the service answers again the job is asked after
    // 2, 5 and 15 s, as one picked up afresh, so a completion that came while
    // the connection was gone shows within seconds.
    void startsTheDelaysAgainAfterAReconnect()
    {
        QFETCH(QList<ServiceReply>, lost);
        QJsonObject processing { { "id", "job" }, { "stage", "processing" } };
        int step = 0;
        // Captures by reference so that `step` runs on across both phases. The progress goes from
        // 0.05 to 0.4 without repeating a value.
        const auto moving = [&] {
            processing.insert("progress", 0.05 * ++step); // moving: never stalled
            return ServiceReply::json(processing);
        };
        // Five answers are needed for the delays to climb through 2, 5 and 15 s and then stay at
        // 30 s twice.
        for (int i = 0; i < 5; ++i)
            m_cloud->addFault(QStringLiteral("status"), moving());
        for (const ServiceReply &reply : lost)
            m_cloud->addFault(QStringLiteral("status"), reply);
        for (int i = 0; i < 3; ++i)
            m_cloud->addFault(QStringLiteral("status"), moving());
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()), &waits);
        QVERIFY2(result, qPrintable(describe(result)));
        // Followed, then asked again every 2 s while the connection is gone
        // (Qt itself may send a request again on a fresh connection once),
        // then picked up again.
        const QList<qint64> followed { 2000, 5000, 15000, 30000, 30000 };
        const QList<qint64> pickedUp { 2000, 5000, 15000 };
        // Three lost replies would give three waits in between. When Qt repeats a request by
        // itself it uses one of them up without a wait, so at least two are asked for: 5 + 2 + 3 =
        // 10.
        QVERIFY2(waits.size() >= followed.size() + pickedUp.size() + 2,
                 qPrintable(QString::number(waits.size())));
        // Beginning and end are compared separately, because the stretch between them varies in
        // length.
        QCOMPARE(waits.first(followed.size()), followed);
        QCOMPARE(waits.last(pickedUp.size()), pickedUp);
        for (qint64 wait :
             waits.mid(followed.size(), waits.size() - followed.size() - pickedUp.size()))
            QCOMPARE(wait, qint64(2000));
        QCOMPARE(stagesOf(m_events).last(), QStringLiteral("completed"));
    }

    void noticesAStalledJob_data()
    {
        // The queued row is the counterpart: the same replies over the same time must not end the
        // wait, since a job may stand in the queue for long.
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("processing without change") << QStringLiteral("processing") << true;
        QTest::newRow("queued never stalls") << QStringLiteral("queued") << false;
    }
    void noticesAStalledJob()
    {
        QFETCH(QString, stage);
        QFETCH(bool, stalls);
        // 100 polls, 30 s apart after the first three: well past 2,700 s.
        const QJsonObject same {
            { "id", "job" }, { "stage", stage }, { "progress", 0.4 }, { "overallProgress", 0.1 }
        };
        // Stage and progress stay as they are while the overall progress creeps from 0.1 to 0.199.
        // If that alone counted as a change, the stall would never be noticed.
        for (int i = 0; i < 100; ++i) {
            QJsonObject growing = same;
            growing.insert("overallProgress", 0.1 + i * 0.001); // alone, keeps nothing alive
            m_cloud->addFault(QStringLiteral("status"), ServiceReply::json(growing));
        }
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()), &waits);
        QCOMPARE(bool(result), !stalls);
        if (stalls) {
            QCOMPARE(result.failure(), CloudDigestFailure(Case::network));
            // The first poll more than 2,700 s after the last change.
            qint64 waited = 0;
            // The first three waits add up to 22 s and the rest are 30 s each. After 90 of those,
            // 22 + 2700 = 2722 s have passed, the first sum above 2700, so the run ends at its
            // 94th poll with some of the 100 replies left over.
            for (qint64 w : waits)
                waited += w;
            QVERIFY(waited > 2'700'000);
            QVERIFY(waited <= 2'730'000);
        }
    }

    void stallIsMeasuredOnTheMonotonicClock()
    {
        // A wall clock set forward by a day between two polls is no stall.
        class JumpingClock : public ManualClock
        {
        public:
            QDateTime now() const override { return ManualClock::now().addMSecs(offset); }
            qint64 offset = 0;
        };
        // Shared because the queued fault keeps its own reference while the test goes on using the
        // clock.
        auto clock = std::make_shared<JumpingClock>();
        // The fixture's transport runs on the fixture's clock, so this test needs one of its own.
        // It holds the clock by reference and is therefore declared after it.
        ServiceTransport transport(m_fixture.service().baseUrl(), m_fixture.root().network(),
                                   *clock, m_fixture.center(), m_fixture.root().keychain(),
                                   [] { return std::nullopt; });
        const QJsonObject same { { "id", "job" }, { "stage", "processing" }, { "progress", 0.4 } };
        m_cloud->addFault(QStringLiteral("status"), ServiceReply::json(same));
        m_cloud->addFault(QStringLiteral("status"),
                          [clock, same](const ServiceRequest &, const QByteArray &) {
                              // The jump happens while the second poll is being answered. A day is
                              // far beyond the 2,700 s stall limit, so a stall measured by now()
                              // would end the run here.
                              clock->offset += 24 * 3600 * 1000;
                              return ServiceReply::json(same);
                          });
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient({}, nullptr, &transport);
        // Driven directly, because drive() would move the fixture's clock while this client sleeps
        // on another one.
        const std::optional<CloudResult<QString>> result = ClockDriver::run(
            client->resumeJob(jobId, recorder(), CancellationToken()), clock.get());
        QVERIFY(result);
        QVERIFY2(*result, qPrintable(describe(*result)));
    }

    void pausesPollingInTheBackground()
    {
        // Read through the lambda whenever refresh() gathers the facts; changing it without a
        // refresh() has no effect on the client.
        bool front = true;
        AppForeground foreground(m_fixture.center(), [&front] {
            AppForeground::Facts facts;
            facts.active = front;
            facts.windows = { AppForeground::WindowFacts { true, false, true } };
            return facts;
        });
        foreground.refresh();
        QVERIFY(foreground.isForeground());
        QJsonObject processing { { "id", "job" }, { "stage", "processing" } };
        // More replies than the four polls of this test, so the job cannot finish on its own
        // before it is cancelled.
        for (int i = 0; i < 6; ++i) {
            processing.insert("progress", i * 0.1);
            m_cloud->addFault(QStringLiteral("status"), ServiceReply::json(processing));
        }
        const QString jobId = finishedJob(m_cloud->result);
        auto client = makeClient({}, &foreground);
        const QString statusPath = QStringLiteral("/api/cloud/jobs/") + jobId;

        std::optional<CloudResult<QString>> result;
        // Started but not driven: the test moves the clock itself, step by step, to see what
        // happens between two polls.
        auto task = ClockDriver::storeInto(
            client->resumeJob(jobId, recorder(), CancellationToken()), &result);
        ManualClock &clock = m_fixture.clock();
        const auto polls = [&] { return m_fixture.service().requestCount("GET", statusPath); };
        QTRY_COMPARE(polls(), 1);
        // The client must already be asleep when the clock moves. Advancing earlier would be lost
        // on it, and its delay would count from the later time and not end.
        QTRY_COMPARE(clock.sleeperCount(), 1);
        clock.advance(2s);
        QTRY_COMPARE(polls(), 2);
        // Into the background while the next delay runs: no poll after it.
        front = false;
        foreground.refresh();
        // The 5 s delay is already running when the application goes to the back, and it is
        // allowed to run out.
        QTRY_COMPARE(clock.sleeperCount(), 1);
        clock.advance(5s);
        clock.advance(3600s);
        // Real time, so that a poll sent by mistake would have reached the service before the
        // count is checked.
        QTest::qWait(50);
        QCOMPARE(polls(), 2);
        // No timer is left running: the client waits for the foreground to return and not for a
        // later time.
        QCOMPARE(clock.sleeperCount(), 0);
        // Back in front: the due poll goes out, and the delays start afresh.
        front = true;
        foreground.refresh();
        QTRY_COMPARE(polls(), 3);
        QTRY_COMPARE(clock.sleeperCount(), 1);
        // The next delay is 2 s and not the 15 s that would have followed, so a job looked at
        // again reacts as quickly as a new one.
        QCOMPARE(clock.nextDeadline(), clock.now().addSecs(2));
        clock.advance(2s);
        QTRY_COMPARE(polls(), 4);
        // Ends the run while its locals still exist. The coroutine refers to `foreground` and
        // `result`, so the test must not return before it has finished.
        client->cancel();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->failure(), CloudDigestFailure::cancelled());
    }

    // --- cancellation

    void cancelledRunSendsNothingMore_data()
    {
        QTest::addColumn<bool>("byTask");
        QTest::newRow("the client cancelled") << false;
        QTest::newRow("the caller's token cancelled") << true;
    }
    void cancelledRunSendsNothingMore()
    {
        QFETCH(bool, byTask);
        m_cloud->partSize = 100;
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(1000)); // 10 parts
        // Enough stalled replies for all ten parts, though only three may be used: that many go
        // out together and none of them ends to make room for a fourth.
        m_cloud->addFault(QStringLiteral("put"), ServiceReply::stall(), 10);
        auto client = makeClient();
        CancellationToken task;
        std::optional<CloudResult<QString>> result;
        auto run = ClockDriver::storeInto(
            client->digestFile(path, std::nullopt, jobRecorder(), recorder(), task), &result);
        ServiceDouble &service = m_fixture.service();
        // Three parts on the wire, none answered.
        QTRY_COMPARE(service.requestCount("PUT", QStringLiteral("/presigned/*")), 3);
        // Copied now, because the client forgets the id on cancellation and the expected DELETE
        // path needs it.
        const QString uploadId = *client->currentUploadId();
        // Marks where the traffic stood, so that only later requests are looked at.
        const int before = int(service.requests().size());
        if (byTask)
            task.cancel();
        else
            client->cancel();
        QTRY_VERIFY(result.has_value());
        // Cancelled while requests were in flight: a cancellation, not a network failure.
        QCOMPARE(result->failure(), CloudDigestFailure::cancelled());
        QVERIFY(!client->currentUploadId());
        // Real time for requests already on their way, then an hour on the clock to set off a
        // retry or poll that might still be pending, then real time again for its request to
        // arrive.
        QTest::qWait(100);
        m_fixture.clock().advance(3600s);
        QTest::qWait(50);
        QStringList after;
        for (const ServiceRequest &r : service.requests().mid(before))
            after.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
        // The client's own cancel withdraws the upload; the caller's token only stops the run.
        QCOMPARE(after,
                 byTask ? QStringList {}
                        : QStringList { QStringLiteral("DELETE /api/cloud/uploads/") + uploadId });
    }

    void cancelWithdrawsOnce()
    {
        const QString path = writeFile(QStringLiteral("b.txt"), patterned(300));
        auto client = makeClient();
        std::optional<CloudResult<QString>> result;
        auto run = ClockDriver::storeInto(
            client->digestFile(path, std::nullopt, jobRecorder(), recorder(), CancellationToken()),
            &result);
        // Stop while the job is polled: upload and job are both known.
        QTRY_COMPARE(m_jobsCreated.size(), 1);
        // Sleeping means that the client is between two polls.
        QTRY_VERIFY(m_fixture.clock().sleeperCount() > 0);
        client->cancel();
        // The second call must not send the withdrawals again, as the counts of one below require.
        client->cancel();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->failure(), CloudDigestFailure::cancelled());
        // Waited for, since the run may end before its withdrawals have reached the service.
        QTRY_COMPARE(
            m_fixture.service().requestCount("DELETE", QStringLiteral("/api/cloud/jobs/{id}")), 1);
        QCOMPARE(
            m_fixture.service().requestCount("DELETE", QStringLiteral("/api/cloud/uploads/{id}")),
            1);
        const ServiceRequest withdrawal = m_fixture.service().lastRequest();
        QVERIFY(!withdrawal.hasHeader("Accept"));
        QCOMPARE(withdrawal.bearerToken(), QByteArray("session-token"));
        QVERIFY(client->isCancelled());
        // Cancelling drops the upload and the job but not the book id, so the caller can still
        // tell which book was stopped.
        QVERIFY(client->currentCanonicalBookId());
    }

    // --- the result download

    void resumesACutDownload()
    {
        const QByteArray package = packageOfSize(5000);
        const QString jobId = finishedJob(package);
        // The first answer breaks off after 3000 of 5000 bytes. The fault is used up by that, and
        // the second request gets the model's proper partial reply.
        m_cloud->addFault(QStringLiteral("content"),
                          [](const ServiceRequest &r, const QByteArray &result) {
                              return CloudServiceState::resultReply(r, result).cutAfter(3000);
                          });
        auto client = makeClient();
        QList<qint64> waits;
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()), &waits);
        QVERIFY2(result, qPrintable(describe(result)));
        // The first request has no range. The second starts at byte 3000, the first one missing,
        // since offsets count from 0.
        QCOMPARE(rangesAsked(jobId),
                 (QList<QByteArray> { QByteArray(), QByteArray("bytes=3000-") }));
        QFile file(*result);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), package);
        QVERIFY(m_events.contains(Progress::downloadedBytes(3000, 5000)));
        QVERIFY(m_events.contains(Progress::reconnecting()));
        QVERIFY(m_events.contains(Progress::downloadedBytes(5000, 5000)));
        // One second before the second attempt; the list also contains whatever the job wait
        // added.
        QCOMPARE(countOf(waits, 1000), 1);
    }

    // The download's steps are information of their own category, quiet
    // unless the logging rules ask for it; the console sees them only then.
    void downloadStepsAreInformation()
    {
        struct Heard
        {
            QtMsgType type;
            QString category;
            QString text;
        };
        // A Qt message handler is a plain function pointer, so its lambda cannot capture and has
        // to reach the list as a static. Being static it outlives the test and is emptied first.
        static QList<Heard> heard;
        heard.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("folivo.cloud.digest.info=true"));
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                heard.append({ type, QString::fromLatin1(context.category), text });
            });
        const QByteArray package = packageOfSize(2000);
        const QString jobId = finishedJob(package);
        auto client = makeClient();
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()));
        // Handler and rules are put back before the first check, because a failing QVERIFY returns
        // at once and would leave them in place for the tests that follow.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY2(result, qPrintable(describe(result)));
        QStringList steps;
        for (const Heard &line : std::as_const(heard)) {
            if (!line.text.startsWith(QLatin1String("[folivo:cloud-digest]")))
                continue;
            QCOMPARE(line.type, QtInfoMsg);
            QCOMPARE(line.category, QStringLiteral("folivo.cloud.digest"));
            // Cuts the step's name out of the line: what stands after the first "]" and before the
            // next colon, so "[folivo:cloud-digest] download received: ..." becomes "download
            // received".
            steps.append(line.text.section(u']', 1).section(u':', 0, 0).trimmed());
        }
        QCOMPARE(steps,
                 (QStringList { QStringLiteral("download response"),
                                QStringLiteral("download received") }));
    }

    void continuesAPartialLeftBefore()
    {
        const QByteArray package = packageOfSize(70'000);
        const QString jobId = finishedJob(package);
        const QString folder = m_dir->filePath(CloudDigestClient::downloadsFolderName);
        QVERIFY(QDir().mkpath(folder));
        // The name must be exactly the one the client uses, job id and ".folivo.part", or it would
        // start from the beginning.
        QFile partial(folder + QLatin1Char('/') + jobId + QStringLiteral(".folivo.part"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write(package.left(1000));
        partial.close();
        auto client = makeClient();
        const CloudResult<QString> result
            = drive(client->resumeJob(jobId, recorder(), CancellationToken()));
        QVERIFY2(result, qPrintable(describe(result)));
        // A single request from byte 1000 on: the client takes the length of the file it finds as
        // the place to go on from, even if an earlier client wrote it.
        QCOMPARE(rangesAsked(jobId), QList<QByteArray> { QByteArray("bytes=1000-") });
        QVERIFY(m_events.contains(Progress::downloadedBytes(1000, 70'000)));
        // Progress is reported in steps of 64 KiB counted from the resumed position: 1000, then
        // 66,536, then the remaining 3,464 bytes to 70,000.
        QVERIFY(m_events.contains(Progress::downloadedBytes(1000 + 65'536, 70'000)));
        QVERIFY(m_events.contains(Progress::downloadedBytes(70'000, 70'000)));
    }

    void judgesDownloadReplies_data()
    {
        // `requests` counts download attempts and `reconnects` the announcements between them,
        // which in these rows is one less. A partial file of size 0 remains after a failure; after
        // a success it is gone.
        QTest::addColumn<QList<CloudServiceState::Fault>>("faults");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");
        QTest::addColumn<qint64>("partialAfter"); // -1: no partial file
        QTest::addColumn<int>("reconnects");
        // Wraps a fixed reply as a fault that ignores both the request and the stored result.
        const auto always = [](ServiceReply reply) {
            return CloudServiceState::Fault(
                [reply](const ServiceRequest &, const QByteArray &) { return reply; });
        };
        const CloudServiceState::Fault cut = [](const ServiceRequest &r, const QByteArray &result) {
            return CloudServiceState::resultReply(r, result).cutAfter(1000);
        };
        // Sends the whole package from byte 0 although the client asked from byte 1000. Appending
        // it would give 6000 bytes, so the start in Content-Range has to be compared with the
        // position asked for.
        const CloudServiceState::Fault wrongRange = [](const ServiceRequest &,
                                                       const QByteArray &result) {
            return ServiceReply::raw(206, result).withHeader("Content-Range", "bytes 0-4999/5000");
        };
        const CloudServiceState::Fault garbageRange
            = [](const ServiceRequest &, const QByteArray &result) {
                  return ServiceReply::raw(206, result).withHeader("Content-Range", "pages 12");
              };
        // Announces a total of 5000 and sends 105,000 bytes. The client must stop by the total,
        // not by the end of the stream.
        const CloudServiceState::Fault overlong
            = [](const ServiceRequest &, const QByteArray &result) {
                  return ServiceReply::raw(206, result + QByteArray(100'000, 'x'))
                      .withHeader("Content-Range", "bytes 0-104999/5000");
              };
        // Length and status are right and only the last byte is altered, so nothing but the
        // package's own check can find it.
        const CloudServiceState::Fault broken
            = [](const ServiceRequest &, const QByteArray &result) {
                  QByteArray damaged = result;
                  damaged[damaged.size() - 1]
                      = char(damaged.at(damaged.size() - 1) ^ 0x55); // CRC no longer matches
                  return ServiceReply::raw(200, damaged);
              };
        using Faults = QList<CloudServiceState::Fault>;
        // The first three rows end after one request: when the result is gone, the session refused
        // or the service unavailable, the download itself does not try again.
        QTest::newRow("410 is final")
            << Faults { always(ServiceReply::status(410)) }
            << QStringLiteral("terminalFailure(code: digest_synced)") << 1 << qint64(0) << 0;
        QTest::newRow("401") << Faults { always(ServiceReply::status(401)) }
                             << QStringLiteral("notSignedIn") << 1 << qint64(0) << 0;
        QTest::newRow("503") << Faults { always(ServiceReply::status(503)) }
                             << QStringLiteral("CloudServiceUnavailableError(retrySafe: true)") << 1
                             << qint64(0) << 0;
        // An invalid package is fetched once more from the start. If the second is invalid too,
        // the run gives up although attempts are left.
        QTest::newRow("invalid twice")
            << Faults { broken, broken } << QStringLiteral("hashMismatch") << 2 << qint64(0) << 1;
        QTest::newRow("invalid once")
            << Faults { broken } << QStringLiteral("ok") << 2 << qint64(-1) << 1;
        // Three requests: the cut one, the one whose range does not fit, and a last one that
        // succeeds with the complete package.
        QTest::newRow("wrong Content-Range")
            << Faults { cut, wrongRange } << QStringLiteral("ok") << 3 << qint64(-1) << 2;
        QTest::newRow("garbage Content-Range")
            << Faults { cut, garbageRange } << QStringLiteral("ok") << 3 << qint64(-1) << 2;
        QTest::newRow("longer than its total")
            << Faults { overlong } << QStringLiteral("ok") << 2 << qint64(-1) << 1;
        // A 416 is retried like other failures, up to six attempts with five pauses.
        QTest::newRow("416 without a range") << Faults(6, always(ServiceReply::status(416)))
                                             << QStringLiteral("network") << 6 << qint64(0) << 5;
        QTest::newRow("six failed attempts") << Faults(6, always(ServiceReply::status(500)))
                                             << QStringLiteral("network") << 6 << qint64(0) << 5;
    }
    void judgesDownloadReplies()
    {
        QFETCH(QList<CloudServiceState::Fault>, faults);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        QFETCH(qint64, partialAfter);
        QFETCH(int, reconnects);
        const QByteArray package = packageOfSize(5000);
        const QString jobId = finishedJob(package);
        for (const CloudServiceState::Fault &fault : faults)
            m_cloud->addFault(QStringLiteral("content"), fault);
        auto client = makeClient();
        QList<qint64> waits;
        // Calls the download step directly, so the waits contain no polls and can be compared as a
        // whole.
        const CloudResult<QString> result = drive(
            client->downloadResult(jobId, QStringLiteral("session-token"), recorder()), &waits);
        QCOMPARE(result ? QStringLiteral("ok") : result.failure().toString(), outcome);
        QCOMPARE(int(rangesAsked(jobId).size()), requests);
        const QString partial = m_dir->filePath(QStringLiteral("CloudDigestDownloads/") + jobId
                                                + QStringLiteral(".folivo.part"));
        QCOMPARE(QFileInfo::exists(partial) ? QFileInfo(partial).size() : qint64(-1), partialAfter);
        if (result) {
            QFile file(*result);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), package);
        }
        QCOMPARE(countOf(m_events, Progress::Case::reconnecting), reconnects);
        // Waits of 1, 2, 3 ... s, one before each further attempt.
        QList<qint64> backOff;
        // Five reconnects give waits of 1, 2, 3, 4 and 5 s; a run that ended on its first request
        // has none.
        for (int i = 1; i <= reconnects; ++i)
            backOff.append(i * 1000);
        QCOMPARE(waits, backOff);
    }

    void fullDiskFailsTheDownload()
    {
        const QByteArray package = packageOfSize(300'000);
        const QString jobId = finishedJob(package);
        auto client = makeClient();
        std::optional<CloudResult<QString>> result;
        {
            // Makes writing fail once a file passes 100,000 bytes, a third of the package. The
            // block lifts the limit before the checks begin.
            FileSystemFailure::FileSizeLimit limit(100'000);
            QVERIFY(limit.isActive());
            result = ClockDriver::run(
                client->downloadResult(jobId, QStringLiteral("session-token"), recorder()),
                &m_fixture.clock());
        }
        QVERIFY(result);
        QCOMPARE(result->failure(), CloudDigestFailure(Case::network));
        // A failed write is treated like a broken transfer, so the attempts are used up before the
        // run fails.
        QCOMPARE(int(rangesAsked(jobId).size()), 6);
        const QString partial = m_dir->filePath(QStringLiteral("CloudDigestDownloads/") + jobId
                                                + QStringLiteral(".folivo.part"));
        QVERIFY(QFileInfo(partial).size() <= 100'000);
        // The only file left is the partial one; a package that was never complete must not appear
        // under the final name.
        QVERIFY(downloadedFiles() == QStringList { jobId + QStringLiteral(".folivo.part") });
    }

    // A result sent without its length is taken up to the cap and no
    // further: a storage host that streams on and on (here four times the
    // cap per answer, never ending) has each attempt given up once the
    // bytes pass the cap, so neither the partial file nor the client's
    // buffers grow past it, and the run fails after its attempts. The cap
    // is lowered for the test (the client's own is 1 GB); the bound is the
    // same code either way.
    void aResultWithoutLengthStopsAtTheCap()
    {
        CloudDigestClient::Config config;
        QCOMPARE(config.maxUnannouncedResultBytes, qint64(1'000'000'000));
        const qint64 cap = 1 << 20;
        config.maxUnannouncedResultBytes = cap;
        const QString jobId = finishedJob(packageOfSize(5000));
        QList<ServiceReply::Step> endless;
        // 64 blocks of 64 KiB make 4 MiB, four times the cap. As the connection also stays open,
        // waiting for the end of the stream would never finish.
        for (int i = 0; i < 64; ++i)
            endless.append({ 0, patterned(64 * 1024) });
        const ServiceReply unannounced
            = ServiceReply::stream(200, "application/octet-stream", endless).keptOpen();
        QVERIFY(unannounced.header("Content-Length").isEmpty());
        // One unending answer for each attempt the client has, so no attempt falls back to the
        // model's proper result.
        m_cloud->addFault(QStringLiteral("content"), unannounced,
                          CloudDigestClient::downloadAttempts);
        const QString partial = m_dir->filePath(QStringLiteral("CloudDigestDownloads/") + jobId
                                                + QStringLiteral(".folivo.part"));
        qint64 largestReported = 0;
        qint64 largestFile = 0;
        auto client = makeClient(config);
        const CloudResult<QString> result = drive(
            client->downloadResult(jobId, QStringLiteral("session-token"), [&](const Progress &p) {
                // The peaks are recorded from within the progress callback, since the file may be
                // emptied between attempts and its final size would hide an overshoot.
                if (p.kind == Progress::Case::downloadedBytes)
                    largestReported = std::max(largestReported, p.received);
                largestFile = std::max(largestFile, QFileInfo(partial).size());
            }));
        QCOMPARE(result.failure(), CloudDigestFailure(Case::network));
        QCOMPARE(int(rangesAsked(jobId).size()), CloudDigestClient::downloadAttempts);
        // The lower bound matters as well: a client that refused such a reply outright would stay
        // below the cap without having taken a byte.
        QVERIFY2(largestReported > 0 && largestReported <= cap,
                 qPrintable(QString::number(largestReported)));
        QVERIFY2(largestFile <= cap, qPrintable(QString::number(largestFile)));
        QVERIFY(!QFileInfo::exists(partial) || QFileInfo(partial).size() <= cap);
    }

    void cancellationBeforeTheTransferRemovesThePartial()
    {
        const QString jobId = finishedJob(packageOfSize(5000));
        const QString folder = m_dir->filePath(CloudDigestClient::downloadsFolderName);
        QVERIFY(QDir().mkpath(folder));
        QFile partial(folder + QLatin1Char('/') + jobId + QStringLiteral(".folivo.part"));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("abc");
        partial.close();
        auto client = makeClient();
        // Cancelled before the transfer starts. No upload or job has been noted by then, so the
        // cancel has nothing to withdraw and the service sees no request.
        client->cancel();
        const CloudResult<QString> result
            = drive(client->downloadResult(jobId, QStringLiteral("session-token"), recorder()));
        QCOMPARE(result.failure(), CloudDigestFailure::cancelled());
        // Cancelling removes the partial file, while a transfer that fails leaves one for a later
        // run to find.
        QVERIFY(!partial.exists());
        QCOMPARE(m_fixture.service().requests().size(), 0);
    }

    // --- a real book, end to end

    void digestsARealPdf()
    {
        // A PDF of about 30 MB written by Qt's PDF writer: pages of
        // incompressible pictures.
        const QString path = m_dir->filePath(QStringLiteral("Scanned Book.pdf"));
        {
            // The block ends the painter and then the writer, in reverse order of their
            // declaration; the PDF is complete only after that, so its size is read outside.
            QPdfWriter writer(path);
            // At 72 dots per inch a point is one unit, so the page measures 1200 by 1200 units and
            // the picture is drawn without scaling.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSize(1200, 1200), QPageSize::Point));
            writer.setTitle(QStringLiteral("Scanned Book"));
            QPainter painter(&writer);
            // A fixed seed, so the pictures are the same in every run and the size of the file
            // stays comparable.
            QRandomGenerator random(7);
            for (int page = 0; page < 21; ++page) {
                // The writer opens its first page by itself. A call for page 0 would leave an
                // empty page at the front.
                if (page > 0)
                    writer.newPage();
                QImage image(1200, 1100, QImage::Format_RGB32);
                for (int y = 0; y < image.height(); ++y) {
                    auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
                    // The top byte is set to 0xff because Format_RGB32 expects it so; the other
                    // three are random, which keeps the pictures from being compressed away.
                    for (int x = 0; x < image.width(); ++x)
                        line[x] = random.generate() | 0xff000000u;
                }
                painter.drawImage(QRect(0, 0, 1200, 1100), image);
            }
        }
        const qint64 size = QFileInfo(path).size();
        // Guards the test itself: a file that came out small would no longer try a long upload,
        // and one above the limit would be refused before it began.
        QVERIFY2(size > 25'000'000 && size < CloudDigestRules::maxFileBytes,
                 qPrintable(QString::number(size)));
        m_cloud->result = packageOfSize(2'000'000);
        auto client = makeClient();
        const CloudResult<QString> result = digest(*client, path);
        QVERIFY2(result, qPrintable(describe(result)));
        QVERIFY(result->endsWith(m_cloud->lastJob()->id + QStringLiteral(".folivo")));
        QVERIFY(SimplePacker::isValidPackage(*result));
        const CloudServiceState::Upload upload
            = m_cloud->uploads.value(m_cloud->lastJob()->uploadId);
        QVERIFY(upload.completed);
        QCOMPARE(upload.byteSize, size);
        // Division rounded up: 25 bytes in parts of 10 would be (25 + 9) / 10 = 3.
        QCOMPARE(upload.partCount, (size + m_cloud->partSize - 1) / m_cloud->partSize);
        QCOMPARE(upload.contentType, QStringLiteral("application/pdf"));
    }
};

// This main sets up an application object with GUI support, which painting into a PDF needs. The
// .moc file is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestCloudDigestClient)
#include "tst_CloudDigestClient.moc"
