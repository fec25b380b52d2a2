// Fuzz target: a server's WWW-Authenticate challenges (Basic and Digest) read
// by the HTTP client's ParseAuthenticate and by the WebSocket client's 401
// reader. Input: HTTP authentication mode, digest mode, WebSocket
// authentication mode, a path length; then the path and the reply head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QZLanyx.h"
#include "fuzz_input.h"
#include "httpclient/http_client_session.h"
#include "qzlanyx_httpclient.h"
#include "qzlanyx_websocket.h"
#include "websocket/websocket_client_session.h"

using namespace Ostrix;

namespace {

CWebsocketClientSession* g_pWs = nullptr;

// A client session with the test account.
CHttpClientSession* NewHttpSession()
{
    CHttpClientSession* p = new (-1) CHttpClientSession();
    if (p == nullptr || !p->Start(nullptr) || !p->SetHttpParam(ENUM_HTTP_USER, (void*)"user", 4, (void*)"secret", 6))
        abort();
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!LANYX_Init())
        abort();
    g_pWs = new (-1) CWebsocketClientSession();
    if (g_pWs == nullptr || !g_pWs->SetWebSocketClientParam(ENUM_UTILS_WEBSOCKET_USER, "user", 4, "secret", 6))
        abort();
    atexit([] {
        delete g_pWs;
        LANYX_Fini();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 8192)
        return -1;
    LanyxFuzz::Input in(pData, uSize);
    u32 dwAuthen = in.Byte() % 5;        // LANYX_HTTP_AUTHEN_NONE .. SM3_ONLY
    u8 byDigest = (u8)(in.Byte() % 4);   // by challenge, MD5, SHA-256, SM3
    u8 byWsMode = (u8)(in.Byte() % 4);
    std::string sPath = "/" + in.Until('\n', 64);
    std::string sHead = in.Rest();

    // A fresh session per input: realm, nonce, qop, algorithm and the
    // Authorization line of one input never meet the next.
    CHttpClientSession* pHttp = NewHttpSession();
    std::string sUrl = "http://127.0.0.1" + sPath;
    if (!pHttp->ParseUrl(sUrl.c_str(), 1) && !pHttp->ParseUrl("http://127.0.0.1/", 1))
        abort();
    if (!pHttp->SetHttpParam(ENUM_HTTP_AUTHEN_MODE, nullptr, 0, &dwAuthen, 4))
        abort();
    pHttp->SetHttpParam(ENUM_HTTP_DIGEST_MODE, nullptr, 0, &byDigest, 1);
    // The reply head as the client keeps it: NUL-terminated in its head buffer.
    char* pResp = pHttp->RespHead();
    size_t uHead = sHead.size() < HTTP_CLIENT_RESP_HEAD_LEN - 1 ? sHead.size() : HTTP_CLIENT_RESP_HEAD_LEN - 1;
    memcpy(pResp, sHead.data(), uHead);
    pResp[uHead] = '\0';
    std::string sCopy(pResp);
    if (pHttp->ParseAuthenticate(sCopy.c_str()) && strlen(pHttp->LastAuthorization()) >= HTTP_CLIENT_AUTH_VALUE_LEN)
        abort();
    pHttp->NeedDigestChallenge();
    delete pHttp;

    // The WebSocket client: the 401 head as its receiver cuts it (at most its
    // head buffer, up to the blank line).
    u32 dwMode = byWsMode;
    g_pWs->SetWebSocketClientParam(ENUM_UTILS_WEBSOCKET_AUTH_MODE, &dwMode, 4, nullptr, 0);
    size_t uWs = sHead.size() < WEBSOCKET_CLIENT_HEAD_LEN - 1 ? sHead.size() : WEBSOCKET_CLIENT_HEAD_LEN - 1;
    std::string sWs(sHead.data(), uWs);
    sWs = sWs.c_str();   // up to the first NUL, as the receiver's string searches see it
    g_pWs->ProcessUnauthorized(sWs.c_str(), (u32)sWs.size());
    return 0;
}
