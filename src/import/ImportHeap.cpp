#include "import/ImportHeap.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace folivo {

namespace ImportHeap {

namespace {

constexpr const char *tunables = "GLIBC_TUNABLES";
constexpr const char *largePagesTunable = "glibc.malloc.hugetlb=1";
// Set for the second start: what GLIBC_TUNABLES held before ("-" when it
// was unset), to be put back.
constexpr const char *savedTunables = "FOLIVO_HEAP_TUNABLES";

bool started = false;

// Large pages are given to a heap that asks for them unless the system
// turned them off.
bool systemOffersLargePages()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!std::getline(setting, line))
        return false;
    return line.find("[never]") == std::string::npos;
}

} // namespace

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

void restartWithLargePages(char **argv)
{
#ifdef __GLIBC__
    if (const char *saved = std::getenv(savedTunables)) {
        // The second start: the heap has its setting; the environment goes
        // back to the caller's.
        const std::string before = saved;
        if (before == "-")
            unsetenv(tunables);
        else
            setenv(tunables, before.c_str(), 1);
        unsetenv(savedTunables);
        started = true;
        return;
    }
    const char *current = std::getenv(tunables);
    const std::string before = current ? current : "";
    if (before.find("glibc.malloc.hugetlb") != std::string::npos || !systemOffersLargePages()
        || !argv || !argv[0])
        return;
    const std::string wanted
        = before.empty() ? std::string(largePagesTunable) : before + ":" + largePagesTunable;
    setenv(savedTunables, current ? current : "-", 1);
    setenv(tunables, wanted.c_str(), 1);
    execv("/proc/self/exe", argv);
    // Not restarted: go on as before.
    if (current)
        setenv(tunables, current, 1);
    else
        unsetenv(tunables);
    unsetenv(savedTunables);
#else
    (void)argv;
#endif
}

bool largePages() { return started; }

} // namespace ImportHeap

} // namespace folivo
