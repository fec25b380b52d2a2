// Fuzz target: Base64, hex and ASN.1 readers with output buffers of every size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "security/base64.h"
#include "base/utils/core_utils.h"
#include "security/crypto_asn1.h"
#include "fuzz_input.h"
#include "pellum_memory_text.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    u32 dwOutLen = in.Word() % 8192;
    std::string sIn = in.Rest();
    const u8* pIn = (const u8*)sIn.data();
    i32 iLen = (i32)sIn.size();

    // Base64: the unbounded form gets its documented room, the bounded form any size.
    std::vector<u8> vBig((size_t)iLen / 4 * 3 + 4);
    Base64_Decode(pIn, iLen, vBig.data());
    std::vector<u8> vOut(dwOutLen + 1);
    Base64_DecodeEx(pIn, iLen, vOut.data(), (i32)dwOutLen);

    HexStringToByteArray(sIn.c_str(), (u32)sIn.size(), vOut.data(), dwOutLen);
    Pellum_HexStringToByteArray(sIn.c_str(), (u32)sIn.size(), vOut.data(), dwOutLen);

    ASN1_Decode(pIn, iLen, vOut.data(), (i32)dwOutLen);
    return 0;
}
