// KVT server link over DTLS: one DTLS server object per client, fed through
// the client's loopback route and driven by a pool, cookies bound to the route.
#pragma once

#include <atomic>

#include "security/openssl_api.h"
#include "security/ssl_trans_interface.h"
#include "serverlink/server_link_kvt.h"
#include "serverlink/server_route.h"
#include "zem_mutex.h"
#include "zem_threadpool_flex.h"
#include "zem_types.h"

#define SERVER_LINK_DTLS_SLOTS          128
// Whole "%s:%d" text of any IPv6 client (a 32-character prefix would let two clients share a slot).
#define SERVER_LINK_DTLS_KEY_LEN        64
#define SERVER_LINK_DTLS_RECV_BUF       32768
#define SERVER_LINK_DTLS_POOL_THREADS   32
// A client that has not finished its handshake (cookie exchange included)
// this long after its first datagram loses its slot, object and route.
#define SERVER_LINK_DTLS_HANDSHAKE_LIMIT 5000
// Longest wait of a listen job for its client's first datagram (the
// objects' sockets never block: a silent client holds no thread).
#define SERVER_LINK_DTLS_IO_SLICE       200
// Peer-address buffer of a listen (OpenSSL 3 fills a 112-byte BIO_ADDR).
#define SERVER_LINK_DTLS_PEER_BUF       128

namespace Ostrix {

// One client slot. Every field but hLock is read and written under the
// link's m_csMapLock; pSSL is used, and is only changed, with hLock held.
struct DTLS_INFO
{
    u32         bUsed;
    char        szKey[SERVER_LINK_DTLS_KEY_LEN];
    SSL*        pSSL;
    ZEM_MUTEX_T hLock;
    u32         bConnected;     // handshake finished
    u32         dwGeneration;   // changes with each client the slot takes
    u32         dwStartTick;    // first datagram of the client
    ZEM_ADDR_T  stClient;
    i32         iRouteOut;      // the route socket the object reads
    u32         bListened;      // a ClientHello with a valid cookie came (under hLock)
};

// A job of the DTLS pool.
struct INTER_DTLS_LINK_MSG
{
    class CServerLinkKVTDTLS* pServer;
    ZEM_ADDR_T stClient;
    u32        dwType;          // 0: listen and accept, 1: read
    u32        dwRead;
    SSL*       pSSL;
    DTLS_INFO* pDtlsInfo;
    u32        dwGeneration;
    i32        iRouteOut;       // listen jobs: the route socket
};

class CServerLinkKVTDTLS : public CServerLinkKVT
{
public:
    CServerLinkKVTDTLS();
    virtual ~CServerLinkKVTDTLS();

    // pParams: SERVER_LINK_COND*; the TLS fields come from its parameter
    // block in the LINK_EX_PARAM layout.
    virtual BOOL Start(void* pParams) override;
    virtual BOOL Stop() override;
    virtual i32  SendData(SERVER_LINK_SEND_PARAM* pParam) override;
    virtual BOOL OpenLink() override;
    virtual BOOL CloseDTLSClient(const ZEM_ADDR_T* pPeer) override;
    virtual void WaitWorkEnd() override;

    // Factory of the server-link manager for type 25.
    static CServerLinkBase* NewLink(i32 iPoolIndex, u32 dwPoolUnit);

    // Tests: slots in use, and the route count.
    u32 GetUsedSlotCount();
    u32 GetRouteCount();

protected:
    virtual void RecvData() override;
    // The receive loop: every datagram goes to its client's route.
    void RecData();

private:
    BOOL CreateSSLCTX();
    // Ends the pool, frees every slot's object, stops the route (in this order).
    void StopDTLSWork();

    static BOOL ServerDTLSCreate(void* pUserData, i32 routeOut, ZEM_ADDR_T stClient);
    BOOL CreateServerDTLSLocal(i32 routeOut, const ZEM_ADDR_T* pClient);
    static void SendServerDTLSDataStatic(void* pUserData, char* pData, u32 dwLen, ZEM_ADDR_T stClient);
    static BOOL PostDataToDTLSStatic(void* pUserData, ZEM_ADDR_T stClient);
    BOOL QueueJob(INTER_DTLS_LINK_MSG* pJob);

    static void* DTLSThreadPoolProcess(void* pParam);
    void DTLSThreadPoolProcessLocal(const INTER_DTLS_LINK_MSG* pJob);
    // With the slot's lock held: one listen / accept step; FALSE ends the client.
    BOOL HandshakeStep(DTLS_INFO* pInfo, SSL* pSSL, const char* pAddr);
    // Delivers every record that waits on the client's object; the slot's
    // lock is held for each read, never across the owner's callback.
    void ReadRecords(DTLS_INFO* pInfo, u32 dwGeneration, const ZEM_ADDR_T* pClient, const char* pAddr);
    // With the slot's lock held: the slot's object and client, if it still
    // holds the client of dwGeneration.
    SSL* SlotSSL(DTLS_INFO* pInfo, u32 dwGeneration);

    DTLS_INFO* AllocDtlsInfo(const ZEM_ADDR_T* pClient, SSL* pSSL, u32* pdwGeneration);
    // The slot of a client; bConnectedOnly: a finished handshake only.
    DTLS_INFO* GetDtlsInfo(const char* pKey, BOOL bConnectedOnly, u32* pdwGeneration);
    // With the slot's lock held: frees its object (close notify first when
    // bNotify) and the slot, and marks the client's route deleted.
    void FreeDtlsInfo(DTLS_INFO* pInfo, BOOL bNotify, BOOL bDelRoute);
    // Handshakes past their limit end (called by the receive loop).
    void ReapHandshakes();

    static int GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* cookie_len);
    static int VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int cookie_len);
    static int VerifyClientCert(int preverify_ok, X509_STORE_CTX* pStoreCtx);
    static BOOL CookieOf(SSL* ssl, unsigned char* pOut, unsigned int* pdwLen, BOOL bGenerate);

    ZEM_THREADPOOLFLEX_T m_hDTLSPool;
    std::atomic<u32>     m_bStopPool;
    std::atomic<u32>     m_dwPendingJobs;
    BOOL                 m_bInit;
    CServerRoute*        m_pServerRoute;
    CSSLTransInterface*  m_pSSLTrans;
    ZEM_ADDR_T           m_stLocalAddr;
    u32                  m_dwSSLVersion;
    u32                  m_dwIOSlice;
    u32                  m_dwNextGeneration;
    u32                  m_dwLastReap;
    DTLS_INFO            m_struDtlsInfo[SERVER_LINK_DTLS_SLOTS];
    ZEM_MUTEX_T          m_csMapLock;
    BOOL                 m_bMapLockInit;
};

} // namespace Ostrix
