#pragma once

namespace folivo {

// Hands the heap's free memory back to the system, on the thread pool. After
// a large book opens, the temporaries of reading and preparing it (tens of
// MiB each) stay with the C library's heap once freed; trimming gives them
// back. Nothing where the C library has no such call.
void trimFreedHeapSoon();

} // namespace folivo
