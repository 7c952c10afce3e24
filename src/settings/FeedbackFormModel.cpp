#include "settings/FeedbackFormModel.h"

#include "platform/Clock.h"
#include "telemetry/CrashReporting.h"

#include <QImage>

namespace folivo {

namespace {

// The delayed close keeps its own copy of onClose, so it runs even when the
// form has gone; it runs also when the wait is cut short.
QCoro::Task<void> closeFeedbackLater(Clock *clock, std::function<void()> onClose)
{
    co_await clock->sleepFor(FeedbackFormModel::closeDelay);
    if (onClose)
        onClose();
}

} // namespace

FeedbackReporter FeedbackReporter::crashReporting()
{
    FeedbackReporter reporter;
    reporter.isRunning = [] { return CrashReporting::isStarted(); };
    reporter.send = [](const QString &message, const std::optional<QString> &email,
                       const std::optional<QByteArray> &screenshot) {
        CrashReporting::sendUserFeedback(message, email, screenshot);
    };
    return reporter;
}

FeedbackFormModel::FeedbackFormModel(FeedbackReporter reporter, Clock &clock,
                                     std::optional<QByteArray> screenshot,
                                     std::function<void()> onClose, QObject *parent)
    : QObject(parent)
    , m_reporter(std::move(reporter))
    , m_clock(clock)
    , m_screenshot(std::move(screenshot))
    , m_onClose(std::move(onClose))
{
    m_screenshotDecodes = m_screenshot && !QImage::fromData(*m_screenshot).isNull();
}

void FeedbackFormModel::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT changed();
}

void FeedbackFormModel::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    Q_EMIT changed();
}

void FeedbackFormModel::setAttachScreenshot(bool attach)
{
    attach = attach && m_screenshotDecodes;
    if (attach == m_attachScreenshot)
        return;
    m_attachScreenshot = attach;
    Q_EMIT changed();
}

bool FeedbackFormModel::reportingRunning() const
{
    return m_reporter.isRunning && m_reporter.isRunning();
}

QString FeedbackFormModel::trimmedMessage() const { return m_message.trimmed(); }

bool FeedbackFormModel::sendEnabled() const
{
    return reportingRunning() && !trimmedMessage().isEmpty() && !m_sent && !m_isSending;
}

void FeedbackFormModel::send()
{
    if (!reportingRunning())
        return;
    const QString message = trimmedMessage();
    if (message.isEmpty() || m_sent || m_isSending)
        return;
    m_isSending = true;
    // The reporter trims the e-mail and drops a blank one; it is not checked
    // for being an address.
    const std::optional<QByteArray> attached
        = m_attachScreenshot ? m_screenshot : std::optional<QByteArray>();
    if (m_reporter.send)
        m_reporter.send(message, m_email, attached);
    m_isSending = false;
    m_sent = true;
    Q_EMIT changed();
    auto pending = closeFeedbackLater(&m_clock, m_onClose);
}

void FeedbackFormModel::close()
{
    if (m_onClose)
        m_onClose();
}

} // namespace folivo
