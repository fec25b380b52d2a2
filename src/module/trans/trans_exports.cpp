// NET_TRANS_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "trans/trans_base.h"
#include "trans/trans_mgr.h"

using Ostrix::CCtrlBusyGuard;
using Ostrix::CTransBase;
using Ostrix::CTransMgr;

#define TRANS_CHECK_INIT(failValue)                         \
    CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());         \
    if (!busyGuard.IsEntered())                             \
        return failValue

namespace {

// Finds the manager, locks the slot (shared with bShared: the member stays,
// other shared calls go on) and runs fn on the member; pName names the export
// in the failure lines.
template <class F>
i32 WithMember(i32 iHandle, const char* pName, F fn, BOOL bShared = FALSE)
{
    CTransMgr* pMgr = GetTransMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "%s, NULL == pMgr", pName);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (!(bShared ? pMgr->ReadLockMember(iHandle) : pMgr->LockMember(iHandle))) {
        Log_Write(LOG_LEVEL_ERR, "%s, lHandle[%d]", pName, iHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iRet = -1;
    auto* pTrans = (CTransBase*)pMgr->GetMember(iHandle);
    if (pTrans == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "%s, NULL == pTransBase", pName);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
    } else {
        iRet = fn(pTrans);
    }
    if (bShared) {
        pMgr->ReadUnlockMember(iHandle);
    } else {
        pMgr->UnlockMember(iHandle);
    }
    return iRet;
}

} // namespace

LANYX_EXPORT int NET_TRANS_Create(const NET_TRANS_PARAM* pTransParam)
{
    TRANS_CHECK_INIT(-1);
    if (pTransParam == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Create, pTransParam == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pTransParam->byType == TRANS_TERMINAL_SERVER_LINK) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Create, pTransParam->byType == TRANS_TERMINAL_SERVER_LINK");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    CTransMgr* pMgr = GetTransMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Create, NULL == pTransMgr");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    NET_TRANS_PARAM stParam = *pTransParam;
    // byRes carries the library's own marks on accepted connections only.
    memset(stParam.byRes, 0, sizeof(stParam.byRes));
    i32 iHandle = pMgr->AllocIndex2((uintptr_t)&stParam, &stParam);
    if (iHandle == SDK_INVALID_ID) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Create, iHandle == SDK_INVALID_ID");
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT BOOL NET_TRANS_Destroy(int lHandle)
{
    TRANS_CHECK_INIT(FALSE);
    CTransMgr* pMgr = GetTransMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Destroy, pMgr == NULL");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!pMgr->FreeIndex(lHandle, TRUE)) {
        Log_Write(LOG_LEVEL_ERR, "NET_TRANS_Destroy, lHandle[%d]", lHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

LANYX_EXPORT int NET_TRANS_Send(int lHandle, NET_TRANS_SEND_PARAM* pSendParam, NET_TRANS_PEER* pPeer)
{
    TRANS_CHECK_INIT(-1);
    i32 iRet = WithMember(lHandle, "NET_TRANS_Send", [&](CTransBase* p) {
        zem::zem_guard guard(p->SendLock());
        return p->Send(pSendParam, pPeer);
    }, TRUE);
    if (iRet > 0)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_Recv(int lHandle, NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer)
{
    TRANS_CHECK_INIT(-1);
    i32 iRet = WithMember(lHandle, "NET_TRANS_Recv", [&](CTransBase* p) {
        zem::zem_guard guard(p->RecvLock());
        return p->Recv(pRecvParam, pPeer);
    }, TRUE);
    if (iRet > 0)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_GetSocket(int lHandle)
{
    TRANS_CHECK_INIT(-1);
    i32 iRet = WithMember(lHandle, "NET_TRANS_GetSocket", [&](CTransBase* p) { return p->GetSocket(); });
    if (iRet != -1)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_Accept(int lHandle, NET_TRANS_PEER* pPeer, unsigned int dwTimeout)
{
    TRANS_CHECK_INIT(-1);
    i32 iRet = WithMember(lHandle, "NET_TRANS_Accept", [&](CTransBase* p) {
        return p->GetType() == TRANS_TYPE_SERVER ? p->Accept(pPeer, dwTimeout) : -1;
    });
    if (iRet != -1)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}
