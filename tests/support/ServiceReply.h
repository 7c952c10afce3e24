#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace folivo {

struct ServiceRequest;

// What the service double sends for one request: a value, so routes can hold
// canned replies and queues of them. Built by the static makers, then shaped
// by the modifiers, which return a changed copy:
//   ServiceReply::error(409, "sync_conflict").delayed(200)
//   ServiceReply::raw(200, bytes).throttled(50'000).cutAfter(4096)
class ServiceReply
{
public:
    // How a streamed body is delimited on the wire.
    enum class Framing {
        Length, // Content-Length (whole bodies)
        Chunked, // Transfer-Encoding: chunked
        Close, // no length; the body ends when the connection closes
    };

    // One piece of a streamed body: wait delayMs, then send bytes.
    struct Step
    {
        int delayMs = 0;
        QByteArray bytes;
    };

    enum class Kind { Body, Stream, Stall, HangUp };

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    ServiceReply() = default; // 200 with an empty body

    // JSON body ("application/json").
    static ServiceReply json(int status, const QJsonObject &object);
    static ServiceReply json(int status, const QJsonArray &array);
    static ServiceReply json(const QJsonObject &object) { return json(200, object); }
    // The service's error shape: {"error": code} plus "message" when given.
    static ServiceReply error(int status, const QString &code, const QString &message = {});
    // Any bytes with a content type.
    static ServiceReply raw(int status, const QByteArray &body,
                            const QByteArray &contentType = "application/octet-stream");
    static ServiceReply text(int status, const QString &text);
    // A status with no body (204, 202, 500...).
    static ServiceReply status(int status);
    static ServiceReply noContent() { return status(204); }

    // A body sent in steps over time, chunked or ended by closing the connection.
    static ServiceReply stream(int status, const QByteArray &contentType, const QList<Step> &steps,
                               Framing framing = Framing::Chunked);
    // Server-sent events: stream() with "text/event-stream" and no caching.
    static ServiceReply eventStream(const QList<Step> &steps, Framing framing = Framing::Chunked);
    // One server-sent event in wire form ("event: …\ndata: …\n\n"); multi-line
    // data becomes several data lines.
    static QByteArray sseEvent(const QByteArray &data, const QByteArray &event = {},
                               const QByteArray &id = {});

    // Accepts the request and never answers.
    static ServiceReply stall();
    // Closes the connection without answering (after the delay, if any).
    static ServiceReply hangUp();

    // A download of data with the headers resumable downloads rely on: ETag
    // (a strong tag of the content unless given), Accept-Ranges, a single
    // "Range: bytes=…" answered 206 with Content-Range (416 when it cannot be
    // satisfied), If-Range (a stale tag gets the whole body) and If-None-Match
    // (304). HEAD requests get the same headers without the body.
    static ServiceReply file(const ServiceRequest &request, const QByteArray &data,
                             const QByteArray &contentType = "application/octet-stream",
                             const QByteArray &etag = {});
    // The strong ETag file() uses when none is given: a quoted digest of the data.
    static QByteArray etagFor(const QByteArray &data);

    // Modifiers.
    [[nodiscard]] ServiceReply withHeader(const QByteArray &name, const QByteArray &value) const;
    [[nodiscard]] ServiceReply withStatus(int status) const;
    // Wait before sending anything.
    [[nodiscard]] ServiceReply delayed(int ms) const;
    // Send at most this many bytes per second (headers included).
    [[nodiscard]] ServiceReply throttled(qint64 bytesPerSecond) const;
    // Send the headers (declaring the whole body) and the first bodyBytes of
    // the body, then nothing more while the connection lasts.
    [[nodiscard]] ServiceReply stallAfter(qint64 bodyBytes = 0) const;
    // Send the headers (declaring the whole body) and the first bodyBytes of
    // the body, then close the connection. For streams: the steps up to that
    // many body bytes, then the close, without the body's end.
    [[nodiscard]] ServiceReply cutAfter(qint64 bodyBytes) const;
    // Close the connection after this reply ("Connection: close").
    [[nodiscard]] ServiceReply closingConnection() const;
    // For streams: leave the stream open after the steps, for the exchange's
    // owner to write to and finish (see ServiceExchange).
    [[nodiscard]] ServiceReply keptOpen() const;

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    QByteArray body() const { return m_body; }
    Headers headers() const { return m_headers; }
    QByteArray header(const QByteArray &name) const;
    QList<Step> steps() const { return m_steps; }
    Framing framing() const { return m_framing; }
    int delayMs() const { return m_delayMs; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    qint64 stallAfterBytes() const { return m_stallAfter; } // -1: none
    qint64 cutAfterBytes() const { return m_cutAfter; } // -1: none
    bool closesConnection() const { return m_close; }
    bool staysOpen() const { return m_keepOpen; }

    // The reason phrase sent with a status code.
    static QByteArray reasonPhrase(int status);

private:
    Kind m_kind = Kind::Body;
    int m_status = 200;
    Headers m_headers;
    QByteArray m_body;
    QList<Step> m_steps;
    Framing m_framing = Framing::Length;
    int m_delayMs = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_stallAfter = -1;
    qint64 m_cutAfter = -1;
    bool m_close = false;
    bool m_keepOpen = false;
};

} // namespace folivo
