// Writing of HTTP Digest answers (RFC 7616 section 3.4): the one writer of the HTTP and WebSocket clients.
#pragma once

#include "zem_types.h"

namespace Ostrix {

// What one answer is made of. pQop is "auth" (the answer with nc and cnonce)
// or "" (the short RFC 2069 form).
struct DIGEST_ANSWER
{
    const char* pAlgorithm;   // "MD5", "SHA-256" or "SM3", without regard to case; written as given
    const char* pUser;
    const char* pRealm;
    const char* pPassword;
    const char* pMethod;
    const char* pUri;
    const char* pNonce;
    const char* pQop;
};

// The lower-case hex digest of dwLen bytes of pText under pAlgorithm into
// pOut (65 bytes). FALSE for another algorithm or a hash that failed (the last
// error is then set, OSTRIX_ERR_RESOURCE unless the hash set one).
BOOL DigestAnswer_Hash(const char* pAlgorithm, const char* pText, u32 dwLen, char pOut[65]);

// The Authorization value answering stAnswer into pOut ("Digest username=...,
// response=..."), with a fresh random cnonce and nc 00000001. FALSE when a
// hash fails or the texts do not fit dwOutLen (OSTRIX_ERR_BUFFER_SMALL).
// The texts holding the password are cleared before it returns.
BOOL DigestAnswer_Write(const DIGEST_ANSWER& stAnswer, char* pOut, u32 dwOutLen);

} // namespace Ostrix
