/*
 * Keeps the consent to the terms and to AI sharing in step between the service, the defaults and
 * the published state. acceptConsent and revokeAIConsent post a change; syncConsent reads the
 * service's record and can fall back on the versions kept on this device. The pair of versions
 * decides the state: both current means allowed, current terms without an AI version means
 * declined, and both of these are ready. Whether an account is required is asked separately,
 * without a token, and the last good answer is remembered. Code that touches the store after a
 * wait tests a copy of m_alive first.
 */
#include "account/SessionStore.h"
#include "platform/Json.h"

#include "account/AuthTokenStore.h"
#include "platform/Defaults.h"

#include <QJsonDocument>

// The consent to the terms and to AI data sharing, and the service's answer
// whether an account is required.

namespace folivo {

namespace {

const QString requireAccountKey = QStringLiteral("lastRequireAccountAnswer");
const QString legacyConsentKey = QStringLiteral("folivo.legacyConsentMigrated");
// The prefixes ending in a dot take the user id, so accounts on one device keep separate records;
// the two keys above are shared by the whole device.
const QString termsVersionPrefix = QStringLiteral("folivo.accountTermsVersion.");
const QString aiVersionPrefix = QStringLiteral("folivo.accountAIConsentVersion.");
const QString accountConsentPrefix = QStringLiteral("folivo.accountConsent.");
const QString accountAIConsentPrefix = QStringLiteral("folivo.accountAIConsent.");

bool isCurrentConsent(const std::optional<QString> &version)
{
    // An exact match, not an ordering: an older version and a newer one both count as not current.
    return version && *version == SessionStore::consentVersion;
}

} // namespace

// ---------------------------------------------------------------- consent

QCoro::Task<Expected<void>> SessionStore::acceptConsent()
{
    const QJsonObject body { { QStringLiteral("termsVersion"), consentVersion },
                             { QStringLiteral("aiVersion"), consentVersion },
                             { QStringLiteral("aiAllowed"), true } };
    // The copy of the pointer keeps the flag itself alive after the store is gone, so it can still
    // be read when the reply arrives.
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply
        = co_await sendRequest(QStringLiteral("api/account/consent"), Json::qtCompact(body), true);
    if (!*alive)
        co_return Expected<void>();
    if (!reply)
        co_return errorOf(reply.error());
    // Only the shape is checked. The versions stored below are the ones sent, not the ones in the
    // reply.
    if (!Consent::fromJson(*reply))
        co_return decodingFailure();
    setConsentState(true, AIConsentState::allowed);
    writeAIConsented(true);
    if (m_userId) {
        m_services.defaults->setValue(accountConsentPrefix + *m_userId, true);
        m_services.defaults->setValue(accountAIConsentPrefix + *m_userId, true);
        storeConsentVersions(*m_userId, consentVersion, consentVersion);
    }
    m_services.defaults->setValue(legacyConsentKey, true);
    co_return Expected<void>();
}

QCoro::Task<Expected<void>> SessionStore::revokeAIConsent()
{
    const AIConsentState previousState = m_aiConsentState;
    const bool previousFlag = aiConsented();
    // Declined is published before the service answers, so sharing reads as off during the
    // request. The earlier state and flag were saved above because a failed request puts them
    // back: from allowed and true, a 500 ends at allowed and true again.
    setConsentState(m_consentReady, AIConsentState::declined);
    writeAIConsented(false);
    const std::shared_ptr<bool> alive = m_alive;
    const APIResult<QJsonObject> reply
        = co_await sendRequest(QStringLiteral("api/account/consent/revoke-ai"), std::nullopt, true);
    if (!*alive)
        co_return Expected<void>();
    if (!reply) {
        setConsentState(m_consentReady, previousState);
        writeAIConsented(previousFlag);
        co_return errorOf(reply.error());
    }
    if (m_userId) {
        m_services.defaults->setValue(accountAIConsentPrefix + *m_userId, false);
        // Removing the AI version while keeping the terms is how a refusal is stored;
        // applyStoredConsent later reads that pair as ready and declined.
        storeConsentVersions(*m_userId, consentVersion, std::nullopt);
    }
    co_return Expected<void>();
}

QCoro::Task<void> SessionStore::syncConsent(bool keepStateOnFailure)
{
    // The user and token are remembered so that a reply arriving after a sign-out or another
    // sign-in can be recognised and dropped.
    const std::optional<QString> user = m_userId;
    const std::optional<QString> token = m_services.token->token();
    if (!user || !token)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/account/consent"), token, true, &status);
    if (!*alive)
        co_return;
    // Guards the fallback: without it, a late failure would publish the previous account's stored
    // consent in the new session.
    const auto sameSession = [&] {
        const std::optional<QString> now = m_services.token->token();
        return now && *now == *token && m_userId == user;
    };
    if (!body) {
        if (!sameSession())
            co_return;
        // With keepStateOnFailure the state on show stays as it is; otherwise the versions stored
        // for this user decide it.
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    const std::optional<QString> now = m_services.token->token();
    if (!now || *now != *token)
        co_return;
    // A refused token says nothing about consent, so the state is left alone and the session check
    // takes over. It is started but not awaited, so this task ends without its result.
    if (status == 401) {
        verifySession(token, QStringLiteral("unknown"), QString());
        co_return;
    }
    if (status != 200) {
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const std::optional<Consent> consent
        = document.isObject() ? Consent::fromJson(document.object()) : std::nullopt;
    if (!consent) {
        if (!sameSession())
            co_return;
        if (!keepStateOnFailure)
            applyStoredConsent(*user);
        co_return;
    }
    // Stored before the cases are told apart, so that a later fallback starts from the service's
    // last record, including one with outdated or absent versions.
    storeConsentVersions(*user, consent->termsVersion, consent->aiVersion);
    Defaults &defaults = *m_services.defaults;
    if (isCurrentConsent(consent->termsVersion) && isCurrentConsent(consent->aiVersion)) {
        defaults.setValue(legacyConsentKey, true);
        setConsentState(true, AIConsentState::allowed);
        writeAIConsented(true);
        defaults.setValue(accountConsentPrefix + *user, true);
        defaults.setValue(accountAIConsentPrefix + *user, true);
    } else if (isCurrentConsent(consent->termsVersion) && !consent->aiVersion) {
        defaults.setValue(legacyConsentKey, true);
        setConsentState(true, AIConsentState::declined);
        writeAIConsented(false);
        defaults.setValue(accountAIConsentPrefix + *user, false);
    } else {
        // Not ready in either case. Outdated terms without an AI version give declined; no terms
        // at all, or an AI version other than the current one, give pending.
        setConsentState(false,
                        consent->termsVersion && !consent->aiVersion ? AIConsentState::declined
                                                                     : AIConsentState::pending);
        writeAIConsented(false);
    }
}

// Answers true only for a record that has terms, of any version, and no AI version. No token, a
// failed request and an unreadable reply all give false, so false does not prove consent. It
// changes no state and asks for no notices.
QCoro::Task<bool> SessionStore::accountDeclinedAIConsent()
{
    const std::optional<QString> token = m_services.token->token();
    if (!token)
        co_return false;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/account/consent"), token, false, &status);
    if (!body || status != 200)
        co_return false;
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const std::optional<Consent> consent
        = document.isObject() ? Consent::fromJson(document.object()) : std::nullopt;
    co_return consent && consent->termsVersion && !consent->aiVersion;
}

void SessionStore::applyStoredConsent(const QString &userId)
{
    const auto stored = [this](const QString &key) -> std::optional<QString> {
        const QVariant value = m_services.defaults->value(key);
        // A value of another type counts as absent, so a damaged entry cannot pass for a version.
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    };
    const std::optional<QString> terms = stored(termsVersionPrefix + userId);
    const std::optional<QString> ai = stored(aiVersionPrefix + userId);
    // An absent AI version is a decision and leaves the consent ready; an outdated one does not.
    // Current terms with no AI version give ready and declined, while current terms with an older
    // AI version give not ready and pending.
    const bool ready = isCurrentConsent(terms) && (!ai || isCurrentConsent(ai));
    AIConsentState state = AIConsentState::pending;
    if (ready)
        state = isCurrentConsent(ai) ? AIConsentState::allowed : AIConsentState::declined;
    else if (terms && !ai)
        state = AIConsentState::declined;
    setConsentState(ready, state);
    writeAIConsented(state == AIConsentState::allowed);
}

void SessionStore::storeConsentVersions(const QString &userId, const std::optional<QString> &terms,
                                        const std::optional<QString> &ai)
{
    Defaults &defaults = *m_services.defaults;
    // An absent version removes its key instead of storing an empty text, because
    // applyStoredConsent reads a missing key as nullopt and an empty string as a version that is
    // not current.
    if (terms)
        defaults.setValue(termsVersionPrefix + userId, *terms);
    else
        defaults.remove(termsVersionPrefix + userId);
    if (ai)
        defaults.setValue(aiVersionPrefix + userId, *ai);
    else
        defaults.remove(aiVersionPrefix + userId);
}

QCoro::Task<bool> SessionStore::fetchAccountRequirement()
{
    const QVariant stored = m_services.defaults->value(requireAccountKey);
    // Read before the wait, so it can be returned even if the store is gone by then. With no
    // stored answer an account is taken to be required.
    const bool fallback = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
    const std::shared_ptr<bool> alive = m_alive;
    int status = 0;
    const Expected<QByteArray> body
        = co_await serviceGet(QStringLiteral("api/auth/requirement"), std::nullopt, false, &status);
    if (!*alive || !body || status != 200)
        co_return fallback;
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const QJsonValue required = document.object().value(QLatin1String("requireAccount"));
    // Only a real boolean replaces the remembered answer; a missing field or the text "false"
    // leaves it as it was.
    if (!document.isObject() || !required.isBool())
        co_return fallback;
    m_services.defaults->setValue(requireAccountKey, required.toBool());
    co_return required.toBool();
}

} // namespace folivo
