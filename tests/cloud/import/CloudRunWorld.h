// The world of the cloud run tests: one signed-in account with AI data
// sharing on, its library in a home of its own, and the service double with
// its cloud processing, on the manual clock; and the helpers that make
// books and result packages for it.

#pragma once

#include "ApiRoutes.h"
#include "CloudBatchRoutes.h"
#include "CloudRoutes.h"
#include "FileSystemFailure.h"
#include "RunToEnd.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "account/KeychainMemoryBackend.h"
#include "app/AppServices.h"
#include "app/LibraryServices.h"
#include "cloud/batch/CloudBatchCoordinator.h"
#include "cloud/batch/CloudBatchNotifying.h"
#include "cloud/import/CloudImportCoordinator.h"
#include "cloud/processing/CloudDigestClient.h"
#include "import/ImportFileSelection.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookChunk.h"
#include "library/store/BookSyncError.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/SimplePacker.h"
#include "notifications/PushRegistry.h"
#include "platform/AccountSyncStorage.h"
#include "platform/Defaults.h"
#include "platform/Json.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/journal/AccountSyncEntity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QtEndian>
#include <QtTest>

using namespace folivo;

Q_DECLARE_METATYPE(folivo::CloudRunError)
Q_DECLARE_METATYPE(folivo::CloudDigestProgress)

namespace cloudrun {

using Progress = CloudImportCoordinator::Progress;
using Event = CloudDigestProgress;
using Case = CloudDigestError::Case;

inline QString fixture(const QString &relative)
{
    return QStringLiteral(FOLIVO_FIXTURES_DIR "/") + relative;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

inline QByteArray floats(qsizetype count)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<float>(0.25f + float(i % 97), bytes.data() + 4 * i);
    return bytes;
}

// The service's result for a book the library imported: its own content,
// the original as the body file, chunks and vectors of a complete index.
inline QByteArray resultPackage(const QString &bookId, const QByteArray &original,
                                const QString &ext, const QString &work,
                                const QStringList &omit = {}, int chunkCount = 10,
                                const QString &contentOf = QString(),
                                const QString &title = QString())
{
    // The text of the library's book `contentOf` when given, named `bookId`.
    std::optional<BookContentResponse> content
        = LocalBookStore::loadContent(contentOf.isEmpty() ? bookId : contentOf);
    if (!content)
        return {};
    content->book.id = bookId;
    if (!title.isEmpty())
        content->book.title = title;
    // The service's content names the model its vectors are of.
    content->book.modelId = QStringLiteral("bge-en");
    BundleManifest manifest;
    manifest.formatVersion = 2;
    manifest.bookId = bookId;
    manifest.title = content->book.title;
    manifest.author = QString();
    manifest.format = ext;
    manifest.bodyFileName = QStringLiteral("book.") + ext;
    manifest.vectors
        = BundleManifest::VectorInfo { QStringLiteral("bge-en"), 384, 2, "2026-05-01T00:00:00Z" };
    QList<BookChunk> chunks;
    for (int i = 1; i <= chunkCount; ++i)
        chunks.append({ bookId + QStringLiteral("-u1"),
                        i,
                        QStringLiteral("Passage %1").arg(i),
                        {},
                        {},
                        bookId + QStringLiteral("-u1") });
    const QMap<QString, QByteArray> files {
        { QStringLiteral("content.json"), Json::toBytes(*content, QJsonDocument::Compact) },
        { QStringLiteral("book.") + ext, original },
        { QStringLiteral("manifest.json"),
          Json::toBytes(manifest.toJson(), QJsonDocument::Compact) },
        { QStringLiteral("chunks.json"), BookChunk::listToJson(chunks) },
        { QStringLiteral("vectors_384d_e5-small.bin"), floats(qsizetype(chunkCount) * 384) },
    };
    const QString folder = QDir(work).filePath(bookId + QStringLiteral(".src"));
    QList<SimplePacker::Entry> entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (omit.contains(it.key()))
            continue;
        const QString path = QDir(folder).filePath(it.key());
        if (!writeAll(path, it.value()))
            return {};
        entries.append({ it.key(), path });
    }
    const QString destination = QDir(work).filePath(bookId + QStringLiteral(".folivo"));
    if (!SimplePacker::pack(entries, destination))
        return {};
    return readAll(destination);
}

inline QString bookIdOfBytes(const QByteArray &bytes)
{
    return QStringLiteral("user-")
        + QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

// A book already in the library: its content file and, for each given
// folder and extension, its stored file.
inline QString addLibraryBook(const QString &bookId, const QString &format,
                              const QList<QPair<QString, QByteArray>> &files)
{
    BookContentResponse content;
    content.book.id = bookId;
    content.book.title = QStringLiteral("Library ") + format;
    content.book.format = format;
    if (!LocalBookStore::saveContent(content))
        return {};
    QString last;
    for (const auto &[folderAndExt, bytes] : files) {
        const QString folder = folderAndExt.section(QLatin1Char('.'), 0, 0);
        const QString ext = folderAndExt.section(QLatin1Char('.'), 1, 1);
        last = LocalBookStore::bookFilePath(bookId, folder, QLatin1Char('.') + ext);
        if (!writeAll(last, bytes))
            return {};
    }
    return last;
}

} // namespace cloudrun

using namespace cloudrun;

// One signed-in account with AI data sharing on, its library in a home of
// its own, and the service double with its cloud processing; the root can be
// built again on the same home and keychain, as after a relaunch.
class CloudRunWorld
{
public:
    TestHome home;
    ServiceDouble service;
    std::shared_ptr<KeychainMemoryBackend> keychain = std::make_shared<KeychainMemoryBackend>();
    std::shared_ptr<ApiServiceState> api;
    std::shared_ptr<CloudServiceState> cloud;
    std::shared_ptr<CloudBatchServiceState> batches;
    std::unique_ptr<TestServices> root;
    // What the root's notifier would have been told (replaced at each build).
    RecordingCloudBatchNotifier summaries;
    QTemporaryDir work;
    // The book each uploaded file becomes, by its book id: its bytes and
    // extension, so the double's result is that book's package.
    QHash<QString, QPair<QByteArray, QString>> originals;
    // Books whose result is another book's package.
    QHash<QString, QString> resultOf;
    // Books whose result package lacks these entries.
    QHash<QString, QStringList> omitted;
    // Results whose text is another library book's (the service read that
    // book from another file of it).
    QHash<QString, QString> textOf;
    // The title the service gives every result (empty: the book's own).
    QString serviceTitle;

    bool start()
    {
        if (!service.start() || !work.isValid())
            return false;
        api = ApiRoutes::install(service);
        cloud = CloudRoutes::install(service);
        batches = CloudBatchRoutes::install(service);
        // The result of a job is the package of the uploaded file's book.
        CloudServiceState *state = cloud.get();
        cloud->addFault(
            QStringLiteral("content"),
            [this, state](const ServiceRequest &request, const QByteArray &) {
                const QString jobId = request.path.section(QLatin1Char('/'), 4, 4);
                const CloudServiceState::Job job = state->jobs.value(jobId);
                const CloudServiceState::Upload upload = state->uploads.value(job.uploadId);
                const QString bookId = QStringLiteral("user-") + upload.sha256.left(16);
                const QString served = resultOf.value(bookId, bookId);
                const auto original = originals.value(served);
                const QByteArray package
                    = resultPackage(served, original.first, original.second, work.path(),
                                    omitted.value(served), 10, textOf.value(served), serviceTitle);
                return CloudServiceState::resultReply(request, package);
            },
            1000);
        build();
        return true;
    }

    void build()
    {
        TestServices::Options options;
        options.manualClock = true;
        options.serviceAddress = service.baseUrl();
        options.keychainBackend = keychain;
        options.signedIn = true;
        root = std::make_unique<TestServices>(home, options);
        root->root().sessionToken().setToken(TestServices::testToken);
        // The root's clients, except that no window is in front here: the
        // client's pause of polling in the background is not under test.
        AppServices *services = &root->root();
        CloudImportCoordinator::Services cloud = coordinator().services();
        cloud.makeClient = [services] {
            CloudDigestClient::Services client;
            client.transport = &services->transport();
            client.network = &services->network();
            client.keychain = &services->keychain();
            client.token = services->sessionToken().reader();
            client.analytics = &services->analytics();
            return std::make_shared<CloudDigestClient>(std::move(client));
        };
        summaries = RecordingCloudBatchNotifier();
        cloud.notifier = &summaries;
        coordinator().setServices(cloud);
        services->cloudBatches().setNotifier(&summaries);
    }
    void rebuild()
    {
        root->root().defaults().synchronize();
        root.reset();
        build();
    }

    CloudImportCoordinator &coordinator() { return root->root().cloudImport(); }
    ManualClock &clock() { return root->manualClock(); }

    // Stages the files as the import service does and hands them over.
    QStringList importFiles(const QStringList &files, QStringList *finished = nullptr,
                            const std::optional<QString> &batchId = std::nullopt)
    {
        QStringList copies;
        const auto staged = ImportFileSelection::stage(files, coordinator().stagingArea());
        if (!staged)
            return copies;
        for (const auto &copy : *staged) {
            if (!copy)
                continue;
            copies << *copy;
            const QByteArray bytes = readAll(*copy);
            originals.insert(bookIdOfBytes(bytes), { bytes, QFileInfo(*copy).suffix() });
        }
        coordinator().importFiles(copies,
                                  [finished](const QString &path) {
                                      if (finished)
                                          finished->append(path);
                                  },
                                  {}, batchId, {});
        return copies;
    }

    // Turns the event loop, and whenever it has gone quiet moves the clock
    // to the next sleeper's deadline, until `done` holds.
    bool driveUntil(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) {
                report();
                return false;
            }
            bool quiet = false;
            QTimer quietTimer;
            quietTimer.setSingleShot(true);
            QObject::connect(&quietTimer, &QTimer::timeout, [&quiet] { quiet = true; });
            quietTimer.start(3);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (quiet && clock().sleeperCount() > 0)
                clock().advanceTo(clock().nextDeadline());
        }
        return true;
    }
    // What a test that timed out was waiting in.
    void report()
    {
        for (const CloudImportCoordinator::Progress &row : coordinator().inFlight())
            qWarning() << "row" << row.id << row.stageText << row.fraction
                       << row.bookId.value_or(QString());
        QStringList paths;
        for (const ServiceRequest &request : service.requests())
            paths << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        qWarning() << "requests" << paths.mid(std::max<qsizetype>(0, paths.size() - 12));
        qWarning() << "active" << coordinator().isRunActive() << "queue"
                   << coordinator().queue().size() << "sleepers" << clock().sleeperCount();
    }
    // Turns the event loop without moving the clock until `done` holds.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    bool idle()
    {
        return !coordinator().isRunActive() && coordinator().inFlight().isEmpty()
            && coordinator().queue().isEmpty();
    }

    QString pendingJobsKey() const
    {
        return QStringLiteral("folivo.cloudImport.pendingJobs.") + TestServices::testUserId;
    }
};
