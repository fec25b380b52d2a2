// TLS client links: handshake at connect or on an accepted socket, TLS sends
// and receives, and the switch of a plain link to TLS.
#include "link/link_ssl.h"

#include <cstddef>
#include <cstring>

#include "base/global/core_global_ctrl.h"
#include "link/link_glue.h"
#include "log_write.h"
#include "base/memory/memory_mgr.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_interface.h"
#include "security/ssl_server_alpn.h"
#include "zem_error.h"

#define LINK_TRACE_ID 1
#define LINK_SSL_ACCEPT_TIMEOUT 5000

namespace Ostrix {

CLinkTCPSSL::CLinkTCPSSL()
    : m_bSelect(1), m_dwRes(0), m_dwAlpnSelected(0), m_pSSLTrans(nullptr), m_bGM(0), m_bNoVerifyLogged(0), m_iBioMore(0)
{
}

CLinkTCPSSL::~CLinkTCPSSL()
{
    if (m_LinkAsyncIO.IsBind())
        m_LinkAsyncIO.Stop(TRUE);
    DestroySSL();
    m_bGM = 0;
}

void CLinkTCPSSL::DestroySSL()
{
    if (m_pSSLTrans != nullptr)
    {
        if (m_LinkAsyncIO.GetSSLTrans() == m_pSSLTrans)
            m_LinkAsyncIO.SetSSLTrans(nullptr);
        Interim_DestroySSLTrans(m_pSSLTrans);
        m_pSSLTrans = nullptr;
    }
    m_dwRes = 0;
}

BOOL CLinkTCPSSL::Start(LINK_CONNECT_COND* pConnectCond)
{
    if (pConnectCond == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::Start, pConnectCond == NULL", LogPtr(this));
        return FALSE;
    }
    if (!CLinkBase::Start(pConnectCond))
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::Start, CLinkTCP::Start Failed, m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return FALSE;
    }
    if (pConnectCond->dwServerMode == ENUM_SERVER_TCP)
    {
        if (!DoSSLAccept())
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::Start, DoSSLAccept Failed, m_socket[%d], Addr[%s:%d]",
                      LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
            // The accepted socket stays the caller's.
            u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
            m_socket.store((ZEM_SOCKET)ZEM_INVALID_SOCKET);
            m_bStart.store((u32)0);
            Pellum_SetLastError(dwErr);
            return FALSE;
        }
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkTCPSSL::Start, SUCC, ENUM_SERVER_TCP, m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return TRUE;
    }
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkTCPSSL::Start, SUCC, m_socket[%d], Addr[%s:%d]", LogPtr(this),
                   (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    return TRUE;
}

BOOL CLinkTCPSSL::NewSSLTrans()
{
    DestroySSL();
    m_pSSLTrans = Interim_CreateSSLTransEx(ExParam().dwSSLVersion);
    if (m_pSSLTrans != nullptr)
        return TRUE;
    if (GetCoreGlobalCtrl()->GetLastError() != OSTRIX_ERR_SSL_LOAD)
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
    return FALSE;
}

BOOL CLinkTCPSSL::CreateSSL()
{
    if (!NewSSLTrans())
    {
        Log_Write(LOG_LEVEL_ERR, "CLinkTCPSSL::CreateSSL, Interim_CreateSSLTransEx FAILED");
        return FALSE;
    }
    return TRUE;
}

BOOL CLinkTCPSSL::OpenLink()
{
    if (m_bGM)
    {
        // The client GM suite is not offered by the loaded library: never fall back to plain TCP.
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkTCPSSL::OpenLink, GM cipher suite ECC-SM4-SM3 unavailable in the loaded library, "
                  "Addr[%s:%d]",
                  LogPtr(this), m_szServerIP, m_wServerPort);
        Pellum_SetLastError(OSTRIX_ERR_SSL_CONNECT);
        return FALSE;
    }
    if (!NewSSLTrans())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::OpenLink, Interim_CreateSSLTransEx Failed, m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return FALSE;
    }
    if (!CLinkTCP::OpenLink())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::OpenLink, CLinkTCP::OpenLink Failed, m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return FALSE;
    }
    if (!DoSSLConnect())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::OpenLink, DoSSLConnect Failed, m_socket[%d], Addr[%s:%d]",
                  LogPtr(this), (i32)m_socket.load(), m_szServerIP, m_wServerPort);
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkTCPSSL::OpenLink, SUCC, m_socket[%d], Addr[%s:%d]", LogPtr(this),
              (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    return TRUE;
}

BOOL CLinkTCPSSL::DoSSLConnect()
{
    BOOL bOK = FALSE;
    do
    {
        if (m_pSSLTrans == nullptr || !m_pSSLTrans->SSLTrans_new())
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::DoSSLConnect, SSLTrans_new Failed, m_pSSLTrans[0x%lX], m_socket[%d]",
                      LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load());
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        u8 byMode = ExParam().byVerifyMode;
        if (byMode != 0)
        {
            if (byMode != SSL_VERIFY_MODE_PEER && byMode != SSL_VERIFY_MODE_CALLBACK && byMode != SSL_VERIFY_MODE_SYSTEM)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CLinkTCPSSL::DoSSLConnect, Invalid byVerifyMode[%d], m_pSSLTrans[0x%lX], m_socket[%d]",
                          LogPtr(this), byMode, LogPtr(m_pSSLTrans), (i32)m_socket.load());
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                break;
            }
            SSL_TRANS_PARAM stParam;
            memset(&stParam, 0, sizeof(stParam));
            stParam.byVerifyMode = byMode;
            if (byMode == 1)
            {
                stParam.byCertificateFileType = ExParam().byCertificateFileType;
                stParam.byPrivateKeyFileType = ExParam().byPrivateKeyFileType;
                stParam.pUserCertificateFile = ExParam().pUserCertificateFile;
                stParam.pUserPrivateKeyFile = ExParam().pUserPrivateKeyFile;
            }
            stParam.pCACertificateFile = ExParam().pCACertificateFile;
            if (!Interim_SetSSLClientParam(m_pSSLTrans, &stParam, sizeof(stParam)))
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CLinkTCPSSL::DoSSLConnect, Interim_SetSSLClientParam Failed, m_pSSLTrans[0x%lX], "
                          "m_socket[%d]",
                          LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load());
                break;
            }
        }
        else if (!m_bNoVerifyLogged)
        {
            m_bNoVerifyLogged = 1;
            Log_Write(LOG_LEVEL_INF, "[0x%lX]CLinkTCPSSL::DoSSLConnect, peer certificate is not verified, Addr[%s:%d]",
                      LogPtr(this), m_szServerIP, m_wServerPort);
        }
        if (ExParam().pAlpnList != nullptr && ExParam().dwAlpnListLen > 0)
        {
            if (m_pSSLTrans->SSLTrans_set_alpn_protos((const unsigned char*)ExParam().pAlpnList,
                                                      ExParam().dwAlpnListLen) != 0)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CLinkTCPSSL::DoSSLConnect, SSLTrans_set_alpn_protos Failed, m_pSSLTrans[0x%lX], "
                          "m_socket[%d]",
                          LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load());
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                break;
            }
        }
        char szSNI[LINK_SNI_LEN + 1] = {0};
        memcpy(szSNI, ExParam().szSNI, LINK_SNI_LEN);
        if (szSNI[0] != '\0' && !m_pSSLTrans->SSLTrans_set_tlsext_host_name(szSNI))
            Log_Write(LOG_LEVEL_ERR, "CLinkTCPSSL::DoSSLConnect, SSLTrans_set_tlsext_host_name Failed[%s]", szSNI);
        m_LinkAsyncIO.SetSSLTrans(m_pSSLTrans);
        u32 dwTimeout = m_dwConncetTimeout;
        if (dwTimeout == 0)
            GetCoreGlobalCtrl()->GetConnectTimeOut(&dwTimeout, nullptr);
        if (!m_pSSLTrans->SSLTrans_connect_with_timeout((int)m_socket.load(), (int)dwTimeout))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkTCPSSL::DoSSLConnect, SSLTrans_connect_with_timeout Failed, m_pSSLTrans[0x%lX], "
                      "m_socket[%d], m_dwConncetTimeout[%d]",
                      LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load(), dwTimeout);
            m_LinkAsyncIO.SetSSLTrans(nullptr);
            Pellum_SetLastError(OSTRIX_ERR_SSL_CONNECT);
            break;
        }
        const unsigned char* pAlpn = nullptr;
        unsigned int dwAlpnLen = 0;
        m_pSSLTrans->SSLTrans_get0_alpn_selected(&pAlpn, &dwAlpnLen);
        if (pAlpn != nullptr && dwAlpnLen == 2 && memcmp(pAlpn, "h2", 2) == 0)
            m_dwAlpnSelected = 1;
        if (ExParam().bySSLBioReadWrite == 1)
        {
            if (!m_pSSLTrans->SSL_BIO_set_read_write())
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CLinkTCPSSL::DoSSLConnect, SSL_BIO_set_read_write Failed, m_pSSLTrans[0x%lX], "
                          "m_socket[%d]",
                          LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load());
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                break;
            }
            m_dwRes = 1;
        }
        bOK = TRUE;
    } while (0);
    if (!bOK)
    {
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        DestroySSL();
        CloseLink();
        Pellum_SetLastError(dwErr);
    }
    return bOK;
}

BOOL CLinkTCPSSL::DoSSLAccept()
{
    BOOL bOK = FALSE;
    do
    {
        m_pSSLTrans = m_bGM ? Interim_CreateSSLServerGMEx(ExParam().dwSSLVersion, FALSE)
                            : Interim_CreateSSLServerEx(ExParam().dwSSLVersion, FALSE);
        if (m_pSSLTrans == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::DoSSLAccept, Interim_CreateSSLServerEx Failed", LogPtr(this));
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        SSL_TRANS_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.byVerifyMode = ExParam().byVerifyMode;
        stParam.byCertificateFileType = ExParam().byCertificateFileType;
        stParam.byPrivateKeyFileType = ExParam().byPrivateKeyFileType;
        stParam.pUserCertificateFile = ExParam().pUserCertificateFile;
        stParam.pUserPrivateKeyFile = ExParam().pUserPrivateKeyFile;
        stParam.pCACertificateFile = ExParam().pCACertificateFile;
        if (!Interim_SetSSLServerParam(m_pSSLTrans, &stParam, sizeof(stParam)))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::DoSSLAccept, Interim_SetSSLServerParam Failed, m_pSSLTrans[0x%lX]",
                      LogPtr(this), LogPtr(m_pSSLTrans));
            Pellum_SetLastError(GetCoreGlobalCtrl()->GetLastError() == OSTRIX_ERR_CERT_REFUSED ? OSTRIX_ERR_CERT_REFUSED : OSTRIX_ERR_INVALID_PARAM);
            break;
        }
        if (!m_pSSLTrans->SSLTrans_new())
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::DoSSLAccept, SSLTrans_new Failed, m_pSSLTrans[0x%lX]",
                      LogPtr(this), LogPtr(m_pSSLTrans));
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            break;
        }
        m_LinkAsyncIO.SetSSLTrans(m_pSSLTrans);
        // An accepted link selects from the server's own ALPN list when it has one.
        BOOL bAlpn = ExParam().pAlpnList != nullptr && ExParam().dwAlpnListLen > 0 &&
                     Interim_SSLServerOfferAlpn(m_pSSLTrans, (const u8*)ExParam().pAlpnList, ExParam().dwAlpnListLen);
        BOOL bAccepted = m_pSSLTrans->SSLTrans_accept_with_timeout((int)m_socket.load(), LINK_SSL_ACCEPT_TIMEOUT);
        if (bAlpn)
        {
            const unsigned char* pAlpn = nullptr;
            unsigned int dwAlpnLen = 0;
            if (bAccepted)
                m_pSSLTrans->SSLTrans_get0_alpn_selected(&pAlpn, &dwAlpnLen);
            m_dwAlpnSelected = pAlpn != nullptr && dwAlpnLen == 2 && memcmp(pAlpn, "h2", 2) == 0 ? 1 : 0;
            Interim_SSLServerForgetAlpn(m_pSSLTrans);
        }
        if (!bAccepted)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::DoSSLAccept, SSLTrans_accept Failed, m_pSSLTrans[0x%lX], m_socket[%d]",
                      LogPtr(this), LogPtr(m_pSSLTrans), (i32)m_socket.load());
            Pellum_SetLastError(OSTRIX_ERR_CONNECT);
            m_LinkAsyncIO.SetSSLTrans(nullptr);
            break;
        }
        // The accepted session reads and writes through memory buffers.
        m_dwRes = 1;
        bOK = TRUE;
    } while (0);
    if (!bOK)
    {
        u32 dwErr = GetCoreGlobalCtrl()->GetLastError();
        DestroySSL();
        Pellum_SetLastError(dwErr);
    }
    return bOK;
}

BOOL CLinkTCPSSL::SetSSLBioReadWrite()
{
    if (m_pSSLTrans == nullptr || m_dwRes == 1)
        return TRUE;
    if (!m_pSSLTrans->SSL_BIO_set_read_write())
        return FALSE;
    m_dwRes = 1;
    m_LinkAsyncIO.SetSSLTrans(m_pSSLTrans);
    return TRUE;
}

i32 CLinkTCPSSL::BioRead(char* pBuf, u32 dwLen, u32* pbSelect)
{
    i32 iMore = m_iBioMore;
    if (iMore > 0)
    {
        i32 n = m_pSSLTrans->SSLTrans_read_with_BIO(nullptr, 0, pBuf, (int)dwLen, &iMore);
        m_iBioMore = iMore;
        if (n > 0)
        {
            *pbSelect = iMore > 0 ? 0 : 1;
            return n;
        }
    }
    char szRaw[16384];
    i32 r = ZEM_Recv(m_socket.load(), szRaw, sizeof(szRaw));
    if (r < 0)
    {
        *pbSelect = 1;
        return ZEM_GetSystemLastError() == ZEM_WSAEWOULDBLOCK ? 0 : -1;
    }
    if (r == 0)
    {
        ZEM_SetSystemLastError(0);
        return 0;
    }
    iMore = 0;
    i32 n = m_pSSLTrans->SSLTrans_read_with_BIO(szRaw, r, pBuf, (int)dwLen, &iMore);
    m_iBioMore = iMore;
    *pbSelect = iMore > 0 ? 0 : 1;
    if (n > 0)
        return n;
    // The session needs more cipher text.
    ZEM_SetSystemLastError(ZEM_WSAEWOULDBLOCK);
    return 0;
}

i32 CLinkTCPSSL::BioWrite(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    u32 nOut = uiLen < 128 ? 256 : uiLen * 2;
    char* pOut = (char*)Memory_NewArray(nOut);
    if (pOut == nullptr)
    {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return -1;
    }
    m_csSendLock.lock();
    i32 iEnc = m_pSSLTrans->SSLTrans_write_with_BIO(pBuf, (int)uiLen, pOut, (int)nOut);
    i32 iRet = -1;
    if (iEnc > 0 && Link_SplittingSend(m_socket.load(), pOut, (u32)iEnc, SendTimeoutOf(dwTimeout)) == iEnc)
        iRet = (i32)uiLen;
    m_csSendLock.unlock();
    Memory_DelArray(pOut);
    return iRet;
}

i32 CLinkTCPSSL::SSLRead(char* pBuf, u32 dwLen, u32* pbSelect)
{
    if (m_pSSLTrans == nullptr)
        return -1;
    if (m_dwRes == 1)
    {
        u32 bSel = 1;
        i32 n = BioRead(pBuf, dwLen, &bSel);
        if (pbSelect != nullptr)
            *pbSelect = bSel;
        m_bSelect = bSel;
        return n;
    }
    int bFinish = 1;
    int n = m_pSSLTrans->SSLTrans_read(pBuf, (int)dwLen, &bFinish);
    if (pbSelect != nullptr)
        *pbSelect = bFinish ? 1 : 0;
    m_bSelect = bFinish ? 1 : 0;
    if (n == 0)
    {
        // No application data (e.g. session tickets were read): only a readable
        // socket with nothing to read is the peer's close.
        ZEM_FD_SET_T stRead;
        ZEM_FD_ZERO(&stRead);
        ZEM_FD_SET(m_socket.load(), &stRead);
        ZEM_TIMEVAL_T tv = {0, 0};
        u32 dwAvail = 0;
        BOOL bEof = ZEM_Select((i32)m_socket.load() + 1, &stRead, nullptr, nullptr, &tv) > 0 &&
                    ZEM_IoCtl(m_socket.load(), ZEM_FIONREAD, &dwAvail) == 0 && dwAvail == 0;
        ZEM_SetSystemLastError(bEof ? 0 : ZEM_WSAEWOULDBLOCK);
        if (!bEof && pbSelect != nullptr)
            *pbSelect = 1;
    }
    return n;
}

static void FreeCipherText(void* pOwner)
{
    Memory_DelArray(pOwner);
}

// The cipher text handed over to the link: sent from its buffer, freed by the link (*ppBuf := nullptr).
BOOL CLinkTCPSSL::SendCipherText(char** ppBuf, u32 dwLen)
{
    LINK_SEND_PIECE stPiece = {*ppBuf, dwLen};
    LINK_SEND_HANDOVER stHandOver = {0, FreeCipherText, *ppBuf};
    *ppBuf = nullptr;
    return m_LinkAsyncIO.SendPieces(&stPiece, 1, &stHandOver);
}

i32 CLinkTCPSSL::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    return SendSSL(pBuf, uiLen, dwTimeout, FALSE);
}

i32 CLinkTCPSSL::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver)
{
    CSSLTrans* pSink = SinkOfBoundLink();
    u64 qwTotal = Link_PiecesLength(aPieces, dwCount);
    if (pSink != nullptr && aPieces != nullptr && qwTotal > 0 && qwTotal <= 0x7FFFFFFFull)
    {
        // Each piece is encrypted from where it lies; the hand-over is freed once it is.
        i32 iSend = SendGathered(pSink, aPieces, dwCount, qwTotal);
        if (pHandOver != nullptr)
            pHandOver->fnFree(pHandOver->pOwner);
        return iSend;
    }
    // The plain text is encrypted (or refused) before the hand-over is freed.
    return Link_SendPiecesAsOne(aPieces, dwCount, pHandOver,
                                [&](const char* pBuf, u32 dwLen) { return SendSSL(pBuf, dwLen, dwTimeout, TRUE); });
}

CSSLTrans* CLinkTCPSSL::SinkOfBoundLink()
{
    if (!m_bStart.load() || !m_bBindSocket.load() || m_pSSLTrans == nullptr || m_LinkAsyncIO.IsCmdAsync())
        return nullptr;
    return SSLTrans_WithCipherSink(m_pSSLTrans);
}

static_assert(sizeof(LINK_SEND_PIECE) == sizeof(SSL_PLAIN_PIECE) &&
                  offsetof(LINK_SEND_PIECE, pBuf) == offsetof(SSL_PLAIN_PIECE, pBuf) &&
                  offsetof(LINK_SEND_PIECE, dwLen) == offsetof(SSL_PLAIN_PIECE, dwLen),
              "send pieces and plain pieces share their layout");

i32 CLinkTCPSSL::SendGathered(CSSLTrans* pSink, const LINK_SEND_PIECE* aPieces, u32 dwCount, u64 qwTotal)
{
    // Encryption and the send stay in order under the send lock.
    m_csSendLock.lock();
    SSL_CIPHER_TAKEN stTaken;
    i32 iPlain = pSink->SSLTrans_write_gathered((const SSL_PLAIN_PIECE*)aPieces, dwCount, &stTaken);
    BOOL bOK = iPlain >= 0 && (u64)iPlain == qwTotal;
    if (stTaken.pBlock != nullptr)
    {
        // Sent from the sink's block, which the link gives back when the last byte left.
        LINK_SEND_PIECE stPiece = {(const char*)stTaken.pData, stTaken.dwLen};
        LINK_SEND_HANDOVER stHandOver = {0, SSLCipher_Release, stTaken.pBlock};
        if (!m_LinkAsyncIO.SendPieces(&stPiece, 1, &stHandOver))
            bOK = FALSE;
    }
    m_csSendLock.unlock();
    if (!bOK)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::SendPieces, Failed, iPlain[%d], dwPlainLen[%llu], m_socket[%d]",
                  LogPtr(this), iPlain, (unsigned long long)qwTotal, (i32)m_socket.load());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        return -1;
    }
    return iPlain;
}

i32 CLinkTCPSSL::SendSSL(const char* pBuf, u32 uiLen, u32 dwTimeout, BOOL bDirect)
{
    if (!m_bStart.load())
    {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    if (pBuf == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::SendData, NULL == pSendBuf, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
        return -1;
    }
    if (m_pSSLTrans == nullptr)
        return -1;
    i32 iSend = -1;
    CSSLTrans* pSink = uiLen > 0 ? SinkOfBoundLink() : nullptr;
    if (pSink != nullptr)
    {
        LINK_SEND_PIECE stPiece = {pBuf, uiLen};
        iSend = SendGathered(pSink, &stPiece, 1, uiLen);
    }
    else if (m_bBindSocket.load())
    {
        u32 nSendBufSSL = uiLen < 128 ? 256 : uiLen * 2;
        char* pSendBufSSL = (char*)Memory_NewArray(nSendBufSSL);
        if (pSendBufSSL == nullptr)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkTCPSSL::SendData, New pSendBufSSL Failed, nSendBufSSL[%d], m_LinkAsyncIO[0x%lX]",
                      LogPtr(this), nSendBufSSL, LogPtr(&m_LinkAsyncIO));
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return -1;
        }
        // Encryption and the post stay in order under the send lock; the post copies the cipher text.
        m_csSendLock.lock();
        i32 iSendLenSSL = m_pSSLTrans->SSLTrans_write_with_BIO(pBuf, (int)uiLen, pSendBufSSL, (int)nSendBufSSL);
        if (iSendLenSSL < 1)
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CLinkTCPSSL::SendData, SSLTrans_write_with_BIO, iSendLenSSL[%d] < 0, m_LinkAsyncIO[0x%lX]",
                      LogPtr(this), iSendLenSSL, LogPtr(&m_LinkAsyncIO));
        }
        else if (bDirect ? SendCipherText(&pSendBufSSL, (u32)iSendLenSSL)
                         : m_LinkAsyncIO.SendData(pSendBufSSL, (u32)iSendLenSSL))
        {
            Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkTCPSSL::SendData, iSendLenSSL[%d], m_LinkAsyncIO[0x%lX]",
                           LogPtr(this), iSendLenSSL, LogPtr(&m_LinkAsyncIO));
            iSend = (i32)uiLen;
        }
        else
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::SendData, Failed, iSendLenSSL[%d], m_LinkAsyncIO[0x%lX]",
                      LogPtr(this), iSendLenSSL, LogPtr(&m_LinkAsyncIO));
            Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
        }
        m_csSendLock.unlock();
        Memory_DelArray(pSendBufSSL);
    }
    else if (m_dwRes == 1)
    {
        iSend = BioWrite(pBuf, uiLen, dwTimeout);
    }
    else
    {
        iSend = m_pSSLTrans->SSLTrans_write_with_timeout((int)m_socket.load(), pBuf, (int)uiLen, (int)SendTimeoutOf(dwTimeout));
    }
    if (iSend != (i32)uiLen)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CLinkTCPSSL::SendData, Failed, iSendLen[%d] != dwSendLen[%d], m_socket[%d], syserror[%d]",
                  LogPtr(this), iSend, uiLen, (i32)m_socket.load(), ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_SEND_FAILED);
    }
    return iSend;
}

void CLinkTCPSSL::SendCloseAlert()
{
    if (!m_bStart.load() || !m_bBindSocket.load() || m_pSSLTrans == nullptr)
        return;
    // Under the send lock: the alert follows every record encrypted before it.
    char szAlert[256];
    m_csSendLock.lock();
    i32 iLen = m_pSSLTrans->SSLTrans_close_notify_with_BIO(szAlert, (int)sizeof(szAlert));
    if (iLen > 0 && !m_LinkAsyncIO.SendData(szAlert, (u32)iLen))
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CLinkTCPSSL::SendCloseAlert, SendData Failed, m_socket[%d]", LogPtr(this),
                  (i32)m_socket.load());
    m_csSendLock.unlock();
}

BOOL CLinkTCPSSL::RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData)
{
    if (!m_bStart.load())
        return FALSE;
    if (m_bBindSocket.load())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::RecvData, m_bBindSocket is True", LogPtr(this));
        return FALSE;
    }
    u32 dwT = RecvTimeoutOf(dwTimeout);
    u32 dwRecv = 0;
    ZEM_FD_SET_T stReadSet;
    ZEM_TIMEVAL_T stSelectTime;
    u32 dwRet = DoRealRecvEx(m_socket.load(), pBuf, dwLen, &dwRecv, dwT, &stReadSet, &stSelectTime, &m_bCloseSocket, this,
                             bReturnOnData, TRUE, &m_bSelect);
    if (pRecvLen != nullptr)
        *pRecvLen = dwRecv;
    Pellum_SetLastError(dwRet);
    if (dwRet != LINK_RECV_RESULT_OK && dwRet != LINK_RECV_RESULT_TIMEOUT)
    {
        Log_Write(LOG_LEVEL_DBG,
                  "[0x%lX]CLinkTCPSSL::RecvData, DoRealRecvEx Failed, dwRet[%d], m_socket[%d], m_bCloseSocket[%d], "
                  "m_bSelect[%d], dwTimeout[%d]",
                  LogPtr(this), dwRet, (i32)m_socket.load(), m_bCloseSocket.load(), m_bSelect, dwT);
        return FALSE;
    }
    return TRUE;
}

void CLinkTCPSSL::CloseLink()
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkTCPSSL::CloseLink, m_socket[%d], Addr[%s:%d]", LogPtr(this),
                   (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    CLinkBase::CloseLink();
}

i32 CLinkTCPSSL::GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen)
{
    if (dwType == GET_LINK_PARAM_ALPN_SELECTED)
    {
        if (lpOut == nullptr || dwOutLen != sizeof(u32))
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CLinkTCPSSL::GetLinkParam, Invalid Param, lpOut[0x%lX], lpInOutLen[%d]",
                      LogPtr(this), LogPtr(lpOut), dwOutLen);
            return 0;
        }
        memcpy(lpOut, &m_dwAlpnSelected, sizeof(u32));
        return 1;
    }
    return CLinkBase::GetLinkParam(dwType, lpIn, dwInLen, lpOut, dwOutLen);
}

// TLS after a plain phase

CLinkTCPTLS::CLinkTCPTLS() : m_bTLSOn(0) {}

CLinkTCPTLS::~CLinkTCPTLS() {}

BOOL CLinkTCPTLS::OpenLink()
{
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkTCPTLS::OpenLink, m_socket[%d], Addr[%s:%d]", LogPtr(this),
                   (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    return CLinkTCP::OpenLink();
}

i32 CLinkTCPTLS::SendData(const char* pBuf, u32 uiLen, u32 dwTimeout)
{
    return m_bTLSOn ? CLinkTCPSSL::SendData(pBuf, uiLen, dwTimeout) : CLinkTCP::SendData(pBuf, uiLen, dwTimeout);
}

i32 CLinkTCPTLS::SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver)
{
    return m_bTLSOn ? CLinkTCPSSL::SendPieces(aPieces, dwCount, dwTimeout, pHandOver)
                    : CLinkTCP::SendPieces(aPieces, dwCount, dwTimeout, pHandOver);
}

BOOL CLinkTCPTLS::RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData)
{
    return m_bTLSOn ? CLinkTCPSSL::RecvData(pBuf, dwLen, pRecvLen, dwTimeout, bReturnOnData)
                    : CLinkBase::RecvData(pBuf, dwLen, pRecvLen, dwTimeout, bReturnOnData);
}

BOOL CLinkTCPTLS::ChangeConnectType()
{
    m_bTLSOn = 1;
    Log_WriteTrace(LINK_TRACE_ID, "[0x%lX]CLinkTCPTLS::ChangeConnectType, m_socket[%d], Addr[%s:%d]", LogPtr(this),
                   (i32)m_socket.load(), m_szServerIP, m_wServerPort);
    if (!CreateSSL())
        return FALSE;
    return DoSSLConnect();
}

} // namespace Ostrix
