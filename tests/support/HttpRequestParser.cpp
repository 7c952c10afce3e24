/*
 * Turns a byte stream, cut at arbitrary points, into complete HTTP requests. feed() appends to a
 * buffer and runs a state machine over it: request line, headers, then a body of known length or a
 * series of chunks with trailers. Finished requests queue up until takeRequests() collects them,
 * and several may come out of one feed. Running out of input is not an error: the state and the
 * unread bytes wait for the next call.
 */
#include "HttpRequestParser.h"

#include <QUrl>

namespace folivo {

namespace {

// The characters HTTP allows in a method or header name: visible ASCII without separators. A space
// before the colon of a header therefore makes its name invalid.
bool isToken(const QByteArray &s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

bool parseDecimal(const QByteArray &s, qint64 *out)
{
    // 18 digits stay below the qint64 maximum of about 9.2e18, so the sum below cannot overflow.
    // Signs and blanks are refused too.
    if (s.isEmpty() || s.size() > 18)
        return false;
    qint64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

} // namespace

// The error is kept: each later feed() returns it without reading more. Requests completed before
// it can still be taken.
HttpRequestParser::Error HttpRequestParser::fail(Error e)
{
    m_error = e;
    return e;
}

QList<ServiceRequest> HttpRequestParser::takeRequests()
{
    QList<ServiceRequest> out;
    out.swap(m_done);
    return out;
}

// Reading the flag clears it, so one request is reported at most once. complete() clears it as
// well: when the whole body came in the same feed, nothing is left to ask for.
bool HttpRequestParser::takeContinueRequest()
{
    const bool c = m_continue;
    m_continue = false;
    return c;
}

// One line ending in LF (a CR before it is dropped); false when not all in yet.
bool HttpRequestParser::nextLine(QByteArray *line)
{
    const qsizetype nl = m_buffer.indexOf('\n', m_pos);
    if (nl < 0)
        return false;
    *line = m_buffer.mid(m_pos, nl - m_pos);
    if (line->endsWith('\r'))
        line->chop(1);
    m_pos = nl + 1;
    return true;
}

// For example, "GET / HT" has no line end, so its 8 bytes stay in the buffer; a following "TP/1.1"
// with its line end completes the request line.
HttpRequestParser::Error HttpRequestParser::feed(const QByteArray &bytes)
{
    if (m_error != Error::None)
        return m_error;
    m_buffer.append(bytes);

    for (;;) {
        QByteArray line;
        switch (m_state) {
        case State::RequestLine:
        case State::Headers: {
            const qsizetype before = m_pos;
            if (!nextLine(&line)) {
                // The unfinished line counts too; otherwise a line that never ends would grow the
                // buffer without limit.
                if (m_headerBytes + (m_buffer.size() - m_pos) > maxHeaderBytes)
                    return fail(Error::HeadersTooLarge);
                goto out;
            }
            // Counts the request line and the line ends as well as the header lines.
            m_headerBytes += m_pos - before;
            if (m_headerBytes > maxHeaderBytes)
                return fail(Error::HeadersTooLarge);
            Error e = Error::None;
            if (m_state == State::RequestLine) {
                // Stray empty lines between requests are allowed and skipped.
                if (line.isEmpty()) {
                    m_headerBytes = 0;
                    continue;
                }
                e = parseRequestLine(line);
            } else if (line.isEmpty()) {
                e = headersDone();
            } else {
                e = parseHeaderLine(line);
            }
            if (e != Error::None)
                return fail(e);
            break;
        }
        case State::Body: {
            // Takes no more than the body still needs; what follows belongs to the next request.
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size() - m_pos);
            m_current.body.append(m_buffer.constData() + m_pos, take);
            m_pos += take;
            m_remaining -= take;
            if (m_remaining > 0)
                goto out;
            complete();
            break;
        }
        case State::ChunkSize: {
            if (!nextLine(&line)) {
                if (m_buffer.size() - m_pos > 1024)
                    return fail(Error::BadRequest);
                goto out;
            }
            const qsizetype semi = line.indexOf(';'); // chunk extensions are ignored
            const QByteArray hex = (semi >= 0 ? line.left(semi) : line).trimmed();
            // 15 hex digits stay below 2^60, so adding the size to the body's length cannot
            // overflow. "1A;x=y" gives 26.
            bool ok = !hex.isEmpty() && hex.size() <= 15;
            const qint64 size = ok ? hex.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0)
                return fail(Error::BadRequest);
            // Checked on the announced size, before any byte of the chunk is stored.
            if (m_current.body.size() + size > maxBodyBytes)
                return fail(Error::BodyTooLarge);
            m_remaining = size;
            // "4", "Wiki", "0" and an empty line, each ended by CRLF, go through ChunkSize,
            // ChunkData, ChunkDataEnd, ChunkSize and Trailers, and give the body "Wiki".
            m_state = size == 0 ? State::Trailers : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            const qint64 take = qMin<qint64>(m_remaining, m_buffer.size() - m_pos);
            m_current.body.append(m_buffer.constData() + m_pos, take);
            m_pos += take;
            m_remaining -= take;
            if (m_remaining > 0)
                goto out;
            m_state = State::ChunkDataEnd;
            break;
        }
        case State::ChunkDataEnd:
            if (!nextLine(&line))
                goto out;
            if (!line.isEmpty())
                return fail(Error::BadRequest);
            m_state = State::ChunkSize;
            break;
        case State::Trailers:
            if (!nextLine(&line)) {
                if (m_buffer.size() - m_pos > maxHeaderBytes)
                    return fail(Error::HeadersTooLarge);
                goto out;
            }
            if (line.isEmpty()) {
                complete();
            } else if (const Error e = parseHeaderLine(line); e != Error::None) {
                // Trailer fields join the headers, as if sent up front.
                return fail(e);
            }
            break;
        }
    }
out:
    // Consumed bytes are dropped once per feed rather than per line; until then m_pos alone marks
    // the progress.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    return Error::None;
}

HttpRequestParser::Error HttpRequestParser::parseRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    // Splitting at each single space means that a doubled space yields a fourth, empty part and is
    // refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return Error::BadRequest;
    const QByteArray &version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Error::BadRequest;

    m_current = ServiceRequest();
    m_current.method = parts[0];
    m_current.version = version;

    QByteArray target = parts[1];
    // Absolute form (as sent to proxies): keep only the path and query.
    if (!target.startsWith('/') && target != "*") {
        const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            return Error::BadRequest;
        target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127)
            return Error::BadRequest;
    }
    m_current.target = target;
    const qsizetype q = target.indexOf('?');
    const QByteArray rawPath = q >= 0 ? target.left(q) : target;
    // Decoded only after the split at '?', so an escaped one stays in the path: "/a%3Fb?x=1" gives
    // the path "/a?b" and the query "x=1".
    m_current.path = QUrl::fromPercentEncoding(rawPath);
    if (q >= 0)
        m_current.query.setQuery(QString::fromLatin1(target.mid(q + 1)));
    m_state = State::Headers;
    return Error::None;
}

HttpRequestParser::Error HttpRequestParser::parseHeaderLine(const QByteArray &line)
{
    // Obsolete line folding: the continuation joins the previous value.
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // The first header line has no value to continue.
        if (m_current.headers.isEmpty())
            return Error::BadRequest;
        m_current.headers.last().second += ' ' + line.trimmed();
        return Error::None;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return Error::BadRequest;
    const QByteArray name = line.left(colon);
    if (!isToken(name))
        return Error::BadRequest;
    // Repeated names stay separate entries, which lets headersDone() compare every Content-Length
    // sent.
    m_current.headers.append({ name, line.mid(colon + 1).trimmed() });
    return Error::None;
}

HttpRequestParser::Error HttpRequestParser::headersDone()
{
    const QByteArray te = m_current.header("Transfer-Encoding").trimmed().toLower();
    const QList<QByteArray> lengths = m_current.headerValues("Content-Length");

    if (!te.isEmpty()) {
        // Only chunked is decoded; a length sent beside it is ignored.
        if (te != "chunked")
            return Error::NotImplemented;
        m_state = State::ChunkSize;
    } else if (!lengths.isEmpty()) {
        // Repeated lengths must agree: "5, 5" gives 5, while "5, 6" or an empty part is a bad
        // request. The -1 means none read yet.
        qint64 length = -1;
        for (const QByteArray &raw : lengths) {
            for (const QByteArray &part : raw.split(',')) {
                qint64 v = 0;
                if (!parseDecimal(part.trimmed(), &v) || (length >= 0 && v != length))
                    return Error::BadRequest;
                length = v;
            }
        }
        if (length > maxBodyBytes)
            return Error::BodyTooLarge;
        m_remaining = length;
        m_state = State::Body;
    } else {
        m_remaining = 0;
        m_state = State::Body;
    }

    // Set only when a body is still to come, in chunks or with a length above zero.
    m_continue = (m_state != State::Body || m_remaining > 0) && m_current.version == "HTTP/1.1"
        && m_current.header("Expect").trimmed().toLower() == "100-continue";
    // Without a body the request is complete at its empty line.
    if (m_state == State::Body && m_remaining == 0)
        complete();
    return Error::None;
}

// Resets everything that belongs to one request but leaves m_buffer and m_pos alone, so feed()
// goes straight on with a next request already received.
void HttpRequestParser::complete()
{
    m_current.receivedAt = QDateTime::currentDateTimeUtc();
    m_done.append(m_current);
    m_current = ServiceRequest();
    m_state = State::RequestLine;
    m_headerBytes = 0;
    m_remaining = 0;
    m_continue = false;
}

} // namespace folivo
