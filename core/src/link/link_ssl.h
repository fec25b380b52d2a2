// TLS links: a TLS session on a TCP link (client handshake at connect, or the
// server handshake on an accepted socket), and the link that switches a plain
// connection to TLS on request.
#pragma once

#include "link/link_base.h"
#include "zem_mutex.h"

namespace Ostrix {

class CSSLTransInterface;
class CSSLTrans;

class CLinkTCPSSL : public CLinkTCP
{
public:
    CLinkTCPSSL();
    virtual ~CLinkTCPSSL();

    virtual BOOL Start(LINK_CONNECT_COND* pConnectCond) override;
    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) override;
    // Bound sessions with a cipher sink: encrypted piece by piece into full records, sent from
    // the sink's block; otherwise joined and encrypted as one write. The cipher text leaves as
    // CLinkAsyncIO::SendPieces sends.
    virtual i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver = nullptr) override;
    virtual BOOL RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData) override;
    virtual void CloseLink() override;
    virtual i32  GetLinkParam(u32 dwType, void* lpIn, u32 dwInLen, void* lpOut, u32 dwOutLen) override;
    virtual BOOL OpenLink() override;
    virtual BOOL SetSSLBioReadWrite() override;
    virtual i32  SSLRead(char* pBuf, u32 dwLen, u32* pbSelect) override;
    virtual void SendCloseAlert() override;

    void SetGMFlag(BOOL bGM) { m_bGM = bGM; }
    BOOL GetGMFlag() { return m_bGM; }
    u32  GetAlpnSelected() { return m_dwAlpnSelected; }

protected:
    BOOL CreateSSL();
    // Replaces the transport with a new one; on failure sets the link error (unless loading failed).
    BOOL NewSSLTrans();
    BOOL DoSSLConnect();
    BOOL DoSSLAccept();
    void DestroySSL();
    // Memory-buffer mode (m_dwRes 1) without the completion queue: raw socket I/O around the session.
    i32  BioRead(char* pBuf, u32 dwLen, u32* pbSelect);
    i32  BioWrite(const char* pBuf, u32 uiLen, u32 dwTimeout);
    // SendData's work; bDirect sends the cipher text with SendPieces instead of a posted copy.
    i32  SendSSL(const char* pBuf, u32 uiLen, u32 dwTimeout, BOOL bDirect);
    BOOL SendCipherText(char** ppBuf, u32 dwLen);
    // The session's concrete transport when the link is bound in stream mode and the session
    // collects its records in a cipher sink, else nullptr.
    CSSLTrans* SinkOfBoundLink();
    // Encrypts the pieces (qwTotal bytes in all) in order and sends the records from the sink's block;
    // plain bytes or -1.
    i32  SendGathered(CSSLTrans* pSink, const LINK_SEND_PIECE* aPieces, u32 dwCount, u64 qwTotal);

    u32  m_bSelect;
    u32  m_dwRes;
    u32  m_dwAlpnSelected;
    CSSLTransInterface* m_pSSLTrans;
    zem::zem_cs_mutex m_csSendLock;
    u32  m_bGM;
    u32  m_bNoVerifyLogged;
    i32  m_iBioMore;        // memory-buffer mode: decrypted data still held by the session
};

class CLinkTCPTLS : public CLinkTCPSSL
{
public:
    CLinkTCPTLS();
    virtual ~CLinkTCPTLS();

    virtual i32  SendData(const char* pBuf, u32 uiLen, u32 dwTimeout) override;
    virtual i32  SendPieces(const LINK_SEND_PIECE* aPieces, u32 dwCount, u32 dwTimeout,
                            const LINK_SEND_HANDOVER* pHandOver = nullptr) override;
    virtual BOOL RecvData(char* pBuf, u32 dwLen, u32* pRecvLen, u32 dwTimeout, BOOL bReturnOnData) override;
    virtual BOOL OpenLink() override;

    // Runs the client handshake on the open plain connection.
    BOOL ChangeConnectType();
    BOOL IsTLSOn() { return m_bTLSOn; }

private:
    u32 m_bTLSOn;
};

} // namespace Ostrix
