#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace folivo::bench {

// The median wall time of `runs` runs of `f`, in milliseconds.
inline double medianMs(int runs, const std::function<void()> &f)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the event loop until `done` answers true or `timeoutMs` passes;
// whether it did.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The GUI thread's longest stall while it runs: the longest time the event
// loop went without running a 1 ms timer between start() and stop().
class StallWatch
{
public:
    StallWatch()
    {
        m_ticks.setTimerType(Qt::PreciseTimer);
        m_ticks.setInterval(1);
        QObject::connect(&m_ticks, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_beat.restart()); });
    }
    void start()
    {
        m_beat.start();
        m_ticks.start();
    }
    void stop()
    {
        m_ticks.stop();
        m_longest = std::max(m_longest, m_beat.elapsed());
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_ticks;
    QElapsedTimer m_beat;
    qint64 m_longest = 0;
};

} // namespace folivo::bench
