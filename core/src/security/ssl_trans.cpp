// CSSLTrans: handshakes, reads and writes on sockets or memory BIOs, and the
// thin operations on the connection and its context.
#include "security/ssl_trans.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/global/core_global_ctrl.h"
#include "log_write.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_socket.h"
#include "zem_sysutil.h"
#include "zem_time.h"

namespace Ostrix {

// Drives TLS and DTLS connections through the crypto library's function table. SSLTrans_new makes
// the connection object, a connect or accept call runs the handshake, and a failed handshake frees
// the object, so another try starts with SSLTrans_new. Once SSL_BIO_set_read_write has run, the
// caller carries the records itself through the _with_BIO and gathered calls; before that, reads
// and writes go to the socket. The socket reads share m_pDataBuf, which keeps decrypted bytes that
// did not fit the caller's buffer. Data calls share one mutex per connection, but teardown takes
// none, so other threads must have finished first.
typedef int (*PFN_SSL_SET1_HOST)(SSL* s, const char* hostname);
extern PFN_SSL_SET1_HOST s_fnSSLSet1Host;
typedef void* (*PFN_SSL_GET0_PARAM)(SSL* s);
typedef int (*PFN_PARAM_SET1_IP_ASC)(void* param, const char* ipasc);
extern PFN_SSL_GET0_PARAM s_fnSSLGet0Param;
extern PFN_PARAM_SET1_IP_ASC s_fnParamSet1IpAsc;

#define SSL_DATA_BUF_LEN 32768u
#define WSA_WOULD_BLOCK 10035u

static COpenSSLAPI* Api()
{
    return GetGlobalOpenSSLAPI();
}

// Waits on one socket for the directions asked; the sets hold only that socket.
static int WaitSocket(int fdSocket, BOOL bRead, BOOL bWrite, int iTimeoutMs, BOOL* pbReadable, BOOL* pbWritable)
{
    ZEM_FD_SET_T struRead, struWrite;
    ZEM_FD_ZERO(&struRead);
    ZEM_FD_ZERO(&struWrite);
    if (bRead)
        ZEM_FD_SET(fdSocket, &struRead);
    if (bWrite)
        ZEM_FD_SET(fdSocket, &struWrite);
    ZEM_TIMEVAL_T struWait;
    // select wants seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    struWait.tv_sec = iTimeoutMs / 1000;
    struWait.tv_usec = (iTimeoutMs % 1000) * 1000;
    int r = ZEM_Select(fdSocket + 1, bRead ? &struRead : NULL, bWrite ? &struWrite : NULL, NULL, &struWait);
    // The sets are read only when select counted a ready socket, so a time-out or a failure
    // reports FALSE for both directions. The return value stays that of select: -1 failed, 0 timed
    // out.
    if (pbReadable != NULL)
        *pbReadable = bRead && r > 0 && ZEM_FD_ISSET(fdSocket, &struRead);
    if (pbWritable != NULL)
        *pbWritable = bWrite && r > 0 && ZEM_FD_ISSET(fdSocket, &struWrite);
    return r;
}

// Starts from the shared context for this role and protocol. It is borrowed, so m_bOwnCtx stays
// FALSE and ReleaseOwnCtx will not free it.
void CSSLTrans::Init(BOOL bServerLink, BOOL bDTLS)
{
    m_bServer = bServerLink;
    m_pSharedCtx = GetSharedCtx(bServerLink, bDTLS);
    m_pSelfCtx = m_pSharedCtx->m_pCtx;
    m_pSSL = NULL;
    m_pDataBuf = NULL;
    m_dwDataBufLen = 0;
    m_dwDataLen = 0;
    m_iSocket = -1;
    m_pReadBIO = NULL;
    m_pWriteBIO = NULL;
    m_bDTLS = bDTLS;
    m_bVerifyPeer = FALSE;
    m_bOwnCtx = FALSE;
    m_bGM = FALSE;
    // The flag remembers whether the mutex exists: it decides whether later guards get the mutex
    // or nullptr, and whether the destructor destroys it.
    m_bBioMutex = ZEM_MutexCreate(&m_BioMutex) == 0;
    m_pSink = NULL;
}

CSSLTrans::CSSLTrans(BOOL bServerLink, BOOL bDTLS)
{
    Init(bServerLink, bDTLS);
    GetSharedCtx(TRUE, FALSE)->m_bGMCipher = FALSE;
    Log_WriteTrace(0, "CSSLTrans::CSSLTrans, bServerLink[%d], m_pSelfCtx[0x%lX]", bServerLink, LogPtr(m_pSelfCtx));
}

CSSLTrans::CSSLTrans(BOOL bServerLink, BOOL bDTLS, BOOL bGM)
{
    Init(bServerLink, bDTLS);
    GetSharedCtx(TRUE, FALSE)->m_bGMCipher = bGM;
    // The request is kept for a server link without DTLS; for a client or DTLS link the member
    // stays FALSE whatever was passed.
    m_bGM = bServerLink && !bDTLS ? bGM : FALSE;
    Log_WriteTrace(0, "CSSLTrans::CSSLTrans, bServerLink[%d], m_pSelfCtx[0x%lX]", bServerLink, LogPtr(m_pSelfCtx));
}

// The connection goes first, then a context of its own, and last the mutex that guards the data
// calls.
CSSLTrans::~CSSLTrans()
{
    SSLTrans_free();
    ReleaseOwnCtx();
    if (m_bBioMutex)
        ZEM_MutexDestroy(&m_BioMutex);
}

// Afterwards the object points at the shared context again, so it can still make connections, and
// a second call finds nothing to release.
void CSSLTrans::ReleaseOwnCtx()
{
    if (m_bOwnCtx && m_pSelfCtx != NULL && Api()->m_fnCTXFree != NULL)
        Api()->m_fnCTXFree(m_pSelfCtx);
    if (m_bOwnCtx)
        m_pSelfCtx = m_pSharedCtx->m_pCtx;
    m_bOwnCtx = FALSE;
}

int CSSLTrans::Reserved1() { return 0; }
int CSSLTrans::Reserved2(void* pArg) { return 0; }

// Makes the connection object from the current context. Settings that OpenSSL copies from the
// context into a new connection have to be in place before this call.
BOOL CSSLTrans::SSLTrans_new()
{
    if (m_pSelfCtx == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_new, NULL == m_pSelfCtx");
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (m_pSSL != NULL)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_new, m_pSSL[0x%lX] != NULL", LogPtr(m_pSSL));
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        SSLTrans_free();   // the earlier connection object is released, not leaked
    }
    // Peer verification belongs to one connection, so an earlier connection's choice must not
    // carry over; SSLTrans_set_tlsext_host_name reads this flag.
    m_bVerifyPeer = FALSE;
    m_pSSL = Api()->SSLTrans_new(m_pSelfCtx, NULL);
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_new, SSLTrans_new, Failed, m_pSelfCtx[0x%lX]", LogPtr(m_pSelfCtx));
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    Log_WriteTrace(0, "CSSLTrans::SSLTrans_new, m_pSSL[0x%lX], m_pSelfCtx[0x%lX]", LogPtr(m_pSSL), LogPtr(m_pSelfCtx));
    return TRUE;
}

// May be called repeatedly or without a connection, which lets the error paths and the destructor
// share it. Unread plain text in m_pDataBuf is dropped.
BOOL CSSLTrans::SSLTrans_free()
{
    Log_WriteTrace(0, "CSSLTrans::SSLTrans_free, m_pSSL[0x%lX], m_pSelfCtx[0x%lX]", LogPtr(m_pSSL), LogPtr(m_pSelfCtx));
    if (m_pSSL != NULL)
    {
        // The shutdown may write a closing alert through the write BIO, which can point at
        // m_pSink. The sink is therefore deleted only after the connection object and its BIOs are
        // gone.
        Api()->SSLTrans_shutdown(m_pSSL, 0);
        Api()->SSLTrans_free(m_pSSL);
        m_pSSL = NULL;
    }
    m_pReadBIO = NULL;
    m_pWriteBIO = NULL;
    // The connection object freed its BIOs; blocks still taken live on with their takers.
    delete m_pSink;
    m_pSink = NULL;
    delete[] m_pDataBuf;
    m_pDataBuf = NULL;
    m_dwDataLen = 0;
    return TRUE;
}

// Gives a new handshake an empty, zeroed buffer and discards plain text kept from an earlier
// connection. m_dwDataBufLen is set before the allocation, so callers can log the size that
// failed.
BOOL CSSLTrans::NewDataBuf()
{
    delete[] m_pDataBuf;
    m_dwDataBufLen = SSL_DATA_BUF_LEN;
    m_pDataBuf = new (std::nothrow) u8[m_dwDataBufLen]();
    m_dwDataLen = 0;
    return m_pDataBuf != NULL;
}

// Needs a connection from SSLTrans_new. Once the buffer step is reached, a failure frees that
// connection.
BOOL CSSLTrans::SSLTrans_connect(int fdSocket)
{
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_connect, m_pSSL == NULL, fdSocket[%d]", fdSocket);
        return FALSE;
    }
    if (!NewDataBuf())
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_connect, New m_pDataBuf Failed, m_dwDataBufLen[%d], fdSocket[%d]",
                  m_dwDataBufLen, fdSocket);
        SSLTrans_free();
        return FALSE;
    }
    if (Api()->SSLTrans_set_fd(m_pSSL, fdSocket, 0) == 0)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_connect, SSLTrans_set_fd Failed, fdSocket[%d], m_pSSL[0x%lX]",
                  fdSocket, LogPtr(m_pSSL));
        SSLTrans_free();
        return FALSE;
    }
    // One call has to complete the handshake. On a non-blocking socket a mere wish to wait also
    // gives a result other than 1 and ends as a failure, so fdSocket should be blocking here.
    int r = Api()->SSLTrans_connect(m_pSSL, -1);
    if (r != 1)
    {
        Log_Write(LOG_LEVEL_INF, "CSSLTrans::SSLTrans_connect, SSLTrans_connect Failed, m_pSSL[0x%lX], fdSocket[%d]",
                  LogPtr(m_pSSL), fdSocket);
        SSLTrans_free();
        return FALSE;
    }
    m_iSocket = fdSocket;
    Log_WriteTrace(0, "CSSLTrans::SSLTrans_connect, SUCC, m_iSocket[%d], m_pSSL[0x%lX]", m_iSocket, LogPtr(m_pSSL));
    return TRUE;
}

// Same teardown as SSLTrans_free, so the connection object is gone afterwards and not merely
// closed for writing. The result is TRUE in every case.
BOOL CSSLTrans::SSLTrans_shutdown()
{
    BOOL bRet = SSLTrans_free();
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_shutdown, m_iSocket[%d], bRet[%d]", LogPtr(this), m_iSocket, bRet);
    return TRUE;
}

// Alternates handshake steps with waits for the direction OpenSSL asked for. With iTimeout 0 the
// loop is never entered, so the call reports a time-out without trying.
BOOL CSSLTrans::SSLTrans_connect_with_timeout(int fdSocket, int iTimeout)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, NULL == m_pSSL", LogPtr(this));
        return FALSE;
    }
    if (!NewDataBuf())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, New m_pDataBuf Failed, m_dwDataBufLen[%d]",
                  LogPtr(this), m_dwDataBufLen);
        return FALSE;
    }
    // Without this a handshake step could block in the library and the time limit would never be
    // looked at. The socket stays non-blocking after success, which the later reads and writes
    // rely on.
    ZEM_SetNonBlock((ZEM_SOCKET)fdSocket, TRUE);
    if (p->SSLTrans_set_fd(m_pSSL, fdSocket, 0) == 0)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, SSLTrans_set_fd Failed, m_pSSL[0x%lX], fdSocket[%d]",
                  LogPtr(this), LogPtr(m_pSSL), fdSocket);
        SSLTrans_free();
        return FALSE;
    }
    p->SSLTrans_ctrl(m_pSSL, SSL_CTRL_MODE_VALUE, SSL_MODE_AUTO_RETRY_VALUE, NULL, 0);

    u32 dwStart = ZEM_GetTimeTick();
    BOOL bWantRead = FALSE, bWantWrite = FALSE;
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // tick of 0x10 give 0x20, or 32 elapsed.
    while ((u32)(ZEM_GetTimeTick() - dwStart) < (u32)iTimeout)
    {
        if (bWantRead || bWantWrite)
        {
            BOOL bR = bWantRead, bW = bWantWrite;
            // Cleared before the wait, so that the next round waits only for what the coming
            // handshake step asks. In the first round both are FALSE and the handshake starts
            // without a wait.
            bWantRead = bWantWrite = FALSE;
            int r = WaitSocket(fdSocket, bR, bW, iTimeout, NULL, NULL);
            if (r == -1)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, select Failed, m_pSSL[0x%lX], fdSocket[%d], "
                          "iTimeout[%d], syserror[%d]",
                          LogPtr(this), LogPtr(m_pSSL), fdSocket, iTimeout, ZEM_GetSystemLastError());
                SSLTrans_free();
                return FALSE;
            }
            if (r == 0)
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, select Timeout, m_pSSL[0x%lX], fdSocket[%d], "
                          "iTimeout[%d]",
                          LogPtr(this), LogPtr(m_pSSL), fdSocket, iTimeout);
                SSLTrans_free();
                return FALSE;
            }
        }
        int r = p->SSLTrans_connect(m_pSSL, -1);
        // The error has to be fetched right after its call, because OpenSSL derives it from that
        // result and from the thread's error state.
        int e = p->SSLTrans_get_error(m_pSSL, r, SSL_ERROR_SSL_VALUE);
        if (r == 1 && e == SSL_ERROR_NONE_VALUE)
        {
            m_iSocket = fdSocket;
            Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, SUCC, m_pSSL[0x%lX], fdSocket[%d]",
                           LogPtr(this), LogPtr(m_pSSL), fdSocket);
            return TRUE;
        }
        // Wanting to read or write is no failure of a non-blocking handshake: the same connect
        // call is repeated once the socket is ready.
        if (r < 0 && e == SSL_ERROR_WANT_READ_VALUE)
        {
            bWantRead = TRUE;
            continue;
        }
        if (r < 0 && e == SSL_ERROR_WANT_WRITE_VALUE)
        {
            bWantWrite = TRUE;
            continue;
        }
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, SSLTrans_connect Failed, iSSLError[%d], m_pSSL[0x%lX], "
                  "fdSocket[%d], iTimeout[%d]",
                  LogPtr(this), e, LogPtr(m_pSSL), fdSocket, iTimeout);
        SSLTrans_free();
        return FALSE;
    }
    Log_Write(LOG_LEVEL_ERR,
              "[0x%lX]CSSLTrans::SSLTrans_connect_with_timeout, Timeout, m_pSSL[0x%lX], fdSocket[%d], iTimeout[%d]",
              LogPtr(this), LogPtr(m_pSSL), fdSocket, iTimeout);
    SSLTrans_free();
    return FALSE;
}

// Common start of the two timed accepts: buffer, non-blocking mode, socket. On FALSE the
// connection is already freed, so the callers just return. pName puts the calling method's name in
// the log.
BOOL CSSLTrans::PrepareTimedAccept(int fdSocket, const char* pName)
{
    if (!NewDataBuf())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, New m_pDataBuf Failed, m_dwDataBufLen[%d]", LogPtr(this), pName,
                  m_dwDataBufLen);
        SSLTrans_free();
        return FALSE;
    }
    // Has to precede the handshake, since PolledAccept relies on the library returning instead of
    // blocking inside a step.
    ZEM_SetNonBlock((ZEM_SOCKET)fdSocket, TRUE);
    if (Api()->SSLTrans_set_fd(m_pSSL, fdSocket, 0) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, SSLTrans_set_fd Failed, m_pSSL[%d], fdSocket[%d]", LogPtr(this),
                  pName, (int)(intptr_t)m_pSSL, fdSocket);
        SSLTrans_free();
        return FALSE;
    }
    return TRUE;
}

// Final step of SSLTrans_accept and SSLTrans_accept_with_timeout. The handshake ran on the socket;
// from here on the connection uses memory BIOs, and the caller moves record bytes between them and
// the network.
BOOL CSSLTrans::AcceptDone(int fdSocket)
{
    if (!SSL_BIO_set_read_write())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_accept, SSL_BIO_set_read_write Failed, m_pSSL[0x%lX]",
                  LogPtr(this), LogPtr(m_pSSL));
        SSLTrans_free();
        return FALSE;
    }
    m_iSocket = fdSocket;
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_accept, SUCC, m_iSocket[%d]", LogPtr(this), m_iSocket);
    return TRUE;
}

// Server handshake in a single call without a time limit. On success the connection has been
// switched to memory BIOs by AcceptDone.
BOOL CSSLTrans::SSLTrans_accept(int fdSocket)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSLTrans_accept, m_pSSL == NULL", LogPtr(this));
        return FALSE;
    }
    if (!NewDataBuf())
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_accept, New m_pDataBuf Failed, m_dwDataBufLen[%d]", LogPtr(this),
                  m_dwDataBufLen);
        SSLTrans_free();
        return FALSE;
    }
    // A DTLS connection keeps the BIOs attached beforehand, for example a datagram BIO given
    // through SSLTrans_set_bio; setting the descriptor here would replace them.
    if (!m_bDTLS && p->SSLTrans_set_fd(m_pSSL, fdSocket, 0) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_accept, SSLTrans_set_fd Failed, m_pSSL[%d], fdSocket[%d]",
                  LogPtr(this), (int)(intptr_t)m_pSSL, fdSocket);
        SSLTrans_free();
        return FALSE;
    }
    int r = p->SSLTrans_accept(m_pSSL, -1);
    // As in SSLTrans_connect, a result other than 1 is final, so a handshake that wants to wait is
    // given up and the connection freed.
    if (r != 1)
    {
        int e = p->SSLTrans_get_error(m_pSSL, r, SSL_ERROR_SSL_VALUE);
        Log_Write(LOG_LEVEL_ERR,
                  "[0x%lX]CSSLTrans::SSLTrans_accept, SSLTrans_accept Failed, m_pSSL[0x%lX], iRet:%d, iSSLError:%d, systemerr:%d",
                  LogPtr(this), LogPtr(m_pSSL), r, e, ZEM_GetSystemLastError());
        SSLTrans_free();
        return FALSE;
    }
    return AcceptDone(fdSocket);
}

// Server handshake shared by both accept forms, waiting on the socket for
// what the handshake wants next within the time-out; texts name pName.
static BOOL PolledAccept(CSSLTrans* pThis, SSL* pSSL, int fdSocket, int iTimeout, const char* pName, BOOL* pbFreed)
{
    COpenSSLAPI* p = Api();
    *pbFreed = FALSE;
    u32 dwStart = ZEM_GetTimeTick();
    for (;;)
    {
        // Measured from the start on each round, so many short waits cannot stretch the limit. The
        // unsigned difference also survives a wrap of the tick counter.
        u32 dwElapsed = (u32)(ZEM_GetTimeTick() - dwStart);
        if (dwElapsed >= (u32)iTimeout)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, Timeout, m_pSSL[0x%lX], fdSocket[%d], iTimeout[%d]", LogPtr(pThis),
                      pName, LogPtr(pSSL), fdSocket, iTimeout);
            return FALSE;
        }
        int r = p->SSLTrans_accept(pSSL, -1);
        if (r == 1)
            return TRUE;
        int e = p->SSLTrans_get_error(pSSL, r, SSL_ERROR_SSL_VALUE);
        // A result of 0 means the handshake was ended in a controlled way, so trying again is
        // pointless. Otherwise only a wish to read or write lets the loop go on.
        if (r == 0 || (e != SSL_ERROR_WANT_READ_VALUE && e != SSL_ERROR_WANT_WRITE_VALUE))
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::%s, SSLTrans_accept Failed, iSSLError[%d], m_pSSL[0x%lX], fdSocket[%d], "
                      "iTimeout[%d], systemerr[%d]",
                      LogPtr(pThis), pName, e, LogPtr(pSSL), fdSocket, iTimeout, ZEM_GetSystemLastError());
            return FALSE;
        }
        // Waits just for the time left: with a limit of 5000 and 1200 elapsed, at most 3800 ms. A
        // negative limit turns into a huge unsigned one (-1 gives 4294967295), so the wait is
        // capped to fit an int.
        u32 dwLeft = (u32)iTimeout - dwElapsed;
        int iWait = dwLeft > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)dwLeft;
        // A failed wait falls through to the next try; the time-out still ends the loop.
        WaitSocket(fdSocket, e == SSL_ERROR_WANT_READ_VALUE, e == SSL_ERROR_WANT_WRITE_VALUE, iWait, NULL, NULL);
    }
}

BOOL CSSLTrans::SSLTrans_accept_with_timeout(int fdSocket, int iTimeout)
{
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_accept_with_timeout, m_pSSL == NULL, fdSocket:%d", LogPtr(this),
                  fdSocket);
        return FALSE;
    }
    if (!PrepareTimedAccept(fdSocket, "SSLTrans_accept_with_timeout"))
        return FALSE;
    BOOL bFreed = FALSE;
    if (!PolledAccept(this, m_pSSL, fdSocket, iTimeout, "SSLTrans_accept_with_timeout", &bFreed))
    {
        // PolledAccept leaves the connection alone when it fails; freeing it is the caller's part.
        SSLTrans_free();
        return FALSE;
    }
    return AcceptDone(fdSocket);
}

// Differs from SSLTrans_accept_with_timeout in its ending: the BIOs are not exchanged, so the
// connection stays on the socket and the socket reads and writes can follow.
BOOL CSSLTrans::SSLTrans_SynAccept_with_timeout(int fdSocket, int iTimeout)
{
    if (m_pSSL == NULL)
        return FALSE;
    if (!PrepareTimedAccept(fdSocket, "SSLTrans_SynAccept_with_timeout"))
        return FALSE;
    BOOL bFreed = FALSE;
    if (!PolledAccept(this, m_pSSL, fdSocket, iTimeout, "SSLTrans_SynAccept_with_timeout", &bFreed))
    {
        SSLTrans_free();
        return FALSE;
    }
    m_iSocket = fdSocket;
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_SynAccept_with_timeout, SUCC, m_iSocket[%d]", LogPtr(this), m_iSocket);
    return TRUE;
}

// Each SSL call and its error check holds the connection's BIO mutex:
// OpenSSL does not allow SSL_read and SSL_write on one connection at the same
// time (a long link reads on its receive thread while others send). The
// socket is non-blocking, so the lock is never held across a wait.
int CSSLTrans::SSLTrans_write(const void* pData, int iLen)
{
    COpenSSLAPI* p = Api();
    if (m_iSocket == -1 || m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSLTrans_write, Invalid Param, m_iSocket[%d], m_pSSL[0x%lX]", LogPtr(this),
                  m_iSocket, LogPtr(m_pSSL));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    // Nothing to send is no error: 0 or a negative length comes straight back without a call into
    // the library.
    if (iLen < 1)
        return iLen;
    const u8* pNext = (const u8*)pData;
    int iLeft = iLen;
    // Returns iLen once all is written, or -1. There is no time limit: while the socket accepts
    // nothing, the loop keeps trying.
    while (iLeft >= 1)
    {
        int w = 0, e = SSL_ERROR_NONE_VALUE;
        {
            zem::zem_guard lock(m_bBioMutex ? &m_BioMutex : nullptr);
            // After a wish to wait, the next round passes the same pointer and length, as OpenSSL
            // demands of a repeated write.
            w = p->SSLTrans_write(m_pSSL, pNext, iLeft, -1);
            if (w <= 0)
                e = p->SSLTrans_get_error(m_pSSL, w, SSL_ERROR_SSL_VALUE);
        }
        if (w > 0)
        {
            pNext += w;
            iLeft -= w;
            continue;
        }
        if (e == SSL_ERROR_WANT_WRITE_VALUE || (e == SSL_ERROR_SYSCALL_VALUE && ZEM_GetSystemLastError() == WSA_WOULD_BLOCK))
        {
            // The guard's scope has ended, so a reader on another thread can use the connection
            // during the pause.
            ZEM_Sleep(10);
            continue;
        }
        return -1;
    }
    return iLen;
}

// Serves kept plain text first and touches the connection only when there is none. *pbFinish tells
// the caller whether m_pDataBuf was emptied: 0 means more can be fetched at once without new
// network data.
int CSSLTrans::SSLTrans_read(void* pBuf, int iBufLen, int* pbFinish)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read, NULL == m_pSSL", LogPtr(this));
        return -1;
    }
    if (m_pDataBuf == NULL || pBuf == NULL || iBufLen < 0 || pbFinish == NULL)
        return -1;
    u32 dwBufLen = (u32)iBufLen;
    // With 100 bytes kept and room for 40, the caller gets 40, the other 60 move to the front, and
    // *pbFinish is 0.
    if (m_dwDataLen > dwBufLen)
    {
        memcpy(pBuf, m_pDataBuf, dwBufLen);
        memmove(m_pDataBuf, m_pDataBuf + dwBufLen, m_dwDataLen - dwBufLen);
        m_dwDataLen -= dwBufLen;
        *pbFinish = 0;
        return iBufLen;
    }
    if (m_dwDataLen > 0)
    {
        // Everything kept fits, so the caller gets it and the call ends here, without asking the
        // connection for more.
        int n = (int)m_dwDataLen;
        memcpy(pBuf, m_pDataBuf, m_dwDataLen);
        memset(m_pDataBuf, 0, m_dwDataLen);
        m_dwDataLen = 0;
        *pbFinish = 1;
        return n;
    }

    // A small first read makes OpenSSL decrypt a whole record; the pending count then gives the
    // exact size of the rest. For a record of 1000 bytes the first read takes 4 and the second
    // 996, after which nothing is pending and the loop ends.
    int iRequest = 4;
    BOOL bRetried = FALSE;
    for (;;)
    {
        // Requests are cut to the free part of the buffer. A full buffer gives 0 and ends the
        // loop, and what OpenSSL still holds waits for a later call.
        if ((u32)iRequest > m_dwDataBufLen - m_dwDataLen)
            iRequest = (int)(m_dwDataBufLen - m_dwDataLen);
        if (iRequest <= 0)
            break;
        int r = 0, e = SSL_ERROR_NONE_VALUE, iPending = 0;
        {
            zem::zem_guard lock(m_bBioMutex ? &m_BioMutex : nullptr);
            r = p->SSLTrans_read(m_pSSL, m_pDataBuf + m_dwDataLen, iRequest, -1);
            // The pending count is taken under the same lock as the read, so no other call on the
            // connection can come between them.
            if (r >= 0)
                iPending = p->SSLTrans_pending(m_pSSL, 0);
            else
                e = p->SSLTrans_get_error(m_pSSL, r, SSL_ERROR_SSL_VALUE);
        }
        if (r >= 0)
        {
            m_dwDataLen += (u32)r;
            iRequest = iPending;
            // Stops when the record is used up or when the read gave no bytes, as at the end of
            // the stream.
            if (iRequest == 0 || r == 0)
                break;
            continue;
        }
        if (e == SSL_ERROR_WANT_READ_VALUE)
        {
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSSLTrans::SSLTrans_read, SSL_ERROR_WANT_READ, m_pSSL[0x%lX]", LogPtr(this),
                      LogPtr(m_pSSL));
            // A missing record gets one more try after 10 ms. After that the call returns what it
            // has gathered, which may be 0 bytes.
            if (bRetried)
                break;
            bRetried = TRUE;
            ZEM_Sleep(10);
            continue;
        }
        if (e == SSL_ERROR_NONE_VALUE)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read, SSL_ERROR_NONE, m_pSSL[0x%lX]", LogPtr(this), LogPtr(m_pSSL));
            break;
        }
        if (e == SSL_ERROR_SYSCALL_VALUE)
        {
            u32 dwSys = ZEM_GetSystemLastError();
            if (dwSys == WSA_WOULD_BLOCK)
                return 0;
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read, SSL_ERROR_SYSCALL, syserror[%d]", LogPtr(this), dwSys);
            return -1;
        }
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read, SSLTrans_read Failed, iSSLError[%d]", LogPtr(this), e);
        return -1;
    }
    // Hands over what fits and keeps the rest for the next call. With 1000 bytes gathered and room
    // for 600, 600 are returned, 400 stay and *pbFinish is 0.
    u32 n = m_dwDataLen < dwBufLen ? m_dwDataLen : dwBufLen;
    *pbFinish = m_dwDataLen <= dwBufLen ? 1 : 0;
    memcpy(pBuf, m_pDataBuf, n);
    memmove(m_pDataBuf, m_pDataBuf + n, m_dwDataLen - n);
    m_dwDataLen -= n;
    return (int)n;
}

// Timed reads and writes need the connection and its socket; texts name pName.
static BOOL TimedIoReady(const void* pSelf, const char* pName, const SSL* pSSL, int iSocket)
{
    if (pSSL == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, NULL == m_pSSL", LogPtr(pSelf), pName);
        return FALSE;
    }
    if (iSocket == -1)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::%s, Invalid m_iSocket[%d]", LogPtr(pSelf), pName, iSocket);
        return FALSE;
    }
    return TRUE;
}

// Returns iLen when all was sent, a smaller count when a wait timed out, and -1 on failure.
// iTimeout limits each wait for the socket, not the call as a whole.
int CSSLTrans::SSLTrans_write_with_timeout(int fdSocket, const void* pData, int iLen, int iTimeout)
{
    COpenSSLAPI* p = Api();
    if (!TimedIoReady(this, "SSLTrans_write_with_timeout", m_pSSL, m_iSocket))
        return -1;
    if (pData == NULL || iLen <= 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_with_timeout, Invalid Param, pSendData[0x%lX], iDataLen[%d]",
                  LogPtr(this), LogPtr(pData), iLen);
        return -1;
    }
    // -1 means no limit: the wait is cut into slices of 10 ms, and a slice that passes without a
    // ready socket just starts the next one.
    int iWait = iTimeout == -1 ? 10 : iTimeout;
    int iSent = 0;
    BOOL bWantRead = FALSE;
    while (iSent < iLen)
    {
        BOOL bReadable = FALSE, bWritable = FALSE;
        // Writability is always awaited. Readability is added when the last attempt asked for it,
        // since a TLS write can depend on a message from the peer.
        int r = WaitSocket(fdSocket, bWantRead, TRUE, iWait, &bReadable, &bWritable);
        if (r == -1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_with_timeout, select Failed, fdSocket[%d], syserror[%d]",
                      LogPtr(this), fdSocket, ZEM_GetSystemLastError());
            return -1;
        }
        if (r == 0)
        {
            if (iTimeout == -1)
                continue;
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_with_timeout, select Timeout, fdSocket[%d], iTimeout[%d]",
                      LogPtr(this), fdSocket, iTimeout);
            return iSent;
        }
        if (!bWritable && !(bWantRead && bReadable))
            continue;
        // Reset before the attempt, so input is awaited again only if the library asks for it
        // again.
        bWantRead = FALSE;
        int w = 0, e = SSL_ERROR_NONE_VALUE;
        {
            zem::zem_guard lock(m_bBioMutex ? &m_BioMutex : nullptr);
            // iSent moves only after a successful write, so a repeat after a wish to wait passes
            // the same bytes and length, as OpenSSL requires.
            w = p->SSLTrans_write(m_pSSL, (const u8*)pData + iSent, iLen - iSent, 0);
            // Asked for under the same guard as the write, so another thread's call on this
            // connection cannot change what the error is derived from.
            e = p->SSLTrans_get_error(m_pSSL, w, SSL_ERROR_SSL_VALUE);
        }
        if (w > 0 && e == SSL_ERROR_NONE_VALUE)
            iSent += w;
        else if (e == SSL_ERROR_WANT_READ_VALUE)
            bWantRead = TRUE;
        else if (e == SSL_ERROR_WANT_WRITE_VALUE)
            continue;
        else
        {
            Log_Write(LOG_LEVEL_ERR,
                      "[0x%lX]CSSLTrans::SSLTrans_write_with_timeout, SSLTrans_write Failed, fdSocket[%d], iResult[%d], iError[%d]",
                      LogPtr(this), fdSocket, w, e);
            return -1;
        }
    }
    return iSent;
}

// Returns as soon as some plain text is there rather than filling the buffer. 0 can mean a
// time-out, a TLS close by the peer or an iBufLen of 0 or less; -1 is a failure.
int CSSLTrans::SSLTrans_read_with_timeout(int fdSocket, void* pBuf, int iBufLen, int iTimeout)
{
    COpenSSLAPI* p = Api();
    if (!TimedIoReady(this, "SSLTrans_read_with_timeout", m_pSSL, m_iSocket))
        return -1;
    if (pBuf == NULL)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, NULL == pRecvBuf, fdSocket[%d]", LogPtr(this),
                  fdSocket);
        return -1;
    }
    if (iBufLen <= 0)
        return 0;
    // Plain text kept from an earlier call comes first.
    if (m_pDataBuf != NULL && m_dwDataLen > 0)
    {
        // Waiting on the socket first could time out although data is at hand, because these bytes
        // have already left it.
        u32 n = m_dwDataLen < (u32)iBufLen ? m_dwDataLen : (u32)iBufLen;
        memcpy(pBuf, m_pDataBuf, n);
        memmove(m_pDataBuf, m_pDataBuf + n, m_dwDataLen - n);
        m_dwDataLen -= n;
        return (int)n;
    }
    // Unlike in the timed write, -1 means a poll here: one look at the socket without waiting, and
    // 0 bytes when nothing has arrived.
    int iWait = iTimeout == -1 ? 0 : iTimeout;
    int iOffset = 0;
    BOOL bWantWrite = FALSE;
    u8 byPiece[1024];
    for (;;)
    {
        BOOL bReadable = FALSE, bWritable = FALSE;
        // Readability is always awaited; writability joins when the last read could not go on
        // before sending something.
        int r = WaitSocket(fdSocket, TRUE, bWantWrite, iWait, &bReadable, &bWritable);
        if (r == -1)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, select Failed, syserror[%d], fdSocket[%d]",
                      LogPtr(this), ZEM_GetSystemLastError(), fdSocket);
            return -1;
        }
        if (r == 0)
        {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, select time out, iTimeout[%d], fdSocket[%d]",
                      LogPtr(this), iTimeout, fdSocket);
            return iOffset;
        }
        if (!bReadable && !(bWantWrite && bWritable))
            continue;
        bWantWrite = FALSE;
        int e = SSL_ERROR_NONE_VALUE;
        // Keeps reading until the decrypted record is used up. Its remaining bytes are inside
        // OpenSSL and no longer in the socket, so going back to select could wait for data that is
        // already here.
        for (;;)
        {
            memset(byPiece, 0, sizeof(byPiece));
            int n = 0;
            {
                zem::zem_guard lock(m_bBioMutex ? &m_BioMutex : nullptr);
                n = p->SSLTrans_read(m_pSSL, byPiece, (int)sizeof(byPiece), 0);
                e = p->SSLTrans_get_error(m_pSSL, n, SSL_ERROR_SSL_VALUE);
            }
            if (n < 0)
                Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, SSLTrans_read Failed, syserror[%d], fdSocket[%d]",
                          LogPtr(this), ZEM_GetSystemLastError(), fdSocket);
            if (e != SSL_ERROR_NONE_VALUE)
                break;
            // With iBufLen 1500 and a record of 2000 bytes, the first piece of 1024 fits whole. Of
            // the second, 976 bytes long, 476 fit and 500 are kept.
            int iFit = iBufLen - iOffset < n ? iBufLen - iOffset : n;
            memcpy((u8*)pBuf + iOffset, byPiece, (size_t)iFit);
            iOffset += iFit;
            if (iFit < n)
            {
                // The rest stays for the next read.
                if (m_pDataBuf == NULL && !NewDataBuf())
                {
                    Log_Write(LOG_LEVEL_ERR,
                              "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, Buffer Not Enough, iBufLen[%d], iOffset[%d], "
                              "iResult[%d], fdSocket[%d]",
                              LogPtr(this), iBufLen, iOffset, n, fdSocket);
                    return -1;
                }
                // m_dwDataLen is 0 here, as kept text would have ended the call at the top, so
                // nothing is overwritten. At most 1024 bytes are stored in a buffer of 32768.
                memcpy(m_pDataBuf, byPiece + iFit, (size_t)(n - iFit));
                m_dwDataLen = (u32)(n - iFit);
                return iOffset;
            }
            // Nothing decrypted is left, so the call ends with what it has and does not wait for a
            // further record.
            if (p->SSLTrans_pending(m_pSSL, 0) == 0)
                return iOffset;
        }
        if (e == SSL_ERROR_ZERO_RETURN_VALUE)
            return iOffset;
        if (e == SSL_ERROR_WANT_READ_VALUE)
        {
            // Bytes already copied are delivered at once. With none, the socket held just part of
            // a record or data that is no plain text, and the wait starts over.
            if (iOffset > 0)
                return iOffset;
            continue;
        }
        if (e == SSL_ERROR_WANT_WRITE_VALUE)
        {
            bWantWrite = TRUE;
            continue;
        }
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read_with_timeout, Other Error, iSSLError[%d], fdSocket[%d]",
                  LogPtr(this), e, fdSocket);
        return -1;
    }
}

// Switches the connection from its socket to memory: input is fed to m_pReadBIO and output is
// collected in m_pSink or a memory BIO. A second call finds both BIOs set and changes nothing.
BOOL CSSLTrans::SSL_BIO_set_read_write()
{
    COpenSSLAPI* p = Api();
    if (m_pReadBIO != NULL && m_pWriteBIO != NULL)
        return TRUE;
    m_pReadBIO = p->SSLTrans_bio_new(p->SSLTrans_bio_s_mem(NULL), NULL);
    if (m_pReadBIO == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSL_BIO_set_read_write, SSLTrans_bio_mem Recv Failed", LogPtr(this));
        return FALSE;
    }
    // Records go to a cipher sink where the library takes custom BIOs, else to a memory BIO.
    m_pSink = new (std::nothrow) CSSLCipherSink();
    m_pWriteBIO = m_pSink != NULL ? m_pSink->NewBio() : NULL;
    if (m_pWriteBIO == NULL)
    {
        // The sink serves no purpose without its BIO. Leaving m_pSink null is also how later calls
        // know that they must read the output from m_pWriteBIO.
        delete m_pSink;
        m_pSink = NULL;
        m_pWriteBIO = p->SSLTrans_bio_new(p->SSLTrans_bio_s_mem(NULL), NULL);
    }
    if (m_pWriteBIO == NULL)
    {
        Log_Write(LOG_LEVEL_INF, "[0x%lX]CSSLTrans::SSL_BIO_set_read_write, SSLTrans_bio_mem Send Failed", LogPtr(this));
        // The connection does not own the read BIO yet, so it has to be freed here.
        p->SSLTrans_bio_free(m_pReadBIO, 0);
        m_pReadBIO = NULL;
        return FALSE;
    }
    // Hands both BIOs to the connection, which frees them with itself. That is why SSLTrans_free
    // just clears the two pointers.
    p->SSLTrans_set_bio(m_pSSL, m_pReadBIO, m_pWriteBIO);
    return TRUE;
}

// Decrypts in a dialogue over *piState. Start with 0 and the received bytes; while the call leaves
// 1 there, call again with 1 to fetch more plain text without feeding input. A -1 after some
// successful rounds usually means that the complete records are used up.
int CSSLTrans::SSLTrans_read_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen, int* piState)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL || m_pReadBIO == NULL || piState == NULL)
        return -1;
    zem::zem_guard oLock(m_bBioMutex ? &m_BioMutex : nullptr);
    int iRet;
    // Any value below 1 announces new input. With 1 the bytes behind pIn were already fed, and
    // feeding them twice would corrupt the record stream.
    BOOL bNewInput = *piState < 1;
    if (bNewInput)
    {
        // The memory BIO stores the input, so an incomplete record stays there until a later call
        // brings its remainder.
        int w = p->SSLTrans_bio_write(m_pReadBIO, pIn, iInLen, 0);
        if (w != iInLen)
        {
            *piState = 0;
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_read_with_BIO, SSLTrans_bio_write Failed, bytes[%d] != in_len[%d]",
                      LogPtr(this), w, iInLen);
            return 0;
        }
    }
    int r = p->SSLTrans_read(m_pSSL, pOut, iOutLen, 0);
    // A negative result includes the ordinary case of an incomplete record. The state goes back to
    // 0, so the next call has to bring new input.
    if (r < 0)
    {
        *piState = 0;
        if (bNewInput)
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSSLTrans::SSLTrans_read_with_BIO, SSLTrans_read Failed, bytes[%d] < 0", LogPtr(this), r);
        iRet = -1;
    }
    else if (r == 0)
    {
        *piState = 0;
        if (bNewInput)
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSSLTrans::SSLTrans_read_with_BIO, SSLTrans_read Failed, bytes[%d]", LogPtr(this), r);
        else
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CSSLTrans::SSLTrans_read_with_BIO, SSLTrans_read Failed", LogPtr(this));
        iRet = 0;
    }
    else
    {
        *piState = 1;
        iRet = r;
    }
    return iRet;
}

// Encrypts the input, then copies out as much cipher text as pOut takes. If records are larger
// than iOutLen, further calls with pIn NULL or iInLen 0 fetch the remainder without encrypting
// again.
int CSSLTrans::SSLTrans_write_with_BIO(const void* pIn, int iInLen, void* pOut, int iOutLen)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL || m_pWriteBIO == NULL)
        return -1;
    zem::zem_guard oLock(m_bBioMutex ? &m_BioMutex : nullptr);
    if (pIn != NULL && iInLen > 0)
    {
        int w = p->SSLTrans_write(m_pSSL, pIn, iInLen, 0);
        // Both kinds of write BIO grow in memory, so the whole input is expected to go through at
        // once; any other result counts as a failure.
        if (w != iInLen)
        {
            int e = p->SSLTrans_get_error(m_pSSL, w, SSL_ERROR_SSL_VALUE);
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_with_BIO, SSLTrans_write Failed, iRet[%d], iSSLError[%d]",
                      LogPtr(this), w, e);
            return -1;
        }
    }
    // The output leaves from wherever SSL_BIO_set_read_write directed it. Cipher text left from
    // earlier writes comes first, which keeps the records in order.
    int n = m_pSink != NULL ? m_pSink->Drain(pOut, iOutLen) : p->SSLTrans_bio_read(m_pWriteBIO, pOut, iOutLen, 0);
    oLock.release();
    if (n > 0)
        return n;
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_with_BIO, SSLTrans_bio_read Failed, nBIORead[%d], iSSLError[%d]",
              LogPtr(this), n, p->SSLTrans_get_error(m_pSSL, n, 0));
    return 0;
}

// Produces the closing alert as bytes that the caller still has to send. Cipher text not fetched
// before comes out ahead of it, so a small pOut may fill up before the alert is reached.
int CSSLTrans::SSLTrans_close_notify_with_BIO(void* pOut, int iOutLen)
{
    COpenSSLAPI* p = Api();
    if (m_pSSL == NULL || m_pWriteBIO == NULL)
        return -1;
    zem::zem_guard oLock(m_bBioMutex ? &m_BioMutex : nullptr);
    p->SSLTrans_shutdown(m_pSSL, 0);
    return m_pSink != NULL ? m_pSink->Drain(pOut, iOutLen) : p->SSLTrans_bio_read(m_pWriteBIO, pOut, iOutLen, 0);
}

// Packs scattered pieces into records of 16384 plain bytes, so that small pieces do not cost a
// record each, and returns the cipher text as one block. pTaken is cleared first and stays empty
// on failure; after success its pBlock goes back through SSLCipher_Release. Without a sink the
// call returns -1.
int CSSLTrans::SSLTrans_write_gathered(const SSL_PLAIN_PIECE* aPieces, u32 dwCount, SSL_CIPHER_TAKEN* pTaken)
{
    COpenSSLAPI* p = Api();
    memset(pTaken, 0, sizeof(*pTaken));
    if (m_pSSL == NULL || m_pSink == NULL || (aPieces == NULL && dwCount != 0))
        return -1;
    zem::zem_guard lock(m_bBioMutex ? &m_BioMutex : nullptr);
    u64 qwDone = 0;
    // The log below also serves failures that happen before a write, such as missing stage memory;
    // 1 then stands for no failed library call.
    int iLast = 1;
    // Counts a write as done only when it took all its bytes; anything less stops both loops
    // through bOK.
    auto fnWrite = [&](const void* pData, u32 dwLen) {
        iLast = p->SSLTrans_write(m_pSSL, pData, (int)dwLen, -1);
        if (iLast != (int)dwLen)
            return FALSE;
        qwDone += dwLen;
        return TRUE;
    };
    BOOL bOK = TRUE;
    u32 dwStaged = 0;
    u8* pStage = NULL;
    // Pieces of 100 and 40000 bytes show the flow: 100 are staged, 16284 of the second fill the
    // first record, the next 16384 are written directly, and the last 7332 are staged and written
    // at the end, 40100 in all.
    for (u32 i = 0; i < dwCount && bOK; i++)
    {
        const char* pAt = aPieces[i].pBuf;
        u32 dwLeft = aPieces[i].dwLen;
        while (dwLeft > 0 && bOK)
        {
            // Direct writing is allowed only with an empty stage, because staged bytes come
            // earlier in the stream and must be encrypted first.
            if (dwStaged == 0 && dwLeft >= SSL_CIPHER_RECORD_PLAIN)
            {
                // Whole records straight from the caller's bytes.
                u32 dwRun = dwLeft - dwLeft % SSL_CIPHER_RECORD_PLAIN;
                // The cap keeps the length within an int and is itself a multiple of 16384, so
                // record boundaries stay whole. A longer piece goes on in the next round.
                if (dwRun > (1u << 30))
                    dwRun = 1u << 30;
                bOK = fnWrite(pAt, dwRun);
                pAt += dwRun;
                dwLeft -= dwRun;
                continue;
            }
            // The stage is fetched when first needed, so a gather made up entirely of whole
            // records needs none. The sink keeps it for later calls.
            if (pStage == NULL && (pStage = m_pSink->Stage()) == NULL)
            {
                bOK = FALSE;
                break;
            }
            u32 dwRoom = SSL_CIPHER_RECORD_PLAIN - dwStaged;
            u32 dwTake = dwRoom < dwLeft ? dwRoom : dwLeft;
            memcpy(pStage + dwStaged, pAt, dwTake);
            dwStaged += dwTake;
            pAt += dwTake;
            dwLeft -= dwTake;
            // A full stage is written and emptied at once, so dwRoom above is never 0.
            if (dwStaged == SSL_CIPHER_RECORD_PLAIN)
            {
                bOK = fnWrite(pStage, dwStaged);
                dwStaged = 0;
            }
        }
    }
    // The remainder makes a last, shorter record; without this the tail of the data would stay
    // behind in the stage.
    if (bOK && dwStaged > 0)
        bOK = fnWrite(pStage, dwStaged);
    // The count is returned as an int, so a total above 0x7FFFFFFF cannot be reported and is
    // treated as a failure.
    if (!bOK || qwDone > 0x7FFFFFFFull)
    {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CSSLTrans::SSLTrans_write_gathered, SSLTrans_write Failed, iRet[%d], iSSLError[%d]",
                  LogPtr(this), iLast, p->SSLTrans_get_error(m_pSSL, iLast, SSL_ERROR_SSL_VALUE));
        return -1;
    }
    // Takes all that is pending, including records that earlier calls left in the sink, so they
    // reach the sender in the order they were made.
    m_pSink->Take(pTaken);
    return (int)qwDone;
}

// Tells a sender whether SSLTrans_write_gathered can be used. The sink is created in
// SSL_BIO_set_read_write, so ask after the accept; NULL, or an object of another class, gives
// NULL.
CSSLTrans* SSLTrans_WithCipherSink(CSSLTransInterface* pTrans)
{
    CSSLTrans* p = dynamic_cast<CSSLTrans*>(pTrans);
    return p != NULL && p->HasCipherSink() ? p : NULL;
}

BIO* CSSLTrans::SSLTrans_bio_new(const BIO_METHOD* pMethod) { return Api()->SSLTrans_bio_new(pMethod, NULL); }
const BIO_METHOD* CSSLTrans::SSLTrans_bio_s_mem() { return Api()->SSLTrans_bio_s_mem(NULL); }
// Works on the connection passed in and leaves m_pReadBIO and m_pWriteBIO untouched, so BIOs
// attached this way do not enable the _with_BIO methods.
void CSSLTrans::SSLTrans_set_bio(SSL* pSSL, BIO* pReadBio, BIO* pWriteBio) { Api()->SSLTrans_set_bio(pSSL, pReadBio, pWriteBio); }
int CSSLTrans::SSLTrans_bio_read(BIO* pBio, void* pBuf, int iLen) { return Api()->SSLTrans_bio_read(pBio, pBuf, iLen, 0); }
int CSSLTrans::SSLTrans_bio_write(BIO* pBio, const void* pBuf, int iLen) { return Api()->SSLTrans_bio_write(pBio, pBuf, iLen, 0); }
BIO* CSSLTrans::SSLTrans_bio_new_dgram(int fd, int iCloseFlag) { return Api()->SSLTrans_bio_new_dgram(fd, iCloseFlag); }

// Sets the offer on the context, which other connections may share; SSLTrans_set_alpn_protos
// limits it to this connection. OpenSSL's own two functions return 0 for success, unlike most of
// its setters.
int CSSLTrans::SSLTrans_CTX_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen)
{
    return Api()->SSLTrans_CTX_set_alpn_protos(m_pSelfCtx, pProtos, iLen, 0);
}

int CSSLTrans::SSLTrans_set_alpn_protos(const unsigned char* pProtos, unsigned int iLen)
{
    return Api()->SSLTrans_set_alpn_protos(m_pSSL, pProtos, iLen, 0);
}

// Has to follow SSLTrans_new, which clears m_bVerifyPeer, and the choice of verification, because
// that flag decides whether the certificate is tied to pHost.
int CSSLTrans::SSLTrans_set_tlsext_host_name(const char* pHost)
{
    // An address names no host: the verified certificate must carry it as an IP entry.
    u8 byAddr[16];
    // The colon catches IPv6 text, since a host name cannot contain one.
    if (pHost != NULL && (ZEM_InetPton(pHost, byAddr) == 0 || strchr(pHost, ':') != NULL))
    {
        // Without verification there is nothing to check an address against, and the server name
        // extension does not carry addresses, so this counts as done.
        if (!m_bVerifyPeer)
            return 1;
        // When the address check cannot be set up, the call reports failure, so the caller does
        // not go on believing that the address will be verified.
        if (s_fnSSLGet0Param == NULL || s_fnParamSet1IpAsc == NULL)
            return 0;
        return s_fnParamSet1IpAsc(s_fnSSLGet0Param(m_pSSL), pHost) == 1 ? 1 : 0;
    }
    int iRet = (int)Api()->SSLTrans_ctrl(m_pSSL, SSL_CTRL_SET_TLSEXT_HOSTNAME_VALUE, 0, (void*)pHost, 0);
    // A verified connection also checks that the certificate names the host.
    if (iRet == 1 && m_bVerifyPeer && pHost != NULL && pHost[0] != '\0' && s_fnSSLSet1Host != NULL)
        s_fnSSLSet1Host(m_pSSL, pHost);
    return iRet;
}

// OpenSSL reads this callback from the context during the handshake, so it reaches connections
// that already exist. On a shared context one callback serves them all and has to tell sessions
// apart by its SSL argument, as the one in ssl_server_alpn.cpp does.
void CSSLTrans::SSLTrans_CTX_set_alpn_select_cb(SSL_ALPN_SELECT_CB cb, void* pArg)
{
    Api()->SSLTrans_CTX_set_alpn_select_cb(m_pSelfCtx, cb, pArg);
}

int CSSLTrans::SSLTrans_select_next_proto(unsigned char** ppOut, unsigned char* pOutLen, const unsigned char* pServer,
                                          unsigned int dwServerLen, const unsigned char* pClient, unsigned int dwClientLen)
{
    return Api()->SSLTrans_select_next_proto(ppOut, pOutLen, pServer, dwServerLen, pClient, dwClientLen, 0);
}

void CSSLTrans::SSLTrans_get0_alpn_selected(const unsigned char** ppData, unsigned int* pLen)
{
    Api()->SSLTrans_get0_alpn_selected(m_pSSL, ppData, pLen);
}

int CSSLTrans::SSLTrans_CTX_use_certificate_file(const char* pFile, int iType)
{
    if (pFile != NULL)
        Log_Write(LOG_LEVEL_INF, "[0x%lX]SSLTrans_CTX_use_certificate_file, pFile[0x%lX], iType[%d]", LogPtr(this), LogPtr(pFile), iType);
    return Api()->SSLTrans_CTX_use_certificate_file(m_pSelfCtx, pFile, iType, -1);
}

int CSSLTrans::SSLTrans_CTX_use_PrivateKey_file(const char* pFile, int iType)
{
    if (pFile != NULL)
        Log_Write(LOG_LEVEL_INF, "[0x%lX]SSLTrans_CTX_use_PrivateKey_file, pFile[0x%lX], iType[%d]", LogPtr(this), LogPtr(pFile), iType);
    return Api()->SSLTrans_CTX_use_PrivateKey_file(m_pSelfCtx, pFile, iType, -1);
}

// Compares the context's private key with its certificate, so it is of use after both have been
// loaded.
int CSSLTrans::SSLTrans_CTX_check_private_key()
{
    return Api()->SSLTrans_CTX_check_private_key(m_pSelfCtx, -1);
}

// OpenSSL copies mode and callback into a connection when it is created, so call this before
// SSLTrans_new; an existing connection keeps its settings.
void CSSLTrans::SSLTrans_CTX_set_verify(int iMode, SSL_VERIFY_CB cb)
{
    Api()->SSLTrans_CTX_set_verify(m_pSelfCtx, iMode, cb);
}

int CSSLTrans::SSLTrans_CTX_load_verify_locations(const char* pFile)
{
    if (pFile != NULL)
        Log_Write(LOG_LEVEL_INF, "[0x%lX]SSLTrans_CTX_load_verify_locations, pPath[%s]", LogPtr(this), pFile);
    return Api()->SSLTrans_CTX_load_verify_locations(m_pSelfCtx, pFile, NULL, -1);
}

long CSSLTrans::SSLTrans_CTX_ctrl(int iCmd, long lArg, void* pArg)
{
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_CTX_ctrl, cmd[%d]", LogPtr(this), iCmd);
    return Api()->SSLTrans_CTX_ctrl(m_pSelfCtx, iCmd, lArg, pArg, -1);
}

// Also makes the server's cipher order win over the client's. The option is set whether or not the
// list was accepted; the result speaks for the list alone.
int CSSLTrans::SSLTrans_set_cipher_list(const char* pList)
{
    COpenSSLAPI* p = Api();
    int iRet = p->SSLTrans_set_cipher_list(m_pSSL, pList, 0);
    if (p->GetVersionNum() >= OPENSSL_VERSION_1_1_1A)
        p->SSLTrans_set_options(m_pSSL, SSL_OP_CIPHER_SERVER_PREFERENCE_VALUE, 0);
    else
        p->SSLTrans_ctrl(m_pSSL, SSL_CTRL_OPTIONS_VALUE, (long)SSL_OP_CIPHER_SERVER_PREFERENCE_VALUE, NULL, 0);
    return iRet;
}

int CSSLTrans::SSLTrans_CTX_set_cipher_list(const char* pList)
{
    COpenSSLAPI* p = Api();
    int iRet = p->SSLTrans_CTX_set_cipher_list(m_pSelfCtx, pList, 0);
    // 1.1.1a and later take the option only through SSL_CTX_set_options.
    if (p->GetVersionNum() >= OPENSSL_VERSION_1_1_1A)
        p->SSLTrans_CTX_set_options(m_pSelfCtx, SSL_OP_CIPHER_SERVER_PREFERENCE_VALUE, 0);
    else
        p->SSLTrans_CTX_ctrl(m_pSelfCtx, SSL_CTRL_OPTIONS_VALUE, (long)SSL_OP_CIPHER_SERVER_PREFERENCE_VALUE, NULL, 0);
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_CTX_set_cipher_list", LogPtr(this));
    return iRet;
}

BOOL CSSLTrans::SSLTrans_CTX_set_ecdhparam()
{
    COpenSSLAPI* p = Api();
    Log_WriteTrace(0, "[0x%lX]CSSLTrans::SSLTrans_CTX_set_ecdhparam", LogPtr(this));
    if (p->GetVersionNum() < OPENSSL_VERSION_1_1_1A)
    {
        p->SSLTrans_CTX_ctrl(m_pSelfCtx, SSL_CTRL_OPTIONS_VALUE, 0, NULL, 0);
        // Older libraries do not pick a curve for ephemeral ECDH by themselves on a server until
        // this control is set; later ones choose without it.
        p->SSLTrans_CTX_ctrl(m_pSelfCtx, SSL_CTRL_SET_ECDH_AUTO_VALUE, 1, NULL, 0);
    }
    else
    {
        p->SSLTrans_CTX_set_options(m_pSelfCtx, 0, 0);
    }
    return TRUE;
}

// Belongs together with SSLTrans_CTX_set_cookie_verify_cb: in the DTLS cookie exchange this
// callback makes the cookie sent to a client, and the other one checks the cookie that comes back.
void CSSLTrans::SSLTrans_CTX_set_cookie_generate_cb(SSL_COOKIE_GENERATE_CB cb)
{
    Api()->SSLTrans_CTX_set_cookie_generate_cb(m_pSelfCtx, cb);
}

void CSSLTrans::SSLTrans_CTX_set_cookie_verify_cb(SSL_COOKIE_VERIFY_CB cb)
{
    Api()->SSLTrans_CTX_set_cookie_verify_cb(m_pSelfCtx, cb);
}

long CSSLTrans::SSLTrans_ctrl(int iCmd, long lArg, void* pArg, long iDefault)
{
    return Api()->SSLTrans_ctrl(m_pSSL, iCmd, lArg, pArg, iDefault);
}

} // namespace Ostrix
