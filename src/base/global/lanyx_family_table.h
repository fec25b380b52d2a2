// The family table: one line per entry a family keeps in the library frame
// (a session manager or a run-time library's entry-point table), the
// descriptor each family defines for its entry, and the slot that holds it.
//
// The frame never names a family's code: a family's getter hands its
// descriptor to the frame on each call, the frame makes the entry from it on
// first use and, at the last release, destroys every entry through the
// descriptor recorded at creation, in the order of the table.
#pragma once

#include <atomic>

#include "zem_types.h"

// Entries in release order (the last LANYX_Fini destroys them top to bottom):
// sessions that give resources back to another entry come before it, an
// entry-point table after the manager whose sessions call through it; a
// server table that closes its servers' sessions itself comes before theirs
// (the RTSP servers, whose accept threads make sessions until they stop).
#define LANYX_FAMILY_TABLE(X)  \
    X(UBootServerMgr)          \
    X(TFTPServerMgr)           \
    X(FtpClientMgr)            \
    X(SmtpClientMgr)           \
    X(WebsocketClientMgr)      \
    X(WebsocketListenMgr)      \
    X(WebsocketServerMgr)      \
    X(HttpClientMgr)           \
    X(HttpListenMgr)           \
    X(HttpServerMgr)           \
    X(H2ClientMgr)             \
    X(TransMgr)                \
    X(KvtServerMgr)            \
    X(KvtFuncTable)            \
    X(SipMgr)                  \
    X(SipFuncTable)            \
    X(RtspServerMgr)           \
    X(RtspSessionMgr)          \
    X(RtpSessionMgr)           \
    X(DomvoPushMgr)            \
    X(UdtpMgr)

namespace Ostrix {

// Slot of each entry: LANYX_FAMILY_<Name>.
enum LANYX_FAMILY_ID : u32
{
#define LANYX_FAMILY_ENUM_ITEM(Name) LANYX_FAMILY_##Name,
    LANYX_FAMILY_TABLE(LANYX_FAMILY_ENUM_ITEM)
#undef LANYX_FAMILY_ENUM_ITEM
    LANYX_FAMILY_COUNT
};

// A family's entry: its name in the table, its slot, the capacity handed to
// its creator, the creator (under the frame's init mutex; NULL when the entry
// cannot be made, with the last error it sets) and the destroyer.
struct LANYX_FAMILY_DESC
{
    const char*     pszName;
    LANYX_FAMILY_ID eId;
    u32             dwCapacity;
    void* (*pfnCreate)(u32 dwCapacity);
    void (*pfnDestroy)(void* pObj);
};

// Name of slot eId in the table, NULL outside it.
const char* LanyxFamilyName(u32 eId);

// One entry: the object (published with release order, read with acquire
// order) and the descriptor it was made from.
struct LANYX_FAMILY_SLOT
{
    void* pObj = nullptr;
    const LANYX_FAMILY_DESC* pDesc = nullptr;

    void* Load() const { return std::atomic_ref(pObj).load(std::memory_order_acquire); }
    void Publish(void* p) { std::atomic_ref(pObj).store(p, std::memory_order_release); }
};

} // namespace Ostrix
