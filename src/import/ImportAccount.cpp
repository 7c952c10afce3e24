#include "import/ImportAccount.h"

#include "account/AuthTokenStore.h"
#include "import/ImportPolicy.h"
#include "sync/journal/AccountSyncStorage.h"

namespace folivo {

ImportAccount ImportAccount::ofSession(const Defaults &defaults)
{
    ImportAccount account;
    account.isSignedIn = [] {
        const std::optional<QString> token = AuthTokenStore::token();
        return token && !token->isEmpty();
    };
    const Defaults *store = &defaults;
    account.isConsented = [store] { return ImportPolicy::isConsented(*store); };
    account.currentUserId = [] { return AccountSyncStorage::currentUserId(); };
    return account;
}

} // namespace folivo
