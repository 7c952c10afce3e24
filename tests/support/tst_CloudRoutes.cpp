#include "CloudRoutes.h"
#include "ServiceDouble.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using namespace folivo;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

} // namespace

// The rules of the modelled cloud processing service, as its header states them.
class TestCloudRoutes : public QObject
{
    Q_OBJECT

private:
    ServiceDouble m_service;
    std::shared_ptr<CloudServiceState> m_state;
    QNetworkAccessManager m_network;

    Answer ask(const QByteArray &method, const QString &pathOrUrl, const QByteArray &body = {},
               const QByteArray &token = "t", const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        const QUrl url = pathOrUrl.startsWith(QLatin1String("http")) ? QUrl(pathOrUrl)
                                                                     : m_service.url(pathOrUrl);
        QNetworkRequest request(url);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
            qFatal("no answer");
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return answer;
    }
    static QByteArray json(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

    QString createUpload(const QByteArray &data)
    {
        const Answer created = ask("POST", "/api/cloud/uploads",
                                   json({ { "fileName", "b.txt" },
                                          { "byteSize", double(data.size()) },
                                          { "sha256", QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()) },
                                          { "contentType", "text/plain" } }));
        return created.json().value("id").toString();
    }
    QString partUrl(const QString &upload, int part)
    {
        const Answer parts = ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                                 json({ { "partNumbers", QJsonArray { part } } }));
        return parts.json().value("parts").toArray().at(0).toObject().value("url").toString();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_service.start()); }
    void init()
    {
        m_service.clearRoutes();
        m_service.clearRequests();
        m_state = CloudRoutes::install(m_service);
        m_state->partSize = 1000;
    }

    void everyEndpointNeedsASession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("adopt") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads/from-account-file");
        QTest::newRow("create") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads");
        QTest::newRow("status") << QByteArray("GET") << QStringLiteral("/api/cloud/uploads/up-1");
        QTest::newRow("parts") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads/up-1/parts");
        QTest::newRow("complete") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads/up-1/complete");
        QTest::newRow("digest") << QByteArray("POST") << QStringLiteral("/api/cloud/uploads/up-1/digest");
        QTest::newRow("job") << QByteArray("GET") << QStringLiteral("/api/cloud/jobs/job-1");
        QTest::newRow("content") << QByteArray("GET") << QStringLiteral("/api/cloud/jobs/job-1/content");
        QTest::newRow("delete upload") << QByteArray("DELETE") << QStringLiteral("/api/cloud/uploads/up-1");
        QTest::newRow("delete job") << QByteArray("DELETE") << QStringLiteral("/api/cloud/jobs/job-1");
    }
    void everyEndpointNeedsASession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const Answer answer = ask(method, path, {}, {});
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.json().value("code").toString(), QStringLiteral("unauthorized"));
    }

    void uploadsInPartsAndCompletes()
    {
        const QByteArray data(2500, 'q');
        const QString upload = createUpload(data);
        QCOMPARE(m_state->uploads.value(upload).partCount, 3);
        // The same file again, not yet complete: the same upload.
        QCOMPARE(createUpload(data), upload);
        QCOMPARE(createUpload(QByteArray()), QStringLiteral("up-2"));
        QCOMPARE(m_state->uploads.value(QStringLiteral("up-2")).partCount, 1);

        QJsonArray many;
        for (int n = 1; n <= 21; ++n)
            many.append(n);
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/parts", json({ { "partNumbers", many } })).status, 400);
        const Answer some = ask("POST", "/api/cloud/uploads/" + upload + "/parts",
                                json({ { "partNumbers", QJsonArray { 0, 2, 4 } } }));
        QCOMPARE(some.json().value("parts").toArray().size(), 1);

        // Presigned: no token needed, the signature is.
        QUrl forged(partUrl(upload, 1));
        forged.setQuery(QStringLiteral("signature=forged"));
        QCOMPARE(ask("PUT", forged.toString(), data.left(1000), {}).status, 403);
        for (int n : { 3, 1 }) {
            const QByteArray bytes = data.mid((n - 1) * 1000, 1000);
            const Answer put = ask("PUT", partUrl(upload, n), bytes, {});
            QCOMPARE(put.status, 200);
            QCOMPARE(put.headers.value("etag"),
                     '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"');
        }
        const QJsonArray held = ask("GET", "/api/cloud/uploads/" + upload).json().value("uploadedParts").toArray();
        QCOMPARE(held.size(), 2);
        QCOMPARE(held.at(0).toObject().value("partNumber").toInt(), 1);
        QVERIFY(!held.at(0).toObject().value("etag").toString().contains(QLatin1Char('"')));

        const auto completion = [&](const QList<int> &numbers) {
            QJsonArray parts;
            for (int n : numbers)
                parts.append(QJsonObject { { "partNumber", n },
                                           { "etag", QString::fromLatin1(QCryptographicHash::hash(
                                                 m_state->uploads.value(upload).parts.value(n),
                                                 QCryptographicHash::Md5).toHex()) } });
            return json({ { "parts", parts } });
        };
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/digest", "{}").status, 409);
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 3 })).json().value("code").toString(),
                 QStringLiteral("invalid_parts"));
        ask("PUT", partUrl(upload, 2), QByteArray(1000, 'x'), {});
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 2, 3 })).status, 409);
        ask("PUT", partUrl(upload, 2), data.mid(1000, 1000), {}); // sent again: replaces
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + upload + "/complete", completion({ 1, 2, 3 })).status, 200);
        QVERIFY(m_state->uploads.value(upload).completed);
    }

    void jobsFollowTheirScript()
    {
        const QByteArray data(10, 'z');
        const QString upload = createUpload(data);
        ask("PUT", partUrl(upload, 1), data, {});
        ask("POST", "/api/cloud/uploads/" + upload + "/complete",
            json({ { "parts", QJsonArray { QJsonObject { { "partNumber", 1 },
                                                          { "etag", QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()) } } } } }));
        m_state->result = QByteArray("0123456789");
        const Answer created = ask("POST", "/api/cloud/uploads/" + upload + "/digest", json({ { "batchId", "b1" } }));
        const QString job = created.json().value("jobId").toString();
        QCOMPARE(job, QStringLiteral("job-1"));
        QCOMPARE(m_state->lastJob()->request.value("batchId").toString(), QStringLiteral("b1"));
        const QString content = "/api/cloud/jobs/" + job + "/content";
        QCOMPARE(ask("GET", content).json().value("code").toString(), QStringLiteral("not_ready"));
        QStringList stages;
        for (int i = 0; i < 4; ++i)
            stages.append(ask("GET", "/api/cloud/jobs/" + job).json().value("stage").toString());
        QCOMPARE(stages, (QStringList { "queued", "processing", "completed", "completed" }));
        QCOMPARE(ask("GET", content).body, QByteArray("0123456789"));
        const Answer ranged = ask("GET", content, {}, "t", { { "Range", "bytes=4-" } });
        QCOMPARE(ranged.status, 206);
        QCOMPARE(ranged.body, QByteArray("456789"));
        QCOMPARE(ranged.headers.value("content-range"), QByteArray("bytes 4-9/10"));
        QCOMPARE(ask("GET", content, {}, "t", { { "Range", "bytes=10-" } }).status, 416);

        const Answer deleted = ask("DELETE", "/api/cloud/jobs/" + job);
        QCOMPARE(deleted.json(), (QJsonObject { { "stage", "failed" }, { "cancelled", true } }));
        QCOMPARE(ask("DELETE", "/api/cloud/jobs/" + job).status, 404);
        QCOMPARE(ask("DELETE", "/api/cloud/uploads/" + upload).status, 204);
        QCOMPARE(ask("GET", "/api/cloud/uploads/" + upload).status, 404);
    }

    void adoptsTheAccountCopy()
    {
        const QByteArray body = json({ { "sha256", "abc" }, { "byteSize", 10 } });
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body).json().value("code").toString(),
                 QStringLiteral("account_original_not_found"));
        m_state->accountOriginals.insert(QStringLiteral("abc"), 10);
        m_state->notReadyAnswers = 2;
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body).json().value("code").toString(),
                 QStringLiteral("account_original_not_ready"));
        QCOMPARE(ask("POST", "/api/cloud/uploads/from-account-file", body).status, 404);
        const QString id = ask("POST", "/api/cloud/uploads/from-account-file", body).json().value("id").toString();
        QVERIFY(m_state->uploads.value(id).completed);
        QCOMPARE(ask("POST", "/api/cloud/uploads/" + id + "/digest", "{}").status, 200);
    }

    void faultsComeFirstOnePerRequest()
    {
        m_state->addFault(QStringLiteral("status"), ServiceReply::status(503), 2);
        const QString upload = createUpload(QByteArray(5, 'a'));
        Q_UNUSED(upload);
        CloudServiceState::Job job;
        job.id = QStringLiteral("job-9");
        m_state->jobs.insert(job.id, job);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").status, 503);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").status, 503);
        QCOMPARE(ask("GET", "/api/cloud/jobs/job-9").json().value("stage").toString(), QStringLiteral("completed"));
    }
};

QTEST_GUILESS_MAIN(TestCloudRoutes)
#include "tst_CloudRoutes.moc"
