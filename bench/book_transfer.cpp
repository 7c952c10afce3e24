// A 200 MB book file up and down through the sync client (multipart upload
// of 8 MiB parts, completion, then the direct download with its checks),
// beside the same bytes moved with plain QNetworkAccessManager PUTs and a GET
// to the same double, plus one SHA-256 pass over the file: the client's cost
// over the bare transfer; then the same original arriving as a book of the
// account through the sync engine (downloadBook: the pull, the file list,
// the parallel download with its checks and the install), beside plain GETs
// of the same bytes plus one SHA-256 pass, with the GUI thread's longest
// stall meanwhile; then a 200 MB book of this library published to the
// account (publishBookFiles: the hash, the multipart upload of the original
// and the content, the book's records) beside plain PUTs of the same bytes
// in 8 MiB parts plus one SHA-256 pass. These run on the system clock, so
// the client's requests to the service wait for their turns at the limiter
// (0.75 s apart); the figures show the time they waited apart.
//
// Then a library's first sync from one device to another: 200 generated
// EPUBs (100 kB to 2 MB of text, each with a cover and a vector index)
// imported on device A, whose sync run publishes them to the account, then
// device B's first sync run until every book is readable there, its files
// downloaded and checked. Beside it the floor: the same files PUT in 8 MiB
// parts and GET back with plain requests to the same double, plus one
// SHA-256 pass over their bytes. Thousands of service requests would wait
// 0.75 s each at the limiter (most of an hour), so here the limiter's clock
// skips its waits and sums them: the figures give the runs with and without
// that spacing, and the floor with and without the same spacing of the
// requests the runs sent.
//
//   bench_book_transfer [--books N] [--only large|library]
//
// --books sets the library's size (200), --only runs one half.

#include "BenchService.h"
#include "BenchTiming.h"
#include "DigestVectors.h"
#include "GeneratedEpub.h"
#include "SyncFileRoutes.h"
#include "SyncServiceState.h"
#include "TestHome.h"
#include "TestServices.h"
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncRun.h"
#include "sync/engine/AccountSyncTurnOn.h"

#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "import/LocalReadingImporter.h"
#include "library/store/BookFiles.h"
#include "library/store/BookIOActor.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Sha256.h"
#include "platform/SystemClock.h"
#include "retrieval/BookChunker.h"
#include "service/BookContentResponse.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/journal/AccountSyncJournal.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <QCoroNetworkReply>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace folivo;

namespace {

constexpr qint64 fileBytes = 200'000'000;

// The same bytes as an upload's parts, PUT one after another to storage
// that checks nothing.
QCoro::Task<bool> plainPuts(QNetworkAccessManager &network, const ServiceDouble &service,
                            QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    for (qint64 part = 1; !file.atEnd(); ++part) {
        QNetworkRequest request(service.url(QStringLiteral("/plain/parts/%1").arg(part)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply *reply = network.put(request, file.read(AccountSyncClient::partSize));
        co_await reply;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || reply->rawHeader("ETag").isEmpty())
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> plainTransfer(QNetworkAccessManager &network, const ServiceDouble &service,
                                QString path, QString copy)
{
    if (!co_await plainPuts(network, service, path))
        co_return false;
    QNetworkReply *reply = network.get(QNetworkRequest(service.url(QStringLiteral("/plain/file"))));
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly))
        co_return false;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
    co_await reply;
    out.write(reply->readAll());
    reply->deleteLater();
    out.close();
    co_return reply->error() == QNetworkReply::NoError;
}

// The longest single event the GUI thread handled and whose it was: what a
// stall of the arrival is made of.
class EventTimingApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0 || !m_timing)
            return QCoreApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 startedNs = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        const QByteArray receiverClass = receiver->metaObject()->className();
        const int type = int(event->type());
        // Before delivery: a deferred delete ends the receiver.
        const bool ofTheDouble = servesTheDouble(receiver);
        const bool done = QCoreApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --m_depth;
        if (ofTheDouble) {
            m_doubleLongestNs = std::max(m_doubleLongestNs, ns);
        } else if (ns > m_longestNs) {
            m_longestNs = ns;
            m_longestStartNs = startedNs;
            m_longest = receiverClass + " event " + QByteArray::number(type);
        }
        return done;
    }
    void startTiming()
    {
        m_timing = true;
        m_longestNs = 0;
        m_doubleLongestNs = 0;
    }
    // The service double runs on this thread too; its own events (writing
    // the file's bytes into its sockets) are no part of the client's stall.
    double doubleLongestMs() const { return double(m_doubleLongestNs) / 1e6; }
    void stopTiming() { m_timing = false; }
    double longestMs() const { return double(m_longestNs) / 1e6; }
    // On the monotonic clock, for a profile's timeline.
    QByteArray longest() const
    {
        return m_longest + ", from " + QByteArray::number(double(m_longestStartNs) / 1e9, 'f', 4)
            + " s";
    }

private:
    static bool servesTheDouble(const QObject *receiver)
    {
        for (const QObject *o = receiver; o; o = o->parent()) {
            if (o->inherits("folivo::ServiceConnection") || o->inherits("folivo::ServiceDouble"))
                return true;
        }
        return false;
    }

    int m_depth = 0;
    qint64 m_doubleLongestNs = 0;
    bool m_timing = false;
    qint64 m_longestNs = 0;
    qint64 m_longestStartNs = 0;
    QByteArray m_longest;
};

// Lets the limiter's last turn lapse, so that a measurement starts as a
// book's arrival on a quiet device does, not a few milliseconds after this
// process's previous request.
void letLimiterTurnLapse() { QTest::qWait(int(AccountSyncRequestLimiter::interval.count()) + 50); }

// The clock of the bench's request limiters: it measures the time the
// limiter made requests wait for their turns. Waiting, it sleeps for real
// and counts the time at least one request waited (two waiting at once
// count once); skipping, it moves its own time on at once instead and sums
// what it skipped, so thousands of requests take no hour and the sum is the
// spacing they would have waited.
class LimiterClock : public Clock
{
public:
    enum class Mode { Wait, Skip };
    explicit LimiterClock(Mode mode)
        : m_mode(mode)
    {
    }

    QDateTime now() const override { return QDateTime::currentDateTimeUtc().addMSecs(m_skippedMs); }
    qint64 waitedMs() const
    {
        if (m_mode == Mode::Skip)
            return m_skippedMs;
        return m_waitedMs + (m_sleepers > 0 ? m_waiting.elapsed() : 0);
    }

protected:
    QCoro::Task<bool> doSleep(std::chrono::milliseconds duration, CancellationToken token) override
    {
        if (token.isCancelled())
            co_return false;
        if (m_mode == Mode::Skip) {
            m_skippedMs += std::max<qint64>(0, duration.count());
            co_return true;
        }
        if (m_sleepers++ == 0)
            m_waiting.start();
        const bool slept = co_await m_real.sleepFor(duration, token);
        if (--m_sleepers == 0)
            m_waitedMs += m_waiting.elapsed();
        co_return slept;
    }

private:
    Mode m_mode;
    SystemClock m_real;
    qint64 m_skippedMs = 0;
    qint64 m_waitedMs = 0;
    int m_sleepers = 0;
    QElapsedTimer m_waiting;
};

// The GUI thread's longest stall meanwhile, and the longest single events of
// the client and of the in-process double that make it up.
void printStall(double stallMs, const EventTimingApplication &app)
{
    std::printf("  GUI thread's longest stall: %.1f ms; its longest event of the client %.1f ms "
                "(%s), of the in-process double %.1f ms\n",
                stallMs, app.longestMs(), app.longest().constData(), app.doubleLongestMs());
}

// Requests to the service, not its storage's: the ones the limiter spaces.
int serviceRequestCount(const QList<ServiceRequest> &log)
{
    return int(std::count_if(log.cbegin(), log.cend(), [](const ServiceRequest &r) {
        return r.path.startsWith(QLatin1String("/api/"));
    }));
}

// A service request's endpoint below the sync interface, ids replaced:
// "uploads/{id}/parts".
QString endpointOf(const QString &path)
{
    QStringList parts = path.section(QLatin1Char('?'), 0, 0).split(QLatin1Char('/'));
    // "", "api", "sync", "v1", endpoint...
    parts = parts.mid(parts.value(2) == QLatin1String("sync") ? 4 : 1);
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        const QString &collection = parts.at(i - 1);
        if (collection == QLatin1String("uploads") || collection == QLatin1String("books")
            || collection == QLatin1String("files"))
            parts[i] = QStringLiteral("{id}");
    }
    return parts.join(QLatin1Char('/'));
}

// One client figure beside its plain peer: the time, the service requests
// and what of the time the limiter's spacing took, and the ratios.
struct Comparison
{
    const char *client;
    QByteArray detail; // said first in the client's parentheses
    double clientMs;
    int serviceRequests;
    double limiterMs;
    const char *plain;
    double plainMs;
    // The double's own SHA-256 check of an upload, which the plain peer's
    // storage does not make; 0: none in this figure.
    double verificationMs = 0;
};

void printComparison(const Comparison &c)
{
    std::printf("  %s: %.0f ms (%s%d service requests, %.0f ms of it the limiter's spacing)\n",
                c.client, c.clientMs, c.detail.constData(), c.serviceRequests, c.limiterMs);
    std::printf("  %s: %.0f ms\n", c.plain, c.plainMs);
    std::printf("  ratio %.2f (target <= 1.3); without the limiter's spacing %.2f",
                c.clientMs / c.plainMs, (c.clientMs - c.limiterMs) / c.plainMs);
    if (c.verificationMs > 0)
        std::printf("; without it and the double's verification %.2f",
                    (c.clientMs - c.limiterMs - c.verificationMs) / c.plainMs);
    std::printf("\n");
}

} // namespace

namespace {

// The 200 MB file's transfers, arrival and publication.
int largeFileCases(EventTimingApplication &app)
{
    TestHome home;
    const std::unique_ptr<bench::BenchService> started
        = bench::startedService({ QStringLiteral("bench-device") });
    if (!started)
        return 1;
    ServiceDouble &service = started->service;
    const QString token = started->tokens.at(0);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("book.pdf"));
    QByteArray bytes(fileBytes, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < fileBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != fileBytes) {
            std::fprintf(stderr, "the book file could not be written\n");
            return 1;
        }
    }
    service.on("PUT", QStringLiteral("/plain/parts/{n}"), [](const ServiceRequest &request) {
        return ServiceReply::status(200).withHeader("ETag",
                                                    QByteArray::number(request.body.size()));
    });
    service.on("GET", QStringLiteral("/plain/file"),
               [&bytes](const ServiceRequest &) { return ServiceReply::raw(200, bytes); });

    TestServices::Options options;
    options.serviceAddress = service.baseUrl();
    // Signed in as the account, for the book's arrival at the end.
    options.signedIn = true;
    options.userId = started->user;
    options.token = token;
    options.deviceId = QStringLiteral("bench-device");
    TestServices root(home, options);
    // Waits for real, and sums what the limiter made each case wait.
    LimiterClock limiterClock(LimiterClock::Mode::Wait);
    AccountSyncRequestLimiter limiter(limiterClock);
    AccountSyncClient client(root->transport(), limiter);

    // The plain peer: PUT the parts, GET the file, hash it once.
    QElapsedTimer plainTimer;
    plainTimer.start();
    const QString plainCopy = dir.filePath(QStringLiteral("plain-copy.pdf"));
    const bool plainOk
        = *bench::runToEnd(plainTransfer(root->network(), service, source, plainCopy));
    const Expected<FileDigest> plainDigest = sha256HexOfFile(plainCopy);
    const double plainMs = double(plainTimer.nsecsElapsed()) / 1e6;
    if (!plainOk || !plainDigest) {
        std::fprintf(stderr, "the plain transfer failed\n");
        return 1;
    }
    service.clearRequests();

    // The client: upload, then download to a fresh destination.
    const qint64 waitedBefore = limiterClock.waitedMs();
    QElapsedTimer clientTimer;
    clientTimer.start();
    AccountSyncResult<AccountSyncFile> uploaded = *bench::runToEnd(
        client.uploadFile(source, QStringLiteral("book.pdf"), QStringLiteral("bench-book"),
                          QStringLiteral("original"), std::nullopt, std::nullopt, token, true, {},
                          CancellationToken(), std::nullopt));
    const double uploadMs = double(clientTimer.nsecsElapsed()) / 1e6;
    if (!uploaded) {
        std::fprintf(stderr, "the upload failed: %s\n",
                     qPrintable(uploaded.failure().error.toString()));
        return 1;
    }
    const QString destination = dir.filePath(QStringLiteral("downloaded/book.pdf"));
    const AccountSyncResult<AccountSyncClient::Downloaded> downloaded
        = *bench::runToEnd(client.downloadFile(uploaded.value(), destination, token,
                                               AccountSyncClient::Progress(), CancellationToken()));
    const double clientMs = double(clientTimer.nsecsElapsed()) / 1e6;
    if (!downloaded) {
        std::fprintf(stderr, "the download failed: %s\n",
                     qPrintable(downloaded.failure().error.toString()));
        return 1;
    }
    // One SHA-256 pass over the file, as the double spends one verifying the
    // completed upload (the plain peer's storage checks nothing).
    QElapsedTimer hashTimer;
    hashTimer.start();
    (void)QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    const double hashMs = double(hashTimer.nsecsElapsed()) / 1e6;
    std::printf("book_transfer: %.0f MB up and down\n", fileBytes / 1e6);
    printComparison({ "client",
                      QByteArray("upload ") + QByteArray::number(uploadMs, 'f', 0)
                          + " ms, download " + QByteArray::number(clientMs - uploadMs, 'f', 0)
                          + " ms; ",
                      clientMs, serviceRequestCount(service.requests()),
                      double(limiterClock.waitedMs() - waitedBefore),
                      "plain QNetworkAccessManager PUT/GET + one SHA-256 pass", plainMs, hashMs });
    std::printf("  one SHA-256 pass: %.0f ms (the client takes two, the digest before the upload "
                "and the check after the download; the double one, verifying the upload)\n",
                hashMs);

    // --- The same original as a book of the account arriving here.
    const QString bookId = QStringLiteral("user-00000000000000be");
    BookContentResponse content;
    content.book.id = bookId;
    content.book.source = BookSource::User;
    content.book.title = QStringLiteral("A large book");
    content.book.author = QStringLiteral("Bench");
    content.book.format = QStringLiteral("txt");
    const QString contentFile = dir.filePath(QStringLiteral("content.json"));
    {
        QFile file(contentFile);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QJsonDocument(content.toJson()).toJson(QJsonDocument::Compact)) < 0)
            return 1;
    }
    AccountSyncResult<AccountSyncFile> contentUploaded = *bench::runToEnd(client.uploadFile(
        contentFile, QStringLiteral("content"), bookId, QStringLiteral("content"), std::nullopt,
        std::nullopt, token, true, {}, CancellationToken(), std::nullopt));
    AccountSyncResult<AccountSyncFile> originalUploaded = *bench::runToEnd(client.uploadFile(
        source, QStringLiteral("book.txt"), bookId, QStringLiteral("original"), std::nullopt,
        std::nullopt, token, true, {}, CancellationToken(), std::nullopt));
    if (!contentUploaded || !originalUploaded) {
        std::fprintf(stderr, "the book's upload failed\n");
        return 1;
    }
    service.sync().applyOperation(
        started->user,
        QJsonObject { { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                      { "kind", "book" },
                      { "id", bookId },
                      { "baseRevision", 0 },
                      { "action", "upsert" },
                      { "payload",
                        QJsonObject { { "title", "A large book" },
                                      { "format", "txt" },
                                      { "originalFileId", originalUploaded->id },
                                      { "contentFileId", contentUploaded->id } } } });

    root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    root->defaults().setValue(AccountSyncStorage::syncConsentKey(started->user), true);
    root->syncRecorder().accountChanged();
    AccountSyncCoordinator &engine = root->library().syncCoordinator;
    engine.turnOn().setSyncClient(&client, [token] { return std::optional<QString>(token); });

    // The GUI thread's longest gap between two turns of a 1 ms timer.
    QElapsedTimer tick;
    qint64 longestStallNs = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestStallNs = std::max(longestStallNs, tick.nsecsElapsed());
        tick.restart();
    });
    service.clearRequests();
    letLimiterTurnLapse();
    const qint64 arrivalWaitedBefore = limiterClock.waitedMs();
    QElapsedTimer arrivalTimer;
    arrivalTimer.start();
    tick.start();
    beat.start();
    app.startTiming();
    const Expected<void> arrived = *bench::runToEnd(engine.bookFiles().downloadBook(bookId));
    app.stopTiming();
    beat.stop();
    const double arrivalMs = double(arrivalTimer.nsecsElapsed()) / 1e6;
    // The bytes are random, no text a reader would open: the original in
    // its place, whole, is what counts here.
    const Expected<QString> placed = localBookFilePath(bookId, QStringLiteral("txt"));
    if (!arrived || !placed || QFileInfo(*placed).size() != fileBytes) {
        std::fprintf(stderr, "the book did not arrive: %s\n",
                     arrived ? "no original" : qPrintable(arrived.error().toString()));
        return 1;
    }
    const QList<ServiceRequest> arrivalLog = service.requests();
    QStringList arrivalPaths;
    for (const ServiceRequest &r : arrivalLog) {
        if (r.path.startsWith(QLatin1String("/api/")))
            arrivalPaths.append(
                r.path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), 4));
    }
    const double arrivalWaitedMs = double(limiterClock.waitedMs() - arrivalWaitedBefore);

    // The plain peer: GET the same two files, hash them once.
    QElapsedTimer plainGetTimer;
    plainGetTimer.start();
    const QString plainGot = dir.filePath(QStringLiteral("plain-got.txt"));
    {
        QNetworkReply *reply
            = root->network().get(QNetworkRequest(service.url(QStringLiteral("/plain/file"))));
        QFile out(plainGot);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 600000);
        out.write(reply->readAll());
        reply->deleteLater();
    }
    (void)sha256HexOfFile(plainGot);
    (void)sha256HexOfFile(contentFile);
    const double plainGetMs = double(plainGetTimer.nsecsElapsed()) / 1e6;

    std::printf("book arrival: downloadBook of a %.0f MB original with its content\n",
                fileBytes / 1e6);
    printComparison({ "downloadBook",
                      {},
                      arrivalMs,
                      serviceRequestCount(arrivalLog),
                      arrivalWaitedMs,
                      "plain GET + one SHA-256 pass",
                      plainGetMs });
    std::printf("  service requests: %s\n", qPrintable(arrivalPaths.join(QStringLiteral(", "))));
    printStall(double(longestStallNs) / 1e6, app);

    // --- A 200 MB book of this library going to the account.
    const QString publishedId = QStringLiteral("user-00000000000000bf");
    {
        BookContentResponse local;
        local.book.id = publishedId;
        local.book.source = BookSource::User;
        local.book.title = QStringLiteral("A large book to publish");
        local.book.author = QStringLiteral("Bench");
        local.book.format = QStringLiteral("txt");
        local.book.fileName = QStringLiteral("large.txt");
        if (!LocalBookStore::saveContent(local)) {
            std::fprintf(stderr, "the local book could not be stored\n");
            return 1;
        }
        const Expected<QString> originalPath
            = localBookFilePath(publishedId, QStringLiteral("txt"));
        QFile original(originalPath ? *originalPath : QString());
        if (!originalPath || !original.open(QIODevice::WriteOnly)
            || original.write(bytes) != fileBytes) {
            std::fprintf(stderr, "the local book's original could not be written\n");
            return 1;
        }
    }
    // The plain peer: the same bytes PUT in 8 MiB parts, hashed once.
    QElapsedTimer plainPutTimer;
    plainPutTimer.start();
    const bool plainPut = *bench::runToEnd(plainPuts(root->network(), service, source));
    (void)Sha256::digest(bytes);
    const double plainPutMs = double(plainPutTimer.nsecsElapsed()) / 1e6;
    if (!plainPut) {
        std::fprintf(stderr, "the plain PUTs failed\n");
        return 1;
    }
    service.clearRequests();
    longestStallNs = 0;
    const qint64 publishWaitedBefore = limiterClock.waitedMs();
    QElapsedTimer publishTimer;
    publishTimer.start();
    tick.start();
    beat.start();
    app.startTiming();
    const AccountSyncResult<AccountSyncBookFiles::BookFilesPublished> publishedBook
        = *bench::runToEnd(engine.bookFiles().publishBookFiles(publishedId, started->user, token));
    app.stopTiming();
    beat.stop();
    const double publishMs = double(publishTimer.nsecsElapsed()) / 1e6;
    if (!publishedBook || !engine.journalKeeper().state().migratedBooks.contains(publishedId)) {
        std::fprintf(stderr, "the book was not published: %s\n",
                     publishedBook ? "not done"
                                   : qPrintable(publishedBook.failure().error.toString()));
        return 1;
    }
    const QList<ServiceRequest> publishLog = service.requests();
    QStringList publishPaths;
    for (const ServiceRequest &r : publishLog) {
        if (r.path.startsWith(QLatin1String("/api/")))
            publishPaths.append(endpointOf(r.path));
    }
    std::printf("book publishing: publishBookFiles of a %.0f MB original with its content\n",
                fileBytes / 1e6);
    printComparison({ "publishBookFiles",
                      {},
                      publishMs,
                      serviceRequestCount(publishLog),
                      double(limiterClock.waitedMs() - publishWaitedBefore),
                      "plain PUTs in 8 MiB parts + one SHA-256 pass",
                      plainPutMs,
                      hashMs });
    std::printf("  service requests: %s\n", qPrintable(publishPaths.join(QStringLiteral(", "))));
    printStall(double(longestStallNs) / 1e6, app);
    return 0;
}

} // namespace

// ---- A library's first sync from device A to device B --------------------------------------

namespace {

const QString libraryModelId = QStringLiteral("bench-embed");
constexpr int libraryDimension = 384;

// The words the generated books are made of; each book draws its own text.
const QStringList &libraryWords()
{
    static const QStringList words
        = QStringLiteral("the tide came over the flats at evening and gulls rose from the salt "
                         "marsh while the keeper walked the causeway with a lantern counting "
                         "posts that marked the channel through reeds where water ran quiet "
                         "harbour boats leaned against moorings letters arrived late winter "
                         "orchard ladder bell ferry island weather map lighthouse ledger")
              .split(QLatin1Char(' '));
    return words;
}

// A cover of the book's own colours, with a band of noise so covers differ
// in size as real ones do.
QByteArray libraryCover(int index)
{
    QImage image(360, 540, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 47) % 360, 120, 200));
    QRandomGenerator rng(quint32(index) + 7);
    const int band = 20 + int(rng.bounded(60));
    for (int y = 0; y < band; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(200 + y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = rng.generate() | 0xFF000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An EPUB of about `textBytes` bytes of text in chapters of about 64 kB,
// with a cover: the book `index` of the library.
QByteArray libraryEpub(int index, qint64 textBytes)
{
    const QStringList &words = libraryWords();
    QRandomGenerator rng(quint32(index) * 2654435761u + 1);
    QList<QPair<QString, QByteArray>> entries = bench::epubLeadEntries();
    constexpr qint64 chapterBytes = 64 * 1024;
    const int chapters = int(std::max<qint64>(1, textBytes / chapterBytes));
    QString manifest
        = QStringLiteral("<item id=\"cover-image\" href=\"cover.png\" media-type=\"image/png\"/>");
    QString spine;
    QList<QPair<QString, QByteArray>> documents;
    for (int c = 1; c <= chapters; ++c) {
        manifest
            += QStringLiteral(
                   "<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                   .arg(c);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
        QString body = QStringLiteral("<h1>Chapter %1</h1>").arg(c);
        while (body.size() < chapterBytes) {
            body += QStringLiteral("<p>");
            const int n = 40 + int(rng.bounded(80));
            for (int w = 0; w < n; ++w)
                body += words.at(int(rng.bounded(words.size()))) + QLatin1Char(' ');
            body += QStringLiteral(".</p>");
        }
        documents.append({ QStringLiteral("OEBPS/c%1.xhtml").arg(c),
                           QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html "
                                          "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1"
                                          "</title></head><body>%2</body></html>")
                               .arg(c)
                               .arg(body)
                               .toUtf8() });
    }
    entries.append(
        { QStringLiteral("OEBPS/content.opf"),
          QStringLiteral(
              "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" version=\"2.0\"><metadata>"
              "<dc:title>Book %1 of the shelf</dc:title><dc:creator>Author %2</dc:creator>"
              "<dc:language>en</dc:language><meta name=\"cover\" content=\"cover-image\"/>"
              "</metadata><manifest>%3</manifest><spine>%4</spine></package>")
              .arg(index)
              .arg(index % 37)
              .arg(manifest, spine)
              .toUtf8() });
    entries.append({ QStringLiteral("OEBPS/cover.png"), libraryCover(index) });
    entries += documents;
    return bench::storedZip(entries);
}

// The text size of book `index` of `count`: from 100 kB to 2 MB, spread
// evenly on a log scale and shuffled over the library.
qint64 libraryTextBytes(int index, int count)
{
    const int place = count > 1 ? (index * 37) % count : 0;
    const double fraction = count > 1 ? double(place) / double(count - 1) : 0.5;
    return qint64(100'000.0 * std::pow(20.0, fraction));
}

// A device of the account: a root over a home of its own, signed in, with
// the account's storage active, sync consented and the journal loaded.
std::unique_ptr<TestServices> libraryDevice(const bench::BenchService &started, int device)
{
    TestServices::Options options;
    options.serviceAddress = started.service.baseUrl();
    options.signedIn = true;
    options.userId = started.user;
    options.token = started.tokens.at(device);
    options.deviceId = device == 0 ? QStringLiteral("device-a") : QStringLiteral("device-b");
    auto root = std::make_unique<TestServices>(options);
    (*root)->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    (*root)->defaults().setValue(AccountSyncStorage::syncConsentKey(started.user), true);
    if (const Expected<QString> loaded = (*root)->syncRecorder().loadCurrentAccount(); !loaded) {
        std::fprintf(stderr, "no journal: %s\n", qPrintable(loaded.error().toString()));
        return nullptr;
    }
    return root;
}

// Imports the generated book into this device's library as the importer
// does, then gives it a vector index and the manifest describing it, as
// processing leaves a book: its id, or an empty text.
QString importLibraryBook(const QString &path, const QString &fileName)
{
    const Expected<QString> imported = LocalReadingImporter::importFile(path, fileName);
    if (!imported) {
        std::fprintf(stderr, "%s was not imported: %s\n", qPrintable(fileName),
                     qPrintable(imported.error().toString()));
        return {};
    }
    const QString bookId = *imported;
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content)
        return {};
    const QList<BookChunk> chunks = BookChunker::chunk(*content);
    std::vector<float> vectors;
    vectors.reserve(size_t(chunks.size()) * libraryDimension);
    for (const BookChunk &chunk : chunks) {
        const std::vector<float> row = DigestVectors::embed(chunk.text, libraryDimension);
        vectors.insert(vectors.end(), row.begin(), row.end());
    }
    LocalBookStore::setModelId(bookId, libraryModelId);
    const std::optional<Expected<void>> indexed = bench::runToEnd(LocalBookStore::writeIndex(
        bookId, chunks, std::move(vectors), { .modelId = libraryModelId }));
    if (!indexed || !*indexed || !LocalBookStore::hasCurrentVectorIndex(bookId)) {
        std::fprintf(stderr, "the index of %s was not written\n", qPrintable(fileName));
        return {};
    }
    BundleManifest manifest;
    manifest.formatVersion = BundleManifest::CurrentFormatVersion;
    manifest.bookId = bookId;
    manifest.vectors = BundleManifest::VectorInfo { libraryModelId, libraryDimension, 2,
                                                    QStringLiteral("2026-12-01T10:00:00Z") };
    manifest.title = content->book.title;
    manifest.author = content->book.author;
    manifest.format = content->book.format;
    LocalBookStore::writeManifest(manifest, bookId);
    return bookId;
}

// The device's sync engine on a client of its own whose limiter skips its
// waits (and sums them), for as long as this lives.
struct SkippingSyncClient
{
    LimiterClock clock { LimiterClock::Mode::Skip };
    AccountSyncRequestLimiter limiter { clock };
    AccountSyncClient client;
    AccountSyncCoordinator &engine;

    SkippingSyncClient(AppServices &root, const QString &token)
        : client(root.transport(), limiter)
        , engine(root.library().syncCoordinator)
    {
        engine.turnOn().setSyncClient(&client, [token] { return std::optional<QString>(token); });
    }
    ~SkippingSyncClient() { engine.turnOn().setSyncClient(nullptr, {}); }
    Q_DISABLE_COPY_MOVE(SkippingSyncClient)
};

// Whether every book of the library is migrated on the engine's device.
bool allMigrated(const AccountSyncCoordinator &engine, const QMap<QString, QString> &books)
{
    const QSet<QString> &migrated = engine.journalKeeper().state().migratedBooks;
    if (migrated.size() < books.size())
        return false;
    for (auto it = books.cbegin(); it != books.cend(); ++it) {
        if (!migrated.contains(it.key()))
            return false;
    }
    return true;
}

// The service requests a run sent, by endpoint, and how many.
struct RequestTally
{
    QMap<QString, int> byEndpoint;
    int total = 0;

    void count(const ServiceRequest &request)
    {
        if (!request.path.startsWith(QLatin1String("/api/")))
            return;
        ++byEndpoint[endpointOf(request.path)];
        ++total;
    }
    QString perBook(int books) const
    {
        QStringList parts;
        for (auto it = byEndpoint.cbegin(); it != byEndpoint.cend(); ++it)
            parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(double(*it) / books, 0, 'f', 2));
        return parts.join(QStringLiteral(", "));
    }
};

// What a device's run had done when every book had reached the account
// (A) or become readable (B), and when the run ended.
struct RunFigures
{
    double reachedMs = -1;
    qint64 reachedSpacingMs = 0;
    RequestTally reached;
    double endedMs = 0;
    qint64 endedSpacingMs = 0;
    RequestTally ended;
};

// Runs a device's sync run to its end, noting the moment `reached` first
// holds. The double's log is emptied as it goes (the tally keeps the
// count): it would otherwise hold every uploaded byte once more.
RunFigures runDeviceSync(AccountSyncCoordinator &engine, ServiceDouble &service,
                         const LimiterClock &limiterClock, const std::function<bool()> &reached,
                         bool *ok)
{
    RunFigures figures;
    QObject tallying;
    QObject::connect(&service, &ServiceDouble::requestReceived, &tallying,
                     [&figures](const ServiceRequest &request) { figures.ended.count(request); });
    const qint64 spacingBefore = limiterClock.waitedMs();
    std::optional<Expected<QList<LibraryBook>>> result;
    QElapsedTimer timer;
    timer.start();
    {
        auto running = ClockDriver::storeInto(engine.run().runSyncBody(false), &result);
        while (!result) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            service.clearRequests();
            if (figures.reachedMs < 0 && reached()) {
                figures.reachedMs = double(timer.nsecsElapsed()) / 1e6;
                figures.reachedSpacingMs = limiterClock.waitedMs() - spacingBefore;
                figures.reached = figures.ended;
            }
        }
    }
    figures.endedMs = double(timer.nsecsElapsed()) / 1e6;
    figures.endedSpacingMs = limiterClock.waitedMs() - spacingBefore;
    if (figures.reachedMs < 0 && reached()) {
        figures.reachedMs = figures.endedMs;
        figures.reachedSpacingMs = figures.endedSpacingMs;
        figures.reached = figures.ended;
    }
    *ok = *result && figures.reachedMs >= 0;
    if (!*result)
        std::fprintf(stderr, "the sync run failed: %s\n", qPrintable(result->error().toString()));
    return figures;
}

// The floor: every file the account holds PUT in 8 MiB parts and GET back
// with plain requests, and one SHA-256 pass over the bytes that came back.
QCoro::Task<bool> plainLibraryTransfer(QNetworkAccessManager &network, const ServiceDouble &service,
                                       QStringList fileIds, const SyncFileState *files)
{
    for (const QString &id : std::as_const(fileIds)) {
        const QByteArray bytes = files->files.value(id).bytes;
        // An empty file is one empty part, as the upload sends it.
        qint64 offset = 0;
        for (qint64 part = 1; part == 1 || offset < bytes.size(); ++part) {
            QNetworkRequest request(service.url(QStringLiteral("/plain/parts/%1").arg(part)));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
            QNetworkReply *reply
                = network.put(request, bytes.mid(offset, AccountSyncClient::partSize));
            co_await reply;
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError || reply->rawHeader("ETag").isEmpty())
                co_return false;
            offset += AccountSyncClient::partSize;
        }
        QNetworkReply *reply
            = network.get(QNetworkRequest(service.url(QStringLiteral("/plain/files/") + id)));
        co_await reply;
        reply->deleteLater();
        const QByteArray got = reply->readAll();
        if (reply->error() != QNetworkReply::NoError || got.size() != bytes.size())
            co_return false;
        (void)Sha256::digest(got);
    }
    co_return true;
}

int librarySync(EventTimingApplication &app, int books)
{
    const std::unique_ptr<bench::BenchService> started
        = bench::startedService({ QStringLiteral("device-a"), QStringLiteral("device-b") });
    if (!started)
        return 1;
    ServiceDouble &service = started->service;
    const QString user = started->user;
    SyncFileState &stored = service.sync().files;
    // Room for the library (the double's default is a 5 GiB account).
    stored.quotaBytes = qint64(64) << 30;
    service.on("PUT", QStringLiteral("/plain/parts/{n}"), [](const ServiceRequest &request) {
        return ServiceReply::status(200).withHeader("ETag",
                                                    QByteArray::number(request.body.size()));
    });
    service.on("GET", QStringLiteral("/plain/files/{id}"),
               [&stored](const ServiceRequest &request) {
                   return ServiceReply::raw(200, stored.files.value(request.capture("id")).bytes);
               });

    QTemporaryDir made;
    // The original's digest of each book, to check B's copies by.
    QMap<QString, QString> originals;

    // --- A: the library imported, then its first sync run.
    RunFigures published;
    {
        std::unique_ptr<TestServices> a = libraryDevice(*started, 0);
        if (!a)
            return 1;
        QElapsedTimer importTimer;
        importTimer.start();
        qint64 originalBytes = 0;
        for (int i = 0; i < books; ++i) {
            const QString fileName
                = QStringLiteral("shelf-%1.epub").arg(i, 3, 10, QLatin1Char('0'));
            const QString path = made.filePath(fileName);
            const QByteArray epub = libraryEpub(i, libraryTextBytes(i, books));
            if (!bench::writeFile(path, epub))
                return 1;
            const QString bookId = importLibraryBook(path, fileName);
            if (bookId.isEmpty())
                return 1;
            originals.insert(bookId, Sha256::hex(epub));
            originalBytes += epub.size();
        }
        if (originals.size() != books) {
            std::fprintf(stderr, "two generated books had the same id\n");
            return 1;
        }
        std::fprintf(stderr,
                     "library: %d books (%.0f MB of EPUB) imported and indexed on A in %.1f s\n",
                     books, double(originalBytes) / 1e6, double(importTimer.elapsed()) / 1000.0);
        // What the import's notices set going settles first.
        QTest::qWait(200);

        AccountSyncCoordinator &engine = (*a)->library().syncCoordinator;
        const SkippingSyncClient client(a->root(), started->tokens.at(0));
        // Every book's final record is published, nothing left queued.
        const auto inAccount = [&engine, &originals] {
            return engine.journalKeeper().state().pending.isEmpty()
                && allMigrated(engine, originals);
        };
        bool ok = false;
        published = runDeviceSync(engine, service, client.clock, inAccount, &ok);
        if (!ok) {
            std::fprintf(stderr, "device A did not publish its library (%lld of %d books)\n",
                         qlonglong(engine.journalKeeper().state().migratedBooks.size()), books);
            return 1;
        }
        (*a)->syncJournal().waitForWrites();
    }

    // --- B: its first sync run, with its GUI thread watched.
    RunFigures arrived;
    bench::StallWatch stalls;
    {
        std::unique_ptr<TestServices> b = libraryDevice(*started, 1);
        if (!b)
            return 1;
        AccountSyncCoordinator &engine = (*b)->library().syncCoordinator;
        const SkippingSyncClient client(b->root(), started->tokens.at(1));
        // A book is migrated here once its files are installed.
        const auto allHere = [&engine, &originals] { return allMigrated(engine, originals); };
        bool ok = false;
        stalls.start();
        app.startTiming();
        arrived = runDeviceSync(engine, service, client.clock, allHere, &ok);
        app.stopTiming();
        stalls.stop();
        if (!ok) {
            std::fprintf(stderr, "device B did not receive the library (%lld of %d books)\n",
                         qlonglong(engine.journalKeeper().state().migratedBooks.size()), books);
            return 1;
        }
        // Readable, with the same original and an index.
        int checked = 0;
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            const Expected<QString> original = localBookFilePath(it.key(), QStringLiteral("epub"));
            const std::optional<QString> digest
                = original ? Sha256::fileHex(*original) : std::nullopt;
            if (LocalBookStore::isLocallyReadable(it.key()) && digest == *it
                && LocalBookStore::hasCurrentVectorIndex(it.key())
                && LocalBookStore::coverPath(it.key()))
                ++checked;
        }
        if (checked != books) {
            std::fprintf(stderr, "only %d of %d books are readable on B with their files\n",
                         checked, books);
            return 1;
        }
        (*b)->syncJournal().waitForWrites();
    }

    // --- The floor, over the files the account holds.
    QStringList fileIds;
    qint64 accountBytes = 0;
    for (auto it = stored.files.cbegin(); it != stored.files.cend(); ++it) {
        if (it->userId == user) {
            fileIds.append(it.key());
            accountBytes += it->bytes.size();
        }
    }
    QNetworkAccessManager network;
    QElapsedTimer plainTimer;
    plainTimer.start();
    const bool plainOk = *bench::runToEnd(plainLibraryTransfer(network, service, fileIds, &stored));
    const double plainMs = double(plainTimer.nsecsElapsed()) / 1e6;
    service.clearRequests();
    if (!plainOk) {
        std::fprintf(stderr, "the plain transfer of the library failed\n");
        return 1;
    }

    const double engineMs = published.reachedMs + arrived.reachedMs;
    const double spacingMs = double(published.reachedSpacingMs + arrived.reachedSpacingMs);
    const int requests = published.reached.total + arrived.reached.total;
    const double minimumSpacingMs
        = double(std::max(0, published.reached.total - 1) + std::max(0, arrived.reached.total - 1))
        * double(AccountSyncRequestLimiter::interval.count());
    std::printf(
        "library sync: %d books (%lld files, %.0f MB in the account) from device A to device B\n",
        books, qlonglong(fileIds.size()), double(accountBytes) / 1e6);
    std::printf("  A's run until every book is in the account: %.0f ms (%d service requests; the "
                "limiter's spacing, skipped: %.1f s)\n",
                published.reachedMs, published.reached.total,
                double(published.reachedSpacingMs) / 1000.0);
    std::printf("  B's first run until every book is readable: %.0f ms (%d service requests; the "
                "limiter's spacing, skipped: %.1f s)\n",
                arrived.reachedMs, arrived.reached.total,
                double(arrived.reachedSpacingMs) / 1000.0);
    std::printf(
        "  the runs' ends (closing checks): A %.0f ms (%d requests), B %.0f ms (%d requests)\n",
        published.endedMs, published.ended.total, arrived.endedMs, arrived.ended.total);
    std::printf("  engine: %.0f ms; with the limiter's spacing %.0f ms\n", engineMs,
                engineMs + spacingMs);
    std::printf("  floor, plain PUTs in 8 MiB parts + GETs + one SHA-256 pass: %.0f ms; with the "
                "limiter's minimum spacing of the %d requests %.0f ms\n",
                plainMs, requests, plainMs + minimumSpacingMs);
    std::printf("  ratio (no target given) %.2f without the limiter's spacing; %.2f with it\n",
                engineMs / plainMs, (engineMs + spacingMs) / (plainMs + minimumSpacingMs));
    std::printf("  B's first run:\n");
    printStall(double(stalls.longestMs()), app);
    std::printf("  A's service requests per book: %s\n",
                qPrintable(published.reached.perBook(books)));
    std::printf("  B's service requests per book: %s\n",
                qPrintable(arrived.reached.perBook(books)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    EventTimingApplication app(argc, argv);
    int books = 200;
    QString only;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--books"))
            books = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--only"))
            only = args.at(i + 1);
    }
    if (only.isEmpty() || only == QLatin1String("large")) {
        if (const int failed = largeFileCases(app))
            return failed;
    }
    if (only.isEmpty() || only == QLatin1String("library"))
        return librarySync(app, books);
    return 0;
}
