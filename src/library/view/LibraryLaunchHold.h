#pragma once

#include <QFuture>
#include <QObject>

#include <memory>

namespace folivo {

class Clock;

// How long the launch cover stays: at least `minimumMs`, then until the
// cover warm-up has finished (looking every `pollMs`), but no longer than
// `maximumMs` from the start. Waits run on the given clock. Main thread.
class LibraryLaunchHold : public QObject
{
    Q_OBJECT
public:
    static constexpr int minimumMs = 800;
    static constexpr int maximumMs = 1500;
    static constexpr int pollMs = 50;

    explicit LibraryLaunchHold(Clock &clock, QObject *parent = nullptr);
    ~LibraryLaunchHold() override;

    // Starts the hold; the future is the warm-up's (a finished one ends the
    // hold at the minimum).
    void start(QFuture<void> warmUp);
    bool isOn() const { return m_on; }

Q_SIGNALS:
    void ended();

private:
    void run(QFuture<void> warmUp);

    Clock &m_clock;
    bool m_on = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace folivo
