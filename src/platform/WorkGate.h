#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <optional>
#include <utility>

namespace folivo {

// Lets work on other threads use what an owner holds only while the owner
// lives. A job holds a pass while it reads; the owner closes the gate before
// what the jobs read goes: closing refuses new passes and waits for the
// passes held. A job that starts after the gate closed gets none and reads
// nothing. Shared ownership (a job keeps the gate, never the owner); any
// thread, except that close() must not be called by a pass holder.
class WorkGate
{
public:
    class Pass
    {
    public:
        Pass(Pass &&other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr))
        {
        }
        Pass &operator=(Pass &&) = delete;
        Pass(const Pass &) = delete;
        ~Pass();

    private:
        friend class WorkGate;
        explicit Pass(WorkGate *gate)
            : m_gate(gate)
        {
        }
        WorkGate *m_gate;
    };

    // A pass while the gate is open; none once it is closing or closed.
    std::optional<Pass> enter();
    // Refuses new passes and returns once every pass held has gone. Again
    // later: returns at once.
    void close();
    bool isClosed() const;

private:
    void leave();

    mutable QMutex m_lock;
    QWaitCondition m_allLeft;
    int m_held = 0;
    bool m_closed = false;
};

} // namespace folivo
