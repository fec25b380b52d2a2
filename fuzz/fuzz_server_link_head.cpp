// Fuzz target: the TCP server link's command head check, driven as its
// receive loop drives it: the client's stream arrives in pieces of seeded
// sizes; bytes the check holds back go out in front of the piece that ends
// the check. What the owner is given must be the stream itself, or, after a
// command head, the stream past the head. Input: a 16-bit split seed, then
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_core.h"
#include "fuzz_input.h"
#include "serverlink/server_link_tcp.h"

using namespace Ostrix;

namespace {

CServerLinkTCP* g_pLink = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    g_pLink = new (-1) CServerLinkTCP();
    if (g_pLink == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize > 65536)
        return -1;
    LanyxFuzz::Input in(pData, uSize);
    LanyxFuzz::Splitter split(in.Word(), 200);
    const std::string sStream = in.Rest();

    // The receive loop's buffer: headroom for the held bytes, then the piece.
    static char s_szBuf[SERVER_LINK_CMD_HEAD_LEN + SERVER_LINK_TCP_RECV_BUF];
    char* pRecv = s_szBuf + SERVER_LINK_CMD_HEAD_LEN;
    u8 byHead[SERVER_LINK_CMD_HEAD_LEN];
    u32 dwHeadLen = 0;
    bool bCheck = true, bEnded = false, bCmdHead = false;
    std::string sOut;
    size_t uAt = 0;
    while (uAt < sStream.size() && !bEnded)
    {
        size_t n = split.Next();
        if (n > sStream.size() - uAt)
            n = sStream.size() - uAt;
        memcpy(pRecv, sStream.data() + uAt, n);
        uAt += n;
        const u32 dwRecv = (u32)n;
        if (!bCheck)
        {
            sOut.append(pRecv, dwRecv);
            continue;
        }
        const u32 dwPrior = dwHeadLen;
        u32 dwShift = 0xFFFFFFFFu;
        const i32 iHead = g_pLink->CheckHeadData(pRecv, dwRecv, byHead, &dwHeadLen, &dwShift);
        if (dwHeadLen > SERVER_LINK_CMD_HEAD_LEN || dwShift > dwRecv)
            abort();
        if (iHead == SERVER_LINK_HEAD_END)
        {
            bEnded = true;
            break;
        }
        if (iHead == SERVER_LINK_HEAD_MORE)
        {
            if (dwShift != 0 || dwHeadLen != dwPrior + dwRecv)
                abort();
            continue;
        }
        if (iHead != SERVER_LINK_HEAD_DELIVER)
            abort();
        if (memcmp(byHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) == 0 && dwHeadLen == SERVER_LINK_CMD_HEAD_LEN)
        {
            bCmdHead = true;
            sOut.append(pRecv + dwShift, dwRecv - dwShift);
        }
        else
        {
            const u32 dwKeep = dwPrior < dwHeadLen ? dwPrior : dwHeadLen;
            if (dwKeep > SERVER_LINK_CMD_HEAD_LEN)
                abort();
            memcpy(pRecv - dwKeep, byHead, dwKeep);
            sOut.append(pRecv - dwKeep, dwRecv + dwKeep);
        }
        bCheck = false;
    }
    // At the stream's end bytes held without a command head go out.
    if (bCheck && !bEnded && dwHeadLen > 0 && (dwHeadLen < 4 || memcmp(byHead, SERVER_LINK_CMD_HEAD_MAGIC, 4) != 0))
        sOut.append((const char*)byHead, dwHeadLen);

    const bool bMagic = sStream.size() >= 4 && memcmp(sStream.data(), SERVER_LINK_CMD_HEAD_MAGIC, 4) == 0;
    if (!bMagic)
    {
        if (bEnded || bCmdHead || sOut != sStream)
            abort();
    }
    else if (sStream.size() >= SERVER_LINK_CMD_HEAD_LEN)
    {
        const bool bBadLen = (u8)sStream[12] < SERVER_LINK_CMD_HEAD_LEN;
        if (bBadLen != bEnded || (!bBadLen && (!bCmdHead || sOut != sStream.substr(SERVER_LINK_CMD_HEAD_LEN))))
            abort();
    }
    else if (bEnded || !sOut.empty())
    {
        abort();   // a command head cut short is held, never delivered
    }
    return 0;
}
