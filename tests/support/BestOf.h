#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <limits>

namespace folivo {

// The fewest nanoseconds of a few runs of `work`: the least disturbed by a
// busy machine. For tests that compare the time of a hostile input with a
// normal one of the same size, never with an absolute time.
inline qint64 bestOf(int runs, const std::function<void()> &work)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed());
    }
    return std::max<qint64>(best, 1);
}

} // namespace folivo
