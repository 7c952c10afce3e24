#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class ServiceDouble;
struct ServiceRequest;

// The service's endpoints of the API client, modelled in memory on the
// service double: the library and books, the memory setting, the per-account
// settings, active digests, signed-in devices, the account's consent and the
// telemetry sinks.
// Tests read and change the state through the returned object.
struct ApiServiceState
{
    QJsonArray libraryBooks; // LibraryBook objects
    QHash<QString, QJsonObject> books; // id -> BookContentResponse
    bool memoryEnabled = true;
    int memoryClears = 0;
    QStringList deletedBookMemories;
    bool autoTongdu = false;
    bool extendAnswers = false;
    QStringList activeDigestBookIds;
    // The books the caller's account has in processing, from any device
    // (the default routes answer the cloud jobs' own); listed after the
    // fixed ones above.
    std::function<QStringList(const ServiceRequest &)> runningDigests;
    // When set, sent as the active digests' "bookIds" instead (a malformed reply).
    std::optional<QJsonValue> activeDigestBookIdsValue;
    QJsonArray devices; // SignedInDevice objects
    QList<QJsonObject> consents; // bodies posted to api/account/consent
    QList<QJsonObject> eventBatches; // bodies posted to api/telemetry/event
    QList<QJsonObject> anonymousEvents; // bodies posted to api/telemetry/anon
    QList<QJsonObject> crashReports; // bodies posted to api/telemetry/crash
};

namespace ApiRoutes {

// Registers the endpoints on `service`; the state lives as long as any route.
std::shared_ptr<ApiServiceState> install(ServiceDouble &service);

} // namespace ApiRoutes

} // namespace folivo
