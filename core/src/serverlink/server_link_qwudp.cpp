// Server link of type 9 over the Interim_Secure* calls.
#include "serverlink/server_link_qwudp.h"

#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "base/memory/memory_mgr.h"
#include "core_errors.h"
#include "log_write.h"
#include "securelink/secure_link_api.h"
#include "zem_addr.h"
#include "zem_string.h"
#include "zem_sysutil.h"

// Wraps one secure-link listener in the server-link interface and passes its traffic to the owner.
// OpenLink creates the listener through CreateSocket, which registers RecvDataCallback, and then
// binds it to the local address; received data then reaches the owner as SERVER_LINK_MSG records,
// and SendData answers under the session number given there. The shared state is the listener's
// handle in m_lHandle, where -1 means none; SendData, SetInfo and EnlargeBufferSize are refused in
// that state. CloseLink takes the handle out atomically, so Stop, WaitWorkEnd and the destructor
// can follow one another in any order.
#define SERVER_LINK_QWUDP_TRACE_ID 7
#define SERVER_LINK_QWUDP_CLOSE_WAIT_MS 5

namespace Ostrix {

CServerLinkQWUDP::CServerLinkQWUDP() : m_lHandle(-1)
{
    // The parameters live in the object because CreateSocket hands them to Interim_SecureCreate at
    // each open; fields not set below stay zero.
    memset(&m_stCreateParam, 0, sizeof(m_stCreateParam));
    m_stCreateParam.fnNewArray = Memory_NewArray;
    m_stCreateParam.fnDelArray = Memory_DelArray;
    m_stCreateParam.fnLog = Log_WriteFileLine;
}

CServerLinkQWUDP::~CServerLinkQWUDP()
{
    // In a destructor the virtual call runs this class's own CloseLink. The listener holds this
    // object as its callback's user data, so it has to go before the object does.
    CloseLink();
}

CServerLinkBase* CServerLinkQWUDP::NewLink(i32 iPoolIndex, u32 dwPoolUnit)
{
    // The object is placed in a unit of the pool, so a unit smaller than the class yields null
    // instead of an object running past its end.
    if (dwPoolUnit < sizeof(CServerLinkQWUDP))
        return nullptr;
    return new (iPoolIndex) CServerLinkQWUDP();
}

BOOL CServerLinkQWUDP::Stop()
{
    Log_WriteTrace(SERVER_LINK_QWUDP_TRACE_ID, "[%d]CServerLinkQWUDP::Stop", GetIndex());
    CloseLink();
    return TRUE;
}

void CServerLinkQWUDP::WaitWorkEnd()
{
    CloseLink();
}

i32 CServerLinkQWUDP::CloseSessionHandle(i32 iAcceptHandle)
{
    Log_WriteTrace(SERVER_LINK_QWUDP_TRACE_ID,
                   "[%d]CServerLinkQWUDP::CloseSessionHandle, m_lHandle[%d], iAcceptHandle[%d]", GetIndex(),
                   m_lHandle.load(), iAcceptHandle);
    // The result is not looked at: the caller gets 0 even if the session was already gone.
    Interim_SecureServCloseRemote(m_lHandle.load(), iAcceptHandle);
    return 0;
}

BOOL CServerLinkQWUDP::StartSever()
{
    // Nothing to start: receiving needs no thread of this class, since data arrives through the
    // callback that CreateSocket registers.
    return TRUE;
}

i32 CServerLinkQWUDP::SetInfo(i32 iSecureLinkHandle, u32 dwCommand, void* pBuf, u32 dwBufLen)
{
    // The listener must exist, but the command goes to iSecureLinkHandle, the handle the caller
    // names, and not to m_lHandle.
    if (m_lHandle.load() == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::SetInfo, Invalid m_lHandle[%d], iSecureLinkHandle[%d]",
                  GetIndex(), m_lHandle.load(), iSecureLinkHandle);
        return -1;
    }
    return Interim_SecureSetInfo(iSecureLinkHandle, dwCommand, pBuf, (i32)dwBufLen);
}

BOOL CServerLinkQWUDP::CreateSocket()
{
    const i32 iHandle = Interim_SecureCreate(&m_stCreateParam, m_iAf == ZEM_AF_INET6 ? 1 : 0, 0);
    // Stored before the test, so a failed create leaves -1 and the link counts as closed.
    m_lHandle.store(iHandle);
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::CreateSocket, Interim_SecureCreate Failed, Addr[%s:%d]",
                  GetIndex(), m_szIP, m_wPort);
        Pellum_SetLastError(OSTRIX_ERR_CREATE_SOCKET);
        return FALSE;
    }
    // Registered before OpenLink binds the address, so the first data to arrive already finds its
    // receiver.
    Interim_SecureServSetRecvFun(iHandle, RecvDataCallback, this);
    Interim_SecureSetReuseAddr(iHandle, TRUE);
    Log_WriteTrace(SERVER_LINK_QWUDP_TRACE_ID, "[%d]CServerLinkQWUDP::CreateSocket, SUCC, m_lHandle[%d], Addr[%s:%d]",
                   GetIndex(), iHandle, m_szIP, m_wPort);
    return TRUE;
}

BOOL CServerLinkQWUDP::OpenLink()
{
    if (!CreateSocket())
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::OpenLink, CreateSocket Failed", GetIndex());
        return FALSE;
    }
    ZEM_ADDR_T stLocal;
    memset(&stLocal, 0, sizeof(stLocal));
    if (!GetLocalAddress(&stLocal))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::OpenLink, GetLocalAddress Failed", GetIndex());
        CloseLink();
        return FALSE;
    }
    QWUDP_SOCK_ADDR stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    ZEM_GetAddrStringEx(&stLocal, stAddr.szIP, sizeof(stAddr.szIP));
    stAddr.wPort = ZEM_GetAddrPort(&stLocal);
    if (!Interim_SecureBind(m_lHandle.load(), &stAddr))
    {
        // The error is read before logging and CloseLink, either of which may change it, and is
        // set again after the close so that the caller sees why the bind failed.
        const u32 dwError = GetCoreGlobalCtrl()->GetLastError();
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::OpenLink, Interim_SecureBind Failed, error[%d], Addr[%s:%d]",
                  GetIndex(), dwError, stAddr.szIP, stAddr.wPort);
        CloseLink();
        Pellum_SetLastError(dwError);
        return FALSE;
    }
    Log_WriteTrace(SERVER_LINK_QWUDP_TRACE_ID, "[%d]CServerLinkQWUDP::OpenLink, SUCC", GetIndex());
    return TRUE;
}

BOOL CServerLinkQWUDP::CloseLink()
{
    Log_WriteTrace(SERVER_LINK_QWUDP_TRACE_ID, "[%d]CServerLinkQWUDP::CloseLink, m_lHandle[%d]", GetIndex(),
                   m_lHandle.load());
    // The exchange gives the handle to a single caller: if Stop and WaitWorkEnd meet here, one
    // destroys the listener and the other gets -1 and skips it.
    const i32 iHandle = m_lHandle.exchange(-1);
    if (iHandle != -1)
    {
        Interim_SecureShutDown(iHandle, 2);
        ZEM_Sleep(SERVER_LINK_QWUDP_CLOSE_WAIT_MS);
        Interim_SecureDestroy(iHandle);
    }
    m_bRunning.store(0u);
    return TRUE;
}

BOOL CServerLinkQWUDP::EnlargeBufferSize(u32 dwSndMult, u32 dwRcvMult)
{
    const i32 iHandle = m_lHandle.load();
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::EnlargeBufferSize, Invalid m_lHandle[%d]", GetIndex(), iHandle);
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    // With both values 0 there is nothing to change; past this point at least one direction is
    // given.
    if (dwSndMult == 0 && dwRcvMult == 0)
        return TRUE;
    i32 iSend = 0;
    i32 iRecv = 0;
    Interim_SecureGetSockBuffSize(iHandle, &iSend, &iRecv);
    // Linux reads back twice the size set: half the read size leaves a direction as it is.
    const i32 nSendSize = dwSndMult >= 1024 ? (i32)dwSndMult : (dwSndMult == 0 ? iSend / 2 : iSend * (i32)dwSndMult);
    // A value from 1024 up is a size in bytes, a smaller one multiplies the size read back. With
    // iRecv at 425984, 65536 sets 65536 bytes, 4 sets 1703936, and 0 sets 212992, which keeps the
    // buffer as it was.
    const i32 nRecvSize = dwRcvMult >= 1024 ? (i32)dwRcvMult : (dwRcvMult == 0 ? iRecv / 2 : iRecv * (i32)dwRcvMult);
    if (!Interim_SecureSetSockBuffSize(iHandle, nSendSize, nRecvSize))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CServerLinkQWUDP::EnlargeBufferSize, Interim_SecureSetSockBuffSize Failed, m_lHandle[%d], "
                  "nSendSize[%d], nRecvSize[%d]",
                  GetIndex(), iHandle, nSendSize, nRecvSize);
        return FALSE;
    }
    return TRUE;
}

i32 CServerLinkQWUDP::SendData(SERVER_LINK_SEND_PARAM* pParam)
{
    const i32 iHandle = m_lHandle.load();
    if (iHandle == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CServerLinkQWUDP::SendData, Invalid m_lHandle[%d]", GetIndex(), iHandle);
        return -1;
    }
    if (pParam == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    QWUDP_SOCK_ADDR stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    // Without an address the string stays empty from the memset, and the session number below
    // still names the client.
    if (pParam->pIP != nullptr)
        ZEM_StrscpyPad(stAddr.szIP, pParam->pIP, sizeof(stAddr.szIP));
    stAddr.wPort = pParam->wPort;
    SECURE_SEND_DATA stSend;
    memset(&stSend, 0, sizeof(stSend));
    // stSend points at this local address and at the caller's data, so both need to stay valid
    // until the send call returns.
    stSend.pstSockAddr = &stAddr;
    stSend.iSessionID = pParam->iAcceptHandle;
    stSend.dwTimeOut = pParam->dwTimeout;
    stSend.dwCommand = pParam->dwCommand;
    stSend.dwSequence = pParam->dwSequence;
    stSend.dwParam = pParam->dwParam;
    stSend.byInfoFlag = pParam->byInfoFlag;
    stSend.byExtra = pParam->byExtra;
    stSend.bNake = pParam->byNaked;
    stSend.pData = pParam->pData;
    stSend.dwDataLen = pParam->dwDataLen;
    const i32 iRet = Interim_SecureServSendTo(iHandle, &stSend);
    // A failed send is logged at debug level and its negative result goes back unchanged; the last
    // error is left as the send set it.
    if (iRet < 0)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CServerLinkQWUDP::SendData, Interim_SecureServSendTo Failed, m_lHandle[%d], dwCommand[%d], "
                  "dwSequence[0x%X], error[%d], Addr[%s:%d]",
                  GetIndex(), iHandle, pParam->dwCommand, pParam->dwSequence, GetCoreGlobalCtrl()->GetLastError(),
                  stAddr.szIP, stAddr.wPort);
    }
    return iRet;
}

// Turns one received block into a message, runs the owner's callback within this call and hands
// the owner's verdict back through pSecureData. The data is passed by pointer and not copied here.
void CServerLinkQWUDP::RecvDataCallback(i32 iSecureHandle, SECURE_RECV_DATA* pSecureData, void* pUserData)
{
    if (pSecureData == nullptr || pUserData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CServerLinkQWUDP::RecvDataCallback, Invalid Param, pSecureData[0x%lX], "
                  "pUserData[0x%lX]", LogPtr(pSecureData), LogPtr(pUserData));
        return;
    }
    CServerLinkQWUDP* pLink = (CServerLinkQWUDP*)pUserData;
    SERVER_LINK_MSG stMsg;
    memset(&stMsg, 0, sizeof(stMsg));
    stMsg.dwMsgType = SERVER_LINK_MSG_NEW;
    stMsg.dwProType = 1;
    stMsg.iAcceptHandle = iSecureHandle;
    stMsg.pData = pSecureData->pData;
    stMsg.dwDataLen = pSecureData->dwDataLen;
    memcpy(stMsg.szPeerIP, pSecureData->szIP, sizeof(stMsg.szPeerIP));
    // The copy takes the whole field, so an address that fills it would otherwise have no end
    // mark.
    stMsg.szPeerIP[sizeof(stMsg.szPeerIP) - 1] = '\0';
    stMsg.wPeerPort = pSecureData->wPort;
    memcpy(stMsg.szUserName, pSecureData->byRes, sizeof(stMsg.szUserName));
    // This link has no socket or stream per client; the invalid values keep the owner from taking
    // the zeros of the memset for real handles.
    stMsg.acceptSock = ZEM_INVALID_SOCKET;
    stMsg.struTail.iStreamHandle = -1;
    pLink->CallBackData(&stMsg);
    // The owner answers by filling struLinkInfo during the callback. If it leaves the fields
    // alone, both are 0 from the memset.
    pSecureData->bDestroy = stMsg.struLinkInfo.bDestroySession;
    pSecureData->dwStatus = stMsg.struLinkInfo.dwStatus;
}

} // namespace Ostrix
