#include "account/SessionStore.h"

#include "account/AuthTokenStore.h"
#include "platform/Defaults.h"
#include "service/APIClient.h"
#include "service/ServiceTransport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace folivo {

SessionStore::SessionStore(APIClient &client, Defaults &defaults, CurrentUser currentUser,
                           QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_defaults(defaults)
    , m_currentUser(std::move(currentUser))
{
}

SessionStore::~SessionStore() { *m_alive = false; }

bool SessionStore::aiConsented() const
{
    return m_defaults.boolean(QStringLiteral("aiDataSharingConsented"), false);
}

bool SessionStore::consentReady() const
{
    if (!m_signedIn)
        return false;
    const std::optional<QString> user = m_currentUser ? m_currentUser() : std::nullopt;
    return user
        && m_defaults.string(QStringLiteral("folivo.accountConsent.") + *user) == termsVersion
        && m_defaults.string(QStringLiteral("folivo.accountAIConsent.") + *user) == aiVersion;
}

QCoro::Task<void> SessionStore::bootstrap()
{
    // The run has no wait of its own yet, so concurrent calls cannot overlap;
    // each call simply reads the stored session again.
    // A stored token becomes the one requests carry; without one, the token
    // cache keeps what it holds (nothing, at launch).
    const std::optional<QString> stored = m_storedToken ? m_storedToken() : std::nullopt;
    if (stored && !stored->isEmpty())
        AuthTokenStore::setToken(stored);
    const std::optional<QString> token = AuthTokenStore::token();
    const bool hadSignedIn = m_signedIn;
    const bool wasBootstrapped = m_bootstrapped;
    m_hasToken = token && !token->isEmpty();
    m_signedIn = m_hasToken && m_currentUser && m_currentUser().has_value();
    m_bootstrapped = true;
    Q_EMIT sessionChanged();
    if (wasBootstrapped && hadSignedIn != m_signedIn)
        Q_EMIT signedInChanged(m_signedIn);
    co_return;
}

QCoro::Task<Expected<void>> SessionStore::acceptConsent()
{
    QJsonObject body;
    body.insert(QStringLiteral("termsVersion"), termsVersion);
    body.insert(QStringLiteral("aiVersion"), aiVersion);
    body.insert(QStringLiteral("aiAllowed"), true);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QUrl address = m_client.transport().endpoint(QStringLiteral("api/account/consent"));
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<ServiceResponse> reply = co_await m_client.send(address, "POST", bytes);
    if (!reply) {
        co_return Error(QStringLiteral("folivo.service"), int(reply.error().kind()),
                        reply.error().errorDescription());
    }
    if (!*alive)
        co_return Expected<void>();
    m_defaults.setValue(QStringLiteral("aiDataSharingConsented"), true);
    if (const std::optional<QString> user = m_currentUser ? m_currentUser() : std::nullopt) {
        m_defaults.setValue(QStringLiteral("folivo.accountConsent.") + *user, termsVersion);
        m_defaults.setValue(QStringLiteral("folivo.accountAIConsent.") + *user, aiVersion);
    }
    m_defaults.setValue(QStringLiteral("folivo.legacyConsentMigrated"), true);
    Q_EMIT consentChanged();
    co_return Expected<void>();
}

} // namespace folivo
