// Interim_* server-link calls: create, close, destroy and send by handle, and
// the accept-slot calls of TCP server links.
#pragma once

#include "server_link_cond.h"
#include "zem_addr.h"
#include "zem_types.h"

// Handle of the new server link, or -1 with the core's last error.
i32  Interim_CreateServerLink(SERVER_LINK_COND* pCond);
// Stops the listening side (StopSever) under the read lock; 0 when not found.
BOOL Interim_CloseServerLink(i32 iLinkHandle);
// Stops and deletes the server link, freeing its handle.
BOOL Interim_DestroyServerLink(i32 iLinkHandle);
// Bytes sent, a value below 1 on failure, -1 when the handle is not found.
i32  Interim_ServerLinkSendData(i32 iLinkHandle, SERVER_LINK_SEND_PARAM* pParam);
// 0 done, -1 when the handle is not found.
i32  Interim_CloseAcceptHandle(i32 iLinkHandle, i32 iAcceptHandle);
i32  Interim_SetInfo(i32 iLinkHandle, i32 iAcceptHandle, u32 dwCommand, void* pBuf, u32 dwBufLen);
// TCP server links: release accept slot iStreamLink.
BOOL Interim_ExitRecvThread(i32 iListenLink, i32 iStreamLink);
// TCP server links: wait until slot iStreamLink's work has ended (bounded,
// logged when the bound passes); TRUE when it ended.
BOOL Interim_WaitRecvThread(i32 iListenLink, i32 iStreamLink);
BOOL Interim_SetPreviewHandle(i32 iListenLink, i32 iStreamLink, i32 iPreviewHandle);
// KVT DTLS server links: close that client's route and session.
BOOL Interim_CloseDTLSClient(i32 iListenLink, ZEM_ADDR_T stPeer);
// TCP server links: listen pause in ms (the listen thread sleeps once).
BOOL Interim_SetListenPause(i32 iListenLink, u32 dwMs);
// The bound local port of a server link (0 when not found).
u16  Interim_GetServerLinkPort(i32 iLinkHandle);
