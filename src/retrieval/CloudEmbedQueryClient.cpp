/*
 * Turns a question into the vector of one of two service profiles with a single POST, and hands
 * the vector back only when the reply matches the request. The model id picks the profile name
 * that is sent; that name, the dimension the caller expects and the array's real length are then
 * checked against the reply. A failed check ends the coroutine with an empty optional, so callers
 * have one kind of failure to handle. Nothing is kept between calls but the transport pointer,
 * which is not owned.
 */
#include "retrieval/CloudEmbedQueryClient.h"

#include "service/ServiceTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace folivo {

CloudEmbedQueryClient::CloudEmbedQueryClient(ServiceTransport &transport, QObject *parent)
    : QObject(parent)
    , m_transport(&transport)
{
}

CloudEmbedQueryClient::~CloudEmbedQueryClient() = default;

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
    // Checked before anything is sent, so a book embedded by a local model costs no request.
    if (!profile)
        co_return std::nullopt;

    QJsonObject body;
    body.insert(QStringLiteral("query"), trimmed);
    body.insert(QStringLiteral("profile"), profile->name);
    ServiceCall call;
    call.url = m_transport->endpoint(QStringLiteral("api/cloud/embed-query"));
    call.method = "POST";
    call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The whole exchange gets 3 seconds, however the bytes trickle in.
    call.deadline = timeout;

    // Transport failures, the time-out and cut replies give nothing, as does
    // any status outside 200..299 (the inspector has seen it).
    const APIResult<ServiceResponse> reply = co_await m_transport->send(std::move(call));
    if (!reply || !reply->isSuccess())
        co_return std::nullopt;

    // {"vector": [numbers], "profile": text, "dim": integer}, all required.
    const std::optional<QJsonObject> decoded = reply->jsonObject();
    if (!decoded)
        co_return std::nullopt;
    const QJsonObject &object = *decoded;
    const QJsonValue vectorValue = object.value(QLatin1String("vector"));
    const QJsonValue profileValue = object.value(QLatin1String("profile"));
    const QJsonValue dimValue = object.value(QLatin1String("dim"));
    if (!vectorValue.isArray() || !profileValue.isString() || !dimValue.isDouble())
        co_return std::nullopt;
    const double dim = dimValue.toDouble();
    // Makes sure that dim is whole and within int's range before it is cast below: 768.5 and 3e9
    // stop here, 768 goes on.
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

    // The three checks keep out a vector that does not fit the request: with expectedDim 768, a
    // reply that says 768 but carries 767 numbers is dropped.
    if (profileValue.toString() != profile->name || int(dim) != expectedDim
        || qsizetype(vector.size()) != qsizetype(dim))
        co_return std::nullopt;
    co_return vector;
}

} // namespace folivo
