/*
 * Runs a timed wait as a coroutine and reports its end through a signal; a second start() while
 * one is running is ignored.
 */
#include "library/view/LibraryLaunchHold.h"

#include "platform/Clock.h"

#include <QCoroTask>

#include <chrono>

namespace folivo {

namespace {

QCoro::Task<void> holdFor(Clock &clock, QFuture<void> warmUp, std::shared_ptr<bool> alive,
                          std::function<void()> done)
{
    using namespace std::chrono;
    const QDateTime start = clock.now();
    co_await clock.sleepFor(milliseconds(LibraryLaunchHold::minimumMs));
    // The flag is shared, so it can still be read after the destructor has cleared it; `done`
    // would touch the destroyed object.
    if (!*alive)
        co_return;
    // Waits again if a whole poll still fits: at 1450 ms yes, at 1451 ms no.
    while (!warmUp.isFinished()
           && start.msecsTo(clock.now()) + LibraryLaunchHold::pollMs
               <= LibraryLaunchHold::maximumMs) {
        co_await clock.sleepFor(milliseconds(LibraryLaunchHold::pollMs));
        if (!*alive)
            co_return;
    }
    done();
}

} // namespace

LibraryLaunchHold::LibraryLaunchHold(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

LibraryLaunchHold::~LibraryLaunchHold() { *m_alive = false; }

void LibraryLaunchHold::start(QFuture<void> warmUp)
{
    if (m_on)
        return;
    m_on = true;
    run(std::move(warmUp));
}

void LibraryLaunchHold::run(QFuture<void> warmUp)
{
    std::function<void()> done = [this] {
        // Cleared first, so a slot of ended() can call start() again.
        m_on = false;
        Q_EMIT ended();
    };
    // Eager: the hold runs on its own and checks `m_alive` after each wait.
    (void)holdFor(m_clock, std::move(warmUp), m_alive, std::move(done));
}

} // namespace folivo
