#include "import/ImportHeap.h"

#include <malloc.h>

namespace folivo {

namespace ImportHeap {

void keepFreedMemory()
{
    // Blocks up to this size come from the heap, not from a mapping of
    // their own that is returned when freed (a book's text, its reader
    // document and content file are tens of megabytes) ...
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    // ... and the heap gives memory back only when this much lies free at
    // its end.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

} // namespace ImportHeap

} // namespace folivo
