// Small text checks of the library frame.
#pragma once

#include "zem_types.h"

// TRUE when n is not 0 and each of the n characters is a hex digit.
BOOL Utils_IsHexString(const char* pText, u32 n);
// TRUE when the chunked body in the buffer (from its first chunk-size line)
// is complete: the last chunk and the end of its trailer section are in the
// dwLen bytes. FALSE when more bytes are needed or the coding is malformed.
BOOL Utils_IsChunkedBodyComplete(const char* pBody, u32 dwLen);
