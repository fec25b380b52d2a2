// Fuzz target: a proxy's CONNECT reply read by the SOCKS5 client link's
// reply reader, the one DoConnect reads through. Input: the proxy's bytes
// after its method reply; a read past them fails as a closed proxy does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/link_socks5.h"

namespace {

struct Source
{
    const std::string* pBytes;
    size_t uAt;
    bool bFirstSeen;
};

BOOL Recv(void* pCtx, u8* pBuf, u32 dwLen, BOOL bFirst)
{
    Source* p = (Source*)pCtx;
    // The first read comes first and only once.
    if ((bFirst != 0) == p->bFirstSeen)
        abort();
    p->bFirstSeen = true;
    if (dwLen > p->pBytes->size() - p->uAt)
        return FALSE;
    memcpy(pBuf, p->pBytes->data() + p->uAt, dwLen);
    p->uAt += dwLen;
    return TRUE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 4096)
        return -1;
    const std::string sBytes((const char*)pData, uSize);
    Source src = {&sBytes, 0, false};
    // Exactly the reply buffer's size on the heap: a write past it shows.
    u8 (*pReply)[SOCKS5_REPLY_MAX_LEN] = (u8 (*)[SOCKS5_REPLY_MAX_LEN])malloc(SOCKS5_REPLY_MAX_LEN);
    const u32 dwLen = Ostrix::Socks5_RecvConnectReply(Recv, &src, *pReply);
    if (dwLen != 0)
    {
        // The reply is what was read, in its declared form.
        const u8 byType = (*pReply)[3];
        const u32 dwWant = byType == 0x01 ? 10 : byType == 0x04 ? 22 : byType == 0x03 ? 7u + (*pReply)[4] : 4;
        if (dwLen != src.uAt || dwLen > SOCKS5_REPLY_MAX_LEN || dwLen != dwWant || memcmp(*pReply, pData, dwLen) != 0)
            abort();
    }
    free(pReply);
    return 0;
}
