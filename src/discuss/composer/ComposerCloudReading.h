#pragma once

#include <QString>

#include <functional>

class QObject;

namespace folivo {

// What the composer asks of the open book's cloud reading, answered by the
// cloud side through the host that builds the composer: whether a reading is
// under way, and a call whenever that may have changed. Empty: never under
// way, never a call.
struct ComposerCloudReading
{
    std::function<bool(const QString &bookId)> isUnderWay;
    // Calls `changed` on each start, end or failure of a reading, as long as
    // `context` lives.
    std::function<void(QObject *context, std::function<void()> changed)> watch;
};

// Makes the confirmation raised before `bookId`'s cloud reading starts, as a
// child of `owner`, and returns what presents it (once per call). The
// confirmation lives as long as `owner`.
using ComposerProcessingConfirmation
    = std::function<std::function<void()>(const QString &bookId, QObject *owner)>;

} // namespace folivo
