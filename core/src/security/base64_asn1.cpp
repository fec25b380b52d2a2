// Base64 (RFC 4648) and the ASN.1 OCTET STRING wrapping.
#include <cstring>

#include "security/base64.h"
#include "security/crypto_asn1.h"
#include "log_write.h"
#include "security/ssl_trans_interface.h"

namespace {

const char s_szAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of a character; 0 for any character outside the alphabet.
u8 DecodeChar(u8 c)
{
    if (c >= 'A' && c <= 'Z')
        return (u8)(c - 'A');
    if (c >= 'a' && c <= 'z')
        return (u8)(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return (u8)(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

i32 Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize, BOOL bBreak)
{
    if (pIn == nullptr || pOut == nullptr || iInLen <= 0 || iOutSize < 0)
        return -1;
    i32 iPos = 0;
    i32 iLine = 0;
    i32 i = 0;
    for (; i + 3 <= iInLen; i += 3)
    {
        if (iOutSize - iPos < 4)
            return -1;
        u32 v = ((u32)pIn[i] << 16) | ((u32)pIn[i + 1] << 8) | pIn[i + 2];
        pOut[iPos++] = (u8)s_szAlphabet[(v >> 18) & 0x3F];
        pOut[iPos++] = (u8)s_szAlphabet[(v >> 12) & 0x3F];
        pOut[iPos++] = (u8)s_szAlphabet[(v >> 6) & 0x3F];
        pOut[iPos++] = (u8)s_szAlphabet[v & 0x3F];
        iLine += 4;
        if (bBreak && iLine > 76)
        {
            if (iOutSize - iPos < 2)
                return -1;
            pOut[iPos++] = '\r';
            pOut[iPos++] = '\n';
            iLine = 0;
        }
    }
    i32 iRest = iInLen - i;
    if (iRest > 0)
    {
        if (iOutSize - iPos < 4)
            return -1;
        u32 v = (u32)pIn[i] << 16;
        if (iRest == 2)
            v |= (u32)pIn[i + 1] << 8;
        pOut[iPos++] = (u8)s_szAlphabet[(v >> 18) & 0x3F];
        pOut[iPos++] = (u8)s_szAlphabet[(v >> 12) & 0x3F];
        pOut[iPos++] = iRest == 2 ? (u8)s_szAlphabet[(v >> 6) & 0x3F] : (u8)'=';
        pOut[iPos++] = '=';
    }
    if (iPos < iOutSize)
        pOut[iPos] = '\0';
    return iPos;
}

// iOutSize < 0: unbounded output (the caller sized it).
i32 Decode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    if (pIn == nullptr || pOut == nullptr || iInLen <= 0)
        return -1;
    i32 iPos = 0;
    i32 iOut = 0;
    while (iPos < iInLen)
    {
        if (pIn[iPos] == '\r' || pIn[iPos] == '\n')
        {
            ++iPos;
            continue;
        }
        // A group never reads past the input: missing characters count as "=".
        u8 c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = (iPos + k < iInLen) ? pIn[iPos + k] : (u8)'=';
        i32 iBytes = 1 + (c[2] != '=') + (c[2] != '=' && c[3] != '=');
        if (iOutSize >= 0 && iOut + iBytes > iOutSize)
            return -1;
        u32 v = ((u32)DecodeChar(c[0]) << 18) | ((u32)DecodeChar(c[1]) << 12) |
                ((u32)(c[2] == '=' ? 0 : DecodeChar(c[2])) << 6) | (u32)(c[3] == '=' ? 0 : DecodeChar(c[3]));
        pOut[iOut++] = (u8)(v >> 16);
        if (iBytes > 1)
            pOut[iOut++] = (u8)(v >> 8);
        if (iBytes > 2)
            pOut[iOut++] = (u8)v;
        iPos += 4;
    }
    if (iOutSize >= 0 && iOut >= iOutSize)
        return -1;
    pOut[iOut] = '\0';
    return iOut;
}

} // namespace

i32 Base64_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return Encode(pIn, iInLen, pOut, iOutSize, TRUE);
}

i32 Base64_EncodeLine(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    return Encode(pIn, iInLen, pOut, iOutSize, FALSE);
}

i32 Base64_Decode(const u8* pIn, i32 iInLen, u8* pOut)
{
    return Decode(pIn, iInLen, pOut, -1);
}

i32 Base64_DecodeEx(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    if (iOutSize < 1)
        return -1;
    return Decode(pIn, iInLen, pOut, iOutSize);
}

i32 ASN1_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    if (pIn == nullptr || pOut == nullptr || iInLen < 1 || iOutSize < 1)
        return -1;
    if (iOutSize < 4)
        return -1;
    Ostrix::CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "ASN1_Encode Failed");
        return -1;
    }
    i32 n = pTrans->SSLTrans_OctetStringEncode(pIn, iInLen, pOut + 2, iOutSize - 4);
    Interim_DestroySSLTrans(pTrans);
    if (n < 1)
        return -1;
    pOut[0] = 0x30;
    pOut[1] = 0x80;
    pOut[2 + n] = 0x00;
    pOut[3 + n] = 0x00;
    return n + 4;
}

i32 ASN1_Decode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize)
{
    if (pIn == nullptr || pOut == nullptr || iInLen < 1 || iOutSize < 1)
        return -1;
    Ostrix::CSSLTransInterface* pTrans = Interim_CreateSSLTransEx(0);
    if (pTrans == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "ASN1_Decode Failed");
        return -1;
    }
    i32 iRet = -1;
    if (pIn[0] == 0x04)
        iRet = pTrans->SSLTrans_OctetStringDecode(pIn, iInLen, pOut, iOutSize);
    else if (iInLen >= 4 && pIn[0] == 0x30 && pIn[1] == 0x80 && pIn[iInLen - 2] == 0x00 && pIn[iInLen - 1] == 0x00)
        iRet = pTrans->SSLTrans_OctetStringDecode(pIn + 2, iInLen - 4, pOut, iOutSize);
    Interim_DestroySSLTrans(pTrans);
    return iRet;
}
