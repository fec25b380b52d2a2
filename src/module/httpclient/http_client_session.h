// HTTP/1.1 client session: the object behind one NET_HTTPCLIENT_* handle, its
// parameters, exchange, response reception, authentication, multipart bodies
// and receiver, and the asynchronous exchange; and the manager of all of them.
#pragma once

#include <atomic>

#include "QZLanyx.h"
#include "common/http2_stream_table.h"
#include "long_link.h"
#include "family_session_mgr.h"
#include "zem_file.h"
#include "zem_sync.h"
#include "zem_types.h"

#define HTTP_CLIENT_HEAD_SLOTS         15
#define HTTP_CLIENT_HEAD_LINE_LEN      4096
#define HTTP_CLIENT_HEAD_NAME_MAX      62
#define HTTP_CLIENT_URL_LEN            2048
#define HTTP_CLIENT_RESP_HEAD_LEN      5120
#define HTTP_CLIENT_CRED_LEN           481
#define HTTP_CLIENT_AUTH_VALUE_LEN     4096
#define HTTP_CLIENT_PATH_LEN           260
#define HTTP_CLIENT_FILE_PATH_LEN      256
#define HTTP_CLIENT_DEFAULT_TIMEOUT    5000
#define HTTP_CLIENT_RECV_SLICE         1000
#define HTTP_CLIENT_SEND_SLICE         5000
#define HTTP_CLIENT_MEM_PIECE          0x20000
#define HTTP_CLIENT_STREAM_BUF         512000
#define HTTP_CLIENT_UNKNOWN_LEN_BUF    2048
#define HTTP_CLIENT_ADJUST_LIMIT       0x1400000
#define HTTP_CLIENT_DEFAULT_MAX_BODY   0x4000000
#define HTTP_CLIENT_LIMIT_MAX_BODY     0x20000000
#define HTTP_CLIENT_GZIP_MAX           0x4000000
#define HTTP_CLIENT_LONG_LINK_BUF      32768
#define HTTP_CLIENT_MIME_GROW          16384
#define HTTP_CLIENT_MIME_DELIM_LEN     76
#define HTTP_CLIENT_MIME_BOUNDARY_MAX  72
// Interim (1xx) replies skipped before a final one; more is refused.
#define HTTP_CLIENT_MAX_INTERIM        16

namespace Ostrix {

// The request-line name of a LANYX_HTTP_METHOD_* code; NULL for an unknown one.
const char* HttpClient_MethodName(u8 byMethod);

// Internal record of one request part.
struct HTTP_CLIENT_MIME_PART
{
    char     szContentType[32];
    char     szName[256];
    char     szFilePath[256];
    char     szFileName[256];
    u32      dwDataLen;
    char*    pData;
    u8       byIsFile;
    u8       byState;        // 0 not started, 1 started, 2 sent
    u32      dwPartLen;      // bytes of content to send
    u32      dwSent;
    ZEM_FILE hFile;
};

class CHttpClientSession : public CMemberBase
{
public:
    CHttpClientSession();
    virtual ~CHttpClientSession();
    CHttpClientSession(const CHttpClientSession&) = delete;
    CHttpClientSession& operator=(const CHttpClientSession&) = delete;

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    // Parameters.
    BOOL SetHttpParam(u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    BOOL GetHttpParam(u32 dwCmdType, void* lpName, u32 dwNameLen, void* lpValue, u32 dwValueLen);
    BOOL ModifyReqHead(const char* pName, const char* pValue);
    BOOL ParseUrl(const char* lpReqUrl, u8 byNeedUrlEncode);
    CLinkBase* CreateLink();
    u32  GetStatusCode();

    // Exchange.
    BOOL ShortLinkExchangeEx(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord, u32 dwIterCount);
    i32  ShortLinkExchange(LANYX_HTTP_SHORT_EXCHANGE* pShort);
    BOOL HttpShortLinkEx();
    BOOL DoH2Exchange();
    BOOL SendHead(CLinkBase* pLink);
    i32  GetNextNonMimeData(u32* pdwLen, ZEM_FILE* phFile);
    BOOL AdjustBuf(u32 dwNeed, u8** ppBuf, u32* pdwSize, BOOL bGrow);
    void PackMimePartHead(char** ppCursor, const HTTP_CLIENT_MIME_PART* pPart);
    BOOL IsUseContenLen(const u8* pBuf, u32 dwLen);

    // Response reception.
    BOOL RecvHttpHeader(CLinkBase* pLink, u32* pdwRecvLen, u32* pdwHeadLen, i64* piContentLen, u32* pbChunked);
    BOOL RecvHttpBody(CLinkBase* pLink, u32 dwRecvLen, u32 dwHeadLen, i64 iContentLen, u32 dwBeginTime);
    BOOL RecvHttpChunkBody(CLinkBase* pLink, u32 dwRecvLen, u32 dwHeadLen, u32 dwBeginTime);
    BOOL ParseChunkedData(u8* pBuf, u32 dwLen);
    BOOL GetReplyBuff(i64 iContentLen);
    // The reply buffer holds zeros past what the current reply wrote. Writes are
    // noted; the clearing of a kept buffer's old bytes waits for the exchange's end
    // (BeginReplyDefer .. SettleReplyBody), where only what the new reply left is cleared.
    void NoteReplyWritten(u32 dwEnd) { if (dwEnd > m_dwReplyDirty) m_dwReplyDirty = dwEnd; }
    void ClearReplyBody();
    void BeginReplyDefer();
    void SettleReplyBody();
    BOOL ProcessOutBuffer(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord);

    // Authentication.
    BOOL ProcessBasicAuthen();
    BOOL ProcessDigestAuthen(const char* pChallenge);
    BOOL ParseAuthenticate(const char* pHead);
    BOOL NeedDigestChallenge();

    // Multipart bodies and the callback receiver.
    i64  CalcMimeBodyLen(const HTTP_CLIENT_MIME_PART* pList, u32 dwCount, u32 dwBoundaryLen);
    i64  CalcMimePartLen(const HTTP_CLIENT_MIME_PART* pPart, u32 dwBoundaryLen);
    i64  GetMimeFileLength(const char* pPath);
    i32  GetNextMimeData(u32* pdwLen, ZEM_FILE* phFile);
    BOOL PrepareMimeRecv();
    BOOL ProcessRecvData(const u8* pData, u32 dwLen, u32 dwStatus);
    BOOL ParseSingleMime(const u8* pPart, u32 dwLen, LANYX_HTTP_MIME_PART* pOut);

    // Asynchronous exchange.
    BOOL ShortLinkExchangeAsyncRecv(LANYX_HTTP_SHORT_EXCHANGE_EX* pRecord, u32 dwIterCount);
    BOOL HttpShortLinkAsyncRecv();
    BOOL ProcessRecvDataAsync(const u8* pData, u32 dwLen, u32 dwStatus);
    BOOL AppendAsyncBody(const u8* pData, u32 dwLen, BOOL* pbDone = nullptr);

    // Stop request of another thread (shared lock): the running exchange
    // gives up at its next check.
    void RequestStop();

    // Read-only views for tests.
    const char* HeadLine(u32 i) const { return i < HTTP_CLIENT_HEAD_SLOTS ? m_szReqHead[i] : nullptr; }
    const char* RequestLine() const { return m_szReqLine; }
    const char* UrlPath() const { return m_szUrlPath; }
    const char* IPAddr() const { return m_szIPAddr; }
    const char* HostName() const { return m_szHostName; }
    u32  Port() const { return m_wHttpPort; }
    u32  IsHttps() const { return m_byHttps; }
    u8   AuthenMode() const { return m_byHttpAuthen; }
    u8   DigestMode() const { return m_byDigestMode; }
    u32  MaxBodyLen() const { return m_dwMaxBodyLen; }
    const char* Boundary() const { return m_szBoundary; }
    u8*  ReqBody() const { return m_pReqBody; }
    u32  ReqBodyBufLen() const { return m_dwReqBodyBufLen; }
    u8*  ReplyBody() const { return m_pReplyBody; }
    u32  ReplyBodyLen() const { return m_dwReplyBodyLen; }
    char* RespHead() { return m_szRespHead; }
    const char* LastAuthorization() const { return m_szLastAuth; }
    HTTP_CLIENT_MIME_PART* MimeList() { return m_pMimeUnitList; }
    u32  MimeCount() const { return m_dwMimeCount; }

private:
    void DropBody();
    BOOL SetMemoryBody(const void* lpValue, u32 dwValueLen);
    BOOL SetMimeBody(const void* lpValue, u32 dwValueLen);
    BOOL SetFileBody(const void* lpValue, u32 dwValueLen);
    BOOL SetCertificate(const void* lpValue, u32 dwValueLen);
    BOOL EnsureStreamBuffer(const char* pFailText);
    BOOL HasReqHead(const char* pName);
    BOOL CloseLink();
    void DestroyClientLink();
    void StopLongLink();
    void ResetMimeParts();
    void CloseBodyFiles();
    BOOL ApplyCredentials(u32 dwIterCount, const char* pWho);
    BOOL StreamedSend(CLinkBase* pLink, BOOL* pbRetry);
    i32  SendPiece(const u8* pBuf, u32 dwLen, u32 dwTimeout);
    BOOL StartMimeReceiver();
    BOOL StartLongLink(LONG_LINK_DATA_CB fnCB);
    void SetStop();
    // The asynchronous receive's end: its own flag, so that the host's stop
    // (m_bStop) outlives it; either ends the receive thread's work.
    void FinishAsync();
    BOOL AsyncOver() const { return m_bStop.load() || m_bAsyncDone.load(); }
    static BOOL MimeRecvCB(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus);
    static BOOL AsyncRecvCB(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus);

    char  m_szIPAddr[48];
    u32   m_wHttpPort;
    u8    m_byHttps;
    char  m_szReqLine[HTTP_CLIENT_URL_LEN];
    char  m_szUrlPath[HTTP_CLIENT_URL_LEN];
    u8    m_byHttpMothod;
    char  m_szReqHead[HTTP_CLIENT_HEAD_SLOTS][HTTP_CLIENT_HEAD_LINE_LEN];
    u8*   m_pReqBody;
    u32   m_dwReqBodyLen;
    u32   m_dwReqBodyBufLen;
    u32   m_dwSendTimeOut;
    u32   m_dwRecvTimeOut;
    u32   m_dwLinkRecvTimeOut;
    u32   m_dwConnectTimeOut;
    char  m_szRespHead[HTTP_CLIENT_RESP_HEAD_LEN];
    char  m_szUserName[HTTP_CLIENT_CRED_LEN];
    char  m_szPassword[HTTP_CLIENT_CRED_LEN];
    u8    m_byHttpAuthen;
    char  m_szRealm[65];
    char  m_szNonce[192];
    char  m_szQop[16];
    char  m_szAlgorithm[16];
    u32   m_bDegistEfficFirst;
    u8*   m_pReplyBody;
    u32   m_dwReplyBodyLen;
    u32   m_dwReplyBufSize;
    u32   m_dwReplyDirty = 0;      // bytes at or past it are zero (~0u: anywhere)
    u32   m_dwReplyStale = 0;      // bytes below it may hold the previous reply (deferred)
    u32   m_bReplyDefer = 0;
    u32   m_dwUnCompressDirty = 0; // bytes of the decode buffer at or past it are zero
    u32   m_dwEncodingAt = ~0u;    // the reply head's Content-Encoding line (0: none, ~0u: not read)
    u8*   m_pUnCompressBuf;
    u32   m_dwUnCompressLen;
    u32   m_dwUnCompressSize;
    u8*   m_pDataCallBackBuf;
    u32   m_dwDataCallBackBufLen;
    u32   m_bHeadCompleted;
    u8    m_byAlpn[256];
    u32   m_dwAlpnLen;
    u32   m_bMimeNoContentLength;
    u32   m_bMimeNoContentType;
    std::atomic<u32> m_bStop;
    std::atomic<u32> m_bAsyncDone;
    LANYX_HTTP_DATA_CB m_fnCB;
    u32   m_bMultipartReply;
    CLinkBase* m_pLink;
    void* m_pUserData;
    std::atomic<u32> m_bRecvFinished;
    u32   m_dwRecvedLen;
    u32   m_dwHeadLen;
    std::atomic<u32> m_bRecvStarted;
    u32   m_bCloseLink;
    u32   m_bMimeEnd;
    u32   m_bFirst;
    u32   m_bPlainCallback;
    u8    m_byVerifyMode;
    u8    m_byCertFileType;
    u8    m_byKeyFileType;
    char  m_szCertFile[HTTP_CLIENT_PATH_LEN];
    char  m_szKeyFile[HTTP_CLIENT_PATH_LEN];
    char  m_szCAFile[HTTP_CLIENT_PATH_LEN];
    i32   m_iH2Handle;
    CH2BuffStorage m_struStorage;
    u32   m_bNeedH1;
    u32   m_dwH2StreamID;
    u32   m_dwHttpVersion;
    u32   m_bReadToClose;
    HTTP_CLIENT_MIME_PART* m_pMimeUnitList;
    u32   m_dwMimeCount;
    u32   m_dwCurMime;
    char  m_szBoundary[64];
    u32   m_dwBoundryLength;
    u32   m_dwMaxBodyLen;
    char  m_szLocalIP[128];
    char  m_szHostName[48];
    char  m_szLastAuth[HTTP_CLIENT_AUTH_VALUE_LEN];
    CLongLinkPrivate* m_pLongLink;
    char  m_szBodyFilePath[HTTP_CLIENT_FILE_PATH_LEN + 1];
    u32   m_bFileBody;
    u32   m_dwFileState;
    u32   m_dwFileSize;
    ZEM_FILE m_hBodyFile;
    u32   m_dwFileRead;
    char  m_szContentLength[32];
    u8    m_byDigestMode;
    u8    m_byAsync;
    u32   m_bAsyncChunked;
    i64   m_iContentLen;
    u32   m_dwAsyncRecved;
    u32   m_dwInterimSeen;   // interim replies skipped by the receive thread
    u32   m_bLengthFraming;
    char  m_szReplyDelimiter[HTTP_CLIENT_MIME_DELIM_LEN + 1];
    u32   m_bBasicThisExchange;   // a Basic answer written for this exchange only
    ZEM_SEM_T m_hSignal;
    std::atomic<u32> m_bSignalled;
};

} // namespace Ostrix
