#pragma once

#include "design/DesignContext.h"
#include "discuss/engine/UiTurn.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;
class QWidget;

namespace folivo {

class Clock;

// A thread the discussion panel asks to share, with the panel's own means
// the share view draws, copies and opens addresses with.
struct DiscussShareRequest
{
    QString threadId;
    QString threadTitle;
    QString bookId;
    QList<UiTurn> turns;
    DesignContext design;
    Clock &clock;
    std::function<void(const QString &)> copyText;
    std::function<bool()> isChineseUI;
    std::function<void(const QUrl &)> openURL;
    // The popover's parent, and the control it opens under.
    QWidget *parent = nullptr;
    QWidget *anchor = nullptr;
    // Which in-app citation addresses the thread's answers keep as links
    // (those of the open book), so the preview reads them as the panel does.
    std::function<bool(const QString &address)> isValidCitation = {};
};

// What the discussion panel needs of public links, handed to it by whoever
// owns both the panel and the links (the sharing side builds it), so the
// panel knows nothing of how threads are shared. Without `open` sharing is
// not offered.
struct DiscussSharing
{
    // The threads that have a public link now.
    std::function<QSet<QString>()> sharedThreadIds;
    // Asks for a fresh listing of the links.
    std::function<void()> refresh;
    // Calls `changed` whenever the links change, for as long as `receiver` lives.
    std::function<void(QObject *receiver, std::function<void()> changed)> watch;
    // Opens the share view of a thread in a popover (deleted when it closes)
    // and returns it.
    std::function<QWidget *(const DiscussShareRequest &request)> open;

    bool isOffered() const { return bool(open); }
};

} // namespace folivo
