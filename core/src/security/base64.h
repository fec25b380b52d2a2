// Base64 (RFC 4648, standard alphabet).
#pragma once

#include "zem_types.h"

// MIME form: CR LF after every 80 characters. Characters written (CR LF
// included) or -1; a NUL follows when the buffer has room (not counted).
i32 Base64_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
// One unbroken line (HTTP and WebSocket authentication, SMTP AUTH, the
// WebSocket accept value). Characters written or -1; NUL when room.
i32 Base64_EncodeLine(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
// Unbounded output form: pOut must hold 3 bytes per 4 characters plus one.
// Bytes decoded or -1; a NUL follows.
i32 Base64_Decode(const u8* pIn, i32 iInLen, u8* pOut);
// Bounded by iOutSize: -1 when the bytes (plus the NUL) do not fit.
i32 Base64_DecodeEx(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
