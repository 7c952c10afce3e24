#pragma once

#include "ClockDriver.h"
#include "ServiceDouble.h"

#include <QCoreApplication>
#include <QStringList>

#include <QCoroTask>

#include <cstdio>
#include <memory>
#include <optional>

namespace folivo::bench {

// The service double on loopback with its default routes, and one account
// signed in on each device named: a token per device, in the same order.
struct BenchService
{
    ServiceDouble service;
    QString user;
    QStringList tokens;
};

inline std::unique_ptr<BenchService> startedService(const QStringList &devices)
{
    auto started = std::make_unique<BenchService>();
    if (!started->service.start()) {
        std::fprintf(stderr, "the service double did not start\n");
        return nullptr;
    }
    started->service.installDefaultRoutes();
    started->user = started->service.accounts().createAccount(QStringLiteral("bench@example.org"));
    for (const QString &device : devices)
        started->tokens.append(started->service.accounts().signIn(started->user, device));
    return started;
}

// Runs the event loop until `task` has its result, however long it takes.
template <typename T> std::optional<T> runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto running = ClockDriver::storeInto(std::move(task), &result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return result;
}

} // namespace folivo::bench
