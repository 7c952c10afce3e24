#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

class Clock;

// Where the feedback form hands its record: the crash and error reporting
// client (CrashReporting) in the application, a recording double in tests.
struct FeedbackReporter
{
    // Whether reporting is running now (read at each use, not observed).
    std::function<bool()> isRunning;
    // Hands over one user-feedback record; returns at once, reports nothing.
    std::function<void(const QString &message, const std::optional<QString> &email,
                       const std::optional<QByteArray> &screenshot)>
        send;

    static FeedbackReporter crashReporting();
};

// The state of the feedback form, headless. It moves one way: the form, then
// (on send) the thanks state, then about a second later onClose. Nothing of
// it is stored: closing discards what was typed.
class FeedbackFormModel : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds closeDelay { 1000 };

    FeedbackFormModel(FeedbackReporter reporter, Clock &clock, std::optional<QByteArray> screenshot,
                      std::function<void()> onClose, QObject *parent = nullptr);

    QString message() const { return m_message; }
    void setMessage(const QString &message);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    // Only a screenshot that decodes as an image can be attached.
    bool hasScreenshot() const { return m_screenshotDecodes; }
    std::optional<QByteArray> screenshot() const { return m_screenshot; }
    bool attachScreenshot() const { return m_attachScreenshot; }
    void setAttachScreenshot(bool attach);
    bool isSending() const { return m_isSending; }
    bool isSent() const { return m_sent; }

    bool reportingRunning() const;
    // The message without white space and line breaks at either end.
    QString trimmedMessage() const;
    bool sendEnabled() const;

    // Hands the record to the reporter when sending is enabled, shows the
    // thanks state and closes about a second later (also when the wait is cut
    // short). Does nothing otherwise.
    void send();
    // Closes at once (the close button, Escape, "Cancel").
    void close();

Q_SIGNALS:
    void changed();

private:
    FeedbackReporter m_reporter;
    Clock &m_clock;
    std::optional<QByteArray> m_screenshot;
    bool m_screenshotDecodes = false;
    std::function<void()> m_onClose;
    QString m_message;
    QString m_email;
    bool m_attachScreenshot = false;
    bool m_isSending = false;
    bool m_sent = false;
};

} // namespace folivo
