// Host program built against the installed pkg-config file: start and release.
#include <cstdio>

#include "QZLanyx.h"

int main()
{
    if (!LANYX_Init()) {
        std::fprintf(stderr, "LANYX_Init failed: %u\n", LANYX_GetLastError());
        return 1;
    }
    if (!LANYX_Fini()) {
        std::fprintf(stderr, "LANYX_Fini failed: %u\n", LANYX_GetLastError());
        return 1;
    }
    std::printf("pkg-config host: init and fini done\n");
    return 0;
}
