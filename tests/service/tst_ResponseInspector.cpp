/*
 * Checks which notifications a finished HTTP reply leads to and what they carry. The helper sends
 * one real GET to a local service, waits for the reply and hands it to the inspector, while an
 * observer registered once collects the posts in a list. That list is emptied before each test and
 * each data row, so a size of 1 or 0 speaks of the current reply alone.
 */
#include "ServiceDouble.h"
#include "TestHome.h"

#include "account/AuthTokenStore.h"
#include "platform/NotificationCenter.h"
#include "service/ResponseInspector.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace folivo;

// The inspector that every other service client passes its replies to, fed
// with real replies of the service double.
class TestResponseInspector : public QObject
{
    Q_OBJECT

    TestHome m_home;
    ServiceDouble m_service;
    QNetworkAccessManager m_network;
    NotificationCenter m_center;
    QList<Notification> m_posted;

    // A failed QVERIFY leaves only this helper, not the test that called it, which then goes on
    // with an empty m_posted.
    void inspect(const ServiceReply &reply, const QByteArray &authorization)
    {
        m_service.clearRoutes();
        m_service.reply("GET", QStringLiteral("/api/sync/v1/changes/{id}"), reply);
        QNetworkRequest request(m_service.url(QStringLiteral("/api/sync/v1/changes/9f3a?x=1")));
        // A null array means no Authorization header at all, whereas an empty token still sends
        // one, as in "Bearer ".
        if (!authorization.isNull())
            request.setRawHeader("Authorization", authorization);
        QNetworkReply *sent = m_network.get(request);
        QSignalSpy finished(sent, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        // The inspector is given no token or route here, so it has to take both from the request
        // the reply belongs to, and the reply must still be alive.
        inspectHTTPResponse(sent, m_center);
        sent->deleteLater();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        m_center.addObserver({}, nullptr, [this](const Notification &n) { m_posted.append(n); });
    }
    void init() { m_posted.clear(); }

    void unauthorizedWithABearerToken()
    {
        inspect(ServiceReply::error(401, "expired").withHeader("x-request-id", "abc-1"),
                "Bearer tok-1");
        QCOMPARE(m_posted.size(), 1);
        QCOMPARE(m_posted[0].name, AuthTokenStore::unauthorizedNotification);
        // The object is the token without its scheme: "Bearer tok-1" gives "tok-1".
        QCOMPARE(m_posted[0].object.toString(), QStringLiteral("tok-1"));
        QCOMPARE(m_posted[0].userInfo.value("request_id").toString(), QStringLiteral("abc-1"));
        // The id 9f3a becomes :id, and the query x=1 is dropped.
        QCOMPARE(m_posted[0].userInfo.value("route").toString(),
                 QStringLiteral("/api/sync/v1/changes/:id"));
    }

    void unauthorizedEdges_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("posted");
        QTest::addColumn<QString>("token");
        QTest::newRow("no authorization") << QByteArray() << false << QString();
        QTest::newRow("other scheme") << QByteArray("Basic dTpw") << false << QString();
        QTest::newRow("empty bearer") << QByteArray("Bearer ") << true << QString("");
    }
    void unauthorizedEdges()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(bool, posted);
        QFETCH(QString, token);
        inspect(ServiceReply::error(401, "expired"), authorization);
        QCOMPARE(m_posted.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(m_posted[0].object.toString(), token);
            QCOMPARE(m_posted[0].userInfo.value("request_id").toString(), QString(""));
        }
    }

    void consentRefusal_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("posted");
        QTest::newRow("marker and token") << true << QByteArray("Bearer t") << true;
        QTest::newRow("marker without token") << true << QByteArray() << false;
        // The code in the body is not enough: without the header the 403 posts nothing, even with
        // a token.
        QTest::newRow("no marker, consent body") << false << QByteArray("Bearer t") << false;
    }
    void consentRefusal()
    {
        QFETCH(bool, marker);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, posted);
        ServiceReply reply = ServiceReply::error(403, "consent_required");
        if (marker)
            reply = reply.withHeader("X-Folivo-Consent", "required");
        inspect(reply, authorization);
        QCOMPARE(m_posted.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(m_posted[0].name, ResponseInspector::consentRejectedNotification);
            QCOMPARE(m_posted[0].object.toString(), QStringLiteral("t"));
            QVERIFY(m_posted[0].userInfo.isEmpty());
        }
    }

    void otherStatusesPostNothing_data()
    {
        QTest::addColumn<int>("status");
        for (int status : { 200, 400, 404, 500 })
            QTest::newRow(QByteArray::number(status)) << status;
    }
    void otherStatusesPostNothing()
    {
        QFETCH(int, status);
        // The consent header and a token are both present, so it is the status alone that keeps
        // these replies silent.
        inspect(ServiceReply::status(status).withHeader("X-Folivo-Consent", "1"), "Bearer t");
        QVERIFY(m_posted.isEmpty());
    }

    void aReplyWithoutHttpPostsNothing()
    {
        // There is neither a status nor a reply object here, so the inspector must get by without
        // both.
        ResponseInspector::inspect(std::nullopt, QNetworkRequest(), nullptr, m_center);
        QVERIFY(m_posted.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestResponseInspector)
#include "tst_ResponseInspector.moc"
