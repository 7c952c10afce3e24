/*
 * Drives an e-mail code sign-in from address to code to verified session. requestCode() moves to
 * the code step and starts the resend wait, runResendCountdown() advances the time that wait is
 * measured against, and verifyCode() hands the typed code to the session store. Both requests
 * share m_isLoading, so one refuses to start while the other runs. Fields are set before changed()
 * is emitted, so listeners read the new state.
 */
#include "account/EmailLoginModel.h"

#include "account/SessionStore.h"
#include "platform/CancellationToken.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace folivo {

using namespace std::chrono_literals;

namespace {
bool isTrimmedSpace(QChar c)
{
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
} // namespace

// An explicit purpose wins over forBinding, which only chooses between binding and login when none
// is given.
EmailLoginModel::EmailLoginModel(Clock &clock, bool forBinding, std::optional<EmailPurpose> purpose,
                                 QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_purpose(purpose ? *purpose : (forBinding ? EmailPurpose::binding : EmailPurpose::login))
    , m_countdownNow(clock.now())
{
}

// Moves two indexes inwards and copies what lies between: " a b" plus a tab has size 5, ends with
// begin 1 and end 4, and gives "a b". Text that is all blank makes the indexes meet and gives an
// empty string.
QString EmailLoginModel::trimmed(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> EmailLoginModel::requestValue(EmailPurpose purpose)
{
    switch (purpose) {
    case EmailPurpose::signup:
        return QStringLiteral("signup");
    case EmailPurpose::login:
        return QStringLiteral("login");
    case EmailPurpose::binding:
        break;
    }
    return std::nullopt;
}

void EmailLoginModel::clearConflict()
{
    if (!m_conflict)
        return;
    m_conflict.reset();
    Q_EMIT changed();
}

void EmailLoginModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT changed();
}

void EmailLoginModel::setCode(const QString &code)
{
    if (m_code == code)
        return;
    m_code = code;
    Q_EMIT changed();
}

void EmailLoginModel::setTermsAccepted(bool accepted)
{
    if (m_termsAccepted == accepted)
        return;
    m_termsAccepted = accepted;
    Q_EMIT changed();
}

void EmailLoginModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT changed();
}

void EmailLoginModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT changed();
}

void EmailLoginModel::setResendAvailableAt(std::optional<QDateTime> at)
{
    if (m_resendAvailableAt == at)
        return;
    m_resendAvailableAt = std::move(at);
    Q_EMIT resendAvailableAtChanged();
    Q_EMIT changed();
}

// Only a sign-up needs the terms box; login and binding pass without it.
bool EmailLoginModel::agreementSatisfied() const
{
    return m_purpose != EmailPurpose::signup || m_termsAccepted;
}

bool EmailLoginModel::acceptsAgreements() const
{
    return m_purpose == EmailPurpose::signup && m_termsAccepted;
}

bool EmailLoginModel::canSendCode() const
{
    return !m_isLoading && !trimmed(m_email).isEmpty() && agreementSatisfied();
}

// Measures from m_countdownNow rather than the clock, so the value moves only when that field is
// refreshed. Rounding up keeps the wait visible to its end: 59.2 s left shows 60, 0.4 s shows 1,
// and a deadline reached or passed gives 0.
int EmailLoginModel::resendSecondsRemaining() const
{
    if (!m_resendAvailableAt)
        return 0;
    const double seconds = double(m_countdownNow.msecsTo(*m_resendAvailableAt)) / 1000.0;
    const int rounded = int(std::ceil(seconds));
    return rounded < 1 ? 0 : rounded;
}

QString EmailLoginModel::resendTitle() const
{
    const int remaining = resendSecondsRemaining();
    if (remaining > 0)
        return tr("Resend in %1s").arg(remaining);
    return tr("Resend");
}

void EmailLoginModel::switchPurpose(EmailPurpose purpose)
{
    m_purpose = purpose;
    m_conflict.reset();
    m_errorMessage.reset();
    m_step = LoginStep::email;
    m_code.clear();
    // Comes after the other resets because it may emit changed() itself, and listeners should then
    // see the email step with no code.
    setResendAvailableAt(std::nullopt);
    Q_EMIT changed();
}

void EmailLoginModel::backToEmail()
{
    m_step = LoginStep::email;
    m_code.clear();
    m_errorMessage.reset();
    setResendAvailableAt(std::nullopt);
    Q_EMIT changed();
}

QCoro::Task<void> EmailLoginModel::requestCode(SessionStore &session, bool isResend)
{
    if (m_isLoading || !agreementSatisfied())
        co_return;
    if (isResend && resendSecondsRemaining() > 0)
        co_return;
    const QString address = trimmed(m_email);
    if (address.isEmpty())
        co_return;
    setErrorMessage(std::nullopt);
    setLoading(true);
    // The purpose can be switched while the request is out, so the reply is judged by the one that
    // was sent.
    const EmailPurpose purpose = m_purpose;
    // The model can be destroyed during the wait; the pointer then turns null and no member may be
    // touched.
    QPointer<EmailLoginModel> self(this);
    const Expected<void> sent = co_await session.requestEmailCode(address, requestValue(purpose));
    if (!self)
        co_return;
    if (sent) {
        if (isResend)
            m_code.clear();
        m_step = LoginStep::code;
        // Taking the current time first makes the remaining wait exactly 60 seconds at once,
        // before the countdown has ticked.
        m_countdownNow = m_clock.now();
        setResendAvailableAt(m_countdownNow.addSecs(resendDelaySeconds));
        setLoading(false);
        Q_EMIT changed();
        co_return;
    }
    // A 404 on login or a 409 on sign-up becomes a conflict, with the error text left empty. The
    // same codes for another purpose, and other failures, show the error's description.
    const Error &error = sent.error();
    const bool http = error.domain == SessionStore::httpErrorDomain;
    if (http && error.code == 404 && purpose == EmailPurpose::login)
        m_conflict = EmailConflict::notRegistered;
    else if (http && error.code == 409 && purpose == EmailPurpose::signup)
        m_conflict = EmailConflict::alreadyRegistered;
    else
        m_errorMessage = error.localizedDescription;
    setLoading(false);
    Q_EMIT changed();
}

QCoro::Task<bool> EmailLoginModel::verifyCode(SessionStore &session)
{
    if (m_isLoading)
        co_return false;
    const QString address = trimmed(m_email);
    const QString typed = trimmed(m_code);
    if (address.isEmpty() || typed.isEmpty())
        co_return false;
    setErrorMessage(std::nullopt);
    setLoading(true);
    QPointer<EmailLoginModel> self(this);
    // Agreement is reported only for a sign-up with the box ticked, and the last argument is true
    // only for a login.
    const Expected<void> verified = co_await session.verifyEmailCode(
        address, typed, acceptsAgreements(), m_purpose == EmailPurpose::login);
    if (!self)
        co_return false;
    if (!verified)
        m_errorMessage = verified.error().localizedDescription;
    setLoading(false);
    Q_EMIT changed();
    co_return bool(verified);
}

QCoro::Task<void> EmailLoginModel::runResendCountdown(CancellationToken cancel)
{
    // The deadline is copied, so a run keeps to the one it started with; a new deadline needs a
    // new run.
    const std::optional<QDateTime> deadline = m_resendAvailableAt;
    if (!deadline)
        co_return;
    QPointer<EmailLoginModel> self(this);
    for (;;) {
        // Checked again after each sleep, since the model may be gone or the countdown cancelled
        // by then.
        if (!self || cancel.isCancelled())
            co_return;
        m_countdownNow = m_clock.now();
        Q_EMIT changed();
        // Tested after changed() is emitted, so listeners are told of the final tick, when the
        // remaining seconds reach 0.
        if (m_countdownNow >= *deadline)
            co_return;
        co_await m_clock.sleepFor(1000ms, cancel);
    }
}

} // namespace folivo
