// Fuzz target: HTTP text helpers (header lookup, URL decoding, middle-string
// cuts, URL patterns) and the Authorization field reader (Digest and Basic).
// Input: a name line, a second line, then the text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http_parser_drive.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u8 byOutLen = in.Byte();
    std::string sName = in.Until('\n', 256);
    std::string sOther = in.Until('\n', 1100);
    std::string sText = in.Rest();
    u32 dwOutLen = (u32)byOutLen + 1;
    std::vector<char> vOut(dwOutLen > sText.size() ? dwOutLen : sText.size() + 1);

    Utils_GetHeadValue(sText.c_str(), sName.c_str(), (u32)sName.size() % 64, vOut.data(), dwOutLen);
    UrlDecode(vOut.data(), (u32)vOut.size(), sText.data(), (u32)sText.size());
    UrlDecode(vOut.data(), dwOutLen, sName.data(), (u32)sName.size());
    GetMiddleString(sText.c_str(), (u32)sText.size(), sName.c_str(), sOther.c_str(), vOut.data(), dwOutLen);
    GetMiddleString(sText.c_str(), (u32)sText.size(), nullptr, sOther.c_str(), vOut.data(), dwOutLen);
    u32 dwMid = 0;
    Utils_GetMiddleBin((const u8*)sText.data(), sName.c_str(), sOther.c_str(), (u32)sText.size(), &dwMid);
    Utils_FindStr(sText.c_str(), sName.c_str(), (u32)sText.size());
    if (sOther.size() < 1024 && sName.size() < 2048)
        Ostrix::CHTTPClientReqParse::MatchUrl(sName.c_str(), sOther.c_str());
    std::string sTrim = sText;
    u32 dwTrim = (u32)sTrim.size();
    Utils_TrimLeadingSpace(&sTrim[0], &dwTrim);

    // The text as an Authorization field of a request for the URL of the name line.
    std::string sReq = "GET /" + sName + " HTTP/1.1\r\nHost: fuzz\r\nAuthorization: " + sText + "\r\n\r\n";
    u32 dwEvents = 0;
    auto pParser = std::make_unique<Ostrix::CHTTPClientReqParse>();
    pParser->SetParam(CountEvent, 4096, &dwEvents, nullptr);
    Splitter split(byOutLen, 65536);
    DriveParser(*pParser, sReq, split);
    return 0;
}
