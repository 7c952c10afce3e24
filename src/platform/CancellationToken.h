#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace folivo {

// A shared cancellation flag. Copies share one state, so the code that starts
// work keeps one copy and hands another to the work, which checks
// isCancelled() where it can stop. Safe from any thread.
class CancellationToken
{
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;

    // Runs `callback` once when the token is cancelled, on the thread that
    // cancels it (at once, on this thread, if it already is). Returns an id for
    // removeCallback(); 0 when the callback already ran.
    quint64 onCancel(std::function<void()> callback) const;
    void removeCallback(quint64 id) const;

    bool operator==(const CancellationToken &other) const { return d == other.d; }

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace folivo
