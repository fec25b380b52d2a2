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

    // The request is built in one buffer: the body is copied once.
    std::string sReq;
    sReq.reserve(sBoundary.size() + sBody.size() + 160);
    sReq.append("POST /form HTTP/1.1\r\nHost: fuzz\r\nContent-Type: multipart/form-data; boundary=").append(sBoundary);
    char szSize[24];
    if (byFlags & 1)
    {
        snprintf(szSize, sizeof(szSize), "%zx", sBody.size());
        sReq.append("\r\nTransfer-Encoding: chunked\r\n\r\n").append(szSize).append("\r\n").append(sBody).append("\r\n0\r\n\r\n");
    }
    else
    {
        snprintf(szSize, sizeof(szSize), "%zu", sBody.size());
        sReq.append("\r\nContent-Length: ").append(szSize).append("\r\n\r\n").append(sBody);
    }
    u32 dwEvents = 0;
    auto pParser = std::make_unique<Ostrix::CHTTPClientReqParse>();
    // A multipart body without its closing delimiter grows to the maximum: keep it small enough to stay fast.
    pParser->SetParam(CountEvent, (byFlags & 2) ? 1024 : 65536, &dwEvents, nullptr);
    Splitter split(wSeed, (byFlags & 4) ? 7 : 65536);
    DriveParser(*pParser, sReq, split);
    return 0;
}
