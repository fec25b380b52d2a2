// The peers of the TCP connections accepted on one listening address, read
// from the system's connection table (/proc/net/tcp, /proc/net/tcp6).
#pragma once

#include <vector>

#include "zem_types.h"

struct SIP_TCP_PEER
{
    char szHost[48];   // address text, IPv6 without brackets
    u16  wPort;
};

// Peers of the connections in pTable (the text of one table) whose local end
// is pLocalIp:wLocalPort (any local address for the any-address), the
// listening socket itself left out.
void SipParseTcpTable(const char* pTable, const char* pLocalIp, u16 wLocalPort, std::vector<SIP_TCP_PEER>& vOut);
// The same from the system's table of pLocalIp's family; FALSE when it cannot
// be read.
BOOL SipListAcceptedPeers(const char* pLocalIp, u16 wLocalPort, std::vector<SIP_TCP_PEER>& vOut);
