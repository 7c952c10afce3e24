// The trash's requests to the account's cloud trash: the per-book
// operations, and the recovery of a deleted book from its cloud copy.

#include "library/trash/BookTrashStore.h"

#include "account/Keychain.h"
#include "import/LocalDocxImporter.h"
#include "import/LocalEpubImporter.h"
#include "import/LocalMobiImporter.h"
#include "import/LocalPdfImporter.h"
#include "import/LocalTextImporter.h"
#include "library/store/BookSyncError.h"
#include "library/store/LocalBookStore.h"
#include "library/trash/TrashFiles.h"
#include "platform/AppPaths.h"
#include "platform/CancellationToken.h"
#include "platform/JsonFields.h"
#include "platform/Sha256.h"
#include "platform/UrlError.h"
#include "service/BookContentResponse.h"
#include "service/ServiceTransport.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent>

namespace folivo {

namespace {

// The largest recovery file taken: the largest file the account stores.
constexpr qint64 recoveryFileMaxBytes = 500'000'000;

// The shared answer of the requests below when there is no bearer token or no transport; they
// return it before anything is sent.
Error notSignedIn()
{
    return Error(QStringLiteral("CloudDigestError"), 1,
                 QCoreApplication::translate("BookTrashStore", "Sign in to use cloud storage."));
}

// Used by requestRecovery for every status other than 200 and for a reply without a "recovery"
// value. The 409 is this error's own code, not the reply's status: a 404 or a 500 from the service
// ends up as 409 here too.
Error noCloudCopy()
{
    return Error(QStringLiteral("BookTrash"), 409,
                 QCoreApplication::translate("BookTrashStore",
                                             "No complete cloud copy is available. Keep this book "
                                             "in Recently Deleted and try again."));
}

// The answer when a downloaded original does not match the digest or size announced for it.
Error corruptFile()
{
    return Error(QStringLiteral("folivo.file"), 259,
                 QCoreApplication::translate("BookTrashStore", "The downloaded file is damaged."));
}

// Only a networkError carries an underlying error worth passing on, so that one keeps its detail;
// the other kinds all become badURL.
Error transportError(const APIError &error)
{
    if (error.kind() == APIError::Kind::networkError)
        return error.underlying();
    return UrlError::make(UrlError::badURL);
}

// Imports a recovered original by its extension under the book's own id.
Expected<BookContentResponse> importRecoveredFile(const QString &path, const QString &fileName,
                                                  const QString &bookId)
{
    // The type comes from `fileName`, not from `path`: the download is stored under a bare UUID
    // without a suffix. Case does not matter, so "Novel.EPUB" gives "epub". A name without a
    // suffix gives an empty string, matches no branch and ends as InvalidPackage.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("pdf"))
        return LocalPdfImporter::importPdf(path, fileName, bookId);
    if (extension == QLatin1String("epub")) {
        // The EPUB importer takes the book's id through its options, where the other importers
        // take it as an argument. Either way the file must come back under the id of the deleted
        // book, which installRecovery checks afterwards.
        LocalEpubImporter::Options options;
        options.existingBookId = bookId;
        return LocalEpubImporter::importEpub(path, fileName, options);
    }
    if (extension == QLatin1String("docx"))
        return LocalDocxImporter::importDocx(path, fileName, bookId);
    if (extension == QLatin1String("mobi") || extension == QLatin1String("azw3"))
        return LocalMobiImporter::importMobi(path, fileName, bookId);
    if (extension == QLatin1String("txt") || extension == QLatin1String("md"))
        return LocalTextImporter::importText(path, fileName, bookId);
    return makeBookSyncError(BookSyncError::InvalidPackage);
}

// The title of the service's record, set as the renamed book's title.
void applyTitle(const QString &bookId, const QString &title)
{
    // A title of nothing but white space counts as none, and the title the importer found stays.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    std::optional<BookContentResponse> content = LocalBookStore::loadContent(bookId);
    if (!content)
        return;
    // Cut to 120 UTF-16 units after trimming: a title of 130 keeps its first 120. The result of
    // the save is dropped on purpose of the cast, so a title that cannot be written does not turn
    // an installed book into a failed recovery.
    content->book.title = trimmed.left(120);
    (void)LocalBookStore::saveContent(*content);
}

using TrashRecovery = BookTrashStore::Recovery;

// One table per record serves both fromJson and toJson, so a key added or renamed here changes
// reading and writing together.
constexpr auto recoveryOriginalFields
    = std::tuple { jsonField("url", &TrashRecovery::Original::url),
                   jsonField("fileName", &TrashRecovery::Original::fileName),
                   jsonField("byteSize", &TrashRecovery::Original::byteSize),
                   jsonField("sha256", &TrashRecovery::Original::sha256) };

constexpr auto recoveryDigestFields
    = std::tuple { jsonField("downloadUrl", &TrashRecovery::Digest::downloadUrl),
                   jsonField("jobId", &TrashRecovery::Digest::jobId) };

constexpr auto recoveryFields = std::tuple { jsonField("title", &TrashRecovery::title),
                                             jsonField("fileName", &TrashRecovery::fileName),
                                             jsonField("sha256", &TrashRecovery::sha256),
                                             jsonField("original", &TrashRecovery::original),
                                             jsonField("digest", &TrashRecovery::digest) };

} // namespace

// ---- Records -----------------------------------------------------------------------------------

JsonResult<BookTrashStore::Recovery::Original>
BookTrashStore::Recovery::Original::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<Original>(obj, recoveryOriginalFields);
}

QJsonObject BookTrashStore::Recovery::Original::toJson() const
{
    return JsonFields::write(*this, recoveryOriginalFields);
}

JsonResult<BookTrashStore::Recovery::Digest>
BookTrashStore::Recovery::Digest::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<Digest>(obj, recoveryDigestFields);
}

QJsonObject BookTrashStore::Recovery::Digest::toJson() const
{
    return JsonFields::write(*this, recoveryDigestFields);
}

JsonResult<BookTrashStore::Recovery> BookTrashStore::Recovery::fromJson(const QJsonObject &obj)
{
    return JsonFields::read<Recovery>(obj, recoveryFields);
}

QJsonObject BookTrashStore::Recovery::toJson() const
{
    return JsonFields::write(*this, recoveryFields);
}

// ---- Per-book operations -----------------------------------------------------------------------

std::optional<QString> BookTrashStore::bearerToken() const
{
    // No keychain, no stored token and an empty stored token all come out as nullopt, so callers
    // have a single signed-out case to handle.
    std::optional<QString> token
        = m_services.keychain ? m_services.keychain->readString(Keychain::tokenKey) : std::nullopt;
    if (token && token->isEmpty())
        token.reset();
    return token;
}

QCoro::Task<Expected<void>> BookTrashStore::sendCloudOperation(const QString &bookId,
                                                               const QString &operation)
{
    // Passes a fresh token that nobody else holds, so this form cannot be cancelled by its caller.
    return sendCloudOperation(bookId, operation, CancellationToken());
}

QCoro::Task<Expected<void>> BookTrashStore::sendCloudOperation(const QString &bookIdArgument,
                                                               const QString &operationArgument,
                                                               CancellationToken cancel)
{
    // Copied before the first co_await: the parameters are references, and the caller's strings
    // may be gone by the time the coroutine resumes.
    const QString bookId = bookIdArgument;
    const QString operation = operationArgument;
    const std::optional<QString> token = bearerToken();
    if (!token || token->isEmpty() || !m_services.transport)
        co_return notSignedIn();
    // Checked before the id becomes part of the request's path. The token comes first, so a
    // signed-out user gets the sign-in error even for an invalid id.
    if (!LocalBookStore::isValidBookId(bookId))
        co_return TrashFiles::invalidId(bookId);
    // Remembered to compare after the wait: a reply to a request made for one account must not be
    // taken as an answer for another.
    const std::optional<QString> user = currentUserId();
    // A share of the flag lives in the coroutine itself, so it can still be read after the store
    // is destroyed.
    const std::shared_ptr<bool> alive = m_alive;

    ServiceCall call;
    QString path = QStringLiteral("api/cloud/books/") + bookId;
    // "delete" is the bare resource, the others add their name. For a book "b1": "delete" sends
    // DELETE to api/cloud/books/b1, "permanent" sends DELETE to api/cloud/books/b1/permanent,
    // "restore" and "reimport" send POST to api/cloud/books/b1/restore and
    // api/cloud/books/b1/reimport.
    if (operation != pendingDelete)
        path += QLatin1Char('/') + operation;
    call.url = m_services.transport->endpoint(path);
    const bool post = operation == pendingRestore || operation == pendingReimport;
    call.method = post ? QByteArray("POST") : QByteArray("DELETE");
    call.accept = QByteArray();
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    // Only a deletion carried over from the legacy file has a body. It sends the entry's own
    // times, so the service learns when the book was really deleted and when it is due, not the
    // moment of this request. A book without an entry, or with the flag absent, goes without a
    // body.
    if (!post) {
        const int index = firstIndexOf(bookId);
        if (index >= 0 && m_entries.at(index).legacyMigration.value_or(false)) {
            // This reference into m_entries must not be used past the co_await below: the index
            // may be reloaded meanwhile and the list replaced.
            const Entry &entry = m_entries.at(index);
            const QJsonObject body {
                { QStringLiteral("legacyMigration"), true },
                { QStringLiteral("deletedAt"), TrashFiles::isoSeconds(entry.deletedAt) },
                { QStringLiteral("purgeAfter"), TrashFiles::isoSeconds(entry.purgeAfter) }
            };
            call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
    }
    const APIResult<ServiceResponse> reply
        = co_await m_services.transport->send(std::move(call), cancel);
    // The flag has to be tested first, since currentUserId() already touches the store. The reply
    // is dropped here even when the service carried the operation out.
    if (!*alive || currentUserId() != user)
        co_return UrlError::make(UrlError::cancelled);
    if (!reply)
        co_return transportError(reply.error());
    // 404 and 410: the service does not hold the book, so nothing is owed.
    if (reply->isSuccess() || reply->statusCode == 404 || reply->statusCode == 410)
        co_return Expected<void>();
    // Any other status, such as 401 or 500, is a failure.
    co_return UrlError::make(UrlError::badServerResponse);
}

// ---- Recovery from the cloud copy --------------------------------------------------------------

QCoro::Task<Expected<BookTrashStore::Recovery>>
BookTrashStore::requestRecovery(const QString &bookIdArgument)
{
    // Posts to the same address as the "restore" operation, but with a body that asks for the
    // files, and it needs an answer to read. So a 404, which sendCloudOperation counts as done, is
    // a failure here.
    const QString bookId = bookIdArgument;
    const std::optional<QString> token = bearerToken();
    if (!token || token->isEmpty() || !m_services.transport)
        co_return notSignedIn();
    if (!LocalBookStore::isValidBookId(bookId))
        co_return TrashFiles::invalidId(bookId);
    const std::optional<QString> user = currentUserId();
    ServiceCall call;
    call.url = m_services.transport->endpoint(QStringLiteral("api/cloud/books/") + bookId
                                              + QStringLiteral("/restore"));
    call.method = "POST";
    call.accept = QByteArray();
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = *token;
    call.body = QByteArray("{\"requireFiles\":true}");
    call.idleTimeout = std::chrono::seconds(20);
    const APIResult<ServiceResponse> reply = co_await m_services.transport->send(std::move(call));
    if (currentUserId() != user)
        co_return UrlError::make(UrlError::cancelled);
    if (!reply)
        co_return transportError(reply.error());
    // Exactly 200, not just any success: a 204, for instance, has no body to take the recovery
    // from.
    if (reply->statusCode != 200)
        co_return noCloudCopy();
    const JsonResult<QJsonObject> object = Json::parseObject(reply->body);
    if (!object)
        co_return Error(QStringLiteral("folivo.decoding"), 1, object.error().reason);
    // A missing key and an explicit null both mean the service has no copy to offer. A value that
    // is present but does not decode is reported as a decoding error instead.
    const QJsonValue value = object->value(QStringLiteral("recovery"));
    if (value.isUndefined() || value.isNull())
        co_return noCloudCopy();
    JsonResult<Recovery> recovery = Json::decode<Recovery>(value);
    if (!recovery)
        co_return Error(QStringLiteral("folivo.decoding"), 1, recovery.error().reason);
    co_return std::move(recovery).value();
}

QCoro::Task<Expected<QString>> BookTrashStore::downloadRecoveryFile(const QString &addressArgument)
{
    const QString address = addressArgument;
    // Strict parsing rejects a malformed address instead of repairing it. A relative one is
    // refused as well, since nothing here resolves it against the service.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !m_services.transport)
        co_return UrlError::make(UrlError::badURL);
    const QUrl base = m_services.transport->baseURL();
    // Compares the host alone, and only to decide whether an address without https is acceptable:
    // plain http passes for the service's own host and is refused for any other. Whether the token
    // may go along is decided separately by the origin.
    const bool sameHost = url.host() == base.host();
    const bool https = url.scheme() == QLatin1String("https");
    if (!https && !sameHost)
        co_return UrlError::make(UrlError::badURL);
    // The service itself is its scheme, host and port together: another port
    // of the same host may be anyone's.
    const bool sameOrigin = m_services.transport->isServiceOrigin(url);
    const std::optional<QString> user = currentUserId();
    ServiceCall call;
    call.url = url;
    call.accept = QByteArray();
    call.idleTimeout = std::chrono::seconds(20);
    // A book's original or package, read whole: as large as a stored file.
    call.maxBodyBytes = recoveryFileMaxBytes;
    // Sending no token is the default, and a missing one is no error here, unlike in the requests
    // above: a file on another host is fetched without it.
    call.token = ServiceCall::Token::None;
    // The bearer token goes only to the service itself.
    const std::optional<QString> token = bearerToken();
    if (sameOrigin && token && !token->isEmpty()) {
        call.token = ServiceCall::Token::Explicit;
        call.explicitToken = *token;
    }
    const APIResult<ServiceResponse> reply = co_await m_services.transport->send(std::move(call));
    if (currentUserId() != user)
        co_return UrlError::make(UrlError::cancelled);
    if (!reply)
        co_return transportError(reply.error());
    if (!reply->isSuccess())
        co_return UrlError::make(UrlError::badServerResponse);
    const QString folder = AppPaths::tempWorkDir(AppPaths::TempWork::TrashRecovery);
    // A fresh UUID keeps downloads that run at the same time from overwriting each other.
    const QString path
        = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (const Expected<void> written = TrashFiles::writeAtomically(path, reply->body); !written)
        co_return written.error();
    co_return path;
}

QCoro::Task<Expected<void>> BookTrashStore::installRecovery(const Recovery &recoveryArgument,
                                                            const QString &bookIdArgument)
{
    const Recovery recovery = recoveryArgument;
    const QString bookId = bookIdArgument;
    // The processed package is preferred when the service offers one and an importer is set. Once
    // this road is taken its failure is final for the call: there is no fallback to the original
    // file.
    if (recovery.digest && m_services.importPackage) {
        const Expected<QString> package
            = co_await downloadRecoveryFile(recovery.digest->downloadUrl);
        if (!package)
            co_return package.error();
        const Expected<void> imported = co_await m_services.importPackage(*package, bookId);
        // The download belongs to this method, so it is removed whether or not the import
        // succeeded.
        QFile::remove(*package);
        co_return imported;
    }
    // Without a package importer the original file is the way back.
    if (!recovery.original)
        co_return makeBookSyncError(BookSyncError::WaitingForSource);
    const Recovery::Original original = *recovery.original;
    const Expected<QString> downloaded = co_await downloadRecoveryFile(original.url);
    if (!downloaded)
        co_return downloaded.error();
    const QString path = *downloaded;
    // Keeps only the last part of the name the service sent: "shelf/Novel.pdf" becomes
    // "Novel.pdf".
    const QString fileName = QFileInfo(original.fileName).fileName();
    const std::optional<QString> title = recovery.title;
    // Runs on the thread pool, so it captures copies and no `this`: the job touches neither the
    // store nor this coroutine's variables.
    auto job = [path, fileName, bookId, original, title]() -> Expected<void> {
        const std::optional<QString> digest = Sha256::fileHex(path);
        if (!digest)
            return Error(QStringLiteral("folivo.file"), 256,
                         QCoreApplication::translate("BookTrashStore",
                                                     "The downloaded file cannot be read."));
        // Both must match before the importer sees the file, so a cut-off or altered download
        // never reaches the library. With 1000 bytes announced, a file of 999 is refused.
        if (*digest != original.sha256 || QFileInfo(path).size() != original.byteSize)
            return corruptFile();
        const Expected<BookContentResponse> imported = importRecoveredFile(path, fileName, bookId);
        if (!imported)
            return imported.error();
        if (imported->book.id != bookId)
            return makeBookSyncError(BookSyncError::InvalidPackage);
        // Only after the import, because applyTitle edits the content the importer has just saved.
        if (title)
            applyTitle(bookId, *title);
        return {};
    };
    const Expected<void> installed
        = co_await TrashFiles::awaitFuture(QtConcurrent::run(std::move(job)));
    // Removed only once the job has ended, since the job reads it, and on failure as well as on
    // success.
    QFile::remove(path);
    co_return installed;
}

} // namespace folivo
