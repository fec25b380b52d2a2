// Fuzz target: character-set conversions between every pair of encoding numbers
// and the UTF-8 checker.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_core.h"
#include "base/utils/char_conv.h"
#include "fuzz_input.h"
#include "pellum_startup.h"

using namespace LanyxFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LanyxFuzz::StartCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Input in(pData, uSize);
    // The remainder keeps both numbers in 0 to 22, so a byte of 25 selects 2, and source and
    // target may be equal.
    u32 dwFrom = in.Byte() % 23;
    u32 dwTo = in.Byte() % 23;
    u32 dwOutLen = in.Word() % 16384;
    std::string sIn = in.Rest();
    // The extra byte gives data() real storage even when dwOutLen is 0; the converter is told only
    // dwOutLen, at most 16383.
    std::vector<u8> vOut(dwOutLen + 1);
    CharEncodeConvert((const u8*)sIn.data(), (u32)sIn.size(), dwFrom, vOut.data(), dwOutLen, dwTo);
    const char* pMsg = nullptr;
    u32 dwBad = 0;
    CheckUTF8((const u8*)sIn.data(), (u32)sIn.size(), &pMsg, &dwBad);
    char szName[CHAR_ENCODE_NAME_SIZE];
    CharEncodeFromIntToChar(dwFrom, szName);
    return 0;
}
