#pragma once

#include "HttpRequestParser.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QTcpSocket;

namespace folivo {

class ServiceDouble;
class ServiceExchange;

// One accepted TCP connection of the service double: parses requests as
// bytes arrive, hands each to the double as an exchange, and writes the
// exchanges' replies in request order, at the active reply's rate.
class ServiceConnection : public QObject
{
    Q_OBJECT

public:
    ServiceConnection(QTcpSocket *socket, quint64 id, ServiceDouble *server);
    ~ServiceConnection() override;

    quint64 id() const { return m_id; }
    bool isClosed() const { return m_closed; }

    // Used by the active exchange.
    void send(const QByteArray &bytes);
    void exchangeDone(ServiceExchange *exchange, bool closeAfter);
    void abortNow();

Q_SIGNALS:
    void closed(ServiceConnection *connection);

private:
    void onReadyRead();
    void onDisconnected();
    void handle(const ServiceRequest &request);
    void failParse(HttpRequestParser::Error error);
    void pump();
    void advance();
    bool isFront(const ServiceExchange *exchange) const;

    QTcpSocket *m_socket;
    quint64 m_id;
    QPointer<ServiceDouble> m_server;
    HttpRequestParser m_parser;
    QList<ServiceExchange *> m_exchanges; // the front one is being written
    bool m_frontDone = false;
    QByteArray m_out; // bytes not yet given to the socket (throttling)
    QTimer m_pumpTimer;
    QElapsedTimer m_pumpClock;
    double m_tokens = 0;
    qint64 m_lastPumpMs = 0;
    bool m_closeAfterDrain = false;
    bool m_noMoreRequests = false;
    bool m_closed = false;

    friend class ServiceExchange;
};

} // namespace folivo
