#pragma once

#include "ServiceReply.h"
#include "ServiceRequest.h"

#include <QList>
#include <QObject>
#include <QTimer>

namespace folivo {

class ServiceConnection;

// One request and its reply on a connection of the service double. Handlers
// registered with ServiceDouble::onExchange get it and may answer at once, later
// (keep a QPointer: the exchange is deleted once its reply is out or its
// connection is gone), or as a stream written piece by piece:
//   ex->beginStream(200, "text/event-stream");
//   ex->write(ServiceReply::sseEvent("{\"delta\":\"Hi\"}"));
//   ... later, e.g. from another route's handler ...
//   ex->write(more, 50);
//   ex->finish();
// Replies on one connection go out in request order: what an exchange queues
// waits until the replies before it are out.
class ServiceExchange : public QObject
{
    Q_OBJECT

public:
    ServiceExchange(const ServiceRequest &request, ServiceConnection *connection);
    ~ServiceExchange() override;

    const ServiceRequest &request() const { return m_request; }

    // Answers with a whole reply (with its delay, throttle and faults). Once.
    void respond(const ServiceReply &reply);
    // Begins a streamed reply: the status line and headers go out (after
    // delayMs), then the body as write() is called. Length framing is not
    // streamable and means chunked.
    void beginStream(int status, const QByteArray &contentType,
                     ServiceReply::Framing framing = ServiceReply::Framing::Chunked,
                     const ServiceReply::Headers &headers = {}, int delayMs = 0);
    // Queues a piece of the streamed body, sent delayMs after the piece before it.
    void write(const QByteArray &bytes, int delayMs = 0);
    // Queues the end of the streamed body: the last chunk, or closing the
    // connection for close framing.
    void finish(int delayMs = 0);
    // Queues closing the connection, whatever the headers declared (a cut body).
    void closeConnection(int delayMs = 0);
    // Drops the connection now, discarding anything queued.
    void abort();
    // Limits the rate of this reply's bytes (0: unlimited).
    void setBytesPerSecond(qint64 bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }

    bool hasResponded() const { return m_responded; }
    bool isStreaming() const { return m_responded && m_streaming && !m_ended; }
    bool isFinished() const { return m_ended; }
    bool isConnected() const { return m_connection != nullptr; }

Q_SIGNALS:
    // The status line and headers were handed to the connection.
    void responseStarted(int status);
    // The whole reply was handed to the connection.
    void finished();
    // The connection closed before the reply was finished.
    void disconnected();

private:
    friend class ServiceConnection;
    friend class ServiceDouble;

    struct Step
    {
        enum Kind { Head, Data, Finish, Close } kind = Data;
        int delayMs = 0;
        QByteArray bytes;
        bool waited = false;
    };

    void activate(); // called by the connection when this reply's turn comes
    void connectionClosed();
    void queue(Step step);
    void run();
    void execute(const Step &step);
    QByteArray buildHead(int status, const ServiceReply::Headers &headers,
                         ServiceReply::Framing framing, qint64 contentLength);
    bool noBodyStatus(int status) const;

    ServiceRequest m_request;
    ServiceConnection *m_connection;
    QList<Step> m_steps;
    QTimer m_timer;
    ServiceReply::Framing m_framing = ServiceReply::Framing::Length;
    qint64 m_bytesPerSecond = 0;
    int m_status = 0;
    bool m_active = false;
    bool m_responded = false;
    bool m_streaming = false;
    bool m_bodyless = false; // HEAD, 204, 304: headers only
    bool m_closeAfter = false;
    bool m_ended = false; // finish or close queued
    bool m_done = false; // finish or close executed
};

} // namespace folivo
