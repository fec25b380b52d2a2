// Fuzz target: a client's greeting and CONNECT request through the SOCKS5
// server link's readers, the ones its accept side reads through. Input: the
// client's bytes; a read past them fails as a closed connection does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/link_socks5.h"

namespace {

struct Source
{
    const uint8_t* p;
    size_t uLeft;
};

BOOL Recv(void* pCtx, u8* pBuf, u32 dwLen, BOOL)
{
    Source* s = (Source*)pCtx;
    if (dwLen > s->uLeft)
        return FALSE;
    memcpy(pBuf, s->p, dwLen);
    s->p += dwLen;
    s->uLeft -= dwLen;
    return TRUE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 4096)
        return -1;
    Source src = {pData, uSize};
    const i32 iMethod = Ostrix::Socks5_RecvGreeting(Recv, &src);
    if (iMethod != -1 && iMethod != SOCKS5_METHOD_NONE && iMethod != SOCKS5_METHOD_PRIVATE && iMethod != SOCKS5_METHOD_REFUSED)
        abort();
    // A greeting's length is its count byte plus two.
    if (iMethod != -1 && (size_t)(src.p - pData) != 2u + pData[1])
        abort();
    if (iMethod == -1 || iMethod == SOCKS5_METHOD_REFUSED)
        return 0;
    // Exactly the record's size on the heap: a write past it shows.
    Ostrix::SOCKS5_TARGET* pTarget = (Ostrix::SOCKS5_TARGET*)malloc(sizeof(Ostrix::SOCKS5_TARGET));
    memset(pTarget, 0, sizeof(*pTarget));
    const uint8_t* pRequest = src.p;
    if (Ostrix::Socks5_RecvConnectRequest(Recv, &src, pTarget))
    {
        // What was read is the request in its declared form.
        const size_t uRead = (size_t)(src.p - pRequest);
        const u8 byType = pTarget->byAddrType;
        const size_t uWant = byType == 0x01 ? 10 : byType == 0x04 ? 22 : 7u + pRequest[4];
        if (!Ostrix::Socks5_AddrTypeKnown(byType) || uRead != uWant || pRequest[0] != 0x05 || pRequest[1] != 0x01 || (byType == 0x03 && pRequest[4] > 128))
            abort();
        if (byType == 0x03 && (memcmp(pTarget->byAddr, pRequest + 5, pRequest[4]) != 0 || pTarget->byAddr[pRequest[4]] != 0))
            abort();
    }
    else if (src.p - pRequest >= 4 && !Ostrix::Socks5_AddrTypeKnown(pTarget->byAddrType))
    {
        // An unknown address type is refused after the head alone.
        if (src.p - pRequest != 4)
            abort();
    }
    free(pTarget);
    return 0;
}
