#include "retrieval/CloudEmbedQueryClient.h"

#include "account/AuthTokenStore.h"
#include "app/AppConfig.h"
#include "platform/NotificationCenter.h"
#include "service/DeviceIdentity.h"
#include "service/ResponseInspector.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <QCoroNetworkReply>

#include <cmath>
#include <limits>

namespace folivo {

CloudEmbedQueryClient::CloudEmbedQueryClient(const QString &baseURLString,
                                             QNetworkAccessManager *network,
                                             NotificationCenter *center, QObject *parent)
    : QObject(parent)
    , m_baseURL(AppConfig::parseBaseURL(baseURLString))
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_center(center ? center : &NotificationCenter::shared())
{
    if (!m_baseURL.isValid())
        m_baseURL = AppConfig::baseURL();
}

CloudEmbedQueryClient::~CloudEmbedQueryClient() = default;

CloudEmbedQueryClient &CloudEmbedQueryClient::shared()
{
    // Made on first use and parented to the application so its network manager goes with it.
    static CloudEmbedQueryClient *client = [] {
        auto *c = new CloudEmbedQueryClient(AppConfig::baseURLString());
        if (QCoreApplication *app = QCoreApplication::instance()) {
            c->moveToThread(app->thread());
            c->setParent(app);
        }
        return c;
    }();
    return *client;
}

bool CloudEmbedQueryClient::isCloudProfile(const QString &modelId)
{
    return modelId == cloudModelId || modelId == e5CloudModelId;
}

std::optional<CloudEmbedQueryClient::Profile>
CloudEmbedQueryClient::profileFor(const QString &modelId)
{
    if (modelId == cloudModelId)
        return Profile { QStringLiteral("gemini:gemini-embedding-001:768"), 768 };
    if (modelId == e5CloudModelId)
        return Profile { QStringLiteral("local:cloud-multilingual-e5-small:384"), 384 };
    return std::nullopt;
}

QCoro::Task<std::optional<std::vector<float>>>
CloudEmbedQueryClient::embedQuery(QString query, int expectedDim, QString modelId)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    const std::optional<Profile> profile = profileFor(modelId);
    if (!profile)
        co_return std::nullopt;

    const QUrl url = AppConfig::appendingPath(m_baseURL, QStringLiteral("api/cloud/embed-query"));
    QNetworkRequest request(url);
    if (url.path(QUrl::FullyEncoded).startsWith(QLatin1String("/api/")))
        DeviceIdentity::addHeaders(request);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(timeout.count()));
    if (const std::optional<QString> token = AuthTokenStore::token())
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    QJsonObject body;
    body.insert(QStringLiteral("query"), trimmed);
    body.insert(QStringLiteral("profile"), profile->name);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QNetworkReply *reply = m_network->post(request, bytes);
    // The whole exchange gets 3 seconds, however the bytes trickle in. A timer owned by the
    // reply goes with it.
    QTimer::singleShot(timeout, Qt::PreciseTimer, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    co_await reply;
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return std::nullopt; // transport failure, time-out or cancellation
    inspectHTTPResponse(reply, *m_center);
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return std::nullopt;

    // {"vector": [numbers], "profile": text, "dim": integer}, all required.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        co_return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue vectorValue = object.value(QLatin1String("vector"));
    const QJsonValue profileValue = object.value(QLatin1String("profile"));
    const QJsonValue dimValue = object.value(QLatin1String("dim"));
    if (!vectorValue.isArray() || !profileValue.isString() || !dimValue.isDouble())
        co_return std::nullopt;
    const double dim = dimValue.toDouble();
    if (dim != std::floor(dim) || std::abs(dim) > double(std::numeric_limits<int>::max()))
        co_return std::nullopt;

    const QJsonArray array = vectorValue.toArray();
    std::vector<float> vector;
    vector.reserve(size_t(array.size()));
    for (const QJsonValue &v : array) {
        if (!v.isDouble())
            co_return std::nullopt;
        vector.push_back(float(v.toDouble()));
    }

    if (profileValue.toString() != profile->name || int(dim) != expectedDim
        || qsizetype(vector.size()) != qsizetype(dim))
        co_return std::nullopt;
    co_return vector;
}

} // namespace folivo
