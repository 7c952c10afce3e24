// The recovery of a book's processed result: when the account's file records
// cannot supply the book's processed files, the service's completed package of
// the book is downloaded over https and installed through the package import.
#include "sync/engine/AccountSyncBookFiles.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"

#include "library/store/BookBundleManager.h"
#include "library/store/BookSyncError.h"
#include "library/store/LibraryNeighbours.h"
#include "library/store/LocalBookStore.h"
#include "library/store/LocalBookStoreState.h"
#include "library/trash/BookTrashStore.h"
#include "platform/AppPaths.h"
#include "platform/Json.h"
#include "platform/UrlError.h"
#include "service/ReplyBytes.h"
#include "service/ServiceTransport.h"
#include "sync/files/BookFileReplies.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QUuid>

#include <memory>

namespace folivo {

namespace {

void removeFileQuietly(const QString &path) { QFile::remove(path); }

// The downloaded package belongs to the recovery alone: whichever way the
// recovery ends, the file goes with it.
struct TemporaryPackage
{
    QString path;
    TemporaryPackage()
        : path(QDir(AppPaths::tempWorkDir(AppPaths::TempWork::RestoredPackage))
                   .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces)
                             + QStringLiteral(".folivo")))
    {
    }
    TemporaryPackage(const TemporaryPackage &) = delete;
    TemporaryPackage &operator=(const TemporaryPackage &) = delete;
    ~TemporaryPackage() { removeFileQuietly(path); }
};

Error badServerResponse() { return UrlError::make(UrlError::badServerResponse); }

Error packageFileError(const QString &text)
{
    return Error(QStringLiteral("folivo.sync.file"), 6, text);
}

// The transport's failure as the caller sees it: a reply that was not HTTP
// is a bad server response, any other failure passes through unchanged.
Error transportFailure(const APIError &error)
{
    if (ServiceTransport::isInvalidResponse(error))
        return badServerResponse();
    if (error.kind() == APIError::Kind::networkError)
        return error.underlying();
    return UrlError::make(UrlError::badURL);
}

// Writes the package at `url` into `path` as it streams in. Nothing is sent
// but the request itself: no token, no device headers, no "Accept". The body
// is held to the size the recovery record announced (`announced`), or to the
// largest book file a download takes when it announced none: a longer body,
// or a shorter one than announced, is a bad server response, and bytes past
// the bound never reach the disk. Ends with the HTTP status, or the
// transfer's error.
QCoro::Task<Expected<int>> downloadPackage(QPointer<AccountSyncCoordinator> self,
                                           ServiceTransport &transport, QUrl url, QString path,
                                           std::optional<qint64> announced)
{
    const qint64 bound = announced ? *announced : AccountSyncClient::maxDownloadBytes;
    ServiceCall call;
    call.url = url;
    call.accept = QByteArray();
    call.token = ServiceCall::Token::None;
    call.deviceHeaders = ServiceCall::DeviceHeaders::Never;
    call.notices = ServiceCall::Notices::None;
    APIResult<ServiceOpening> opened = co_await transport.open(std::move(call));
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!opened)
        co_return transportFailure(opened.error());
    QNetworkReply *stream = opened->stream;
    if (!stream)
        co_return opened->response.statusCode;
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        stream, [](QNetworkReply *reply) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        });
    // The network thread waits while the file is written.
    stream->setReadBufferSize(4 * 1024 * 1024);
    const int status = stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray length = opened->response.header("Content-Length");
    if (!length.isNull()) {
        bool ok = false;
        const qint64 declared = length.trimmed().toLongLong(&ok);
        if (!ok || declared > bound || (announced && declared != *announced))
            co_return badServerResponse();
    }

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return packageFileError(out.errorString());
    qint64 received = 0;
    for (;;) {
        co_await waitForReplyBytes(stream);
        if (!self)
            co_return AccountSyncCoordinator::cancellationError();
        const QByteArray chunk = stream->isOpen() ? stream->readAll() : QByteArray();
        received += chunk.size();
        if (received > bound)
            co_return badServerResponse();
        if (!chunk.isEmpty() && out.write(chunk) != chunk.size())
            co_return packageFileError(out.errorString());
        if (stream->isFinished() && stream->bytesAvailable() == 0)
            break;
    }
    if (std::optional<Error> broken = ServiceTransport::transferFailure(*stream, received))
        co_return *broken;
    if (announced && received != *announced)
        co_return badServerResponse();
    if (!out.flush())
        co_return packageFileError(out.errorString());
    out.close();
    co_return status;
}

// The book waits in Recently Deleted here, or a tombstone says it is deleted.
bool isRemovedHere(const BookTrashStore *trash, const QString &bookId)
{
    if (trash && trash->isInRecentlyDeleted(bookId))
        return true;
    const LocalBookStore::DeletedBooks *deleted = LocalBookStore::state().deletedBooks();
    return deleted && deleted->isTombstoned(bookId);
}

} // namespace

QCoro::Task<Expected<void>> AccountSyncBookFiles::fetchRestoredFiles(QString bookId,
                                                                     QString account, QString token,
                                                                     qint64 expectedRevision)
{
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    // The id becomes a path segment of the request.
    if (!isValidSyncId(bookId))
        co_return UrlError::make(UrlError::badURL);
    const QString key = accountSyncEntityKey(QStringLiteral("book"), bookId);
    if (const auto entity = m_engine.m_state.entities.constFind(key);
        entity != m_engine.m_state.entities.constEnd() && entity->deletedAt)
        co_return makeBookSyncError(BookSyncError::Removed);
    if (isRemovedHere(m_engine.m_stores.trash, bookId))
        co_return makeBookSyncError(BookSyncError::Removed);
    if (!m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();

    QPointer<AccountSyncCoordinator> self(&m_engine);
    ServiceTransport &transport = m_engine.m_client->transport();
    ServiceCall call;
    QUrl url = transport.endpoint(QStringLiteral("api/cloud/books"), bookId);
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/restored-files"), QUrl::StrictMode);
    call.url = url;
    call.token = ServiceCall::Token::Explicit;
    call.explicitToken = token;
    // The device headers follow the "/api/" rule, the shared inspector the reply.
    call.deviceHeaders = ServiceCall::DeviceHeaders::UnderApi;
    call.notices = ServiceCall::Notices::Inspector;
    const APIResult<ServiceResponse> reply = co_await transport.send(std::move(call));
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    if (!reply)
        co_return transportFailure(reply.error());
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;

    std::optional<QUrl> address;
    std::optional<qint64> announced;
    switch (reply->statusCode) {
    case 200: {
        const std::optional<QJsonObject> body = reply->jsonObject();
        if (!body)
            co_return makeBookSyncError(BookSyncError::WaitingForSource);
        const JsonResult<CompletedDigestRecovery> recovery
            = CompletedDigestRecovery::fromJson(*body);
        if (recovery)
            address = recoverablePackageUrl(*recovery, bookId);
        if (!address)
            co_return makeBookSyncError(BookSyncError::WaitingForSource);
        announced = recovery->recovery.digest->byteSize;
        // A size no download would take is no package to fetch.
        if (announced && (*announced < 0 || *announced > AccountSyncClient::maxDownloadBytes))
            co_return badServerResponse();
        break;
    }
    case 404:
    case 409:
        co_return makeBookSyncError(BookSyncError::WaitingForSource);
    default:
        co_return badServerResponse();
    }

    const TemporaryPackage package;
    const Expected<int> downloaded
        = co_await downloadPackage(self, transport, *address, package.path, announced);
    if (!self || !m_engine.m_client)
        co_return AccountSyncCoordinator::cancellationError();
    if (!downloaded)
        co_return downloaded.error();
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;
    if (*downloaded < 200 || *downloaded > 299)
        co_return badServerResponse();

    // The journal may have moved on while the package was in transit.
    const auto entity = m_engine.m_state.entities.constFind(key);
    if (entity == m_engine.m_state.entities.constEnd() || entity->revision != expectedRevision
        || entity->deletedAt || isRemovedHere(m_engine.m_stores.trash, bookId))
        co_return makeBookSyncError(BookSyncError::Removed);

    BookBundleManager::OfflinePackageImport request;
    request.packagePath = package.path;
    request.isCloudCopy = true;
    request.expectedBookId = bookId;
    request.reviveDeleted = false;
    const Expected<QString> imported
        = co_await BookBundleManager::importOfflinePackage(std::move(request));
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!imported)
        co_return imported.error();
    if (Expected<void> current = m_engine.ensureAccountCurrent(account); !current)
        co_return current;

    // The account's title and author, with a change not yet sent winning.
    if (m_engine.m_state.entities.contains(key)) {
        const JSONValue::Object payload = m_engine.m_state.currentBookPayload({}, bookId);
        const auto text = [&payload](const QString &name) {
            const auto it = payload.constFind(name);
            return it != payload.constEnd() && it->isString() ? it->toString() : QString();
        };
        LocalBookStore::updateTitleAuthor(bookId, text(QStringLiteral("title")),
                                          text(QStringLiteral("author")), false);
    }
    // The installed files go to the account again.
    m_engine.journalKeeper().markBookFilesDirty(bookId);
    co_return Expected<void>();
}

} // namespace folivo
