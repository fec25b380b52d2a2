// Fuzz target: readers of log file names found in the log folder (finished and
// archive names, the own-name test) and the folder text formatter.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "log/log_file.h"

using namespace LanyxFuzz;
using namespace Ostrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u32 dwOutLen = in.Byte() * 2;
    std::string sPrefix = in.Until('\n', 64);
    std::string sName = in.Rest();
    const char* p = sName.c_str();
    char szOut[LOG_PATH_LEN * 2];
    if (dwOutLen > sizeof(szOut))
        dwOutLen = sizeof(szOut);
    LogFile_FinishedName(p, szOut, dwOutLen);
    LogFile_ArchiveName(p, szOut, dwOutLen);
    LogFile_IsOwnName(p, sPrefix.c_str(), ".log");
    LogFile_IsOwnName(p, sPrefix.c_str(), ".zip");
    LogFile_FormatDir(p, szOut, dwOutLen);
    return 0;
}
