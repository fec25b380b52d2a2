// Character-set conversion through a run-time loaded iconv (libiconv, else the C
// library's iconv), or through the host's own conversion function when registered.
#pragma once

#include "zem_types.h"

// Encoding numbers.
#define CHAR_ENCODE_GB18030     1
#define CHAR_ENCODE_GBK         2
#define CHAR_ENCODE_BIG5        3
#define CHAR_ENCODE_SHIFT_JIS   4
#define CHAR_ENCODE_EUC_KR      5
#define CHAR_ENCODE_UTF8        6
#define CHAR_ENCODE_ISO8859_1   7
#define CHAR_ENCODE_ISO8859_15  21
#define CHAR_ENCODE_NAME_SIZE   100

typedef void* (*CHAR_ICONV_OPEN)(const char* pToCode, const char* pFromCode);
typedef size_t (*CHAR_ICONV)(void* cd, char** ppIn, size_t* pInLeft, char** ppOut, size_t* pOutLeft);
typedef int (*CHAR_ICONV_CLOSE)(void* cd);

namespace Ostrix {

class CCharIConv
{
public:
    CCharIConv();
    virtual ~CCharIConv();
    CCharIConv(const CCharIConv&) = delete;
    CCharIConv& operator=(const CCharIConv&) = delete;

    static BOOL LoadLib();
    static BOOL UnloadLib();
    static BOOL IsLoaded();
    // Whether the entry points come from libiconv (FALSE: the C library's iconv).
    static BOOL IsLibiconv();

    BOOL Open(const char* pToName, const char* pFromName);
    i32  Convert(const u8** ppIn, u32* pInLeft, u8** ppOut, u32* pOutLeft);
    void Close();

private:
    void* m_cd;     // (void*)-1 when none
};

} // namespace Ostrix

BOOL CharEncodeFromIntToChar(u32 dwEncodeType, char* pName);
BOOL CharEncodeConvert(const u8* pInput, u32 dwInputLen, u32 dwInEncodeType, u8* pOutput,
                       u32 dwOutSize, u32 dwOutEncodeType);
// Offset of the first ill-formed sequence; 0 with *ppszMsg NULL and *pdwBadByte 0
// when the buffer is well-formed UTF-8.
u32 CheckUTF8(const u8* pData, u32 dwLen, const char** ppszMsg, u32* pdwBadByte);
