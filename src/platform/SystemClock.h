#pragma once

#include "platform/Clock.h"

namespace folivo {

// The wall clock, with sleeps on a QTimer of the awaiting thread (which needs
// a running event loop, as every QCoro wait does).
class SystemClock : public Clock
{
public:
    QDateTime now() const override;

protected:
    QCoro::Task<bool> doSleep(std::chrono::milliseconds duration, CancellationToken token) override;
};

} // namespace folivo
