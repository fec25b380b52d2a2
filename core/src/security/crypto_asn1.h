// A byte string in a DER OCTET STRING inside an indefinite-length SEQUENCE.
#pragma once

#include "zem_types.h"

// Wrapping length (n + 4) or -1.
i32 ASN1_Encode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
// Contents length or -1; accepts the wrapping and a plain OCTET STRING.
i32 ASN1_Decode(const u8* pIn, i32 iInLen, u8* pOut, i32 iOutSize);
