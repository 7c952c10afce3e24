#pragma once

#include "platform/CancellationToken.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace folivo {

class Clock;

// What the reader screen's controller files share.
namespace ReaderAreaSupport {

// Runs `then` after `delay` on the clock unless the token was cancelled or
// the owner went away meanwhile.
QCoro::Task<void> runLater(Clock *clock, std::chrono::milliseconds delay, CancellationToken token,
                           QPointer<QObject> owner, std::function<void()> then);

// The number after the last "-" of `text`, when it is one (an optional sign,
// then decimal digits).
std::optional<int> trailingNumber(const QString &text, QStringView prefix = {});

} // namespace ReaderAreaSupport

} // namespace folivo
