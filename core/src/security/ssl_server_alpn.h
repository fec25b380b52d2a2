// Server-side ALPN selection for accepted TLS sessions: the server's own list, per session.
#pragma once

#include "security/ssl_trans_interface.h"
#include "zem_types.h"

#define SSL_SERVER_ALPN_MAX  255

// Before the accept: the protocols (wire form, in the server's order of preference) this session may
// select from what the client offers. The first of the server's list the client offers is chosen; none
// offered or none in common: the handshake goes on without ALPN. FALSE on a malformed list.
BOOL Interim_SSLServerOfferAlpn(Ostrix::CSSLTransInterface* pTrans, const u8* pList, u32 dwLen);
// After the accept (or when the session ends): forgets the session's list.
void Interim_SSLServerForgetAlpn(Ostrix::CSSLTransInterface* pTrans);
// The selection of one offer, for tests: the chosen protocol's offset in pClient, or -1.
i32  SSLServerAlpnPick(const u8* pServer, u32 dwServerLen, const u8* pClient, u32 dwClientLen);
