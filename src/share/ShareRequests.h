#pragma once

#include "service/APIError.h"
#include "share/ShareRecords.h"

#include <QCoroTask>

#include <optional>

namespace folivo {

class APIClient;

// The share requests of the Folivo service, sent through the API client's
// core request (its headers, session token, time-out, retries and error
// mapping). Replies are decoded here, once: a share whose link is not a
// public page of the service fails to decode like a malformed record.
namespace ShareRequests {

// POST "api/shares": makes the thread's share or brings it up to date.
QCoro::Task<APIResult<ShareItem>> createShare(APIClient &client, CreateShareRequest request);
// GET "api/shares": the account's shares in the service's order.
QCoro::Task<APIResult<QList<ShareItem>>> fetchMyShares(APIClient &client);
// GET "api/shares/by-thread/<id>": the thread's share; none on 404.
QCoro::Task<APIResult<std::optional<ShareItem>>> fetchShareByThread(APIClient &client,
                                                                    QString threadId);
// DELETE "api/shares/<id>"; any 2xx counts, whatever its body.
QCoro::Task<APIStatus> deleteShare(APIClient &client, QString id);
// DELETE "api/shares".
QCoro::Task<APIStatus> deleteAllShares(APIClient &client);

} // namespace ShareRequests

} // namespace folivo
