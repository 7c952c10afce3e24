/*
 * Adds two POST and DELETE routes to the service double that free cloud space: one drops a book's
 * cloud copy, the other clears its chats. Both look the caller up in the accounts and change the
 * `cloudSpace` model inside the shared sync state. The handlers hold shared pointers, so that
 * state outlives this call.
 */
#include "CloudSpaceRoutes.h"

#include "ApiRoutes.h"
#include "DoubleAccounts.h"
#include "ServiceDouble.h"
#include "SyncServiceState.h"

namespace folivo {

namespace CloudSpaceRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> sync, std::shared_ptr<ApiServiceState> api)
{
    service.on("POST", QStringLiteral("/api/sync/v1/books/{id}/expire-cloud"),
               [accounts, sync](const ServiceRequest &request) {
                   const std::optional<QString> user = accounts->userForRequest(request);
                   if (!user)
                       return ServiceReply::error(401, QStringLiteral("unauthorized"));
                   const QString bookId = request.capture(QStringLiteral("id"));
                   // The body captures `user` and `bookId` by reference, so it must run before
                   // this handler returns.
                   return sync->faults.answer(
                       QStringLiteral("expire-cloud"), *user,
                       [&] {
                           // Listeners are told only after a real removal; repeating the request
                           // for a book listed once gives 404.
                           if (!sync->cloudSpace.expire(*user, bookId))
                               return ServiceReply::error(404, QStringLiteral("book_not_found"));
                           if (sync->onChanged)
                               sync->onChanged();
                           return ServiceReply::json({ { QStringLiteral("ok"), true } });
                       },
                       sync->now);
               });
    service.on("DELETE", QStringLiteral("/api/memory/book/{id}"),
               [accounts, sync, api](const ServiceRequest &request) {
                   const QString bookId = request.capture(QStringLiteral("id"));
                   // Logged before the sign-in check, so a request without an account is recorded
                   // too and still gets 204.
                   api->deletedBookMemories.append(bookId);
                   if (const std::optional<QString> user = accounts->userForRequest(request))
                       (void)sync->cloudSpace.clearChats(*user, bookId);
                   return ServiceReply::noContent();
               });
}

} // namespace CloudSpaceRoutes

} // namespace folivo
