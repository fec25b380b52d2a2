// Fuzz target: the core's address and domain parsers (IPv4 and IPv6 texts,
// bracketed forms, domain names) and the runtime's address texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_core.h"
#include "base/utils/core_utils.h"
#include "fuzz_input.h"
#include "zem_addr.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u32 dwOutLen = in.Byte();
    u16 wPort = in.Word();
    std::string sText = in.Rest();  // a C string: cut at the first NUL
    const char* p = sText.c_str();

    u32 bIPv6 = 0;
    Utils_IsIPAddr(p, &bIPv6);
    Utils_IPStrToInt(p);
    u8 byAddr[16];
    Utils_IPv6StrToBytes(p, byAddr);
    // Only texts that are no domain name: a name would go to the resolver.
    if (!Utils_IsDomainName(p))
    {
        char szOut[257];
        Utils_DomainParse(p, szOut, dwOutLen);
    }
    ZEM_ADDR_T stAddr;
    char szText[64];
    u16 wGot = 0;
    for (i32 iFamily : {ZEM_AF_INET, ZEM_AF_INET6})
    {
        if (Utils_MakeAddr(iFamily, p, wPort, &stAddr) == 0)
            Utils_GetAddrStringPort(stAddr, szText, sizeof(szText), &wGot);
        if (ZEM_MakeAddrByString(iFamily, p, wPort, &stAddr) == 0)
            ZEM_GetAddrStringEx(&stAddr, szText, sizeof(szText));
    }
    ZEM_InetPton(p, byAddr);
    return 0;
}
