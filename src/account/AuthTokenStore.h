#pragma once

#include <QString>

#include <optional>

namespace folivo {

// The bearer token of the current session, held in memory behind a lock of
// its own so network code can add it to a request without touching the
// keychain. It starts empty; the session store sets it from the keychain at
// start-up and on sign-in, and clears it when a session ends.
namespace AuthTokenStore {

std::optional<QString> token();
void setToken(std::optional<QString> token);

// Deletes the eight session items of the shared keychain, the device id
// included (Keychain::clearAll); never fails.
void clearAll();

// Names of the session notifications (posted on the application's
// notification centre).
inline const QString unauthorizedNotification = QStringLiteral("FolivoAPIUnauthorizedNotification");
inline const QString accountRequiredNotification
    = QStringLiteral("FolivoAPIAccountRequiredNotification");
inline const QString sessionRefreshedNotification
    = QStringLiteral("FolivoSessionRefreshedNotification");

} // namespace AuthTokenStore

} // namespace folivo
