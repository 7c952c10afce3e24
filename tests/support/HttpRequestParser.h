#pragma once

#include "ServiceRequest.h"

#include <QByteArray>
#include <QList>

namespace folivo {

// Incremental HTTP/1.1 request parser: bytes go in as they arrive from the
// socket (split anywhere, several requests back to back), whole requests come
// out. Bodies framed by Content-Length or chunked transfer coding; request
// bodies of any other kind (multipart included) are kept as plain bytes.
class HttpRequestParser
{
public:
    enum class Error {
        None,
        BadRequest, // malformed request line, header or framing
        HeadersTooLarge, // request line and headers over maxHeaderBytes
        BodyTooLarge, // declared or chunked body over maxBodyBytes
        NotImplemented, // a transfer coding other than chunked
    };

    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 256 * 1024 * 1024;

    // Parses what it can. Once an error is returned the parser stays failed:
    // the connection cannot be resynchronised and should be closed.
    Error feed(const QByteArray &bytes);
    Error error() const { return m_error; }

    // Requests completed so far, oldest first; taking them empties the list.
    QList<ServiceRequest> takeRequests();

    // True once the headers of a request that sent "Expect: 100-continue"
    // are in and its body is still awaited; reading it clears the flag.
    bool takeContinueRequest();

    // True while a request has begun but is not complete.
    bool isMidRequest() const { return m_state != State::RequestLine || m_pos < m_buffer.size(); }

private:
    enum class State { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers };

    bool nextLine(QByteArray *line);
    Error parseRequestLine(const QByteArray &line);
    Error parseHeaderLine(const QByteArray &line);
    Error headersDone();
    void complete();
    Error fail(Error e);

    QByteArray m_buffer;
    qsizetype m_pos = 0;
    State m_state = State::RequestLine;
    Error m_error = Error::None;
    ServiceRequest m_current;
    qsizetype m_headerBytes = 0;
    qint64 m_remaining = 0;
    bool m_continue = false;
    QList<ServiceRequest> m_done;
};

} // namespace folivo
