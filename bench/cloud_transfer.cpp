// How fast the cloud processing client moves a book's bytes, against the
// service double on loopback, and how much memory it takes doing so.
//
// Figures, each beside its floor measured in the same run:
//  - the upload of a 256 MiB file in 8 MiB parts (three in flight, each part
//    read from the file as it is sent), beside the same bytes in one PUT with
//    a plain QNetworkAccessManager;
//  - the download of a 256 MiB result into its partial file (64 KiB writes),
//    beside the same bytes in one plain GET written to a file as they arrive;
//    and the whole result download with the package check;
//  - the peak resident memory of this process above its start.
//
// The double runs as a child process (this program with --serve), so its
// copies of the bytes are not counted here.

#include "CloudRoutes.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "app/AppServices.h"
#include "cloud/processing/CloudDigestClient.h"
#include "service/ServiceTransport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

using namespace folivo;

namespace {

// Must stay a multiple of partBytes, since the file and the payload are built from fileBytes /
// partBytes whole chunks, here 32.
constexpr qint64 fileBytes = 256LL << 20;
constexpr qint64 partBytes = 8LL << 20;

// The bytes depend only on the index and the position, so both processes can make them without
// sharing data. Chunk 0 starts with 0 and chunk 1 with 131; as 131 is odd, the 32 chunks used here
// all start with different bytes.
QByteArray chunkAt(qint64 index, qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((index * 131 + i * 7 + i / 4093) & 0xff);
    return data;
}

// This is a high-water mark that never falls, so the order of the readings in main matters. Linux
// reports it in KiB.
qint64 peakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's side of the benchmark. It installs the routes and builds the result before it prints
// its port, so the parent can take that line as the sign that everything is ready.
int serve()
{
    ServiceDouble service;
    if (!service.start())
        return 1;
    std::shared_ptr<CloudServiceState> state = CloudRoutes::install(service);
    state->partSize = partBytes;
    // The result: a package of 256 MiB less its framing.
    QByteArray payload;
    // Reserving the full size first spares the repeated copying of a growing buffer.
    payload.reserve(fileBytes);
    for (qint64 i = 0; i < fileBytes / partBytes; ++i)
        payload.append(chunkAt(i, partBytes));
    payload.chop(25);
    state->result = CloudServiceState::package({ { QStringLiteral("book"), payload } });
    payload.clear();
    state->script = { QJsonObject { { "stage", "completed" } } };
    // The floor serves the very bytes of the job's result, so both downloads move the same amount.
    // QByteArray shares its data, so this is no second copy of 256 MiB.
    const QByteArray floorBody = state->result;
    service.on("PUT", QStringLiteral("/floor"), [](const ServiceRequest &r) {
        return ServiceReply::json(QJsonObject { { "bytes", double(r.body.size()) } });
    });
    service.on("GET", QStringLiteral("/floor"),
               [floorBody](const ServiceRequest &) { return ServiceReply::raw(200, floorBody); });
    std::printf("%d\n", int(service.port()));
    // Standard output is a pipe here and therefore fully buffered. Without the flush the port
    // would stay in the buffer while exec runs, and the parent would wait until its timeout.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Drives a task to its end from plain code. The wrapper coroutine stores the value in the
// optional, and the loop handles events until it is there. The wrapper refers to locals of this
// function, so it must not return earlier. T needs no default constructor, only a move.
template <typename T> T runLoop(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
    auto running = runner();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

double floorPut(QNetworkAccessManager &network, const QUrl &url, const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QElapsedTimer timer;
    // Started once the file is open, so only the request is timed. The file is read while the
    // upload runs and has to stay open until the reply has finished.
    timer.start();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    QNetworkReply *reply = network.put(request, &file);
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (reply->error() != QNetworkReply::NoError)
        std::fprintf(stderr, "floor PUT failed: %s\n", qPrintable(reply->errorString()));
    delete reply;
    return ms;
}

double floorGet(QNetworkAccessManager &network, const QUrl &url, const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    // Writing each piece as it arrives keeps the body from piling up in memory, as the client's
    // download does with its partial file.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Picks up what may still be in the reply after the last readyRead.
    file.write(reply->readAll());
    // Closing flushes the file's buffer, so that the last writes fall inside the measured time.
    file.close();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    delete reply;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One program plays both parts, and the child must branch off here, before it would start a
    // child of its own.
    if (app.arguments().contains(QStringLiteral("--serve")))
        return serve();

    QProcess child;
    child.start(app.applicationFilePath(), { QStringLiteral("--serve") });
    // The port comes only after the child has built its 256 MiB result, hence the long limit of
    // two minutes.
    if (!child.waitForStarted() || !child.waitForReadyRead(120000)) {
        std::fprintf(stderr, "the service double did not start\n");
        return 1;
    }
    const int port = child.readLine().trimmed().toInt();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(port));

    TestHome home;
    TestServices::Options options;
    options.serviceAddress = base;
    TestServices root(home, options);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.pdf"));
    {
        // The inner scope closes the file, so all bytes are flushed before the hash below reads
        // it. Writing chunk by chunk holds just 8 MiB at a time.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < fileBytes / partBytes; ++i)
            file.write(chunkAt(i, partBytes));
    }
    // The upload request needs the hash of the whole file. It is computed once, outside the timed
    // rounds, and read from the file in pieces.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        sha.addData(&file);
    }
    const QString hex = QString::fromLatin1(sha.result().toHex());

    CloudDigestClient::Services services;
    // These pointers lead into root, which therefore has to outlive the client.
    services.transport = &root->transport();
    services.network = &root->network();
    services.keychain = &root->keychain();
    services.token = [] { return std::optional<QString>(QStringLiteral("bench-token")); };
    services.tempDir = dir.path();
    CloudDigestClient::Config config;
    config.pollInterval = 0.01;
    CloudDigestClient client(services, config);
    const QString token = QStringLiteral("bench-token");
    // Taken after the file and its hash are ready, so the memory they needed counts as part of the
    // start and not as the client's.
    const qint64 startKiB = peakRssKiB();

    // Three rounds of each, medians: the machine's load moves single runs.
    constexpr int rounds = 3;
    QList<double> uploads;
    QList<double> partTimes;
    QList<double> downloads;
    QList<double> results;
    QString jobId;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        CloudResult<CreateUploadResponse> created
            = runLoop(client.createUpload(path, fileBytes, hex, token));
        if (!created) {
            std::fprintf(stderr, "upload refused: %s\n", qPrintable(created.failure().toString()));
            return 1;
        }
        // Part numbers start at 1, which is why the offset below subtracts one.
        QList<qint64> numbers;
        for (qint64 n = 1; n <= created->partCount; ++n)
            numbers.append(n);
        CloudResult<QList<PresignedPartItem>> addresses
            = runLoop(client.requestPartURLs(created->id, numbers, token));
        QList<PartUploadSpec> specs;
        for (const PresignedPartItem &item : *addresses) {
            PartUploadSpec spec;
            spec.partNumber = item.partNumber;
            spec.url = QUrl(item.url);
            // Cut by the part size the service answered with, not by the local constant. With 8
            // MiB parts, part 3 starts at 2 x 8 = 16 MiB.
            spec.offset = quint64(item.partNumber - 1) * quint64(created->partSize);
            // The last part may be shorter: a 20 MiB file in 8 MiB parts would leave min(8, 20 -
            // 16) = 4 MiB for part 3. Here all 32 parts are full.
            spec.size = std::min(created->partSize, fileBytes - qint64(spec.offset));
            specs.append(spec);
        }
        // Parts in flight together can finish in any order. The map sorts by part number, so the
        // list for the completion is ascending all the same.
        QMap<qint64, QString> etags;
        qint64 completed = 0;
        QElapsedTimer partsTimer;
        // A second clock for the parts alone. The outer one keeps running and also covers the
        // creation, the addresses and the completion.
        partsTimer.start();
        CloudStatus sent = runLoop(client.uploadParts(specs, path, CloudDigestClient::partsInFlight,
                                                      etags, completed, created->partCount, {}));
        partTimes.append(double(partsTimer.nsecsElapsed()) / 1e6);
        QList<CompletePartItem> parts;
        for (auto it = etags.cbegin(); it != etags.cend(); ++it)
            parts.append(CompletePartItem { it.key(), it.value() });
        CloudStatus done = runLoop(client.completeUpload(created->id, parts, token));
        uploads.append(double(timer.nsecsElapsed()) / 1e6);
        if (!sent || !done) {
            std::fprintf(stderr, "upload failed\n");
            return 1;
        }
        CloudResult<CreateDigestResponse> job
            = runLoop(client.createDigest(created->id, std::nullopt, token));
        // Both downloads below fetch this job's result. The wait for the job falls between the
        // timed stretches and adds to none of them.
        jobId = job->jobId;
        (void)runLoop(client.waitForJob(jobId, token, {}));
        // The double keeps the parts of an upload: let them go.
        ServiceCall remove;
        remove.url = root->transport().endpoint(QStringLiteral("api/cloud/uploads"), created->id);
        remove.method = "DELETE";
        // Sends the token the client used for the upload, so the deletion comes from the same
        // caller.
        remove.token = ServiceCall::Token::Explicit;
        remove.explicitToken = token;
        (void)runLoop(root->transport().send(std::move(remove)));

        const QString partial = dir.filePath(QStringLiteral("transfer.part"));
        // Leaves an empty partial file, so each round has the whole result to fetch and nothing
        // from an earlier transfer to continue. This happens before the clock restarts.
        QFile(partial).open(QIODevice::WriteOnly | QIODevice::Truncate);
        timer.restart();
        // The base ends in a slash, so the relative path is added right after the host and port.
        const QUrl content = base.resolved(
            QUrl(QStringLiteral("api/cloud/jobs/") + jobId + QStringLiteral("/content")));
        CloudStatus transferred = runLoop(client.downloadResumable(content, token, partial, {}));
        downloads.append(double(timer.nsecsElapsed()) / 1e6);
        QFile::remove(partial);
        // Fetches the same result again, this time with the package check. The gap between this
        // figure and the plain transfer is roughly what the check costs.
        timer.restart();
        CloudResult<QString> result = runLoop(client.downloadResult(jobId, token, {}));
        results.append(double(timer.nsecsElapsed()) / 1e6);
        if (!transferred || !result) {
            std::fprintf(stderr, "download failed\n");
            return 1;
        }
        // The result is the path of a file of about 256 MiB; removing it keeps the rounds from
        // filling the disk.
        QFile::remove(*result);
    }
    // The peak of the client's own work, before the floor's.
    const qint64 peakKiB = peakRssKiB();
    QList<double> putFloors;
    QList<double> getFloors;
    const QUrl floor = base.resolved(QUrl(QStringLiteral("floor")));
    for (int round = 0; round < rounds; ++round) {
        // The floors use the same network manager as the client, so both sides share one network
        // setup.
        putFloors.append(floorPut(root->network(), floor, path));
        getFloors.append(
            floorGet(root->network(), floor, dir.filePath(QStringLiteral("floor.bin"))));
        QFile::remove(dir.filePath(QStringLiteral("floor.bin")));
    }
    // Takes its list by value because it sorts it. With three rounds the middle is index 1, so one
    // slow round does not move the figure.
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    const double uploadMs = median(uploads);
    const double partsMs = median(partTimes);
    const double downloadMs = median(downloads);
    const double resultMs = median(results);
    const double putFloorMs = median(putFloors);
    const double getFloorMs = median(getFloors);

    std::printf("medians of %d rounds\n", rounds);
    std::printf(
        "upload 256 MiB in 8 MiB parts:  %8.0f ms   floor (one PUT): %8.0f ms   ratio %.2f\n",
        uploadMs, putFloorMs, uploadMs / putFloorMs);
    std::printf("  of which the parts alone:     %8.0f ms   ratio %.2f (the rest is the double's\n"
                "  check of the whole upload's SHA-256 at completion)\n",
                partsMs, partsMs / putFloorMs);
    std::printf(
        "download 256 MiB (transfer):    %8.0f ms   floor (one GET): %8.0f ms   ratio %.2f\n",
        downloadMs, getFloorMs, downloadMs / getFloorMs);
    std::printf("download with package check:   %8.0f ms\n", resultMs);
    // KiB divided by 1024 gives MiB: a start of 51200 KiB prints as 50.0.
    std::printf("peak resident memory above the start: %.1f MiB (start %.1f MiB)\n",
                double(peakKiB - startKiB) / 1024.0, double(startKiB) / 1024.0);
    // The child's event loop has no end of its own, so it is stopped here. Waiting for its exit
    // keeps the QProcess from being destroyed while the child still runs.
    child.kill();
    child.waitForFinished();
    return 0;
}
