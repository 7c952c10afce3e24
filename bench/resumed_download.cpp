// A 256 MiB download cut at half, its transfer session ended with the root
// that ran it, and resumed by a new root on the same home: the bytes fetched
// and the time of the resumed half (its Range request, the write into the
// partial file, the SHA-256 check of the whole file and the rename into
// place) beside the floor of fetching the remaining half alone with a plain
// QNetworkAccessManager GET into a file, from the same service double; each
// figure is the median of several rounds run in turn in this one process.

#include "BenchService.h"
#include "BenchTiming.h"
#include "TestHome.h"
#include "TestServices.h"

#include "app/AppServices.h"
#include "cloud/transfers/BackgroundTransferManager.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace folivo;

namespace {

constexpr qint64 fileBytes = 256LL * 1024 * 1024;
constexpr qint64 halfBytes = fileBytes / 2;

QCoro::Task<qint64> plainRest(QNetworkAccessManager &network, QUrl url, QString path)
{
    QNetworkRequest request(url);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(halfBytes) + '-');
    QNetworkReply *reply = network.get(request);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        co_return -1;
    qint64 fetched = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        fetched += chunk.size();
        out.write(chunk);
    });
    co_await reply;
    const QByteArray rest = reply->readAll();
    fetched += rest.size();
    out.write(rest);
    reply->deleteLater();
    co_return reply->error() == QNetworkReply::NoError ? fetched : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestHome home;
    ServiceDouble service;
    if (!service.start()) {
        std::fprintf(stderr, "the service double did not start\n");
        return 1;
    }
    QByteArray data(fileBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < fileBytes; i += 8) {
        const quint64 word = quint64(i) * 0x9E3779B97F4A7C15ULL;
        std::memcpy(data.data() + i, &word, 8);
    }
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    bool stall = true;
    qint64 served = 0;
    service.on("GET", QStringLiteral("/blob"), [&](const ServiceRequest &request) {
        const ServiceReply reply = ServiceReply::file(request, data);
        served = reply.body().size();
        return stall ? reply.stallAfter(halfBytes) : reply;
    });

    TestServices::Options options;
    options.serviceAddress = service.baseUrl();
    const QString destination = AppPaths::dataDir() + QStringLiteral("/bench/book.bin");
    BackgroundTransferManager::Download download;
    download.call.url = service.url(QStringLiteral("/blob"));
    download.call.token = ServiceCall::Token::None;
    download.call.accept.clear();
    download.destination = destination;
    download.expectedSha256 = digest;
    download.expectedByteSize = fileBytes;
    download.fileId = QStringLiteral("bench-file");

    // Cuts the download at half in one root, then resumes it in the next;
    // the time of the resumed half, or a negative figure when it failed.
    const auto cutAndResume = [&](BackgroundTransferManager::Download job) -> double {
        QFile::remove(job.destination);
        stall = true;
        {
            TestServices first(home, options);
            auto cut = first->transfers().downloadFile(job);
            if (!bench::waitFor(
                    [&] {
                        return QFileInfo(job.destination + QStringLiteral(".partial")).size()
                            >= halfBytes;
                    },
                    600'000))
                return -1;
        } // the root and its transfer session end here
        stall = false;
        TestServices second(home, options);
        QElapsedTimer timer;
        timer.start();
        const std::optional<Expected<void>> resumed
            = bench::runToEnd(second->transfers().downloadFile(job));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        return resumed && *resumed ? ms : -1;
    };
    // Rounds of the three, their order turned each round so that neither
    // side always runs first (on a warmer cache or a quieter machine); the
    // figures are each side's median.
    constexpr int rounds = 5;
    BackgroundTransferManager::Download unchecked = download;
    unchecked.expectedSha256.reset();
    unchecked.fileId = QStringLiteral("bench-unchecked");
    QNetworkAccessManager network;
    const QString plainPath = AppPaths::tempDir() + QStringLiteral("/plain.bin");
    const auto plainOnce = [&]() -> double {
        QFile::remove(plainPath);
        QElapsedTimer timer;
        timer.start();
        const std::optional<qint64> plain
            = bench::runToEnd(plainRest(network, service.url(QStringLiteral("/blob")), plainPath));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        return plain && *plain == fileBytes - halfBytes ? ms : -1;
    };
    std::vector<double> resumedRuns, uncheckedRuns, plainRuns, ratios;
    qint64 resumedBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        double resumedMs = 0, uncheckedMs = 0, plainMs = 0;
        if (round % 2 == 0) {
            resumedMs = cutAndResume(download);
            resumedBytes = served;
            uncheckedMs = cutAndResume(unchecked);
            stall = false;
            plainMs = plainOnce();
        } else {
            stall = false;
            plainMs = plainOnce();
            uncheckedMs = cutAndResume(unchecked);
            resumedMs = cutAndResume(download);
            resumedBytes = served;
        }
        if (resumedMs < 0 || uncheckedMs < 0) {
            std::fprintf(stderr, "the resumed download failed\n");
            return 1;
        }
        if (plainMs < 0) {
            std::fprintf(stderr, "the plain fetch failed\n");
            return 1;
        }
        std::printf("  round %d: resumed %.1f ms, unchecked %.1f ms, floor %.1f ms, ratio %.2f\n",
                    round + 1, resumedMs, uncheckedMs, plainMs, resumedMs / plainMs);
        resumedRuns.push_back(resumedMs);
        uncheckedRuns.push_back(uncheckedMs);
        plainRuns.push_back(plainMs);
        ratios.push_back(resumedMs / plainMs);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };

    std::printf(
        "resumed download of a 256 MiB file cut at half (medians of %d alternating rounds)\n",
        rounds);
    std::printf("  resumed: %lld bytes fetched, %.1f ms (with the SHA-256 check and rename)\n",
                static_cast<long long>(resumedBytes), median(resumedRuns));
    std::printf("  unchecked: the same without the SHA-256 check, %.1f ms\n",
                median(uncheckedRuns));
    std::printf("  floor:   %lld bytes fetched, %.1f ms (plain GET of the rest)\n",
                static_cast<long long>(fileBytes - halfBytes), median(plainRuns));
    std::printf(
        "  ratio:   %.2f (median of the rounds' ratios; target <= 1.1), %.2f (of the medians)\n",
        median(ratios), median(resumedRuns) / median(plainRuns));
    return 0;
}
