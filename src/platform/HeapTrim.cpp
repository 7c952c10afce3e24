/*
 * Runs glibc's malloc_trim on a pool thread; other C libraries get nothing.
 */
#include "platform/HeapTrim.h"

#include <QtConcurrent>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace folivo {

void trimFreedHeapSoon()
{
#ifdef __GLIBC__
    std::ignore = QtConcurrent::run([] { malloc_trim(0); });
#endif
}

} // namespace folivo
