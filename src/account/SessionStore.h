#pragma once

#include "account/MemoryStatusCache.h"
#include "platform/Expected.h"
#include "service/APIError.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace folivo {

class CancellationToken;
class APIClient;
class AccountSyncStorage;
class Analytics;
class AuthTokenStore;
class Defaults;
class Keychain;
class NotificationCenter;
class ServiceTransport;
struct ServiceResponse;
struct Notification;

// The one object that knows whether, and as whom, the user is signed in. It
// restores the stored session at launch (bootstrap), signs in with an e-mail
// code, checks the session after a refused token, keeps the consent to the
// terms and to AI data sharing, and ends the session (sign-out, deletion,
// forced sign-out). Views observe its properties; nothing keeps a copy.
//
// Main thread. Keychain writes and deletes, which may wait on an unlock
// prompt, run on a thread of their own and are awaited, one at a time.
class SessionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userId READ userIdText NOTIFY userIdChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString appleEmail READ appleEmailText NOTIFY identityChanged)
    Q_PROPERTY(QString appleName READ appleNameText NOTIFY identityChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY identityChanged)
    Q_PROPERTY(QString authProvider READ authProviderText NOTIFY identityChanged)
    Q_PROPERTY(bool bootstrapped READ bootstrapped NOTIFY bootstrappedChanged)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY hasTokenChanged)
    Q_PROPERTY(bool isAccountRequired READ isAccountRequired NOTIFY isAccountRequiredChanged)
    Q_PROPERTY(bool consentReady READ consentReady NOTIFY consentChanged)
    Q_PROPERTY(AIConsentState aiConsentState READ aiConsentState NOTIFY consentChanged)
    Q_PROPERTY(bool wasDeviceRemoved READ wasDeviceRemoved WRITE setWasDeviceRemoved NOTIFY
                   wasDeviceRemovedChanged)
    Q_PROPERTY(bool aiConsented READ aiConsented NOTIFY consentChanged)
    Q_PROPERTY(bool wasAccountDeleted READ wasAccountDeleted NOTIFY wasDeviceRemovedChanged)

public:
    enum class AIConsentState { pending, allowed, declined };
    Q_ENUM(AIConsentState)

    // The version of the terms and of the AI data-sharing text agreed to.
    static inline const QString consentVersion = QStringLiteral("2026-10-04");
    static inline const QString termsVersion = consentVersion;
    // The domains of the errors its operations return: a service's refusal
    // (code: the HTTP status), any other failure of a request (code: the
    // APIError kind), and the keychain's ("Folivo.Keychain", the status).
    static inline const QString httpErrorDomain = QStringLiteral("folivo.service.http");
    static inline const QString serviceErrorDomain = QStringLiteral("folivo.service");
    static inline const QString aiVersion = consentVersion;

    // The reply of both sign-in endpoints.
    struct AuthResponse
    {
        QString userId;
        QString token;
        std::optional<bool> merged;
        bool signedIn = false;
        static std::optional<AuthResponse> fromJson(const QJsonObject &object);
    };

    // The account's consent as the service records it.
    struct Consent
    {
        std::optional<QString> termsVersion;
        std::optional<QString> aiVersion;
        static std::optional<Consent> fromJson(const QJsonObject &object);
    };

    // What a sign-in hands to its completion.
    struct PendingLogin
    {
        QString provider; // "email" or "apple"
        std::optional<QString> email;
        std::optional<QString> fullName;
        bool acceptAgreements = false;
        bool isSignup = false;
    };

    struct Services
    {
        ServiceTransport *transport = nullptr; // required
        APIClient *api = nullptr; // required
        Defaults *defaults = nullptr; // required
        Keychain *keychain = nullptr; // required
        NotificationCenter *center = nullptr; // required
        // The session's bearer token, which this store alone writes (the
        // root's, which its readers are handed too). Required.
        AuthTokenStore *token = nullptr;
        Analytics *analytics = nullptr;
        // The account folders and keys (deletion removes the account's).
        AccountSyncStorage *storage = nullptr;
        // Erases what the device keeps of searches (index, history, pending
        // jumps); run when an account is deleted.
        std::function<void()> eraseSearchData;
        // Gives the deleted account's books back to this device (off the GUI
        // thread), so that they are not left unreachable in its folder.
        std::function<QCoro::Task<void>(QString userId)> keepDeletedAccountBooks;
        // At a sign-in: takes in the books of the other accounts this
        // device held that had the same address (AccountSyncStorage::
        // addressHash), gone since, as a deletion keeps them (off the GUI
        // thread), before the new account's storage is switched on.
        std::function<QCoro::Task<void>(QString userId, QString addressHash)>
            takeInAccountsOfAddress;
        // Re-reads the stored user for the crash reporter.
        std::function<void()> updateCrashReporterUser;
    };

    explicit SessionStore(Services services, QObject *parent = nullptr);
    ~SessionStore() override;

    // Published facts.
    std::optional<QString> userId() const { return m_userId; }
    bool isSignedIn() const { return m_isSignedIn; }
    std::optional<QString> appleEmail() const { return m_appleEmail; }
    std::optional<QString> appleName() const { return m_appleName; }
    std::optional<QString> userEmail() const { return m_userEmail; }
    std::optional<QString> authProvider() const { return m_authProvider; }
    bool bootstrapped() const { return m_bootstrapped; }
    bool hasToken() const { return m_hasToken; }
    bool isAccountRequired() const { return m_isAccountRequired; }
    bool consentReady() const { return m_consentReady; }
    AIConsentState aiConsentState() const { return m_aiConsentState; }
    bool wasDeviceRemoved() const { return m_wasDeviceRemoved; }
    void setWasDeviceRemoved(bool removed);
    // The forced sign-out came from the service's answer that the account
    // was deleted (on another device): its books here went back to this
    // computer's own library. Cleared with wasDeviceRemoved.
    bool wasAccountDeleted() const { return m_wasDeviceRemoved && m_wasAccountDeleted; }
    // What the sign-in views say after a forced sign-out.
    QString signedOutNotice() const;
    // The code of the service's answer that the account is gone.
    static inline const QString accountDeletedCode = QStringLiteral("account_deleted");
    // "aiDataSharingConsented", as last decided here.
    bool aiConsented() const;

    // The session's bearer token (any thread).
    std::optional<QString> token() const;

    // The last known memory setting and its token, which the session writes
    // after its own read and the settings' answers page reads and writes.
    MemoryStatusCache &memoryStatusCache() { return m_memoryStatus; }

    // --- start-up
    QCoro::Task<void> bootstrap();
    // Ends once a start-up (or an end of the session) has settled the
    // session's facts; at once when one has.
    QCoro::Task<void> untilBootstrapped();
    void applySignedInState(bool signedIn);

    // --- the store's own requests: a POST under the base address, with the
    // device headers, the bearer token when `authorized`, retries of gateway
    // failures after 2, 4, 6, 8 and 10 s (never of a transport failure), the
    // session notifications of a 401 and a 403 "account_required", and the
    // result events of the two e-mail endpoints. A success's body (empty:
    // "{}") must be a JSON object.
    QCoro::Task<APIResult<QJsonObject>> sendRequest(QString path, std::optional<QByteArray> body,
                                                    bool authorized);
    QCoro::Task<APIResult<QJsonObject>> sendRequest(QString path, std::optional<QByteArray> body,
                                                    bool authorized, CancellationToken cancel);

    // --- sign-in
    QCoro::Task<Expected<void>> requestEmailCode(QString email, std::optional<QString> purpose);
    QCoro::Task<Expected<void>> verifyEmailCode(QString email, QString code, bool acceptAgreements,
                                                bool existingOnly);
    // Built for the service's Apple sign-in; no view of this system has an
    // identity token to offer.
    QCoro::Task<Expected<void>> signInWithApple(QString identityToken, QString nonce,
                                                std::optional<QString> email,
                                                std::optional<QString> fullName,
                                                bool acceptAgreements);

    // --- session check
    QCoro::Task<void> verifySession(std::optional<QString> token, QString route, QString requestId);
    void handleAccountRequired();

    // --- consent and the account requirement
    QCoro::Task<Expected<void>> acceptConsent();
    QCoro::Task<Expected<void>> revokeAIConsent();
    QCoro::Task<void> syncConsent(bool keepStateOnFailure);
    QCoro::Task<bool> accountDeclinedAIConsent();
    void applyStoredConsent(const QString &userId);
    void storeConsentVersions(const QString &userId, const std::optional<QString> &terms,
                              const std::optional<QString> &ai);
    QCoro::Task<bool> fetchAccountRequirement();

    // --- sign-out and deletion
    QCoro::Task<void> signOut();
    QCoro::Task<Expected<void>> deleteAccount();
    QCoro::Task<void> refreshDefaultExtendAnswer();

    // Device-wide default: the SHA-256 of a token a session end could not
    // remove from the keyring; a stored token with this hash reads as absent.
    static inline const QString unremovedTokenKey
        = QStringLiteral("folivo.session.unremovedTokenHash");
    // Whether a text may be sent as a bearer token: printable ASCII without
    // spaces (anything else could split or forge a header).
    static bool isUsableToken(const QString &token);

Q_SIGNALS:
    void userIdChanged();
    void isSignedInChanged();
    void identityChanged();
    void bootstrappedChanged();
    void hasTokenChanged();
    void isAccountRequiredChanged();
    void consentChanged();
    void wasDeviceRemovedChanged();
    // Any published fact changed.
    void sessionChanged();
    // isSignedIn changed after the first bootstrap settled.
    void signedInChanged(bool signedIn);
    // Something the user must be told that no screen of the session shows
    // (a sign-in kept only for this run, a sign-in the keyring kept).
    void userNotice(const QString &text);

private:
    using Writes = QList<QPair<QString, std::optional<QString>>>;

    // The sign-in endpoints, whose results sendRequest also reports.
    static inline const QString emailRequestPath = QStringLiteral("api/auth/email/request");
    static inline const QString emailVerifyPath = QStringLiteral("api/auth/email/verify");
    static inline const QString applePath = QStringLiteral("api/auth/apple");
    // The failure of a sign-in, consent or deletion request as the views see it.
    static Error errorOf(const APIError &error);
    static Error decodingFailure();

    QCoro::Task<void> runBootstrap();
    QCoro::Task<void> prefetchAccountSettings();
    void handleUnauthorizedNotification(const Notification &notification);
    void handleConsentRejectedNotification(const Notification &notification);
    QCoro::Task<void> handleConsentRejected(QString token);
    QCoro::Task<void> forceSignOut(QString route, QString requestId,
                                   std::optional<QString> deletedUser);
    // The user id a refused session check names as deleted, when it is the
    // one this session is signed in as.
    std::optional<QString> deletedSessionUser(const ServiceResponse &response) const;
    QCoro::Task<Expected<void>> authenticate(QString path, QByteArray body, PendingLogin context);
    QCoro::Task<Expected<void>> completeLogin(AuthResponse reply, PendingLogin context);
    // Keeps the hash of the account's address with the account's own keys.
    void recordAccountAddress(const QString &userId, const std::optional<QString> &email);
    // Writes the session's items as one transaction; true when no credential
    // store answered and the session is held for this run only.
    QCoro::Task<Expected<bool>> persistIdentity(AuthResponse reply, Writes extras);
    QCoro::Task<void> clearLocalSession(bool deletion, std::optional<QString> deletedUser);
    void removeLegacyThreads();
    void removeLegacyReadingState();
    void removeAccountData(const QString &userId);
    QCoro::Task<APIResult<QByteArray>> sendAccountDelete(QString path);
    QCoro::Task<Expected<QByteArray>> serviceGet(QString path, std::optional<QString> token,
                                                 bool inspect, int *status);
    void setConsentState(bool ready, AIConsentState state);
    void writeAIConsented(bool consented);
    void setUserId(std::optional<QString> userId);
    void setIsSignedIn(bool signedIn);
    void setHasToken(bool hasToken);
    void setAccountRequired(bool required);
    void setBootstrapped();
    void setIdentity(std::optional<QString> appleEmail, std::optional<QString> appleName,
                     std::optional<QString> userEmail, std::optional<QString> authProvider);
    void track(const QString &event, const QVariantMap &properties = {});
    QString userIdText() const { return m_userId.value_or(QString()); }
    QString appleEmailText() const { return m_appleEmail.value_or(QString()); }
    QString appleNameText() const { return m_appleName.value_or(QString()); }
    QString userEmailText() const { return m_userEmail.value_or(QString()); }
    QString authProviderText() const { return m_authProvider.value_or(QString()); }

    Services m_services;
    std::unique_ptr<QThreadPool> m_keychainThread;

    std::optional<QString> m_userId;
    bool m_isSignedIn = false;
    std::optional<QString> m_appleEmail;
    std::optional<QString> m_appleName;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_authProvider;
    bool m_bootstrapped = false;
    bool m_hasToken = false;
    bool m_isAccountRequired = false;
    bool m_consentReady = false;
    AIConsentState m_aiConsentState = AIConsentState::pending;
    bool m_wasDeviceRemoved = false;
    bool m_wasAccountDeleted = false;

    bool m_reconcilingRejectedConsent = false;
    bool m_isHandlingUnauthorized = false;
    bool m_isHandlingAccountRequired = false;
    bool m_toldProcessOnly = false;
    // The start-up run in progress; later callers await it.
    std::optional<QFuture<void>> m_bootstrapFuture;
    MemoryStatusCache m_memoryStatus;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
