// Secure-link managers.
#include "securelink/secure_link_mgr.h"

#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "securelink/secure_link_listen.h"
#include "securelink/secure_server_session.h"

namespace Ostrix {

CSecureLinkListenMgr::CSecureLinkListenMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum) {}

CSecureLinkListenMgr::~CSecureLinkListenMgr()
{
    for (u32 i = 0; i < GetTotalNum(); i++)
    {
        if (GetMember((i32)i) != nullptr)
            FreeIndex((i32)i, TRUE);
    }
}

BOOL CSecureLinkListenMgr::CheckResource()
{
    return CMemberMgrBase::CheckResource();
}

// Listeners come one by one from the core heap.
CMemberBase* CSecureLinkListenMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CSecureLinkListenSession* p = new (-1) CSecureLinkListenSession();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureLinkListenMgr::NewMemoryObject, new CSecureLinkListenSession exception!!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CSecureLinkListenMgr::Create(SECURE_CREATE_PARAM* pParam)
{
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    return AllocIndex2((uintptr_t)pParam, pParam);
}

BOOL CSecureLinkListenMgr::Destroy(i32 iSecureListenHandle)
{
    const BOOL bRet = FreeIndex(iSecureListenHandle, TRUE);
    Log_Write(LOG_LEVEL_INF, "CSecureLinkListenMgr::Destroy Finish, iSecureListenHandle[%d], bRet[%d]",
              iSecureListenHandle, bRet);
    return bRet;
}

CSecureServerLinkMgr::CSecureServerLinkMgr(u32 dwTotalNum) : CMemberMgrBase(dwTotalNum), m_bInitSucc(FALSE)
{
    m_bInitSucc = CreateMemoryPool((u32)sizeof(CSecureServerLinkSession), 16, 0, 0, 0);
    if (!m_bInitSucc)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::CSecureServerLinkMgr, CreateMemoryPool Failed, dwTotalNum[%d]",
                  dwTotalNum);
        return;
    }
    Log_Write(LOG_LEVEL_DBG, "CSecureServerLinkMgr::CSecureServerLinkMgr, CreateMemoryPool SUCC, MemPoolIndex[%d]",
              GetMemPoolIndex());
}

CSecureServerLinkMgr::~CSecureServerLinkMgr()
{
    for (u32 i = 0; i < GetTotalNum(); i++)
    {
        if (GetMember((i32)i) != nullptr)
            FreeIndex((i32)i, TRUE);
    }
}

BOOL CSecureServerLinkMgr::CheckResource()
{
    if (!CMemberMgrBase::CheckResource() || !m_bInitSucc)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::CheckResource, Failed, m_bInitSucc[%d]", m_bInitSucc);
        return FALSE;
    }
    return TRUE;
}

CMemberBase* CSecureServerLinkMgr::NewMemoryObject(uintptr_t dwCond)
{
    (void)dwCond;
    CSecureServerLinkSession* p = new (GetMemPoolIndex()) CSecureServerLinkSession();
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::NewMemoryObject, new CSecureServerLinkSession Failed!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    }
    return p;
}

i32 CSecureServerLinkMgr::Create(SECURE_SERVER_LINK_PARAM* pLinkParam)
{
    if (pLinkParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::Create, NULL == pLinkParam");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    return AllocIndex2((uintptr_t)pLinkParam, pLinkParam);
}

BOOL CSecureServerLinkMgr::Destroy(i32 iSecureHandle)
{
    const BOOL bRet = FreeIndex(iSecureHandle, TRUE);
    Log_WriteTrace(7, "[%d]CSecureServerLinkMgr::Destroy, iSecureHandle[%d], bRet[%d]", iSecureHandle, iSecureHandle,
                   bRet);
    return bRet;
}

BOOL CSecureServerLinkMgr::IsHalfOpen(i32 iSecureHandle)
{
    if (!ReadLockMember(iSecureHandle))
        return FALSE;
    CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(GetMember(iSecureHandle));
    BOOL bHalf = p != nullptr && !p->IsOpened();
    ReadUnlockMember(iSecureHandle);
    return bHalf;
}

i32 CSecureServerLinkMgr::InputData(i32 iSecureHandle, SERVER_LINK_MSG* pRecvData, u32 dwRes)
{
    if (pRecvData == nullptr || pRecvData->pData == nullptr)
    {
        Log_WriteTrace(7, "CSecureServerLinkMgr::InputData, Invalid Param, pRecvData[0x%lX], iSecureHandle[%d]",
                       LogPtr(pRecvData), iSecureHandle);
        return ENUM_PROCDATA_PARAM_ERROR;
    }
    if (!ReadLockMember(iSecureHandle))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "CSecureServerLinkMgr::InputData, ReadLockMember Failed, iSecureHandle[%d], dwSequence[0x%X], "
                  "Addr[%s:%d]",
                  iSecureHandle, pRecvData->dwMessageID, pRecvData->szPeerIP, pRecvData->wPeerPort);
        return ENUM_PROCDATA_SUCC;
    }
    CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(GetMember(iSecureHandle));
    i32 iRet = ENUM_PROCDATA_PARAM_ERROR;
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR,
                  "CSecureServerLinkMgr::InputData, GetMember Failed, iSecureHandle[%d], dwSequence[0x%X], Addr[%s:%d]",
                  iSecureHandle, pRecvData->dwMessageID, pRecvData->szPeerIP, pRecvData->wPeerPort);
    else
        iRet = p->InputData(pRecvData, dwRes);
    ReadUnlockMember(iSecureHandle);
    return iRet;
}

BOOL CSecureServerLinkMgr::SetDataCB(i32 iSecureHandle, SECURE_RECV_DATA_CB fnDataCB)
{
    if (!ReadLockMember(iSecureHandle))
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::SetDataCB, ReadLockMember Failed, iSecureHandle[%d]",
                  iSecureHandle);
        return FALSE;
    }
    CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(GetMember(iSecureHandle));
    BOOL bRet = FALSE;
    if (p == nullptr)
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::SetDataCB, GetMember Failed, iSecureHandle[%d]", iSecureHandle);
    else if (!(bRet = p->SetDataCB(fnDataCB)))
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::SetDataCB, SetDataCB Failed, iSecureHandle[%d]", iSecureHandle);
    ReadUnlockMember(iSecureHandle);
    return bRet;
}

BOOL CSecureServerLinkMgr::ForceStopByLinkHandle(i32 iSecureListenHandle)
{
    if (!CheckResource())
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkMgr::ForceStopByLinkHandle, CheckResource Failed, "
                  "iSecureListenHandle[%d]", iSecureListenHandle);
        return FALSE;
    }
    for (u32 i = 0; i < GetTotalNum(); i++)
    {
        if (!LockMember((i32)i))
            continue;
        CMemberBase* pMember = GetMember((i32)i);
        CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(pMember);
        if (pMember != nullptr && p == nullptr)
            Log_Write(LOG_LEVEL_ERR,
                      "CSecureServerLinkMgr::ForceStopByLinkHandle, Assert, pMember[0x%lX], iSecureHandle[%d], "
                      "iSecureListenHandle[%d]",
                      LogPtr(pMember), (i32)i, iSecureListenHandle);
        else if (p != nullptr && p->GetListenHandle() == iSecureListenHandle)
        {
            Log_Write(LOG_LEVEL_DBG, "CSecureServerLinkMgr::ForceStopByLinkHandle, Stop, iSecureHandle[%d], "
                      "iSecureListenHandle[%d]", (i32)i, iSecureListenHandle);
            p->Stop();
        }
        UnlockMember((i32)i);
    }
    return TRUE;
}

void CSecureServerLinkMgr::ForgetQWUDP(i32 iSecureHandle)
{
    if (!ReadLockMember(iSecureHandle))
        return;
    CSecureServerLinkSession* p = dynamic_cast<CSecureServerLinkSession*>(GetMember(iSecureHandle));
    if (p != nullptr)
        p->ForgetQWUDP();
    ReadUnlockMember(iSecureHandle);
}

} // namespace Ostrix
