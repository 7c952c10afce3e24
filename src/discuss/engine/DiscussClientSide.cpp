// The discussion client's short requests: feedback, titles, starter
// questions, tool and image results. One exchange each, never retried.
#include "discuss/engine/DiscussClient.h"

#include "platform/AppLanguage.h"
#include "platform/Json.h"
#include "platform/TextCount.h"

#include <QJsonDocument>

namespace folivo {

namespace {
} // namespace

// The shared path of the side requests. An error here means that the transport gave no reply; a
// reply it does give is passed on with its status unchecked, so every caller must test isSuccess()
// or go through checkSideReply.
QCoro::Task<DiscussResult<ServiceResponse>> DiscussClient::sendSide(ServiceCall call,
                                                                    CancellationToken cancel)
{
    APIResult<ServiceResponse> reply = co_await m_transport->send(std::move(call), cancel);
    if (!reply) {
        // As in streamDiscussion, a cancel takes precedence over whatever error the transport
        // reports for the stopped send.
        if (cancel.isCancelled())
            co_return DiscussError::cancelled();
        if (ServiceTransport::isInvalidResponse(reply.error()))
            co_return DiscussError::invalidResponse();
        co_return DiscussError::api(reply.error());
    }
    co_return std::move(reply).value();
}

// Passes an error from sendSide on unchanged. For a failed status the body is not read, so the
// message names only the number, for example 500.
DiscussResult<APIDone> DiscussClient::checkSideReply(const DiscussResult<ServiceResponse> &reply)
{
    if (!reply)
        return reply.error();
    const int status = reply->statusCode;
    if (reply->isSuccess())
        return APIDone {};
    return DiscussError::api(APIError::httpError(
        status, DiscussError::tr("Server returned error code: ") + QString::number(status)));
}

QCoro::Task<DiscussResult<APIDone>> DiscussClient::submitFeedback(MessageFeedbackRequest request,
                                                                  CancellationToken cancel)
{
    ServiceCall side = call(QStringLiteral("api/feedback"), Json::qtCompact(request.toJson()));
    co_return checkSideReply(co_await sendSide(std::move(side), cancel));
}

QCoro::Task<DiscussResult<APIDone>> DiscussClient::deleteFeedback(QString turnId,
                                                                  CancellationToken cancel)
{
    // Built by hand and not with call(), which would make it a POST with a body; the other
    // settings match those of call().
    ServiceCall side;
    // The id is one path segment whatever it holds: "/", "?", "#" and "%" are
    // encoded, so an id cannot reach another endpoint or add a query.
    side.url = m_transport->endpoint(QStringLiteral("api/feedback"), turnId);
    side.method = "DELETE";
    side.accept = QByteArray();
    side.idleTimeout = requestTimeout;
    co_return checkSideReply(co_await sendSide(std::move(side), cancel));
}

// Fails in three separate ways: no reply, a status that is not a success, and a body that does not
// decode. The status must be tested before decoding, or an error body would be reported as a
// decoding error.
QCoro::Task<DiscussResult<QString>>
DiscussClient::generateTitle(QString question, std::optional<QString> answer,
                             std::optional<QString> bookTitle, std::optional<QString> chapterTitle,
                             CancellationToken cancel)
{
    TitleRequest body { question, answer, bookTitle, chapterTitle };
    ServiceCall side = call(QStringLiteral("api/discuss/title"), Json::qtCompact(body.toJson()));
    const DiscussResult<ServiceResponse> reply = co_await sendSide(std::move(side), cancel);
    if (!reply)
        co_return reply.error();
    if (!reply->isSuccess()) {
        co_return DiscussError::api(APIError::httpError(
            reply->statusCode,
            DiscussError::tr("Failed to generate title: ") + QString::number(reply->statusCode)));
    }
    JsonResult<TitleResponse> decoded = Json::fromBytes<TitleResponse>(reply->body);
    if (!decoded) {
        // The JSON error is wrapped with its kind as the code, so that callers deal with
        // DiscussError alone.
        co_return DiscussError::api(APIError::decodingError(Error(
            QStringLiteral("folivo.json"), int(decoded.error().kind), decoded.error().toString())));
    }
    // Passed on as decoded; an empty title is not treated as a failure.
    co_return decoded->title;
}

// The return type has no room for an error, so a cancel, a failed status, a broken body and an
// answer without questions all look the same to the caller: an empty list.
QCoro::Task<QStringList> DiscussClient::fetchStarters(std::optional<QString> bookTitle,
                                                      std::optional<QString> chapterTitle,
                                                      QString excerpt, CancellationToken cancel)
{
    StartersRequest body;
    body.bookTitle = bookTitle;
    body.chapterTitle = chapterTitle;
    // Cut by graphemes and not by UTF-16 units, so a letter and its combining marks stay together.
    // Of an excerpt of 5000, the first 4000 are sent.
    body.excerpt = TextCount::prefixGraphemes(excerpt, startersExcerptLimit);
    // The first preferred language is sent; value() falls back to "en" if the list is empty.
    body.uiLanguage = AppLanguage::preferredLocalizations().value(0, QStringLiteral("en"));
    ServiceCall side = call(QStringLiteral("api/discuss/starters"), Json::qtCompact(body.toJson()));
    side.deviceHeaders = ServiceCall::DeviceHeaders::Always;
    // Replaces the 60 s set by call() with 20 s, so it must come after that call.
    side.idleTimeout = startersTimeout;
    const DiscussResult<ServiceResponse> reply = co_await sendSide(std::move(side), cancel);
    if (!reply || !reply->isSuccess())
        co_return QStringList();
    JsonResult<StartersResponse> decoded = Json::fromBytes<StartersResponse>(reply->body);
    if (!decoded)
        co_return QStringList();
    // mid() clips to what is there: five questions give the first three, two give both, and none
    // gives an empty list.
    co_return decoded->questions.mid(0, maxStarterQuestions);
}

// The callId is sent back unchanged, as it ties the result to the request it answers. The text,
// perQuery and timedOut have the same shape as the fields of DiscussBookTools::ToolResult.
QCoro::Task<DiscussResult<APIDone>>
DiscussClient::postToolResult(QString callId, QString result,
                              std::optional<QList<DiscussToolQueryResult>> perQuery,
                              std::optional<bool> timedOut, CancellationToken cancel)
{
    ToolResultDTO body { callId, result, perQuery, timedOut };
    ServiceCall side
        = call(QStringLiteral("api/discuss/tool-result"), Json::qtCompact(body.toJson()));
    co_return checkSideReply(co_await sendSide(std::move(side), cancel));
}

// Takes the two fields of a DiscussBookTools::PageImage. The picture travels as base64 text inside
// the JSON, which makes it a third larger: 300 kB of JPEG become 400 kB.
QCoro::Task<DiscussResult<APIDone>> DiscussClient::postImageResult(QString callId,
                                                                   QString imageBase64,
                                                                   QString mimeType,
                                                                   CancellationToken cancel)
{
    DiscussImageResultDTO body { callId, imageBase64, mimeType };
    ServiceCall side
        = call(QStringLiteral("api/discuss/image-result"), Json::qtCompact(body.toJson()));
    co_return checkSideReply(co_await sendSide(std::move(side), cancel));
}

} // namespace folivo
