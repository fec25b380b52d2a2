// UDTP servers: the request datagrams, the host's classification and the
// hand-over to the file manager.
#include "udtp/udtp_server.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_write.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "udtp/udtp_file_mgr.h"
#include "udtp/udtp_protocol.h"
#include "udtp/udtp_request.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_thread.h"

namespace Ostrix {

CUdtpServer::CUdtpServer() : m_fnRequestCallBack(nullptr), m_pUserData(nullptr), m_socket(-1), m_bStop(0), m_hRecvThread(0)
{
    memset(&m_stLocalAddr, 0, sizeof(m_stLocalAddr));
}

CUdtpServer::~CUdtpServer()
{
    if (m_socket != -1 || m_hRecvThread != 0)
        Stop();
}

BOOL CUdtpServer::Start(void* pParams)
{
    auto* p = (NET_UDTP_PARAM*)pParams;
    if (p == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Start, pParams == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    m_fnRequestCallBack = p->fnRequestCallBack;
    m_pUserData = p->pUserData;
    char szAddress[sizeof(p->szAddress) + 1] = {0};
    memcpy(szAddress, p->szAddress, sizeof(p->szAddress));
    i32 iFamily = strchr(szAddress, ':') != nullptr ? 23 : 2;
    if (Pellum_MakeAddr(iFamily, szAddress, p->wPort, &m_stLocalAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Start, MakeAddr Failed, Addr[%s:%d]", szAddress, p->wPort);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    ZEM_SOCKET s = ZEM_CreateSocket(iFamily, ZEM_SOCK_DGRAM, ZEM_IPPROTO_UDP);
    if (s == ZEM_INVALID_SOCKET)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Start, ZEM_CreateSocket Failed, SysError[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    ZEM_SetReuseAddr(s, TRUE);
    if (ZEM_Bind(s, &m_stLocalAddr) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Start, ZEM_Bind Failed, SysError[%d]", ZEM_GetSystemLastError());
        ZEM_CloseSocket(s, FALSE);
        Pellum_SetLastError(OSTRIX_ERR_BIND);
        return FALSE;
    }
    ZEM_SetNonBlock(s, TRUE);
    m_socket = (i32)s;
    Log_Write(LOG_LEVEL_INF, "CUdtpServer::Start succ, listen port [%d]", p->wPort);
    auto* pCopy = new (std::nothrow) NET_UDTP_PARAM(*p);
    if (pCopy == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Start, new NET_UDTP_PARAM Failed, SysError[%d]", ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    CFileMgr::instance()->AddServerParam((u32)m_socket, pCopy);
    if (m_hRecvThread == 0)
    {
        m_bStop.store(0);
        m_hRecvThread = ZEM_Thread_Create(&CUdtpServer::RecvThread, this, UDTP_RECV_THREAD_STACK, 0, 0, 0);
        if (m_hRecvThread == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "CUdtpServer::Start, ZEM_Thread_Create Failed, syserror[%d]", ZEM_GetSystemLastError());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CUdtpServer::Stop()
{
    m_bStop.store(1);
    // A close wakes no poll and frees the number: the thread ends first.
    if (m_hRecvThread != 0)
    {
        ZEM_Thread_Wait(m_hRecvThread);
        m_hRecvThread = 0;
    }
    if (m_socket != -1)
    {
        CFileMgr::instance()->RemoveServerParam((u32)m_socket);
        ZEM_CloseSocket((ZEM_SOCKET)m_socket, FALSE);
        m_socket = -1;
    }
    Log_Write(LOG_LEVEL_INF, "CUdtpServer::Stop succ");
    return TRUE;
}

i32 CUdtpServer::Recv(UDTP_RECV_PARAM* pRecvParam, NET_UDTP_PEER_INFO* pPeer)
{
    if (pRecvParam == nullptr || pRecvParam->pBuf == nullptr || pRecvParam->dwBufLen == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Recv, pRecvParam == NULL || pRecvParam->pBuf == NULL || pRecvParam->dwBufLen == 0");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (pPeer == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServerSession::Recv, pPeer == NULL");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    ZEM_ADDR_T stFrom;
    memset(&stFrom, 0, sizeof(stFrom));
    i32 iRecv = ZEM_RecvFrom((ZEM_SOCKET)m_socket, pRecvParam->pBuf, (i32)pRecvParam->dwBufLen, &stFrom);
    if (iRecv >= 0)
    {
        memset(pPeer, 0, sizeof(*pPeer));
        ZEM_GetAddrStringEx(&stFrom, pPeer->szPeerIP, sizeof(pPeer->szPeerIP));
        pPeer->dwPeerPort = ZEM_GetAddrPort(&stFrom);
        pRecvParam->dwRecvLen = (u32)iRecv;
    }
    return iRecv;
}

u32 CUdtpServer::RecvThread(void* pParam)
{
    auto* self = (CUdtpServer*)pParam;
    if (self == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CUdtpServer::RecvThread, param error");
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    self->RecvLoop();
    return 0;
}

void CUdtpServer::CallBackDataToUser(const std::string& strRequest, i32* piType, char* pOut, u32* pdwOutLen)
{
    if (m_fnRequestCallBack == nullptr || UdtpContainsRecvAll(strRequest))
        return;
    m_fnRequestCallBack(strRequest.c_str(), (u32)strRequest.size(), piType, pOut, pdwOutLen, m_pUserData);
}

void CUdtpServer::RecvLoop()
{
    char* pOut = (char*)malloc(UDTP_OUTPUT_BUF_LEN);
    u32* pdwOutLen = (u32*)malloc(sizeof(u32));
    i32* piType = (i32*)malloc(sizeof(i32));
    if (pOut == nullptr || pdwOutLen == nullptr || piType == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "alloc mem failed!");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        free(pOut);
        free(pdwOutLen);
        free(piType);
        return;
    }
    char szBuf[UDTP_REQUEST_MAX];
    while (!m_bStop.load())
    {
        ZEM_FD_SET_T stRead;
        ZEM_FdZero(&stRead);
        ZEM_FdSet((ZEM_SOCKET)m_socket, &stRead);
        ZEM_TIMEVAL_T stWait{0, UDTP_SELECT_WAIT_MS * 1000};
        i32 iSel = ZEM_Select(0, &stRead, nullptr, nullptr, &stWait);
        if (iSel < 0)
        {
            Log_Write(LOG_LEVEL_ERR, "recv thread exception! socket = [%d] sys err=%d", m_socket, ZEM_GetSystemLastError());
            continue;
        }
        if (iSel == 0)
            continue;
        memset(szBuf, 0, sizeof(szBuf));
        UDTP_RECV_PARAM stRecv{szBuf, sizeof(szBuf), 0};
        NET_UDTP_PEER_INFO stPeer;
        i32 iRecv = Recv(&stRecv, &stPeer);
        if (iRecv <= 0)
            continue;
        // Every length below comes from the count read: a full datagram has no terminator.
        std::string strReceived(szBuf, (size_t)iRecv);
        memset(pOut, 0, UDTP_OUTPUT_BUF_LEN);
        std::string strRequest = strReceived + "From: " + stPeer.szPeerIP + ":" + std::to_string(stPeer.dwPeerPort) + "\r\n";
        *pdwOutLen = UDTP_OUTPUT_BUF_LEN;
        *piType = -1;
        CallBackDataToUser(strRequest, piType, pOut, pdwOutLen);
        Log_Write(LOG_LEVEL_DBG, "CUdtpServer::RecvThread, Recv [%s]", strRequest.c_str());
        DownloadRequest stReq;
        switch (*piType)
        {
        case BY_FILE:
            stReq.strContent.assign(pOut, strnlen(pOut, UDTP_OUTPUT_BUF_LEN));
            Log_Write(LOG_LEVEL_DBG, "CUdtpServer::RecvThread, BY_FILE [%d]", *pdwOutLen);
            break;
        case BY_OBJ:
            stReq.strContent.assign(pOut, strnlen(pOut, UDTP_OUTPUT_BUF_LEN));
            Log_Write(LOG_LEVEL_DBG, "CUdtpServer::RecvThread, BY_OBJ [%s] [%d]", stReq.strContent.c_str(), *pdwOutLen);
            break;
        case BY_PIC:
            if (*pdwOutLen > UDTP_OUTPUT_BUF_LEN)
            {
                Log_Write(LOG_LEVEL_ERR, "CUdtpServer::RecvThread, BY_PIC length [%d] above [%d], dropped", *pdwOutLen,
                          UDTP_OUTPUT_BUF_LEN);
                continue;
            }
            stReq.strContent.assign(pOut, *pdwOutLen);
            Log_Write(LOG_LEVEL_DBG, "CUdtpServer::RecvThread, BY_PIC [%s] [%d]", stPeer.szPeerIP, *pdwOutLen);
            break;
        default:
            if (!UdtpContainsRecvAll(strRequest))
            {
                Log_Write(LOG_LEVEL_ERR, "invalid type: [%d]", *piType);
                continue;
            }
            *piType = UDTP_TYPE_ACK;
            break;
        }
        stReq.dwSocket = (u32)m_socket;
        stReq.strRequest = strReceived;
        stReq.strPeerIP = stPeer.szPeerIP;
        stReq.dwPeerPort = stPeer.dwPeerPort;
        stReq.iContentType = *piType;
        stReq.dwContentLength = *pdwOutLen;
        CFileMgr::instance()->AddRequest(stReq);
    }
    free(pOut);
    free(pdwOutLen);
    free(piType);
}

} // namespace Ostrix
