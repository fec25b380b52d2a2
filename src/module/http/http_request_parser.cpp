// HTTP/1.x request parser: header, Content-Length, chunked and streamed bodies,
// multipart parts, Digest fields and WebSocket upgrade requests.
#include "http/http_request_parser.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"
#include "zem_string.h"

namespace {

// The index of a name is the method number used everywhere else: m_iMethod, byMethod in the URL
// filters and byMethod in the general info. IsWebsocketUpgrade relies on GET being 0. A new name
// therefore goes at the end, and g_iMethodCount has to follow.
const char* const g_szMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
const i32 g_iMethodCount = 5;

// Token characters of a method or header name (RFC 9110).
struct TokenTable
{
    // One entry for each value of a byte, so a lookup with a u8 index needs no range check. The
    // constexpr constructor lets the table be built at compile time.
    bool abIs[256];
    constexpr TokenTable() : abIs()
    {
        for (int c = '0'; c <= '9'; ++c) abIs[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) abIs[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) abIs[c] = true;
        for (const char* p = "!#$%&'*+-.^_`|~"; *p != '\0'; ++p) abIs[(u8)*p] = true;
    }
};
constexpr TokenTable g_stToken;

bool IsTokenChar(u8 c)
{
    return g_stToken.abIs[c];
}

bool NameIs(const char* pName, size_t uLen, const char* pWant)
{
    // The lengths are compared first because the name in the head is not NUL-terminated, and so
    // that a longer name such as "Hosts" does not pass for "Host".
    return strlen(pWant) == uLen && ZEM_Strncasecmp(pName, pWant, uLen) == 0;
}

// A comma-separated list value holds the token (case-insensitive).
bool ListHas(const char* pValue, size_t uLen, const char* pToken)
{
    size_t uTok = strlen(pToken);
    size_t i = 0;
    // Each pass takes one item, trims it and compares it whole, so "closed" is not "close". In
    // "keep-alive, Upgrade" the first pass stops at the comma, and the second skips the comma and
    // the space before it reads "Upgrade".
    while (i < uLen) {
        while (i < uLen && (pValue[i] == ' ' || pValue[i] == '\t' || pValue[i] == ',')) ++i;
        size_t uStart = i;
        while (i < uLen && pValue[i] != ',') ++i;
        size_t uEnd = i;
        while (uEnd > uStart && (pValue[uEnd - 1] == ' ' || pValue[uEnd - 1] == '\t')) --uEnd;
        if (uEnd - uStart == uTok && ZEM_Strncasecmp(pValue + uStart, pToken, uTok) == 0) {
            return true;
        }
    }
    return false;
}

// First occurrence of a needle in [p, p + uLen), NUL bytes included. The
// needles are short and so are most heads: no search table to set up.
const char* FindBytes(const char* p, size_t uLen, const char* pNeedle, size_t uNeedleLen)
{
    // Without this test the subtraction below would wrap for a range shorter than the needle.
    if (uNeedleLen > uLen) {
        return nullptr;
    }
    // The last place where the needle still fits: with 10 bytes and a needle of 4 it is p + 6, and
    // memchr then looks at no more than 7 starting places. This keeps memcmp inside the range.
    const char* pLast = p + (uLen - uNeedleLen);
    for (const char* q = p; q <= pLast; ++q) {
        q = (const char*)memchr(q, pNeedle[0], (size_t)(pLast - q) + 1);
        if (q == nullptr) {
            return nullptr;
        }
        if (memcmp(q, pNeedle, uNeedleLen) == 0) {
            return q;
        }
    }
    return nullptr;
}

// What the head and boundary read as while they hold no buffer; never written.
char g_szNoText[1] = {'\0'};

} // namespace

namespace Ostrix {

// The text pointers start at g_szNoText and the others at null, because Reset at the end of the
// constructor already releases them. HTTP_MAX_CONTENT_LEN applies until SetParam gives a lower
// maximum.
CHTTPClientReqParse::CHTTPClientReqParse()
    : m_iMethod(-1), m_szProtocolUrl(g_szNoText), m_byAuthType(0), m_bHeadComplete(0), m_dwHeadLen(0), m_iNeedContentLen(0),
      dwMaxContentLen(HTTP_MAX_CONTENT_LEN), m_pContentBuff(nullptr), m_dwContentDataLen(0),
      m_dwContentBuffLen(0), m_dwContentBuffCap(0), m_fnCB(nullptr), m_pUser(nullptr), m_bMultipart(0),
      m_bUrlFilterMatched(0), m_pFilterList(nullptr), m_bChunked(0), m_dwChunkState(0),
      m_dwChunkLeft(0), m_dwChunkLineLen(0), m_bMultipartBudget(0), m_dwDiscardLen(0), m_dwRefuseStatus(0), m_bWantClose(0),
      m_bHeadRequest(0), m_bHttp10(0), m_bExpectContinue(0), m_bTeChunked(0), m_llContentLen(-1), m_dwMethodLen(0),
      m_dwTargetLen(0), m_dwUpgradeLine(0), m_pPending(nullptr),
      m_dwPendingLen(0), m_dwPendingCap(0), m_dwPendingOff(0), m_pLent(nullptr),
      m_dwLentLen(0), m_pLentBuf(nullptr), m_qwBytesMoved(0), m_pAuth(nullptr), m_szReqHead(g_szNoText), m_dwHeadCap(0), m_szBoundary(g_szNoText)
{
    memset(m_szChunkLine, 0, sizeof(m_szChunkLine));
    ZEM_MutexCreate(&m_stPendingLock);
    Reset();
}

CHTTPClientReqParse::~CHTTPClientReqParse()
{
    Pellum_DelArray(m_pContentBuff);
    // The lent buffer is a separate allocation only when the store was replaced during the loan;
    // otherwise both pointers name one buffer, which must be freed once.
    if (m_pLentBuf != m_pPending) Pellum_DelArray(m_pLentBuf);
    Pellum_DelArray(m_pPending);
    ReleaseHead();
    ReleaseText(&m_szBoundary);
    ReleaseText(&m_szProtocolUrl);
    ReleaseAuth();
    ZEM_MutexDestroy(&m_stPendingLock);
}

// The filter list is kept as a pointer and read whenever a head completes, so it has to outlive
// its use here. A maximum of 0 or above HTTP_MAX_CONTENT_LEN leaves the present one in force.
void CHTTPClientReqParse::SetParam(HTTP_REQ_PARSE_CB fnCB, u32 dwMax, void* pUser,
                                   NET_HTTPSERVER_URL_FILTER_LIST* pFilterList)
{
    m_fnCB = fnCB;
    m_pUser = pUser;
    m_pFilterList = pFilterList;
    if (dwMax >= 1 && dwMax <= HTTP_MAX_CONTENT_LEN) {
        dwMaxContentLen = dwMax;
    }
}

// Makes the parser ready for the next request of the same connection. The pending bytes and
// m_dwDiscardLen stay as they are, since they concern bytes that follow the finished request.
void CHTTPClientReqParse::Reset()
{
    m_iMethod = -1;
    ReleaseText(&m_szProtocolUrl);
    m_byAuthType = 0;
    ReleaseAuth();
    // An idle connection keeps no head, boundary or body memory.
    ReleaseHead();
    ReleaseText(&m_szBoundary);
    m_dwHeadLen = 0;
    ReleaseBody();
    m_bMultipart = 0;
    m_bChunked = 0;
    m_dwChunkState = 0;
    m_dwChunkLeft = 0;
    m_dwChunkLineLen = 0;
    m_bMultipartBudget = 0;
    m_dwRefuseStatus = 0;
    m_bWantClose = 0;
    m_bHeadRequest = 0;
    m_bHttp10 = 0;
    m_bExpectContinue = 0;
    m_bTeChunked = 0;
    m_llContentLen = -1;
    m_dwMethodLen = 0;
    m_dwTargetLen = 0;
    m_dwUpgradeLine = 0;
    // Once a URL filter has matched, the connection stays in streamed mode: the head still counts
    // as complete and m_iNeedContentLen stays at -1, so later bytes go on to the host as parts
    // instead of being read as a new head.
    if (!m_bUrlFilterMatched) {
        m_iNeedContentLen = 0;
        m_bHeadComplete = 0;
    }
}

// Brings the parser back to its starting settings for another user, including the callback, the
// filter list and the maximum. It refuses while bytes are kept or lent, as they would otherwise
// pass to the next user.
BOOL CHTTPClientReqParse::Recycle()
{
    if (!IsIdle() || m_pPending != nullptr || m_pLentBuf != nullptr) {
        return FALSE;
    }
    Reset();
    dwMaxContentLen = HTTP_MAX_CONTENT_LEN;
    m_dwContentBuffLen = 0;
    m_fnCB = nullptr;
    m_pUser = nullptr;
    m_pFilterList = nullptr;
    m_dwPendingOff = 0;
    m_dwPendingCap = 0;
    m_qwBytesMoved.store(0, std::memory_order_relaxed);
    return TRUE;
}

BOOL CHTTPClientReqParse::CanSendData()
{
    // A streamed request has a negative m_iNeedContentLen and is ready for a reply while its body
    // is still coming in; for it this method and IsReceiving are both true.
    return (m_bHeadComplete && m_iNeedContentLen == 0 && !m_bChunked) || m_iNeedContentLen < 0;
}

BOOL CHTTPClientReqParse::IsReceiving()
{
    return !m_bHeadComplete || m_iNeedContentLen != 0 || m_bChunked;
}

BOOL CHTTPClientReqParse::IsHeadEmpty()
{
    return m_dwHeadLen == 0 && !m_bHeadComplete;
}

i32 CHTTPClientReqParse::GetMethod()
{
    if (!m_bHeadComplete) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return -1;
    }
    // The number is set by ParseMethod, so it can still be -1 after the head is complete.
    return m_iMethod;
}

BOOL CHTTPClientReqParse::HasPending()
{
    return m_dwPendingLen.load() > 0;
}

// Hands the kept bytes to the caller together with ownership of their buffer, and leaves the store
// empty. If the copy cannot be allocated, null is returned and the bytes stay in the store.
u8* CHTTPClientReqParse::TakePending(u32* pdwLen)
{
    zem::zem_guard oLock(&m_stPendingLock);
    u32 dwLen = m_dwPendingLen.load(std::memory_order_relaxed);
    u8* p = m_pPending;
    if (p != nullptr && p == m_pLentBuf) {
        // WriteData still reads the buffer: the kept bytes go out as a copy.
        p = (u8*)Pellum_NewArray(dwLen ? dwLen : 1);
        if (p == nullptr) {
            oLock.release();
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            *pdwLen = 0;
            return nullptr;
        }
        memcpy(p, m_pPending + m_dwPendingOff, dwLen);
        m_qwBytesMoved.fetch_add(dwLen, std::memory_order_relaxed);
    } else if (p != nullptr && m_dwPendingOff > 0) {
        // The caller gets the start of the allocation, so the bytes have to begin there: 20 bytes
        // at offset 100 move down to offset 0.
        memmove(p, p + m_dwPendingOff, dwLen);
        m_qwBytesMoved.fetch_add(dwLen, std::memory_order_relaxed);
    }
    *pdwLen = dwLen;
    m_pPending = nullptr;
    m_dwPendingLen.store(0);
    m_dwPendingCap = 0;
    m_dwPendingOff = 0;
    // The lent bytes no longer lie in front of kept ones, so StorePending must not try to give
    // them back in place.
    m_dwLentLen = 0;
    return p;
}

// Gives out all kept bytes without a copy. The pointer holds until EndLend, and there can be one
// loan at a time. With 300 bytes at offset 0 the loan covers them, the offset becomes 300, and
// bytes appended meanwhile land behind them.
const u8* CHTTPClientReqParse::LendPending(u32* pdwLen)
{
    zem::zem_guard oLock(&m_stPendingLock);
    u32 dwLen = m_dwPendingLen.load(std::memory_order_relaxed);
    *pdwLen = dwLen;
    if (dwLen == 0 || m_pLentBuf != nullptr) {
        *pdwLen = 0;
        return nullptr;
    }
    m_pLent = m_pPending + m_dwPendingOff;
    m_dwLentLen = dwLen;
    m_pLentBuf = m_pPending;
    m_dwPendingOff += dwLen;
    m_dwPendingLen.store(0);
    return m_pLent;
}

void CHTTPClientReqParse::EndLend()
{
    zem::zem_guard oLock(&m_stPendingLock);
    // A different m_pPending means that the store was replaced during the loan or taken away by
    // TakePending, neither of which frees the lent buffer, so it is freed here.
    if (m_pLentBuf != m_pPending) Pellum_DelArray(m_pLentBuf);
    m_pLentBuf = nullptr;
    m_pLent = nullptr;
    m_dwLentLen = 0;
    if (m_dwPendingLen.load(std::memory_order_relaxed) == 0) {
        // Nothing kept: no buffer either.
        Pellum_DelArray(m_pPending);
        m_pPending = nullptr;
        m_dwPendingCap = 0;
        m_dwPendingOff = 0;
    }
}

BOOL CHTTPClientReqParse::AppendPending(const u8* pData, u32 dwDataLen)
{
    return StorePending(pData, dwDataLen, FALSE);
}

// Room for dwFront bytes before the kept ones (and the lent ones still
// before them) and dwBack after them (m_stPendingLock held). The kept bytes
// move in place when more than half the store lies before them, else into
// a buffer twice the size (past the pending bound, one of the same size).
// Each byte thus moves a bounded number of times on average.
BOOL CHTTPClientReqParse::PlacePending(u32 dwFront, u32 dwBack)
{
    const u32 dwHeld = m_dwPendingLen.load(std::memory_order_relaxed);
    // Start of what must survive: the kept bytes, with the lent ones still counted before them.
    const u32 dwStart = m_dwPendingOff - m_dwLentLen;
    // A buffer on loan must not be shifted or written in front, because WriteData is still reading
    // from it. Appending behind the lent bytes remains possible.
    const BOOL bInPlace = m_pPending != nullptr && m_pPending != m_pLentBuf;
    if (m_pPending != nullptr && dwFront <= dwStart && (dwFront == 0 || bInPlace) &&
        (u64)m_dwPendingOff + dwHeld + dwBack <= m_dwPendingCap) {
        return TRUE;
    }
    const u32 dwKeep = m_dwLentLen + dwHeld;
    const u64 qwNeed = (u64)dwFront + dwKeep + dwBack;
    // Example with 4096 bytes of capacity and nothing lent: 500 bytes at offset 3000 with 800 more
    // to come end at 4300, but only 1300 are needed and 3000 is past the half, so the 500 bytes
    // slide to offset 0. With 3000 bytes at offset 1000 and 200 more, the free part is too small
    // and a new buffer is taken.
    if (bInPlace && qwNeed <= m_dwPendingCap && (dwFront > 0 || 2u * (u64)dwStart > m_dwPendingCap)) {
        memmove(m_pPending + dwFront, m_pPending + dwStart, dwKeep);
        m_qwBytesMoved.fetch_add(dwKeep, std::memory_order_relaxed);
        m_dwPendingOff = dwFront + m_dwLentLen;
        return TRUE;
    }
    u64 qwCap = m_dwPendingCap ? m_dwPendingCap : 4096;
    // The bytes would fit the present size but may not slide cheaply, so the size doubles;
    // otherwise the next append would soon copy everything again. From HTTP_PENDING_MAX on, the
    // size stays and only the position improves.
    if (m_pPending != nullptr && qwNeed <= qwCap && 2u * (u64)dwStart <= qwCap && qwCap < HTTP_PENDING_MAX) {
        qwCap *= 2;
    }
    while (qwCap < qwNeed) {
        qwCap *= 2;
    }
    u8* pNew = (u8*)Pellum_NewArray((u32)qwCap);
    if (pNew == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The lent bytes are copied along with the kept ones, so that a leftover of the loan can later
    // be taken back by moving the offset alone, even in the new buffer.
    if (dwKeep) memcpy(pNew + dwFront, m_pPending + dwStart, dwKeep);
    m_qwBytesMoved.fetch_add(dwKeep, std::memory_order_relaxed);
    // A lent buffer stays allocated for its reader and is freed by EndLend.
    if (m_pPending != m_pLentBuf) Pellum_DelArray(m_pPending);
    m_pPending = pNew;
    m_dwPendingCap = (u32)qwCap;
    m_dwPendingOff = dwFront + m_dwLentLen;
    return TRUE;
}

// Bytes left over by the request being parsed are older than anything the
// receive path appended meanwhile: they go in front.
BOOL CHTTPClientReqParse::StorePending(const u8* pData, u32 dwDataLen, BOOL bFront)
{
    // Callers pass their leftover without checking its length, and nothing left over is a success.
    if (dwDataLen == 0) {
        return TRUE;
    }
    zem::zem_guard oLock(&m_stPendingLock);
    // Changed only under the lock.
    const u32 dwHeld = m_dwPendingLen.load(std::memory_order_relaxed);
    // The sum is taken in 64 bits so that it cannot wrap below the bound. On refusal nothing is
    // stored.
    if ((u64)dwHeld + dwDataLen > HTTP_PENDING_MAX) {
        oLock.release();
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::AppendPending, Too many bytes, m_dwPendingLen[%d], dwDataLen[%d]",
                  LogPtr(this), dwHeld, dwDataLen);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    if (bFront) {
        const uintptr_t uData = (uintptr_t)pData;
        const uintptr_t uLent = (uintptr_t)m_pLent;
        // True when the bytes are exactly the end of the loan. With 500 lent bytes, 20 appended
        // since and 120 left over, the offset goes from 500 back to 380 and the length becomes
        // 140, without a copy. The test uses the address of the original loan, which holds even if
        // the store has been replaced.
        const BOOL bLentTail = m_dwLentLen >= dwDataLen && uData >= uLent && uData + dwDataLen == uLent + m_dwLentLen;
        // Whatever came before the leftover has been consumed, so its room may be reused from here
        // on.
        m_dwLentLen = 0;
        if (bLentTail) {
            // The tail of the lent bytes is where it was, just before the kept ones.
            m_dwPendingOff -= dwDataLen;
            m_dwPendingLen.store(dwHeld + dwDataLen);
            return TRUE;
        }
    }
    // pData may lie in the lent buffer, which PlacePending keeps.
    if (!PlacePending(bFront ? dwDataLen : 0, bFront ? 0 : dwDataLen)) {
        return FALSE;
    }
    if (bFront) {
        // PlacePending has left at least dwDataLen bytes of room before the kept ones, so the
        // offset cannot go below 0.
        m_dwPendingOff -= dwDataLen;
        memcpy(m_pPending + m_dwPendingOff, pData, dwDataLen);
    } else {
        memcpy(m_pPending + m_dwPendingOff + dwHeld, pData, dwDataLen);
    }
    m_qwBytesMoved.fetch_add(dwDataLen, std::memory_order_relaxed);
    m_dwPendingLen.store(dwHeld + dwDataLen);
    return TRUE;
}

// Parses bytes that were kept while an earlier request was being answered. The loop stops once a
// request is complete; WriteData has by then put the rest back in front, where it waits for the
// next call.
BOOL CHTTPClientReqParse::FeedPending()
{
    while (HasPending() && IsReceiving()) {
        u32 dwLen = 0;
        const u8* pData = LendPending(&dwLen);
        BOOL bRet = WriteData(pData, dwLen, 0);
        // The loan ends before the result is looked at, so a refused request does not leave the
        // store lent.
        EndLend();
        if (!bRet) {
            return FALSE;
        }
    }
    return TRUE;
}

// Entry point for received bytes, in pieces of any size. It collects the head, checks it, lets
// GetContentLen choose the kind of body and passes the remaining bytes to the matching writer.
// FALSE means that the request cannot go on; m_dwRefuseStatus then holds the status to answer
// with, or 0 for none.
BOOL CHTTPClientReqParse::WriteData(const u8* pData, u32 dwDataLen, u32 dwStatus)
{
    if (pData == nullptr && dwDataLen > 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The rest of a multipart body that its closing delimiter ended early.
    u32 dwDiscard = dwDataLen < m_dwDiscardLen ? dwDataLen : m_dwDiscardLen;
    // The count can span several calls: with 10 bytes to drop and 4 received, this call ends here
    // and the next one drops 6.
    m_dwDiscardLen -= dwDiscard;
    pData += dwDiscard;
    dwDataLen -= dwDiscard;
    if (dwDiscard > 0 && dwDataLen == 0) {
        return TRUE;
    }
    if (m_bHeadComplete && m_iNeedContentLen == 0 && !m_bChunked) {
        // A complete request waits for its reply: keep the bytes.
        return AppendPending(pData, dwDataLen);
    }
    BOOL bHeadDone = FALSE;
    if (!m_bHeadComplete) {
        if (m_dwHeadLen == 0) {
            // Empty lines before a request line are skipped; anything else
            // that cannot start a method is not HTTP (a TLS hello, say).
            while (dwDataLen > 0 && (*pData == '\r' || *pData == '\n')) {
                ++pData;
                --dwDataLen;
            }
            if (dwDataLen == 0) {
                return TRUE;
            }
            if (!IsTokenChar(*pData)) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Not a request line, byFirst[0x%X]",
                          LogPtr(this), (u32)*pData);
                return Refuse(400, OSTRIX_ERR_BAD_DATA);
            }
        }
        if (m_dwHeadLen >= HTTP_REQ_HEAD_SIZE) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Invalid m_dwHeadLen[%d], dwDatalen[%d], dwStatus[%d]",
                      LogPtr(this), m_dwHeadLen, dwDataLen, dwStatus);
            return Refuse(431, OSTRIX_ERR_RESOURCE);
        }
        u32 dwWriteLen = dwDataLen;
        // One byte of HTTP_REQ_HEAD_SIZE is left for the terminating NUL.
        if (m_dwHeadLen + dwDataLen >= HTTP_REQ_HEAD_SIZE) {
            dwWriteLen = HTTP_REQ_HEAD_SIZE - 1 - m_dwHeadLen;
        }
        if (dwWriteLen == 0) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, dwWriteLen == 0, m_dwHeadLen[%d], dwDatalen[%d], dwStatus[%d]",
                      LogPtr(this), m_dwHeadLen, dwDataLen, dwStatus);
            return Refuse(431, OSTRIX_ERR_RESOURCE);
        }
        // Only the head's bytes are copied: its end is looked for first, in
        // the new bytes or across the last three of those held.
        u32 dwOldLen = m_dwHeadLen;
        // The end mark has 4 bytes, so at most 3 of them can already be held. The joined piece has
        // up to 3 old and 3 new bytes, which covers each split without searching the old head
        // again.
        u32 dwTail = dwOldLen < 3 ? dwOldLen : 3;
        u8 byJoin[6];
        u32 dwJoin = dwTail + (dwWriteLen < 3 ? dwWriteLen : 3);
        memcpy(byJoin, m_szReqHead + dwOldLen - dwTail, dwTail);
        memcpy(byJoin + dwTail, pData, dwJoin - dwTail);
        const char* pHit = FindBytes((const char*)byJoin, dwJoin, DOUBLE_UTILS_CRLF, 4);
        // dwEnd counts the new bytes up to and including the end of the head. If CR LF CR is held
        // and LF arrives first, the mark is at 0 in byJoin and dwEnd is 0 + 4 - 3 = 1. A mark
        // within the 3 new bytes alone is impossible, so a hit here does use held bytes.
        u32 dwEnd = pHit ? (u32)(pHit - (const char*)byJoin) + 4 - dwTail : 0;
        if (pHit == nullptr) {
            pHit = FindBytes((const char*)pData, dwWriteLen, DOUBLE_UTILS_CRLF, 4);
            dwEnd = pHit ? (u32)(pHit - (const char*)pData) + 4 : 0;
        }
        // Bytes after the head belong to the body or to the next request and do not go into the
        // head buffer.
        if (dwEnd > 0 && dwEnd < dwWriteLen) {
            dwWriteLen = dwEnd;
        }
        if (!GrowHead(dwOldLen + dwWriteLen + 1)) {
            return FALSE;
        }
        memcpy(m_szReqHead + dwOldLen, pData, dwWriteLen);
        m_qwBytesMoved.fetch_add(dwWriteLen, std::memory_order_relaxed);
        m_szReqHead[dwOldLen + dwWriteLen] = '\0';
        // The copied bytes end with the head's end when it was found.
        const char* pEnd = dwEnd > 0 ? m_szReqHead + dwOldLen + dwEnd - 4 : nullptr;
        // A NUL byte inside the head is refused (the held bytes have none).
        const void* pNul = memchr(m_szReqHead + dwOldLen, 0, dwWriteLen);
        if (pNul != nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, NUL byte in the head, m_dwHeadLen[%d]",
                      LogPtr(this), dwOldLen);
            m_dwHeadLen = dwOldLen + dwWriteLen;
            return Refuse(400, OSTRIX_ERR_BAD_DATA);
        }
        if (pEnd == nullptr) {
            m_dwHeadLen = dwOldLen + dwWriteLen;
            if (dwWriteLen < dwDataLen) {
                // The header cannot end within its buffer.
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Invalid m_dwHeadLen[%d], dwDatalen[%d], dwStatus[%d]",
                          LogPtr(this), m_dwHeadLen, dwDataLen, dwStatus);
                return Refuse(431, OSTRIX_ERR_RESOURCE);
            }
            return TRUE;
        }
        u32 dwHeadLen = (u32)(pEnd - m_szReqHead) + 4;
        m_bHeadComplete = 1;
        m_szReqHead[dwHeadLen] = '\0';
        m_dwHeadLen = dwHeadLen;
        // The part of this call's data that went into the head; what follows it is handled below
        // as body.
        u32 dwUsed = dwHeadLen - dwOldLen;
        pData += dwUsed;
        dwDataLen -= dwUsed;
        bHeadDone = TRUE;
        // The order matters: CheckFraming needs the version and the line end that CheckRequestLine
        // has verified, and GetContentLen uses the length and coding that CheckFraming has found.
        if (!CheckRequestLine() || !CheckFraming()) {
            return FALSE;
        }
        if (!GetContentLen()) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, GetContentLen Failed, m_dwHeadLen[%d], dwDatalen[%d], dwStatus[%d]",
                      LogPtr(this), m_dwHeadLen, dwDataLen, dwStatus);
            return BodyResult(FALSE);
        }
        // The client waits for a go-ahead before sending the body.
        if (m_bExpectContinue && (m_iNeedContentLen > 0 || m_bChunked) && m_fnCB) {
            m_fnCB(nullptr, 0, HTTP_REQ_CONTINUE, m_pUser);
        }
    }

    // Tested first, because a chunked request has m_iNeedContentLen at 0 and would otherwise look
    // like one without a body.
    if (m_bChunked) {
        return BodyResult(WriteChunked(pData, dwDataLen));
    }
    if (m_iNeedContentLen > 0) {
        return dwDataLen > 0 ? BodyResult(WriteBody(pData, dwDataLen)) : TRUE;
    }
    if (m_iNeedContentLen < 0) {
        if (dwDataLen > 0 && !AppendBody(pData, dwDataLen)) {
            return FALSE;
        }
        // A streamed body has no known end, so what this call brought is delivered at once and not
        // held back for a full piece.
        if (m_dwContentDataLen > 0 && m_fnCB) {
            m_fnCB(m_pContentBuff, m_dwContentDataLen, HTTP_DATA_PART, m_pUser);
            ClearBody();
        }
        return TRUE;
    }
    // A request without body.
    if (!bHeadDone) {
        return StorePending(pData, dwDataLen, TRUE);
    }
    // Bytes behind a request without body belong to the next one. They are put back before the
    // callback, so they are already in the store while the host handles this request.
    if (!StorePending(pData, dwDataLen, TRUE)) {
        return FALSE;
    }
    // ParseMethod comes first because IsWebsocketUpgrade reads m_iMethod. An upgrade hands the raw
    // head to the callback, while any other request without body is reported with a null pointer
    // and length 0.
    if (ParseMethod() && IsWebsocketUpgrade()) {
        if (m_fnCB) m_fnCB((u8*)m_szReqHead, m_dwHeadLen, HTTP_DATA_UPGRADE, m_pUser);
    } else if (m_fnCB) {
        m_fnCB(nullptr, 0, HTTP_DATA_COMPLETE, m_pUser);
    }
    return TRUE;
}

// The head buffer grows with the head's bytes (doubling from
// HTTP_HEAD_FIRST_ALLOC) up to HTTP_REQ_HEAD_SIZE.
BOOL CHTTPClientReqParse::GrowHead(u32 dwNeed)
{
    if (m_szReqHead != g_szNoText && dwNeed <= m_dwHeadCap) {
        return TRUE;
    }
    u32 dwCap = m_dwHeadCap ? m_dwHeadCap : HTTP_HEAD_FIRST_ALLOC;
    while (dwCap < dwNeed) {
        dwCap *= 2;
    }
    // Cutting the size cannot make it too small: WriteData limits the head and its NUL to
    // HTTP_REQ_HEAD_SIZE together.
    if (dwCap > HTTP_REQ_HEAD_SIZE) dwCap = HTTP_REQ_HEAD_SIZE;
    char* p = (char*)Pellum_NewArray(dwCap);
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, new head buffer Failed, syserror[%d]",
                  LogPtr(this), ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    // The NUL is copied too. On the first call the source is the one-byte g_szNoText with a head
    // length of 0, so the new buffer starts as an empty string.
    memcpy(p, m_szReqHead, m_dwHeadLen + 1);
    ReleaseHead();
    m_szReqHead = p;
    m_dwHeadCap = dwCap;
    return TRUE;
}

void CHTTPClientReqParse::ReleaseHead()
{
    ReleaseText(&m_szReqHead);
    m_dwHeadCap = 0;
}

// A multipart boundary gets dwSize bytes (the head's length and its NUL: the
// boundary lies in the head) when a request needs them.
BOOL CHTTPClientReqParse::TakeText(char** ppText, u32 dwSize)
{
    ReleaseText(ppText);
    char* p = (char*)Pellum_NewArray(dwSize);
    if (p == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, new text buffer Failed, syserror[%d]",
                  LogPtr(this), ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    p[0] = '\0';
    *ppText = p;
    return TRUE;
}

void CHTTPClientReqParse::ReleaseText(char** ppText)
{
    // g_szNoText is a static array and must not reach Pellum_DelArray. Comparing with it also
    // makes a second release harmless.
    if (*ppText != g_szNoText) {
        Pellum_DelArray(*ppText);
        *ppText = g_szNoText;
    }
}

// Frees the memory but leaves m_dwContentBuffLen, the piece size, which its callers set on their
// own.
void CHTTPClientReqParse::ReleaseBody()
{
    Pellum_DelArray(m_pContentBuff);
    m_pContentBuff = nullptr;
    m_dwContentBuffCap = 0;
    m_dwContentDataLen = 0;
}

void CHTTPClientReqParse::ClearBody()
{
    // The used bytes are zeroed to keep the rule of ReserveBody that everything past the data is
    // 0. The allocation stays for the next piece.
    if (m_pContentBuff) memset(m_pContentBuff, 0, m_dwContentDataLen);
    m_dwContentDataLen = 0;
}

// The allocation follows the bytes that arrived: it doubles from
// HTTP_BODY_FIRST_ALLOC up to the body's piece size (m_dwContentBuffLen).
// Bytes past the data are zero, so the body always ends with a 0 byte.
BOOL CHTTPClientReqParse::ReserveBody(u32 dwNeed)
{
    if (m_pContentBuff != nullptr && dwNeed <= m_dwContentBuffCap) {
        return TRUE;
    }
    u64 qwCap = m_dwContentBuffCap ? (u64)m_dwContentBuffCap * 2 : HTTP_BODY_FIRST_ALLOC;
    while (qwCap < dwNeed) {
        qwCap *= 2;
    }
    // AppendBody does not ask for more than the piece size, so the cut still leaves enough. With
    // 4096 bytes allocated, 10000 needed and a piece size of 12000, the size goes to 8192, then
    // 16384, and is cut to 12000; one more byte holds the final 0.
    if (qwCap > m_dwContentBuffLen) qwCap = m_dwContentBuffLen;
    u8* pNew = (u8*)Pellum_NewArray((u32)qwCap + 1);
    if (pNew == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData , new pContentBuffTmp Failed, syserror[%d], m_iNeedContentLen[%d]",
                  LogPtr(this), ZEM_GetSystemLastError(), m_iNeedContentLen);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pNew, 0, (u32)qwCap + 1);
    if (m_dwContentDataLen) memcpy(pNew, m_pContentBuff, m_dwContentDataLen);
    Pellum_DelArray(m_pContentBuff);
    m_pContentBuff = pNew;
    m_dwContentBuffCap = (u32)qwCap;
    return TRUE;
}

// Collects body bytes up to the piece size and passes a full piece on when more bytes follow. With
// a piece size of 1000, a plain body of 2500 bytes gives two parts of 1000, and the last 500 stay
// for DeliverComplete.
BOOL CHTTPClientReqParse::AppendBody(const u8* pData, u32 dwLen)
{
    while (dwLen > 0) {
        if (m_dwContentBuffLen == 0) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        u32 dwRoom = m_dwContentBuffLen - m_dwContentDataLen;
        // A chunked body does not announce its length, so its piece size grows with the data up to
        // the maximum before pieces are handed out. With 900 of 1000 bytes used and 300 arriving,
        // 1200 are wanted and the size becomes 2000, if dwMaxContentLen allows it.
        if (dwLen > dwRoom && m_bChunked && m_dwContentBuffLen < dwMaxContentLen) {
            u64 qwWant = (u64)m_dwContentDataLen + dwLen;
            u64 qwNew = (u64)m_dwContentBuffLen * 2;
            if (qwNew < qwWant) qwNew = qwWant;
            if (qwNew > dwMaxContentLen) qwNew = dwMaxContentLen;
            m_dwContentBuffLen = (u32)qwNew;
            continue;
        }
        u32 dwTake = dwLen < dwRoom ? dwLen : dwRoom;
        if (!ReserveBody(m_dwContentDataLen + dwTake)) {
            return FALSE;
        }
        memcpy(m_pContentBuff + m_dwContentDataLen, pData, dwTake);
        m_dwContentDataLen += dwTake;
        pData += dwTake;
        dwLen -= dwTake;
        // A piece that is exactly full waits in the buffer, since it may be the last one, which is
        // to be reported as complete and not as a part.
        if (dwLen > 0) {
            // A full piece goes to the host before the rest is kept.
            if (m_fnCB) m_fnCB(m_pContentBuff, m_dwContentBuffLen, HTTP_DATA_PART, m_pUser);
            ClearBody();
        }
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::DeliverComplete()
{
    if (m_fnCB) {
        // An empty body is reported with a null pointer and length 0, even if a buffer is
        // allocated. After the callback the body stays in memory until Reset.
        if (m_dwContentDataLen > 0) {
            m_fnCB(m_pContentBuff, m_dwContentDataLen, HTTP_DATA_COMPLETE, m_pUser);
        } else {
            m_fnCB(nullptr, 0, HTTP_DATA_COMPLETE, m_pUser);
        }
    }
    return TRUE;
}

// Takes the bytes of a body with a known length. What lies beyond that length belongs to the next
// request and goes back to the store.
BOOL CHTTPClientReqParse::WriteBody(const u8* pData, u32 dwLen)
{
    u32 dwTake = dwLen;
    if (dwTake > (u32)m_iNeedContentLen) {
        Log_Write(LOG_LEVEL_DBG, "[0x%lX]CHTTPClientReqParse::WriteData, dwWriteLen[%d] > m_iNeedContentLen[%d]",
                  LogPtr(this), dwLen, m_iNeedContentLen);
        dwTake = (u32)m_iNeedContentLen;
    }
    const u8* pRest = pData + dwTake;
    u32 dwRest = dwLen - dwTake;
    m_iNeedContentLen -= (i32)dwTake;
    if (m_bMultipart) {
        if (!AppendBody(pData, dwTake)) {
            return FALSE;
        }
        // Checked after each append, because a multipart body can end before its announced length.
        // GetContentLen has refused one larger than the maximum, so the body lies whole in the
        // buffer.
        if (IsMimeComplete(m_pContentBuff, m_dwContentDataLen, m_szBoundary)) {
            // With a Content-Length of 1000 and the closing delimiter seen after 990 bytes, 10 are
            // still due. They go into m_dwDiscardLen and WriteData drops them on arrival, so they
            // are not read as the start of a new request.
            u32 dwSkip = (u32)m_iNeedContentLen;
            m_iNeedContentLen = 0;
            // Bytes still announced by Content-Length belong to this body.
            u32 dwDrop = dwRest < dwSkip ? dwRest : dwSkip;
            m_dwDiscardLen = dwSkip - dwDrop;
            if (!StorePending(pRest + dwDrop, dwRest - dwDrop, TRUE)) {
                return FALSE;
            }
            return FinishMultipart(nullptr, 0);
        }
        if (m_iNeedContentLen == 0) {
            return FinishMultipart(pRest, dwRest);
        }
        return TRUE;
    }
    if (!AppendBody(pData, dwTake)) {
        return FALSE;
    }
    if (m_iNeedContentLen == 0) {
        // The leftover is stored before the request is reported, so the host's callback already
        // finds it in place.
        if (!StorePending(pRest, dwRest, TRUE)) {
            return FALSE;
        }
        return DeliverComplete();
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::FinishMultipart(const u8* pRest, u32 dwRestLen)
{
    if (IsMimeComplete(m_pContentBuff, m_dwContentDataLen, m_szBoundary)) {
        if (m_fnCB) m_fnCB(m_pContentBuff, m_dwContentDataLen, HTTP_DATA_MIME_COMPLETE, m_pUser);
        // The buffer goes right after the callback, so the host has to read the parts during the
        // callback; later calls of GetMimeCount or GetMimeContentEx find no body.
        ReleaseBody();
        // With a piece size of 0 AppendBody refuses bytes until the next head sets a new one.
        m_dwContentBuffLen = 0;
        return StorePending(pRest, dwRestLen, TRUE);
    }
    // Content-Length bytes are in without the closing delimiter: the body may
    // grow up to the maximum, never beyond it.
    if (m_bMultipartBudget || m_dwContentBuffLen >= dwMaxContentLen) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Multipart body over dwMaxContentLen[%d], m_dwContentDataLen[%d]",
                  LogPtr(this), dwMaxContentLen, m_dwContentDataLen);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    // The piece size grows to the maximum; memory follows the bytes.
    m_dwContentBuffLen = dwMaxContentLen;
    // The extension is granted once. When it is used up without a delimiter, the next call fails,
    // which also bounds the mutual calls with WriteBody.
    m_bMultipartBudget = 1;
    // With a maximum of 1000 and 600 bytes held, up to 400 more are accepted.
    m_iNeedContentLen = (i32)(dwMaxContentLen - m_dwContentDataLen);
    if (m_iNeedContentLen == 0) {
        return FinishMultipart(pRest, dwRestLen);
    }
    return dwRestLen > 0 ? WriteBody(pRest, dwRestLen) : TRUE;
}

// Reads the chunks as a state machine whose state outlives the call, so a split is possible at any
// byte. State 0 reads a size line, 1 the data, 2 the CR LF after the data and 3 the trailer lines.
// For a chunk of 5 bytes it goes through 0, 1, 2 and back to 0; a size of 0 then leads to 3, where
// an empty line ends the body.
BOOL CHTTPClientReqParse::WriteChunked(const u8* pData, u32 dwLen)
{
    u32 i = 0;
    while (i < dwLen) {
        switch (m_dwChunkState) {
        case 0:
        case 3: {
            char c = (char)pData[i++];
            if (m_dwChunkLineLen + 1 >= sizeof(m_szChunkLine)) {
                if (m_dwChunkState == 3) {
                    m_dwChunkLineLen = 1;  // a long trailer line is skipped
                    continue;
                }
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Invalid chunk size line", LogPtr(this));
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                return FALSE;
            }
            m_szChunkLine[m_dwChunkLineLen++] = c;
            m_szChunkLine[m_dwChunkLineLen] = '\0';
            // A line counts as finished at CR LF only; a lone LF is kept as an ordinary character
            // of the line.
            if (m_dwChunkLineLen < 2 || m_szChunkLine[m_dwChunkLineLen - 2] != '\r' || c != '\n') {
                continue;
            }
            if (m_dwChunkState == 3) {
                // A line of length 2 is nothing but CR LF: the empty line that ends the trailers
                // and the body.
                BOOL bEnd = m_dwChunkLineLen == 2;
                m_dwChunkLineLen = 0;
                if (bEnd) {
                    // Cleared before the leftover is stored and the body is reported, so
                    // IsReceiving is already false while the callback runs.
                    m_bChunked = 0;
                    if (!StorePending(pData + i, dwLen - i, TRUE)) {
                        return FALSE;
                    }
                    return DeliverComplete();
                }
                continue;
            }
            m_szChunkLine[m_dwChunkLineLen - 2] = '\0';
            // A chunk extension is ignored: "1A;x=y" is cut to "1A", which reads as 26.
            char* pSemi = strchr(m_szChunkLine, ';');
            if (pSemi) *pSemi = '\0';
            u32 dwSizeLen = (u32)strlen(m_szChunkLine);
            while (dwSizeLen > 0 && m_szChunkLine[dwSizeLen - 1] == ' ') {
                m_szChunkLine[--dwSizeLen] = '\0';
            }
            char* pStop = nullptr;
            i64 llSize = ZEM_Strtol64(m_szChunkLine, &pStop, 16);
            m_dwChunkLineLen = 0;
            // pStop has to be at the end of the text, so trailing characters that are not
            // hexadecimal are refused. At most 15 digits stay within an i64, and the last limit
            // lets the size fit m_dwChunkLeft.
            if (dwSizeLen == 0 || dwSizeLen > 15 || pStop == m_szChunkLine || *pStop != '\0'
                || llSize < 0 || llSize > 0x7FFFFFFF) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Invalid chunk size", LogPtr(this));
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                return FALSE;
            }
            if (llSize == 0) {
                m_dwChunkState = 3;
            } else {
                m_dwChunkLeft = (u32)llSize;
                m_dwChunkState = 1;
            }
            break;
        }
        case 1: {
            // A chunk may arrive over several calls; m_dwChunkLeft remembers what is still
            // missing.
            u32 dwTake = dwLen - i < m_dwChunkLeft ? dwLen - i : m_dwChunkLeft;
            if (!AppendBody(pData + i, dwTake)) {
                return FALSE;
            }
            i += dwTake;
            m_dwChunkLeft -= dwTake;
            if (m_dwChunkLeft == 0) {
                m_dwChunkState = 2;
                m_dwChunkLineLen = 0;
            }
            break;
        }
        case 2: {
            char c = (char)pData[i++];
            // In this state m_dwChunkLineLen merely counts the two bytes of the line end: 0
            // expects CR and 1 expects LF.
            if ((m_dwChunkLineLen == 0 && c != '\r') || (m_dwChunkLineLen == 1 && c != '\n')) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, Invalid chunk end", LogPtr(this));
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                return FALSE;
            }
            if (++m_dwChunkLineLen == 2) {
                m_dwChunkLineLen = 0;
                m_dwChunkState = 0;
            }
            break;
        }
        default:
            return FALSE;
        }
    }
    return TRUE;
}

// Chooses how the body will be read and leaves the choice in m_iNeedContentLen and m_bChunked: a
// positive count is a known length, -1 a streamed body and 0 either chunks or no body. It relies
// on what CheckFraming has stored.
BOOL CHTTPClientReqParse::GetContentLen()
{
    if (!m_bHeadComplete) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetContentLen, m_bHeadComplete is False", LogPtr(this));
        return FALSE;
    }
    // The head holds no NUL byte: its length bounds the search.
    static const char s_szMultipart[] = "Content-Type: multipart/form-data";
    if (FindBytes(m_szReqHead, m_dwHeadLen, s_szMultipart, sizeof(s_szMultipart) - 1) != nullptr) {
        m_bMultipart = 1;
        const char* pB = Utils_FindStr(m_szReqHead, "boundary=", HTTP_REQ_HEAD_SIZE);
        if (pB == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetContentLen, No boundary=", LogPtr(this));
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return FALSE;
        }
        // The boundary is a part of the head, so a buffer of the head's length and one NUL holds
        // it whatever its size.
        const u32 dwBoundaryRoom = m_dwHeadLen + 1;
        if (!TakeText(&m_szBoundary, dwBoundaryRoom)) {
            return FALSE;
        }
        if (!GetMiddleString(pB, HTTP_REQ_HEAD_SIZE, "boundary=", UTILS_CRLF, m_szBoundary, dwBoundaryRoom)) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetContentLen, No rn", LogPtr(this));
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            return FALSE;
        }
        // A quoted boundary stands without its quotation marks.
        size_t uLen = strlen(m_szBoundary);
        // A text of two quotation marks and abc has length 5: three bytes move down by one and the
        // NUL goes to index 3. The end mark in the body is compared with the bare text, so the
        // marks would make it fail.
        if (uLen >= 2 && m_szBoundary[0] == '"' && m_szBoundary[uLen - 1] == '"') {
            memmove(m_szBoundary, m_szBoundary + 1, uLen - 2);
            m_szBoundary[uLen - 2] = '\0';
        }
    }
    // Chunked framing wins over a Content-Length (CheckFraming).
    if (m_bTeChunked || m_llContentLen < 0) {
        if (m_bTeChunked) {
            m_bChunked = 1;
            m_dwChunkState = 0;
            m_dwChunkLineLen = 0;
            m_iNeedContentLen = 0;
            ReleaseBody();
            // The start size is small, because nothing is known of the length; AppendBody raises
            // it as far as dwMaxContentLen.
            m_dwContentBuffLen = dwMaxContentLen < HTTP_STREAM_BUFF_LEN ? dwMaxContentLen : HTTP_STREAM_BUFF_LEN;
            return TRUE;
        }
        m_iNeedContentLen = 0;
        if (m_pFilterList != nullptr && m_pFilterList->pURLFilterList != nullptr) {
            Log_Write(LOG_LEVEL_DBG, "[0x%lX]CHTTPClientReqParse::GetContentLen, Have Filter, dwURLFilterListCount[%d]",
                      LogPtr(this), m_pFilterList->dwURLFilterListCount);
            // The filters compare the decoded URL and the method number, so both have to be parsed
            // first. If either fails, no filter is tried and the request counts as one without
            // body.
            if (ParseUrl() && ParseMethod()) {
                for (u32 i = 0; i < m_pFilterList->dwURLFilterListCount; ++i) {
                    const NET_HTTPSERVER_URL_FILTER& st = m_pFilterList->pURLFilterList[i];
                    if ((i32)st.byMethod == m_iMethod && MatchUrl(m_szProtocolUrl, st.szUrl)) {
                        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::WriteData, URL Match In Filter, m_szProtocolUrl[%s]",
                                  LogPtr(this), m_szProtocolUrl);
                        // From here on bytes are passed to the host as they come.
                        // m_bUrlFilterMatched makes this outlast Reset.
                        m_iNeedContentLen = -1;
                        m_bUrlFilterMatched = 1;
                        if (m_pContentBuff == nullptr) {
                            m_dwContentBuffLen = HTTP_STREAM_BUFF_LEN;
                        }
                        break;
                    }
                }
            }
        }
        return TRUE;
    }
    // CheckFraming has limited the value to 0x7FFFFFFF, so the cast loses nothing.
    i32 iLen = (i32)m_llContentLen;
    if (iLen < 1) {
        m_iNeedContentLen = 0;
        return TRUE;
    }
    // The parts of a multipart body are searched in one buffer, so it has to fit as a whole. Other
    // bodies may be longer than the maximum, since they are handed over in pieces.
    if (m_bMultipart && (u32)iLen > dwMaxContentLen) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetContentLen, IsMimProtocol Failed, m_dwContentBuffLen[%d], dwMaxContentLen[%d]",
                  LogPtr(this), iLen, dwMaxContentLen);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    m_iNeedContentLen = iLen;
    // What the head declares sets the piece size only; memory is taken as
    // the bytes arrive.
    ReleaseBody();
    m_dwContentBuffLen = (u32)iLen > dwMaxContentLen ? dwMaxContentLen : (u32)iLen;
    return TRUE;
}

// A body refused for its framing (11) gets 400, one over the maximum (43)
// 413; an allocation failure gets no answer.
BOOL CHTTPClientReqParse::BodyResult(BOOL bOk)
{
    // A status that was set closer to the fault is kept. The choice depends on the last error, so
    // nothing between the failure and this call may overwrite it.
    if (!bOk && m_dwRefuseStatus == 0) {
        u32 dwError = Pellum_GetLastError();
        m_dwRefuseStatus = dwError == 43 ? 413 : dwError == 41 ? 0 : 400;
    }
    return bOk;
}

// The fixed FALSE lets a caller set the status, set the error and leave in one return statement.
BOOL CHTTPClientReqParse::Refuse(u32 dwStatus, u32 dwError)
{
    m_dwRefuseStatus = dwStatus;
    Pellum_SetLastError(dwError);
    return FALSE;
}

// method SP request-target SP HTTP/DIGIT.DIGIT; versions other than 1.0 and
// 1.1 get 505.
BOOL CHTTPClientReqParse::CheckRequestLine()
{
    // Walks the line once with i. For "GET /a HTTP/1.1" the line has 15 bytes, the method ends at
    // 3, the target starts at 4, the second space is at 6, and the 8 bytes from 7 on are the
    // version.
    const char* p = m_szReqHead;
    const char* pEol = strstr(p, UTILS_CRLF);
    size_t n = pEol ? (size_t)(pEol - p) : 0;
    size_t i = 0;
    while (i < n && IsTokenChar((u8)p[i])) ++i;
    size_t uMethodLen = i;
    BOOL bOk = uMethodLen > 0 && i < n && p[i] == ' ';
    // Steps over the space after the method. The steps below run only while bOk holds, so the
    // index is not used when that space was missing.
    size_t uTarget = ++i;
    while (bOk && i < n && (u8)p[i] > 0x20 && (u8)p[i] != 0x7F) ++i;
    bOk = bOk && i > uTarget && i < n && p[i] == ' ';
    const char* v = p + i + 1;
    // bOk is tested first because it guarantees i < n, without which the subtraction could wrap.
    // Requiring exactly 8 bytes also refuses extra text after the version.
    bOk = bOk && n - (i + 1) == 8 && memcmp(v, "HTTP/", 5) == 0 && isdigit((u8)v[5]) && v[6] == '.'
       && isdigit((u8)v[7]);
    if (!bOk) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::CheckRequestLine, Invalid request line", LogPtr(this));
        return Refuse(400, OSTRIX_ERR_BAD_DATA);
    }
    // Comes after the check of the form, so a broken line gets 400 and a well-formed one such as
    // HTTP/2.0 gets 505.
    if (v[5] != '1' || (v[7] != '0' && v[7] != '1')) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::CheckRequestLine, Unsupported version[%.8s]", LogPtr(this), v);
        return Refuse(505, OSTRIX_ERR_BAD_DATA);
    }
    m_bHttp10 = v[7] == '0';
    m_bHeadRequest = uMethodLen == 4 && memcmp(p, "HEAD", 4) == 0;
    // The two lengths let ParseMethod and ParseUrl copy straight from the head without another
    // search.
    m_dwMethodLen = (u32)uMethodLen;
    m_dwTargetLen = (u32)(i - uTarget);
    return TRUE;
}

// Header lines as RFC 9112 frames a request: one plain decimal
// Content-Length (repeats must agree), chunked as the only transfer coding
// (it wins over Content-Length, and the connection closes after the reply),
// no space before a colon, no folded lines, one Host line (required in HTTP/1.1). Also reads Connection and
// Expect.
// Lines end in CR LF only: a bare CR or LF would split lines differently
// for another reader of the same bytes.
BOOL CHTTPClientReqParse::HasBareCrLf() const
{
    for (u32 i = 0; i < m_dwHeadLen; ++i) {
        char c = m_szReqHead[i];
        // The NUL behind the head makes the look at i + 1 valid for its last byte, and the test of
        // i == 0 covers the look back at the first.
        if ((c == '\r' && m_szReqHead[i + 1] != '\n') || (c == '\n' && (i == 0 || m_szReqHead[i - 1] != '\r'))) {
            return TRUE;
        }
    }
    return FALSE;
}

// A bare CR or LF anywhere in the head is named before the fault of a line.
BOOL CHTTPClientReqParse::RefuseHeadLine(const char* pFault, u32 dwStatus, u32 dwError)
{
    if (HasBareCrLf()) {
        pFault = "Bare CR or LF in the head";
        dwStatus = 400;
        dwError = OSTRIX_ERR_BAD_DATA;
    }
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::CheckFraming, %s", LogPtr(this), pFault);
    return Refuse(dwStatus, dwError);
}

// Goes through the header lines once and gathers what decides the framing and the life of the
// connection. Most results are held in local variables and stored at the end, when the whole head
// has passed.
BOOL CHTTPClientReqParse::CheckFraming()
{
    BOOL bKeepAlive = FALSE;
    BOOL bClose = FALSE;
    BOOL bTe = FALSE;
    BOOL bUpgrade = FALSE;
    u32 dwHosts = 0;
    // The checked request line holds no CR or LF before its CR LF; each
    // header line is checked for a bare CR or LF as it is reached.
    const char* pHeadEnd = m_szReqHead + m_dwHeadLen;
    // The request line has been checked, so the LF exists and the first header line starts right
    // after it.
    const char* pLine = (const char*)memchr(m_szReqHead, '\n', m_dwHeadLen) + 1;
    // Ends at the empty line, which WriteData has found as the end of the head.
    while (!(pLine[0] == '\r' && pLine[1] == '\n')) {
        const char* pLf = (const char*)memchr(pLine, '\n', (size_t)(pHeadEnd - pLine));
        if (pLf == nullptr || pLf == pLine || pLf[-1] != '\r'
            || memchr(pLine, '\r', (size_t)(pLf - 1 - pLine)) != nullptr) {
            return RefuseHeadLine("Bare CR or LF in the head", 400, OSTRIX_ERR_BAD_DATA);
        }
        const char* pEol = pLf - 1;
        const char* pColon = (const char*)memchr(pLine, ':', (size_t)(pEol - pLine));
        // A leading space or tab would be a folded line, and white space before the colon would
        // let another reader see a different name; both are refused along with a missing or empty
        // name.
        if (pLine[0] == ' ' || pLine[0] == '\t' || pColon == nullptr || pColon == pLine
            || pColon[-1] == ' ' || pColon[-1] == '\t') {
            return RefuseHeadLine("Invalid header line", 400, OSTRIX_ERR_BAD_DATA);
        }
        size_t uName = (size_t)(pColon - pLine);
        for (size_t k = 0; k < uName; ++k) {
            if (!IsTokenChar((u8)pLine[k])) {
                return RefuseHeadLine("Invalid header name", 400, OSTRIX_ERR_BAD_DATA);
            }
        }
        const char* v = pColon + 1;
        const char* e = pEol;
        while (v < e && (*v == ' ' || *v == '\t')) ++v;
        while (e > v && (e[-1] == ' ' || e[-1] == '\t')) --e;
        size_t uLen = (size_t)(e - v);
        if (NameIs(pLine, uName, "Content-Length")) {
            i64 llLen = 0;
            BOOL bDigits = uLen > 0;
            for (size_t k = 0; k < uLen && bDigits; ++k) {
                bDigits = isdigit((u8)v[k]) != 0;
                // Adding stops once the value is over the limit, so a long row of digits cannot
                // overflow. For 99999999999 the sum stops at 9999999999, which is still too large
                // and leads to 413; the remaining digits are checked to be digits only.
                if (bDigits && llLen <= 0x7FFFFFFF) llLen = llLen * 10 + (v[k] - '0');
            }
            // Repeated lines are compared as numbers: 5 and 05 agree, while 5 and 6 are refused
            // because the end of the body would be ambiguous.
            if (!bDigits || (m_llContentLen >= 0 && m_llContentLen != llLen)) {
                return RefuseHeadLine("Invalid Content-Length", 400, OSTRIX_ERR_BAD_DATA);
            }
            if (llLen > 0x7FFFFFFF) {
                return RefuseHeadLine("Content-Length too large", 413, OSTRIX_ERR_BUFFER_SMALL);
            }
            m_llContentLen = llLen;
        } else if (NameIs(pLine, uName, "Transfer-Encoding")) {
            BOOL bChunkedOnly = uLen == 7 && ZEM_Strncasecmp(v, "chunked", 7) == 0;
            if (bTe || !bChunkedOnly) {
                // Another coding before chunked is not implemented; chunked
                // not last (or twice) leaves the length unknown.
                BOOL bLast = uLen > 7 && ZEM_Strncasecmp(e - 7, "chunked", 7) == 0 && (e[-8] == ',' || e[-8] == ' ');
                // "gzip, chunked" ends in chunked and gets 501, since the framing is known but the
                // coding is not supported. "chunked, gzip" or a second Transfer-Encoding line gets
                // 400.
                return RefuseHeadLine("Unsupported Transfer-Encoding", !bTe && bLast ? 501 : 400, 11);
            }
            bTe = TRUE;
        } else if (NameIs(pLine, uName, "Connection")) {
            // The flags add up over several Connection lines, so a later line does not cancel an
            // earlier one.
            bClose = bClose || ListHas(v, uLen, "close");
            bKeepAlive = bKeepAlive || ListHas(v, uLen, "keep-alive");
        } else if (NameIs(pLine, uName, "Expect")) {
            // An HTTP/1.0 request does not get the go-ahead, even if it carries the header.
            m_bExpectContinue = !m_bHttp10 && uLen == 12 && ZEM_Strncasecmp(v, "100-continue", 12) == 0;
        } else if (NameIs(pLine, uName, "Upgrade")) {
            bUpgrade = TRUE;
        } else if (NameIs(pLine, uName, "Host")) {
            ++dwHosts;
        }
        pLine = pEol + 2;
    }
    // One Host line, required in HTTP/1.1 (RFC 9112 3.2).
    if (dwHosts > 1 || (dwHosts == 0 && !m_bHttp10)) {
        return RefuseHeadLine(dwHosts ? "More than one Host line" : "No Host line", 400, OSTRIX_ERR_BAD_DATA);
    }
    // 2 means that an Upgrade line was seen, 1 that there is none; 0 remains until a head has been
    // checked. It saves IsWebsocketUpgrade a search through most heads.
    m_dwUpgradeLine = bUpgrade ? 2 : 1;
    m_bTeChunked = bTe;
    // The connection ends after the reply when the client asks for it, when HTTP/1.0 comes without
    // keep-alive, or when chunked stands beside a Content-Length or in HTTP/1.0, where another
    // reader could see a different end of the request.
    m_bWantClose = bClose || (m_bHttp10 && !bKeepAlive) || (bTe && (m_llContentLen >= 0 || m_bHttp10));
    return TRUE;
}

// Looks at three fixed places at the end instead of searching the body, so it is cheap enough to
// run after each piece received.
BOOL CHTTPClientReqParse::IsMimeComplete(const u8* pData, u32 dwLen, const char* pBoundary)
{
    if (pData == nullptr || pBoundary == nullptr || pBoundary[0] == '\0') {
        return FALSE;
    }
    // "--" boundary "--" at the end, or before a last CR LF or two.
    const size_t uBoundary = strlen(pBoundary);
    const u64 qwMark = (u64)uBoundary + 4;
    if (qwMark >= HTTP_REQ_HEAD_SIZE + 8) {
        return FALSE;
    }
    const u32 dwTail[] = {4, 2, 0};
    for (u32 dwT : dwTail) {
        if (qwMark + dwT > dwLen) {
            continue;
        }
        // With the boundary abc the mark --abc-- has 7 bytes. In a body of 20 bytes that ends with
        // one CR LF, the test with 2 trailing bytes looks at offset 11.
        const u8* p = pData + dwLen - dwT - qwMark;
        if (p[0] == '-' && p[1] == '-' && p[uBoundary + 2] == '-' && p[uBoundary + 3] == '-' &&
            memcmp(p + 2, pBoundary, uBoundary) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Needs ParseMethod to have run, and accepts GET only. All four headers must be there: Upgrade, a
// Connection value that names it, version 13 and a key that is not empty.
BOOL CHTTPClientReqParse::IsWebsocketUpgrade()
{
    if (m_iMethod != 0) {
        return FALSE;
    }
    if (m_dwUpgradeLine == 1) {
        // No line of that name: what the lookup of "Upgrade" would leave.
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    char szValue[64];
    if (!GetValueByContentName("Upgrade", 7, szValue, sizeof(szValue))
        || ZEM_Strncasecmp(szValue, "websocket", 9) != 0) {
        return FALSE;
    }
    if (!GetValueByContentName("Connection", 10, szValue, sizeof(szValue))
        || ZEM_Strcasestr(szValue, "Upgrade") == nullptr) {
        return FALSE;
    }
    if (!GetValueByContentName("Sec-WebSocket-Version", 21, szValue, sizeof(szValue))
        || strncmp(szValue, "13", 2) != 0) {
        return FALSE;
    }
    if (!GetValueByContentName("Sec-WebSocket-Key", 17, szValue, sizeof(szValue)) || szValue[0] == '\0') {
        return FALSE;
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::ParseMethod()
{
    if (!m_bHeadComplete) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        m_iMethod = -1;
        return FALSE;
    }
    // The zeroed array supplies the NUL after the copied method, which is why the length must stay
    // below 32.
    char szTemp[32] = {0};
    if (m_dwMethodLen != 0 && m_dwMethodLen < sizeof(szTemp)) {
        // The checked request line: the method ends at the first space.
        memcpy(szTemp, m_szReqHead, m_dwMethodLen);
    } else if (!GetMiddleString(m_szReqHead, HTTP_REQ_HEAD_SIZE, nullptr, UTILS_SPACE, szTemp, sizeof(szTemp))) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseMethod, GetMiddleString UTILS_SPACE Failed", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        m_iMethod = -1;
        return FALSE;
    }
    // No name of the table holds an earlier one: a method equal to a name is that name's.
    for (i32 i = 0; i < g_iMethodCount; ++i) {
        if (strcmp(szTemp, g_szMethods[i]) == 0) {
            m_iMethod = i;
            return TRUE;
        }
    }
    for (i32 i = 0; i < g_iMethodCount; ++i) {
        if (strstr(szTemp, g_szMethods[i])) {
            m_iMethod = i;
            return TRUE;
        }
    }
    Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseMethod, Invalid szTemp[%s]", LogPtr(this), szTemp);
    m_iMethod = -1;
    Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
    return FALSE;
}

// Decodes the request target into m_szProtocolUrl. The work is done in buffers on the stack, and
// only a copy of the exact length is kept.
BOOL CHTTPClientReqParse::ParseUrl()
{
    char szRaw[HTTP_REQ_URL_SIZE];     // GetMiddleString ends it with a NUL
    u32 dwRawLen = 0;
    if (m_dwMethodLen != 0 && m_dwTargetLen < sizeof(szRaw)) {
        // The checked request line: the target lies between its two spaces.
        dwRawLen = m_dwTargetLen;
        // Skips the method and one space: for "GET /a" the copy starts at offset 4 and takes 2
        // bytes.
        memcpy(szRaw, m_szReqHead + m_dwMethodLen + 1, dwRawLen);
        szRaw[dwRawLen] = '\0';
    } else if (!GetMiddleString(m_szReqHead, HTTP_REQ_HEAD_SIZE, UTILS_SPACE, UTILS_SPACE, szRaw, sizeof(szRaw))) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseUrl, GetMiddleString UTILS_SPACE Failed", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    } else {
        dwRawLen = (u32)strlen(szRaw);
    }
    char szUrl[HTTP_REQ_URL_SIZE];
    UrlDecode(szUrl, sizeof(szUrl), szRaw, dwRawLen);
    // Guarantees a length below HTTP_REQ_URL_SIZE, on which FillGeneralInfo relies when it copies
    // the URL into a field of that size.
    szUrl[HTTP_REQ_URL_SIZE - 1] = '\0';
    size_t uLen = strlen(szUrl);
    char* pUrl = (char*)Pellum_NewArray((u32)uLen + 1);
    if (pUrl == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseUrl, new URL buffer Failed, syserror[%d]", LogPtr(this),
                  ZEM_GetSystemLastError());
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memcpy(pUrl, szUrl, uLen + 1);
    // The old URL is released after the new one exists, so a failed allocation leaves it in place.
    ReleaseText(&m_szProtocolUrl);
    m_szProtocolUrl = pUrl;
    return TRUE;
}

BOOL CHTTPClientReqParse::ParseFirstLine()
{
    if (!ParseMethod()) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseFirstLine, ParseMethod Failed", LogPtr(this));
        return FALSE;
    }
    if (!ParseUrl()) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseFirstLine, ParseUrl Failed", LogPtr(this));
        return FALSE;
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::ParseHTTPHeader()
{
    if (!m_bHeadComplete) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseHTTPHeader, m_bHeadComplete == FALSE", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (!ParseFirstLine()) {
        return FALSE;
    }
    // Runs after the first line because the digest fields are compared with the parsed URL. Its
    // outcome does not affect the result: a request with a faulty or missing Authorization line
    // still counts as parsed.
    ParseAuthenticate();
    return TRUE;
}

void CHTTPClientReqParse::ReleaseAuth()
{
    Pellum_DelArray(m_pAuth);
    m_pAuth = nullptr;
}

// Sets m_byAuthType to 2 for Digest, 1 for Basic and 0 for anything else or no such line. The
// scheme is looked for within that one line, so the same word in a later header does not count.
void CHTTPClientReqParse::ParseAuthenticate()
{
    ReleaseAuth();
    // The complete head holds no NUL byte before m_dwHeadLen.
    const char* pAuth = FindBytes(m_szReqHead, m_dwHeadLen, "Authorization:", 14);
    if (pAuth == nullptr) {
        m_byAuthType = 0;
        return;
    }
    const char* pLineEnd = strstr(pAuth, UTILS_CRLF);
    size_t uLineLen = pLineEnd ? (size_t)(pLineEnd - pAuth) : strlen(pAuth);
    if (memmem(pAuth, uLineLen, "Digest", 6)) {
        // The head holds credentials: only the method and URL are logged.
        Log_Write(LOG_LEVEL_DBG, "CHTTPClientReqParse::ParseAuthenticate, ProcessDigestAuthen, method[%d], url[%s], m_dwHeadLen[%d]",
                  m_iMethod, m_szProtocolUrl, m_dwHeadLen);
        m_byAuthType = 2;
        // Only a request with digest fields takes their block.
        m_pAuth = (HTTP_AUTH_INFO*)Pellum_NewArray(sizeof(HTTP_AUTH_INFO));
        // The type stays 2 without the block; FillGeneralInfo then reports empty digest fields.
        if (m_pAuth == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return;
        }
        // The block is later copied as a whole into the host's structure, so fields the client
        // left out must read as empty strings.
        memset(m_pAuth, 0, sizeof(HTTP_AUTH_INFO));
        ProcessDigestAuthen();
    } else if (memmem(pAuth, uLineLen, "Basic", 5)) {
        m_byAuthType = 1;
    } else {
        m_byAuthType = 0;
    }
}

// Copies the value of one parameter from the Authorization line. The value has to be quoted unless
// bMayBeUnquoted is set, and one that does not fit with its NUL is refused instead of being cut.
BOOL CHTTPClientReqParse::GetDigestField(const char* pName, char* pOut, u32 dwOutLen, BOOL bMayBeUnquoted)
{
    const char* pAuth = strstr(m_szReqHead, "Authorization:");
    if (pAuth == nullptr) {
        return FALSE;
    }
    const char* pLineEnd = strstr(pAuth, UTILS_CRLF);
    const char* pEnd = pLineEnd ? pLineEnd : pAuth + strlen(pAuth);
    size_t uNameLen = strlen(pName);
    // Each place of the name with at least one byte after it.
    for (const char* p = FindBytes(pAuth, (size_t)(pEnd - pAuth) - 1, pName, uNameLen); p != nullptr;
         p = FindBytes(p + 1, (size_t)(pEnd - p) - 2, pName, uNameLen)) {
        // A whole parameter name: led by a space, a comma or a tab.
        if (p > pAuth && !(p[-1] == ' ' || p[-1] == ',' || p[-1] == '\t')) {
            // A search for nonce also meets the end of cnonce; the letter before it shows that
            // this is another name, and the search goes on.
            continue;
        }
        const char* q = p + uNameLen;
        while (q < pEnd && *q == ' ') ++q;
        if (q >= pEnd || *q != '=') {
            continue;
        }
        ++q;
        while (q < pEnd && *q == ' ') ++q;
        const char* pValue;
        const char* pStop;
        if (q < pEnd && *q == '"') {
            pValue = q + 1;
            pStop = (const char*)memchr(pValue, '"', (size_t)(pEnd - pValue));
            if (pStop == nullptr) {
                return FALSE;
            }
        } else if (bMayBeUnquoted) {
            // An unquoted value runs to the next comma or the end of the line, without trailing
            // spaces: nc=00000001, gives 8 characters.
            pValue = q;
            pStop = (const char*)memchr(pValue, ',', (size_t)(pEnd - pValue));
            if (pStop == nullptr) pStop = pEnd;
            while (pStop > pValue && pStop[-1] == ' ') --pStop;
        } else {
            return FALSE;
        }
        size_t uLen = (size_t)(pStop - pValue);
        if (uLen >= dwOutLen) {
            return FALSE;
        }
        memcpy(pOut, pValue, uLen);
        pOut[uLen] = '\0';
        return TRUE;
    }
    return FALSE;
}

BOOL CHTTPClientReqParse::ProcessDigestAuthen()
{
    if (m_pAuth == nullptr) {
        return FALSE;
    }
    HTTP_AUTH_INFO& stAuth = *m_pAuth;
    struct Field { const char* pName; char* pOut; u32 dwSize; BOOL bRequired; BOOL bUnquoted; };
    // The last two columns say whether the field must be present and whether it may stand without
    // quotation marks. The entries are read in this order, and a missing required field ends the
    // run, so later fields then stay empty.
    const Field stFields[] = {
        {"username", stAuth.szUserName, sizeof(stAuth.szUserName), TRUE, FALSE},
        {"realm", stAuth.szRealm, sizeof(stAuth.szRealm), TRUE, FALSE},
        {"nonce", stAuth.szNonce, sizeof(stAuth.szNonce), TRUE, FALSE},
        {"uri", stAuth.szUri, sizeof(stAuth.szUri), TRUE, FALSE},
        {"qop", stAuth.szQop, sizeof(stAuth.szQop), FALSE, TRUE},
        {"nc", stAuth.szNc, sizeof(stAuth.szNc), FALSE, TRUE},
        {"cnonce", stAuth.szCnonce, sizeof(stAuth.szCnonce), FALSE, FALSE},
        {"response", stAuth.szResponse, sizeof(stAuth.szResponse), TRUE, FALSE},
        {"algorithm", stAuth.szAlgorithm, sizeof(stAuth.szAlgorithm), FALSE, TRUE},
    };
    for (const Field& st : stFields) {
        if (!GetDigestField(st.pName, st.pOut, st.dwSize, st.bUnquoted)) {
            if (st.bRequired) {
                Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ProcessDigestAuthen, GetMiddleString %s= Failed",
                          LogPtr(this), st.pName);
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                return FALSE;
            }
            if (strcmp(st.pName, "algorithm") == 0) {
                Log_Write(LOG_LEVEL_DBG, "[0x%lX]CHTTPClientReqParse::ProcessDigestAuthen, No algorithm", LogPtr(this));
            }
        }
        if (strcmp(st.pName, "uri") == 0 && strcmp(stAuth.szUri, m_szProtocolUrl) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ProcessDigestAuthen, uri & url don't match.", LogPtr(this));
        }
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::GetValueByContentName(const char* pName, u32 dwNameLen, char* pOut, u32 dwOutLen)
{
    if (!m_bHeadComplete) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetValueByContentName, m_bHeadComplete == FALSE", LogPtr(this));
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    return Utils_GetHeadValue(m_szReqHead, pName, dwNameLen, pOut, dwOutLen);
}

// Both summaries hold the URL, the method and then a prefix of the digest
// fields (the first one ends with a shorter response and no algorithm).
template <class T>
BOOL CHTTPClientReqParse::FillGeneralInfo(T* pOut)
{
    // The tail of the output from szUserName on is filled by one raw copy of HTTP_AUTH_INFO. The
    // fields of both structures must therefore keep the same order and sizes; this line checks
    // only that the tail is no longer than the block.
    static_assert(sizeof(T) - offsetof(T, szUserName) <= sizeof(HTTP_AUTH_INFO), "auth block");
    if (pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!ParseHTTPHeader()) {
        return FALSE;
    }
    static_assert(sizeof(pOut->szURL) == HTTP_REQ_URL_SIZE, "URL field");
    size_t uUrl = strlen(m_szProtocolUrl);
    memcpy(pOut->szURL, m_szProtocolUrl, uUrl);
    // The rest of the field is zeroed, which ends the string and leaves nothing of the caller's
    // old content behind it.
    memset(pOut->szURL + uUrl, 0, sizeof(pOut->szURL) - uUrl);
    pOut->byMethod = (u8)m_iMethod;
    if (m_pAuth != nullptr) {
        // The copy deliberately runs past szUserName to the end of the structure and covers the
        // digest fields after it.
        memcpy(pOut->szUserName, m_pAuth, sizeof(T) - offsetof(T, szUserName));
    } else {
        memset(pOut->szUserName, 0, sizeof(T) - offsetof(T, szUserName));
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::GetGeneralInfo(NET_HTTPSERVER_GENERAL_INFO* pOut)
{
    return FillGeneralInfo(pOut);
}

BOOL CHTTPClientReqParse::GetGeneralInfo(NET_HTTPSERVER_GENERAL_INFO_V2* pOut)
{
    static_assert(sizeof(NET_HTTPSERVER_GENERAL_INFO_V2) - offsetof(NET_HTTPSERVER_GENERAL_INFO_V2, szUserName)
                  == sizeof(HTTP_AUTH_INFO), "auth block");
    return FillGeneralInfo(pOut);
}

// Counts the lines that open a part. The marker is the boundary followed by CR LF; the closing
// delimiter has two hyphens after the boundary and is not counted, so a body with two parts gives
// 2.
u32 CHTTPClientReqParse::GetMimeCount()
{
    if (!CanSendData() || m_pContentBuff == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return 0;
    }
    if (!IsMimProtocol()) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetMimeCount, IsMimProtocol Failed", LogPtr(this));
        return 0;
    }
    if (strlen(m_szBoundary) > 73) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    char szMarker[80];
    // The boundary is at most 73 bytes here; the precision bounds the copy.
    snprintf(szMarker, sizeof(szMarker), "%.77s\r\n", m_szBoundary);
    u32 dwCount = 0;
    u32 dwMarkerLen = (u32)strlen(szMarker);
    const u8* p = m_pContentBuff;
    u32 dwLeft = m_dwContentDataLen;
    while (true) {
        u8* pHit = Utils_FindBin(p, szMarker, dwLeft);
        if (pHit == nullptr) break;
        ++dwCount;
        // The bytes up to the end of the hit are taken off, so the next search covers exactly the
        // rest of the body.
        dwLeft -= (u32)(pHit - p) + dwMarkerLen;
        p = pHit + dwMarkerLen;
    }
    return dwCount;
}

// Splits one part into its head and content and reads the name, type and file name from the head.
// pHead and pContent point into the body buffer and hold only as long as that buffer does.
BOOL CHTTPClientReqParse::ParseSingleMime(u8* pPart, u32 dwLen, NET_HTTPSERVER_MIME_UNIT_EX* pRec)
{
    u8* pBlank = Utils_FindBin(pPart, DOUBLE_UTILS_CRLF, dwLen);
    if (pBlank == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseSingleMime, DOUBLE_UTILS_CRLF Failed, dwBuffLen[%d]",
                  LogPtr(this), dwLen);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    u32 dwHeadLen = (u32)(pBlank - pPart) + 4;
    // The head is copied so that it ends with a NUL: the string searches below would otherwise run
    // on into the content, which may be binary. A head of 4096 bytes or more is refused.
    char szHead[4096];
    if (dwHeadLen >= sizeof(szHead)) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    memcpy(szHead, pPart, dwHeadLen);
    szHead[dwHeadLen] = '\0';
    pRec->pHead = (char*)pPart;
    pRec->dwHeadLen = dwHeadLen;
    pRec->struMime.pContent = (char*)pPart + dwHeadLen;
    pRec->struMime.dwContentLen = dwLen - dwHeadLen;
    NET_HTTPSERVER_MIME_UNIT& st = pRec->struMime;
    if (!GetMiddleString(szHead, dwHeadLen, "Content-Disposition: ", ";", st.szContentDisposition,
                         sizeof(st.szContentDisposition))) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // name= as a whole parameter (not the tail of filename=).
    const char* pName = nullptr;
    for (const char* p = strstr(szHead, "name=\""); p; p = strstr(p + 1, "name=\"")) {
        if (p > szHead && (p[-1] == ' ' || p[-1] == ';')) {
            // Skips the 6 characters of name=" to the start of the value.
            pName = p + 6;
            break;
        }
    }
    if (pName == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // The name ends at the quotation mark before a file name or before the line end, whichever
    // comes first, so a quotation mark inside the name does not cut it. Only when neither is found
    // does the next mark decide.
    const char* pStop = strstr(pName, "\"; filename=");
    const char* pLine = strstr(pName, "\"\r\n");
    if (pStop == nullptr || (pLine && pLine < pStop)) {
        pStop = pLine;
    }
    if (pStop == nullptr) {
        const char* pQ = strchr(pName, '"');
        pStop = pQ;
    }
    if (pStop == nullptr || (size_t)(pStop - pName) >= sizeof(st.szName)) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    memcpy(st.szName, pName, (size_t)(pStop - pName));
    st.szName[pStop - pName] = '\0';
    GetMiddleString(szHead, dwHeadLen, "Content-Type: ", UTILS_CRLF, st.szContentType, sizeof(st.szContentType));
    const char* pFile = strstr(szHead, "filename=\"");
    if (pFile) {
        pFile += 10;
        const char* pEnd = strstr(pFile, "\"\r\n");
        if (pEnd == nullptr) pEnd = strchr(pFile, '"');
        // A file name that is too long is left out and the part still succeeds; GetMimeContentEx
        // has zeroed the record, so the field then reads as empty.
        if (pEnd && (size_t)(pEnd - pFile) < sizeof(st.szFilename)) {
            memcpy(st.szFilename, pFile, (size_t)(pEnd - pFile));
            st.szFilename[pEnd - pFile] = '\0';
        }
    }
    return TRUE;
}

// Fills up to dwCount records with the parts of the body in their order. It stops at the first
// part that has no end or cannot be read and keeps those before it; the result is FALSE only when
// there is none.
BOOL CHTTPClientReqParse::ParseMine(NET_HTTPSERVER_MIME_UNIT_EX* pOut, u32 dwCount, BOOL bKeepCRLF, u32* pdwFound)
{
    char szStart[80];
    char szEnd[80];
    // The caller keeps the boundary at most 71 bytes; the precisions bound the copies.
    snprintf(szStart, sizeof(szStart), "--%.75s\r\n", m_szBoundary);
    // The line end before a delimiter belongs to the delimiter. With bKeepCRLF the search leaves
    // it out, so it stays in the content: DATA before the next delimiter is returned with 4 bytes
    // normally and with 6 when it is kept.
    snprintf(szEnd, sizeof(szEnd), bKeepCRLF ? "--%.77s" : "\r\n--%.75s", m_szBoundary);
    u32 dwStartLen = (u32)strlen(szStart);
    u8* pBody = m_pContentBuff;
    u32 dwBody = m_dwContentDataLen;
    u32 dwPos = 0;
    u32 dwFound = 0;
    while (dwFound < dwCount && pBody != nullptr) {
        u8* pStart = Utils_FindBin(pBody + dwPos, szStart, dwBody - dwPos);
        if (pStart == nullptr) break;
        u8* pPart = pStart + dwStartLen;
        u32 dwPartOff = (u32)(pPart - pBody);
        u8* pEndHit = Utils_FindBin(pPart, szEnd, dwBody - dwPartOff);
        if (pEndHit == nullptr) break;
        u32 dwPartLen = (u32)(pEndHit - pPart);
        if (!ParseSingleMime(pPart, dwPartLen, &pOut[dwFound])) break;
        ++dwFound;
        // The search goes on at the delimiter just found, not after it, because the delimiter that
        // ends one part also opens the next.
        dwPos = (u32)(pEndHit - pBody);
    }
    *pdwFound = dwFound;
    if (dwFound == 0) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseMine, pContent == NULL, dwBuffLen[%d], dwContentLen[%d]",
                  LogPtr(this), m_dwContentBuffLen, m_dwContentDataLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

BOOL CHTTPClientReqParse::GetMimeContentEx(NET_HTTPSERVER_MIME_UNIT_EX* pOut, u32 dwOutSize, BOOL bKeepCRLF)
{
    if (!CanSendData() || m_pContentBuff == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
        return FALSE;
    }
    if (pOut == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // At most 71 bytes, because the longest markers built in ParseMine add 4 characters and a NUL,
    // which together stay within its 80-byte buffers.
    if (strlen(m_szBoundary) > 71 || m_szBoundary[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetMimeContentEx, GetMiddleString boundary= Failed, dwInLen[%d]",
                  LogPtr(this), dwOutSize);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The size is given in bytes, and a rest too small for a whole record is ignored.
    u32 dwCount = dwOutSize / sizeof(NET_HTTPSERVER_MIME_UNIT_EX);
    if (dwCount == 0) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::ParseMine, 0 == dwArrayCnt, dwInLen[%d]", LogPtr(this), dwOutSize);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The number of parts found is not returned to the caller, so unused records have to be
    // recognisable by their zero content.
    memset(pOut, 0, dwCount * sizeof(NET_HTTPSERVER_MIME_UNIT_EX));
    u32 dwFound = 0;
    return ParseMine(pOut, dwCount, bKeepCRLF, &dwFound);
}

// This overload returns the parts themselves, in the shorter record. It lets GetMimeContentEx fill
// a temporary array of the longer records and copies the inner struMime out of each.
BOOL CHTTPClientReqParse::GetMimeCount(NET_HTTPSERVER_MIME_UNIT* pOut, u32 dwOutSize, BOOL bKeepCRLF)
{
    u32 dwCount = dwOutSize / sizeof(NET_HTTPSERVER_MIME_UNIT);
    if (pOut == nullptr || dwCount == 0) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetMimeCount, dwCount == 0, dwInLen[%d]", LogPtr(this), dwOutSize);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwExSize = dwCount * (u32)sizeof(NET_HTTPSERVER_MIME_UNIT_EX);
    auto* pEx = (NET_HTTPSERVER_MIME_UNIT_EX*)Pellum_NewArray(dwExSize);
    if (pEx == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[0x%lX]CHTTPClientReqParse::GetMimeCount, New pMimeEx Failed, dwCount[%d], dwInLen[%d]",
                  LogPtr(this), dwCount, dwOutSize);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    BOOL bRet = GetMimeContentEx(pEx, dwExSize, bKeepCRLF);
    for (u32 i = 0; i < dwCount; ++i) {
        memcpy(&pOut[i], &pEx[i].struMime, sizeof(NET_HTTPSERVER_MIME_UNIT));
    }
    // The content pointers copied to the caller refer to the body buffer and not to this array, so
    // they outlast it.
    Pellum_DelArray(pEx);
    return bRet;
}

// Compares the whole URL with a pattern in which * stands for any run of characters, even an empty
// one, and ? for exactly one. Letters must agree in case.
BOOL CHTTPClientReqParse::MatchUrl(const char* pUrl, const char* pPattern)
{
    if (pUrl == nullptr || pPattern == nullptr) {
        return FALSE;
    }
    const char* u = pUrl;
    const char* p = pPattern;
    const char* pStar = nullptr;
    const char* pStarUrl = nullptr;
    while (*u) {
        if (*p == '*') {
            // Remembers the star and the place in the URL, and first tries to let the star match
            // nothing.
            pStar = p++;
            pStarUrl = u;
        } else if (*p != '\0' && (*p == '?' || *p == *u)) {
            ++p;
            ++u;
        } else if (pStar) {
            // On a mismatch the latest star takes one more character and the comparison restarts
            // behind it. For /abcc and the pattern /a*c the star first takes b, then bc, and the
            // final c matches. Without a star there is nothing to retry and the loop ends.
            p = pStar + 1;
            u = ++pStarUrl;
        } else {
            break;
        }
    }
    while (*p == '*') ++p;
    // Both must be used up: a rest of the URL is a mismatch, and so is a rest of the pattern other
    // than stars.
    BOOL bMatch = *u == '\0' && *p == '\0';
    Log_Write(LOG_LEVEL_DBG, bMatch ? "CHTTPClientReqParse::MatchUrl, Match, pUrl[%s], pUrlFilter[%s]"
                                    : "CHTTPClientReqParse::MatchUrl, Not Match, pUrl[%s], pUrlFilter[%s]",
              pUrl, pPattern);
    return bMatch;
}

} // namespace Ostrix
