// Fuzz target: multipart bodies of HTTP requests (the parser's part reader,
// IsMimeComplete and Utils_FindMimePart). Input: boundary line, then the body.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "http_parser_drive.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u8 byFlags = in.Byte();
    u16 wSeed = in.Word();
    std::string sBoundary = in.Until('\n', 200);
    std::string sBody = in.Rest();

    std::string sMarker = "--" + sBoundary;
    Ostrix::CHTTPClientReqParse::IsMimeComplete((const u8*)sBody.data(), (u32)sBody.size(), sBoundary.c_str());
    // The part found lies inside the body: every byte of it is read.
    std::string sRawMarker = sBody.substr(0, wSeed % (sBody.size() + 1));
    for (const std::string* pMarker : {&sMarker, &sRawMarker})
    {
        u32 dwPartLen = 0;
        const u8* pPart = Utils_FindMimePart((const u8*)sBody.data(), pMarker->c_str(), (u32)sBody.size(), &dwPartLen);
        TouchBytes(pPart, dwPartLen);
    }

    std::string sReq = "POST /form HTTP/1.1\r\nHost: fuzz\r\nContent-Type: multipart/form-data; boundary=" +
                       sBoundary + "\r\n";
    if (byFlags & 1)
    {
        char szSize[24];
        snprintf(szSize, sizeof(szSize), "%zx", sBody.size());
        sReq += std::string("Transfer-Encoding: chunked\r\n\r\n") + szSize + "\r\n" + sBody + "\r\n0\r\n\r\n";
    }
    else
        sReq += "Content-Length: " + std::to_string(sBody.size()) + "\r\n\r\n" + sBody;
    u32 dwEvents = 0;
    auto pParser = std::make_unique<Ostrix::CHTTPClientReqParse>();
    // A multipart body without its closing delimiter grows to the maximum: keep it small enough to stay fast.
    pParser->SetParam(CountEvent, (byFlags & 2) ? 1024 : 65536, &dwEvents, nullptr);
    Splitter split(wSeed, (byFlags & 4) ? 7 : 65536);
    DriveParser(*pParser, sReq, split);
    return 0;
}
