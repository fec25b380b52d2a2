// libFuzzer target: FTP reply ends (multi-line, split) and 227 passive addresses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ftp/ftp_reply_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* p = (const char*)pData;
    u32 dwCode = 0, dwLen = 0;
    if (FtpReply_FindEnd(p, (u32)nSize, &dwCode, &dwLen) && (dwLen == 0 || dwLen > nSize || dwCode < 100 || dwCode > 999)) {
        __builtin_trap();
    }
    // The parser reads a NUL-terminated reply, as the receive buffer holds it.
    std::string strText(p, nSize);
    char szAddr[20];
    u16 wPort = 0;
    if (FtpReply_ParsePasv(strText.c_str(), szAddr, sizeof(szAddr), &wPort)) {
        unsigned a, b, c, d;
        if (sscanf(szAddr, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255) {
            __builtin_trap();
        }
    }
    return 0;
}
