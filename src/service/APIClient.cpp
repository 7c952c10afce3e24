/*
 * Forms requests with the client's common settings and hands them to the transport, which the
 * client points to but does not own, so the transport must outlive it. The public send() fills in
 * a call, adds token and deadline, and passes it to sendCall(), which turns unsuccessful statuses
 * into errors.
 */
#include "service/APIClient.h"

#include "platform/CancellationToken.h"

namespace folivo {

APIClient::APIClient(ServiceTransport &transport, QObject *parent)
    : QObject(parent)
    , m_transport(&transport)
{
}

APIClient::~APIClient() = default;

ServiceCall APIClient::call(QUrl url, QByteArray method, std::optional<QByteArray> body) const
{
    ServiceCall call;
    call.url = std::move(url);
    call.method = std::move(method);
    call.body = std::move(body);
    call.retries = true;
    call.notices = ServiceCall::Notices::Pipeline;
    call.breadcrumb = true;
    return call;
}

// A transport failure passes through unchanged. A reply that did arrive but has no success status
// becomes an error too, so callers need to test only the result.
QCoro::Task<APIResult<ServiceResponse>> APIClient::sendCall(ServiceCall call,
                                                            CancellationToken cancel)
{
    APIResult<ServiceResponse> result = co_await m_transport->send(std::move(call), cancel);
    if (result && !result->isSuccess())
        co_return ServiceTransport::httpFailure(result.value());
    co_return result;
}

// For callers that never cancel: forwards with a fresh token of its own.
QCoro::Task<APIResult<ServiceResponse>>
APIClient::send(QUrl url, QByteArray method, std::optional<QByteArray> body,
                std::optional<QString> token, std::optional<std::chrono::milliseconds> timeout)
{
    return send(std::move(url), std::move(method), std::move(body), std::move(token), timeout,
                CancellationToken());
}

QCoro::Task<APIResult<ServiceResponse>>
APIClient::send(QUrl url, QByteArray method, std::optional<QByteArray> body,
                std::optional<QString> token, std::optional<std::chrono::milliseconds> timeout,
                CancellationToken cancel)
{
    ServiceCall request = call(std::move(url), std::move(method), std::move(body));
    // Without a token the call keeps its default token choice; explicitToken is set only together
    // with Token::Explicit.
    if (token) {
        request.token = ServiceCall::Token::Explicit;
        request.explicitToken = *token;
    }
    request.deadline = timeout;
    co_return co_await sendCall(std::move(request), std::move(cancel));
}

} // namespace folivo
