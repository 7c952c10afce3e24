/*
 * Decides when the message list should scroll to its newest content and answers with a request for
 * the caller to carry out.
 */
#include "discuss/panel/MessageScrollFollower.h"

namespace folivo {

std::optional<MessageScrollRequest> MessageScrollFollower::contentHeightChanged(double height)
{
    const double growth = height - m_contentHeight;
    // Stored before the early returns, so growth is measured from the last reported height even
    // when nothing scrolled.
    m_contentHeight = height;
    // With a viewport of 600, a sentinel now at 650 and a growth of 48, the bottom was at 602;
    // that is within 604, so the list follows.
    if (growth <= growthThreshold || m_viewportHeight <= 0)
        return std::nullopt;
    // Where the bottom was before the content grew.
    if (m_sentinelBottom - growth > m_viewportHeight + bottomTolerance)
        return std::nullopt;
    return MessageScrollRequest { MessageScrollRequest::Target::Bottom, std::nullopt, false };
}

std::optional<MessageScrollRequest> MessageScrollFollower::latest(bool hasError, bool hasTurns)
{
    if (hasError)
        return MessageScrollRequest { MessageScrollRequest::Target::Error, std::nullopt, true };
    if (hasTurns)
        return MessageScrollRequest { MessageScrollRequest::Target::Bottom, std::nullopt, true };
    return std::nullopt;
}

} // namespace folivo
