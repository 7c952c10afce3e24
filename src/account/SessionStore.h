#pragma once

#include "platform/Expected.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace folivo {

class APIClient;
class Defaults;

// The account session. So far it restores the stored session at launch
// (bootstrap) and records the user's agreement to the terms and to AI data
// sharing; sign-in, sign-out and the rest of the session come with the
// account session screens. Main thread.
class SessionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool aiConsented READ aiConsented NOTIFY consentChanged)
    Q_PROPERTY(bool bootstrapped READ bootstrapped NOTIFY sessionChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY sessionChanged)
public:
    // The versions of the terms and of the AI data-sharing consent agreed to.
    static inline const QString termsVersion = QStringLiteral("2026-10-04");
    static inline const QString aiVersion = QStringLiteral("2026-10-04");

    using CurrentUser = std::function<std::optional<QString>()>;
    // The bearer token kept in the keychain, if any.
    using StoredToken = std::function<std::optional<QString>()>;

    SessionStore(APIClient &client, Defaults &defaults, CurrentUser currentUser,
                 QObject *parent = nullptr);
    ~SessionStore() override;

    // Whether the user has agreed to AI data sharing, as last recorded.
    bool aiConsented() const;

    // Where bootstrap() finds the stored token; unset: no token is stored.
    void setStoredToken(StoredToken storedToken) { m_storedToken = std::move(storedToken); }

    // The launch bootstrap has finished at least once.
    bool bootstrapped() const { return m_bootstrapped; }
    // A user is signed in: a token is held and the keychain names the user.
    bool isSignedIn() const { return m_signedIn; }
    // A bearer token is held.
    bool hasToken() const { return m_hasToken; }
    // Whether the service requires an account; nothing asks the service yet.
    bool isAccountRequired() const { return false; }
    // The signed-in user has agreed to the current terms (as recorded here).
    bool consentReady() const;

    // Restores the stored session: the keychain's token becomes the one every
    // request carries, and the observable facts describe it. Calls made while
    // a run is going share it; a later call runs it again.
    QCoro::Task<void> bootstrap();

    // Posts the agreement to "api/account/consent" ({termsVersion, aiVersion,
    // aiAllowed: true}). On success it records it: "aiDataSharingConsented",
    // for a signed-in user "folivo.accountConsent.<id>" and
    // "folivo.accountAIConsent.<id>" with their versions, and
    // "folivo.legacyConsentMigrated". On failure nothing is recorded and the
    // error (a text for the user) is returned.
    QCoro::Task<Expected<void>> acceptConsent();

Q_SIGNALS:
    void consentChanged();
    // One of the session's observable facts changed.
    void sessionChanged();
    // isSignedIn() changed (not emitted for the value the session starts with).
    void signedInChanged(bool signedIn);

private:
    APIClient &m_client;
    Defaults &m_defaults;
    CurrentUser m_currentUser;
    StoredToken m_storedToken;
    bool m_bootstrapped = false;
    bool m_signedIn = false;
    bool m_hasToken = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
