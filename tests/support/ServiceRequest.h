#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace folivo {

// One HTTP request as the service double received it. The log keeps these in
// arrival order; handlers get the same value (with the route's captures).
struct ServiceRequest
{
    quint64 id = 0; // 1-based, in order of arrival across all connections
    quint64 connectionId = 0; // 1-based, per accepted TCP connection
    QByteArray method; // as sent, e.g. "GET"
    QByteArray
        target; // path and query as sent, e.g. "/api/books?page=2" (absolute form reduced to it)
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    QString path; // the target's path, percent-decoded
    QUrlQuery query; // the target's query
    QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent
    QByteArray body; // the whole body; chunked bodies are joined
    QDateTime receivedAt; // UTC, when the last byte of the request arrived
    qint64 receivedMs = 0; // the same, in ms since the double started (monotonic)
    QHash<QString, QString> captures; // "{name}" parts of the matched route

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Every value of that header, in order.
    QList<QByteArray> headerValues(const QByteArray &name) const;
    // A query parameter, fully decoded; null when absent.
    QString queryValue(const QString &key) const;
    bool hasQueryValue(const QString &key) const;
    QString capture(const QString &name) const { return captures.value(name); }
    // The body parsed as JSON (null document when it is not JSON).
    QJsonDocument json() const;
    // "Authorization: Bearer <token>" → "<token>", else empty.
    QByteArray bearerToken() const;
    // True when the client asked for the connection to close after this one.
    bool wantsClose() const;
    // The target's path, still percent-encoded (what routes match against).
    QByteArray rawPath() const;
};

} // namespace folivo

Q_DECLARE_METATYPE(folivo::ServiceRequest)
