// The faults of the double's sync service (rules at the top of SyncFaults.h),
// seen over HTTP as a client sees them.

#include "ServiceDouble.h"
#include "SyncFaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;
using Fault = SyncFaults::Fault;

namespace {

// What one request looked like to the client. The values are copied out of the reply, so an Answer
// stays usable after the reply object is gone.
struct Answer
{
    // Stays 0 when no HTTP status line arrived, because the missing attribute converts to 0. The
    // refused and stalled cases are recognised by this.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray retryAfter;
    bool finished = false;
};

// A batch with a single upsert. The entity it writes is looked up later as kind and id joined by a
// colon, so id "c1" becomes "collection:c1". Sending the same operationId again is what makes a
// request a repeat.
QJsonObject batch(const QString &operationId, const QString &id)
{
    return QJsonObject { { "operations",
                           QJsonArray {
                               QJsonObject { { "operationId", operationId },
                                             { "kind", "collection" },
                                             { "id", id },
                                             { "action", "upsert" },
                                             { "baseRevision", 0 },
                                             { "payload", QJsonObject { { "n", 1 } } } } } } };
}

} // namespace

// Each test queues a fault on the running service, sends real requests through call(), then
// compares what the client saw with what the service stored. The service, the account and its
// token are made anew for every test function and data row, so "op-1" and "c1" can be reused
// without clashing.
class tst_SyncFaults : public QObject
{
    Q_OBJECT
    std::unique_ptr<ServiceDouble> m_service;
    QNetworkAccessManager m_network;
    QString m_token;
    QString m_user;

    // Refers into the current service, so it is valid only between init() and cleanup().
    SyncFaults &faults() { return m_service->sync().faults; }

    // Sends one request and blocks in a local event loop until it ends. The endpoint is pasted
    // into the URL as given, so it may carry its own query, as in "bootstrap?limit=2". Only the
    // exact name "mutations" posts a batch, always the same op-1 for c1; everything else is a GET.
    Answer call(const QString &endpoint, int waitMs = 5000)
    {
        const bool post = endpoint == QLatin1String("mutations");
        // The feed without a cursor is 410: ask from the start.
        const QString query
            = endpoint == QLatin1String("changes") ? QStringLiteral("?cursor=c:0") : QString();
        QNetworkRequest request(m_service->url(QStringLiteral("/api/sync/v1/") + endpoint + query));
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        // A request left without an answer is aborted by Qt after this time and ends as
        // OperationCanceledError, which is what the stall test expects.
        request.setTransferTimeout(waitMs);
        QNetworkReply *reply;
        if (post) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            reply
                = m_network.post(request,
                                 QJsonDocument(batch(QStringLiteral("op-1"), QStringLiteral("c1")))
                                     .toJson(QJsonDocument::Compact));
        } else {
            reply = m_network.get(request);
        }
        QSignalSpy done(reply, &QNetworkReply::finished);
        Answer a;
        // The spy waits 2 seconds longer than the transfer timeout, so the timeout ends the
        // request first: with 300 ms, the abort comes well before the spy gives up at 2300 ms.
        a.finished = done.wait(waitMs + 2000);
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.error = reply->error();
        a.body = reply->readAll();
        a.retryAfter = reply->rawHeader("Retry-After");
        reply->deleteLater();
        return a;
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<ServiceDouble>();
        m_service->installDefaultRoutes();
        QVERIFY(m_service->start());
        m_user = m_service->accounts().createAccount(QStringLiteral("r@example.org"));
        m_token = m_service->accounts().signIn(m_user, QStringLiteral("device-A"));
    }
    void cleanup() { m_service.reset(); }

    // A status of 0 means that no HTTP answer arrived. The applied column says whether the batch
    // was stored, which can be true even where the client saw a failure.
    void faultsPerEndpoint_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("applied");
        QTest::newRow("502") << "changes"
                             << "502" << 502 << false;
        QTest::newRow("503") << "status"
                             << "503" << 503 << false;
        QTest::newRow("429") << "bootstrap"
                             << "429" << 429 << false;
        QTest::newRow("429 until a date") << "bootstrap"
                                          << "429-date" << 429 << false;
        QTest::newRow("401") << "mutations"
                             << "401" << 401 << false;
        QTest::newRow("refused") << "status"
                                 << "refused" << 0 << false;
        QTest::newRow("mutations refused") << "mutations"
                                           << "refused" << 0 << false;
        // The status is 200 because the status line gets through before the body is cut. Nothing
        // is applied here since bootstrap only reads; the same fault on mutations, below, does
        // leave the batch stored.
        QTest::newRow("cut page") << "bootstrap"
                                  << "cut" << 200 << false;
        QTest::newRow("batch applied, then 502") << "mutations"
                                                 << "applied-502" << 502 << true;
        QTest::newRow("batch applied, then cut") << "mutations"
                                                 << "applied-cut" << 200 << true;
        QTest::newRow("cut batch answer is applied") << "mutations"
                                                     << "cut" << 200 << true;
        QTest::newRow("mutations 503") << "mutations"
                                       << "503" << 503 << false;
    }
    void faultsPerEndpoint()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(bool, applied);
        faults().inject(endpoint, { *SyncFaults::fromName(fault) });
        const Answer a = call(endpoint);
        QVERIFY(a.finished);
        QCOMPARE(a.status, status);
        // Matches both "cut" and "applied-cut". Despite status 200, the client must get a network
        // error and a body that does not parse as JSON.
        if (fault.contains(QLatin1String("cut"))) {
            QVERIFY(a.error != QNetworkReply::NoError);
            QVERIFY(QJsonDocument::fromJson(a.body).isNull());
        }
        if (fault == QLatin1String("429"))
            QCOMPARE(a.retryAfter, QByteArray("1"));
        if (fault == QLatin1String("429-date")) {
            // The last four characters, a space and the zone name, are dropped because the format
            // has no place for them. The C locale reads the English day and month names whatever
            // the machine's locale is.
            const QDateTime until = QLocale::c().toDateTime(
                QString::fromLatin1(a.retryAfter).chopped(4), "ddd, dd MMM yyyy HH:mm:ss");
            QVERIFY2(until.isValid(), a.retryAfter.constData());
        }
        if (fault == QLatin1String("refused")) {
            // The client may fail while connecting or have an open connection closed on it, so
            // either error counts as refused.
            QVERIFY2(a.error == QNetworkReply::ConnectionRefusedError
                         || a.error == QNetworkReply::RemoteHostClosedError,
                     qPrintable(QString::number(a.error)));
            QVERIFY(a.body.isEmpty());
            // The service has to be listening again before the next call, which would otherwise be
            // refused as well.
            QTRY_VERIFY_WITH_TIMEOUT(m_service->isListening(), 2000);
        }
        const QString user = m_user;
        // This has to come before the next call: for mutations that call sends the same batch
        // without a fault and would store c1 itself, hiding whether the faulty request had done
        // so.
        QCOMPARE(m_service->sync().account(user).entities.contains("collection:c1"), applied);
        // The fault was for one request: the next is answered as usual.
        QCOMPARE(call(endpoint).status, 200);
        if (applied)
            QVERIFY(call(endpoint).body.contains("\"replayed\""));
    }

    void stallNeverAnswers()
    {
        faults().inject(QStringLiteral("changes"), { Fault::Stall });
        const Answer a = call(QStringLiteral("changes"), 300);
        QCOMPARE(a.status, 0);
        QCOMPARE(a.error, QNetworkReply::OperationCanceledError);
        QCOMPARE(call(QStringLiteral("changes")).status, 200);
        // A batch can be applied and then left unanswered.
        faults().inject(QStringLiteral("mutations"), { Fault::AppliedThenStall });
        // The client learns nothing from this timeout, yet the entity is there, and sending op-1
        // again is answered as a replay.
        QCOMPARE(call(QStringLiteral("mutations"), 300).status, 0);
        QVERIFY(m_service->sync().account(m_user).entities.contains("collection:c1"));
        QVERIFY(call(QStringLiteral("mutations")).body.contains("\"replayed\""));
    }

    void feedPageDeliveredTwice()
    {
        const QString user = m_user;
        // Three records are written straight to the service, each under its own operation id. With
        // a limit of 2 they make one page of two and one page of one.
        for (const char *id : { "a", "b", "c" })
            m_service->sync().applyBatch(user,
                                         batch(QString::fromLatin1(id), QString::fromLatin1(id)));
        faults().inject(QStringLiteral("bootstrap"), { Fault::PageTwice });
        const Answer first = call(QStringLiteral("bootstrap?limit=2"));
        const Answer again = call(QStringLiteral("bootstrap?limit=2"));
        QCOMPARE(first.status, 200);
        QCOMPARE(again.body, first.body);
        QCOMPARE(QJsonDocument::fromJson(first.body).object().value("entities").toArray().size(),
                 2);
        // Then the endpoint answers the request it gets.
        const QString cursor
            = QJsonDocument::fromJson(first.body).object().value("cursor").toString();
        const Answer next = call(QStringLiteral("bootstrap?cursor=%1&limit=2").arg(cursor));
        QCOMPARE(QJsonDocument::fromJson(next.body).object().value("entities").toArray().size(), 1);
    }

    // Two devices of the account read the feed from their own cursors: the
    // page given twice goes to the device that asked for it, never to the
    // other one, which it would move past records it never got.
    void feedPageTwiceKeepsToItsCursor()
    {
        const QString user = m_user;
        for (const char *id : { "a", "b", "c" })
            m_service->sync().applyBatch(user,
                                         batch(QString::fromLatin1(id), QString::fromLatin1(id)));
        const auto page
            = [](const Answer &answer) { return QJsonDocument::fromJson(answer.body).object(); };
        const auto ids = [&page](const Answer &answer) {
            QStringList out;
            for (const QJsonValue &e : page(answer).value("entities").toArray())
                out.append(e.toObject().value("id").toString());
            return out;
        };
        faults().inject(QStringLiteral("changes"), { Fault::PageTwice });
        // Device A is one record behind.
        const Answer ahead = call(QStringLiteral("changes?cursor=c:2&limit=250"));
        QCOMPARE(ids(ahead), QStringList { "c" });
        QCOMPARE(page(ahead).value("cursor").toString(), QStringLiteral("c:3"));
        // Device B, from the start, gets every record.
        const Answer behind = call(QStringLiteral("changes?cursor=c:0&limit=250"));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(ids(behind), (QStringList { "a", "b", "c" }));
        QCOMPARE(page(behind).value("cursor").toString(), QStringLiteral("c:3"));
        // A, asking on from the page, gets it again, and then the feed's own answer.
        const Answer twice = call(QStringLiteral("changes?cursor=c:3&limit=250"));
        QCOMPARE(twice.body, ahead.body);
        QVERIFY(ids(call(QStringLiteral("changes?cursor=c:3&limit=250"))).isEmpty());
    }

    void mixIsSeededAndKeepsToItsEndpoints()
    {
        const QList<Fault> all = *SyncFaults::parseList(SyncFaults::names().join(','));
        // Builds a fresh SyncFaults for each call, so the 400 draws depend only on the seed and
        // the endpoint and not on earlier draws.
        const auto draws = [&all](quint64 seed, const QString &endpoint) {
            SyncFaults f;
            f.setMix(all, 0.5, seed);
            QList<Fault> out;
            for (int i = 0; i < 400; ++i)
                out.append(f.next(endpoint));
            return out;
        };
        QCOMPARE(draws(7, "mutations"), draws(7, "mutations"));
        QVERIFY(draws(7, "mutations") != draws(8, "mutations"));
        const QList<Fault> atStatus = draws(7, "status");
        const qsizetype none = atStatus.count(Fault::None);
        // At a rate of 0.5, about 200 of the 400 draws should be None, with a standard deviation
        // of 10. The bounds lie six deviations out, so they catch a wrong rate and not an unlucky
        // seed.
        QVERIFY2(none > 140 && none < 260, qPrintable(QString::number(none)));
        for (Fault f : atStatus)
            QVERIFY(SyncFaults::canHappenAt(f, "status"));
        QVERIFY(!atStatus.contains(Fault::PageTwice));
        QVERIFY(draws(7, "mutations").contains(Fault::AppliedThenBadGateway));
        QVERIFY(draws(7, "changes").contains(Fault::PageTwice));
        // A queued fault comes before the mix.
        SyncFaults f;
        // With a rate of 1.0 and a single fault in the mix, every draw from it is BadGateway.
        // Getting Unauthorized first therefore proves that the queue is served before the mix.
        f.setMix({ Fault::BadGateway }, 1.0, 1);
        f.inject("status", { Fault::Unauthorized });
        QCOMPARE(f.next("status"), Fault::Unauthorized);
        QCOMPARE(f.next("status"), Fault::BadGateway);
        // One unknown name rejects the whole list, even though 502 alone is a known name.
        QCOMPARE(SyncFaults::parseList("502,bogus"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_SyncFaults)
#include "tst_SyncFaults.moc"
