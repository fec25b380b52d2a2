// HTTP/1.x request parser of one server connection.
#pragma once

#include <atomic>

#include "common/http_text_utils.h"
#include "qzlanyx_httpserver.h"
#include "zem_mutex.h"
#include "zem_types.h"

#define HTTP_REQ_HEAD_SIZE        10240
#define HTTP_REQ_URL_SIZE         2048
#define HTTP_MAX_CONTENT_LEN      67108864u
#define HTTP_STREAM_BUFF_LEN      65536u
// First allocation of a request body; it doubles as bytes arrive.
#define HTTP_BODY_FIRST_ALLOC     4096u
// First allocation of a request head; it doubles up to HTTP_REQ_HEAD_SIZE.
#define HTTP_HEAD_FIRST_ALLOC     1024u
// Bytes of later requests that may wait while one request is answered.
#define HTTP_PENDING_MAX          (4u * 1024u * 1024u)

// Digest fields of an Authorization header (an external format: copied into
// the host's request summary byte for byte).
struct HTTP_AUTH_INFO
{
    char szUserName[481];
    char szRealm[32];
    char szNonce[192];
    char szUri[2048];
    char szCnonce[192];
    char szNc[12];
    char szQop[12];
    char szResponse[65];
    char szAlgorithm[32];
    u8   byRes[126];
};
static_assert(sizeof(HTTP_AUTH_INFO) == 3192, "HTTP_AUTH_INFO");

// Parse status kept inside the server: the head asks for "100 Continue"
// before its body is sent.
#define HTTP_REQ_CONTINUE         0x7F01

typedef BOOL (*HTTP_REQ_PARSE_CB)(u8* pData, u32 dwDataLen, u32 dwStatus, void* pUser);

namespace Ostrix {

class CHTTPClientReqParse
{
public:
    CHTTPClientReqParse();
    ~CHTTPClientReqParse();
    CHTTPClientReqParse(const CHTTPClientReqParse&) = delete;
    CHTTPClientReqParse& operator=(const CHTTPClientReqParse&) = delete;

    void SetParam(HTTP_REQ_PARSE_CB fnCB, u32 dwMaxContentLen, void* pUser,
                  NET_HTTPSERVER_URL_FILTER_LIST* pFilterList);
    BOOL WriteData(const u8* pData, u32 dwDataLen, u32 dwStatus);
    void Reset();
    // An idle parser made to answer as a new one does, settings included;
    // FALSE (nothing changed) while it holds a request, kept bytes or a
    // streamed request.
    BOOL Recycle();

    BOOL CanSendData();
    BOOL IsReceiving();
    BOOL IsHeadEmpty();
    i32  GetMethod();
    BOOL IsMimProtocol() { return m_bMultipart; }
    BOOL GetValueByContentName(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutLen);
    BOOL GetGeneralInfo(NET_HTTPSERVER_GENERAL_INFO* pOut);
    BOOL GetGeneralInfo(NET_HTTPSERVER_GENERAL_INFO_V2* pOut);
    u32  GetMimeCount();
    BOOL GetMimeCount(NET_HTTPSERVER_MIME_UNIT* pOut, u32 dwOutSize, BOOL bKeepCRLF);
    BOOL GetMimeContentEx(NET_HTTPSERVER_MIME_UNIT_EX* pOut, u32 dwOutSize, BOOL bKeepCRLF);
    static BOOL MatchUrl(const char* pUrl, const char* pPattern);
    static BOOL IsMimeComplete(const u8* pData, u32 dwLen, const char* pBoundary);

    // Bytes that arrived beyond the current request; served after its reply.
    // The pending store has its own lock: the receive path appends while
    // another thread may be parsing. HasPending reads the length without it.
    BOOL AppendPending(const u8* pData, u32 dwDataLen);
    BOOL HasPending();
    // Moves the kept bytes out (free them with Pellum_DelArray).
    u8*  TakePending(u32* pdwLen);
    // Lends the kept bytes for one WriteData in place (nullptr when none);
    // what it keeps of them stays where it is. EndLend follows WriteData.
    const u8* LendPending(u32* pdwLen);
    void EndLend();
    // Feeds the kept bytes while the parser can take a new request.
    BOOL FeedPending();
    // Request bytes copied so far, into the pending store or a head (the
    // parser's work, for tests).
    u64  GetBytesMoved() const { return m_qwBytesMoved.load(std::memory_order_relaxed); }
    const char* GetHead() const { return m_szReqHead; }
    u32  GetHeadLen() const { return m_dwHeadLen; }
    // Body bytes still to come of a request with a known length (0: none
    // or not in a body; below 0: the body runs to the connection's end).
    i32  GetBodyLeft() const { return m_iNeedContentLen; }
    const char* GetUrl() const { return m_szProtocolUrl; }

    BOOL ParseHTTPHeader();
    // Status a refused request is answered with (400, 413, 431, 501, 505);
    // 0 when WriteData failed for another reason.
    u32  GetRefuseStatus() const { return m_dwRefuseStatus; }
    // The connection ends after this request's reply: HTTP/1.0 without
    // keep-alive, "Connection: close", or both Content-Length and chunked.
    BOOL WantsClose() const { return m_bWantClose != 0; }
    BOOL IsHeadRequest() const { return m_bHeadRequest != 0; }
    // First byte of the request head being gathered was held (0: none).
    BOOL IsHeadPartial() const { return !m_bHeadComplete && m_dwHeadLen > 0; }
    // Between requests with nothing gathered, kept or still to skip: a new
    // parser with the same settings would behave the same.
    BOOL IsIdle() const
    {
        return !m_bHeadComplete && m_dwHeadLen == 0 && m_iNeedContentLen == 0 && !m_bChunked && !m_bUrlFilterMatched &&
               m_dwDiscardLen == 0 && m_dwPendingLen.load() == 0;
    }

private:
    template <class T>
    BOOL FillGeneralInfo(T* pOut);
    BOOL GetContentLen();
    BOOL Refuse(u32 dwStatus, u32 dwError);
    BOOL BodyResult(BOOL bOk);
    BOOL CheckRequestLine();
    BOOL CheckFraming();
    BOOL HasBareCrLf() const;
    BOOL RefuseHeadLine(const char* pFault, u32 dwStatus, u32 dwError);
    BOOL ParseMethod();
    BOOL ParseUrl();
    BOOL ParseFirstLine();
    void ParseAuthenticate();
    BOOL ProcessDigestAuthen();
    BOOL IsWebsocketUpgrade();
    BOOL WriteBody(const u8* pData, u32 dwLen);
    BOOL WriteChunked(const u8* pData, u32 dwLen);
    BOOL AppendBody(const u8* pData, u32 dwLen);
    BOOL ReserveBody(u32 dwNeed);
    void ClearBody();
    void ReleaseBody();
    void ReleaseAuth();
    BOOL GrowHead(u32 dwNeed);
    void ReleaseHead();
    BOOL TakeText(char** ppText, u32 dwSize);
    void ReleaseText(char** ppText);
    BOOL FinishMultipart(const u8* pRest, u32 dwRestLen);
    BOOL DeliverComplete();
    BOOL ParseMine(NET_HTTPSERVER_MIME_UNIT_EX* pOut, u32 dwCount, BOOL bKeepCRLF, u32* pdwFound);
    BOOL ParseSingleMime(u8* pPart, u32 dwLen, NET_HTTPSERVER_MIME_UNIT_EX* pRecord);
    BOOL StorePending(const u8* pData, u32 dwDataLen, BOOL bFront);
    BOOL PlacePending(u32 dwFront, u32 dwBack);
    BOOL GetDigestField(const char* pName, char* pOut, u32 dwOutLen, BOOL bMayBeUnquoted);

    i32            m_iMethod;
    char*          m_szProtocolUrl;   // as long as the request's URL; g_szNoText when none
    u8             m_byAuthType;
    u32            m_bHeadComplete;
    u32            m_dwHeadLen;
    i32            m_iNeedContentLen;
    u32            dwMaxContentLen;
    u8*            m_pContentBuff;
    u32            m_dwContentDataLen;
    u32            m_dwContentBuffLen;   // piece size: a full piece goes to the host
    u32            m_dwContentBuffCap;   // bytes allocated (grows up to the piece size)
    HTTP_REQ_PARSE_CB m_fnCB;
    void*          m_pUser;
    u32            m_bMultipart;
    u32            m_bUrlFilterMatched;
    NET_HTTPSERVER_URL_FILTER_LIST* m_pFilterList;

    // Chunked request body.
    u32            m_bChunked;
    u32            m_dwChunkState;   // 0 size line, 1 data, 2 data CRLF, 3 trailer
    u32            m_dwChunkLeft;
    char           m_szChunkLine[64];
    u32            m_dwChunkLineLen;
    u32            m_bMultipartBudget;  // the multipart body runs on its extra budget
    u32            m_dwDiscardLen;      // announced bytes of a finished multipart body still to come

    // Framing read from the head (CheckFraming).
    u32            m_dwRefuseStatus;
    u32            m_bWantClose;
    u32            m_bHeadRequest;
    u32            m_bHttp10;
    u32            m_bExpectContinue;
    u32            m_bTeChunked;
    i64            m_llContentLen;   // -1: no Content-Length
    // Request line as CheckRequestLine found it (0: not checked): the
    // method's length and the request target's length after it and a space.
    u32            m_dwMethodLen;
    u32            m_dwTargetLen;
    // A header line named Upgrade: 0 not checked, 1 none, 2 present.
    u32            m_dwUpgradeLine;

    // Kept bytes: m_dwPendingLen of them from m_dwPendingOff in m_pPending.
    u8*            m_pPending;
    std::atomic<u32> m_dwPendingLen;   // changed under m_stPendingLock; HasPending reads it without
    u32            m_dwPendingCap;
    u32            m_dwPendingOff;
    // Bytes lent to WriteData (LendPending to EndLend). The last m_dwLentLen
    // of them, from m_pLent on, lie just before m_dwPendingOff: the tail the
    // request leaves is kept again by moving the offset back. m_pLentBuf is
    // read meanwhile: bytes in it do not move, and it is freed by EndLend
    // when the store has left it.
    const u8*      m_pLent;
    u32            m_dwLentLen;
    u8*            m_pLentBuf;
    ZEM_MUTEX_T    m_stPendingLock;
    std::atomic<u64> m_qwBytesMoved;   // added to by the parsing and the receiving thread

    HTTP_AUTH_INFO* m_pAuth;        // digest fields of the request; NULL without them
    // Held while a request uses them, else "": the head (growing up to
    // HTTP_REQ_HEAD_SIZE bytes) and the boundary (as long as the head).
    char*          m_szReqHead;
    u32            m_dwHeadCap;
    char*          m_szBoundary;
};

} // namespace Ostrix
