// TFTP server session: read requests, DATA blocks paced by ACKs, time-outs.
#include "tftp/tftp_server_session.h"

#include <cstring>

#include "common/module_server_link.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "server_link_cond.h"
#include "timer_proxy.h"
#include "zem_string.h"
#include "zem_sysutil.h"

#define TFTP_SERVER_BUF_MULT 6

u32 TftpProgressPercent(u64 qwAcked, u64 qwFileSize, BOOL bDone)
{
    if (qwFileSize == 0)
        return 0;
    if (bDone)
        return 100;
    u64 qwPercent = qwAcked >= qwFileSize ? 100 : (qwAcked * 100) / qwFileSize;
    return qwPercent >= 100 ? 99 : (u32)qwPercent;
}

u32 TftpProgressState(u32 dwStateByte, BOOL bDone)
{
    if (dwStateByte == TFTP_STATE_ERROR)
        return TFTP_PROGRESS_ERROR;
    if (bDone)
        return TFTP_PROGRESS_DONE;
    if (dwStateByte == TFTP_STATE_TIMED_OUT)
        return TFTP_PROGRESS_TIMED_OUT;
    return TFTP_PROGRESS_SENDING;
}

namespace Ostrix {

CTFTPServerSession::CTFTPServerSession(i32 iTimerProxyID)
    : m_iTimerProxyID(iTimerProxyID), m_iServerLink(-1), m_hFile(ZEM_INVALID_FILE), m_bRegistered(FALSE),
      m_wCurrBlock(0xFFFF), m_wPeerPort(0), m_dwPacketLen(0), m_pReadAhead(nullptr), m_dwAheadPos(0), m_dwAheadLen(0), m_bDone(0), m_qwFileSize(0), m_qwAcked(0),
      m_byState(TFTP_STATE_RUNNING), m_dwIdleTickMax(TFTP_IDLE_TICK_MAX), m_dwIdleTicks(0)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    memset(m_szPeerIP, 0, sizeof(m_szPeerIP));
    memset(m_byPacket, 0, sizeof(m_byPacket));
}

CTFTPServerSession::~CTFTPServerSession()
{
    Stop();
    Pellum_DelArray(m_pReadAhead);
}

BOOL CTFTPServerSession::Start(void* pParam)
{
    if (pParam == nullptr)
        return FALSE;
    memcpy(&m_stParam, pParam, sizeof(m_stParam));
    m_stParam.szLocalIP[TFTP_LOCAL_IP_LEN - 1] = '\0';
    m_stParam.szFilePath[TFTP_FILE_PATH_LEN - 1] = '\0';
    m_pReadAhead = (u8*)Pellum_NewArray(TFTP_READ_AHEAD);
    if (m_pReadAhead == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTFTPServerSession::Start, Pellum_NewArray Failed", GetIndex());
        return FALSE;
    }
    m_hFile = ZEM_OpenFile(m_stParam.szFilePath, ZEM_FOPEN_READ | ZEM_FOPEN_BINARY, 0);
    if (m_hFile == ZEM_INVALID_FILE)
    {
        Log_Write(LOG_LEVEL_ERR, "open file[%s] error,system error:%d", m_stParam.szFilePath, Pellum_GetSysLastError());
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return FALSE;
    }
    i32 iLink = Module_OpenServerLink({m_stParam.szLocalIP, m_stParam.wPort, ENUM_SERVER_LINK_UDP, 0, TFTP_SERVER_BUF_MULT,
                                       &CTFTPServerSession::TFTPLinkCallBack, this});
    m_iServerLink.store(iLink, std::memory_order_release);
    if (iLink < 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTFTPServerSession::Start, Pellum_CreateServerLink Failed, Addr[%s:%d], Error[%d]",
                  GetIndex(), m_stParam.szLocalIP, m_stParam.wPort, Pellum_GetLastError());
        u32 dwError = Pellum_GetLastError();
        Stop();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    TIMER_PROXY_REGISTER stReg;
    memset(&stReg, 0, sizeof(stReg));
    stReg.dwSessionIndex = (u32)GetIndex();
    stReg.pUserData = this;
    stReg.fnDataCallBack = &CTFTPServerSession::TimerTick;
    if (!Pellum_RigisterTimerProxy(m_iTimerProxyID, &stReg))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CTFTPServerSession::Start, Pellum_RigisterTimerProxy Failed, iProxyID[%d], Error[%d]",
                  GetIndex(), m_iTimerProxyID, Pellum_GetLastError());
        Stop();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    m_bRegistered = TRUE;
    return TRUE;
}

// The proxy's unregistration waits for a running tick; destroying the link
// joins its receive thread, so nothing uses the file once it is closed.
BOOL CTFTPServerSession::Stop()
{
    if (m_bRegistered)
    {
        Pellum_UnRigisterTimerProxy(m_iTimerProxyID, (u32)GetIndex());
        m_bRegistered = FALSE;
    }
    i32 iLink = m_iServerLink.load(std::memory_order_acquire);
    if (iLink >= 0)
    {
        Pellum_DestroyServerLink(iLink);
        m_iServerLink.store(-1, std::memory_order_release);
    }
    if (m_hFile != ZEM_INVALID_FILE)
    {
        ZEM_CloseFile(m_hFile);
        m_hFile = ZEM_INVALID_FILE;
    }
    return TRUE;
}

void CTFTPServerSession::GetProgress(u32* pdwPercent, u32* pdwState)
{
    BOOL bDone = m_bDone.load(std::memory_order_acquire) != 0;
    if (pdwPercent != nullptr)
        *pdwPercent = TftpProgressPercent(m_qwAcked.load(std::memory_order_acquire),
                                          m_qwFileSize.load(std::memory_order_acquire), bDone);
    if (pdwState != nullptr)
        *pdwState = TftpProgressState(m_byState.load(std::memory_order_acquire), bDone);
}

BOOL CTFTPServerSession::TFTPLinkCallBack(void* pUserData, SERVER_LINK_MSG* pMsg)
{
    auto* pThis = (CTFTPServerSession*)pUserData;
    if (pThis == nullptr || pMsg == nullptr)
        return FALSE;
    pThis->OnDatagram((const u8*)pMsg->pData, pMsg->dwDataLen, pMsg->szPeerIP, pMsg->wPeerPort);
    return TRUE;
}

void CTFTPServerSession::OnDatagram(const u8* pData, u32 dwLen, const char* pPeerIP, u16 wPeerPort)
{
    TFTP_PACKET_VIEW stView;
    i32 iRead = TftpReadPacket(pData, dwLen, &stView);
    if (iRead == TFTP_READ_TOO_LONG)
    {
        Log_Write(LOG_LEVEL_ERR, "recv data length error,len:%d", dwLen);
        return;
    }
    if (iRead == TFTP_READ_TOO_SHORT)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]TFTPLinkCallBack recv short packet, len:%d, from[%s:%d]", GetIndex(), dwLen,
                  pPeerIP, wPeerPort);
        return;
    }
    switch (stView.wOpcode)
    {
    case TFTP_OP_RRQ:
        // The requested name is not read: the configured file is served.
        ZEM_StrscpyPad(m_szPeerIP, pPeerIP, sizeof(m_szPeerIP));
        m_szPeerIP[sizeof(m_szPeerIP) - 1] = '\0';
        m_wPeerPort = wPeerPort;
        m_dwIdleTicks.store(0, std::memory_order_release);
        m_byState.store(TFTP_STATE_RUNNING, std::memory_order_release);
        m_bDone.store(0, std::memory_order_release);
        SendFirstBlock();
        return;
    case TFTP_OP_WRQ:
    case TFTP_OP_DATA:
        Log_Write(LOG_LEVEL_ERR, "TFTPLinkCallBack recv unsupport operation:%d", stView.wOpcode);
        return;
    case TFTP_OP_ACK:
    case TFTP_OP_ERROR:
        break;
    default:
        Log_Write(LOG_LEVEL_ERR, "TFTPLinkCallBack recv error operation:%d", stView.wOpcode);
        return;
    }
    // ACK and ERROR count only from the peer of the current read request.
    if (m_szPeerIP[0] == '\0' || m_wPeerPort != wPeerPort || strcmp(m_szPeerIP, pPeerIP) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]TFTPLinkCallBack ignore operation:%d from[%s:%d], peer[%s:%d]", GetIndex(),
                  stView.wOpcode, pPeerIP, wPeerPort, m_szPeerIP, m_wPeerPort);
        return;
    }
    if (stView.wOpcode == TFTP_OP_ACK)
    {
        m_dwIdleTicks.store(0, std::memory_order_release);
        OnAck(stView.wBlock);
        return;
    }
    m_byState.store(TFTP_STATE_ERROR, std::memory_order_release);
    Log_Write(LOG_LEVEL_ERR, "TFTPLinkCallBack recv TFTP error:%.*s", (int)stView.dwMsgLen, stView.pMsg);
}

void CTFTPServerSession::OnAck(u16 wBlock)
{
    if (wBlock == m_wCurrBlock)
    {
        u32 dwData = m_dwPacketLen - TFTP_HEAD_LEN;
        u64 qwAcked = m_qwAcked.load(std::memory_order_relaxed) + dwData;
        m_qwAcked.store(qwAcked, std::memory_order_release);
        if (qwAcked == m_qwFileSize.load(std::memory_order_relaxed) && dwData < TFTP_BLOCK_SIZE)
            m_bDone.store(1, std::memory_order_release);
        else
            SendNextBlock();
        return;
    }
    if (wBlock == (u16)(m_wCurrBlock - 1))
    {
        ResendBlock();
        return;
    }
    m_byState.store(TFTP_STATE_ERROR, std::memory_order_release);
    Log_Write(LOG_LEVEL_ERR, "block error, should:%d,actually:%d", m_wCurrBlock, wBlock);
}

i32 CTFTPServerSession::SendPacket()
{
    // A datagram can come in before Start has stored the link's handle.
    i32 iLink = m_iServerLink.load(std::memory_order_acquire);
    for (u32 i = 0; iLink < 0 && i < TFTP_LINK_WAIT_MS; ++i)
    {
        ZEM_Sleep(1);
        iLink = m_iServerLink.load(std::memory_order_acquire);
    }
    if (iLink < 0)
        return -1;
    SERVER_LINK_SEND_PARAM stSend;
    memset(&stSend, 0, sizeof(stSend));
    stSend.pIP = m_szPeerIP;
    stSend.wPort = m_wPeerPort;
    stSend.iAcceptHandle = -1;
    stSend.pData = (char*)m_byPacket;
    stSend.dwDataLen = m_dwPacketLen;
    return Pellum_ServerLinkSendData(iLink, &stSend);
}

BOOL CTFTPServerSession::ReadBlock(u8* pOut, u32* pdwRead)
{
    *pdwRead = 0;
    if (m_dwAheadPos == m_dwAheadLen)
    {
        u32 dwGot = 0;
        if (ZEM_ReadFile(m_hFile, m_pReadAhead, TFTP_READ_AHEAD, &dwGot) != 0)
            return FALSE;
        m_dwAheadPos = 0;
        m_dwAheadLen = dwGot;
    }
    u32 dwTake = m_dwAheadLen - m_dwAheadPos;
    if (dwTake > TFTP_BLOCK_SIZE)
        dwTake = TFTP_BLOCK_SIZE;
    memcpy(pOut, m_pReadAhead + m_dwAheadPos, dwTake);
    m_dwAheadPos += dwTake;
    *pdwRead = dwTake;
    return TRUE;
}

BOOL CTFTPServerSession::SendFirstBlock()
{
    i32 iIndex = GetIndex();
    Log_Write(LOG_LEVEL_DBG, "CTFTPServerSession::SendFirstBlock in with handle;%d", iIndex);
    if (m_hFile == ZEM_INVALID_FILE)
    {
        Log_Write(LOG_LEVEL_ERR, "CTFTPServerSession::SendFirstBlock filed with handle;%d", iIndex);
        return FALSE;
    }
    m_qwAcked.store(0, std::memory_order_release);
    u64 qwSize = 0;
    ZEM_FileSeek(m_hFile, 0, 0, ZEM_SEEK_END, &qwSize);
    ZEM_FileSeek(m_hFile, 0, 0, ZEM_SEEK_SET, nullptr);
    m_dwAheadPos = 0;
    m_dwAheadLen = 0;
    m_qwFileSize.store(qwSize, std::memory_order_release);
    memset(m_byPacket, 0, sizeof(m_byPacket));
    m_wCurrBlock = 1;
    TftpWriteDataHead(m_byPacket, m_wCurrBlock);
    u32 dwRead = 0;
    if (!ReadBlock(m_byPacket + TFTP_HEAD_LEN, &dwRead))
    {
        Log_Write(LOG_LEVEL_ERR, "read file[%s] error,system error:%d", m_stParam.szFilePath, Pellum_GetSysLastError());
        m_dwPacketLen = TFTP_HEAD_LEN;
        return FALSE;
    }
    m_dwPacketLen = TFTP_HEAD_LEN + dwRead;
    if (SendPacket() < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "send first block error,error:%d, system error:%d", Pellum_GetLastError(),
                  Pellum_GetSysLastError());
        return FALSE;
    }
    return TRUE;
}

BOOL CTFTPServerSession::SendNextBlock()
{
    ++m_wCurrBlock;
    memset(m_byPacket, 0, sizeof(m_byPacket));
    TftpWriteDataHead(m_byPacket, m_wCurrBlock);
    u32 dwRead = 0;
    if (!ReadBlock(m_byPacket + TFTP_HEAD_LEN, &dwRead))
    {
        Log_Write(LOG_LEVEL_ERR, "read file error,system error:%d", Pellum_GetSysLastError());
        m_dwPacketLen = TFTP_HEAD_LEN;
        return FALSE;
    }
    m_dwPacketLen = TFTP_HEAD_LEN + dwRead;
    return ResendBlock();
}

BOOL CTFTPServerSession::ResendBlock()
{
    if (SendPacket() < 1)
    {
        Log_Write(LOG_LEVEL_ERR, "resend block error,error:%d, system error:%d", Pellum_GetLastError(),
                  Pellum_GetSysLastError());
        return FALSE;
    }
    return TRUE;
}

u32 CTFTPServerSession::TimerTick(void* pUserData)
{
    auto* pThis = (CTFTPServerSession*)pUserData;
    return pThis != nullptr ? pThis->OnTick() : 0;
}

u32 CTFTPServerSession::OnTick()
{
    if (m_bDone.load(std::memory_order_acquire))
        return 1;
    u32 dwTicks = m_dwIdleTicks.load(std::memory_order_acquire);
    if (dwTicks >= m_dwIdleTickMax)
    {
        // An error stays reported as such.
        u32 dwRunning = TFTP_STATE_RUNNING;
        if (m_byState.compare_exchange_strong(dwRunning, TFTP_STATE_TIMED_OUT, std::memory_order_acq_rel))
            Log_Write(LOG_LEVEL_ERR, "TFTP Server [%d] timeout in 30s", GetIndex());
        return 0;
    }
    // A datagram may reset the counter meanwhile: only this tick raises it.
    dwTicks = m_dwIdleTicks.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (dwTicks >= 2)
        Log_Write(LOG_LEVEL_DBG, "TFTP Server [%d] recv timeout[%d]!", GetIndex(), dwTicks);
    return 1;
}

} // namespace Ostrix
