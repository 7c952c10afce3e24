#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace folivo {

class AuthTokenStore;
class Defaults;
class Keychain;

// What the import asks about the account, read anew at each call.
struct ImportAccount
{
    // A session token is held (present and not empty).
    std::function<bool()> isSignedIn;
    // The AI data-sharing consent flag ("aiDataSharingConsented").
    std::function<bool()> isConsented;
    // The signed-in user's id (the keychain's "folivo.userId" while
    // "folivo.signedIn" is "1"), or nothing.
    std::function<std::optional<QString>()> currentUserId;

    // The account of the root's session (its token, `session`, and
    // `keychain`) and the consent flag of `defaults`; all must outlive it.
    static ImportAccount ofSession(const Defaults &defaults, Keychain &keychain,
                                   const AuthTokenStore &session);
};

} // namespace folivo
