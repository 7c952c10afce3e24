/*
 * Builds the three account questions as closures over the session, the defaults and the keychain.
 * They hold plain pointers and query their source at each call, so a later sign-in or consent
 * change is seen without building a new account.
 */
#include "import/ImportAccount.h"

#include "account/AuthTokenStore.h"
#include "account/Keychain.h"
#include "import/ImportPolicy.h"

namespace folivo {

ImportAccount ImportAccount::ofSession(const Defaults &defaults, Keychain &keychain,
                                       const AuthTokenStore &session)
{
    ImportAccount account;
    const AuthTokenStore *tokens = &session;
    account.isSignedIn = [tokens] {
        const std::optional<QString> token = tokens->token();
        // An empty token counts as signed out, like a missing one.
        return token && !token->isEmpty();
    };
    const Defaults *store = &defaults;
    account.isConsented = [store] { return ImportPolicy::isConsented(*store); };
    Keychain *items = &keychain;
    // The same rule as the sync storage's: the user id counts only while the
    // signed-in item holds "1".
    account.currentUserId = [items]() -> std::optional<QString> {
        std::optional<QString> userId = items->readString(Keychain::userIdKey);
        if (!userId || items->readString(Keychain::signedInKey) != QStringLiteral("1"))
            return std::nullopt;
        return userId;
    };
    return account;
}

} // namespace folivo
