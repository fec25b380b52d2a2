// Fuzz target: the callee SIP URL reader (user, host, port into bounded
// outputs). Input: one byte picks the output sizes, the rest is the URL text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sip/sip_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize == 0)
        return 0;
    u32 dwUser = 64 + (pData[0] & 0x0F);
    u32 dwHost = 64 + (pData[0] >> 4);
    std::string sUrl(reinterpret_cast<const char*>(pData + 1), uSize - 1);
    std::vector<char> vUser(dwUser), vHost(dwHost);
    u16 wPort = 0;
    if (SipParseUrl(sUrl.c_str(), vUser.data(), dwUser, vHost.data(), dwHost, &wPort))
    {
        if (strnlen(vUser.data(), dwUser) >= 64 || strnlen(vHost.data(), dwHost) >= 64 || vHost[0] == '\0' || wPort == 0)
            __builtin_trap();
    }
    return 0;
}
