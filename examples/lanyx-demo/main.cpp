// lanyx-demo: a small host program that shows what the runtime sees of the host.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zem_dso.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace
{

std::string FolderOf(const char* pPath)
{
    std::string strPath = pPath != nullptr ? pPath : "";
    size_t uSlash = strPath.rfind('/');
    return uSlash == std::string::npos ? std::string(".") : strPath.substr(0, uSlash);
}

std::string LibraryFolder()
{
    Dl_info stInfo;
    std::memset(&stInfo, 0, sizeof(stInfo));
    if (dladdr(reinterpret_cast<void*>(&ZEM_GetTimeTick), &stInfo) == 0 || stInfo.dli_fname == nullptr)
    {
        return "(unknown)";
    }
    char szReal[4096];
    if (realpath(stInfo.dli_fname, szReal) != nullptr)
    {
        return FolderOf(szReal);
    }
    return FolderOf(stInfo.dli_fname);
}

double MiB(u64 ullBytes)
{
    return static_cast<double>(ullBytes) / (1024.0 * 1024.0);
}

} // namespace

int main()
{
    std::printf("lanyx-demo: what the runtime sees of this host\n");

    u32 dwCpus = ZEM_GetCPUNumber();
    std::printf("processors        : %u\n", dwCpus);
    u32 dwSize = 0;
    ZEM_GetCPUTimes(nullptr, &dwSize);
    ZEM_CPU_TIMES_T astTimes[512];
    if (dwSize <= sizeof(astTimes) && ZEM_GetCPUTimes(astTimes, &dwSize) == 0)
    {
        std::printf("cpu0 times        : user %.1f s, kernel %.1f s (idle %.1f s)\n",
                    static_cast<double>(astTimes[0].ullUserTime) / 1e7,
                    static_cast<double>(astTimes[0].ullKernelTime) / 1e7,
                    static_cast<double>(astTimes[0].ullIdleTime) / 1e7);
    }

    ZEM_MEMORY_STATUS_T stMem;
    if (ZEM_GetMemoryStatus(&stMem) == 0)
    {
        std::printf("physical memory   : %.0f MiB total, %.0f MiB available\n", MiB(stMem.ullTotalPhys),
                    MiB(stMem.ullAvailPhys));
        std::printf("commit (with swap): %.0f MiB total, %.0f MiB available\n", MiB(stMem.ullTotalPageFile),
                    MiB(stMem.ullAvailPageFile));
    }
    else
    {
        std::printf("physical memory   : (not readable)\n");
    }

    std::printf("tick              : %u ms\n", ZEM_GetTimeTick());
    std::printf("tick64            : %llu ms\n", static_cast<unsigned long long>(ZEM_GetTimeTick64()));
    ZEM_TIME_T tNow = ZEM_TimeNow();
    char szCTime[32];
    ZEM_CTime(szCTime, tNow);
    ZEM_TIME_EXP_T stExp;
    ZEM_TimeToExpTimeLocal(tNow, &stExp);
    char szIso[64];
    u32 dwLen = 0;
    ZEM_StrFTime(szIso, &dwLen, sizeof(szIso), "%Y-%m-%d %T", &stExp);
    std::printf("local time        : %s (%s, UTC%+d s, dst %d)\n", szCTime, szIso, stExp.tm_gmtoff,
                stExp.tm_isdst);

    ZEM_UUID_T stUuid;
    char szUuid[ZEM_UUID_STRING_LEN];
    if (ZEM_CreateUUID(&stUuid) == 0 && ZEM_UUIDToString(&stUuid, szUuid, sizeof(szUuid)) == 0)
    {
        std::printf("uuid              : %s\n", szUuid);
    }
    std::printf("random            : %d\n", ZEM_Rand());

    char szExe[4096];
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    szExe[n > 0 ? n : 0] = '\0';
    std::printf("executable folder : %s\n", FolderOf(szExe).c_str());
    std::printf("library folder    : %s\n", LibraryFolder().c_str());

    zem::zem_dso zlib("libz.so.1");
    if (zlib.load() == 0)
    {
        typedef const char* (*VersionFn)();
        VersionFn pfn = reinterpret_cast<VersionFn>(zlib.getsym("zlibVersion"));
        std::printf("zlib              : %s\n", pfn != nullptr ? pfn() : "(no zlibVersion)");
    }
    else
    {
        std::printf("zlib              : not found\n");
    }
    return 0;
}
