#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

struct ServiceRequest;

// The service double's accounts: users, the bearer token of each signed-in
// device, the devices with their last activity, the consent versions each
// account agreed to, and the one-time e-mail codes with their expiry and
// attempt limit. The account routes (AccountRoutes) serve it; every other
// route file that needs to know who is calling asks it (userForToken).
//
// Main thread (the double's).
class DoubleAccounts
{
public:
    struct Account
    {
        QString userId;
        QString email; // normalised (trimmed, lower case); empty for an Apple account without one
        QString provider; // "email" or "apple"
        std::optional<QString> termsVersion;
        std::optional<QString> aiVersion;
    };

    struct Device
    {
        QString id; // the device id the client sent
        QString userId;
        QString token;
        QString name;
        QString platform;
        QDateTime lastSeenAt;
    };

    struct Code
    {
        QString code;
        QDateTime expiresAt;
        int attemptsLeft = 0;
    };

    enum class CodeCheck { accepted, missing, expired, wrong, exhausted };

    static constexpr int codeAttempts = 5;
    static constexpr std::chrono::minutes codeLifetime { 10 };
    // The identity token the double's "api/auth/apple" accepts.
    static inline const QString appleTestIdentityToken
        = QStringLiteral("folivo-double-apple-identity-token");
    // Longest address the double accepts (the usual limit of a mailbox).
    static constexpr int maxEmailLength = 254;

    // The double's time (tests may set their own).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    // When set, this code is accepted for every address (local trials).
    std::optional<QString> fixedCode;
    // The answer of "api/auth/requirement".
    bool requireAccount = true;
    // Told of every code sent ("code for a@example.org: 482913").
    std::function<void(const QString &email, const QString &code)> onCodeSent;
    // Told after every change of the state (the program saves it).
    std::function<void()> onChanged;
    // Told of an account deleted, before onChanged: the other families of
    // endpoints forget what they kept of it.
    std::function<void(const QString &userId)> onAccountDeleted;

    static QString normalizedEmail(const QString &email);
    static bool isPlausibleEmail(const QString &email);

    // Who a request's "Authorization: Bearer <token>" header belongs to; none
    // for a missing, malformed, unknown or revoked token.
    std::optional<QString> userForToken(const QByteArray &authorizationHeader) const;
    std::optional<QString> userForRequest(const ServiceRequest &request) const;
    // The device signed in with that token (the bare token, no scheme).
    std::optional<Device> deviceForToken(const QString &token) const;
    // Records the device's activity now.
    void touch(const QString &token);
    // A token of the accounts' own form ("dbl_...") that no device holds any
    // more: its device signed out, was removed, signed in again or lost its
    // account. Other routes answer it 401 as the service would; a token the
    // accounts never issued (a test's own) is not one.
    bool isRevokedToken(const QString &token) const;

    std::optional<Account> account(const QString &userId) const;
    std::optional<Account> accountByEmail(const QString &email) const;
    QList<Account> accounts() const { return m_accounts.values(); }
    // The devices signed in to the account, oldest first.
    QList<Device> devices(const QString &userId) const;
    // The code last sent to the address and still usable, or an empty text.
    QString pendingCode(const QString &email) const;

    // Creates an account; returns its user id.
    QString createAccount(const QString &email, const QString &provider = QStringLiteral("email"));
    // Signs the device in to the account and returns its new token; a device
    // already signed in (to any account) gets a new token, the old one is revoked.
    QString signIn(const QString &userId, const QString &deviceId,
                   const QString &name = QStringLiteral("Test device"),
                   const QString &platform = QStringLiteral("linux"));
    void setConsent(const QString &userId, std::optional<QString> termsVersion,
                    std::optional<QString> aiVersion);
    void setEmail(const QString &userId, const QString &email);
    // Signs the device of that token out; false when the token is unknown.
    bool revokeToken(const QString &token);
    // Signs one of the account's devices out; false when it has none of that id.
    bool removeDevice(const QString &userId, const QString &deviceId);
    // Deletes the account and signs out every device of it. The tokens those
    // devices held stay known as the deleted account's, so the session check
    // of a device that was away tells it the account is gone.
    void deleteAccount(const QString &userId);
    // The deleted account a token was last signed in to; none for a token of
    // a live account, one signed out or removed, or one never issued.
    std::optional<QString> deletedAccountForToken(const QString &token) const;
    // Whether the session check of a deleted account's token says so (401
    // with the account-gone body); false: a bare 401, as a service that
    // tells only the status does.
    bool answersAccountGone = true;

    // Makes and remembers a new code for the address (the fixed one when set).
    QString sendCode(const QString &email);
    // Checks a typed code; an accepted code is used up, a wrong one costs an attempt.
    CodeCheck checkCode(const QString &email, const QString &code);

    QJsonObject toJson() const;
    void restore(const QJsonObject &json);

private:
    void changed();

    QHash<QString, Account> m_accounts; // by user id
    QList<Device> m_devices;
    QHash<QString, QString> m_deletedTokens; // token -> the deleted account's user id
    QHash<QString, Code> m_codes; // by normalised address
    int m_nextUser = 1;
};

} // namespace folivo
