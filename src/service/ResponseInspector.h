#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <optional>

class QNetworkReply;

namespace folivo {

class NotificationCenter;

// Turns the two answers of the service that concern the whole application
// into notifications, for every client other than APIClient (which does this
// itself): a 401 to a request that carried a bearer token posts
// FolivoAPIUnauthorizedNotification (object: the token; user info "route" and
// "request_id"), a 403 carrying "X-Folivo-Consent" posts
// FolivoAIConsentRejectedNotification (object: the token). Requests without a
// bearer token never post. Never changes the reply; the caller goes on.
namespace ResponseInspector {

inline const QString consentRejectedNotification
    = QStringLiteral("FolivoAIConsentRejectedNotification");

// `statusCode` is none for a reply that was not HTTP; `responseHeader` looks a
// response header up by name without regard to case (null when absent).
void inspect(std::optional<int> statusCode, const QNetworkRequest &request,
             const std::function<QByteArray(const QByteArray &)> &responseHeader,
             NotificationCenter &center);

} // namespace ResponseInspector

// The shared inspector on a finished reply.
void inspectHTTPResponse(const QNetworkReply *reply, NotificationCenter &center);

} // namespace folivo
