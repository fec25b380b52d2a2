// libFuzzer target: SMTP reply scanning (final line, an EHLO keyword, SIZE value), fed whole and in two pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "smtp/smtp_reply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* p = (const char*)pData;
    u32 dwLen = (u32)nSize;
    u32 dwCode = 0;
    BOOL bWhole = SmtpReply_FindFinalLine(p, dwLen, &dwCode);
    if (bWhole && (dwCode > 999)) {
        __builtin_trap();
    }
    // A reply split over two receives reads the same once both are joined,
    // and a prefix never holds a final line the whole lacks.
    if (nSize > 1) {
        u32 dwCut = (u32)(pData[0] % nSize);
        u32 dwPrefixCode = 0;
        if (SmtpReply_FindFinalLine(p, dwCut, &dwPrefixCode) && (!bWhole || dwPrefixCode != dwCode)) {
            __builtin_trap();
        }
    }
    // One keyword per input, chosen by its second byte: each scan walks the
    // whole reply the same way, whichever keyword it looks for.
    static const char* const kKeys[] = {"AUTH", "STARTTLS", "LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"};
    SmtpReply_FindKeyword(p, dwLen, kKeys[nSize > 1 ? pData[1] % 6 : 0]);
    u32 dwSize = 0;
    SmtpReply_GetSize(p, dwLen, &dwSize);
    return 0;
}
