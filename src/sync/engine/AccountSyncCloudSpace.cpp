// The account's cloud space: the status with its usage by kind and by book,
// and the expiry of a book's cloud copy ("Delete Cloud Copy").
#include "sync/engine/AccountSyncCloudSpace.h"
#include "sync/engine/AccountSyncCoordinator.h"
#include "sync/engine/AccountSyncJournalKeeper.h"
#include "sync/engine/AccountSyncPull.h"
#include "sync/engine/AccountSyncServiceStatus.h"

#include "sync/transport/AccountSyncClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>

namespace folivo {

namespace {

// Any JSON value: the expiry's reply is read and dropped, but it must be JSON.
bool cloudSpaceReplyIsJson(const QByteArray &body)
{
    // QJsonDocument parses only arrays and objects; one element in an array
    // reads any value, and an empty body gives none.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    return error.error == QJsonParseError::NoError && document.array().size() == 1;
}

// "." and ".." stay path steps however they are encoded (the address is
// normalised), and would send the request to another endpoint.
bool isSendableCloudCopyId(const QString &bookId)
{
    return !bookId.isEmpty() && bookId != QLatin1String(".") && bookId != QLatin1String("..");
}

} // namespace

QString AccountSyncCloudSpace::expireCloudCopyPath(const QString &bookId)
{
    // Every character outside the unreserved set is encoded, "/" included,
    // so the id stays one segment whatever the service sent.
    return QStringLiteral("books/") + QString::fromLatin1(QUrl::toPercentEncoding(bookId))
        + QStringLiteral("/expire-cloud");
}

QCoro::Task<Expected<CloudSpaceStatus>> AccountSyncCloudSpace::fetchCloudSpaceStatus()
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const AccountSyncCoordinator::Credentials account = *loaded;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const AccountSyncResult<CloudSpaceStatus> reply
        = co_await m_engine.m_client->request<CloudSpaceStatus>(
            QStringLiteral("status"), "GET", std::nullopt, account.token, CancellationToken());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!reply)
        co_return reply.failure().error;
    if (const Expected<void> current = m_engine.ensureAccountCurrent(account.userId); !current)
        co_return current.error();
    const CloudSpaceStatus &status = reply.value();
    // Like the status pass, the engine takes in no negative size: the notice
    // of a full storage reads these. The page still shows what came.
    if (status.quotaBytes >= 0 && status.usedBytes >= 0)
        m_engine.status().setQuota(status.quotaBytes, status.usedBytes);
    co_return status;
}

QCoro::Task<Expected<void>> AccountSyncCloudSpace::expireCloudCopy(QString bookId)
{
    const Expected<AccountSyncCoordinator::Credentials> loaded
        = m_engine.journalKeeper().loadCurrentAccount();
    if (!loaded)
        co_return loaded.error();
    const AccountSyncCoordinator::Credentials account = *loaded;
    if (!isSendableCloudCopyId(bookId))
        co_return AccountSyncClient::decodeFailure(QStringLiteral("the book id is no path segment"))
            .error;
    AccountSyncClient::Request request;
    request.endpoint = expireCloudCopyPath(bookId);
    request.method = "POST";
    request.token = account.token;
    QPointer<AccountSyncCoordinator> self(&m_engine);
    const AccountSyncResult<ServiceResponse> sent
        = co_await m_engine.m_client->send(std::move(request), CancellationToken());
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    if (!sent)
        co_return sent.failure().error;
    if (std::optional<AccountSyncHTTPError> http = AccountSyncClient::check(sent.value()))
        co_return AccountSyncFailure::fromHttp(std::move(*http)).error;
    if (!cloudSpaceReplyIsJson(sent.value().body))
        co_return AccountSyncClient::decodeFailure(QStringLiteral("the reply is not JSON")).error;
    if (const Expected<void> current = m_engine.ensureAccountCurrent(account.userId); !current)
        co_return current.error();
    // The book's changed record; the expiry holds even when this pull fails.
    const Expected<void> pulled
        = co_await m_engine.pull().pullRemoteChanges(*m_engine.m_client, account.token);
    (void)pulled;
    if (!self)
        co_return AccountSyncCoordinator::cancellationError();
    co_return Expected<void>();
}

} // namespace folivo
