// folivo-digest-worker: the processing behind the service double's digest
// jobs. It imports one uploaded file with the application's own importers
// into a throwaway library, cuts the book into retrieval chunks, embeds each
// chunk with the double's vector function, and writes the book out as the
// result package the client installs. A process of its own, because the
// importers write into the library of whoever runs them, and the double runs
// inside tests that have a library of their own.
//
//   folivo-digest-worker INPUT FILE-NAME OUTPUT MODEL-ID DIMENSION [--book-files]
//
// With --book-files, OUTPUT is a folder that receives the book's files as
// the account stores them ("content", "chunks", "vectors") and "book.json"
// (its id, title, author, format and the index's description), for tests
// that publish a book of another device.
//
// Exit 0: the package is at OUTPUT. Exit 3: the file was refused; the
// service's failure code is the one line on standard output.

#include "DigestVectors.h"

#include "app/LibraryServices.h"
#include "import/LocalImportStageError.h"
#include "import/LocalMobiImportError.h"
#include "import/LocalReadingImporter.h"
#include "library/store/BookBundleManager.h"
#include "library/store/BookIOActor.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemClock.h"
#include "retrieval/BookChunker.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <optional>

using namespace folivo;

namespace {

constexpr int refused = 3;

int refuse(const QString &code)
{
    QTextStream(stdout) << code << Qt::endl;
    return refused;
}

// The service's failure code for a file the importers refused.
QString failureCode(const Error &raised)
{
    const Error error = underlyingImportError(raised);
    if (error.domain == LocalReadingImporter::errorDomain
        && error.code == LocalReadingImporter::unsupportedFormatCode)
        return QStringLiteral("unsupported_format");
    if (const std::optional<LocalMobiImportError> mobi = localMobiImportErrorCase(error)) {
        if (*mobi == LocalMobiImportError::DrmProtected)
            return QStringLiteral("drm_protected");
        if (*mobi == LocalMobiImportError::UnsupportedFormat)
            return QStringLiteral("unsupported_format");
    }
    return QStringLiteral("parse_failed");
}

template <typename T> std::optional<T> wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    QCoro::Task<void> running = runner();
    if (!result)
        loop.exec();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The PDF importer renders a cover; no display is needed for that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool dimOk = false;
    const bool bookFiles = args.size() == 7 && args.at(6) == QLatin1String("--book-files");
    const int dimension = args.size() == 6 || bookFiles ? args.at(5).toInt(&dimOk) : 0;
    if (!dimOk || dimension <= 0 || !LocalBookStore::isValidModelId(args.at(4))) {
        QTextStream(stderr) << "usage: folivo-digest-worker INPUT FILE-NAME OUTPUT MODEL-ID "
                               "DIMENSION\n";
        return 2;
    }
    const QString input = args.at(1);
    const QString fileName = args.at(2);
    const QString output = args.at(3);
    const QString modelId = args.at(4);

    // A library of its own, gone when the worker ends.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("FOLIVO_HOME", home.path().toUtf8());
    Defaults defaults(QDir(home.path()).filePath(QStringLiteral("config/defaults.json")));
    NotificationCenter notifications;
    SystemClock clock;
    const QString stateRoot = QDir(home.path()).filePath(QStringLiteral("data"));
    LibraryServices library(LibraryServices::Floor {
        defaults, notifications, clock, [] { return AccountSyncStorage::SignInState {}; },
        AccountSyncStorage::Locations { stateRoot,
                                        QDir(stateRoot).filePath(QStringLiteral("sync")) } });

    const Expected<QString> imported = LocalReadingImporter::importFile(input, fileName);
    if (!imported)
        return refuse(failureCode(imported.error()));
    const QString bookId = *imported;
    const std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content)
        return refuse(QStringLiteral("parse_failed"));
    if (content->book.isScanned.value_or(false))
        return refuse(QStringLiteral("needs_ocr"));
    const QList<BookChunk> chunks = BookChunker::chunk(*content);
    if (chunks.isEmpty())
        return refuse(QStringLiteral("parse_failed"));

    std::vector<float> vectors;
    vectors.reserve(size_t(chunks.size()) * size_t(dimension));
    for (const BookChunk &chunk : chunks) {
        const std::vector<float> row = DigestVectors::embed(chunk.text, dimension);
        vectors.insert(vectors.end(), row.begin(), row.end());
    }
    LocalBookStore::setModelId(bookId, modelId);
    const std::optional<Expected<void>> indexed = wait(
        LocalBookStore::writeIndex(bookId, chunks, std::move(vectors), { .modelId = modelId }));
    if (!indexed || !*indexed || !LocalBookStore::hasCurrentVectorIndex(bookId)) {
        QTextStream(stderr) << "folivo-digest-worker: cannot write the index of " << bookId << '\n';
        return 1;
    }
    if (bookFiles) {
        const QDir folder(output);
        const auto copy = [&folder](const QString &from, const QString &name) {
            QFile::remove(folder.filePath(name));
            return QFile::copy(from, folder.filePath(name));
        };
        const std::optional<BookContentResponse> stored = LocalBookStore::loadContent(bookId);
        QJsonObject book { { "bookId", bookId },
                           { "title", stored ? stored->book.title : QString() },
                           { "author", stored ? stored->book.author : QString() },
                           { "format", stored ? stored->book.format : QString() },
                           { "modelId", modelId },
                           { "dim", dimension },
                           { "chunkerVersion", 2 },
                           { "chunkCount", qint64(chunks.size()) } };
        QFile description(folder.filePath(QStringLiteral("book.json")));
        if (!folder.mkpath(QStringLiteral(".")) || !stored
            || !copy(LocalBookStore::contentPath(bookId), QStringLiteral("content"))
            || !copy(LocalBookStore::chunksPath(bookId, modelId), QStringLiteral("chunks"))
            || !copy(LocalBookStore::vectorsPath(bookId, modelId), QStringLiteral("vectors"))
            || !description.open(QIODevice::WriteOnly)
            || description.write(QJsonDocument(book).toJson()) < 0) {
            QTextStream(stderr) << "folivo-digest-worker: cannot write the files of " << bookId
                                << '\n';
            return 1;
        }
        return 0;
    }
    const std::optional<Expected<void>> exported
        = wait(BookBundleManager::exportBackup(bookId, output));
    if (!exported || !*exported) {
        QTextStream(stderr) << "folivo-digest-worker: cannot write the package of " << bookId
                            << '\n';
        return 1;
    }
    return 0;
}
