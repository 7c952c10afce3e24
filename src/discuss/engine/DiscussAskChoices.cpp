/*
 * Holds the composer's choices and announces changes by signal. The two option setters stay silent
 * when the value is unchanged; the other setters emit on each call.
 */
#include "discuss/engine/DiscussAskChoices.h"

namespace folivo {

DiscussAskChoices::DiscussAskChoices(QObject *parent)
    : QObject(parent)
{
}

void DiscussAskChoices::setAskExtend(bool on)
{
    if (m_askExtend == on)
        return;
    m_askExtend = on;
    Q_EMIT askExtendChanged();
}

void DiscussAskChoices::setWebSearchEnabled(bool on)
{
    if (m_webSearchEnabled == on)
        return;
    m_webSearchEnabled = on;
    Q_EMIT webSearchEnabledChanged();
}

void DiscussAskChoices::setAttachedScreens(const QList<ReflowScreen> &screens)
{
    m_attachedScreens = screens;
    Q_EMIT attachedScreensChanged();
}

void DiscussAskChoices::setLockedPdfPages(const std::optional<QList<qint64>> &pages)
{
    m_lockedPdfPages = pages;
    Q_EMIT lockedPdfPagesChanged();
}

void DiscussAskChoices::setAttachPickerRequested(bool requested)
{
    m_attachPickerRequested = requested;
    Q_EMIT attachPickerRequestedChanged();
}

void DiscussAskChoices::rememberOptions(const QString &threadId)
{
    m_threadAskOptions.insert(threadId, askOptions());
}

// Returns nullopt for a thread with nothing kept, which a caller can tell apart from options that
// are both false.
std::optional<AskOptions> DiscussAskChoices::rememberedOptions(const QString &threadId) const
{
    const auto options = m_threadAskOptions.constFind(threadId);
    if (options == m_threadAskOptions.constEnd())
        return std::nullopt;
    return *options;
}

// Goes through the setters, so both signals fire even when nothing was attached. The pages become
// nullopt, not an empty list.
void DiscussAskChoices::clearAttachments()
{
    setAttachedScreens({});
    setLockedPdfPages(std::nullopt);
}

} // namespace folivo
