/*
 * Runs a child process that turns a book file into its derived files, then uploads those files and
 * ends with the JSON payload naming them. makeAccountBookFiles comes first and blocks; what it
 * returns holds paths, not contents, so the original and the folder must stay on disk until
 * uploadAccountBook has finished. The component names used as map keys carry through the upload
 * into the payload's keys.
 */
#include "AccountBookPublisher.h"

#include "DigestWorker.h"
#include "sync/transport/AccountSyncClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

namespace folivo {

QJsonObject AccountBookFiles::payload(const QMap<QString, QString> &fileIds) const
{
    QJsonObject p {
        { "title", title },       { "author", author },    { "format", format },
        { "fileName", fileName }, { "digestReady", true }, { "vectorInfo", vectorInfo }
    };
    // An entry "chunks" with id "f1" becomes "chunksFileId": "f1"; a component without an id
    // leaves no key.
    for (auto it = fileIds.cbegin(); it != fileIds.cend(); ++it)
        p.insert(it.key() + QStringLiteral("FileId"), it.value());
    return p;
}

std::optional<AccountBookFiles> makeAccountBookFiles(const QString &original, const QString &folder,
                                                     const QString &modelId, int dimension)
{
    QDir(folder).mkpath(QStringLiteral("."));
    QProcess worker;
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString fileName = QFileInfo(original).fileName();
    worker.start(DigestWorker::program(),
                 { original, fileName, folder, modelId, QString::number(dimension),
                   QStringLiteral("--book-files") });
    // False after two minutes without an exit, and also when the program could not be started. The
    // exit code means something only after a normal exit, so the status is tested before it.
    if (!worker.waitForFinished(120000) || worker.exitStatus() != QProcess::NormalExit
        || worker.exitCode() != 0)
        return std::nullopt;
    QFile description(QDir(folder).filePath(QStringLiteral("book.json")));
    if (!description.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject book = QJsonDocument::fromJson(description.readAll()).object();
    AccountBookFiles files;
    files.bookId = book.value("bookId").toString();
    files.title = book.value("title").toString();
    files.author = book.value("author").toString();
    files.format = book.value("format").toString();
    files.fileName = fileName;
    // The values are copied as JSON values, so numbers stay numbers for the parse in
    // uploadAccountBook.
    files.vectorInfo = QJsonObject { { "modelId", book.value("modelId") },
                                     { "dim", book.value("dim") },
                                     { "chunkerVersion", book.value("chunkerVersion") },
                                     { "chunkCount", book.value("chunkCount") } };
    // The original is used where it lies; the other three are expected in the folder under their
    // bare component names.
    files.files.insert(QStringLiteral("original"), original);
    for (const QString &component :
         { QStringLiteral("content"), QStringLiteral("chunks"), QStringLiteral("vectors") })
        files.files.insert(component, QDir(folder).filePath(component));
    return files;
}

QCoro::Task<Expected<QJsonObject>> uploadAccountBook(AccountSyncClient &client, QString token,
                                                     AccountBookFiles book)
{
    const JsonResult<AccountSyncVectorInfo> info = AccountSyncVectorInfo::fromJson(book.vectorInfo);
    QMap<QString, QString> ids;
    // QMap iterates in key order, so "chunks" goes up first and "vectors" last. The book is a
    // by-value parameter and lives in the coroutine frame, which keeps the iterators valid across
    // co_await; the client is a reference and must outlive the task.
    for (auto it = book.files.cbegin(); it != book.files.cend(); ++it) {
        const QString component = it.key();
        const bool isIndex
            = component == QLatin1String("chunks") || component == QLatin1String("vectors");
        std::optional<AccountSyncVectorInfo> described;
        if (isIndex && info)
            described = *info;
        const QString path = it.value();
        const QString name = component == QLatin1String("original") ? book.fileName : component;
        const std::optional<QString> noUpload;
        AccountSyncClient::UploadStarted started
            = [](QString) -> QCoro::Task<std::optional<AccountSyncFailure>> {
            co_return std::nullopt;
        };
        const AccountSyncResult<AccountSyncFile> uploaded
            = co_await client.uploadFile(path, name, book.bookId, component, described, noUpload,
                                         token, false, started, CancellationToken(), std::nullopt);
        // The first failure ends the loop, and files uploaded before it are left in place.
        if (!uploaded)
            co_return uploaded.failure().error;
        ids.insert(component, uploaded->id);
    }
    co_return book.payload(ids);
}

} // namespace folivo
