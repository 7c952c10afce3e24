#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace folivo {

class CancellationToken;
class Clock;
class SessionStore;

// One e-mail one-time-code sign-in: what the code is for, the typed address
// and code, the step shown, a request running, the error text, the terms
// box, a registration conflict the service reported, and the resend
// countdown. The form shows it; the session store it is handed signs in.
//
// Main thread. Its waits run on the injected clock.
class EmailLoginModel : public QObject
{
    Q_OBJECT
public:
    enum class EmailPurpose { signup, login, binding };
    Q_ENUM(EmailPurpose)
    enum class LoginStep { email, code };
    Q_ENUM(LoginStep)
    enum class EmailConflict { alreadyRegistered, notRegistered };
    Q_ENUM(EmailConflict)

    static constexpr int resendDelaySeconds = 60;

    explicit EmailLoginModel(Clock &clock, bool forBinding = false,
                             std::optional<EmailPurpose> purpose = std::nullopt,
                             QObject *parent = nullptr);

    EmailPurpose purpose() const { return m_purpose; }
    std::optional<EmailConflict> conflict() const { return m_conflict; }
    void clearConflict();
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString code() const { return m_code; }
    void setCode(const QString &code);
    LoginStep step() const { return m_step; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool termsAccepted() const { return m_termsAccepted; }
    void setTermsAccepted(bool accepted);
    std::optional<QDateTime> resendAvailableAt() const { return m_resendAvailableAt; }
    QDateTime countdownNow() const { return m_countdownNow; }

    bool agreementSatisfied() const;
    bool acceptsAgreements() const;
    bool canSendCode() const;
    int resendSecondsRemaining() const;
    QString resendTitle() const;

    // White space (space separators and tabs) removed at both ends; line
    // breaks stay.
    static QString trimmed(const QString &text);
    // "signup", "login", or none for a binding.
    static std::optional<QString> requestValue(EmailPurpose purpose);

    void switchPurpose(EmailPurpose purpose);
    void backToEmail();
    QCoro::Task<void> requestCode(SessionStore &session, bool isResend);
    QCoro::Task<bool> verifyCode(SessionStore &session);
    // Keeps countdownNow current, once a second, until the resend deadline
    // passes or `cancel` fires.
    QCoro::Task<void> runResendCountdown(CancellationToken cancel);

Q_SIGNALS:
    // Any field changed.
    void changed();
    // resendAvailableAt changed (the form restarts its countdown).
    void resendAvailableAtChanged();

private:
    void setErrorMessage(std::optional<QString> message);
    void setLoading(bool loading);
    void setResendAvailableAt(std::optional<QDateTime> at);

    Clock &m_clock;
    EmailPurpose m_purpose;
    std::optional<EmailConflict> m_conflict;
    QString m_email;
    QString m_code;
    LoginStep m_step = LoginStep::email;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    bool m_termsAccepted = false;
    std::optional<QDateTime> m_resendAvailableAt;
    QDateTime m_countdownNow;
};

} // namespace folivo
