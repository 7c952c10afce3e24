#pragma once

#include <memory>

namespace folivo {

class DoubleAccounts;
class ServiceDouble;
class SyncServiceState;

// The account sync interface ("/api/sync/v1/..."): status, mutations, the
// bootstrap and the change feed, for the account the bearer token belongs to
// (401 without one).
namespace SyncRoutes {

void install(ServiceDouble &service, std::shared_ptr<DoubleAccounts> accounts,
             std::shared_ptr<SyncServiceState> state);

} // namespace SyncRoutes

} // namespace folivo
