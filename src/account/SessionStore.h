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

// The account session. So far it records the user's agreement to the terms
// and to AI data sharing; sign-in, sign-out and the rest of the session come
// with the account session screens. Main thread.
class SessionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool aiConsented READ aiConsented NOTIFY consentChanged)
public:
    // The versions of the terms and of the AI data-sharing consent agreed to.
    static inline const QString termsVersion = QStringLiteral("2026-10-04");
    static inline const QString aiVersion = QStringLiteral("2026-10-04");

    using CurrentUser = std::function<std::optional<QString>()>;

    SessionStore(APIClient &client, Defaults &defaults, CurrentUser currentUser,
                 QObject *parent = nullptr);
    ~SessionStore() override;

    // Whether the user has agreed to AI data sharing, as last recorded.
    bool aiConsented() const;

    // Posts the agreement to "api/account/consent" ({termsVersion, aiVersion,
    // aiAllowed: true}). On success it records it: "aiDataSharingConsented",
    // for a signed-in user "folivo.accountConsent.<id>" and
    // "folivo.accountAIConsent.<id>" with their versions, and
    // "folivo.legacyConsentMigrated". On failure nothing is recorded and the
    // error (a text for the user) is returned.
    QCoro::Task<Expected<void>> acceptConsent();

Q_SIGNALS:
    void consentChanged();

private:
    APIClient &m_client;
    Defaults &m_defaults;
    CurrentUser m_currentUser;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
