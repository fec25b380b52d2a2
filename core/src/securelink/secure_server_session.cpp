// Secure-link server session: suite hello, command frames, delivery, sends.
#include "securelink/secure_server_session.h"

#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "core_errors.h"
#include "crypto_params.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "qwudp/qwudp_api.h"
#include "security/crypto_key_holder.h"
#include "security/crypto_qob.h"
#include "zem_error.h"

namespace Ostrix {

namespace {

BOOL HasMagic(const void* pData, u32 dwLen, const char* pMagic)
{
    return dwLen >= SECURE_MAGIC_LEN && memcmp(pData, pMagic, SECURE_MAGIC_LEN) == 0;
}

u32 RoundBlock(u32 dwLen)
{
    return (dwLen + SECURE_AES_BLOCK - 1) / SECURE_AES_BLOCK * SECURE_AES_BLOCK;
}

void FreeArray(u8** pp)
{
    if (*pp != nullptr)
        Memory_DelArray(*pp);
    *pp = nullptr;
}

} // namespace

CSecureServerLinkSession::CSecureServerLinkSession()
    : m_iSecureHandle(-1), m_fnDataCB(nullptr), m_pUserData(nullptr), m_iQWUDPHandle(-1), m_sLinkKey(nullptr),
      m_dwLinkKeyLen(0), m_bSecureSend(FALSE), m_bEncrypt(FALSE), m_dwHelloFlag1(0), m_dwHelloFlag2(0),
      m_dwHelloFlag3(0), m_sRecvBuf(nullptr), m_sDecryptDataBuf(nullptr), m_dwRecvBufLen(SECURE_RECV_BUF_LEN),
      m_dwRecvOffset(0), m_dwDecryptDataLen(0), m_dwDecryptDirty(0), m_dwFramesDone(0), m_bMutexCreated(FALSE), m_bUseToken(FALSE), m_bTokenFixed(FALSE),
      m_pPriKey(nullptr), m_dwPriKeyLen(0), m_pCrypt(nullptr)
{
    memset(&m_stParam, 0, sizeof(m_stParam));
    memset(&m_hMutex, 0, sizeof(m_hMutex));
    memset(m_byToken, 0, sizeof(m_byToken));
}

CSecureServerLinkSession::~CSecureServerLinkSession()
{
    CleanupResource();
}

BOOL CSecureServerLinkSession::Start(void* pParams)
{
    if (pParams == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::Start, NULL == pParams", GetIndex());
        return FALSE;
    }
    memcpy(&m_stParam, pParams, sizeof(m_stParam));
    m_stParam.szIP[sizeof(m_stParam.szIP) - 1] = '\0';
    m_stParam.pData = nullptr;   // the first datagram lives only during the creating call
    m_iSecureHandle = GetIndex();
    m_fnDataCB = m_stParam.fnDataCB;
    m_pUserData = m_stParam.pUserData;
    m_iQWUDPHandle = m_stParam.iQWUDPHandle;
    m_dwRecvBufLen = SECURE_RECV_BUF_LEN;
    // The frame buffers are made by the first command datagram, the private
    // key's copy by the first key request, the cipher object by the first
    // AES step: a source that only opens holds none of them.
    if ((m_sLinkKey = (u8*)Memory_NewArray(SECURE_LINKKEY_BUF_LEN)) == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::Start, NewArray m_sLinkKey Failed", m_iSecureHandle);
        CleanupResource();
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(m_sLinkKey, 0, SECURE_LINKKEY_BUF_LEN);
    if (ZEM_MutexCreate(&m_hMutex) != 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::Start, ZEM_MutexCreate Failed, syserror[%d]",
                  m_iSecureHandle, ZEM_GetSystemLastError());
        CleanupResource();
        return FALSE;
    }
    m_bMutexCreated = TRUE;
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureServerLinkSession::Start, m_iQWUDPHandle[%d], Addr[%s:%d]", m_iSecureHandle,
              m_iQWUDPHandle, m_stParam.szIP, m_stParam.wPort);
    return TRUE;
}

BOOL CSecureServerLinkSession::Stop()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CSecureServerLinkSession::Stop, m_iQWUDPHandle[%d], Addr[%s:%d]", m_iSecureHandle,
              m_iQWUDPHandle, m_stParam.szIP, m_stParam.wPort);
    CleanupResource();
    return TRUE;
}

void CSecureServerLinkSession::CleanupResource()
{
    if (m_sRecvBuf != nullptr)
        memset(m_sRecvBuf, 0, m_dwRecvOffset);   // zero past the offset already
    FreeArray(&m_sRecvBuf);
    FreeArray(&m_sDecryptDataBuf);
    if (m_pPriKey != nullptr)
        memset(m_pPriKey, 0, SECURE_PRIKEY_BUF_LEN);
    FreeArray(&m_pPriKey);
    if (m_sLinkKey != nullptr)
        memset(m_sLinkKey, 0, SECURE_LINKKEY_BUF_LEN);
    FreeArray(&m_sLinkKey);
    m_dwRecvOffset = m_dwDecryptDataLen = m_dwDecryptDirty = m_dwPriKeyLen = m_dwLinkKeyLen = 0;
    if (m_bMutexCreated)
    {
        ZEM_MutexDestroy(&m_hMutex);
        m_bMutexCreated = FALSE;
    }
    if (m_pCrypt != nullptr)
    {
        Interim_DestroyQOBEncrypt(m_pCrypt);
        m_pCrypt = nullptr;
    }
    if (m_stParam.bWithoutQWUDP != 1 && m_iQWUDPHandle >= 0)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[%d]CSecureServerLinkSession::CleanupResource, No QWUDP, COM_QWUDP_Close m_iQWUDPHandle[%d], "
                  "Addr[%s:%d]",
                  m_iSecureHandle, m_iQWUDPHandle, m_stParam.szIP, m_stParam.wPort);
        COM_QWUDP_Close(m_iQWUDPHandle);
    }
    m_iQWUDPHandle = -1;
    memset(&m_stParam, 0, sizeof(m_stParam));
    memset(m_byToken, 0, sizeof(m_byToken));
    m_bUseToken = m_bTokenFixed = FALSE;
    m_bSecureSend.store(FALSE);
    m_bEncrypt.store(FALSE);
}

BOOL CSecureServerLinkSession::SetDataCB(SECURE_RECV_DATA_CB fnDataCB)
{
    m_fnDataCB = fnDataCB;
    return TRUE;
}

i32 CSecureServerLinkSession::RecvData(void* pBuf, u32 dwBufLen, u32 dwTimeOut)
{
    (void)pBuf;
    (void)dwBufLen;
    (void)dwTimeOut;
    return -1;
}

void CSecureServerLinkSession::AcceptLinkKey(const u8* pKey, u32 dwKeyLen)
{
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    if (m_sLinkKey == nullptr)
        return;
    memset(m_sLinkKey, 0, SECURE_LINKKEY_BUF_LEN);
    memcpy(m_sLinkKey, pKey, dwKeyLen < SECURE_AES_KEY_LEN ? dwKeyLen : SECURE_AES_KEY_LEN);
    m_dwLinkKeyLen = SECURE_AES_KEY_LEN;
    m_bSecureSend.store(TRUE);
    m_bEncrypt.store(TRUE);
    m_bOpened.store(TRUE);
}

i32 CSecureServerLinkSession::InputData(SERVER_LINK_MSG* pMsg, u32 dwRes)
{
    (void)dwRes;
    if (pMsg == nullptr || pMsg->pData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ProcData, pMsgContent is NULL, ENUM_PROCDATA_PARAM_ERROR, "
                  "m_iQWUDPHandle[%d]",
                  m_iSecureHandle, m_iQWUDPHandle);
        return ENUM_PROCDATA_PARAM_ERROR;
    }
    if (HasMagic(pMsg->pData, pMsg->dwDataLen, SECURE_HELLO_MAGIC))
    {
        if (!ProcSuiteCommuHello(pMsg))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::InputData, ProcSuiteCommuHello Failed, "
                      "ENUM_PROCDATA_DESTROY_SESSION, m_iQWUDPHandle[%d], dwSequence[0x%X], Addr[%s:%d]",
                      m_iSecureHandle, m_iQWUDPHandle, pMsg->dwMessageID, pMsg->szPeerIP, pMsg->wPeerPort);
            return ENUM_PROCDATA_DESTROY_SESSION;
        }
        return ENUM_PROCDATA_SUCC;
    }
    if (HasMagic(pMsg->pData, pMsg->dwDataLen, SECURE_CMD_MAGIC))
    {
        if (!ProcCommandData(pMsg))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::InputData, ProcCommandData Failed, ENUM_PROCDATA_PARAM_ERROR, "
                      "m_iQWUDPHandle[%d], dwSequence[0x%X], dwContentLen[%d], Addr[%s:%d]",
                      m_iSecureHandle, m_iQWUDPHandle, pMsg->dwMessageID, pMsg->dwDataLen, pMsg->szPeerIP,
                      pMsg->wPeerPort);
            EmptyDeliveryBuf();
            return ENUM_PROCDATA_PARAM_ERROR;
        }
        // Only part of a frame so far: nothing to deliver yet.
        if (m_dwFramesDone == 0)
            return ENUM_PROCDATA_SUCC;
        SERVER_LINK_MSG stMsg;
        memcpy(&stMsg, pMsg, sizeof(stMsg));
        stMsg.pData = (char*)m_sDecryptDataBuf;
        stMsg.dwDataLen = m_dwDecryptDataLen;
        memset(stMsg.szUserName, 0, sizeof(stMsg.szUserName));
        {
            zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
            memcpy(stMsg.szUserName, m_byToken, SECURE_TOKEN_LEN);
        }
        DataCallBack(&stMsg);
        pMsg->struLinkInfo.bDestroySession = stMsg.struLinkInfo.bDestroySession;
        pMsg->struLinkInfo.dwStatus = stMsg.struLinkInfo.dwStatus;
        if (stMsg.struLinkInfo.bDestroySession != 0)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::InputData, After DataCallBack, ENUM_PROCDATA_DESTROY_SESSION, "
                      "m_iQWUDPHandle[%d], dwSequence[0x%X], Addr[%s:%d]",
                      m_iSecureHandle, m_iQWUDPHandle, pMsg->dwMessageID, pMsg->szPeerIP, pMsg->wPeerPort);
            return ENUM_PROCDATA_DESTROY_SESSION;
        }
        EmptyDeliveryBuf();
        return stMsg.struLinkInfo.dwStatus == SECURE_STATUS_CONTINUE ? ENUM_PROCDATA_UPDATE_TIME : ENUM_PROCDATA_SUCC;
    }
    DataCallBack(pMsg);
    if (pMsg->struLinkInfo.bDestroySession != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::InputData, 2 After DataCallBack, ENUM_PROCDATA_DESTROY_SESSION, "
                  "m_iQWUDPHandle[%d], dwSequence[0x%X], Addr[%s:%d]",
                  m_iSecureHandle, m_iQWUDPHandle, pMsg->dwMessageID, pMsg->szPeerIP, pMsg->wPeerPort);
        return ENUM_PROCDATA_DESTROY_SESSION;
    }
    return ENUM_PROCDATA_SUCC;
}

void CSecureServerLinkSession::DataCallBack(SERVER_LINK_MSG* pMsg)
{
    SECURE_RECV_DATA_CB fnCB = m_fnDataCB;
    if (fnCB == nullptr || pMsg == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "CSecureServerLinkSession::DataCallBack, NULL == m_fnDataCB || NULL == pRecvData");
        return;
    }
    SECURE_RECV_DATA stData;
    memset(&stData, 0, sizeof(stData));
    stData.pData = pMsg->pData;
    stData.dwDataLen = pMsg->dwDataLen;
    memcpy(stData.szIP, pMsg->szPeerIP, sizeof(stData.szIP));
    stData.szIP[sizeof(stData.szIP) - 1] = '\0';
    stData.wPort = pMsg->wPeerPort;
    memcpy(stData.byRes, pMsg->szUserName, sizeof(stData.byRes));
    m_bOpened.store(TRUE);
    fnCB(m_iSecureHandle, &stData, m_pUserData);
    pMsg->struLinkInfo.bDestroySession = stData.bDestroy;
    pMsg->struLinkInfo.dwStatus = stData.dwStatus;
}

// Every field is read inside the datagram; a hello too short for what it
// claims gets the status-100 reply.
i32 CSecureServerLinkSession::ParseSuiteCommuHello(const u8* pData, u32 dwLen, SUITE_COMMU_HELLO* pHead,
                                                   SERVER_LINK_MSG* pMsg)
{
    memset(pHead, 0, sizeof(*pHead));
    if (dwLen < SECURE_HELLO_HEAD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseSuiteCommuHello, Short Head, dwDataLen[%d], m_iQWUDPHandle[%d], "
                  "Addr[%s:%d]",
                  m_iSecureHandle, dwLen, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort);
        return SECURE_HELLO_RESULT_BAD;
    }
    memcpy(pHead, pData, SECURE_HELLO_HEAD_LEN);
    pHead->wHeadLen = SecureSwap16(pHead->wHeadLen);
    pHead->dwFlag1 = SecureSwap32(pHead->dwFlag1);
    pHead->dwFlag2 = SecureSwap32(pHead->dwFlag2);
    pHead->dwFlag3 = SecureSwap32(pHead->dwFlag3);
    i32 iResult = SECURE_HELLO_RESULT_OK;
    if (pHead->byPackageType == SECURE_HELLO_PKG_ASK_KEY)
    {
        if ((pHead->dwFlag1 & 1) == 0)
            iResult = SECURE_HELLO_RESULT_FLAG1;
        if ((pHead->dwFlag2 & 1) == 0)
            iResult = SECURE_HELLO_RESULT_FLAG2;
        if ((pHead->dwFlag3 & 1) == 0)
            iResult = SECURE_HELLO_RESULT_FLAG3;
        m_dwHelloFlag1 = m_dwHelloFlag2 = m_dwHelloFlag3 = 1;
        return iResult;
    }
    if (pHead->byPackageType != SECURE_HELLO_PKG_LINK_KEY)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseSuiteCommuHello, ERRORDATA, byPackageType[%d], "
                  "m_iQWUDPHandle[%d], Addr[%s:%d], DeviceID[%s]",
                  m_iSecureHandle, pHead->byPackageType, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort,
                  pMsg->szClientId);
        return SECURE_HELLO_RESULT_BAD;
    }
    const u32 dwKeyAt = pHead->wHeadLen;
    u32 dwKeyLen = 0;
    if ((u64)dwKeyAt + 2 <= dwLen)
    {
        u16 wKeyLen = 0;
        memcpy(&wKeyLen, pData + dwKeyAt, sizeof(wKeyLen));
        dwKeyLen = SecureSwap16(wKeyLen);
    }
    if ((u64)dwKeyAt + 2 > dwLen || dwKeyLen > SECURE_MAX_ENC_KEY_LEN || (u64)dwKeyAt + 2 + dwKeyLen > dwLen)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseSuiteCommuHello, Invalid dwKeyLen[%d], m_iQWUDPHandle[%d], "
                  "Addr[%s:%d], DeviceID[%s]",
                  m_iSecureHandle, dwKeyLen, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
        return SECURE_HELLO_RESULT_BAD;
    }
    u8 byEncKey[SECURE_MAX_ENC_KEY_LEN];
    memset(byEncKey, 0, sizeof(byEncKey));
    memcpy(byEncKey, pData + dwKeyAt + 2, dwKeyLen);
    CRSAKey* pRSA = GetCoreGlobalCtrl()->GetRSAEncrypt();
    if (pRSA == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseSuiteCommuHello, GetRSAEncrypt Failed, m_iQWUDPHandle[%d], "
                  "Addr[%s:%d], DeviceID[%s]",
                  m_iSecureHandle, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
        return SECURE_HELLO_RESULT_BAD;
    }
    // Decrypted aside: a hello that fails leaves a keyed session's key as it was.
    u8 byPlain[SECURE_LINKKEY_BUF_LEN];
    memset(byPlain, 0, sizeof(byPlain));
    u32 dwPlainLen = 0;
    // No key handed out to this source yet: nothing can decrypt.
    if (m_pPriKey == nullptr || m_dwPriKeyLen == 0 ||
        !pRSA->DecryptData(m_pPriKey, m_dwPriKeyLen, byEncKey, dwKeyLen, byPlain, &dwPlainLen))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseSuiteCommuHello, DecryptData Failed, m_iQWUDPHandle[%d], "
                  "Addr[%s:%d], DeviceID[%s]",
                  m_iSecureHandle, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
        return SECURE_HELLO_RESULT_BAD;
    }
    AcceptLinkKey(byPlain, SECURE_AES_KEY_LEN);
    memset(byPlain, 0, sizeof(byPlain));
    return iResult;
}

BOOL CSecureServerLinkSession::ProcSuiteCommuHello(SERVER_LINK_MSG* pMsg)
{
    SUITE_COMMU_HELLO stReq;
    const i32 iResult = ParseSuiteCommuHello((const u8*)pMsg->pData, pMsg->dwDataLen, &stReq, pMsg);
    u8 byReply[SECURE_HELLO_HEAD_LEN + 2 + SECURE_PUBKEY_BUF_LEN];
    memset(byReply, 0, sizeof(byReply));
    SUITE_COMMU_HELLO stHead;
    memset(&stHead, 0, sizeof(stHead));
    memcpy(stHead.szMagic, SECURE_HELLO_MAGIC, SECURE_MAGIC_LEN);
    stHead.wHeadLen = SecureSwap16(SECURE_HELLO_HEAD_LEN);
    stHead.byVersion = SECURE_HELLO_VERSION;
    stHead.byPackageType = 0;
    stHead.dwFlag1 = m_dwHelloFlag1;
    stHead.dwFlag2 = m_dwHelloFlag2;
    stHead.dwFlag3 = m_dwHelloFlag3;
    stHead.dwStatus = SecureSwap32(SECURE_STATUS_CONTINUE);
    u32 dwReplyLen = SECURE_HELLO_HEAD_LEN;
    if (iResult == SECURE_HELLO_RESULT_OK && stReq.byPackageType == SECURE_HELLO_PKG_LINK_KEY)
    {
        stHead.dwStatus = SecureSwap32(SECURE_STATUS_KEYED);
    }
    else if (iResult == SECURE_HELLO_RESULT_OK)
    {
        CRSAKey* pRSA = GetCoreGlobalCtrl()->GetRSAEncrypt();
        if (pRSA == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcSuiteCommuHello, GetRSAEncrypt Failed, m_iQWUDPHandle[%d], "
                      "Addr[%s:%d], DeviceID[%s]",
                      m_iSecureHandle, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
            return FALSE;
        }
        BOOL bMade = TRUE;
        {
            zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
            if (m_pPriKey == nullptr)
                bMade = (m_pPriKey = (u8*)Memory_NewArray(SECURE_PRIKEY_BUF_LEN)) != nullptr;
        }
        if (!bMade)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::ProcSuiteCommuHello, NewArray m_pPriKey Failed",
                      m_iSecureHandle);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        memset(m_pPriKey, 0, SECURE_PRIKEY_BUF_LEN);
        m_dwPriKeyLen = 0;
        u8 byPub[SECURE_PUBKEY_BUF_LEN];
        u32 dwPubLen = 0;
        if (!pRSA->GetRSAKey(byPub, &dwPubLen, m_pPriKey, &m_dwPriKeyLen) || dwPubLen > SECURE_PUBKEY_BUF_LEN ||
            m_dwPriKeyLen > SECURE_PRIKEY_BUF_LEN)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcSuiteCommuHello, GetRSAKey Failed, m_iQWUDPHandle[%d], "
                      "Addr[%s:%d], DeviceID[%s]",
                      m_iSecureHandle, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
            return FALSE;
        }
        const u16 wPubLen = SecureSwap16((u16)dwPubLen);
        memcpy(byReply + SECURE_HELLO_HEAD_LEN, &wPubLen, sizeof(wPubLen));
        memcpy(byReply + SECURE_HELLO_HEAD_LEN + 2, byPub, dwPubLen);
        dwReplyLen = SECURE_HELLO_HEAD_LEN + 2 + dwPubLen;
    }
    memcpy(byReply, &stHead, sizeof(stHead));
    QWUDP_SOCK_ADDR stTo;
    memset(&stTo, 0, sizeof(stTo));
    if (m_stParam.bWithoutQWUDP == 1)
    {
        memcpy(stTo.szIP, pMsg->szPeerIP, sizeof(stTo.szIP));
        stTo.szIP[sizeof(stTo.szIP) - 1] = '\0';
        stTo.wPort = pMsg->wPeerPort;
    }
    SendNakeData(byReply, (i32)dwReplyLen, m_stParam.bWithoutQWUDP == 1 ? &stTo : nullptr);
    return TRUE;
}

// The receive buffer is zero past m_dwRecvOffset, the delivery buffer past
// m_dwDecryptDirty: clearing either touches only the bytes written.
void CSecureServerLinkSession::EmptyRecvBuf()
{
    if (m_sRecvBuf != nullptr)
        memset(m_sRecvBuf, 0, m_dwRecvOffset);
    m_dwRecvOffset = 0;
}

void CSecureServerLinkSession::EmptyDeliveryBuf()
{
    if (m_sDecryptDataBuf != nullptr)
        memset(m_sDecryptDataBuf, 0, m_dwDecryptDirty);
    m_dwDecryptDataLen = 0;
    m_dwDecryptDirty = 0;
}

BOOL CSecureServerLinkSession::ParseCommandHead(SECURE_CMD_HEAD* pHead, SERVER_LINK_MSG* pMsg, BOOL* pbTokenFailed)
{
    memcpy(pHead, m_sRecvBuf, SECURE_CMD_HEAD_LEN);
    pHead->dwLength = SecureSwap32(pHead->dwLength);
    pHead->dwDataLen = SecureSwap32(pHead->dwDataLen);
    pHead->dwSequence = SecureSwap32(pHead->dwSequence);
    pHead->dwCommand = SecureSwap32(pHead->dwCommand);
    pHead->dwParam = SecureSwap32(pHead->dwParam);
    if (pHead->dwCommand == SECURE_CMD_HEARTBEAT)
    {
        Log_WriteTrace(7,
                       "[%d]CSecureServerLinkSession::ParseCommandHead, HeartBeat, dwSequence[0x%X], "
                       "m_iQWUDPHandle[%d], Addr[%s:%d], DeviceID[%s]",
                       m_iSecureHandle, pHead->dwSequence, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort,
                       pMsg->szClientId);
    }
    u8 byToken[SECURE_TOKEN_LEN];
    u32 dwOut = 0;
    if (!DecryptData(pHead->byToken, SECURE_TOKEN_LEN, byToken, &dwOut))
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseCommandHead, DecryptData Failed, m_iQWUDPHandle[%d], "
                  "Addr[%s:%d], DeviceID[%s]",
                  m_iSecureHandle, m_iQWUDPHandle, pMsg->szPeerIP, pMsg->wPeerPort, pMsg->szClientId);
        return FALSE;
    }
    memcpy(pHead->byToken, byToken, SECURE_TOKEN_LEN);
    zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
    if (!m_bTokenFixed)
    {
        memcpy(m_byToken, byToken, SECURE_TOKEN_LEN);
        m_byToken[SECURE_TOKEN_LEN] = '\0';
        m_bUseToken = TRUE;
        m_bTokenFixed = TRUE;
    }
    else if (memcmp(m_byToken, byToken, SECURE_TOKEN_COMPARE_LEN) != 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ParseCommandHead, Token CheckFailed Error, dwSequence[0x%X], "
                  "Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                  m_iSecureHandle, pHead->dwSequence, pMsg->szPeerIP, pMsg->wPeerPort, m_iQWUDPHandle,
                  pMsg->szClientId);
        *pbTokenFailed = TRUE;
    }
    return TRUE;
}

BOOL CSecureServerLinkSession::MakeFrameBuffers()
{
    if (m_sRecvBuf != nullptr && m_sDecryptDataBuf != nullptr)
        return TRUE;
    if (m_sRecvBuf == nullptr && (m_sRecvBuf = (u8*)Memory_NewArray(m_dwRecvBufLen)) != nullptr)
        memset(m_sRecvBuf, 0, m_dwRecvBufLen);
    if (m_sDecryptDataBuf == nullptr && (m_sDecryptDataBuf = (u8*)Memory_NewArray(m_dwRecvBufLen)) != nullptr)
        memset(m_sDecryptDataBuf, 0, m_dwRecvBufLen);
    if (m_sRecvBuf != nullptr && m_sDecryptDataBuf != nullptr)
        return TRUE;
    Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::ProcCommandData, NewArray frame buffers Failed, m_dwRecvBufLen[%d]",
              m_iSecureHandle, m_dwRecvBufLen);
    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return FALSE;
}

BOOL CSecureServerLinkSession::ProcCommandData(SERVER_LINK_MSG* pMsg)
{
    const u32 dwInBufLen = pMsg->dwDataLen;
    if (!MakeFrameBuffers())
        return FALSE;
    if ((u64)m_dwRecvOffset + dwInBufLen > m_dwRecvBufLen)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::ProcCommandData, Buffer Not Enough, m_dwRecvOffset[%d], "
                  "m_dwRecvBufLen[%d], Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                  m_iSecureHandle, m_dwRecvOffset, m_dwRecvBufLen, pMsg->szPeerIP, pMsg->wPeerPort, m_iQWUDPHandle,
                  pMsg->szClientId);
        return FALSE;
    }
    memcpy(m_sRecvBuf + m_dwRecvOffset, pMsg->pData, dwInBufLen);
    m_dwRecvOffset += dwInBufLen;
    EmptyDeliveryBuf();
    m_dwFramesDone = 0;
    while (CheckHeadLen())
    {
        SECURE_CMD_HEAD stHead;
        BOOL bTokenFailed = FALSE;
        if (!ParseCommandHead(&stHead, pMsg, &bTokenFailed))
        {
            EmptyRecvBuf();
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, ParseCommandHead Failed, Addr[%s:%d], "
                      "m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, pMsg->szPeerIP, pMsg->wPeerPort, m_iQWUDPHandle, pMsg->szClientId);
            return FALSE;
        }
        if (bTokenFailed)
        {
            EmptyRecvBuf();
            return FALSE;
        }
        // The frame lies inside what waits; the head inside the frame.
        if (stHead.dwLength > dwInBufLen || stHead.byCmdHeadLen > dwInBufLen || stHead.dwLength > m_dwRecvOffset)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, Invalid Length, dwLength[%d], dwInBufLen[%d], "
                      "byCmdHeadLen[%d], Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, stHead.dwLength, dwInBufLen, stHead.byCmdHeadLen, pMsg->szPeerIP,
                      pMsg->wPeerPort, m_iQWUDPHandle, pMsg->szClientId);
            EmptyRecvBuf();
            return FALSE;
        }
        // A head shorter than its own fields would never move the bytes on.
        if (stHead.dwLength < stHead.byCmdHeadLen || stHead.byCmdHeadLen < SECURE_CMD_HEAD_LEN)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, Invalid Length, dwLength[%d], byCmdHeadLen[%d], "
                      "Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, stHead.dwLength, stHead.byCmdHeadLen, pMsg->szPeerIP, pMsg->wPeerPort,
                      m_iQWUDPHandle, pMsg->szClientId);
            EmptyRecvBuf();
            return FALSE;
        }
        const u32 dwPayload = stHead.dwLength - stHead.byCmdHeadLen;
        const BOOL bInfo = stHead.byInfoFlag == 1 && stHead.dwCommand != 0;
        const u32 dwWrite = m_bEncrypt.load() ? RoundBlock(dwPayload) : dwPayload;
        if (stHead.dwDataLen > dwPayload ||
            (u64)m_dwDecryptDataLen + (bInfo ? SECURE_CMD_INFO_LEN : 0) + dwWrite > m_dwRecvBufLen)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, Invalid Data Length, dwDataLen[%d], "
                      "dwPayload[%d], m_dwDecryptDataLen[%d], Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, stHead.dwDataLen, dwPayload, m_dwDecryptDataLen, pMsg->szPeerIP,
                      pMsg->wPeerPort, m_iQWUDPHandle, pMsg->szClientId);
            EmptyRecvBuf();
            return FALSE;
        }
        if (bInfo)
        {
            SECURE_CMD_INFO stInfo;
            memset(&stInfo, 0, sizeof(stInfo));
            memcpy(stInfo.szMagic, SECURE_CMD_MAGIC, SECURE_MAGIC_LEN);
            stInfo.dwCommand = stHead.dwCommand;
            stInfo.dwSequence = stHead.dwSequence;
            stInfo.dwParam = stHead.dwParam;
            stInfo.byExtra = stHead.byExtra;
            memcpy(stInfo.byToken, stHead.byToken, sizeof(stInfo.byToken));
            stInfo.byVersion = stHead.byVersion;
            memcpy(m_sDecryptDataBuf + m_dwDecryptDataLen, &stInfo, sizeof(stInfo));
            if (m_dwDecryptDirty < m_dwDecryptDataLen + (u32)sizeof(stInfo))
                m_dwDecryptDirty = m_dwDecryptDataLen + (u32)sizeof(stInfo);
            m_dwDecryptDataLen += SECURE_CMD_INFO_LEN;
        }
        if (m_dwDecryptDirty < m_dwDecryptDataLen + dwWrite)
            m_dwDecryptDirty = m_dwDecryptDataLen + dwWrite;
        u32 dwOut = 0;
        if (!DecryptData(m_sRecvBuf + stHead.byCmdHeadLen, dwPayload, m_sDecryptDataBuf + m_dwDecryptDataLen, &dwOut))
        {
            EmptyRecvBuf();
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, DecryptData Failed, dwDataLen[%d], Addr[%s:%d], "
                      "m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, dwPayload, pMsg->szPeerIP, pMsg->wPeerPort, m_iQWUDPHandle, pMsg->szClientId);
            return FALSE;
        }
        m_dwDecryptDataLen += stHead.dwDataLen;
        const u32 dwDataRemain = m_dwRecvOffset - stHead.dwLength;
        if (dwDataRemain > m_dwRecvBufLen)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::ProcCommandData, Data Error, dwDataRemain[%d] > m_dwRecvBufLen[%d], "
                      "Addr[%s:%d], m_iQWUDPHandle[%d], DeviceID[%s]",
                      m_iSecureHandle, dwDataRemain, m_dwRecvBufLen, pMsg->szPeerIP, pMsg->wPeerPort, m_iQWUDPHandle,
                      pMsg->szClientId);
            EmptyRecvBuf();
            return FALSE;
        }
        memmove(m_sRecvBuf, m_sRecvBuf + stHead.dwLength, dwDataRemain);
        memset(m_sRecvBuf + dwDataRemain, 0, stHead.dwLength);
        m_dwRecvOffset = dwDataRemain;
        ++m_dwFramesDone;
    }
    return TRUE;
}

// The cipher object, made on first use; the caller holds m_hMutex.
CQobCryptInterface* CSecureServerLinkSession::TakeCrypt()
{
    if (m_pCrypt == nullptr && (m_pCrypt = Interim_CreateQOBEncrypt()) == nullptr)
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::TakeCrypt, Interim_CreateQOBEncrypt Failed",
                  m_iSecureHandle);
    return m_pCrypt;
}

BOOL CSecureServerLinkSession::DecryptData(const u8* pIn, u32 dwInLen, u8* pOut, u32* pdwOutLen)
{
    *pdwOutLen = 0;
    if (!m_bEncrypt.load())
    {
        memcpy(pOut, pIn, dwInLen);
        *pdwOutLen = dwInLen;
        return TRUE;
    }
    const u32 dwBufLen = RoundBlock(dwInLen);
    if (dwBufLen == 0)
    {
        Log_WriteTrace(7,
                       "[%d]CSecureServerLinkSession::DecryptData, dwBufLen == 0, dwInDataLen[%d], dwAppend[%d], "
                       "m_iQWUDPHandle[%d]",
                       m_iSecureHandle, dwInLen, 0, m_iQWUDPHandle);
        return TRUE;
    }
    // Whole blocks are read in place; a last part block is padded with zeros
    // in a copy.
    u8* pBuf = nullptr;
    if (dwBufLen != dwInLen)
    {
        if ((pBuf = (u8*)Memory_NewArray(dwBufLen)) == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::DecryptData, NewArray pBuf Failed, dwBufLen[%d], m_iQWUDPHandle[%d]",
                      m_iSecureHandle, dwBufLen, m_iQWUDPHandle);
            return FALSE;
        }
        memset(pBuf, 0, dwBufLen);
        memcpy(pBuf, pIn, dwInLen);
    }
    int iRet = 0;
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        CRYPT_AES_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.pInterface = TakeCrypt();
        stParam.pInputBuf = pBuf != nullptr ? pBuf : pIn;
        stParam.iInputBufLen = (i32)dwBufLen;
        stParam.pOutputBuf = pOut;
        stParam.iOutputBufLen = (i32)dwBufLen;
        stParam.pKey = m_sLinkKey;
        stParam.iKeyLen = SECURE_AES_KEY_LEN;
        iRet = Interim_DecryptByAesEcb(&stParam);
    }
    if (pBuf != nullptr)
        Memory_DelArray(pBuf);
    if (iRet != 1)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::DecryptData, Interim_DecryptByAesEcb Failed, iInputBufLen[%d], "
                  "m_iQWUDPHandle[%d]",
                  m_iSecureHandle, (i32)dwBufLen, m_iQWUDPHandle);
        return FALSE;
    }
    *pdwOutLen = dwInLen;
    return TRUE;
}

BOOL CSecureServerLinkSession::EncryptData(const u8* pIn, u32 dwInLen, u8* pOut, u32 dwOutCap, u32* pdwOutLen)
{
    *pdwOutLen = 0;
    if (!m_bEncrypt.load())
    {
        if (dwInLen > dwOutCap)
            return FALSE;
        memmove(pOut, pIn, dwInLen);
        *pdwOutLen = dwInLen;
        return TRUE;
    }
    int iRet = 0;
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        CRYPT_AES_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.pInterface = TakeCrypt();
        stParam.pInputBuf = pIn;
        stParam.iInputBufLen = (i32)dwInLen;
        stParam.pOutputBuf = pOut;
        stParam.iOutputBufLen = (i32)dwOutCap;
        stParam.pKey = m_sLinkKey;
        stParam.iKeyLen = SECURE_AES_KEY_LEN;
        iRet = Interim_EncryptByAesEcb(&stParam);
    }
    if (iRet != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::EncryptData, Interim_EncryptByAesEcb Failed, "
                  "dwInDataLen[%d], m_iQWUDPHandle[%d]", m_iSecureHandle, dwInLen, m_iQWUDPHandle);
        return FALSE;
    }
    *pdwOutLen = dwInLen;
    return TRUE;
}

// The sequence goes into a copy of the token: the stored token stays as fixed.
void CSecureServerLinkSession::PackageDeviceToken(SECURE_CMD_HEAD* pHead)
{
    u8 byToken[SECURE_TOKEN_LEN];
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        if (!m_bUseToken)
            return;
        memcpy(byToken, m_byToken, SECURE_TOKEN_LEN);
    }
    memcpy(byToken + SECURE_TOKEN_COMPARE_LEN, &pHead->dwSequence, sizeof(pHead->dwSequence));
    u32 dwOut = 0;
    if (!EncryptData(byToken, SECURE_TOKEN_LEN, pHead->byToken, SECURE_TOKEN_LEN, &dwOut))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::PackageDeviceToken, EncryptData Failed, m_iQWUDPHandle[%d]",
                  m_iSecureHandle, m_iQWUDPHandle);
    }
    else if (dwOut < SECURE_TOKEN_LEN)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CSecureServerLinkSession::PackageDeviceToken, EncryptData Failed, Invalid dwOutDataLen[%d], "
                  "m_iQWUDPHandle[%d]",
                  m_iSecureHandle, dwOut, m_iQWUDPHandle);
    }
}

i32 CSecureServerLinkSession::SendNakeData(const void* pBuf, i32 iLen, const QWUDP_SOCK_ADDR* pAddr)
{
    QWUDP_SOCK_ADDR stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    if (pAddr != nullptr)
    {
        memcpy(&stAddr, pAddr, sizeof(stAddr));
        stAddr.szIP[sizeof(stAddr.szIP) - 1] = '\0';
    }
    else if (m_stParam.bWithoutQWUDP == 1)
    {
        // A plain-UDP session has one peer: its own address.
        memcpy(stAddr.szIP, m_stParam.szIP, sizeof(stAddr.szIP));
        stAddr.wPort = m_stParam.wPort;
    }
    return COM_QWUDP_SendTo(m_iQWUDPHandle, pBuf, iLen, &stAddr, SECURE_NAKE_SEND_TIMEOUT);
}

i32 CSecureServerLinkSession::SendData(SECURE_SEND_DATA* pSendData)
{
    if (pSendData == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SendData, pSecureSendData == NULL, m_iQWUDPHandle[%d]",
                  m_iSecureHandle, m_iQWUDPHandle);
        return -1;
    }
    SECURE_SEND_DATA* s = pSendData;
    if (s->pData == nullptr && s->dwDataLen != 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (!m_bSecureSend.load() || s->bNake == 1)
    {
        const i32 iRet = SendNakeData(s->pData, (i32)s->dwDataLen, s->pstSockAddr);
        if (iRet < 0)
        {
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
            if (s->pstSockAddr == nullptr)
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CSecureServerLinkSession::SendData, SendNakeData Failed, syserror[%d], iBufLen[%d], "
                          "m_iQWUDPHandle[%d]",
                          m_iSecureHandle, ZEM_GetSystemLastError(), s->dwDataLen, m_iQWUDPHandle);
            else
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CSecureServerLinkSession::SendData, SendNakeData Failed, syserror[%d], iBufLen[%d], "
                          "Addr[%.128s:%d], m_iQWUDPHandle[%d]",
                          m_iSecureHandle, ZEM_GetSystemLastError(), s->dwDataLen, s->pstSockAddr->szIP,
                          s->pstSockAddr->wPort, m_iQWUDPHandle);
        }
        return iRet;
    }
    const u32 dwPadded = s->dwDataLen == 0 ? 0 : (s->dwDataLen / SECURE_AES_BLOCK + 1) * SECURE_AES_BLOCK;
    const u32 dwFrameLen = SECURE_CMD_HEAD_LEN + dwPadded;
    if (s->dwDataLen > QWUDP_MAX_MESSAGE)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SendData, Too Long, iBufLen[%d], m_iQWUDPHandle[%d], "
                  "dwSequence[0x%X]", m_iSecureHandle, s->dwDataLen, m_iQWUDPHandle, s->dwSequence);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    u8* pFrame = (u8*)Memory_NewArray(dwFrameLen);
    if (pFrame == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SendData, NewArray Failed, dwLen[%d], m_iQWUDPHandle[%d], "
                  "dwSequence[0x%X]", m_iSecureHandle, dwFrameLen, m_iQWUDPHandle, s->dwSequence);
        return -1;
    }
    memset(pFrame, 0, dwFrameLen);
    if (s->dwDataLen != 0)
        memcpy(pFrame + SECURE_CMD_HEAD_LEN, s->pData, s->dwDataLen);
    u32 dwEnc = 0;
    if (dwPadded != 0 &&
        !EncryptData(pFrame + SECURE_CMD_HEAD_LEN, dwPadded, pFrame + SECURE_CMD_HEAD_LEN, dwPadded, &dwEnc))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SendData, EncryptData Failed, iBufLen[%d], "
                  "m_iQWUDPHandle[%d], dwSequence[0x%X]", m_iSecureHandle, s->dwDataLen, m_iQWUDPHandle, s->dwSequence);
        Memory_DelArray(pFrame);
        return -1;
    }
    SECURE_CMD_HEAD stHead;
    memset(&stHead, 0, sizeof(stHead));
    memcpy(stHead.szMagic, SECURE_CMD_MAGIC, SECURE_MAGIC_LEN);
    stHead.dwLength = SecureSwap32(SECURE_CMD_HEAD_LEN + dwEnc);
    stHead.dwDataLen = SecureSwap32(s->dwDataLen);
    stHead.byCmdHeadLen = SECURE_CMD_HEAD_LEN;
    stHead.byVersion = SECURE_CMD_VERSION;
    stHead.byInfoFlag = s->byInfoFlag;
    stHead.byExtra = s->byExtra;
    stHead.dwSequence = SecureSwap32(s->dwSequence);
    stHead.dwCommand = SecureSwap32(s->dwCommand);
    stHead.dwParam = SecureSwap32(s->dwParam);
    PackageDeviceToken(&stHead);
    memcpy(pFrame, &stHead, sizeof(stHead));
    const i32 iLen = (i32)(SECURE_CMD_HEAD_LEN + dwEnc);
    const i32 iRet = SendNakeData(pFrame, iLen, s->pstSockAddr);
    Memory_DelArray(pFrame);
    if (iRet < 0)
    {
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        if (s->pstSockAddr == nullptr)
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::SendData, 2 SendNakeData Failed, syserror[%d], iBufLen[%d], "
                      "m_iQWUDPHandle[%d], dwSequence[0x%X]",
                      m_iSecureHandle, ZEM_GetSystemLastError(), iLen, m_iQWUDPHandle, s->dwSequence);
        else
            Log_Write(LOG_LEVEL_ERR,
                      "[%d]CSecureServerLinkSession::SendData, 2 SendNakeData Failed, syserror[%d], iBufLen[%d], "
                      "Addr[%.128s:%d], m_iQWUDPHandle[%d], dwSequence[0x%X]",
                      m_iSecureHandle, ZEM_GetSystemLastError(), iLen, s->pstSockAddr->szIP, s->pstSockAddr->wPort,
                      m_iQWUDPHandle, s->dwSequence);
        return -1;
    }
    if (iRet != iLen)
    {
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SendData, Short Send, iRet[%d], iBufLen[%d], "
                  "m_iQWUDPHandle[%d], dwSequence[0x%X]", m_iSecureHandle, iRet, iLen, m_iQWUDPHandle, s->dwSequence);
        return -1;
    }
    return iLen;
}

i32 CSecureServerLinkSession::SetInfo(u32 dwCommand, void* pBuf, i32 iBufLen)
{
    if (dwCommand != SECURE_CMD_SETINFO_USE_TOKEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SetInfo, Invalid dwCommand[%d], iBufLen[%d]",
                  m_iSecureHandle, dwCommand, iBufLen);
        return 3;
    }
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SetInfo, SECURE_CMD_SETINFO_USE_TOKEN, pBuf == NULL",
                  m_iSecureHandle);
        return 1;
    }
    if ((u32)iBufLen >= SECURE_TOKEN_FIELD_LEN)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CSecureServerLinkSession::SetInfo, SECURE_CMD_SETINFO_USE_TOKEN, Invalid iBufLen[%d]",
                  m_iSecureHandle, iBufLen);
        return 2;
    }
    {
        zem::zem_guard lock(m_bMutexCreated ? &m_hMutex : nullptr);
        memset(m_byToken, 0, sizeof(m_byToken));
        memcpy(m_byToken, pBuf, (size_t)iBufLen);
        m_bUseToken = TRUE;
        m_bTokenFixed = TRUE;
    }
    Log_WriteTrace(7, "[%d]CSecureServerLinkSession::SetInfo, SECURE_CMD_SETINFO_USE_TOKEN", m_iSecureHandle);
    return 0;
}

} // namespace Ostrix
