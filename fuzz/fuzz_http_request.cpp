// Fuzz target: HTTP/1.x request parser (request line, headers, lengths,
// chunked bodies, Digest fields, URL filters, pipelined bytes in random splits).
#include <cstdint>
#include <cstring>

#include "http_parser_drive.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u8 byFlags = in.Byte();
    u16 wSeed = in.Word();
    static const u32 s_dwMax[4] = {256, 4096, 65536, 1u << 20};
    static NET_HTTPSERVER_URL_FILTER s_stFilter[2];
    static bool s_bFilterSet = false;
    if (!s_bFilterSet)
    {
        strcpy(s_stFilter[0].szUrl, "/up*");
        s_stFilter[0].byMethod = NET_HTTPSERVER_METHOD_POST;
        strcpy(s_stFilter[1].szUrl, "/s?ream/*");
        s_stFilter[1].byMethod = NET_HTTPSERVER_METHOD_PUT;
        s_bFilterSet = true;
    }
    NET_HTTPSERVER_URL_FILTER_LIST stList;
    memset(&stList, 0, sizeof(stList));
    stList.pURLFilterList = s_stFilter;
    stList.dwURLFilterListCount = 2;

    u32 dwEvents = 0;
    auto pParser = std::make_unique<Ostrix::CHTTPClientReqParse>();
    pParser->SetParam(CountEvent, s_dwMax[byFlags & 3], &dwEvents, (byFlags & 4) ? &stList : nullptr);
    const std::string sData = in.Rest();
    if (!(byFlags & 8))
    {
        Splitter split(wSeed, 4096);
        DriveParser(*pParser, sData, split);
        return 0;
    }
    // A trickling peer: pieces of one to three bytes where a cut can matter.
    Splitter split(wSeed, 3);
    HeadTrickle trickle(*pParser, sData, split);
    DriveParser(*pParser, sData, [&trickle](size_t uPos) { return trickle.Next(uPos); });
    return 0;
}
