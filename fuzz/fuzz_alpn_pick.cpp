// Fuzz target: the server's ALPN pick over a client's offer. Input: the
// server list's length byte, the server list, then the client's offer. The
// pick must lie inside the offer, name a whole entry, and be on the server's
// list; no pick when the offer shares nothing with a well-formed list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "security/ssl_server_alpn.h"

namespace {

bool WellFormed(const u8* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (p[i] == 0 || p[i] > n - i - 1)
            return false;
        i += 1u + p[i];
    }
    return n > 0;
}

// Whether the list holds the name.
bool Holds(const u8* pList, size_t n, const u8* pName, size_t uName)
{
    for (size_t i = 0; i < n; i += 1u + pList[i])
        if (pList[i] == uName && memcmp(pList + i + 1, pName, uName) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    if (uSize < 1 || uSize > 2048)
        return -1;
    size_t uServer = pData[0] < uSize - 1 ? pData[0] : uSize - 1;
    // Copies of exactly their sizes: a read past either shows.
    std::vector<u8> server(pData + 1, pData + 1 + uServer);
    std::vector<u8> client(pData + 1 + uServer, pData + uSize);
    const u8* pS = server.empty() ? nullptr : server.data();
    const u8* pC = client.empty() ? nullptr : client.data();
    u8 byNone = 0;
    i32 iAt = SSLServerAlpnPick(pS ? pS : &byNone, (u32)server.size(), pC ? pC : &byNone, (u32)client.size());
    if (iAt >= 0) {
        size_t uAt = (size_t)iAt;
        if (uAt >= client.size() || client[uAt] == 0 || client[uAt] > client.size() - uAt - 1)
            abort();
        if (!WellFormed(server.data(), server.size()) || !Holds(server.data(), server.size(), &client[uAt + 1], client[uAt]))
            abort();
        // The pick starts an entry of the offer.
        size_t i = 0;
        while (i < uAt)
            i += 1u + client[i];
        if (i != uAt)
            abort();
    } else if (WellFormed(server.data(), server.size()) && WellFormed(client.data(), client.size())) {
        for (size_t i = 0; i < client.size(); i += 1u + client[i])
            if (Holds(server.data(), server.size(), &client[i + 1], client[i]))
                abort();
    }
    // Null lists are refused.
    if (SSLServerAlpnPick(nullptr, (u32)server.size(), pC ? pC : &byNone, (u32)client.size()) != -1)
        abort();
    return 0;
}
