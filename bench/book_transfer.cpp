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
// in 8 MiB parts plus one SHA-256 pass. All run against the service double on loopback,
// on the system clock, so the client's requests to the service also wait for
// their turns at the limiter (0.75 s apart), which the figures show apart.

#include "BenchService.h"
#include "TestHome.h"
#include "TestServices.h"

#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "library/store/BookContentResponse.h"
#include "library/store/BookFiles.h"
#include "library/store/LocalBookStore.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Sha256.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncRecorder.h"
#include "sync/transport/AccountSyncClient.h"
#include "sync/transport/AccountSyncRequestLimiter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QJsonDocument>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <QCoroNetworkReply>

#include <cstdio>
#include <ctime>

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
void letLimiterTurnLapse()
{
    QTest::qWait(int(AccountSyncRequestLimiter::interval.count()) + 50);
}

} // namespace

int main(int argc, char **argv)
{
    EventTimingApplication app(argc, argv);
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
    AccountSyncRequestLimiter limiter(root->clock());
    AccountSyncClient client(root->transport(), limiter);

    // The plain peer: PUT the parts, GET the file, hash it once.
    QElapsedTimer plainTimer;
    plainTimer.start();
    const QString plainCopy = dir.filePath(QStringLiteral("plain-copy.pdf"));
    const bool plainOk = *bench::runToEnd(plainTransfer(root->network(), service, source, plainCopy));
    const Expected<FileDigest> plainDigest = sha256HexOfFile(plainCopy);
    const double plainMs = double(plainTimer.nsecsElapsed()) / 1e6;
    if (!plainOk || !plainDigest) {
        std::fprintf(stderr, "the plain transfer failed\n");
        return 1;
    }
    service.clearRequests();

    // The client: upload, then download to a fresh destination.
    QElapsedTimer clientTimer;
    clientTimer.start();
    AccountSyncResult<AccountSyncFile> uploaded = *bench::runToEnd(
        client.uploadFile(source, QStringLiteral("book.pdf"), QStringLiteral("bench-book"),
                          QStringLiteral("original"), std::nullopt, std::nullopt, token, true, {}));
    const double uploadMs = double(clientTimer.nsecsElapsed()) / 1e6;
    if (!uploaded) {
        std::fprintf(stderr, "the upload failed: %s\n",
                     qPrintable(uploaded.failure().error.toString()));
        return 1;
    }
    const QString destination = dir.filePath(QStringLiteral("downloaded/book.pdf"));
    const AccountSyncResult<AccountSyncClient::Downloaded> downloaded
        = *bench::runToEnd(client.downloadFile(uploaded.value(), destination, token));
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
    // Requests to the service (not the storage's) each waited for a turn.
    int serviceRequests = 0;
    for (const ServiceRequest &r : service.requests())
        serviceRequests += r.path.startsWith(QLatin1String("/api/")) ? 1 : 0;
    const double spacingMs
        = double(std::max(0, serviceRequests - 1) * AccountSyncRequestLimiter::interval.count());

    std::printf("book_transfer: %.0f MB up and down\n", fileBytes / 1e6);
    std::printf("  client: %.0f ms (upload %.0f ms, download %.0f ms; %d service requests, "
                "%.0f ms of it the limiter's spacing)\n",
                clientMs, uploadMs, clientMs - uploadMs, serviceRequests, spacingMs);
    std::printf("  plain QNetworkAccessManager PUT/GET + one SHA-256 pass: %.0f ms\n", plainMs);
    std::printf("  one SHA-256 pass: %.0f ms (the client takes two, the digest before the upload "
                "and the check after the download; the double one, verifying the upload)\n",
                hashMs);
    std::printf("  ratio %.2f (target <= 1.3); without the limiter's spacing %.2f; without it "
                "and the double's verification %.2f\n",
                clientMs / plainMs, (clientMs - spacingMs) / plainMs,
                (clientMs - spacingMs - hashMs) / plainMs);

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
    AccountSyncResult<AccountSyncFile> contentUploaded = *bench::runToEnd(
        client.uploadFile(contentFile, QStringLiteral("content"), bookId, QStringLiteral("content"),
                          std::nullopt, std::nullopt, token, true, {}));
    AccountSyncResult<AccountSyncFile> originalUploaded = *bench::runToEnd(
        client.uploadFile(source, QStringLiteral("book.txt"), bookId, QStringLiteral("original"),
                          std::nullopt, std::nullopt, token, true, {}));
    if (!contentUploaded || !originalUploaded) {
        std::fprintf(stderr, "the book's upload failed\n");
        return 1;
    }
    service.sync().applyOperation(
        started->user,
        QJsonObject { { "operationId", QUuid::createUuid().toString(QUuid::WithoutBraces) },
                      { "kind", "book" }, { "id", bookId }, { "baseRevision", 0 },
                      { "action", "upsert" },
                      { "payload", QJsonObject { { "title", "A large book" }, { "format", "txt" },
                                                 { "originalFileId", originalUploaded->id },
                                                 { "contentFileId", contentUploaded->id } } } });

    root->defaults().setValue(AccountSyncStorage::storageActivatedKey, true);
    root->defaults().setValue(AccountSyncStorage::syncConsentKey(started->user), true);
    root->syncRecorder().accountChanged();
    AccountSyncCoordinator &engine = root->library().syncCoordinator;
    engine.setSyncClient(&client, [token] { return std::optional<QString>(token); });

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
    QElapsedTimer arrivalTimer;
    arrivalTimer.start();
    tick.start();
    beat.start();
    app.startTiming();
    const Expected<void> arrived = *bench::runToEnd(engine.downloadBook(bookId));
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
    int arrivalRequests = 0;
    QStringList arrivalPaths;
    for (const ServiceRequest &r : service.requests()) {
        if (!r.path.startsWith(QLatin1String("/api/")))
            continue;
        ++arrivalRequests;
        arrivalPaths.append(r.path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('/'), 4));
    }
    const double arrivalSpacingMs
        = double(std::max(0, arrivalRequests - 1) * AccountSyncRequestLimiter::interval.count());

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
        QTest::qWaitFor([reply] { return reply->isFinished(); }, 600000);
        out.write(reply->readAll());
        reply->deleteLater();
    }
    (void)sha256HexOfFile(plainGot);
    (void)sha256HexOfFile(contentFile);
    const double plainGetMs = double(plainGetTimer.nsecsElapsed()) / 1e6;

    std::printf("book arrival: downloadBook of a %.0f MB original with its content\n",
                fileBytes / 1e6);
    std::printf("  downloadBook: %.0f ms (%d service requests, %.0f ms of it the limiter's "
                "spacing)\n",
                arrivalMs, arrivalRequests, arrivalSpacingMs);
    std::printf("  plain GET + one SHA-256 pass: %.0f ms\n", plainGetMs);
    std::printf("  ratio %.2f (target <= 1.3); without the limiter's spacing %.2f\n",
                arrivalMs / plainGetMs, (arrivalMs - arrivalSpacingMs) / plainGetMs);
    std::printf("  service requests: %s\n", qPrintable(arrivalPaths.join(QStringLiteral(", "))));
    std::printf("  GUI thread's longest stall: %.1f ms; its longest event of the client %.1f ms "
                "(%s), of the in-process double %.1f ms\n",
                double(longestStallNs) / 1e6, app.longestMs(), app.longest().constData(),
                app.doubleLongestMs());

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
        const Expected<QString> originalPath = localBookFilePath(publishedId, QStringLiteral("txt"));
        QFile original(originalPath ? *originalPath : QString());
        if (!originalPath || !original.open(QIODevice::WriteOnly) || original.write(bytes) != fileBytes) {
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
    QElapsedTimer publishTimer;
    publishTimer.start();
    tick.start();
    beat.start();
    const AccountSyncResult<AccountSyncCoordinator::BookFilesPublished> publishedBook
        = *bench::runToEnd(engine.publishBookFiles(publishedId, started->user, token));
    beat.stop();
    const double publishMs = double(publishTimer.nsecsElapsed()) / 1e6;
    if (!publishedBook || !engine.state().migratedBooks.contains(publishedId)) {
        std::fprintf(stderr, "the book was not published: %s\n",
                     publishedBook ? "not done" : qPrintable(publishedBook.failure().error.toString()));
        return 1;
    }
    int publishRequests = 0;
    for (const ServiceRequest &r : service.requests())
        publishRequests += r.path.startsWith(QLatin1String("/api/")) ? 1 : 0;
    const double publishSpacingMs
        = double(std::max(0, publishRequests - 1) * AccountSyncRequestLimiter::interval.count());
    std::printf("book publishing: publishBookFiles of a %.0f MB original with its content\n",
                fileBytes / 1e6);
    std::printf("  publishBookFiles: %.0f ms (%d service requests, %.0f ms of it the limiter's "
                "spacing)\n",
                publishMs, publishRequests, publishSpacingMs);
    std::printf("  plain PUTs in 8 MiB parts + one SHA-256 pass: %.0f ms\n", plainPutMs);
    std::printf("  ratio %.2f (target <= 1.3); without the limiter's spacing %.2f; without it "
                "and the double's verification %.2f\n",
                publishMs / plainPutMs, (publishMs - publishSpacingMs) / plainPutMs,
                (publishMs - publishSpacingMs - hashMs) / plainPutMs);
    std::printf("  GUI thread's longest stall: %.1f ms\n", double(longestStallNs) / 1e6);
    return 0;
}
