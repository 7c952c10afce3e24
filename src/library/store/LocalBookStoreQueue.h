#pragma once

#include "library/store/LocalBookStoreState.h"

#include <type_traits>

namespace folivo {

namespace LocalBookStore {

// Runs `job` on the content queue and waits for its answer. A caller already
// on the queue runs it inline rather than waiting for itself. Private to the
// store's own files.
template <typename F> auto runOnContentQueue(F job) -> decltype(job())
{
    SerialExecutor &queue = state().contentRewriteQueue();
    if (queue.isCurrent())
        return job();
    if constexpr (std::is_void_v<decltype(job())>)
        queue.sync(job);
    else
        return *queue.sync(job);
}

} // namespace LocalBookStore

} // namespace folivo
