// A host that picks the library up at run time: dlopen and one export. The
// library stays loaded until the process ends. Exit 0 when it loads and the
// export resolves; the loader's message otherwise.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <library file>\n", argv[0]);
        return 2;
    }
    void* pLib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (pLib == nullptr)
    {
        std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const bool bFound = dlsym(pLib, "NET_HTTPSERVER_ReplyV2") != nullptr;
    if (!bFound)
        std::fprintf(stderr, "dlsym NET_HTTPSERVER_ReplyV2: %s\n", dlerror());
    return bFound ? 0 : 1;
}
