#pragma once

#include <memory>

namespace folivo {

class DoubleAccounts;
class ServiceDouble;
class SyncServiceState;
struct ApiServiceState;

// The endpoints that free an account's cloud space (see CloudSpaceState.h):
// a book's cloud copy expired, and its chats cleared (the API client's
// memory endpoint, also kept in `api`'s log as before).
namespace CloudSpaceRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> sync, std::shared_ptr<ApiServiceState> api);

} // namespace CloudSpaceRoutes

} // namespace folivo
