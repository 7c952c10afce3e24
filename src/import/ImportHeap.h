#pragma once

namespace folivo {

namespace ImportHeap {

// Lets the process keep the memory a large import frees, up to a bound, for
// the next one: handing it back to the system and taking it again costs a
// page fault per page touched, which on a virtual machine is most of the
// import of a large text book. Call once, at the start of the process,
// before any thread is started.
void keepFreedMemory();

// Starts this program again, once, with the C library's heap asking the
// system for large pages (one fault per 2 MiB instead of per 4 KiB: a
// first import in a fresh process spent most of its time in faults). The
// setting can only be given to the C library when a program starts, so the
// first start hands over to a second at once; the second puts the
// environment back as it was, so that nothing this program starts inherits
// the setting. Returns when no second start is needed or possible. Call
// first in main, before any thread or file is opened.
void restartWithLargePages(char **argv);

// Whether this process's heap asks for large pages (the second start).
bool largePages();

} // namespace ImportHeap

} // namespace folivo
