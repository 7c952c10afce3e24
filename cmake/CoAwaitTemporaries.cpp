// Configure-time probe: does the compiler destroy an aggregate temporary made
// inside a co_await expression once more than it built it? GCC 12 does (see
// docs/architecture.md). Exits 0 when the counts match, 1 when they do not.
#include <coroutine>

namespace {

int constructed = 0;
int destroyed = 0;

struct Probe
{
    Probe() { ++constructed; }
    Probe(const Probe &) { ++constructed; }
    ~Probe() { ++destroyed; }
};

struct Task
{
    struct promise_type
    {
        Task get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { }
    };
};

// An aggregate awaiter: no constructor of its own.
struct Ready
{
    Probe probe;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept { }
    void await_resume() const noexcept { }
};

Task awaitBraced() { co_await Ready {}; }

} // namespace

int main()
{
    awaitBraced();
    return constructed == destroyed ? 0 : 1;
}
