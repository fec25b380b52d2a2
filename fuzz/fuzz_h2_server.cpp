// Fuzz target: the server-side HTTP/2 framing on a client's byte stream; each complete request read and answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "http/http2_data_format.h"

namespace {

struct State
{
    // Borrowed from the target function, whose local format outlives every callback.
    Ostrix::CHTTP2DataFormat* pFormat;
    u32 dwSum;
};

// Runs both as the format's callback and by a direct call for the upgraded stream, so both kinds
// of request take the same path.
u32 OnEvent(u32 dwType, u32 dwStreamID, const u8* pPayload, u32 dwLen, void* pUser)
{
    State* s = (State*)pUser;
    // Touching the last byte tests that the payload really extends to dwLen.
    if (pPayload != nullptr && dwLen != 0) s->dwSum += pPayload[dwLen - 1];
    if (dwType != H2_FRAME_DATA && dwType != H2_FRAME_HEADERS) return H2_NO_ERROR;
    // A complete request: read it as a host would, answer it, release it.
    NET_HTTPSERVER_GENERAL_INFO info;
    if (!s->pFormat->GetGeneralInfo(dwStreamID, &info)) abort();
    // strnlen returns the full array size only when no terminator was found inside it.
    if (strnlen(info.szURL, sizeof(info.szURL)) == sizeof(info.szURL)) abort();
    char value[64];
    s->pFormat->GetValueByContentName(dwStreamID, "user-agent", 10, value, sizeof(value));
    Ostrix::CH2BuffStorage body;
    if (!s->pFormat->GetDataByStreamID(&body, dwStreamID)) abort();
    // Stays within 200 to 499; stream 301 gives 201.
    u32 dwStatus = 200 + dwStreamID % 300;
    s->pFormat->SetHttpParam(dwStreamID, ENUM_HTTP_SERVER_STATUS, nullptr, 0, &dwStatus, 4);
    s->pFormat->SetHttpParam(dwStreamID, ENUM_HTTP_SERVER_HEADER, "X-Len", 5, value, (u32)strnlen(value, sizeof(value)) + 1);
    s->pFormat->SetHttpParam(dwStreamID, ENUM_HTTP_SERVER_CONTENT, nullptr, 0, body.m_pBody, body.m_dwBodyLen);
    u32 n = 0;
    u8* p = s->pFormat->GetSendHead(dwStreamID, &n);
    Ostrix::CHTTP2DataFormat::FreeBuffer(p);
    p = s->pFormat->GetSendBody(dwStreamID, &n);
    // The body set above must come back at its exact length.
    if (n != body.m_dwBodyLen) abort();
    Ostrix::CHTTP2DataFormat::FreeBuffer(p);
    // Comes last, since every call above looks the stream up by its ID.
    s->pFormat->ReleaseStream(dwStreamID);
    return H2_NO_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two control bytes are taken off the front before any stream data.
    if (size < 2 || size > 200000) return 0;
    u32 dwStep = (u32)data[0] + 1;  // read size
    // Odd second byte: the bytes up to the first NUL are an h2c upgrade request's head (stream 1).
    BOOL bUpgrade = data[1] & 1;
    data += 2;
    size -= 2;
    Ostrix::CHTTP2DataFormat format;
    // Filled before Init, which receives its address as the callback's user pointer.
    State s = {&format, 0};
    if (!format.Init(OnEvent, 4096, &s)) abort();
    if (bUpgrade) {
        const uint8_t* pEnd = (const uint8_t*)memchr(data, 0, size);
        size_t nHead = pEnd ? (size_t)(pEnd - data) : size;
        format.OpenUpgradeStream("GET", "/", (const char*)data, (u32)nHead, data, (u32)(nHead < 16 ? nHead : 16));
        // The null payload is allowed by the check at the top of OnEvent.
        OnEvent(H2_FRAME_HEADERS, 1, nullptr, 0, &s);
        // Also skips the NUL: with size 10 and a head of 4, data moves by 5 and 5 bytes remain.
        // Without a NUL nothing remains for frames. The pointer must move first, because the next
        // line changes the size this one tests.
        data += nHead < size ? nHead + 1 : size;
        size -= nHead < size ? nHead + 1 : size;
    }
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    // Supplied here so that inputs need not spell it out; 24 leaves off the literal's terminator.
    format.WriteData((const u8*)kPreface, 24, 0);
    for (size_t pos = 0; pos < size; pos += dwStep) {
        u32 n = (u32)((size - pos) < dwStep ? (size - pos) : dwStep);
        if (!format.WriteData(data + pos, n, 0)) break;
    }
    return s.dwSum == 0xFFFFFFFF ? 1 : 0;
}
