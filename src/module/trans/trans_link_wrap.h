// Hands a connected TCP socket to a long link that receives on a thread of
// its own (asynchronous client and accepted sessions).
#pragma once

#include "QZLanyx.h"
#include "link_cond.h"
#include "long_link.h"
#include "zem_types.h"

namespace Ostrix {

// Wraps the socket (the link owns it once HasCreateLink is TRUE); with
// bStartRecv the receive thread starts at once, else TransStartRecv starts it.
BOOL TransWrapSocket(CLongLinkPrivate& rLink, ZEM_SOCKET s, const NET_TRANS_PARAM* p, LONG_LINK_DATA_CB fnCB, void* pUser,
                     BOOL bStartRecv);
BOOL TransStartRecv(CLongLinkPrivate& rLink, LONG_LINK_DATA_CB fnCB, void* pUser);
// The link record of a connected TCP socket with the record's time-outs.
void TransSocketLinkCond(LINK_COND_EX* pCond, ZEM_SOCKET s, const NET_TRANS_PARAM* p);
// Sends on the connected socket the long link receives on: the bytes handed
// to the system within the time-out (0: the record's send time-out, else
// 5000 ms), or -1 when none could be.
i32 TransSendConnected(ZEM_SOCKET s, const NET_TRANS_SEND_PARAM* pSend, const NET_TRANS_PARAM* p);

} // namespace Ostrix
