/*
 * Lets synchronous test code wait for a QCoro task by running events until an inner coroutine
 * records its end.
 */
#pragma once

#include <QCoroTask>
#include <QTest>

#include <optional>

namespace folivo {

// Runs the event loop until the coroutine's result is in (bounded).
template <typename T> T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    // The coroutine refers to this lambda and to result, so both must outlive it; on a timeout
    // qFatal() ends the program instead of returning.
    auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
    (void)runner();
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
        qFatal("the operation did not end");
    return std::move(*result);
}

inline void runToEnd(QCoro::Task<void> task)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    };
    (void)runner();
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qFatal("the operation did not end");
}

} // namespace folivo
