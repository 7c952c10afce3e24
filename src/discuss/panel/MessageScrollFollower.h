#pragma once

#include <QMetaType>
#include <QUuid>

#include <optional>

namespace folivo {

// Where the message list scrolls: the bottom of its content, the error box
// at the bottom edge, or a turn's row centred.
struct MessageScrollRequest
{
    enum class Target { Bottom, Error, Turn };
    Target target = Target::Bottom;
    std::optional<QUuid> turnId;
    bool animated = true;
    friend bool operator==(const MessageScrollRequest &, const MessageScrollRequest &) = default;
};

// The list's scroll geometry and its rule for following content that grows
// without a new publication (an answer's text laid out taller): only while
// the bottom of the content was in view, within 4 points.
class MessageScrollFollower
{
public:
    static constexpr double growthThreshold = 0.5;
    static constexpr double bottomTolerance = 4;

    double viewportHeight() const { return m_viewportHeight; }
    void setViewportHeight(double height) { m_viewportHeight = height; }
    // The bottom edge of the content's last element, in the viewport's
    // coordinates (at or below the viewport's height means it is visible).
    double sentinelBottom() const { return m_sentinelBottom; }
    void setSentinelBottom(double y) { m_sentinelBottom = y; }
    double contentHeight() const { return m_contentHeight; }

    // The content's new height; a scroll to the bottom (without animation)
    // when the list should follow it.
    std::optional<MessageScrollRequest> contentHeightChanged(double height);

    // The newest content: the error when there is one, else the bottom when
    // there are turns, else nothing (an empty conversation stays at the top).
    static std::optional<MessageScrollRequest> latest(bool hasError, bool hasTurns);

private:
    double m_viewportHeight = 0;
    double m_sentinelBottom = 0;
    double m_contentHeight = 0;
};

} // namespace folivo

Q_DECLARE_METATYPE(folivo::MessageScrollRequest)
