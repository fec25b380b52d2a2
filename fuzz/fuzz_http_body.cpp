// Fuzz target: body extractors of whole HTTP messages (Utils_ParseHeadInfo,
// Utils_GetHttpBody, Utils_GetBodyByContentLength, Utils_GetChunkedBody).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "common/http_text_utils.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u32 dwOutLen = (u32)in.Word() % 70000;
    u32 dwMax = 1 + (u32)in.Word() * 16;
    std::string sText = in.Rest();  // one NUL after the bytes, as the callers keep
    const char* pText = sText.c_str();
    u32 dwTotal = (u32)sText.size();
    std::vector<u8> vOut(dwOutLen ? dwOutLen : 1);
    u8* pOut = dwOutLen ? vOut.data() : nullptr;
    u32 dwGot = 0;

    u32 dwHeadLen = 0, dwContentLen = 0, bChunked = 0;
    Utils_ParseHeadInfo(pText, dwTotal, &dwHeadLen, &dwContentLen, &bChunked);
    const char* pEnd = (const char*)memmem(pText, dwTotal, "\r\n\r\n", 4);
    if (pEnd != nullptr)
    {
        Utils_GetHttpBody(pEnd, pText, dwMax, dwTotal, pOut, dwOutLen, &dwGot);
        Utils_GetBodyByContentLength(pEnd, pText, dwMax, dwTotal, pOut, dwOutLen, &dwGot);
        Utils_GetChunkedBody(pEnd + 4, pText, dwMax, dwTotal, pOut, dwOutLen, &dwGot);
    }
    // The whole input as a chunked body.
    Utils_GetChunkedBody(pText, pText, dwMax, dwTotal, pOut, dwOutLen, &dwGot);
    return 0;
}
