// Fuzz target: multipart bodies of HTTP requests (the parser's part reader,
// IsMimeComplete and Utils_FindMimePart). Input: boundary line, then the body.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "http_parser_drive.h"

using namespace LanyxFuzz;

namespace {

// A trickling peer: pieces of at most 7 bytes over the head, around each
// delimiter of the boundary the parser reads (its quotation marks removed),
// each full body piece's end and the body's end; the part data between them,
// where a cut changes nothing, in one piece.
__attribute__((no_sanitize("coverage"))) void AddWindows(WindowSplitter& windows, const std::string& sBoundary, const u8* pBody,
                                                       size_t uBody, size_t uBodyAt, size_t uPiece, size_t uReqLen)
{
    std::string sMarker = "--" + sBoundary;
    if (sBoundary.size() >= 2 && sBoundary.front() == '"' && sBoundary.back() == '"')
        sMarker = "--" + sBoundary.substr(1, sBoundary.size() - 2);
    windows.Add(0, uBodyAt + 8);
    size_t uNextPiece = uPiece;
    const u8* pFrom = pBody;
    const u8* pEnd = pBody + uBody;
    while (true)
    {
        // An empty boundary ends no body.
        const u8* pHit = sMarker.size() > 2 ? (const u8*)memmem(pFrom, (size_t)(pEnd - pFrom), sMarker.data(), sMarker.size())
                                            : nullptr;
        size_t uHit = pHit != nullptr ? (size_t)(pHit - pBody) : uBody;
        for (; uNextPiece < uHit && uNextPiece < uBody; uNextPiece += uPiece)
            windows.Add(uBodyAt + uNextPiece - 8, uBodyAt + uNextPiece + 8);
        if (pHit == nullptr)
            break;
        windows.Add(uBodyAt + (uHit > 4 ? uHit - 4 : 0), uBodyAt + uHit + sMarker.size() + 8);
        pFrom = pHit + 1;
    }
    windows.Add(uBodyAt + (uBody > 8 ? uBody - 8 : 0), uReqLen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u8 byFlags = in.Byte();
    u16 wSeed = in.Word();
    std::string sBoundary = in.Until('\n', 200);
    // The body is read where libFuzzer holds it: a read past it is reported.
    const u8* pBody = pData + (uSize - in.Left());
    const size_t uBody = in.Left();

    std::string sMarker = "--" + sBoundary;
    Ostrix::CHTTPClientReqParse::IsMimeComplete(pBody, (u32)uBody, sBoundary.c_str());
    // The part found lies inside the body: every byte of it is read.
    std::string sRawMarker((const char*)pBody, wSeed % (uBody + 1));
    for (const std::string* pMarker : {&sMarker, &sRawMarker})
    {
        u32 dwPartLen = 0;
        const u8* pPart = Utils_FindMimePart(pBody, pMarker->c_str(), (u32)uBody, &dwPartLen);
        TouchBytes(pPart, dwPartLen);
    }

    // The request is built in one buffer: the body is copied once.
    std::string sReq;
    sReq.reserve(sBoundary.size() + uBody + 160);
    sReq.append("POST /form HTTP/1.1\r\nHost: fuzz\r\nContent-Type: multipart/form-data; boundary=").append(sBoundary);
    char szSize[24];
    if (byFlags & 1)
    {
        snprintf(szSize, sizeof(szSize), "%zx", uBody);
        sReq.append("\r\nTransfer-Encoding: chunked\r\n\r\n").append(szSize).append("\r\n");
    }
    else
    {
        snprintf(szSize, sizeof(szSize), "%zu", uBody);
        sReq.append("\r\nContent-Length: ").append(szSize).append("\r\n\r\n");
    }
    const size_t uBodyAt = sReq.size();
    sReq.append((const char*)pBody, uBody);
    if (byFlags & 1)
        sReq.append("\r\n0\r\n\r\n");

    u32 dwEvents = 0;
    auto pParser = std::make_unique<Ostrix::CHTTPClientReqParse>();
    // A multipart body without its closing delimiter grows to the maximum: keep it small enough to stay fast.
    const u32 dwPiece = (byFlags & 2) ? 1024 : 65536;
    pParser->SetParam(CountEvent, dwPiece, &dwEvents, nullptr);
    Splitter split(wSeed, (byFlags & 4) ? 7 : 65536);
    if (!(byFlags & 4))
    {
        DriveParser(*pParser, sReq, split);
        return 0;
    }
    WindowSplitter windows(split);
    AddWindows(windows, sBoundary, pBody, uBody, uBodyAt, dwPiece, sReq.size());
    DriveParser(*pParser, sReq, [&windows](size_t uPos) { return windows.Next(uPos); });
    return 0;
}
