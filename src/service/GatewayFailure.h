#pragma once

#include <QByteArray>

#include <optional>

class QNetworkReply;

namespace folivo {

// Whether a reply is a passing failure of the service's gateway that the same
// request may meet again with success: every 502; a 503 to GET or HEAD (exact,
// case-sensitive method); a 503 to any other method only when its JSON object
// body carries "auth_unavailable" in "code" (or, when "code" is not that, in
// "error"). Shared by every client that retries service requests.
bool isRetryableGatewayFailure(int statusCode, const QByteArray &method,
                               const std::optional<QByteArray> &body);

// The same test on a finished reply (its status, its request's method) and
// the bytes read from it.
bool isRetryableGatewayFailure(const QNetworkReply *reply, const std::optional<QByteArray> &body);

// The HTTP method a reply's request was sent with ("GET" when unknown).
QByteArray httpMethodOf(const QNetworkReply *reply);

} // namespace folivo
