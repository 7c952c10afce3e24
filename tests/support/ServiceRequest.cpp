/*
 * Read-only lookups over a request that has already been received. Header searches walk the header
 * list without regard to case, and the bearer token and close checks are built on the first match
 * that header() finds. Nothing is cached, so each call reflects the fields as they stand.
 */
#include "ServiceRequest.h"

namespace folivo {

QByteArray ServiceRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool ServiceRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> ServiceRequest::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            values.append(h.second);
    }
    return values;
}

QString ServiceRequest::queryValue(const QString &key) const
{
    if (!query.hasQueryItem(key))
        return {};
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

bool ServiceRequest::hasQueryValue(const QString &key) const { return query.hasQueryItem(key); }

QJsonDocument ServiceRequest::json() const { return QJsonDocument::fromJson(body); }

QByteArray ServiceRequest::bearerToken() const
{
    const QByteArray value = header("Authorization").trimmed();
    static const QByteArray scheme = "bearer ";
    // "Bearer" with nothing after it trims to 6 bytes, below the 7 of the scheme, and counts as no
    // token. Lower-casing works on a copy, so the token keeps its own case.
    if (value.size() <= scheme.size() || !value.toLower().startsWith(scheme))
        return {};
    return value.mid(scheme.size()).trimmed();
}

bool ServiceRequest::wantsClose() const
{
    const QList<QByteArray> tokens = header("Connection").toLower().split(',');
    bool close = false, keepAlive = false;
    for (const QByteArray &t : tokens) {
        close = close || t.trimmed() == "close";
        keepAlive = keepAlive || t.trimmed() == "keep-alive";
    }
    // HTTP/1.0 closes unless keep-alive is asked for; any other version stays open unless close
    // is.
    if (version == "HTTP/1.0")
        return !keepAlive;
    return close;
}

QByteArray ServiceRequest::rawPath() const
{
    const qsizetype q = target.indexOf('?');
    return q >= 0 ? target.left(q) : target;
}

} // namespace folivo
