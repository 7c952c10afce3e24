#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace folivo {

class DoubleAccounts;
class ServiceDouble;

// The service's reading position of a book, per account, at
// "/api/progress/{bookId}":
// - GET answers the stored {"pct", "lastUnitUid"} or JSON null when the
//   account has none for the book;
// - PUT takes {"pct": number, "lastUnitUid": text (optional)} and keeps it
//   as sent (400 "invalid_body" for anything else).
// A request whose bearer token no account knows is answered 401.
struct ProgressServiceState
{
    // Per user id, per book id: the stored object.
    QHash<QString, QHash<QString, QJsonObject>> progress;
};

namespace ProgressRoutes {

std::shared_ptr<ProgressServiceState> install(ServiceDouble &service,
                                              std::shared_ptr<DoubleAccounts> accounts);

} // namespace ProgressRoutes

} // namespace folivo
