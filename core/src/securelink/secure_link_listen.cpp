// Secure-link listener: endpoint, peer table, session creation and sweep.
#include "securelink/secure_link_listen.h"

#include <cstring>
#include <initializer_list>

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "qwudp/qwudp_api.h"
#include "qwudp/qwudp_conn.h"
#include "securelink/secure_link_mgr.h"
#include "zem_error.h"
#include "zem_sysutil.h"
#include "zem_thread.h"
#include "zem_time.h"

#define SECURE_SWEEP_STACK     0x40000
#define SECURE_SWEEP_STEP_MS   50

namespace Ostrix {

namespace {

CSecureServerLinkMgr* SessionMgr()
{
    return GetCoreGlobalCtrl()->GetSecureLinkMgr();
}

// A tick that is never 0 (0 marks "never").
u32 NowTick()
{
    const u32 dwNow = ZEM_GetTimeTick();
    return dwNow == 0 ? 1 : dwNow;
}

// The connection still runs: it exists and has not ended.
BOOL ConnectionAlive(i32 iQWUDPHandle)
{
    CRWGuard oGuard(iQWUDPHandle);
    CQWUdp* pConn = oGuard.IsLocked() ? QWUDP_GetMember<CQWUdp>(iQWUDPHandle) : nullptr;
    return pConn != nullptr && !pConn->IsFin();
}

} // namespace

CSecureLinkListenSession::CSecureLinkListenSession()
    : m_fnDataCB(nullptr), m_pUserData(nullptr), m_iQWUDPListenHandle(-1), m_arrayLinkInfo(nullptr),
      m_bMutexCreated(FALSE), m_dwSweepAt(0), m_bSweepAtSet(FALSE), m_hSweepThread(0), m_bSweepExit(FALSE)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    memset(&m_hMutex, 0, sizeof(m_hMutex));
}

CSecureLinkListenSession::~CSecureLinkListenSession()
{
    CleanParam();
}

BOOL CSecureLinkListenSession::Start(void* pParams)
{
    const i32 h = GetIndex();
    if (pParams == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, NULL == pParams", h);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_stParam, pParams, sizeof(m_stParam));
    QWUDP_CREATE_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.iAf = m_stParam.iAddressType == 1 ? 23 : 2;
    stCond.enumType = ENUM_QWUDP_TYPE_COMMAND;
    stCond.enumMode = ENUM_QWUDP_MODE_SERVER;
    m_iQWUDPListenHandle.store(COM_QWUDP_Create(&stCond));
    if (m_iQWUDPListenHandle.load() == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, COM_QWUDP_Create Failed", h);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    const u32 dwTableSize = (u32)sizeof(SECURE_LINK_INFO) * SECURE_LINK_TABLE_NUM;
    m_arrayLinkInfo = (SECURE_LINK_INFO*)Memory_NewArray(dwTableSize);
    if (m_arrayLinkInfo == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, New m_arrayLinkInfo Failed", h);
        CleanParam();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(m_arrayLinkInfo, 0, dwTableSize);
    for (u32 i = 0; i < SECURE_LINK_TABLE_NUM; i++)
        m_arrayLinkInfo[i].iQWUDPHandle = -1;
    if (ZEM_MutexCreate(&m_hMutex) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, ZEM_MutexCreate Failed, syserror[%d]", h,
                  ZEM_GetSystemLastError());
        CleanParam();
        return FALSE;
    }
    m_bMutexCreated = TRUE;
    if (!COM_QWUDP_Listen(m_iQWUDPListenHandle.load(), this, QWUDPRecvDataCallback))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, COM_QWUDP_Listen Failed, m_iQWUDPListenHandle[%d]",
                  h, m_iQWUDPListenHandle.load());
        CleanParam();
        return FALSE;
    }
    if (!StartSweepThread())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::Start, Sweep Thread Failed, syserror[%d]", h,
                  ZEM_GetSystemLastError());
        CleanParam();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CSecureLinkListenSession::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::Stop", GetIndex());
    return CleanParam();
}

BOOL CSecureLinkListenSession::StartSweepThread()
{
    m_bSweepExit.store(FALSE);
    m_hSweepThread = ZEM_Thread_Create(SweepThreadProc, this, SECURE_SWEEP_STACK, FALSE, 0, 0);
    return m_hSweepThread != 0;
}

void CSecureLinkListenSession::StopSweepThread()
{
    m_bSweepExit.store(TRUE);
    if (m_hSweepThread != 0)
    {
        ZEM_Thread_Wait(m_hSweepThread);
        m_hSweepThread = 0;
    }
}

// The idle sweep also runs without traffic, once a second.
u32 CSecureLinkListenSession::SweepThreadProc(void* pParam)
{
    CSecureLinkListenSession* p = (CSecureLinkListenSession*)pParam;
    u32 dwWaited = 0;
    while (!p->m_bSweepExit.load())
    {
        ZEM_Sleep(SECURE_SWEEP_STEP_MS);
        dwWaited += SECURE_SWEEP_STEP_MS;
        if (dwWaited < SECURE_SWEEP_INTERVAL_MS)
            continue;
        dwWaited = 0;
        p->ClearTimeOutLinkSession();
    }
    return 0;
}

void CSecureLinkListenSession::DestroyAllSessions(BOOL bForgetQWUDP)
{
    if (m_arrayLinkInfo == nullptr)
        return;
    CSecureServerLinkMgr* pMgr = SessionMgr();
    for (i32 i = 0; i < SECURE_LINK_TABLE_NUM; i++)
    {
        i32 iQWUDPHandle = -1;
        {
            zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
            if (!m_arrayLinkInfo[i].bUsed)
                continue;
            iQWUDPHandle = m_arrayLinkInfo[i].iQWUDPHandle;
            memset(&m_arrayLinkInfo[i], 0, sizeof(m_arrayLinkInfo[i]));
            m_arrayLinkInfo[i].iQWUDPHandle = -1;
        }
        Log_WriteTrace(7, "CSecureLinkListenSession::CleanParam, Destroy, iSecureHandle[%d], iQWUDPHandle[%d]", i,
                       iQWUDPHandle);
        if (pMgr != nullptr)
        {
            if (bForgetQWUDP)
                pMgr->ForgetQWUDP(i);
            pMgr->Destroy(i);
        }
    }
}

// The endpoint is closed (its threads joined) before the table goes: a
// callback that was running cannot reach a freed table.
BOOL CSecureLinkListenSession::CleanParam()
{
    const i32 h = GetIndex();
    const i32 iListen = m_iQWUDPListenHandle.load();
    if (iListen != -1 && !COM_QWUDP_SetRecvFun(iListen, nullptr, nullptr))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::CleanParam, COM_QWUDP_SetRecvFun Failed, "
                  "m_iQWUDPListenHandle[%d]", h, iListen);
        return FALSE;
    }
    StopSweepThread();
    DestroyAllSessions(FALSE);
    if (iListen != -1)
    {
        Log_WriteTrace(7, "CSecureLinkListenSession::CleanParam, COM_QWUDP_Close, m_iQWUDPListenHandle[%d]", iListen);
        COM_QWUDP_Close(iListen);
        m_iQWUDPListenHandle.store(-1);
    }
    // Sessions a callback in flight added meanwhile; their connections went with the endpoint.
    DestroyAllSessions(TRUE);
    if (m_arrayLinkInfo != nullptr)
    {
        Memory_DelArray(m_arrayLinkInfo);
        m_arrayLinkInfo = nullptr;
    }
    if (m_bMutexCreated)
    {
        ZEM_MutexDestroy(&m_hMutex);
        m_bMutexCreated = FALSE;
    }
    m_fnDataCB.store(nullptr);
    m_pUserData.store(nullptr);
    return TRUE;
}

BOOL CSecureLinkListenSession::SetDataCB(SECURE_RECV_DATA_CB fnDataCB, void* pUserData)
{
    m_pUserData.store(pUserData);
    m_fnDataCB.store(fnDataCB);
    return TRUE;
}

BOOL CSecureLinkListenSession::Bind(QWUDP_SOCK_ADDR* pAddr)
{
    return COM_QWUDP_Bind(m_iQWUDPListenHandle.load(), pAddr);
}

BOOL CSecureLinkListenSession::ShutDown(i32 iHow)
{
    return COM_QWUDP_ShutDown(m_iQWUDPListenHandle.load(), iHow);
}

BOOL CSecureLinkListenSession::SetMTUSize(u16 wMTUSize)
{
    return COM_QWUDP_SetMTUSize(m_iQWUDPListenHandle.load(), wMTUSize);
}

BOOL CSecureLinkListenSession::GetSockBuffSize(i32* piSendSize, i32* piRecvSize)
{
    return COM_QWUDP_GetSockBuffSize(m_iQWUDPListenHandle.load(), piSendSize, piRecvSize);
}

BOOL CSecureLinkListenSession::SetSockBuffSize(i32 iSendSize, i32 iRecvSize)
{
    return COM_QWUDP_SetSockBuffSize(m_iQWUDPListenHandle.load(), iSendSize, iRecvSize);
}

BOOL CSecureLinkListenSession::SetReuseAddr(BOOL bYesNo)
{
    return COM_QWUDP_SetReuseAddr(m_iQWUDPListenHandle.load(), bYesNo);
}

BOOL CSecureLinkListenSession::SetNoBlock(BOOL bYesNo)
{
    return COM_QWUDP_SetNoBlock(m_iQWUDPListenHandle.load(), bYesNo);
}

i32 CSecureLinkListenSession::SendTo(const void* pBuf, i32 iLen, QWUDP_SOCK_ADDR* pAddr, u32 dwTimeOut)
{
    return COM_QWUDP_SendTo(m_iQWUDPListenHandle.load(), pBuf, iLen, pAddr, dwTimeOut);
}

BOOL CSecureLinkListenSession::CloseRemoteLink(i32 iSecureHandle)
{
    const i32 h = GetIndex();
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::CloseRemoteLink, iSecureHandle[%d]", h, iSecureHandle);
    CSecureServerLinkMgr* pMgr = SessionMgr();
    if (pMgr == nullptr || !pMgr->Destroy(iSecureHandle))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::CloseRemoteLink Destroy Failed, iSecureHandle[%d]", h,
                  iSecureHandle);
        return FALSE;
    }
    DelHandle(iSecureHandle);
    return TRUE;
}

u32 CSecureLinkListenSession::GetLinkCount()
{
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    u32 n = 0;
    for (u32 i = 0; m_arrayLinkInfo != nullptr && i < SECURE_LINK_TABLE_NUM; i++)
        n += m_arrayLinkInfo[i].bUsed ? 1 : 0;
    return n;
}

BOOL CSecureLinkListenSession::QWUDPRecvDataCallback(void* pUserData, QWUDP_RECV_DATA* pData)
{
    if (pUserData == nullptr || pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureLinkListenSession::QWUDPRecvDataCallback, Invalid Param, pUserdata[0x%lX], "
                  "pStruData[0x%lX]", LogPtr(pUserData), LogPtr(pData));
        return FALSE;
    }
    CSecureLinkListenSession* p = (CSecureLinkListenSession*)pUserData;
    SERVER_LINK_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.dwMsgType = pData->dwMsgType;
    stMsg.dwProType = 1;
    stMsg.iAcceptHandle = pData->iQWUDPHandle;
    stMsg.pData = (char*)pData->pData;
    stMsg.dwDataLen = pData->dwDataLen;
    memcpy(stMsg.szPeerIP, pData->szIP, sizeof(stMsg.szPeerIP));
    stMsg.szPeerIP[sizeof(stMsg.szPeerIP) - 1] = '\0';
    stMsg.wPeerPort = pData->wPort;
    stMsg.acceptSock = ZEM_INVALID_SOCKET;
    stMsg.struTail.iStreamHandle = -1;
    if (pData->enumDataType == 1)
    {
        p->ProcSecureData(&stMsg, FALSE);
        return TRUE;
    }
    if (pData->enumDataType == 0)
    {
        if (pData->pData != nullptr && pData->dwDataLen >= SECURE_MAGIC_LEN &&
            (memcmp(pData->pData, SECURE_HELLO_MAGIC, SECURE_MAGIC_LEN) == 0 ||
             memcmp(pData->pData, SECURE_CMD_MAGIC, SECURE_MAGIC_LEN) == 0))
        {
            stMsg.struLinkInfo.bWithoutQWUDP = 1;
            stMsg.iAcceptHandle = p->m_iQWUDPListenHandle.load();
            p->ProcSecureData(&stMsg, TRUE);
        }
        else
        {
            stMsg.iAcceptHandle = -1;
            p->DataCallBack(&stMsg);
        }
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "CSecureLinkListenSession::QWUDPRecvDataCallback, Invalid enumDataType[%d], "
              "dwDataLen[%d], Addr[%s:%d]", pData->enumDataType, pData->dwDataLen, stMsg.szPeerIP, stMsg.wPeerPort);
    return FALSE;
}

BOOL CSecureLinkListenSession::ProcSecureData(SERVER_LINK_MSG* pMsg, BOOL bWithoutQWUDP)
{
    const i32 h = GetIndex();
    CSecureServerLinkMgr* pMgr = SessionMgr();
    if (pMgr == nullptr)
        return FALSE;
    i32 iSecureHandle = -1;
    if (bWithoutQWUDP)
    {
        // A sweep finds nothing before the earliest time-out: it is skipped.
        if (SweepDue())
            ClearTimeOutLinkSession();
        iSecureHandle = FindHandleWithAddr(pMsg->szPeerIP, pMsg->wPeerPort);
        Log_WriteTrace(7, "[%d]CSecureLinkListenSession::ProcSecureData, FindHandleWithAddr, iSecureHandle[%d], "
                       "Addr[%s:%d], dwSequence[0x%X]", h, iSecureHandle, pMsg->szPeerIP, pMsg->wPeerPort,
                       pMsg->dwMessageID);
    }
    else
    {
        iSecureHandle = FindHandle(pMsg->iAcceptHandle);
    }
    if (pMsg->dwMsgType == ENUM_R_LINK_STATUS_STOP)
    {
        // An ended connection never creates a session.
        if (iSecureHandle >= 0 && TakeHandle(iSecureHandle, pMsg->iAcceptHandle))
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::ProcSecureData, Link Close, Destroy, "
                      "iSecureHandle[%d], iAcceptHandle[%d], Addr[%s:%d], dwSequence[0x%X]", h, iSecureHandle,
                      pMsg->iAcceptHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->dwMessageID);
            pMgr->Destroy(iSecureHandle);
        }
        return TRUE;
    }
    if (pMsg->pData == nullptr)
        return FALSE;
    if (iSecureHandle < 0)
    {
        SECURE_SERVER_LINK_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.iListenHandle = m_iQWUDPListenHandle.load();
        memcpy(stParam.szIP, pMsg->szPeerIP, sizeof(stParam.szIP));
        stParam.wPort = pMsg->wPeerPort;
        stParam.bWithoutQWUDP = bWithoutQWUDP ? 1 : 0;
        stParam.pData = pMsg->pData;
        stParam.dwDataLen = pMsg->dwDataLen;
        stParam.fnDataCB = m_fnDataCB.load();
        stParam.pUserData = m_pUserData.load();
        stParam.iQWUDPHandle = pMsg->iAcceptHandle;
        iSecureHandle = pMgr->Create(&stParam);
        if (iSecureHandle == -1)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::ProcSecureData, Create Failed, iSecureHandle[%d], "
                      "iAcceptHandle[%d], Addr[%s:%d], dwContentLen[%d], dwSequence[0x%X]", h, iSecureHandle,
                      pMsg->iAcceptHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->dwDataLen, pMsg->dwMessageID);
            return FALSE;
        }
        SECURE_LINK_INFO stInfo;
        memset(&stInfo, 0, sizeof(stInfo));
        stInfo.bUsed = 1;
        stInfo.iQWUDPHandle = pMsg->iAcceptHandle;
        memcpy(stInfo.szIP, pMsg->szPeerIP, sizeof(stInfo.szIP));
        stInfo.wPort = pMsg->wPeerPort;
        AddHandle(iSecureHandle, &stInfo);
        Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::ProcSecureData, Create CSecureServerLinkSession SUCC, "
                  "iSecureHandle[%d], Addr[%s:%d], WithoutQWUDP[%d], iQWUDPHandle[%d], dwSequence[0x%X]", h,
                  iSecureHandle, pMsg->szPeerIP, pMsg->wPeerPort, bWithoutQWUDP ? 1 : 0, pMsg->iAcceptHandle,
                  pMsg->dwMessageID);
        // Its connection ended before the entry was there: the stop record found nothing.
        if (!bWithoutQWUDP && !ConnectionAlive(pMsg->iAcceptHandle))
        {
            if (TakeHandle(iSecureHandle, pMsg->iAcceptHandle))
            {
                pMgr->ForgetQWUDP(iSecureHandle);
                pMgr->Destroy(iSecureHandle);
            }
            return FALSE;
        }
    }
    if (bWithoutQWUDP)
        UpdateRecvTime(iSecureHandle);
    const i32 iRet = pMgr->InputData(iSecureHandle, pMsg, 0);
    switch (iRet)
    {
        case ENUM_PROCDATA_SUCC:
            return TRUE;
        case ENUM_PROCDATA_DESTROY_SESSION:
            Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::ProcSecureData, InputData return "
                      "ENUM_PROCDATA_DESTROY_SESSION, iSecureHandle[%d], Addr[%s:%d], dwSequence[0x%X],iAcceptHandle[%d]",
                      h, iSecureHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->dwMessageID, pMsg->iAcceptHandle);
            if (TakeHandle(iSecureHandle, pMsg->iAcceptHandle))
                pMgr->Destroy(iSecureHandle);
            return FALSE;
        case ENUM_PROCDATA_UPDATE_TIME:
            UpdateTime(pMsg->szPeerIP, pMsg->wPeerPort);
            return TRUE;
        default:
            Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::ProcSecureData, Invalid enumStatus[%d], "
                      "iSecureHandle[%d], Addr[%s:%d], dwSequence[0x%X]", h, iRet, iSecureHandle, pMsg->szPeerIP,
                      pMsg->wPeerPort, pMsg->dwMessageID);
            return FALSE;
    }
}

void CSecureLinkListenSession::DataCallBack(SERVER_LINK_MSG* pMsg)
{
    SECURE_RECV_DATA_CB fnCB = m_fnDataCB.load();
    if (fnCB == nullptr || pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureLinkListenSession::DataCallBack, NULL == m_fnDataCB || NULL == pRecvData");
        return;
    }
    SECURE_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = pMsg->pData;
    stData.dwDataLen = pMsg->dwDataLen;
    memcpy(stData.szIP, pMsg->szPeerIP, sizeof(stData.szIP));
    stData.wPort = pMsg->wPeerPort;
    fnCB(-1, &stData, m_pUserData.load());
}

// Plain-UDP peers only: confirmed ones 300 s after the owner's last
// confirmation, unconfirmed ones 300 s after their last secure datagram, and
// half-open ones (not keyed, nothing delivered) 10 s after their first.
void CSecureLinkListenSession::ClearTimeOutLinkSession()
{
    if (m_arrayLinkInfo == nullptr)
        return;
    const i32 h = GetIndex();
    const i32 iListen = m_iQWUDPListenHandle.load();
    {
        // What this sweep leaves lowers the mark again.
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        m_dwSweepAt = ZEM_GetTimeTick() + SECURE_IDLE_TIMEOUT_MS + 1;
        m_bSweepAtSet = TRUE;
    }
    ClearHalfOpenLinkSession();
    i32 aiGone[64];
    for (;;)
    {
        i32 n = 0;
        u32 adwLast[64];
        {
            zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
            // Read under the lock: no entry is stamped after it.
            const u32 dwNow = ZEM_GetTimeTick();
            for (i32 i = 0; i < SECURE_LINK_TABLE_NUM && n < 64; i++)
            {
                SECURE_LINK_INFO& e = m_arrayLinkInfo[i];
                if (!e.bUsed || e.iQWUDPHandle != iListen)
                    continue;
                const u32 dwLast = e.dwLastProcessTime != 0 ? e.dwLastProcessTime : e.dwLastRecvTime;
                if (dwLast == 0)
                    continue;
                if ((u32)(dwNow - dwLast) <= SECURE_IDLE_TIMEOUT_MS)
                {
                    NoteExpiryLocked(dwLast + SECURE_IDLE_TIMEOUT_MS + 1);
                    continue;
                }
                adwLast[n] = dwLast;
                aiGone[n++] = i;
                memset(&e, 0, sizeof(e));
                e.iQWUDPHandle = -1;
            }
        }
        CSecureServerLinkMgr* pMgr = SessionMgr();
        for (i32 k = 0; k < n; k++)
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::ClearTimeOutLinkSession, dwLastProcessTime[%d], "
                      "Destroy, iSecureHandle[%d]", h, adwLast[k], aiGone[k]);
            if (pMgr != nullptr)
                pMgr->Destroy(aiGone[k]);
        }
        if (n < 64)
            return;
    }
}

void CSecureLinkListenSession::ClearHalfOpenLinkSession()
{
    const i32 iListen = m_iQWUDPListenHandle.load();
    CSecureServerLinkMgr* pMgr = SessionMgr();
    if (pMgr == nullptr)
        return;
    for (i32 iFrom = 0; iFrom < SECURE_LINK_TABLE_NUM;)
    {
        i32 n = 0;
        i32 aiOld[64];
        {
            zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
            const u32 dwNow = ZEM_GetTimeTick();
            for (; iFrom < SECURE_LINK_TABLE_NUM && n < 64; iFrom++)
            {
                const SECURE_LINK_INFO& e = m_arrayLinkInfo[iFrom];
                if (!e.bUsed || e.iQWUDPHandle != iListen || e.dwLastProcessTime != 0 || e.dwFirstRecvTime == 0)
                    continue;
                if ((u32)(dwNow - e.dwFirstRecvTime) > SECURE_HALF_OPEN_TIMEOUT_MS)
                    aiOld[n++] = iFrom;
                else
                    NoteExpiryLocked(e.dwFirstRecvTime + SECURE_HALF_OPEN_TIMEOUT_MS + 1);
            }
        }
        // The session's own lock is taken outside the table's.
        for (i32 k = 0; k < n; k++)
        {
            if (!pMgr->IsHalfOpen(aiOld[k]) || !TakeHandle(aiOld[k], iListen))
                continue;
            Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::ClearHalfOpenLinkSession, not keyed after [%d] ms, "
                      "Destroy, iSecureHandle[%d]", GetIndex(), SECURE_HALF_OPEN_TIMEOUT_MS, aiOld[k]);
            pMgr->Destroy(aiOld[k]);
        }
    }
}

BOOL CSecureLinkListenSession::SweepDue()
{
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    return !m_bSweepAtSet || (i32)(ZEM_GetTimeTick() - m_dwSweepAt) >= 0;
}

void CSecureLinkListenSession::NoteExpiryLocked(u32 dwTick)
{
    if (m_bSweepAtSet && (i32)(dwTick - m_dwSweepAt) < 0)
        m_dwSweepAt = dwTick;
}

i32 CSecureLinkListenSession::FindHandle(i32 iQWUDPHandle)
{
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        for (i32 i = 0; m_arrayLinkInfo != nullptr && i < SECURE_LINK_TABLE_NUM; i++)
        {
            if (m_arrayLinkInfo[i].bUsed && m_arrayLinkInfo[i].iQWUDPHandle == iQWUDPHandle)
                return i;
        }
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::FindHandle, Failed, iQWUDPHandle[%d]", GetIndex(),
              iQWUDPHandle);
    return -1;
}

i32 CSecureLinkListenSession::FindHandleWithAddr(const char* pIP, u16 wPort)
{
    const i32 iListen = m_iQWUDPListenHandle.load();
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        for (i32 i = 0; m_arrayLinkInfo != nullptr && i < SECURE_LINK_TABLE_NUM; i++)
        {
            const SECURE_LINK_INFO& e = m_arrayLinkInfo[i];
            if (e.bUsed && e.iQWUDPHandle == iListen && e.wPort == wPort && strcmp(e.szIP, pIP) == 0)
            {
                Log_WriteTrace(7, "[%d]CSecureLinkListenSession::FindHandleWithAddr, Addr[%s:%d], iSecureHandle[%d]",
                               GetIndex(), pIP, wPort, i);
                return i;
            }
        }
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureLinkListenSession::FindHandleWithAddr, Failed, Addr[%s:%d]", GetIndex(), pIP,
              wPort);
    return -1;
}

void CSecureLinkListenSession::AddHandle(i32 iSecureHandle, const SECURE_LINK_INFO* pInfo)
{
    if (iSecureHandle < 0 || iSecureHandle >= SECURE_LINK_TABLE_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::AddHandle, Invalid iSecureHandle[%d]", GetIndex(),
                  iSecureHandle);
        return;
    }
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        memcpy(&m_arrayLinkInfo[iSecureHandle], pInfo, sizeof(*pInfo));
        m_arrayLinkInfo[iSecureHandle].bUsed = 1;
        SECURE_LINK_INFO& e = m_arrayLinkInfo[iSecureHandle];
        e.dwFirstRecvTime = NowTick();
        for (u32 dwStamp : {e.dwFirstRecvTime, e.dwLastProcessTime, e.dwLastRecvTime})
        {
            if (dwStamp != 0)
                NoteExpiryLocked(dwStamp + SECURE_HALF_OPEN_TIMEOUT_MS + 1);
        }
    }
    Log_WriteTrace(7, "[%d]CSecureLinkListenSession::AddHandle, iSecureHandle[%d], iQWUDPHandle[%d], Addr[%s:%d]",
                   GetIndex(), iSecureHandle, pInfo->iQWUDPHandle, pInfo->szIP, pInfo->wPort);
}

void CSecureLinkListenSession::DelHandle(i32 iSecureHandle)
{
    if (iSecureHandle < 0 || iSecureHandle >= SECURE_LINK_TABLE_NUM)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureLinkListenSession::DelHandle, Invalid iSecureHandle[%d]", GetIndex(),
                  iSecureHandle);
        return;
    }
    i32 iQWUDPHandle = -1;
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        iQWUDPHandle = m_arrayLinkInfo[iSecureHandle].iQWUDPHandle;
        memset(&m_arrayLinkInfo[iSecureHandle], 0, sizeof(SECURE_LINK_INFO));
        m_arrayLinkInfo[iSecureHandle].iQWUDPHandle = -1;
    }
    Log_WriteTrace(7, "[%d]CSecureLinkListenSession::DelHandle, SUCC, iSecureHandle[%d], iQWUDPHandle[%d]", GetIndex(),
                   iSecureHandle, iQWUDPHandle);
}

BOOL CSecureLinkListenSession::TakeHandle(i32 iSecureHandle, i32 iQWUDPHandle)
{
    if (iSecureHandle < 0 || iSecureHandle >= SECURE_LINK_TABLE_NUM)
        return FALSE;
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    SECURE_LINK_INFO& e = m_arrayLinkInfo[iSecureHandle];
    if (!e.bUsed || e.iQWUDPHandle != iQWUDPHandle)
        return FALSE;
    memset(&e, 0, sizeof(e));
    e.iQWUDPHandle = -1;
    return TRUE;
}

void CSecureLinkListenSession::UpdateTime(const char* pIP, u16 wPort)
{
    const i32 iListen = m_iQWUDPListenHandle.load();
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    for (i32 i = 0; m_arrayLinkInfo != nullptr && i < SECURE_LINK_TABLE_NUM; i++)
    {
        SECURE_LINK_INFO& e = m_arrayLinkInfo[i];
        if (e.bUsed && e.iQWUDPHandle == iListen && e.wPort == wPort && strcmp(e.szIP, pIP) == 0)
        {
            e.dwLastProcessTime = NowTick();
            NoteExpiryLocked(e.dwLastProcessTime + SECURE_HALF_OPEN_TIMEOUT_MS + 1);
            return;
        }
    }
}

void CSecureLinkListenSession::UpdateRecvTime(i32 iSecureHandle)
{
    if (iSecureHandle < 0 || iSecureHandle >= SECURE_LINK_TABLE_NUM)
        return;
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    if (m_arrayLinkInfo != nullptr && m_arrayLinkInfo[iSecureHandle].bUsed)
    {
        m_arrayLinkInfo[iSecureHandle].dwLastRecvTime = NowTick();
        NoteExpiryLocked(m_arrayLinkInfo[iSecureHandle].dwLastRecvTime + SECURE_HALF_OPEN_TIMEOUT_MS + 1);
    }
}

} // namespace Ostrix
