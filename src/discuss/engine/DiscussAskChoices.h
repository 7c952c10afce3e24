#pragma once

#include "discuss/composer/ReflowScreenRegistry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace folivo {

// The ask options of a thread: extended answer and web search.
struct AskOptions
{
    bool extend = false;
    bool web = false;
    friend bool operator==(const AskOptions &, const AskOptions &) = default;
};

// What the composer has chosen for the next question: the ask options and
// the attached screens or pages, and whether the page picker was asked for.
// The options are kept per thread while another thread is on screen.
class DiscussAskChoices : public QObject
{
    Q_OBJECT

public:
    explicit DiscussAskChoices(QObject *parent = nullptr);

    bool askExtend() const { return m_askExtend; }
    void setAskExtend(bool on);
    bool webSearchEnabled() const { return m_webSearchEnabled; }
    void setWebSearchEnabled(bool on);
    AskOptions askOptions() const { return { m_askExtend, m_webSearchEnabled }; }
    const QList<ReflowScreen> &attachedScreens() const { return m_attachedScreens; }
    void setAttachedScreens(const QList<ReflowScreen> &screens);
    const std::optional<QList<qint64>> &lockedPdfPages() const { return m_lockedPdfPages; }
    void setLockedPdfPages(const std::optional<QList<qint64>> &pages);
    bool attachPickerRequested() const { return m_attachPickerRequested; }
    void setAttachPickerRequested(bool requested);

    // Keeps the options of the thread leaving the screen.
    void rememberOptions(const QString &threadId);
    // The options kept for a thread, if any.
    std::optional<AskOptions> rememberedOptions(const QString &threadId) const;
    // Attachments belong to the question being written: dropped on a thread change.
    void clearAttachments();

Q_SIGNALS:
    void askExtendChanged();
    void webSearchEnabledChanged();
    void attachedScreensChanged();
    void lockedPdfPagesChanged();
    void attachPickerRequestedChanged();

private:
    bool m_askExtend = true;
    bool m_webSearchEnabled = false;
    QHash<QString, AskOptions> m_threadAskOptions;
    QList<ReflowScreen> m_attachedScreens;
    std::optional<QList<qint64>> m_lockedPdfPages;
    bool m_attachPickerRequested = false;
};

} // namespace folivo
