#pragma once

#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace folivo {

// The bearer token of the current session, held in memory behind a lock of
// its own so network code can add it to a request without touching the
// keychain. One per composition root (each test's root starts empty): the
// session store is its writer, setting it from the keychain at start-up and
// on sign-in and clearing it when a session ends; readers are handed it, or
// reader(), through their constructors.
class AuthTokenStore
{
public:
    AuthTokenStore() = default;
    AuthTokenStore(const AuthTokenStore &) = delete;
    AuthTokenStore &operator=(const AuthTokenStore &) = delete;

    std::optional<QString> token() const;
    void setToken(std::optional<QString> token);

    // token(), for code that takes a function; valid while this store lives.
    std::function<std::optional<QString>()> reader() const;

    // Names of the session notifications (posted on the application's
    // notification centre).
    static inline const QString unauthorizedNotification
        = QStringLiteral("FolivoAPIUnauthorizedNotification");
    static inline const QString accountRequiredNotification
        = QStringLiteral("FolivoAPIAccountRequiredNotification");
    static inline const QString sessionRefreshedNotification
        = QStringLiteral("FolivoSessionRefreshedNotification");

private:
    mutable QMutex m_mutex;
    std::optional<QString> m_token;
};

} // namespace folivo
