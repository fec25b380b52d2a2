// Fuzz target: RTSP requests through the lookups, response builders,
// Transport readers and the session's request splitter (in a started library,
// as a server's sessions run); SDP from host fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QZLanyx.h"
#include "rtspserver/rtsp_message.h"
#include "rtspserver/rtsp_session.h"

using namespace Ostrix;

namespace {

// The harness's own check, left out of the coverage and comparison tracing
// (the sanitizer still checks its reads).
__attribute__((noinline, no_sanitize("coverage"))) bool AllZero(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        if (p[i] != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!LANYX_Init())
        abort();
    atexit([] { LANYX_Fini(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer's copy of the input is exactly as long: any read past it is caught.
    const char* text = (const char*)data;
    CRtspCmdMsg msg(text, (u32)size);
    msg.IsRequest();
    msg.GetMethod();
    msg.GetTransportMode();
    msg.GetClientPort();
    char buf[1024];
    for (const char* name : {"CSeq", "Transport", "Scale", "Range: npt", "DESCRIBE", "Conference"})
    {
        if (msg.GetHeaderValue(name, buf, sizeof(buf)) && strlen(buf) >= sizeof(buf))
            abort();
        msg.GetHeader(name, buf, 16);
    }
    char group[RTSP_MCAST_IP_LEN];
    u16 port = 0;
    if (msg.GetHeaderValue("Transport", buf, sizeof(buf)))
    {
        if (CRtspSession::GetPeerMCastAddr(buf, (u32)strlen(buf), group, &port) &&
            strlen(group) >= sizeof(group))
            abort();
    }
    CRtspSession::GetPeerMCastAddr(text, (u32)size, group, &port);
    {
        CRtspCmdResponse resp(&msg);
        resp.ConstructSetupeResponse(1, 12000, FALSE, "239.0.0.1");
        if (resp.GetLength() >= RTSP_RESPONSE_TEXT_LEN || strlen(resp.GetText()) != resp.GetLength())
            abort();
        CRtspCmdResponse conf(&msg);
        conf.ConstructConferenceSetupResponse(1, port, group, size == 0 ? "" : "c");
    }
    // The input as host SDP fields (none need a terminator).
    NET_RTSPSERVER_SDP_INFO info;
    memset(&info, 0, sizeof(info));
    memcpy(&info, data, size < sizeof(info) ? size : sizeof(info));
    static char s_szSdp[RTSP_SDP_BUF_LEN];
    memset(s_szSdp, 0, sizeof(s_szSdp));
    if (CRtspSession::GenerateSDP(&info, s_szSdp))
    {
        CRtspCmdResponse desc(&msg);
        desc.ConstructDecribleResponse(s_szSdp);
    }
    // The splitter of a session without connection or callback: requests,
    // interleaved frames and bodies in a buffer as the command thread keeps it
    // (zero past the bytes held, between inputs too).
    static std::vector<char> recv(RTSP_RECV_BUF_LEN + 1, 0);
    CRtspSession* pSession = new (-1) CRtspSession();
    if (pSession != nullptr)
    {
        size_t off = 0;
        u32 used = 0;
        while (off < size)
        {
            size_t n = size - off;
            if (n > RTSP_RECV_BUF_LEN - used)
                n = RTSP_RECV_BUF_LEN - used;
            memcpy(recv.data() + used, data + off, n);
            off += n;
            const u32 held = used + (u32)n;
            used = pSession->ConsumeBuffered(recv.data(), held);
            if (used > held)
                abort();
            // The splitter keeps the buffer zero past what it holds.
            if (!AllZero(recv.data() + used, held - used))
                abort();
            if (used == RTSP_RECV_BUF_LEN)
            {
                memset(recv.data(), 0, RTSP_RECV_BUF_LEN + 1);
                used = 0;
            }
        }
        memset(recv.data(), 0, used);
        delete pSession;
    }
    return 0;
}
