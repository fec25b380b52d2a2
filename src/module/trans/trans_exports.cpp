// NET_TRANS_* exports.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"
#include "trans/trans_base.h"
#include "trans/trans_mgr.h"

using Ostrix::CTransBase;
using Ostrix::CTransMgr;
using Ostrix::CallSession;
using Ostrix::CallStep;
using Ostrix::LockKind;

namespace {

// A shared (read) lock keeps the member and lets other shared calls go on.
using CTransCall = Ostrix::CSessionCallRules<CTransMgr, CTransBase, &GetTransMgr,
                                              Ostrix::SessionCallCodes{.dwNoManager = OSTRIX_ERR_NO_MEMBER, .dwLock = OSTRIX_ERR_INVALID_PARAM}>;

// The failure lines, naming the export.
struct CTransCallLine
{
    const char* pName;
    i32 iHandle;
    void operator()(CallStep eStep) const
    {
        if (eStep == CallStep::NoManager) {
            Log_Write(LOG_LEVEL_ERR, "%s, NULL == pMgr", pName);
        } else if (eStep == CallStep::Lock) {
            Log_Write(LOG_LEVEL_ERR, "%s, lHandle[%d]", pName, iHandle);
        } else if (eStep == CallStep::NoSession) {
            Log_Write(LOG_LEVEL_ERR, "%s, NULL == pTransBase", pName);
        }
    }
};

} // namespace

LANYX_EXPORT int NET_TRANS_Create(const NET_TRANS_PARAM* pTransParam)
{
    LANYX_CHECK_INIT(-1);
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
    LANYX_CHECK_INIT(FALSE);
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
    LANYX_CHECK_INIT(-1);
    i32 iRet = CallSession<CTransCall, i32>(lHandle, LockKind::Read, -1, [&](CTransBase* p) {
        zem::zem_guard guard(p->SendLock());
        return p->Send(pSendParam, pPeer);
    }, CTransCallLine{"NET_TRANS_Send", lHandle});
    if (iRet > 0)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_Recv(int lHandle, NET_TRANS_RECV_PARAM* pRecvParam, NET_TRANS_PEER* pPeer)
{
    LANYX_CHECK_INIT(-1);
    i32 iRet = CallSession<CTransCall, i32>(lHandle, LockKind::Read, -1, [&](CTransBase* p) {
        zem::zem_guard guard(p->RecvLock());
        return p->Recv(pRecvParam, pPeer);
    }, CTransCallLine{"NET_TRANS_Recv", lHandle});
    if (iRet > 0)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_GetSocket(int lHandle)
{
    LANYX_CHECK_INIT(-1);
    i32 iRet = CallSession<CTransCall, i32>(lHandle, LockKind::Write, -1, [&](CTransBase* p) { return p->GetSocket(); },
                                            CTransCallLine{"NET_TRANS_GetSocket", lHandle});
    if (iRet != -1)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}

LANYX_EXPORT int NET_TRANS_Accept(int lHandle, NET_TRANS_PEER* pPeer, unsigned int dwTimeout)
{
    LANYX_CHECK_INIT(-1);
    i32 iRet = CallSession<CTransCall, i32>(lHandle, LockKind::Write, -1, [&](CTransBase* p) {
        return p->GetType() == TRANS_TYPE_SERVER ? p->Accept(pPeer, dwTimeout) : -1;
    }, CTransCallLine{"NET_TRANS_Accept", lHandle});
    if (iRet != -1)
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iRet;
}
