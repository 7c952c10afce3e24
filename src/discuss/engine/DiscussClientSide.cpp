// The discussion client's short requests: feedback, titles, starter
// questions, tool and image results. One exchange each, never retried.
#include "discuss/engine/DiscussClient.h"

#include "app/AppLanguage.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/TextCount.h"
#include "service/ResponseInspector.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

namespace folivo {

struct DiscussClient::Exchange
{
    bool cancelled = false;
    std::optional<Error> transportError;
    std::optional<int> status; // none: the reply was not HTTP
    QByteArray body;
};

namespace {
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

QCoro::Task<DiscussClient::Exchange> DiscussClient::exchange(QNetworkRequest request,
                                                             QByteArray method,
                                                             std::optional<QByteArray> body,
                                                             CancellationToken cancel)
{
    Exchange result;
    if (cancel.isCancelled()) {
        result.cancelled = true;
        co_return result;
    }
    QNetworkReply *reply = body ? m_network->sendCustomRequest(request, method, *body)
                                : m_network->sendCustomRequest(request, method);
    QPointer<QNetworkReply> guard(reply);
    const quint64 cancelId = cancel.onCancel([guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    co_await reply;
    cancel.removeCallback(cancelId);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError code = reply->error();
    if (cancel.isCancelled() && code == QNetworkReply::OperationCanceledError) {
        result.cancelled = true;
    } else if (code != QNetworkReply::NoError && int(code) < 200) {
        result.transportError
            = Error(QStringLiteral("QNetworkReply"), int(code), reply->errorString());
    } else {
        inspectHTTPResponse(reply, *m_center);
        if (status.isValid())
            result.status = status.toInt();
        result.body = reply->readAll();
    }
    reply->deleteLater();
    co_return result;
}

DiscussStatus DiscussClient::checkSideReply(const Exchange &exchange) const
{
    if (exchange.cancelled)
        return DiscussError::cancelled();
    if (exchange.transportError)
        return DiscussError::api(APIError::networkError(*exchange.transportError));
    if (!exchange.status)
        return DiscussError::invalidResponse();
    const int status = *exchange.status;
    if (status >= 200 && status <= 299)
        return APIDone {};
    return DiscussError::api(APIError::httpError(
        status, DiscussError::tr("Server returned error code: ") + QString::number(status)));
}

QCoro::Task<DiscussStatus> DiscussClient::submitFeedback(MessageFeedbackRequest request,
                                                         CancellationToken cancel)
{
    const QNetworkRequest r = buildRequest(endpoint(QStringLiteral("api/feedback")),
                                           DeviceHeaders::ForApiPaths, true, requestTimeout);
    const Exchange e = co_await exchange(r, "POST", compact(request.toJson()), cancel);
    co_return checkSideReply(e);
}

QCoro::Task<DiscussStatus> DiscussClient::deleteFeedback(QString turnId, CancellationToken cancel)
{
    const QNetworkRequest r
        = buildRequest(feedbackURL(turnId), DeviceHeaders::ForApiPaths, false, requestTimeout);
    const Exchange e = co_await exchange(r, "DELETE", std::nullopt, cancel);
    co_return checkSideReply(e);
}

QCoro::Task<DiscussResult<QString>>
DiscussClient::generateTitle(QString question, std::optional<QString> answer,
                             std::optional<QString> bookTitle, std::optional<QString> chapterTitle,
                             CancellationToken cancel)
{
    TitleRequest body { question, answer, bookTitle, chapterTitle };
    const QNetworkRequest r = buildRequest(endpoint(QStringLiteral("api/discuss/title")),
                                           DeviceHeaders::ForApiPaths, true, requestTimeout);
    const Exchange e = co_await exchange(r, "POST", compact(body.toJson()), cancel);
    if (e.cancelled)
        co_return DiscussError::cancelled();
    if (e.transportError)
        co_return DiscussError::api(APIError::networkError(*e.transportError));
    if (!e.status)
        co_return DiscussError::invalidResponse();
    if (*e.status < 200 || *e.status > 299) {
        co_return DiscussError::api(APIError::httpError(
            *e.status,
            DiscussError::tr("Failed to generate title: ") + QString::number(*e.status)));
    }
    JsonResult<TitleResponse> decoded = Json::fromBytes<TitleResponse>(e.body);
    if (!decoded) {
        co_return DiscussError::api(APIError::decodingError(Error(
            QStringLiteral("folivo.json"), int(decoded.error().kind), decoded.error().toString())));
    }
    co_return decoded->title;
}

QCoro::Task<QStringList> DiscussClient::fetchStarters(std::optional<QString> bookTitle,
                                                      std::optional<QString> chapterTitle,
                                                      QString excerpt, CancellationToken cancel)
{
    StartersRequest body;
    body.bookTitle = bookTitle;
    body.chapterTitle = chapterTitle;
    body.excerpt = TextCount::prefixGraphemes(excerpt, startersExcerptLimit);
    body.uiLanguage = AppLanguage::preferredLocalizations().value(0, QStringLiteral("en"));
    const QNetworkRequest r = buildRequest(endpoint(QStringLiteral("api/discuss/starters")),
                                           DeviceHeaders::Always, true, startersTimeout);
    const Exchange e = co_await exchange(r, "POST", compact(body.toJson()), cancel);
    if (e.cancelled || e.transportError || !e.status || *e.status < 200 || *e.status > 299)
        co_return QStringList();
    JsonResult<StartersResponse> decoded = Json::fromBytes<StartersResponse>(e.body);
    if (!decoded)
        co_return QStringList();
    co_return decoded->questions.mid(0, maxStarterQuestions);
}

QCoro::Task<DiscussStatus>
DiscussClient::postToolResult(QString callId, QString result,
                              std::optional<QList<DiscussToolQueryResult>> perQuery,
                              std::optional<bool> timedOut, CancellationToken cancel)
{
    ToolResultDTO body { callId, result, perQuery, timedOut };
    const QNetworkRequest r = buildRequest(endpoint(QStringLiteral("api/discuss/tool-result")),
                                           DeviceHeaders::ForApiPaths, true, requestTimeout);
    const Exchange e = co_await exchange(r, "POST", compact(body.toJson()), cancel);
    co_return checkSideReply(e);
}

QCoro::Task<DiscussStatus> DiscussClient::postImageResult(QString callId, QString imageBase64,
                                                          QString mimeType,
                                                          CancellationToken cancel)
{
    DiscussImageResultDTO body { callId, imageBase64, mimeType };
    const QNetworkRequest r = buildRequest(endpoint(QStringLiteral("api/discuss/image-result")),
                                           DeviceHeaders::ForApiPaths, true, requestTimeout);
    const Exchange e = co_await exchange(r, "POST", compact(body.toJson()), cancel);
    co_return checkSideReply(e);
}

} // namespace folivo
