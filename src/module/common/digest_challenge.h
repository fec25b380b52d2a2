// Reading of HTTP Digest challenges (RFC 7616 section 3.3): the one reader of
// the families that answer a 401 with Digest (the HTTP and WebSocket clients).
#pragma once

#include "zem_types.h"

#define DIGEST_PARAM_FOUND     0
#define DIGEST_PARAM_MISSING   1   // absent, or its quoted value never ends
#define DIGEST_PARAM_TOO_LONG  2   // present, but longer than the buffer

namespace Ostrix {

// The first Digest challenge of pText (a WWW-Authenticate field, with or
// without its name, up to the end of its line): where its parameters begin,
// or NULL when the line holds none.
const char* DigestChallenge_Find(const char* pText);

// Copies the value of the parameter pName (the whole name, matched without
// regard to case) of the challenge whose parameters begin at pParams: a quoted
// string with its escapes undone, or a token. The parameters end at the end of
// the line or where a new scheme starts. DIGEST_PARAM_*; pOut is "" unless found.
u32 DigestChallenge_GetParam(const char* pParams, const char* pName, char* pOut, u32 dwOutLen);

// TRUE when a qop value (a comma-separated list) offers "auth".
BOOL DigestChallenge_OffersAuth(const char* pQop);

} // namespace Ostrix
