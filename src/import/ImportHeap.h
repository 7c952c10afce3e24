#pragma once

namespace folivo {

namespace ImportHeap {

// Lets the process keep the memory a large import frees, up to a bound, for
// the next one: handing it back to the system and taking it again costs a
// page fault per page touched, which on a virtual machine is most of the
// import of a large text book. Call once, at the start of the process,
// before any thread is started.
void keepFreedMemory();

} // namespace ImportHeap

} // namespace folivo
