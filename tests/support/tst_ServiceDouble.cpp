/*
 * Tests ServiceDouble, a scriptable HTTP server living in the test's own thread, by giving it
 * replies or handlers for routes and checking what a client receives. Most tests use get() or
 * fetch(), which record the status, headers, body pieces and times of an exchange; tests that care
 * about exact bytes write to a raw socket and collect the answer with readUntil(). Because both
 * ends share one thread, waiting has to run the event loop. Each test starts with a new service,
 * whose request log and signals show the server's side. The last tests run the standalone program
 * as a separate process.
 */
#include "RoutePattern.h"
#include "ServiceDouble.h"
#include "TestHome.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace folivo;

using namespace std::chrono_literals;

// Lets the test tables hold these types as columns and QFETCH take them out again.
Q_DECLARE_METATYPE(ServiceReply)
Q_DECLARE_METATYPE(ServiceReply::Framing)

namespace {

// What a client saw of one exchange.
struct Fetched
{
    // Stays 0 when the connection ended before a status line came.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> pieces; // the body as readyRead delivered it
    // Tells a body that was streamed from one that was delivered only when everything was over.
    bool firstPieceBeforeFinish = false;
    qint64 firstPieceMs = -1; // when the first piece came
    qint64 elapsedMs = 0; // when the reply finished
    QList<QNetworkReply::RawHeaderPair> headers;

    // The first header of that name wins and case doesn't matter. An absent header gives an empty
    // array, which the tables use to expect that there is none.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Request, verb and body are copied into the coroutine's frame, since it suspends and the caller's
// temporaries may be gone by then. The manager must outlive the wait. A failed transfer isn't
// thrown but ends up in the error field.
QCoro::Task<Fetched> fetch(QNetworkAccessManager *nam, QNetworkRequest request,
                           QByteArray verb = "GET", QByteArray body = {})
{
    QElapsedTimer clock;
    clock.start();
    // A content type set by the caller is kept; a body without one is labelled as JSON.
    if (!body.isEmpty() && request.header(QNetworkRequest::ContentTypeHeader).isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // A body passed along with GET or HEAD is not sent.
    QNetworkReply *reply = verb == "GET" ? nam->get(request)
        : verb == "HEAD"                 ? nam->head(request)
        : verb == "POST"                 ? nam->post(request, body)
                                         : nam->sendCustomRequest(request, verb, body);
    Fetched f;
    // The handler refers to locals of this coroutine. They keep their place in its frame while it
    // is suspended, and the connection is cut before they go.
    auto collect = QObject::connect(reply, &QNetworkReply::readyRead, reply, [&f, &clock, reply] {
        if (f.pieces.isEmpty()) {
            // Asked at the first piece only: if the reply isn't finished yet, data came while the
            // transfer was still running.
            f.firstPieceBeforeFinish = !reply->isFinished();
            f.firstPieceMs = clock.elapsed();
        }
        f.pieces.append(reply->readAll());
    });
    co_await reply;
    QObject::disconnect(collect);
    // A transfer that was aborted can leave the reply closed, and a closed device can't be read.
    // Otherwise this takes bytes for which no readyRead was handled.
    if (reply->isOpen()) {
        if (const QByteArray rest = reply->readAll(); !rest.isEmpty())
            f.pieces.append(rest);
    }
    f.elapsedMs = clock.elapsed();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.error = reply->error();
    f.headers = reply->rawHeaderPairs();
    // The body is put together from the pieces, so the two can't disagree.
    for (const QByteArray &p : std::as_const(f.pieces))
        f.body += p;
    reply->deleteLater();
    co_return f;
}

// Makes bytes whose value depends on their position, so a shifted or repeated part of a body is
// noticed. The product alone repeats every 256 bytes; the second term breaks that: byte 0 is 0,
// while byte 256 is 1792 + 1, which leaves 1.
QByteArray testData(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// Reads from a raw socket until the predicate holds, the peer closes or the
// time is up. Waits in the event loop: the double runs on this thread.
QByteArray readUntil(QTcpSocket &socket, const std::function<bool(const QByteArray &)> &done,
                     int timeoutMs = 3000)
{
    // Bytes already buffered are taken first, since their readyRead may be over and would not wake
    // the loop below.
    QByteArray got = socket.readAll();
    const QDeadlineTimer deadline(timeoutMs);
    // The predicate sees all bytes so far, so it can look for text that was split between two
    // reads.
    while (!done(got) && socket.state() != QAbstractSocket::UnconnectedState
           && !deadline.hasExpired()) {
        // Wakes on new bytes, on the peer closing or at the deadline.
        QEventLoop loop;
        // The loop is the context object of these connections, so they end with it at each turn
        // and don't pile up on the socket.
        QObject::connect(&socket, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec();
        got += socket.readAll();
    }
    // Picks up what came together with the disconnect or just before the deadline. The caller must
    // check the content, because a timeout returns in the same way.
    return got + socket.readAll();
}

} // namespace

// One object serves all tests; what they share is replaced by init() and cleanup() around each
// test and each table row.
class tst_ServiceDouble : public QObject
{
    Q_OBJECT

    TestHome m_home;
    std::unique_ptr<ServiceDouble> m_service;
    std::unique_ptr<QNetworkAccessManager> m_nam;

    // Fetches a path of the running double and waits for the outcome. The wait runs the event
    // loop, without which the double could not answer.
    Fetched get(const QString &path, QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        QNetworkRequest request(m_service->url(path));
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        return QCoro::waitFor(fetch(m_nam.get(), request));
    }

    // Starts the standalone program with `arguments`; the address it
    // listens on, invalid when it did not say within 5 s (`out` holds what
    // it printed).
    static QUrl startProgram(QProcess &program, const QStringList &arguments, QByteArray &out)
    {
        program.start(QStringLiteral(FOLIVO_SERVICE_DOUBLE_PROGRAM), arguments);
        if (!program.waitForStarted(5000))
            return {};
        // The trailing slash is part of the captured address, so callers can resolve relative
        // paths such as "health" against it.
        const QRegularExpression listening(
            QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/)"));
        QRegularExpressionMatch match;
        QElapsedTimer clock;
        clock.start();
        // Everything printed is kept and matched again after every wait, since the line may arrive
        // in parts.
        while (!(match = listening.match(QString::fromUtf8(out))).hasMatch()
               && clock.elapsed() < 5000) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<ServiceDouble>();
        // Starting without a port lets the service choose one; url() then builds addresses for it.
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        m_nam = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The client's connections are closed before the server goes away.
        m_nam.reset();
        m_service.reset();
    }

    void jsonAndRawReplies_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("json object")
            << ServiceReply::json({ { "ok", true } }) << 200 << QByteArray("application/json")
            << QByteArray(R"({"ok":true})");
        // The array form takes the status first; the object form above gives 200 without one.
        QTest::newRow("json array with status")
            << ServiceReply::json(201, QJsonArray { 1, "two" }) << 201
            << QByteArray("application/json") << QByteArray(R"([1,"two"])");
        QTest::newRow("service error code")
            << ServiceReply::error(409, "sync_conflict", "Changed elsewhere") << 409
            << QByteArray("application/json")
            << QByteArray(R"({"error":"sync_conflict","message":"Changed elsewhere"})");
        QTest::newRow("server error without message")
            << ServiceReply::error(500, "internal") << 500 << QByteArray("application/json")
            << QByteArray(R"({"error":"internal"})");
        // The length of 5 is given because the data begins with a zero byte, where an array made
        // from a plain C string would end.
        QTest::newRow("raw bytes")
            << ServiceReply::raw(200, QByteArray("\x00\x01\xff\r\n", 5), "application/x-folivo")
            << 200 << QByteArray("application/x-folivo") << QByteArray("\x00\x01\xff\r\n", 5);
        // A 204 must carry neither a body nor a content type, hence the two empty columns.
        QTest::newRow("no content")
            << ServiceReply::noContent() << 204 << QByteArray() << QByteArray();
    }

    void jsonAndRawReplies()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        // The extra header is added to every kind of reply, so errors and the empty 204 are shown
        // to carry it too.
        m_service->reply("GET", "/api/thing", reply.withHeader("X-Request-Id", "req-7"));
        const Fetched f = get("/api/thing");
        QCOMPARE(f.status, status);
        QCOMPARE(f.header("Content-Type"), contentType);
        QCOMPARE(f.header("X-Request-Id"), QByteArray("req-7"));
        QCOMPARE(f.body, body);
        // Qt reports a status of 400 or above as a network error, although the exchange itself was
        // complete.
        QCOMPARE(f.error == QNetworkReply::NoError, status < 400);
    }

    void routePatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("rawPath");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QVariantMap>("captures");

        QTest::newRow("exact") << "/health" << QByteArray("/health") << true << QVariantMap();
        QTest::newRow("exact, trailing slash differs")
            << "/health" << QByteArray("/health/") << false << QVariantMap();
        QTest::newRow("capture") << "/api/books/{id}/content"
                                 << QByteArray("/api/books/user-1f/content") << true
                                 << QVariantMap { { "id", "user-1f" } };
        // The path is cut into segments before it is decoded: %2F becomes a slash inside the
        // captured id and does not start a new segment.
        QTest::newRow("capture is decoded")
            << "/api/books/{id}/content" << QByteArray("/api/books/a%2Fb%20c/content") << true
            << QVariantMap { { "id", "a/b c" } };
        // An empty segment does not satisfy a capture, so the double slash fails to match.
        QTest::newRow("capture needs a segment")
            << "/api/books/{id}/content" << QByteArray("/api/books//content") << false
            << QVariantMap();
        QTest::newRow("too many segments")
            << "/api/books/{id}" << QByteArray("/api/books/a/b") << false << QVariantMap();
        // Unlike a plain capture, the starred one spans several segments and keeps the slashes
        // between them.
        QTest::newRow("rest capture") << "/files/{rest*}" << QByteArray("/files/a/b%20c.epub")
                                      << true << QVariantMap { { "rest", "a/b c.epub" } };
        QTest::newRow("wildcard prefix")
            << "/api/sync/v1/*" << QByteArray("/api/sync/v1/changes/42") << true << QVariantMap();
        // The star stands for the rest of the path only; "v2" already differs in the fixed part.
        QTest::newRow("wildcard needs the prefix")
            << "/api/sync/v1/*" << QByteArray("/api/sync/v2/changes") << false << QVariantMap();
    }

    void routePatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QByteArray, rawPath);
        QFETCH(bool, matches);
        QFETCH(QVariantMap, captures);

        const RoutePattern p(pattern);
        QVERIFY(p.isValid());
        QHash<QString, QString> got;
        // The pattern gets the path as sent, still percent-encoded, and does the decoding itself.
        QCOMPARE(p.match(rawPath, &got), matches);
        if (matches) {
            // Comparing the number first catches a capture too many, which the loop over the
            // expected ones would miss.
            QCOMPARE(got.size(), captures.size());
            for (auto it = captures.cbegin(); it != captures.cend(); ++it)
                QCOMPARE(got.value(it.key()), it.value().toString());
        }
    }

    void routingPrecedenceAndFallbacks()
    {
        // The defaults go in first, so the routes added below are newer than they are.
        m_service->installDefaultRoutes();
        m_service->on("GET", "/api/books/{id}/content", [](const ServiceRequest &r) {
            return ServiceReply::json(
                { { "id", r.capture("id") }, { "page", r.queryValue("page") } });
        });
        // A star as the method takes any verb; the DELETE further down relies on it.
        m_service->reply("*", "/api/sync/v1/*", ServiceReply::json({ { "any", true } }));

        // Both the captured id and the query value reach the handler decoded, so %20 comes back as
        // a space.
        Fetched f = get("/api/books/user-a%20b/content?page=3");
        QCOMPARE(f.status, 200);
        QCOMPARE(f.json(), (QJsonObject { { "id", "user-a b" }, { "page", "3" } }));

        f = QCoro::waitFor(
            fetch(m_nam.get(), QNetworkRequest(m_service->url("/api/sync/v1/a/b")), "DELETE"));
        QCOMPARE(f.json(), (QJsonObject { { "any", true } }));

        // The path has as many segments as the book route but a different last one, so it falls
        // through to the general 404.
        f = get("/api/books/x/other");
        QCOMPARE(f.status, 404);
        QCOMPARE(f.json().value("error").toString(), QStringLiteral("not_found"));

        // The newest matching route wins over the defaults.
        QCOMPARE(get("/health").json(), (QJsonObject { { "ok", true } }));
        m_service->reply("GET", "/health", ServiceReply::error(503, "maintenance"));
        f = get("/health");
        QCOMPARE(f.status, 503);
        QCOMPARE(f.json().value("error").toString(), QStringLiteral("maintenance"));

        // HEAD falls back to the GET route: its headers, no body.
        f = QCoro::waitFor(
            fetch(m_nam.get(), QNetworkRequest(m_service->url("/api/books/b1/content")), "HEAD"));
        QCOMPARE(f.status, 200);
        // The length must be that of the body a GET would have had, 21 bytes here, although none
        // is sent.
        QVERIFY(f.body.isEmpty());
        QCOMPARE(f.header("Content-Length"),
                 QByteArray::number(QByteArray(R"({"id":"b1","page":""})").size()));

        // Takes away the default and the override together. Were only the newest removed, the
        // default would answer 200 again.
        m_service->removeRoutes("GET", "/health");
        QCOMPARE(get("/health").status, 404);
    }

    void recordsEveryRequest()
    {
        m_service->on("POST", "/api/feedback", [](const ServiceRequest &) {
            return ServiceReply::json(201, QJsonObject { { "id", "f1" } });
        });
        // The spies are made before the request, since they count only what is emitted while they
        // exist.
        QSignalSpy received(m_service.get(), &ServiceDouble::requestReceived);
        QSignalSpy started(m_service.get(), &ServiceDouble::responseStarted);

        QNetworkRequest request(m_service->url("/api/feedback?source=menu&q=a%20b"));
        request.setRawHeader("Authorization", "Bearer tok-123");
        request.setRawHeader("X-Device-Id", "dev-1");
        const QByteArray body = R"({"text":"Lovely","rating":5})";
        // The two times enclose the exchange; receivedAt must lie between them, with a millisecond
        // of slack at each end.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Fetched f = QCoro::waitFor(fetch(m_nam.get(), request, "POST", body));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(f.status, 201);

        QCOMPARE(received.count(), 1);
        const auto fromSignal = received.at(0).at(0).value<ServiceRequest>();
        const QList<ServiceRequest> log = m_service->requests();
        QCOMPARE(log.size(), 1);
        const ServiceRequest &r = log.first();
        QCOMPARE(fromSignal.id, r.id);
        // Ids count from 1 in a new service, and the signal and the log give the same one.
        QCOMPARE(r.id, quint64(1));
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/api/feedback"));
        QCOMPARE(r.queryValue("source"), QStringLiteral("menu"));
        QCOMPARE(r.queryValue("q"), QStringLiteral("a b"));
        QVERIFY(!r.hasQueryValue("missing"));
        // Header names are looked up without regard to case; this one was sent as X-Device-Id.
        QCOMPARE(r.header("x-device-id"), QByteArray("dev-1"));
        // The test set no content type; fetch() added it because the request has a body.
        QCOMPARE(r.header("CONTENT-TYPE"), QByteArray("application/json"));
        // bearerToken() drops the scheme and leaves the bare token.
        QCOMPARE(r.bearerToken(), QByteArray("tok-123"));
        QCOMPARE(r.body, body);
        QCOMPARE(r.json().object().value("rating").toInt(), 5);
        QVERIFY(r.receivedAt >= before.addMSecs(-1) && r.receivedAt <= after.addMSecs(1));
        QCOMPARE(m_service->requestCount("POST", "/api/feedback"), 1);
        // Requests are counted by method and path together, so a GET of the same path finds none.
        QCOMPARE(m_service->requestCount("GET", "/api/feedback"), 0);

        QCOMPARE(started.count(), 1);
        // The id ties the response to its request, and the second argument is the status that was
        // sent.
        QCOMPARE(started.at(0).at(0).value<quint64>(), r.id);
        QCOMPARE(started.at(0).at(1).toInt(), 201);
    }

    void keepAliveReusesTheConnection()
    {
        m_service->installDefaultRoutes();
        // Each request is over before the next begins, so the manager has an idle connection that
        // it can use again.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(get("/health").status, 200);
        const QList<ServiceRequest> log = m_service->requests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[1].connectionId, log[0].connectionId);
        QCOMPARE(log[2].connectionId, log[0].connectionId);
        // Counts connections made so far, not those open now: three requests needed just one.
        QCOMPARE(m_service->connectionCount(), 1);
    }

    // Pipelined requests split at awkward places, a chunked request body with
    // an extension and a trailer; replies keep request order although the first
    // is the slowest.
    void pipelinedRequestsAcrossSegments()
    {
        m_service->on("*", "/echo", [](const ServiceRequest &r) {
            const QByteArray text
                = r.method + ' ' + r.queryValue("n").toLatin1() + " [" + r.body + ']';
            auto reply = ServiceReply::raw(200, text, "text/plain");
            // Only the first reply is held back, by 150 ms. A double that sent replies as they
            // became ready would put it last.
            return r.queryValue("n") == QLatin1String("1") ? reply.delayed(150) : reply;
        });
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(2000));
        // The cuts fall inside the word "Host", inside a chunk's data, before the line that ends
        // the chunked body and inside a plain body. The chunks "hello" and " wo" join to "hello
        // wo". The fourth segment also puts an empty line before its request, which has to be
        // skipped.
        const QList<QByteArray> segments {
            "GET /echo?n=1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /echo?n=2 HTTP/1.1\r\nHo",
            "st: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
            "lo\r\n3;ext=1\r\n wo\r\n0\r\nX-Trailer: t\r\n\r\n",
            "\r\nPOST /echo?n=3 HTTP/1.1\r\nContent-Length: 4\r\n\r\nab",
            "cd",
        };
        // Each segment is read by the double before the next is sent.
        qint64 sent = m_service->bytesReceived();
        for (const QByteArray &s : segments) {
            socket.write(s);
            QVERIFY(socket.waitForBytesWritten(1000));
            sent += s.size();
            // Waiting for the exact byte count keeps the segments apart; sent back to back, they
            // could reach the double in a single read.
            QVERIFY(QTest::qWaitFor([&] { return m_service->bytesReceived() == sent; }));
        }
        const QByteArray got
            = readUntil(socket, [](const QByteArray &g) { return g.contains("POST 3 [abcd]"); });
        const qsizetype a = got.indexOf("GET 1 []");
        const qsizetype b = got.indexOf("POST 2 [hello wo]");
        const qsizetype c = got.indexOf("POST 3 [abcd]");
        // All three answers must be there and in the order of the requests, whatever the delay of
        // the first.
        QVERIFY2(a >= 0 && b > a && c > b, got.constData());
        QCOMPARE(got.count("HTTP/1.1 200 OK\r\n"), 3);

        const QList<ServiceRequest> log = m_service->requests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[1].body, QByteArray("hello wo"));
        // The trailer that followed the last chunk can be read like an ordinary header.
        QCOMPARE(log[1].header("x-trailer"), QByteArray("t"));
        QCOMPARE(log[2].connectionId, log[0].connectionId);
    }

    void expectContinue()
    {
        m_service->on("PUT", "/upload", [](const ServiceRequest &r) {
            return ServiceReply::text(200, QString::number(r.body.size()));
        });
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(2000));
        // Only the head is sent; the body waits for the double's permission, as a client using
        // Expect does.
        socket.write(
            "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
        const QByteArray interim
            = readUntil(socket, [](const QByteArray &g) { return g.endsWith("\r\n\r\n"); });
        // Compared in full, so nothing else may have been sent before the body arrived.
        QCOMPARE(interim, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket.write("12345");
        // The handler answers with the size of the body, so the digit 5 right after the blank line
        // ends the reply.
        const QByteArray final
            = readUntil(socket, [](const QByteArray &g) { return g.endsWith("\r\n\r\n5"); });
        QVERIFY2(final.startsWith("HTTP/1.1 200 OK\r\n"), final.constData());
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");

        QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 400;
        QTest::newRow("unknown protocol") << QByteArray("GET / SPDY/3\r\n\r\n") << 400;
        QTest::newRow("bad content length")
            << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 12a\r\n\r\n") << 400;
        // Two lengths that disagree leave the end of the body unclear, so the request is refused
        // rather than one of them chosen.
        QTest::newRow("conflicting content lengths")
            << QByteArray("POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
            << 400;
        QTest::newRow("header without colon")
            << QByteArray("GET /x HTTP/1.1\r\nNoColonHere\r\n\r\n") << 400;
        QTest::newRow("bad chunk size")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        // The request is well formed but uses a coding the double does not handle, so it gets 501
        // and not 400.
        QTest::newRow("unsupported transfer coding")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
        // The single header is 71680 bytes long, beyond what the double accepts.
        QTest::newRow("headers too large")
            << QByteArray("GET /x HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n")
            << 431;
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);

        // Hides the warning and also demands it: the test fails if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unparsable request"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(request);
        // The predicate never holds, so this reads until the double closes the connection; the
        // state check below shows that it did and that the time did not run out.
        const QByteArray got = readUntil(socket, [](const QByteArray &) { return false; });
        QVERIFY2(got.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 got.left(200).constData());
        QVERIFY(got.contains("Connection: close"));
        QVERIFY(got.contains("\"error\""));
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        // A refused request doesn't reach the log, so tests that count requests see only parsed
        // ones.
        QVERIFY(m_service->requests().isEmpty());
    }

    void replyQueueThenFallback()
    {
        // The standing reply is set before the queue, yet the queue is served first.
        m_service->reply("GET", "/api/library", ServiceReply::json({ { "books", QJsonArray() } }));
        m_service->enqueue(
            "GET", "/api/library",
            { ServiceReply::error(502, "bad_gateway"), ServiceReply::error(502, "bad_gateway") });
        // A second enqueue adds to the end of the same queue.
        m_service->enqueue("GET", "/api/library", { ServiceReply::error(503, "unavailable") });

        QList<int> statuses;
        for (int i = 0; i < 5; ++i)
            statuses << get("/api/library").status;
        // The queued replies go out once each and in order; after that the standing reply answers
        // for good.
        QCOMPARE(statuses, (QList<int> { 502, 502, 503, 200, 200 }));
        QCOMPARE(m_service->requestCount("GET", "/api/library"), 5);
    }

    // Both ways of ending a body without a known length: by a last chunk or by closing the
    // connection.
    void eventStreamArrivesInPieces_data()
    {
        QTest::addColumn<ServiceReply::Framing>("framing");
        QTest::newRow("chunked") << ServiceReply::Framing::Chunked;
        QTest::newRow("connection close") << ServiceReply::Framing::Close;
    }

    void eventStreamArrivesInPieces()
    {
        QFETCH(ServiceReply::Framing, framing);
        const QByteArray e1 = ServiceReply::sseEvent(R"({"delta":"Hel"})", "delta", "1");
        // A line break inside the data gives one data line for each part, as the expected text
        // below shows.
        const QByteArray e2 = ServiceReply::sseEvent("line one\nline two");
        const QByteArray e3 = ServiceReply::sseEvent("[DONE]", "done");
        QCOMPARE(e1, QByteArray("id: 1\nevent: delta\ndata: {\"delta\":\"Hel\"}\n\n"));
        QCOMPARE(e2, QByteArray("data: line one\ndata: line two\n\n"));
        // Each number is the wait before its event: the first is sent at once, the last 240 ms
        // after it.
        m_service->reply(
            "POST", "/api/discuss",
            ServiceReply::eventStream({ { 0, e1 }, { 120, e2 }, { 120, e3 } }, framing));

        const Fetched f = QCoro::waitFor(
            fetch(m_nam.get(), QNetworkRequest(m_service->url("/api/discuss")), "POST", "{}"));
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.status, 200);
        QCOMPARE(f.header("Content-Type"), QByteArray("text/event-stream"));
        QCOMPARE(f.body, e1 + e2 + e3);
        QVERIFY(f.firstPieceBeforeFinish);
        QVERIFY2(f.pieces.size() >= 2, QByteArray::number(f.pieces.size()).constData());
        // The next event is 120 ms away, so the first piece holds the first event and nothing
        // more.
        QCOMPARE(f.pieces.first(), e1);
        // The first event came well before the last (the steps are 240 ms apart in all).
        QVERIFY2(f.elapsedMs - f.firstPieceMs >= 180,
                 qPrintable(QStringLiteral("%1 %2").arg(f.firstPieceMs).arg(f.elapsedMs)));
    }

    // A stream that stays open until another request, on another connection,
    // tells it to go on.
    void streamContinuesAfterAnotherRequest()
    {
        // Turns null when the exchange is deleted, so the second handler can't touch one that is
        // gone.
        QPointer<ServiceExchange> open;
        const QByteArray e1 = ServiceReply::sseEvent(R"({"tool":"lookup"})", "tool_call");
        const QByteArray e2 = ServiceReply::sseEvent(R"({"delta":"Found it"})", "delta");
        // The handler returns without finishing. The exchange stays open until someone calls
        // finish() on it.
        m_service->onExchange("GET", "/api/discuss/stream", [&](ServiceExchange *ex) {
            ex->beginStream(200, "text/event-stream");
            ex->write(e1);
            open = ex;
        });
        m_service->on("POST", "/api/discuss/tool-result", [&](const ServiceRequest &r) {
            // Answers with an error when the stream has ended or its client has left, instead of
            // writing to it.
            if (!open || !open->isStreaming())
                return ServiceReply::error(409, "no_open_stream");
            // Writes to the other connection, with this request's body as the event's data.
            open->write(ServiceReply::sseEvent(r.body, "tool_result"));
            open->write(e2, 30);
            // Called while the delayed event is still waiting; the stream must send that event
            // before it ends, as the body compared below shows.
            open->finish();
            return ServiceReply::noContent();
        });

        // Starts with values that fail the checks, so a scenario that gets nowhere can't pass.
        struct Seen
        {
            QByteArray beforePush;
            bool finishedBeforePush = true;
            int pushStatus = 0;
            QByteArray body;
            QNetworkReply::NetworkError error = QNetworkReply::NoError;
        };
        // The coroutine uses this through the closure and not through its own frame, so the lambda
        // is kept in a variable that outlives the wait.
        auto scenario = [this]() -> QCoro::Task<Seen> {
            Seen seen;
            QNetworkReply *stream
                = m_nam->get(QNetworkRequest(m_service->url("/api/discuss/stream")));
            // Resumes on the first event, which can arrive only if the stream is sent as it is
            // written.
            co_await qCoro(stream).waitForReadyRead(3s);
            seen.beforePush = stream->readAll();
            // Give a wrongly finished stream the chance to show itself.
            co_await qCoro(stream).waitForReadyRead(150ms);
            seen.beforePush += stream->readAll();
            // Noted before the second request goes out, since that request is what ends the
            // stream.
            seen.finishedBeforePush = stream->isFinished();
            const Fetched push = co_await fetch(
                m_nam.get(), QNetworkRequest(m_service->url("/api/discuss/tool-result")), "POST",
                R"({"ok":1})");
            seen.pushStatus = push.status;
            co_await qCoro(stream).waitForFinished(3s);
            // What was read earlier is gone from the reply, so the full body is both parts joined.
            seen.body = seen.beforePush + stream->readAll();
            seen.error = stream->error();
            stream->deleteLater();
            co_return seen;
        };
        const Seen seen = QCoro::waitFor(scenario());
        QCOMPARE(seen.beforePush, e1);
        QVERIFY(!seen.finishedBeforePush);
        QCOMPARE(seen.pushStatus, 204);
        QCOMPARE(seen.error, QNetworkReply::NoError);
        QCOMPARE(seen.body, e1 + ServiceReply::sseEvent(R"({"ok":1})", "tool_result") + e2);

        const QList<ServiceRequest> log = m_service->requests();
        QCOMPARE(log.size(), 2);
        // The stream still held its connection, so the second request had to use another.
        QVERIFY(log[0].connectionId != log[1].connectionId);
        QTRY_VERIFY(open.isNull()); // finished exchanges are cleaned up
    }

    void stallsTimeOut_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodyBytes");

        QTest::newRow("never answers") << ServiceReply::stall() << 0 << 0;
        // Headers count as an answer: the client sees 200 but not a byte of the body.
        QTest::newRow("headers, then silence")
            << ServiceReply::json({ { "ok", true } }).stallAfter() << 200 << 0;
        // The stall begins after 100 of the 1000 bytes, and those 100 must still be delivered.
        QTest::newRow("part of the body, then silence")
            << ServiceReply::raw(200, testData(1000)).stallAfter(100) << 200 << 100;
    }

    void stallsTimeOut()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(int, status);
        QFETCH(int, bodyBytes);

        m_service->reply("GET", "/slow", reply);
        QNetworkRequest request(m_service->url("/slow"));
        // The client gives up after 300 ms without progress. Nothing in the double ends the stall.
        request.setTransferTimeout(300);
        const Fetched f = QCoro::waitFor(fetch(m_nam.get(), request));
        // Either code is accepted for a transfer that timed out.
        QVERIFY2(f.error == QNetworkReply::OperationCanceledError
                     || f.error == QNetworkReply::TimeoutError,
                 qPrintable(QString::number(f.error)));
        // Kept well under the 300 ms, so that coarse timers don't fail the test; it rules out an
        // early error.
        QVERIFY(f.elapsedMs >= 200);
        QCOMPARE(f.status, status);
        QCOMPARE(f.body.size(), bodyBytes);
        QCOMPARE(m_service->requests().size(), 1);
        // The client gave up; the double lets the connection go.
        QTRY_COMPARE(m_service->openConnectionCount(), 0);
    }

    void connectionClosedEarly_data()
    {
        QTest::addColumn<ServiceReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bodyBytes");

        // The headers still announce 1000 bytes, so the client can tell that 100 are not the whole
        // body.
        QTest::newRow("cut mid body")
            << ServiceReply::raw(200, testData(1000)).cutAfter(100) << 200 << 100;
        QTest::newRow("hang up without an answer") << ServiceReply::hangUp().delayed(20) << 0 << 0;
    }

    void connectionClosedEarly()
    {
        QFETCH(ServiceReply, reply);
        QFETCH(int, status);
        QFETCH(int, bodyBytes);

        m_service->reply("GET", "/cut", reply);
        const Fetched f = get("/cut");
        // Both cases look the same to the client, with or without a status: the server closed
        // before the reply was complete.
        QCOMPARE(f.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(f.status, status);
        if (status)
            QCOMPARE(f.header("Content-Length"), QByteArray("1000"));
        // For the hang-up this takes 0 bytes and so expects an empty body.
        QCOMPARE(f.body, testData(1000).left(bodyBytes));
        // Asks for at least one request, not exactly one, since Qt's manager may repeat a request
        // whose connection closed without an answer.
        QVERIFY(!m_service->requests().isEmpty());
    }

    void delayAndThrottle()
    {
        m_service->reply("GET", "/late", ServiceReply::json({ { "ok", true } }).delayed(250));
        Fetched f = get("/late");
        QCOMPARE(f.status, 200);
        // Lets the timer be up to 20 ms early, but not the answer immediate.
        QVERIFY2(f.elapsedMs >= 230, QByteArray::number(f.elapsedMs).constData());

        const QByteArray data = testData(3000);
        // The rate is in bytes per second.
        m_service->reply("GET", "/trickle", ServiceReply::raw(200, data).throttled(10'000));
        f = get("/trickle");
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.body, data);
        // Three thousand bytes at ten thousand a second: about 0.3 s, in many pieces.
        QVERIFY2(f.elapsedMs >= 200, QByteArray::number(f.elapsedMs).constData());
        // A body sent whole after a single wait would pass the time check but not this one.
        QVERIFY2(f.pieces.size() >= 3, QByteArray::number(f.pieces.size()).constData());
    }

    void rangeDownload_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("ifRange"); // "current": the file's tag
        // The real tag depends on the data, which the table does not have, so the word stands in
        // for it until the test runs.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("contentRange");

        QTest::newRow("whole file")
            << QByteArray() << QByteArray() << 200 << 0 << 1000 << QByteArray();
        // Range ends are inclusive, so 0-99 is 100 bytes.
        QTest::newRow("first hundred") << QByteArray("bytes=0-99") << QByteArray() << 206 << 0
                                       << 100 << QByteArray("bytes 0-99/1000");
        QTest::newRow("open end") << QByteArray("bytes=900-") << QByteArray() << 206 << 900 << 100
                                  << QByteArray("bytes 900-999/1000");
        // A leading minus counts from the end: the last 10 of 1000 bytes are 990 to 999.
        QTest::newRow("suffix") << QByteArray("bytes=-10") << QByteArray() << 206 << 990 << 10
                                << QByteArray("bytes 990-999/1000");
        QTest::newRow("end past the size is clipped")
            << QByteArray("bytes=950-5000") << QByteArray() << 206 << 950 << 50
            << QByteArray("bytes 950-999/1000");
        // The last byte is number 999, so nothing can be served; the answer names only the size.
        QTest::newRow("start past the size") << QByteArray("bytes=1000-") << QByteArray() << 416
                                             << 0 << 0 << QByteArray("bytes */1000");
        // A range that can't be served as one part is not an error here: the client gets the full
        // file with 200.
        QTest::newRow("several ranges get the whole file")
            << QByteArray("bytes=0-1,5-6") << QByteArray() << 200 << 0 << 1000 << QByteArray();
        QTest::newRow("malformed range is ignored")
            << QByteArray("bytes=9-3") << QByteArray() << 200 << 0 << 1000 << QByteArray();
        QTest::newRow("if-range with the current tag")
            << QByteArray("bytes=500-") << QByteArray("current") << 206 << 500 << 500
            << QByteArray("bytes 500-999/1000");
        // The file has changed since the client got its first part, so joining the two would
        // corrupt it; the whole file is sent instead.
        QTest::newRow("if-range with a stale tag")
            << QByteArray("bytes=500-") << QByteArray("\"stale\"") << 200 << 0 << 1000
            << QByteArray();
    }

    void rangeDownload()
    {
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QByteArray, contentRange);

        const QByteArray data = testData(1000);
        const QByteArray etag = ServiceReply::etagFor(data);
        // The handler keeps its own copy of the data, as it runs later, inside get().
        m_service->on("GET", "/files/{name}", [data](const ServiceRequest &r) {
            return ServiceReply::file(r, data, "application/epub+zip");
        });
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({ "Range", range });
        // An empty column sends no header at all, which is different from sending an empty one.
        if (!ifRange.isEmpty())
            headers.append({ "If-Range", ifRange == "current" ? etag : ifRange });
        const Fetched f = get("/files/book.epub", headers);
        QCOMPARE(f.status, status);
        // For the 416 row the length is 0, so an empty body is expected.
        QCOMPARE(f.body, data.mid(start, length));
        // Where no range applies the column is empty, and so is the value of a header that was not
        // sent.
        QCOMPARE(f.header("Content-Range"), contentRange);
        QCOMPARE(f.header("ETag"), etag);
        QCOMPARE(f.header("Accept-Ranges"), QByteArray("bytes"));
    }

    void headAndConditionalRequests()
    {
        const QByteArray data = testData(1000);
        const QByteArray etag = ServiceReply::etagFor(data);
        m_service->on("GET", "/files/{name}", [data](const ServiceRequest &r) {
            return ServiceReply::file(r, data, "application/pdf");
        });
        // The route is registered for GET only; the double serves HEAD from it.
        Fetched f = QCoro::waitFor(
            fetch(m_nam.get(), QNetworkRequest(m_service->url("/files/a.pdf")), "HEAD"));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.header("Content-Length"), QByteArray("1000"));
        QCOMPARE(f.header("ETag"), etag);
        QVERIFY(f.body.isEmpty());

        // The client already has this version, so 304 comes without the data.
        f = get("/files/a.pdf", { { "If-None-Match", etag } });
        QCOMPARE(f.status, 304);
        QVERIFY(f.body.isEmpty());
        // With another tag the condition doesn't hold and the file comes in full.
        f = get("/files/a.pdf", { { "If-None-Match", "\"other\"" } });
        QCOMPARE(f.status, 200);
        QCOMPARE(f.body, data);
    }

    // A download cut short and resumed from where it stopped.
    void resumeAfterCut()
    {
        const QByteArray data = testData(1000);
        int calls = 0;
        m_service->on("GET", "/files/{name}", [data, &calls](const ServiceRequest &r) {
            const ServiceReply reply = ServiceReply::file(r, data);
            // Only the first call is cut, after 300 bytes; the resumed request gets all it asks
            // for.
            return ++calls == 1 ? reply.cutAfter(300) : reply;
        });
        Fetched first = get("/files/book.epub");
        QVERIFY(first.error != QNetworkReply::NoError);
        // The exact amount isn't required, only that what arrived is a true beginning of the file.
        QVERIFY(!first.body.isEmpty() && data.startsWith(first.body));
        const QByteArray etag = first.header("ETag");
        QVERIFY(!etag.isEmpty());

        // Goes on from what was really received: after 300 bytes it asks for "bytes=300-" and gets
        // the other 700. If-Range makes sure that they belong to the same version.
        const Fetched rest
            = get("/files/book.epub",
                  { { "Range", "bytes=" + QByteArray::number(first.body.size()) + '-' },
                    { "If-Range", etag } });
        QCOMPARE(rest.status, 206);
        // Shows that no byte is missing or doubled where the parts meet.
        QCOMPARE(first.body + rest.body, data);
    }

    void stopClosesEverything()
    {
        QPointer<ServiceExchange> stalled;
        // The handler only remembers the exchange and never answers, so it is still open when the
        // service stops.
        m_service->onExchange("GET", "/hang", [&](ServiceExchange *ex) { stalled = ex; });
        QSignalSpy received(m_service.get(), &ServiceDouble::requestReceived);
        QNetworkReply *reply = m_nam->get(QNetworkRequest(m_service->url("/hang")));
        // Runs the event loop until the request has arrived; before that there is no exchange to
        // stop.
        QVERIFY(received.wait(3000));
        QVERIFY(stalled);
        QSignalSpy gone(stalled.data(), &ServiceExchange::disconnected);
        // Read while the service still listens, to ask for the same port again later.
        const quint16 port = m_service->port();

        m_service->stop();
        QVERIFY(!m_service->isListening());
        // Checked without running the event loop in between, so stop() itself must have closed the
        // connections and told the exchange.
        QCOMPARE(m_service->openConnectionCount(), 0);
        QCOMPARE(gone.count(), 1);
        // The client learns of the closing only through the event loop, hence the retrying check.
        QTRY_VERIFY(reply->isFinished());
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // The exchange is deleted later than stop() returns, so this too needs the loop to run.
        QTRY_VERIFY(stalled.isNull());
        reply->deleteLater();

        // The same port can be taken again, and the log survived the stop.
        QVERIFY2(m_service->start(port), qPrintable(m_service->errorString()));
        QCOMPARE(m_service->port(), port);
        m_service->installDefaultRoutes();
        QCOMPARE(get("/health").json(), (QJsonObject { { "ok", true } }));
        // One entry from before the stop and one from after it.
        QCOMPARE(m_service->requests().size(), 2);
    }

    void standaloneProgram()
    {
        QProcess program;
        QByteArray out;
        // Port 0 leaves the choice to the system, so test runs side by side don't collide.
        const QUrl base = startProgram(program, { "--port", "0" }, out);
        QVERIFY2(base.isValid(), out.constData());
        QElapsedTimer clock;

        QNetworkRequest request(base.resolved(QUrl("health")));
        const Fetched f = QCoro::waitFor(fetch(m_nam.get(), request));
        QCOMPARE(f.status, 200);
        QCOMPARE(f.json(), (QJsonObject { { "ok", true } }));

        clock.start();
        // The program prints its log in its own time, so the line may come after the client
        // already has the answer. What startProgram() read is kept in the same buffer.
        while (!out.contains("-> 200") && clock.elapsed() < 5000) {
            program.waitForReadyRead(100);
            out += program.readAllStandardOutput();
        }
        QVERIFY2(out.contains("GET /health"), out.constData());
        // The program must end when asked to, within 5 s.
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }

    // The options of a manual update trial set this platform's entry.
    void standaloneProgramServesTheUpdateOptions()
    {
        QProcess program;
        QByteArray out;
        // Two different versions are given, so that mixing up the two options would show.
        const QUrl base = startProgram(
            program, { "--port", "0", "--app-latest", "9.1.0", "--app-min", "9.0.0" }, out);
        QVERIFY2(base.isValid(), out.constData());
        QNetworkRequest request(base.resolved(QUrl("api/app-config")));
        const Fetched f = QCoro::waitFor(fetch(m_nam.get(), request));
        QCOMPARE(f.status, 200);
        const QJsonObject linuxEntry = f.json().value(QStringLiteral("linux")).toObject();
        QCOMPARE(linuxEntry.value(QStringLiteral("latest")).toString(), QStringLiteral("9.1.0"));
        QCOMPARE(linuxEntry.value(QStringLiteral("min")).toString(), QStringLiteral("9.0.0"));
        // No option sets this address, so the entry must bring its own.
        QCOMPARE(linuxEntry.value(QStringLiteral("storeURL")).toString(),
                 QStringLiteral("https://folivo.app/download"));
        // The options fill the entry of one platform only; another must be absent, not empty.
        QVERIFY(!f.json().contains(QStringLiteral("mac")));
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }
};

// The tests need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(tst_ServiceDouble)
#include "tst_ServiceDouble.moc"
