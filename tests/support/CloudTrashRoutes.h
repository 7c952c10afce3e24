#pragma once

#include <memory>

namespace folivo {

class DoubleAccounts;
class ServiceDouble;
class SyncServiceState;

// The account's cloud trash in the service double, over the account's book
// records of the sync service (SyncServiceState), for the bearer token's
// account (401 "unauthorized" without a signed-in one):
//   DELETE api/cloud/books/{id}            the live book record is deleted (its
//                                          purge time 30 days on) at its next
//                                          revision; a deleted one stays as it is
//   DELETE api/cloud/books/{id}/permanent  the record becomes a purged-book
//                                          tombstone (deleted, no purge time)
//   POST   api/cloud/books/{id}/restore    a deleted record comes back live; a
//                                          live one is left so; a purged one is
//                                          410 "book_purged". With {"requireFiles":
//                                          true} it is 404 "recovery_unavailable"
//                                          and nothing changes: the double keeps
//                                          no recovery packages.
//   GET    api/cloud/books/deleted         {"books": [{bookId, title, deletedAt,
//                                          purgeAfter}]} for every deleted book
//                                          record, purgeAfter absent once purged
// Each change answers 204; a book the account has no record of is 404
// "not_found". The ids are the sync service's (the same check).
namespace CloudTrashRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state);

} // namespace CloudTrashRoutes

} // namespace folivo
