/*
 * Builds descriptions of replies as plain values, which ServiceExchange::respond() later turns
 * into bytes and delays. The static factories choose the kind, status, headers and body, most of
 * the ones with a body passing through raw(). The const modifiers each change a copy, so calls can
 * be chained and a shared reply can be varied without touching it. file() adds the HTTP logic for
 * entity tags and byte ranges on top of these.
 */
#include "ServiceReply.h"

#include "ServiceRequest.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace folivo {

namespace {

// Header names match whatever their case. A match keeps its place and spelling and gets the new
// value, so setting content-type over Content-Type leaves one entry.
void setHeader(ServiceReply::Headers &headers, const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({ name, value });
}

bool parseByteOffset(const QByteArray &s, qint64 *out)
{
    // Eighteen digits always fit a qint64, so the conversion below cannot overflow. Signs and
    // spaces fail the digit check, and *out is left alone on failure.
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    *out = s.toLongLong();
    return true;
}

// Strong comparison of entity tags: weak tags never match.
bool strongMatch(const QByteArray &a, const QByteArray &b)
{
    return !a.startsWith("W/") && !b.startsWith("W/") && a == b;
}

// Strips the weak mark, so that W/"a" and "a" compare equal in the If-None-Match check, unlike in
// strongMatch().
QByteArray opaque(const QByteArray &tag) { return tag.startsWith("W/") ? tag.mid(2) : tag; }

} // namespace

ServiceReply ServiceReply::json(int status, const QJsonObject &object)
{
    return raw(status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

ServiceReply ServiceReply::json(int status, const QJsonArray &array)
{
    return raw(status, QJsonDocument(array).toJson(QJsonDocument::Compact), "application/json");
}

// An empty message leaves its key out: code "gone" alone gives {"error":"gone"}.
ServiceReply ServiceReply::error(int status, const QString &code, const QString &message)
{
    QJsonObject object { { QStringLiteral("error"), code } };
    if (!message.isEmpty())
        object.insert(QStringLiteral("message"), message);
    return json(status, object);
}

// An empty contentType adds no Content-Type header at all.
ServiceReply ServiceReply::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    ServiceReply r;
    r.m_status = status;
    r.m_body = body;
    if (!contentType.isEmpty())
        r.m_headers.append({ "Content-Type", contentType });
    return r;
}

ServiceReply ServiceReply::text(int status, const QString &text)
{
    return raw(status, text.toUtf8(), "text/plain; charset=utf-8");
}

ServiceReply ServiceReply::status(int status)
{
    ServiceReply r;
    r.m_status = status;
    return r;
}

ServiceReply ServiceReply::stream(int status, const QByteArray &contentType,
                                  const QList<Step> &steps, Framing framing)
{
    ServiceReply r = raw(status, {}, contentType);
    r.m_kind = Kind::Stream;
    r.m_steps = steps;
    // The steps come without a total length to announce, so Length is replaced here; beginStream()
    // applies the same rule to direct callers.
    r.m_framing = framing == Framing::Length ? Framing::Chunked : framing;
    return r;
}

ServiceReply ServiceReply::eventStream(const QList<Step> &steps, Framing framing)
{
    return stream(200, "text/event-stream", steps, framing).withHeader("Cache-Control", "no-cache");
}

QByteArray ServiceReply::sseEvent(const QByteArray &data, const QByteArray &event,
                                  const QByteArray &id)
{
    QByteArray out;
    if (!id.isEmpty())
        out += "id: " + id + '\n';
    if (!event.isEmpty())
        out += "event: " + event + '\n';
    // A line break would end the field, so each line of data gets a data: field of its own.
    // "a\r\nb" becomes "data: a" and "data: b", and empty data still yields one empty field. The
    // blank line added at the end is what completes the event for the client.
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        out += "data: " + line + '\n';
    }
    out += '\n';
    return out;
}

ServiceReply ServiceReply::stall()
{
    ServiceReply r;
    r.m_kind = Kind::Stall;
    return r;
}

ServiceReply ServiceReply::hangUp()
{
    ServiceReply r;
    r.m_kind = Kind::HangUp;
    return r;
}

QByteArray ServiceReply::etagFor(const QByteArray &data)
{
    // The same bytes give the same tag: the first 32 of the 64 hex digits of the hash, inside the
    // quotes that an entity tag needs.
    return '"' + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(32) + '"';
}

// Checks run in HTTP's order: a matching If-None-Match gives 304 before any range is looked at,
// then a usable range gives 206 or 416, and everything else gets the whole data with 200. HEAD
// gets the same reply as GET, body included; the exchange leaves the bytes out when sending.
ServiceReply ServiceReply::file(const ServiceRequest &request, const QByteArray &data,
                                const QByteArray &contentType, const QByteArray &etagIn)
{
    QByteArray etag = etagIn.isEmpty() ? etagFor(data) : etagIn;
    // A bare tag such as v1 is quoted to "v1"; tags already quoted or marked weak are kept as
    // given.
    if (!etag.startsWith('"') && !etag.startsWith("W/"))
        etag = '"' + etag + '"';
    const qint64 size = data.size();
    auto withCommon = [&](ServiceReply r) {
        return r.withHeader("ETag", etag).withHeader("Accept-Ranges", "bytes");
    };
    const bool getOrHead = request.method == "GET" || request.method == "HEAD";

    const QByteArray ifNoneMatch = request.header("If-None-Match").trimmed();
    if (getOrHead && !ifNoneMatch.isEmpty()) {
        for (const QByteArray &candidate : ifNoneMatch.split(',')) {
            const QByteArray tag = candidate.trimmed();
            if (tag == "*" || opaque(tag) == opaque(etag))
                return withCommon(status(304));
        }
    }

    const QByteArray range = request.header("Range").trimmed();
    const QByteArray ifRange = request.header("If-Range").trimmed();
    // If-Range asks for the part only if the data is unchanged. When it fails the strong match, as
    // a date or a weak tag does, the Range is ignored and the whole body goes out.
    const bool rangeApplies = getOrHead && range.toLower().startsWith("bytes=")
        && (ifRange.isEmpty() || strongMatch(ifRange, etag));
    // Several ranges are answered with the whole body, which HTTP allows.
    if (rangeApplies && !range.contains(',')) {
        const QByteArray spec = range.mid(6).trimmed();
        const qsizetype dash = spec.indexOf('-');
        const QByteArray first = dash >= 0 ? spec.left(dash).trimmed() : QByteArray();
        const QByteArray last = dash >= 0 ? spec.mid(dash + 1).trimmed() : QByteArray();
        qint64 start = -1, end = -1;
        bool valid = dash >= 0;
        bool satisfiable = true;
        // The suffix form asks for the last bytes. Of 10 bytes, -3 gives 7 to 9 and -20 is clamped
        // to 0 to 9, while -0 cannot be satisfied. A lone dash fails to parse and counts as
        // malformed.
        if (valid && first.isEmpty()) {
            qint64 suffix = 0;
            valid = parseByteOffset(last, &suffix);
            satisfiable = suffix > 0 && size > 0;
            start = qMax<qint64>(0, size - suffix);
            end = size - 1;
        } else if (valid) {
            // Of 10 bytes, 4- and 4-100 both give 4 to 9, 5-3 is malformed, and 10-12 is well
            // formed but starts past the last byte, so it leads to 416. Empty data satisfies no
            // range.
            valid = parseByteOffset(first, &start);
            if (valid && last.isEmpty())
                end = size - 1;
            else if (valid)
                valid = parseByteOffset(last, &end) && end >= start;
            satisfiable = start < size;
            end = qMin(end, size - 1);
        }
        // A malformed range is ignored: the whole body follows.
        if (valid && !satisfiable) {
            return withCommon(status(416))
                .withHeader("Content-Range", "bytes */" + QByteArray::number(size));
        }
        if (valid) {
            // Both ends are inclusive, hence the + 1: 4 to 9 is 6 bytes, reported as bytes 4-9/10.
            return withCommon(raw(206, data.mid(start, end - start + 1), contentType))
                .withHeader("Content-Range",
                            "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end)
                                + '/' + QByteArray::number(size));
        }
    }
    return withCommon(raw(200, data, contentType));
}

ServiceReply ServiceReply::withHeader(const QByteArray &name, const QByteArray &value) const
{
    ServiceReply r = *this;
    setHeader(r.m_headers, name, value);
    return r;
}

ServiceReply ServiceReply::withStatus(int status) const
{
    ServiceReply r = *this;
    r.m_status = status;
    return r;
}

ServiceReply ServiceReply::delayed(int ms) const
{
    ServiceReply r = *this;
    r.m_delayMs = qMax(0, ms);
    return r;
}

ServiceReply ServiceReply::throttled(qint64 bytesPerSecond) const
{
    ServiceReply r = *this;
    r.m_bytesPerSecond = qMax<qint64>(0, bytesPerSecond);
    return r;
}

// Stalling and cutting exclude each other, so the later call wins. -1 switches a fault off,
// whereas 0 is a real setting that lets the headers out and none of the body.
ServiceReply ServiceReply::stallAfter(qint64 bodyBytes) const
{
    ServiceReply r = *this;
    r.m_stallAfter = qMax<qint64>(0, bodyBytes);
    r.m_cutAfter = -1;
    return r;
}

ServiceReply ServiceReply::cutAfter(qint64 bodyBytes) const
{
    ServiceReply r = *this;
    r.m_cutAfter = qMax<qint64>(0, bodyBytes);
    r.m_stallAfter = -1;
    return r;
}

ServiceReply ServiceReply::closingConnection() const
{
    ServiceReply r = *this;
    r.m_close = true;
    return r;
}

// Read for streams: respond() then queues no end after the listed steps, and the handler can go on
// with write() and finish().
ServiceReply ServiceReply::keptOpen() const
{
    ServiceReply r = *this;
    r.m_keepOpen = true;
    return r;
}

// Returns the first match whatever its case. A missing header and one with an empty value look the
// same to the caller.
QByteArray ServiceReply::header(const QByteArray &name) const
{
    for (const auto &h : m_headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QByteArray ServiceReply::reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Codes not listed still get a phrase, so the status line for 299 reads HTTP/1.1 299
        // Status.
        return "Status";
    }
}

} // namespace folivo
