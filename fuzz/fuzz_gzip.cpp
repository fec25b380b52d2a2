// Fuzz target: the gzip and zlib inflate wrappers (one-shot gzip, zlib-format
// uncompress, and the table's inflate in gzip, zlib, raw and automatic forms).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_core.h"
#include "fuzz_input.h"
#include "pellum_crypto.h"
#include "pellum_startup.h"
#include "security/zlib_api.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    // Checked once here because the target calls through the table without testing the pointer
    // again.
    if (GetZlibAPI() == nullptr || !GetZlibAPI()->IsLoaded())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u8 byForm = in.Byte();
    // Gives 1 to 65536, so the buffer is never empty.
    u32 dwOutLen = 1 + (u32)in.Word() % 65536;
    std::string sIn = in.Rest();
    std::vector<u8> vOut(dwOutLen);
    const u8* pIn = (const u8*)sIn.data();
    GzipUnCompress(pIn, (u32)sIn.size(), vOut.data(), dwOutLen);
    Pellum_UnCompress(pIn, (u32)sIn.size(), vOut.data(), dwOutLen);
    Pellum_ZlibUnCompress(pIn, (u32)sIn.size(), vOut.data(), dwOutLen);

    // Streamed inflate in pieces of the output buffer.
    static const int s_iBits[4] = {31, 15, -15, 47};
    Ostrix::CZlibAPI* pZlib = GetZlibAPI();
    ZLIB_STREAM strm;
    memset(&strm, 0, sizeof(strm));
    strm.next_in = pIn;
    strm.avail_in = (u32)sIn.size();
    // The low two bits of byForm choose the format and the other six the step: byForm 10 gives
    // index 2, raw deflate (-15), and a step of 3. A failed init leaves no stream to end, hence
    // the plain return.
    if (pZlib->ZlibInflateInit2(&strm, s_iBits[byForm & 3], ZLIB_REQ_VERSION, (int)sizeof(strm), -1) != ZLIB_OK)
        return 0;
    u32 dwStep = 1 + (byForm >> 2);
    // The cap bounds the work on input that expands enormously: a round yields at most 64 bytes.
    for (int i = 0; i < 100000; ++i)
    {
        // Each round overwrites the same buffer from its start; the input position carries on
        // inside strm.
        strm.next_out = vOut.data();
        strm.avail_out = dwStep < dwOutLen ? dwStep : dwOutLen;
        int r = pZlib->ZlibInflate(&strm, ZLIB_NO_FLUSH, -1);
        if (r != ZLIB_OK)
            break;
        // With the input used up, a full output piece may still have more behind it, so only
        // unused room ends the loop.
        if (strm.avail_in == 0 && strm.avail_out != 0)
            break;
    }
    pZlib->ZlibInflateEnd(&strm, -1);
    return 0;
}
