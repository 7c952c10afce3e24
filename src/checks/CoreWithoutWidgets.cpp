// Linked with every object file of folivo_core and without Qt Widgets (see
// src/checks/CMakeLists.txt): the link fails when core code needs a widget.
// Run, it also fails when a library core links loads Qt Widgets after all.
#include <link.h>

#include <cstdio>
#include <cstring>

namespace {

int countWidgetsLibraries(struct dl_phdr_info *info, size_t, void *found)
{
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libQt6Widgets")) {
        std::fprintf(stderr, "folivo_core loads %s\n", info->dlpi_name);
        ++*static_cast<int *>(found);
    }
    return 0;
}

} // namespace

int main()
{
    int found = 0;
    dl_iterate_phdr(&countWidgetsLibraries, &found);
    if (found > 0)
        return 1;
    std::puts("folivo_core links and loads without Qt Widgets");
    return 0;
}
