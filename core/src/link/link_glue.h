// What the links read of the core's global object: the chosen local address,
// the bind switch, the global port pools and the port multiplex lists.
#pragma once

#include "link/port_multiplex_list.h"
#include "zem_addr.h"
#include "zem_types.h"

// The chosen local IPv4 text (wildcard "0.0.0.0" when none is chosen); 0 or -1.
i32  LinkGlue_GetLocalIPv4Str(char* pOut16);
// The chosen local IPv6 bytes (wildcard when none); 0 or -1.
i32  LinkGlue_GetLocalIPv6(u8* pOut16);
BOOL LinkGlue_IsEnableBind();
BOOL LinkGlue_IsUseTcpPortPool();
BOOL LinkGlue_IsUseUdpPortPool();
u16  LinkGlue_GetTcpPort(u16 wFamily, BOOL bEven);
u16  LinkGlue_GetUdpPort(u16 wFamily);
// Transport type 0 gives the port back to the TCP pool, else to the UDP pool.
void LinkGlue_ReleasePort(i32 iTransType, u16 wPort);
BOOL LinkGlue_IsPortMultiplex();
BOOL LinkGlue_FindPortList(i32 iTransType, PORT_MULTIPLEX_KEY stKey, u16* pPort);
BOOL LinkGlue_InsertPortList(i32 iTransType, PORT_MULTIPLEX_KEY stKey, u16 wPort);
BOOL LinkGlue_DeletePortList(i32 iTransType, u16 wPort, PORT_MULTIPLEX_KEY stKey, BOOL* pbEmptied);
u32  LinkGlue_GetPortMultiTotalNum(i32 iTransType);

#include "zem_mutex.h"

// MAC of the local interface holding the address (IPv4 in network order, or
// IPv6 bytes when bIPv6); TRUE when found in the core's local address table.
BOOL LinkGlue_GetLocalMac(u8* pMac6, const u8* pIPv6, u32 dwIPv4, BOOL bIPv6);

// The port multiplex key of a remote: its address (IPv4 or IPv6) and port,
// network order.
PORT_MULTIPLEX_KEY Core_MakeRemoteKey(const ZEM_ADDR_T& stRemote);
