// MQTT broker session: receive path, frame states, acknowledgements, owner
// messages, settings, payload cipher and the idle count.
#include "mqtt/mqtt_server_session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "base/utils/core_utils.h"
#include "core_errors.h"
#include "log_write.h"
#include "mqtt/mqtt_mgr.h"
#include "security/crypto_provider.h"
#include "timer_proxy.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

std::atomic<u64> g_qwMqttSessionSerial{0};

// The session whose owner callback runs on this thread, or NULL.
thread_local CMqttServerSession* t_pCallbackSession = nullptr;

// Packet bodies up to this size go out with their header in one write.
const u32 MQTT_SEND_JOIN_MAX = 4096;

u16 ReadU16(const u8* p)
{
    return (u16)((p[0] << 8) | p[1]);
}

void CopyText(char* pDst, u32 dwDstSize, const u8* pSrc, u32 dwLen)
{
    u32 n = dwLen < dwDstSize - 1 ? dwLen : dwDstSize - 1;
    if (pSrc != nullptr && n != 0)
    {
        memcpy(pDst, pSrc, n);
    }
    pDst[n] = '\0';
}

// MQTT variable-length encoding of dwLen into pOut (at most 4 bytes).
u32 EncodeRemainingLength(u32 dwLen, u8* pOut)
{
    u32 n = 0;
    do
    {
        u8 b = (u8)(dwLen & 0x7F);
        dwLen >>= 7;
        if (dwLen != 0)
        {
            b |= 0x80;
        }
        pOut[n++] = b;
    } while (dwLen != 0 && n < 4);
    return n;
}

} // namespace

CMqttServerSession::CMqttServerSession()
    : m_wPeerPort(0), m_wLocalPort(0), m_bResource(FALSE), m_bCloseCallBack(0), m_dwTimeoutLimitCount(1),
      m_dwRecvTimeOutCnt(0), m_dwFrames(0), m_dwBeats(0), m_iTimeOutProxyID(-1), m_dwLastStats(0), m_Parser(-1), m_enumState(MQTT_STATE_INIT),
      m_byUserFlag(0), m_pAuthenticator(nullptr), m_dwSubscribeFlag(0), m_bSessionKey(FALSE),
      m_fnEncryptTopic(nullptr), m_bRunning(0), m_bClosedByListen(0), m_bClosing(0), m_bStartPin(1), m_qwSerial(0),
      m_pCurFrame(nullptr), m_bLinkCreated(FALSE)
{
    memset(m_szPeerIP, 0, sizeof(m_szPeerIP));
    memset(m_szLocalIP, 0, sizeof(m_szLocalIP));
    memset(&m_struServerParam, 0, sizeof(m_struServerParam));
    m_struServerParam.iListenHandle = -1;
    memset(&m_struConnectFrame, 0, sizeof(m_struConnectFrame));
    memset(m_szClientId, 0, sizeof(m_szClientId));
    memset(m_szUserName, 0, sizeof(m_szUserName));
    memset(&m_struSessionKey, 0, sizeof(m_struSessionKey));
    m_bResource = ZEM_MutexCreate(&m_csSend) == 0;
}

CMqttServerSession::~CMqttServerSession()
{
    m_bRunning.store(0);
    UnRegisterFromHeartbeatProxy();
    CloseLink();
    delete m_pAuthenticator;
    m_pAuthenticator = nullptr;
    DeleteFrame(m_struConnectFrame);
    if (m_bResource)
    {
        ZEM_MutexDestroy(&m_csSend);
        m_bResource = FALSE;
    }
}

BOOL CMqttServerSession::SetClosing()
{
    u32 dwWas = m_bClosing.exchange(1);
    m_bRunning.store(0);
    return dwWas == 0;
}

BOOL CMqttServerSession::InOwnCallback()
{
    return t_pCallbackSession == this;
}

void CMqttServerSession::FillLinkCond(LINK_COND_EX* pCond, const MQTT_SERVER_PARAM* pServerParam, u32 dwLinkType)
{
    memset(pCond, 0, sizeof(*pCond));
    pCond->struCond.enumLinkType = dwLinkType;
    pCond->struCond.dwServerMode = ENUM_SERVER_TCP;
    pCond->struCond.socket = pServerParam->sockHandle;
    pCond->struCond.dwRecvTimeout = pServerParam->dwAliveTimeout;
    pCond->struCond.dwSendTimeout = pServerParam->dwSendTimeout;
    pCond->struExParam.byLinkMode = 2;
    pCond->struExParam.byNoAsyncSend = 1;
    pCond->struExParam.dwCloseWaitTime = 3000;
}

BOOL CMqttServerSession::CreateLink(const MQTT_SERVER_PARAM* pServerParam)
{
    LINK_COND_EX stCond;
    FillLinkCond(&stCond, pServerParam, ENUM_LINK_TCP);
    if (!m_LongCtrl.CreateGeneralLink(&stCond, TRUE))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CMqttServerSession::CreateLink, CreateGeneralLink Failed, error[%d], sockHandle[%d], "
                  "m_LongCtrl[0x%lX]",
                  GetIndex(), GetCoreGlobalCtrl()->GetLastError(), pServerParam->sockHandle, LogPtr(&m_LongCtrl));
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttServerSession::Start(void* pParams)
{
    const MQTT_SERVER_PARAM* pServerParam = (const MQTT_SERVER_PARAM*)pParams;
    if (!m_bResource)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Start, m_bResource is False", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (pServerParam == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Start, pServerParam == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (pServerParam->fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Start, fnCB == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_struServerParam, pServerParam, sizeof(m_struServerParam));
    if (m_struServerParam.dwIntervalTime == 0)
    {
        m_struServerParam.dwIntervalTime = 5000;
    }
    m_dwFrames.store(0);
    m_dwBeats.store(0);
    m_qwSerial = ++g_qwMqttSessionSerial;
    if (m_bLinkCreated)
    {
        Log_WriteTrace(MQTT_SESSION_LINK_TRACE,
                       "[%d]CMqttServerSession::Start, HasCreateLink True, CloseLink, m_LongCtrl[0x%lX]", GetIndex(),
                       LogPtr(&m_LongCtrl));
        CloseLink();
    }
    m_bRunning.store(1);
    if (!CreateLink(&m_struServerParam))
    {
        m_bRunning.store(0);
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CMqttServerSession::Start, CreateLink Failed, socket[%d], iListenHandle[%d], m_LongCtrl[0x%lX]",
                  GetIndex(), m_struServerParam.sockHandle, m_struServerParam.iListenHandle, LogPtr(&m_LongCtrl));
        return FALSE;
    }
    m_bLinkCreated = TRUE;
    m_Parser.SetIndex(GetIndex());
    m_LongCtrl.GetLocalAddr(m_szLocalIP, &m_wLocalPort, sizeof(m_szLocalIP));
    m_LongCtrl.GetRemoteAddr(m_szPeerIP, &m_wPeerPort, sizeof(m_szPeerIP));
    m_dwTimeoutLimitCount = m_struServerParam.dwAliveTimeout / m_struServerParam.dwIntervalTime;
    if (m_dwTimeoutLimitCount == 0)
    {
        m_dwTimeoutLimitCount = 1;
    }
    if (!RegisterToHeartbeatProxy())
    {
        m_bRunning.store(0);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Start, RegisterToHeartbeatProxy Failed, m_LongCtrl[0x%lX]",
                  GetIndex(), LogPtr(&m_LongCtrl));
        m_LongCtrl.RestSocketByNoClose();
        CloseLink();
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG,
              "[%d]CMqttServerSession::Start, SUCC, Addr[%s:%d], socket[%d], m_LongCtrl[0x%lX], "
              "m_dwTimeoutLimitCount[%d], dwIntervalTime[%d]",
              GetIndex(), m_szPeerIP, m_wPeerPort, m_struServerParam.sockHandle, LogPtr(&m_LongCtrl),
              m_dwTimeoutLimitCount.load(), m_struServerParam.dwIntervalTime);
    return TRUE;
}

// The receive starts without the slot lock: the link's delivery holds its
// own lock while a callback takes slot locks, so the two are never nested
// the other way round.
BOOL CMqttServerSession::StartReceive()
{
    if (!m_LongCtrl.StartRecvThread(&CMqttServerSession::ProMqttClientDataCBStatic, this, MQTT_SESSION_RECV_BUF) ||
        !m_LongCtrl.EnableRecvCallback(1) || !m_LongCtrl.ResumeRecvThread())
    {
        m_bRunning.store(0);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Start Failed, error[%d], m_LongCtrl[0x%lX]", GetIndex(),
                  GetCoreGlobalCtrl()->GetLastError(), LogPtr(&m_LongCtrl));
        // The socket stays open for the creator to close.
        m_LongCtrl.RestSocketByNoClose();
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttServerSession::Stop()
{
    m_bRunning.store(0);
    u32 dwT0 = ZEM_GetTimeTick();
    UnRegisterFromHeartbeatProxy();
    u32 dwT1 = ZEM_GetTimeTick();
    CloseLink();
    u32 dwT2 = ZEM_GetTimeTick();
    delete m_pAuthenticator;
    m_pAuthenticator = nullptr;
    Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::Stop, Finish, Addr[%s:%d], m_LongCtrl[0x%lX], Cost1[%d], Cost2[%d]",
              GetIndex(), m_szPeerIP, m_wPeerPort, LogPtr(&m_LongCtrl), (i32)(dwT1 - dwT0), (i32)(dwT2 - dwT1));
    return TRUE;
}

void CMqttServerSession::CloseLink()
{
    if (!m_bLinkCreated)
    {
        return;
    }
    if (m_bClosedByListen.load())
    {
        m_LongCtrl.SetServerClosed();
    }
    m_LongCtrl.SetLinkForceClose();
    u32 dwT0 = ZEM_GetTimeTick();
    m_LongCtrl.Stop();
    u32 dwCost = ZEM_GetTimeTick() - dwT0;
    if (dwCost > 100)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::CloseLink, m_LongCtrl.Stop Cost[%d]", GetIndex(), (i32)dwCost);
    }
    m_bLinkCreated = FALSE;
}

void CMqttServerSession::Close()
{
    m_bCloseCallBack.store(1);
    m_bRunning.store(0);
    if (m_bLinkCreated)
    {
        m_LongCtrl.SetLinkForceClose();
    }
}

BOOL CMqttServerSession::StopByListen(i32 iListenHandle)
{
    if (iListenHandle == m_struServerParam.iListenHandle)
    {
        m_bClosedByListen.store(1);
        m_bRunning.store(0);
    }
    return TRUE;
}

BOOL CMqttServerSession::RegisterToHeartbeatProxy()
{
    CMqttServerMgr* pMgr = GetCoreGlobalCtrl()->GetMqttServerMgr();
    if (pMgr == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerSession::RegisterToHeartbeatProxy, GetMqttServerMgr Failed");
        return FALSE;
    }
    m_iTimeOutProxyID = pMgr->GetTimeOutProxyID();
    if (m_iTimeOutProxyID == -1)
    {
        return FALSE;
    }
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.byRemoveOnZero = 0;
    stReg.pUserData = this;
    stReg.fnDataCallBack = &CMqttServerSession::HeartbeatProxy;
    if (!Interim_RigisterTimerProxy(m_iTimeOutProxyID, &stReg))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::RegisterToHeartbeatProxy, Interim_RigisterTimerProxy Failed, "
                  "error[%d]", GetIndex(), GetCoreGlobalCtrl()->GetLastError());
        m_iTimeOutProxyID = -1;
        return FALSE;
    }
    return TRUE;
}

void CMqttServerSession::UnRegisterFromHeartbeatProxy()
{
    if (m_iTimeOutProxyID != -1)
    {
        Interim_UnRigisterTimerProxy(m_iTimeOutProxyID, (u32)GetIndex());
        m_iTimeOutProxyID = -1;
    }
}

u32 CMqttServerSession::HeartbeatProxy(void* pSession)
{
    CMqttServerSession* s = (CMqttServerSession*)pSession;
    if (s == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerSession::HeartbeatProxy, NULL == pSession");
        return FALSE;
    }
    if (!s->DoExchange())
    {
        Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::HeartbeatProxy, DoExchange Failed", s->GetIndex());
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttServerSession::DoExchange()
{
    if (!m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::DoExchange, Stopping", GetIndex());
        return TRUE;
    }
    if (!m_bLinkCreated || m_bCloseCallBack.load())
    {
        Log_WriteTrace(MQTT_SESSION_TRACE_ID, "[%d]CMqttServerSession::DoExchange Failed, Link Closed, m_bCloseCallBack[%d]",
                       GetIndex(), m_bCloseCallBack.load());
        return TRUE;
    }
    u32 dwCnt = ++m_dwRecvTimeOutCnt;
    u32 dwBeats = ++m_dwBeats;
    u32 dwFirstLimit = MQTT_CONNECT_TIMEOUT_MS / MQTT_HEARTBEAT_INTERVAL;
    if (m_dwFrames.load() == 0 && dwBeats >= (dwFirstLimit == 0 ? 1 : dwFirstLimit))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CMqttServerSession::DoExchange Timeout, Callback MSG_PRIVATE_ERROR, no complete frame after "
                  "[%d] ms",
                  GetIndex(), dwBeats * MQTT_HEARTBEAT_INTERVAL);
        PostMqttMessage(MSG_PRIVATE_ERROR, nullptr, 0, OSTRIX_ERR_TIMEOUT);
        return FALSE;
    }
    if (dwCnt >= m_dwTimeoutLimitCount)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CMqttServerSession::DoExchange Timeout, Callback MSG_PRIVATE_ERROR, m_dwRecvTimeOutCnt[%d] >= "
                  "m_dwLimitCnt[%d]",
                  GetIndex(), dwCnt, m_dwTimeoutLimitCount.load());
        PostMqttMessage(MSG_PRIVATE_ERROR, nullptr, 0, OSTRIX_ERR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

void CMqttServerSession::ResetTimoutCounter()
{
    m_dwRecvTimeOutCnt.store(0);
    Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                   "[%d]CMqttServerSession::ResetTimoutCounter, m_dwRecvTimeOutCount[%d], m_dwTimeoutLimitCount[%d]",
                   GetIndex(), 0, m_dwTimeoutLimitCount.load());
}

BOOL CMqttServerSession::ProMqttClientDataCBStatic(void* pSession, char* pRecvData, u32 dwDataLen, u32 dwStatus)
{
    CMqttServerSession* s = (CMqttServerSession*)pSession;
    if (s == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerSession::ProMqttClientDataCBStatic, pSession == NULL");
        return FALSE;
    }
    if (dwStatus == LONG_LINK_STATUS_DATA && (pRecvData == nullptr || dwDataLen == 0))
    {
        Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                       "[%d]CMqttServerSession::ProMqttClientDataCBStatic, Invalid Param, Callback MSG_PRIVATE_ERROR, "
                       "pRecvdata[0x%lX], dwDatalen[%d], dwStatus[%d]",
                       s->GetIndex(), LogPtr(pRecvData), dwDataLen, dwStatus);
        s->PostMqttMessage(MSG_PRIVATE_ERROR, nullptr, 0, dwStatus);
        Pellum_SetLastError(OSTRIX_ERR_SOCKET);
        return FALSE;
    }
    return s->ProMqttClientDataCB(pRecvData, dwDataLen, dwStatus);
}

BOOL CMqttServerSession::ProMqttClientDataCB(char* pRecvData, u32 dwDataLen, u32 dwStatus)
{
    if (!m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::ProMqttClientDataCB, Stopping", GetIndex());
        return FALSE;
    }
    m_dwLastStats = dwStatus;
    if (dwStatus == LONG_LINK_STATUS_DATA)
    {
        // Only complete frames count as activity: bytes of one not yet
        // complete do not put the idle limit off.
        u32 dwFramesBefore = m_dwFrames.load();
        BOOL bParsed = m_Parser.ParseByteStream((const u8*)pRecvData, dwDataLen);
        BOOL bFrames = bParsed && ProcessFrameData();
        if (m_dwFrames.load() != dwFramesBefore)
        {
            ResetTimoutCounter();
        }
        if (bFrames)
        {
            return TRUE;
        }
        if (bParsed)
        {
            Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                           "[%d]CMqttServerSession::ProMqttClientDataCB, ProcessFrameData Failed, Addr[%s:%d]",
                           GetIndex(), m_szPeerIP, m_wPeerPort);
        }
        m_dwLastStats = GetCoreGlobalCtrl()->GetLastError();
        Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                       "[%d]CMqttServerSession::ProMqttClientDataCB, RecvData Failed, MSG_PRIVATE_ERROR, "
                       "pRecvdata[0x%lX], dwDatalen[%d], m_dwLastStats[%d]",
                       GetIndex(), LogPtr(pRecvData), dwDataLen, m_dwLastStats);
        PostMqttMessage(MSG_PRIVATE_ERROR, nullptr, 0, m_dwLastStats);
        return FALSE;
    }
    if (dwStatus == LONG_LINK_STATUS_TIMEOUT)
    {
        return TRUE;
    }
    // The link ended (peer closed, socket error): the owner hears it once.
    Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::ProMqttClientDataCB, m_dwRecvTimeOutCnt[%d], Other dwStatus[%d]",
              GetIndex(), m_dwRecvTimeOutCnt.load(), dwStatus);
    PostMqttMessage(MSG_PRIVATE_ERROR, nullptr, 0, dwStatus);
    return FALSE;
}

void CMqttServerSession::DeleteFrame(MqttFrame& struFrame)
{
    delete struFrame.pBuffer;
    struFrame.pBuffer = nullptr;
}

void CMqttServerSession::KeepConnectFrame(MqttFrame& struFrame)
{
    if (m_struConnectFrame.pBuffer != struFrame.pBuffer)
    {
        DeleteFrame(m_struConnectFrame);
    }
    m_struConnectFrame = struFrame;
    struFrame.pBuffer = nullptr;
}

BOOL CMqttServerSession::ProcessFrameData()
{
    for (;;)
    {
        MqttFrame struFrame = m_Parser.GetFrame();
        if (struFrame.pBuffer == nullptr)
        {
            return TRUE;
        }
        m_dwFrames.fetch_add(1);
        if (!struFrame.pBuffer->IsValid())
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, Frame Buffer is NULL", GetIndex());
            DeleteFrame(struFrame);
            m_Parser.Reset();
            return FALSE;
        }
        Log_WriteTrace(MQTT_SESSION_TRACE_ID, "[%d]CMqttServerSession::ProcessFrameData, m_enumState[%d], wMessageID[%d]",
                       GetIndex(), m_enumState.load(), struFrame.wMessageID);
        if (!m_bRunning.load())
        {
            Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::ProcessFrameData, Stopping", GetIndex());
            DeleteFrame(struFrame);
            m_Parser.Reset();
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        BOOL bOk = FALSE;
        BOOL bAgain = TRUE;
        while (bAgain)
        {
            bAgain = FALSE;
            switch (m_enumState.load())
            {
            case MQTT_STATE_INIT:
                m_enumState = m_Parser.CheckProtocolName(struFrame) == 1 ? MQTT_STATE_CONNECTING : MQTT_STATE_PRIVATE;
                bAgain = TRUE;
                break;
            case MQTT_STATE_CONNECTING:
                bOk = ProcessConnectting(struFrame);
                if (!bOk)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, ProcessConnectting Failed, "
                              "wMessageID[%d]", GetIndex(), struFrame.wMessageID);
                }
                else
                {
                    m_enumState = MQTT_STATE_CONNECTED;
                    m_Parser.SetFrameLimit(MQTT_FRAME_LIMIT);
                }
                break;
            case MQTT_STATE_PRIVATE:
                bOk = InitAuthContext(struFrame);
                if (!bOk)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, InitAuthContext Failed, "
                              "wMessageID[%d]", GetIndex(), struFrame.wMessageID);
                    DeleteFrame(struFrame);
                    break;
                }
                m_enumState = MQTT_STATE_AUTHENTICATING;
                bAgain = TRUE;
                break;
            case MQTT_STATE_AUTHENTICATING:
            case MQTT_STATE_AUTH_RESERVED:
                if (m_Parser.CheckProtocolName(struFrame) == 1)
                {
                    m_enumState = MQTT_STATE_CONNECTING;
                    bAgain = TRUE;
                    break;
                }
                bOk = ProcessAuthenticating(struFrame);
                if (!bOk)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, ProcessAuthenticating Failed, "
                              "wMessageID[%d]", GetIndex(), struFrame.wMessageID);
                }
                DeleteFrame(struFrame);
                break;
            case MQTT_STATE_SUBSCRIBED:
            case MQTT_STATE_CONNECTED:
                bOk = ProcessMqttData(struFrame);
                if (!bOk)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, ProcessMqttData Failed, "
                              "wMessageID[%d]", GetIndex(), struFrame.wMessageID);
                }
                DeleteFrame(struFrame);
                break;
            default:
                Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, Invalid m_enumState[%d]", GetIndex(),
                          m_enumState.load());
                DeleteFrame(struFrame);
                break;
            }
        }
        // The CONNECT handler keeps its frame; any frame left here is dropped.
        DeleteFrame(struFrame);
        if (!bOk)
        {
            m_Parser.Reset();
            m_enumState = MQTT_STATE_INIT;
            return FALSE;
        }
    }
}

i32 CMqttServerSession::SendConnectAck(u8 byCode)
{
    u8 byBody[2] = {0x00, byCode};
    return SendToClient(0x20, byBody, sizeof(byBody));
}

BOOL CMqttServerSession::DecryptInto(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutSize, u32* pOutLen)
{
    CRYPTO_PROVIDER_PARAM st;
    memset(&st, 0, sizeof(st));
    st.byCryptoType = m_struSessionKey.byCryptoType;
    st.iSessionID = GetIndex();
    st.pKey = m_struSessionKey.szKey;
    st.pIv = m_struSessionKey.szIv;
    st.pInputData = (u8*)pIn;
    st.dwInputDataLen = dwInLen;
    st.pOutputData = pOut;
    st.dwOutputDataSize = dwOutSize;
    st.pOutputDataLen = pOutLen;
    st.byPaddingType = CRYPTO_PADDING_COUNT;
    return CCryptoProvider::Decrypt(&st);
}

BOOL CMqttServerSession::ProcessConnectting(MqttFrame& struFrame)
{
    i32 iRet = m_Parser.ParserConnectData(struFrame);
    KeepConnectFrame(struFrame);
    MqttFrame& stConnect = m_struConnectFrame;
    if (iRet != 0)
    {
        if (iRet != -1 && SendConnectAck((u8)iRet) < 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessFrameData, SendConnectAck Failed", GetIndex());
        }
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    CopyText(m_szClientId, sizeof(m_szClientId), stConnect.GetField1(), stConnect.dwField1Len);
    CopyText(m_szUserName, sizeof(m_szUserName), stConnect.dwUserNameLen ? stConnect.GetUserName() : nullptr,
             stConnect.dwUserNameLen);
    Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::ProcessConnectting, Addr[%s:%d], UserName[%s], wKeepAlive[%d]",
              GetIndex(), m_szPeerIP, m_wPeerPort, m_szUserName, stConnect.wKeepAlive);
    PostMqttMessage(MSG_PRIVATE_SESSION_KEY_SEARCH, nullptr, 0, 0);
    if (!m_bRunning.load() || m_bCloseCallBack.load())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    BOOL bWill = (stConnect.pBuffer->GetBuffer()[stConnect.dwHeadLen + 7] & 0x04) != 0;
    if (bWill && m_bSessionKey)
    {
        CBuffer* pCopy = new (std::nothrow) CBuffer(*stConnect.pBuffer);
        if (pCopy == nullptr || !pCopy->IsValid())
        {
            delete pCopy;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessConnectting, New CBuffer Failed, dwSize[%d]",
                      GetIndex(), stConnect.pBuffer->GetSize());
            return FALSE;
        }
        u32 dwOut = 0;
        u32 dwWillOffset = stConnect.dwField2Offset;
        if (!DecryptInto(stConnect.GetField2(), stConnect.dwField2Len, pCopy->GetBuffer() + dwWillOffset,
                         pCopy->GetSize() - dwWillOffset, &dwOut))
        {
            delete pCopy;
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessConnectting, Decrypt Failed, iLen[%d][%d]",
                      GetIndex(), stConnect.dwField2Len, (i32)strnlen((const char*)m_struSessionKey.szKey,
                                                                   sizeof(m_struSessionKey.szKey)));
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            PostMqttMessage(MSG_PRIVATE_WILL_DECRYPT_FAILED, nullptr, 0, 0);
            return FALSE;
        }
        delete stConnect.pBuffer;
        stConnect.pBuffer = pCopy;
        stConnect.dwField2Len = dwOut;
    }
    // The owner checks the login before the client hears it is in.
    i32 iAnswer = PostMqttMessage(MSG_CONNECT, nullptr, 0, 0);
    if (iAnswer == 0 || !m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessConnectting, Login refused, Addr[%s:%d], UserName[%s]",
                  GetIndex(), m_szPeerIP, m_wPeerPort, m_szUserName);
        if (m_bRunning.load())
        {
            SendConnectAck(MQTT_CONNACK_NOT_AUTHORIZED);
        }
        Pellum_SetLastError(OSTRIX_ERR_NO_CREDENTIALS);
        return FALSE;
    }
    if (SendConnectAck(MQTT_CONNACK_ACCEPTED) < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessConnectting, SendConnectAck Failed, Addr[%s:%d], "
                  "UserName[%s]", GetIndex(), m_szPeerIP, m_wPeerPort, m_szUserName);
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttServerSession::InitAuthContext(MqttFrame& struFrame)
{
    u8 byType = struFrame.GetMsgType();
    Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                   "[%d]CMqttServerSession::InitAuthContext, byMsgType[%d][%s], Addr[%s:%d], protocol[%d]", GetIndex(),
                   byType, Utils_GetMqttMsgTypeName(byType), m_szPeerIP, m_wPeerPort,
                   m_Parser.GetConnectProtocol(struFrame));
    PostAuthMessage(MSG_PRIVATE_INIT_AUTH_CONTEXT, &struFrame, (u32)sizeof(struFrame), 0);
    if (m_pAuthenticator == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::InitAuthContext, m_pAuthenticator NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttServerSession::ProcessAuthenticating(MqttFrame& struFrame)
{
    if (struFrame.pBuffer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessAuthenticating, pBuffer == NULL", GetIndex());
        return FALSE;
    }
    if (m_pAuthenticator == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessAuthenticating, m_pAuthenticator == NULL", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    Log_WriteTrace(MQTT_SESSION_TRACE_ID, "[%d]CMqttServerSession::ProcessAuthenticating, byMsgType[%d], Addr[%s:%d]",
                   GetIndex(), struFrame.GetMsgType(), m_szPeerIP, m_wPeerPort);
    struFrame.iSessionIndex = (u32)GetIndex();
    struFrame.dwUserValue = m_struServerParam.dwUserValue;
    CMqttServerSession* pWas = t_pCallbackSession;
    t_pCallbackSession = this;
    BOOL bRet = m_pAuthenticator->ProcessFrame(&struFrame, &CMqttServerSession::SetInfoProxy,
                                               &CMqttServerSession::SendToClientProxy, this);
    t_pCallbackSession = pWas;
    if (!bRet)
    {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    }
    return bRet;
}

BOOL CMqttServerSession::IsEncryptedPublish(const MqttFrame& struFrame)
{
    if (struFrame.dwField2Len == 0 || !m_bSessionKey)
    {
        return FALSE;
    }
    MQTT_ENCRYPT_TOPIC_FN fnEncrypt = m_fnEncryptTopic.load();
    if (fnEncrypt == nullptr)
    {
        return TRUE;
    }
    char szTopic[256];
    CopyText(szTopic, sizeof(szTopic), struFrame.GetField1(), struFrame.dwField1Len);
    return fnEncrypt(szTopic);
}

BOOL CMqttServerSession::ProcessMqttData(MqttFrame& struFrame)
{
    if (struFrame.pBuffer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessMqttData, pBuffer == NULL", GetIndex());
        return FALSE;
    }
    u8 byType = struFrame.GetMsgType();
    Log_WriteTrace(MQTT_SESSION_TRACE_ID, "[%d]CMqttServerSession::ProcessMqttData, byMsgType[%d][%s], Addr[%s:%d]",
                   GetIndex(), byType, Utils_GetMqttMsgTypeName(byType), m_szPeerIP, m_wPeerPort);
    if (!m_Parser.ParsePackage(struFrame))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessMqttData, ParsePackage Failed, byMsgType[%d], "
                  "Addr[%s:%d]", GetIndex(), byType, m_szPeerIP, m_wPeerPort);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    if (byType == MQTT_MSG_PUBLISH && IsEncryptedPublish(struFrame))
    {
        u32 dwSize = struFrame.pBuffer->GetSize();
        CBuffer* pPlain = new (std::nothrow) CBuffer(dwSize);
        if (pPlain == nullptr || !pPlain->IsValid())
        {
            delete pPlain;
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessMqttData, New CBuffer Failed, dwSize[%d]",
                      GetIndex(), dwSize);
            return FALSE;
        }
        pPlain->Append(struFrame.pBuffer->GetBuffer(), struFrame.dwField2Offset);
        u32 dwOut = 0;
        if (!DecryptInto(struFrame.GetField2(), struFrame.dwField2Len, pPlain->GetBuffer() + struFrame.dwField2Offset,
                         dwSize - struFrame.dwField2Offset, &dwOut))
        {
            delete pPlain;
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessMqttData, Decrypt Failed, iLen[%d]", GetIndex(),
                      struFrame.dwField2Len);
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return FALSE;
        }
        delete struFrame.pBuffer;
        struFrame.pBuffer = pPlain;
        struFrame.dwField2Len = dwOut;
    }
    m_pCurFrame = &struFrame;
    PostMqttMessage(byType, nullptr, 0, 0);
    m_pCurFrame = nullptr;
    i32 iSend = 0;
    u8 byId[3] = {(u8)(struFrame.wMessageID >> 8), (u8)(struFrame.wMessageID & 0xFF), 0x01};
    switch (byType)
    {
    case MQTT_MSG_PUBLISH:
        if (struFrame.GetQos() != 0)
        {
            iSend = SendToClient(0x40, byId, 2);
        }
        break;
    case MQTT_MSG_SUBSCRIBE:
        DeleteFrame(m_struConnectFrame);
        iSend = SendToClient(0x90, byId, 3);
        m_enumState = MQTT_STATE_SUBSCRIBED;
        break;
    case MQTT_MSG_UNSUBSCRIBE:
        iSend = SendToClient(0xB0, byId, 2);
        m_enumState = MQTT_STATE_CONNECTED;
        break;
    case MQTT_MSG_PINGREQ:
        iSend = SendToClient(0xD0, nullptr, 0);
        break;
    default:
        break;
    }
    if (iSend == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ProcessMqttData, Send byMsgType[%d] Ack Failed, Addr[%s:%d]",
                  GetIndex(), byType, m_szPeerIP, m_wPeerPort);
        return FALSE;
    }
    Log_WriteTrace(MQTT_SESSION_TRACE_ID, "[%d]CMqttListenSession::ParserSubscribe, Send Message[%d] Ack SUCC, "
                   "Addr[%s:%d]", GetIndex(), byType, m_szPeerIP, m_wPeerPort);
    return TRUE;
}

i32 CMqttServerSession::SendToClient(u8 byHeader, const void* pBody, u32 dwBodyLen)
{
    if (!m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, Stopping 1", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    u8 byJoined[5 + MQTT_SEND_JOIN_MAX];
    byJoined[0] = byHeader;
    u32 dwHeadLen = 1 + EncodeRemainingLength(dwBodyLen, byJoined + 1);
    BOOL bBody = pBody != nullptr && dwBodyLen != 0;
    zem::zem_guard oLock(&m_csSend);
    if (!oLock.IsLocked())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, Lock Failed, syserror[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        return -1;
    }
    if (!m_bRunning.load())
    {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, Stopping 2", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    LINK_SEND_BUF stSend;
    i32 iAct = 0;
    if (bBody && dwBodyLen <= MQTT_SEND_JOIN_MAX)
    {
        // Header and body in one write: the same bytes, one call.
        memcpy(byJoined + dwHeadLen, pBody, dwBodyLen);
        stSend.pBuf = (char*)byJoined;
        stSend.dwBufLen = dwHeadLen + dwBodyLen;
        stSend.dwSendLen = dwHeadLen + dwBodyLen;
        iAct = m_LongCtrl.SendData(&stSend, 0);
        if (iAct != (i32)(dwHeadLen + dwBodyLen))
        {
            oLock.release();
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, SendNakeData Failed, error[%d], "
                      "iActLen[%d], iHeadLen[%d]", GetIndex(), GetCoreGlobalCtrl()->GetLastError(), iAct,
                      (i32)dwHeadLen);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
        return iAct;
    }
    stSend.pBuf = (char*)byJoined;
    stSend.dwBufLen = dwHeadLen;
    stSend.dwSendLen = dwHeadLen;
    iAct = m_LongCtrl.SendData(&stSend, 0);
    if (iAct != (i32)dwHeadLen)
    {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, SendNakeData Failed, error[%d], iActLen[%d], "
                  "iHeadLen[%d]", GetIndex(), GetCoreGlobalCtrl()->GetLastError(), iAct, (i32)dwHeadLen);
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    if (bBody)
    {
        stSend.pBuf = (char*)pBody;
        stSend.dwBufLen = dwBodyLen;
        stSend.dwSendLen = dwBodyLen;
        iAct = m_LongCtrl.SendData(&stSend, 0);
        if (iAct != (i32)dwBodyLen)
        {
            oLock.release();
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendToClient, SendNakeData 2 Failed, error[%d], "
                      "iActLen[%d], iHeadLen[%d]", GetIndex(), GetCoreGlobalCtrl()->GetLastError(), iAct,
                      (i32)dwHeadLen);
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            return -1;
        }
    }
    oLock.release();
    return (i32)(dwHeadLen + (bBody ? dwBodyLen : 0));
}

i32 CMqttServerSession::Send(u8 byMsgType, const void* pBuf, i32 iBufLen, u8 byNaked)
{
    if (!m_bRunning.load())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Send, Stopping", GetIndex());
        return -1;
    }
    if (m_enumState.load() < MQTT_STATE_SUBSCRIBED)
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::Send, Invalid byMsgType[%d] and m_enumState[%d]", GetIndex(),
                  byMsgType, m_enumState.load());
        return -1;
    }
    if (iBufLen < 0 || (pBuf == nullptr && iBufLen != 0))
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (byNaked == 0 && byMsgType == MQTT_MSG_PUBLISH && m_bSessionKey)
    {
        return SendPublish((const u8*)pBuf, (u32)iBufLen);
    }
    return SendToClient((u8)(byMsgType << 4), pBuf, (u32)iBufLen);
}

i32 CMqttServerSession::SendPublish(const u8* pData, u32 dwDataLen)
{
    if (pData == nullptr || dwDataLen < 4 || ReadU16(pData) > dwDataLen - 2)
    {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendPublish, ReadLength Failed, dwDataLen[%d]", GetIndex(),
                  dwDataLen);
        return -1;
    }
    u32 dwTopicLen = ReadU16(pData);
    u32 dwPayload = dwDataLen - dwTopicLen - 2;
    u32 dwPaddingLen = dwPayload + CCryptoProvider::GetPaddingLen(CRYPTO_PADDING_COUNT, dwPayload);
    u8* pEncData = (u8*)Memory_NewArray(dwPaddingLen + 2 + dwTopicLen);
    u8* pBufTmp = (u8*)Memory_NewArray(dwPaddingLen);
    if (pEncData == nullptr || pBufTmp == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendPublish, NewArray Failed, pEncData[0x%lX], "
                  "pBufTmp[0x%lX], dwPaddingLen[%d], dwTopicLen[%d]", GetIndex(), LogPtr(pEncData), LogPtr(pBufTmp),
                  dwPaddingLen, dwTopicLen);
        if (pEncData != nullptr)
        {
            Memory_DelArray(pEncData);
        }
        if (pBufTmp != nullptr)
        {
            Memory_DelArray(pBufTmp);
        }
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    memset(pEncData, 0, dwPaddingLen + 2 + dwTopicLen);
    memset(pBufTmp, 0, dwPaddingLen);
    memcpy(pBufTmp, pData + 2 + dwTopicLen, dwPayload);
    u32 dwOut = 0;
    CRYPTO_PROVIDER_PARAM st;
    memset(&st, 0, sizeof(st));
    st.byCryptoType = m_struSessionKey.byCryptoType;
    st.iSessionID = GetIndex();
    st.pKey = m_struSessionKey.szKey;
    st.pIv = m_struSessionKey.szIv;
    st.pInputData = pBufTmp;
    st.dwInputDataLen = dwPayload;
    st.pOutputData = pEncData + 2 + dwTopicLen;
    st.dwOutputDataSize = dwPaddingLen;
    st.pOutputDataLen = &dwOut;
    st.byPaddingType = CRYPTO_PADDING_COUNT;
    i32 iRet = -1;
    if (!CCryptoProvider::Encrypt(&st))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendPublish, Encrypt Failed", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    }
    else
    {
        memcpy(pEncData, pData, 2 + dwTopicLen);
        iRet = SendToClient(0x30, pEncData, 2 + dwTopicLen + dwOut);
    }
    Memory_DelArray(pEncData);
    Memory_DelArray(pBufTmp);
    return iRet;
}

i32 CMqttServerSession::SendSubscribe(const char* szTopic)
{
    u32 dwTopicLen = szTopic != nullptr ? (u32)strnlen(szTopic, 512) : 0;
    if (szTopic == nullptr || dwTopicLen >= 508)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SendSubscribe, Invalid dwTopicLen[%d]", GetIndex(),
                  dwTopicLen);
        return -1;
    }
    u8 byBody[513];
    byBody[0] = 0x00;
    byBody[1] = 0x01;
    byBody[2] = (u8)(dwTopicLen >> 8);
    byBody[3] = (u8)(dwTopicLen & 0xFF);
    memcpy(byBody + 4, szTopic, dwTopicLen);
    byBody[4 + dwTopicLen] = 0x01;
    return SendToClient(0x80, byBody, 5 + dwTopicLen);
}

BOOL CMqttServerSession::SetBuffSize(u32 dwSndMult, u32 dwRcvMult)
{
    if (!m_bLinkCreated || !m_LongCtrl.EnlargeBufferSize(dwSndMult, dwRcvMult))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SetBuffSize Failed, dwSndMult[%d], dwRcvMult[%d]", GetIndex(),
                  dwSndMult, dwRcvMult);
        return FALSE;
    }
    return TRUE;
}

i32 CMqttServerSession::SetInfo(u32 dwCommand, void* pBuf, i32 iBufLen)
{
    if (pBuf == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    switch (dwCommand)
    {
    case MQTT_CMD_SETINFO_SESSIONKEY:
        if (iBufLen != (i32)sizeof(MQTT_SESSION_KEY))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SetInfo, MQTT_CMD_SETINFO_SESSIONKEY, iBufLen[%d], "
                      "Limit:[%d]", GetIndex(), iBufLen, MQTT_SESSION_KEY_LEN);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        memcpy(&m_struSessionKey, pBuf, sizeof(m_struSessionKey));
        m_bSessionKey.store(TRUE);
        return 0;
    case MQTT_CMD_SETINFO_ALIVE_TIMEOUT:
    {
        if (iBufLen != (i32)sizeof(u32))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::SetInfo, MQTT_CMD_SETINFO_ALIVE_TIMEOUT, iBufLen[%d], "
                      "Limit:[%d]", GetIndex(), iBufLen, (i32)sizeof(u32));
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        u32 dwValue = 0;
        memcpy(&dwValue, pBuf, sizeof(dwValue));
        m_struServerParam.dwAliveTimeout = dwValue;
        u32 dwLimit = dwValue / m_struServerParam.dwIntervalTime;
        m_dwTimeoutLimitCount = dwLimit == 0 ? 1 : dwLimit;
        m_dwRecvTimeOutCnt.store(0);
        return 0;
    }
    case MQTT_CMD_SETINFO_AUTHENTICATOR:
        if (m_pAuthenticator != (CMqttAuthenticator*)pBuf)
        {
            delete m_pAuthenticator;
        }
        m_pAuthenticator = (CMqttAuthenticator*)pBuf;
        Log_WriteTrace(MQTT_SESSION_TRACE_ID,
                       "[%d]CMqttServerSession::SetInfo, MQTT_CMD_SETINFO_AUTHENTICATOR, m_pAuthenticator[0x%lX]",
                       GetIndex(), LogPtr(m_pAuthenticator));
        return 0;
    case MQTT_CMD_SETINFO_ENCRYPT_TOPIC:
        m_fnEncryptTopic = (MQTT_ENCRYPT_TOPIC_FN)pBuf;
        return 0;
    case MQTT_CMD_SETINFO_SUBSCRIBE_FLAG:
    case MQTT_CMD_SETINFO_SUBSCRIBE_MARK:
    {
        if (iBufLen < (i32)sizeof(u32))
        {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return -1;
        }
        u32 dwMark = 0;
        memcpy(&dwMark, pBuf, sizeof(dwMark));
        m_dwSubscribeFlag.store(dwMark);
        return 0;
    }
    case MQTT_CMD_SETINFO_USER_FLAG:
        m_byUserFlag = *(const u8*)pBuf;
        return 0;
    default:
        Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::SetInfo, dwCommand:%d not support!", GetIndex(), dwCommand);
        return 0;
    }
}

i32 CMqttServerSession::SetInfoProxy(u32 dwCommand, void* pBuf, i32 iBufLen, void* pSession)
{
    if (pSession == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerSession::SetInfoProxy, pSession NULL");
        return -1;
    }
    return ((CMqttServerSession*)pSession)->SetInfo(dwCommand, pBuf, iBufLen);
}

i32 CMqttServerSession::SendToClientProxy(u32 byHeader, void* pBuf, i32 iBufLen, void* pSession)
{
    if (pSession == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CMqttServerSession::SendToClientProxy, pSession NULL");
        return -1;
    }
    if (iBufLen < 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    return ((CMqttServerSession*)pSession)->SendToClient((u8)(byHeader & 0xFF), pBuf, (u32)iBufLen);
}

void CMqttServerSession::FillAddr(MQTT_SERVER_MSG* pMsg)
{
    memcpy(pMsg->szPeerIP, m_szPeerIP, sizeof(pMsg->szPeerIP));
    pMsg->szPeerIP[sizeof(pMsg->szPeerIP) - 1] = '\0';
    pMsg->wPeerPort = m_wPeerPort;
    memcpy(pMsg->szLocalIP, m_szLocalIP, sizeof(pMsg->szLocalIP));
    pMsg->szLocalIP[sizeof(pMsg->szLocalIP) - 1] = '\0';
    pMsg->wLocalPort = m_wLocalPort;
}

i32 CMqttServerSession::CallOwner(MQTT_SERVER_MSG* pMsg)
{
    CMqttServerSession* pWas = t_pCallbackSession;
    t_pCallbackSession = this;
    BOOL bRet = m_struServerParam.fnCB(GetIndex(), pMsg, m_struServerParam.pUserData);
    t_pCallbackSession = pWas;
    return bRet ? 1 : 0;
}

i32 CMqttServerSession::PostMqttMessage(u32 dwMsgType, void* pData, u32 dwDataLen, u32 dwStats)
{
    const char* pName = Utils_GetMqttMsgTypeName((i32)dwMsgType);
    if (m_bCloseCallBack.load() || m_struServerParam.fnCB == nullptr)
    {
        Log_Write(LOG_LEVEL_DBG, "[%d]CMqttServerSession::PostMqttMessage, type[%d][%s], dwStats[%d] m_fnCB[0x%lX]",
                  GetIndex(), dwMsgType, pName, dwStats, LogPtr(m_struServerParam.fnCB));
        return 0;
    }
    if (dwMsgType == MSG_UNSUBSCRIBE)
    {
        Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::PostMqttMessage, Discarded type[%d][%s], dwStats[%d] "
                  "m_fnCB[0x%lX]", GetIndex(), dwMsgType, pName, dwStats, LogPtr(m_struServerParam.fnCB));
        return 1;
    }
    MQTT_SERVER_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    MQTT_CONNECT_INFO stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    if (dwMsgType == MSG_PUBLISH)
    {
        if (m_pCurFrame == nullptr)
        {
            return 0;
        }
        CopyText(stMsg.szTopic, sizeof(stMsg.szTopic), m_pCurFrame->GetField1(), m_pCurFrame->dwField1Len);
        if (strstr(stMsg.szTopic, "/1100/") != nullptr)
        {
            Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::PostMqttMessage, Discarded type[%d][%s], dwStats[%d] "
                      "topic[%s]", GetIndex(), dwMsgType, pName, dwStats, stMsg.szTopic);
            return 1;
        }
    }
    stMsg.dwMsgType = dwMsgType;
    stMsg.dwStats = dwStats;
    stMsg.dwSubscribeFlag = m_dwSubscribeFlag;
    stMsg.byCryptoType = m_struSessionKey.byCryptoType;
    memcpy(stMsg.szClientId, m_szClientId, sizeof(stMsg.szClientId) - 1);
    memcpy(stMsg.szUserName, m_szUserName, sizeof(stMsg.szUserName) - 1);
    FillAddr(&stMsg);
    stMsg.byUserFlag = m_byUserFlag;
    stMsg.dwUserValue = m_struServerParam.dwUserValue;
    stMsg.pData = pData;
    stMsg.dwDataLen = dwDataLen;
    const MqttFrame& stConnect = m_struConnectFrame;
    switch (dwMsgType)
    {
    case MSG_CONNECT:
        if (stConnect.pBuffer != nullptr)
        {
            BOOL bWill = (stConnect.pBuffer->GetBuffer()[stConnect.dwHeadLen + 7] & 0x04) != 0;
            if (bWill)
            {
                stInfo.pWillMessage = stConnect.GetField2();
                stInfo.wWillMessageLen = (u16)stConnect.dwField2Len;
            }
            // The owner decides the login: identifier, user and password.
            stInfo.byCredentialMark = 1;
            stInfo.pClientId = stConnect.GetField1();
            stInfo.wClientIdLen = (u16)stConnect.dwField1Len;
            if (stConnect.dwUserNameLen != 0)
            {
                stInfo.pUserName = stConnect.GetUserName();
                stInfo.wUserNameLen = (u16)stConnect.dwUserNameLen;
            }
            if (stConnect.dwPasswordLen != 0)
            {
                stInfo.pPassword = stConnect.GetPassword();
                stInfo.wPasswordLen = (u16)stConnect.dwPasswordLen;
            }
            stInfo.wKeepAlive = stConnect.wKeepAlive;
        }
        Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::PostMqttMessage, MSG_CONNECT, wKeepAlive[%d]", GetIndex(),
                  stInfo.wKeepAlive);
        stMsg.pData = &stInfo;
        stMsg.dwDataLen = (u32)sizeof(stInfo);
        break;
    case MSG_PUBLISH:
        m_pCurFrame->pBuffer->ResetOffset();
        stMsg.pData = (void*)m_pCurFrame->GetField2();
        stMsg.dwDataLen = m_pCurFrame->dwField2Len;
        stMsg.dwMessageID = m_pCurFrame->wMessageID;
        break;
    case MSG_SUBSCRIBE:
        if (stConnect.pBuffer == nullptr || stConnect.byCredentialMark != 0 ||
            (stConnect.pBuffer->GetBuffer()[stConnect.dwHeadLen + 7] & 0x04) == 0)
        {
            return 1;
        }
        m_dwSubscribeFlag = 1;
        stMsg.pData = (void*)stConnect.GetField2();
        stMsg.dwDataLen = stConnect.dwField2Len;
        stMsg.dwMessageID = stConnect.wMessageID;
        stMsg.dwSubscribeFlag = 1;
        break;
    case MSG_PRIVATE_SESSION_KEY_SEARCH:
        stMsg.fnSetInfoProxy = &CMqttServerSession::SetInfoProxy;
        stMsg.pSession = this;
        break;
    case MSG_PRIVATE_ERROR:
        // The last message of the session: only one thread delivers it.
        if (m_bCloseCallBack.exchange(1) != 0)
        {
            return 0;
        }
        break;
    default:
        break;
    }
    return CallOwner(&stMsg);
}

i32 CMqttServerSession::PostAuthMessage(u32 dwMsgType, void* pData, u32 dwDataLen, u32 dwStats)
{
    if (m_bCloseCallBack.load() || m_struServerParam.fnCB == nullptr || !m_bRunning.load())
    {
        Log_Write(LOG_LEVEL_INF, "[%d]CMqttServerSession::PostAuthMessage, type[%d][%s], dwStats[%d] m_fnCB[0x%lX], "
                  "m_bRunning[%d]", GetIndex(), dwMsgType, Utils_GetMqttMsgTypeName((i32)dwMsgType), dwStats,
                  LogPtr(m_struServerParam.fnCB), m_bRunning.load());
        return 0;
    }
    MQTT_SERVER_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.dwMsgType = dwMsgType;
    stMsg.dwStats = dwStats;
    stMsg.pData = pData;
    stMsg.dwDataLen = dwDataLen;
    stMsg.fnSetInfoProxy = &CMqttServerSession::SetInfoProxy;
    stMsg.pSession = this;
    stMsg.dwUserValue = m_struServerParam.dwUserValue;
    FillAddr(&stMsg);
    return CallOwner(&stMsg);
}

CStandMqttTLSServerSession::CStandMqttTLSServerSession() {}

CStandMqttTLSServerSession::~CStandMqttTLSServerSession() {}

BOOL CStandMqttTLSServerSession::CreateLink(const MQTT_SERVER_PARAM* pServerParam)
{
    LINK_COND_EX stCond;
    FillLinkCond(&stCond, pServerParam, ENUM_LINK_TCP_SSL);
    stCond.struExParam.byVerifyMode = pServerParam->byVerifyMode;
    stCond.struExParam.pUserCertificateFile = (char*)pServerParam->dwTlsParam[0];
    stCond.struExParam.pUserPrivateKeyFile = (char*)pServerParam->dwTlsParam[1];
    stCond.struExParam.pCACertificateFile = (char*)pServerParam->dwTlsParam[2];
    stCond.struExParam.bySSLBioReadWrite = 1;
    if (!m_LongCtrl.CreateGeneralLink(&stCond, TRUE))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CStandMqttTLSServerSession::CreateLink, CreateGeneralLink Failed, error[%d], sockHandle[%d], "
                  "m_LongCtrl[0x%lX]",
                  GetIndex(), GetCoreGlobalCtrl()->GetLastError(), pServerParam->sockHandle, LogPtr(&m_LongCtrl));
        return FALSE;
    }
    return TRUE;
}

i32 CStandMqttTLSServerSession::SendPublish(const u8* pData, u32 dwDataLen)
{
    return SendToClient(0x30, pData, dwDataLen);
}

} // namespace Ostrix
