// Fuzz target: the WebSocket opening handshake in both roles. The input is a
// peer's header block read by CompleteHandshake: as the client's check of a
// server's 101 answer (to a request built first, so a key is expected) and as
// the server's check of a client's request, whose answer is then built.
// Input: a flag byte (bit 0: the client request names a protocol), then the
// header block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_core.h"
#include "pellum_memory_text.h"
#include "common/websocket_handshake.h"

namespace {

// A reported last line lies inside the text and is its CR LF.
void CheckLastLine(const std::string& s, const char* pLast)
{
    if (pLast == nullptr)
        return;
    if (pLast < s.c_str() || pLast + 2 > s.c_str() + s.size() || pLast[0] != '\r' || pLast[1] != '\n')
        abort();
}

void CheckBounded(const char* p, size_t uMax)
{
    if (strnlen(p, uMax + 1) > uMax)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1 || uSize > 16384)
        return -1;
    const u8 byFlags = pData[0];
    // The receivers hand over NUL-terminated text.
    std::string sText((const char*)pData + 1, uSize - 1);
    sText = std::string(sText.c_str());

    CWebsocketHandshake client;
    client.SetHandle(1);
    WEBSOCKET_CLIENT_REQ_INFO stReq = {"/chat", "127.0.0.1:80", "http://127.0.0.1", (byFlags & 1) ? "chat" : nullptr, 13};
    u32 dwLen = 0;
    char* pReq = client.GetClientInitContent(&stReq, &dwLen, TRUE);
    if (pReq == nullptr)
        abort();
    Pellum_DelArray(pReq);
    const char* pLast = nullptr;
    client.CompleteHandshake(sText.c_str(), (u32)sText.size(), TRUE, &pLast);
    CheckLastLine(sText, pLast);
    CheckBounded(client.GetAccept(), WEBSOCKET_KEY_LEN);
    CheckBounded(client.GetProtocol(), WEBSOCKET_KEY_LEN);
    char szValue[WEBSOCKET_CUSTOM_LEN];
    client.GetWebSocketCustomParam(ENUM_UTILS_WEBSOCKET_CUSTOM, "Server", 6, szValue, sizeof(szValue));

    CWebsocketHandshake server;
    server.SetHandle(2);
    pLast = nullptr;
    if (server.CompleteHandshake(sText.c_str(), (u32)sText.size(), FALSE, &pLast))
    {
        char* pAnswer = server.GetServerInitContent(&dwLen);
        if (pAnswer == nullptr || strlen(pAnswer) != dwLen)
            abort();
        Pellum_DelArray(pAnswer);
    }
    CheckLastLine(sText, pLast);
    CheckBounded(server.GetHost(), WEBSOCKET_HOST_LEN);
    CheckBounded(server.GetOrigin(), WEBSOCKET_ORIGIN_LEN);
    CheckBounded(server.GetKey(), WEBSOCKET_KEY_LEN);
    server.GetWebSocketCustomParam(ENUM_UTILS_WEBSOCKET_CUSTOM, "User-Agent", 10, szValue, sizeof(szValue));
    server.Reset();
    return 0;
}
