// zlib bound at run time: the table of its entry points and one-shot gzip.
#pragma once

#include <atomic>

#include "zem_types.h"

// The stream record of zlib 1.2.x (LP64 layout of z_stream).
struct ZLIB_STREAM
{
    const u8*     next_in;
    u32           avail_in;
    unsigned long total_in;
    u8*           next_out;
    u32           avail_out;
    unsigned long total_out;
    const char*   msg;
    void*         state;
    void*         zalloc;
    void*         zfree;
    void*         opaque;
    int           data_type;
    unsigned long adler;
    unsigned long reserved;
};
static_assert(sizeof(ZLIB_STREAM) == 112, "ZLIB_STREAM matches z_stream");

#define ZLIB_OK            0
#define ZLIB_STREAM_END    1
#define ZLIB_NO_FLUSH      0
#define ZLIB_FINISH        4
#define ZLIB_GZIP_WBITS    31
#define ZLIB_REQ_VERSION   "1.2.13"
// Result of the gzip calls without a zlib table or library.
#define GZIP_ERR_NO_ZLIB   (-102)

namespace Ostrix {

class CZlibAPI
{
public:
    CZlibAPI();
    ~CZlibAPI();

    BOOL LoadZlib();
    BOOL TryLoadZlib();
    BOOL LoadAPI();
    BOOL IsFunctionExist(void* pFn, const char* pName);
    void PrintVersionInfo(BOOL bRaw);
    BOOL CompareVersion();
    BOOL IsLoaded() const { return m_hZlibCom != 0; }

    unsigned long ZlibCrc32(unsigned long crc, const u8* buf, u32 len, unsigned long tDefault);
    int ZlibDeflateEnd(ZLIB_STREAM* strm, int tDefault);
    int ZlibDeflate(ZLIB_STREAM* strm, int flush, int tDefault);
    int ZlibDeflateInit2(ZLIB_STREAM* strm, int level, int method, int windowBits, int memLevel, int strategy,
                         const char* version, int stream_size, int tDefault);
    const u32* ZlibGetCrcTable(const u32* tDefault);
    const char* ZlibVersion(const char* tDefault);
    int ZlibInflateEnd(ZLIB_STREAM* strm, int tDefault);
    int ZlibInflate(ZLIB_STREAM* strm, int flush, int tDefault);
    int ZlibInflateInit2(ZLIB_STREAM* strm, int windowBits, const char* version, int stream_size, int tDefault);
    int ZlibCompress(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen, int tDefault);
    int ZlibUnCompress(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen, int tDefault);

    // Compares dotted version texts numerically: <0, 0, >0.
    static int CompareVersionText(const char* pA, const char* pB);

    char       m_szCurZlibVersion[256];
    char       m_szCurZlibPath[260];
    ZEM_HANDLE m_hZlibCom;
    unsigned long (*m_fnCrc32)(unsigned long crc, const u8* buf, u32 len);
    int (*m_fnDeflateEnd)(ZLIB_STREAM* strm);
    int (*m_fnDeflate)(ZLIB_STREAM* strm, int flush);
    int (*m_fnDeflateInit2)(ZLIB_STREAM* strm, int level, int method, int windowBits, int memLevel, int strategy,
                            const char* version, int stream_size);
    const u32* (*m_fnGetCrcTable)(void);
    const char* (*m_fnZlibVersion)(void);
    int (*m_fnInflateEnd)(ZLIB_STREAM* strm);
    int (*m_fnInflate)(ZLIB_STREAM* strm, int flush);
    int (*m_fnInflateInit2)(ZLIB_STREAM* strm, int windowBits, const char* version, int stream_size);
    int (*m_fnCompress)(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen);
    int (*m_fnUnCompress)(u8* dest, unsigned long* destLen, const u8* source, unsigned long sourceLen);
    // 1 once the handle and the table are filled (read without the library lock).
    std::atomic<u32> m_bTableReady;
};

} // namespace Ostrix

// One-shot gzip (RFC 1952). Compress: compressed length; -1 bad input, zlib
// error or an output too small for the whole stream; -102 without zlib.
int GzipCompress(const u8* pIn, int iInLen, u8* pOut, int iOutLen);
// One whole gzip stream into pOut: plain length, -1, or -102 without zlib.
int GzipUnCompress(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutLen);
