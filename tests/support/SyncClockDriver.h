#pragma once

#include "ClockDriver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

namespace folivo {

// Runs sync work on the manual clock as ClockDriver does, except while a
// request of `network` is on its way. Sync requests time out on the clock,
// so a jump to the earliest deadline while a reply is still coming (the
// network manager's thread is slow to hand it over under load) would give
// up on a healthy request. A request in flight therefore holds the clock
// until nothing has happened for `stallMs` of real time: only a service
// that has stopped answering stays that silent on loopback.
namespace SyncClockDriver {

inline bool requestInFlight(const QNetworkAccessManager &network)
{
    // The manager is the parent of every reply it issues.
    const QList<QNetworkReply *> replies
        = network.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    return std::any_of(replies.cbegin(), replies.cend(),
                       [](const QNetworkReply *reply) { return reply->isRunning(); });
}

struct Pace
{
    int quietMs = 2; // silence before a jump when no request is in flight
    int stallMs = 1000; // silence before a jump while one is
    int timeoutMs = 20000; // real time for the whole task
};

template <typename T>
std::optional<T> run(QCoro::Task<T> task, ManualClock &clock, const QNetworkAccessManager &network,
                     QList<qint64> *waits = nullptr, Pace pace = {})
{
    std::optional<T> result;
    auto runner = ClockDriver::storeInto(std::move(task), &result);
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer quiet;
    quiet.start();
    while (!result && timer.elapsed() < pace.timeoutMs) {
        if (!ClockDriver::quietFor(pace.quietMs)) {
            quiet.restart();
            continue;
        }
        if (clock.sleeperCount() == 0)
            continue;
        const int needed = requestInFlight(network) ? pace.stallMs : pace.quietMs;
        if (quiet.elapsed() < needed)
            continue;
        const QDateTime next = clock.nextDeadline();
        if (waits)
            waits->append(clock.now().msecsTo(next));
        clock.advanceTo(next);
        quiet.restart();
    }
    return result;
}

} // namespace SyncClockDriver

} // namespace folivo
