#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace folivo {

class ServiceDouble;

// The service's public links of discussion threads, modelled in memory on
// the service double: create (or bring up to date, one share per thread),
// list, look up by thread, delete one, delete all. Each share's page is
// "https://<linkHost>/s/<id>". Every request needs a session token.
struct ShareServiceState
{
    QList<QJsonObject> shares; // ShareItem objects, newest first
    QList<QJsonObject> createBodies; // every body posted to api/shares
    QString linkHost = QStringLiteral("127.0.0.1");
    int nextId = 1;
    // The service's time for createdAt and updatedAt.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // Adds a share as if made earlier; returns it.
    QJsonObject add(const QString &threadId, const QString &title, int turnCount);
};

namespace ShareRoutes {

std::shared_ptr<ShareServiceState> install(ServiceDouble &service);

} // namespace ShareRoutes

} // namespace folivo
