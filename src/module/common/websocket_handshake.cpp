// WebSocket version 13 opening handshake for both roles.
#include "common/websocket_handshake.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "common/sha1.h"
#include "zem_string.h"

namespace {

// Each byte of the word with A-Z turned to a-z, the rest as it is.
u64 LowerWord(u64 qw)
{
    // Multiplying a byte value by this constant repeats it in all eight bytes, so one 64-bit
    // operation treats eight characters at once.
    const u64 qwOnes = 0x0101010101010101ull;
    // Dropping the top bits keeps the sums below from carrying into a neighbouring byte; the ~qw
    // term later rules out bytes of 0x80 and above, whose low bits may look like a letter.
    const u64 qwLow = qw & (0x7F * qwOnes);
    // High bit of a byte: below 0x80, at least 'A' and not past 'Z' (no carry
    // leaves a byte: each is at most 0x7F before its add).
    const u64 qwUpper = (qwLow + (0x80 - 'A') * qwOnes) & ~(qwLow + (0x80 - 'Z' - 1) * qwOnes) & ~qw & (0x80 * qwOnes);
    // The flag 0x80 moved right by two is 0x20, the bit that separates 'A' from 'a'. Traced: 'Z'
    // (0x5A) gives 0x99 and 0x7F in the two sums, so it is flagged and becomes 0x7A; '[' (0x5B)
    // gives 0x9A and 0x80, so the second sum rules it out.
    return qw | (qwUpper >> 2);
}

// Text and its length: a name or value where it lies in a line, or a literal.
struct Text
{
    // Not NUL-terminated when it points into a received line, so reads must be bounded by dwLen.
    const char* p;
    u32 dwLen;
};
// sizeof counts the closing NUL, hence the minus one. The argument must be a string literal: with
// a pointer, sizeof would give the size of the pointer.
#define WS_LITERAL(s) Text{s, sizeof(s) - 1}

// The text starts with the literal, ASCII letters in either case: eight
// bytes compared at a time.
BOOL StartsWithNoCase(const Text& stText, const Text& stLit)
{
    // This also keeps the copies below inside the text, since they are bounded by the literal's
    // length alone.
    if (stText.dwLen < stLit.dwLen) return FALSE;
    for (u32 i = 0; i < stLit.dwLen; i += 8) {
        // A literal of 17 characters is compared in steps of 8, 8 and 1.
        const u32 n = stLit.dwLen - i < 8 ? stLit.dwLen - i : 8;
        // Both words start at zero so that the bytes a short last step leaves unfilled compare
        // equal.
        u64 qwA = 0;
        u64 qwB = 0;
        if (n == 8) {
            // A copy of a constant size is a plain load.
            memcpy(&qwA, stText.p + i, 8);
            memcpy(&qwB, stLit.p + i, 8);
        } else {
            memcpy(&qwA, stText.p + i, n);
            memcpy(&qwB, stLit.p + i, n);
        }
        // Byte order does not matter here, because both words are loaded the same way and are
        // compared just for equality.
        if (LowerWord(qwA) != LowerWord(qwB)) return FALSE;
    }
    return TRUE;
}

// The first of dwCount names that pName starts with (no name of a list
// starts another); -1 when none.
i32 OwnNameIndex(const Text& stName, const Text* pNames, u32 dwCount)
{
    // The callers branch on the returned position, so the order of a list is part of its meaning.
    for (u32 i = 0; i < dwCount; ++i) {
        if (StartsWithNoCase(stName, pNames[i])) return (i32)i;
    }
    return -1;
}

// Name and value of a header line, where they lie in it: the name from its
// first non-blank to the colon, the value from its first non-blank after the
// colon to the line's end. FALSE without a colon.
BOOL SplitLine(const char* pLine, u32 dwLen, Text* pName, Text* pValue)
{
    // The search is bounded by dwLen because the line goes on into the rest of the received block;
    // an unbounded one could find a colon of a later line.
    const char* pColon = (const char*)memchr(pLine, ':', dwLen);
    // The two outputs are left unset here, so a caller must test the result or have found a colon
    // beforehand.
    if (pColon == nullptr) return FALSE;
    const char* pName0 = pLine;
    while (pName0 < pColon && *pName0 == ' ') ++pName0;
    // The split is at the first colon, so "Host: a:80" gives the name "Host" and the value "a:80".
    // Blanks at the end of the value stay in it.
    const char* pValue0 = pColon + 1;
    const char* pLineEnd = pLine + dwLen;
    while (pValue0 < pLineEnd && *pValue0 == ' ') ++pValue0;
    *pName = {pName0, (u32)(pColon - pName0)};
    *pValue = {pValue0, (u32)(pLineEnd - pValue0)};
    return TRUE;
}

// The names each role reads itself; other lines are kept as custom ones.
const Text g_stClientOwn[] = {WS_LITERAL("Upgrade"), WS_LITERAL("Connection"), WS_LITERAL("Sec-Websocket-Accept"),
                              WS_LITERAL("Sec-Websocket-Protocol")};
// CompleteServerHandshake tests the positions 0 to 5 and passes the count 6 by hand; adding or
// moving an entry means changing both there.
const Text g_stServerOwn[] = {WS_LITERAL("Host"), WS_LITERAL("Upgrade"), WS_LITERAL("Connection"),
                              WS_LITERAL("Sec-WebSocket-Key"), WS_LITERAL("Origin"), WS_LITERAL("Sec-WebSocket-Version")};

// A heap copy of at most dwMax characters of pSrc (free with Pellum_DelArray).
char* DupBounded(const char* pSrc, u32 dwMax)
{
    // strnlen looks at no more than dwMax characters, so a longer text is cut rather than refused;
    // refusing is left to CopyBounded.
    u32 dwLen = (u32)strnlen(pSrc, dwMax);
    char* pDst = (char*)Pellum_NewArray(dwLen + 1);
    if (pDst == nullptr) return nullptr;
    memcpy(pDst, pSrc, dwLen);
    pDst[dwLen] = '\0';
    return pDst;
}

// A heap copy of a span (free with Pellum_DelArray).
char* DupSpan(const Text& stText)
{
    char* pDst = (char*)Pellum_NewArray(stText.dwLen + 1);
    if (pDst == nullptr) return nullptr;
    memcpy(pDst, stText.p, stText.dwLen);
    // The span has no terminator of its own, while the kept copies are later read with strlen,
    // strcmp and %s.
    pDst[stText.dwLen] = '\0';
    return pDst;
}

// The first CR LF of a NUL-terminated text, as strstr(p, "\r\n"), reading
// only up to it: a checked strstr measures all the rest of the text on each
// call, once per line of the block.
const char* FindCrLf(const char* p)
{
    while ((p = strchr(p, '\r')) != nullptr) {
        // p[1] can be read even when the CR is the last character, as it is then the terminating
        // NUL.
        if (p[1] == '\n') return p;
        // A CR without LF is stepped over as ordinary text; in "\r\r\n" the second CR is the one
        // found.
        ++p;
    }
    return nullptr;
}

// Taking the pointer by reference lets it be cleared here, so freeing the same member twice does
// nothing the second time.
void FreeText(char*& pText)
{
    if (pText) Pellum_DelArray(pText);
    pText = nullptr;
}

// Keeps a copy of pSrc in pText when it has at most dwMax characters (a
// longer value is not kept: FALSE); a copy the heap refused leaves none.
BOOL CopyBounded(char*& pText, const char* pSrc, u32 dwMax)
{
    // The length is tested before the old text is freed, so an overlong value leaves an earlier
    // one in place.
    if (strlen(pSrc) > dwMax) return FALSE;
    // pSrc must not point into pText, which is gone before the copy is made.
    FreeText(pText);
    pText = DupBounded(pSrc, dwMax);
    // TRUE means that the length was accepted, not that a copy exists. Callers that depend on the
    // text test the pointer, as GetClientInitContent and CheckServerHandshake do.
    return TRUE;
}

// As CopyBounded, for a span of a line.
BOOL CopySpan(char*& pText, const Text& stSrc, u32 dwMax)
{
    if (stSrc.dwLen > dwMax) return FALSE;
    // When a header comes twice, the later value replaces the earlier one.
    FreeText(pText);
    pText = DupSpan(stSrc);
    return TRUE;
}

// A copy of another handshake's text (NULL stays NULL).
char* DupText(const char* pText, u32 dwMax)
{
    return pText ? DupBounded(pText, dwMax) : nullptr;
}

} // namespace

// The text pointers must be null before Reset runs, because Reset frees whatever they hold; the
// flags and the handle get their first values there.
CWebsocketHandshake::CWebsocketHandshake()
    : m_pHost(nullptr), m_pAccept(nullptr), m_pExpectedAccept(nullptr), m_pProtocol(nullptr), m_pOrigin(nullptr),
      m_pCustomReqHead(), m_pCustomReturnHead()
{
    Reset();
}

CWebsocketHandshake::CWebsocketHandshake(const CWebsocketHandshake& other)
    : m_pHost(nullptr), m_pAccept(nullptr), m_pExpectedAccept(nullptr), m_pProtocol(nullptr), m_pOrigin(nullptr),
      m_pCustomReqHead(), m_pCustomReturnHead()
{
    // Gives the new object a valid empty state first, since the assignment that follows starts by
    // freeing its own texts.
    Reset();
    *this = other;
}

CWebsocketHandshake& CWebsocketHandshake::operator=(const CWebsocketHandshake& other)
{
    // Without this test, assigning an object to itself would free the texts it is about to copy.
    if (this == &other) return *this;
    // Leaves the text members null, so those the other object lacks need no further handling
    // below.
    FreeTexts();
    m_bUpgradeWebsocket = other.m_bUpgradeWebsocket;
    m_bUpgradeConnection = other.m_bUpgradeConnection;
    m_bStatusLineOk = other.m_bStatusLineOk;
    // A text that cannot be copied is left out, as a value the heap refused when it came.
    m_pHost = DupText(other.m_pHost, WEBSOCKET_HOST_LEN);
    m_pAccept = DupText(other.m_pAccept, WEBSOCKET_KEY_LEN);
    m_pExpectedAccept = DupText(other.m_pExpectedAccept, WEBSOCKET_KEY_LEN);
    m_pProtocol = DupText(other.m_pProtocol, WEBSOCKET_KEY_LEN);
    if (other.m_pOrigin) m_pOrigin = DupBounded(other.m_pOrigin, WEBSOCKET_ORIGIN_LEN);
    // Lines keep their slot numbers. The bound of WEBSOCKET_CUSTOM_LEN - 1 matches the cut made in
    // ModifyCustomReqHead, so a stored line is copied whole.
    for (u32 i = 0; i < WEBSOCKET_CUSTOM_SLOTS; ++i) {
        if (other.m_pCustomReqHead[i]) m_pCustomReqHead[i] = DupBounded(other.m_pCustomReqHead[i], WEBSOCKET_CUSTOM_LEN - 1);
        if (other.m_pCustomReturnHead[i]) {
            m_pCustomReturnHead[i] = DupBounded(other.m_pCustomReturnHead[i], WEBSOCKET_CUSTOM_LEN - 1);
        }
    }
    m_iHandle = other.m_iHandle;
    m_bRequestLineOk = other.m_bRequestLineOk;
    m_bVersionOk = other.m_bVersionOk;
    m_bVersionSeen = other.m_bVersionSeen;
    return *this;
}

CWebsocketHandshake::~CWebsocketHandshake()
{
    FreeTexts();
}

// Called from Reset, the assignment and the destructor; it leaves each pointer null, so it may run
// any number of times.
void CWebsocketHandshake::FreeTexts()
{
    FreeText(m_pHost);
    FreeText(m_pAccept);
    FreeText(m_pExpectedAccept);
    FreeText(m_pProtocol);
    FreeText(m_pOrigin);
    for (u32 i = 0; i < WEBSOCKET_CUSTOM_SLOTS; ++i) {
        FreeText(m_pCustomReqHead[i]);
        FreeText(m_pCustomReturnHead[i]);
    }
}

void CWebsocketHandshake::Reset()
{
    m_bUpgradeWebsocket = 0;
    m_bUpgradeConnection = 0;
    m_bStatusLineOk = 0;
    FreeTexts();
    // The handle is cleared as well, so log lines written after a Reset show -1 until it is set
    // again.
    m_iHandle = -1;
    m_bRequestLineOk = 0;
    m_bVersionOk = 0;
    m_bVersionSeen = 0;
}

// Formats twice: a first pass without a buffer measures the text, a second one writes it into a
// heap block of that size. The caller frees the result with Pellum_DelArray; NULL means a format
// error or no memory.
char* CWebsocketHandshake::string_printfv(const char* pFormat, ...)
{
    va_list ap;
    va_start(ap, pFormat);
    va_list ap2;
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand, which has its own va_end.
    va_copy(ap2, ap);
    int iLen = vsnprintf(nullptr, 0, pFormat, ap);
    va_end(ap);
    char* pText = nullptr;
    if (iLen >= 0) {
        pText = (char*)Pellum_NewArray((u32)iLen + 2);
        if (pText) {
            memset(pText, 0, (u32)iLen + 2);
            vsnprintf(pText, (size_t)iLen + 1, pFormat, ap2);
        }
    }
    va_end(ap2);
    return pText;
}

void CWebsocketHandshake::GetNonce(u8* pOut, u32 dwLen)
{
    // Each byte from the runtime's seeded generator (15 bits a call).
    for (u32 i = 0; i < dwLen; ++i) {
        // The shift discards the three lowest bits, so the byte kept is bits 3 to 10 of the number
        // drawn.
        pOut[i] = (u8)(Pellum_GetRandom(0) >> 3);
    }
}

// Joins the custom lines into one heap text, with CR LF after each, ready to be placed in a header
// block. The caller frees it.
BOOL CWebsocketHandshake::PackCustomReqHeader(char** ppText)
{
    *ppText = nullptr;
    u32 dwTotal = 0;
    u32 dwUsed = 0;
    // Counting stops at the first empty slot, so lines must fill the array from the front without
    // gaps.
    for (; dwUsed < WEBSOCKET_CUSTOM_SLOTS && m_pCustomReqHead[dwUsed] != nullptr; ++dwUsed) {
        dwTotal += (u32)strlen(m_pCustomReqHead[dwUsed]) + 2;
    }
    // Having no custom lines is a success with *ppText left NULL, which both callers replace by an
    // empty string.
    if (dwUsed == 0) return TRUE;
    // Lines of 4 and 5 characters give a total of 4 + 2 + 5 + 2 = 13, and a block of 14 with the
    // terminator.
    char* pText = (char*)Pellum_NewArray(dwTotal + 1);
    if (pText == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::PackCustomReqHeader, New pCustomHeaderBuff Failed, dwTotalLen[%d]",
                  m_iHandle, dwTotal);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(pText, 0, dwTotal + 1);
    u32 dwPos = 0;
    for (u32 i = 0; i < dwUsed; ++i) {
        u32 dwLen = (u32)strlen(m_pCustomReqHead[i]);
        memcpy(pText + dwPos, m_pCustomReqHead[i], dwLen);
        memcpy(pText + dwPos + dwLen, "\r\n", 2);
        dwPos += dwLen + 2;
    }
    *ppText = pText;
    return TRUE;
}

// Builds the client's request and returns it as a heap text for the caller to free. The key sent
// is kept in this object, so the same object, without a Reset in between, must read the answer.
char* CWebsocketHandshake::GetClientInitContent(const WEBSOCKET_CLIENT_REQ_INFO* pSession, u32* pdwLen, BOOL bNewKey)
{
    // Set before anything can fail, so the length is 0 on each path that returns NULL.
    if (pdwLen) *pdwLen = 0;
    if (pSession == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CWebsocketHandshake::GetClientInitContent, pSession == NULL");
        return nullptr;
    }
    // An existing key is used again unless a new one is asked for, so building the request twice
    // can give the same text.
    if (bNewKey || GetKey()[0] == '\0') {
        u8 byNonce[16];
        GetNonce(byNonce, sizeof(byNonce));
        char szKey[WEBSOCKET_KEY_LEN] = {0};
        // The 16 bytes become 24 Base64 characters. The last byte of the zeroed szKey is withheld
        // from the encoder, so the key stays terminated.
        Pellum_Base64_Encode(byNonce, sizeof(byNonce), (u8*)szKey, sizeof(szKey) - 1);
        // Despite its name, m_pExpectedAccept holds the plain key in both roles; the accept value
        // is worked out from it in ProduceAcceptKey.
        CopyBounded(m_pExpectedAccept, szKey, WEBSOCKET_KEY_LEN);
        // The pointer is tested because CopyBounded returns TRUE even when the heap refused the
        // copy.
        if (m_pExpectedAccept == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return nullptr;
        }
    }
    char* pExtra = nullptr;
    if (!PackCustomReqHeader(&pExtra)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetClientInitContent, PackCustomReqHeader failed", m_iHandle);
        return nullptr;
    }
    // Without a protocol, the name, separator, value and line break are all passed as empty
    // strings, so no trace of the header is left.
    BOOL bProto = pSession->pProtocol != nullptr && pSession->pProtocol[0] != '\0';
    // Custom lines bring their own CR LF, so the final CR LF of the format forms the blank line
    // that ends the block, with or without them.
    char* pText = string_printfv(
        "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\nOrigin: %s\r\n"
        "%s%s%s%sSec-WebSocket-Version: %d\r\n%s\r\n",
        pSession->pPath, pSession->pHost, GetKey(), pSession->pOrigin ? pSession->pOrigin : "",
        bProto ? "Sec-WebSocket-Protocol" : "", bProto ? ": " : "", bProto ? pSession->pProtocol : "", bProto ? "\r\n" : "",
        pSession->dwVersion, pExtra ? pExtra : "");
    // Freed before the result is tested, so the failure path does not leak it.
    if (pExtra) Pellum_DelArray(pExtra);
    if (pText == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetClientInitContent, string_printfv failed", m_iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (pdwLen) *pdwLen = (u32)strlen(pText);
    return pText;
}

// To be called after CompleteHandshake has succeeded in the server role, since
// CheckServerHandshake is what stores the accept value sent here.
char* CWebsocketHandshake::GetServerInitContent(u32* pdwLen)
{
    if (pdwLen) *pdwLen = 0;
    char* pExtra = nullptr;
    // The slots filled by SetWebSocketCustomParam serve this role too: their lines go out with the
    // server's answer.
    if (!PackCustomReqHeader(&pExtra)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetServerInitContent, GetServerInitContent failed", m_iHandle);
        return nullptr;
    }
    char* pText = string_printfv(
        "HTTP/1.1 101 Switching Protocol\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept:%s\r\n%s\r\n",
        GetAccept(), pExtra ? pExtra : "");
    if (pExtra) Pellum_DelArray(pExtra);
    if (pText == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetServerInitContent, string_printfv failed", m_iHandle);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    if (pdwLen) *pdwLen = (u32)strlen(pText);
    return pText;
}

// pRecv must be NUL-terminated: the scan for line ends stops at the NUL and dwLen is not used.
// Flags and texts are kept in the object, so what earlier calls found still counts until Reset.
BOOL CWebsocketHandshake::CompleteHandshake(const char* pRecv, u32 dwLen, BOOL bClient, const char** ppLastLine)
{
    (void)dwLen;
    if (ppLastLine) *ppLastLine = nullptr;
    if (pRecv == nullptr) return FALSE;
    const char* pStart = pRecv;
    const char* pEnd;
    while ((pEnd = FindCrLf(pStart)) != nullptr) {
        // Points at the CR of the last whole line reached. After a complete block that is the
        // blank line's CR, so the bytes behind the header begin two further on.
        if (ppLastLine) *ppLastLine = pEnd;
        u32 dwLine = (u32)(pEnd - pStart);
        // The blank line passes through here too; having no colon, it is accepted without effect.
        // FALSE comes from a bad status or request line.
        BOOL bOk = bClient ? CompleteClientHandshake(pStart, dwLine) : CompleteServerHandshake(pStart, dwLine);
        if (!bOk) break;
        // The blank line ends the header block: what follows is frame data.
        if (dwLine == 0) break;
        // Steps over the CR LF just found.
        pStart = pEnd + 2;
    }
    return bClient ? CheckClientHandshake() : CheckServerHandshake();
}

BOOL CWebsocketHandshake::CompleteClientHandshake(const char* pLine, u32 dwLen)
{
    // Tested until one status line has been accepted; the 9 is the length of "HTTP/1.1 " with its
    // blank.
    if (!m_bStatusLineOk && dwLen >= 9 && strncmp(pLine, "HTTP/1.1 ", 9) == 0) {
        u32 i = 9;
        while (i < dwLen && pLine[i] == ' ') ++i;
        // The length test comes first, so a line cut off within the status code is refused without
        // reading past its end.
        if (i + 3 > dwLen || strncmp(pLine + i, "101", 3) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteClientHandshake, Invalid nIterator[%d]", m_iHandle, i);
            return FALSE;
        }
        m_bStatusLineOk = 1;
    }
    const char* pColon = (const char*)memchr(pLine, ':', dwLen);
    // A line without a colon, or with nothing before it, is ignored rather than refused. This also
    // guarantees that SplitLine below succeeds, so its result is not tested.
    if (pColon == nullptr || pColon == pLine) return TRUE;
    // The line is read where it lies: nothing is copied but what is kept.
    Text stName;
    Text stValue;
    SplitLine(pLine, dwLen, &stName, &stValue);
    // The numbers tested below are positions in g_stClientOwn, and 4 is its length.
    const i32 iOwn = OwnNameIndex(stName, g_stClientOwn, 4);
    if (iOwn == 0 && StartsWithNoCase(stValue, WS_LITERAL("websocket"))) {
        m_bUpgradeWebsocket = 1;
    } else if (iOwn == 1 && StartsWithNoCase(stValue, WS_LITERAL("Upgrade"))) {
        m_bUpgradeConnection = 1;
    } else if (iOwn == 2) {
        // An overlong value does not end the reading; if no accept value was kept before,
        // CheckClientHandshake then refuses the handshake.
        if (!CopySpan(m_pAccept, stValue, WEBSOCKET_KEY_LEN)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteClientHandshake, Websocket-Accept length[%d], ZIRBO_NETWORK_ERRORDATA",
                      m_iHandle, (i32)stValue.dwLen);
        }
    } else if (iOwn == 3) {
        if (!CopySpan(m_pProtocol, stValue, WEBSOCKET_KEY_LEN)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteClientHandshake, Websocket-Protocol length[%d], ZIRBO_NETWORK_ERRORDATA",
                      m_iHandle, (i32)stValue.dwLen);
        }
    }
    // Just names outside the list come here. A listed header with an unexpected value, such as
    // another Upgrade, is dropped and not kept as a custom line.
    if (iOwn < 0) AddCustomReturnHead(stName.p, stName.dwLen, stValue.p, stValue.dwLen);
    return TRUE;
}

BOOL CWebsocketHandshake::CompleteServerHandshake(const char* pLine, u32 dwLen)
{
    if (!m_bRequestLineOk && dwLen >= 4 && strncmp(pLine, "GET ", 4) == 0) {
        u32 i = 4;
        while (i < dwLen && pLine[i] != ' ') ++i;
        // i stands on the blank after the path, and eight more characters must follow. In "GET
        // /chat HTTP/1.1" i is 9, 9 + 9 equals the length of 18, and the comparison starts at 10.
        if (i + 9 > dwLen || strncmp(pLine + i + 1, "HTTP/1.1", 8) != 0) {
            return FALSE;
        }
        m_bRequestLineOk = 1;
    }
    const char* pColon = (const char*)memchr(pLine, ':', dwLen);
    if (pColon == nullptr || pColon == pLine) return TRUE;
    // The line is read where it lies: nothing is copied but what is kept.
    Text stName;
    Text stValue;
    SplitLine(pLine, dwLen, &stName, &stValue);
    const i32 iOwn = OwnNameIndex(stName, g_stServerOwn, 6);
    if (iOwn == 0) {
        if (!CopySpan(m_pHost, stValue, WEBSOCKET_HOST_LEN)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteServerHandshake, ZEM_Strncasecmp Host, nLen[%d]", m_iHandle,
                      (i32)stValue.dwLen);
        }
    } else if (iOwn == 1 && StartsWithNoCase(stValue, WS_LITERAL("websocket"))) {
        m_bUpgradeWebsocket = 1;
    } else if (iOwn == 2 && (StartsWithNoCase(stValue, WS_LITERAL("Upgrade")) ||
                             StartsWithNoCase(stValue, WS_LITERAL("keep-alive, Upgrade")))) {
        m_bUpgradeConnection = 1;
    } else if (iOwn == 3) {
        // The client's key is stored as received; CheckServerHandshake derives the answer from it.
        if (!CopySpan(m_pExpectedAccept, stValue, WEBSOCKET_KEY_LEN)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteServerHandshake, ZEM_Strncasecmp WebSocket-Key, nLen[%d]",
                      m_iHandle, (i32)stValue.dwLen);
        }
    } else if (iOwn == 4) {
        if (!CopySpan(m_pOrigin, stValue, WEBSOCKET_ORIGIN_LEN)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CompleteServerHandshake, ZEM_Strncasecmp Origin, nLen[%d]", m_iHandle,
                      (i32)stValue.dwLen);
        }
    } else if (iOwn == 5) {
        // Recorded apart from m_bVersionOk, so a request that names another version can be told
        // from one that names none.
        m_bVersionSeen = 1;
        if (StartsWithNoCase(stValue, WS_LITERAL("13"))) m_bVersionOk = 1;
    }
    if (iOwn < 0) AddCustomReturnHead(stName.p, stName.dwLen, stValue.p, stValue.dwLen);
    return TRUE;
}

BOOL CWebsocketHandshake::CheckClientHandshake()
{
    // An empty accept value would have nothing to be compared with, so it is refused along with a
    // missing Upgrade or Connection header.
    if (GetAccept()[0] == '\0' || !m_bUpgradeWebsocket || !m_bUpgradeConnection) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CheckClientHandshake, Check Failed, m_bUpgradeWebsocket[%d], m_bUpgradeConnection[%d]",
                  m_iHandle, m_bUpgradeWebsocket, m_bUpgradeConnection);
        return FALSE;
    }
    // Worked out afresh from the key this object sent, so the server's answer must belong to this
    // very request.
    char* pAccept = ProduceAcceptKey();
    if (pAccept == nullptr) return FALSE;
    // Compared exactly, because letter case carries meaning in Base64.
    BOOL bOk = strcmp(pAccept, GetAccept()) == 0;
    Pellum_DelArray(pAccept);
    return bOk;
}

BOOL CWebsocketHandshake::CheckServerHandshake()
{
    // FALSE covers a request that has not fully arrived as well as one that does not qualify.
    if (GetKey()[0] == '\0' || !m_bRequestLineOk || !m_bUpgradeWebsocket || !m_bUpgradeConnection || !m_bVersionOk) {
        return FALSE;
    }
    char* pAccept = ProduceAcceptKey();
    // Without the accept value no answer can be built: the request stays
    // incomplete (the owner's time-out ends the connection).
    if (pAccept == nullptr) return FALSE;
    if (!CopyBounded(m_pAccept, pAccept, WEBSOCKET_KEY_LEN)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::CheckServerHandshake, strlen(pAccept)[%d]", m_iHandle, (i32)strlen(pAccept));
    }
    Pellum_DelArray(pAccept);
    // Tested by pointer because CopyBounded may return TRUE without a copy.
    return m_pAccept != nullptr;
}

// Appends the fixed GUID to the key, hashes the result with SHA-1 and encodes the digest in
// Base64. The handle serves the log lines alone; the caller frees the returned text.
char* CWebsocketHandshake::AcceptOfKey(i32 iHandle, const char* pKey)
{
    if (pKey == nullptr || pKey[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::ProduceAcceptKey, Invalid m_szExpectedAccept", iHandle);
        return nullptr;
    }
    u32 dwKeyLen = (u32)strlen(pKey);
    // Room for the key, the 36 characters of the GUID and a NUL. A key of 24 gives 61 bytes, and
    // even the shortest key leaves space for the 28 characters written back later.
    u32 dwSize = dwKeyLen + 37;
    char* pBuf = (char*)Pellum_NewArray(dwSize);
    if (pBuf == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::ProduceAcceptKey, New pAcceptKey Failed, dwAcceptKeySize[%d]", iHandle, dwSize);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    // The zero left after the GUID ends the text, which Sha1Digest needs as it is given no length.
    memset(pBuf, 0, dwSize);
    memcpy(pBuf, pKey, dwKeyLen);
    memcpy(pBuf + dwKeyLen, WEBSOCKET_GUID, 36);
    u8 byDigest[256] = {0};
    u32 dwMdLen = sizeof(byDigest);
    Sha1Digest(pBuf, byDigest, &dwMdLen);
    // The same block now takes the encoded digest, so the key and GUID are wiped first.
    memset(pBuf, 0, dwSize);
    i32 iLen = Pellum_Base64_Encode(byDigest, (i32)dwMdLen, (u8*)pBuf, (i32)dwSize - 1);
    if (iLen < 1) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::ProduceAcceptKey, Pellum_Base64_Encode Failed, dwMdLength[%d], dwAcceptKeySize[%d]",
                  iHandle, dwMdLen, dwSize);
        Pellum_DelArray(pBuf);
        return nullptr;
    }
    pBuf[iLen] = '\0';
    return pBuf;
}

char* CWebsocketHandshake::ProduceAcceptKey()
{
    return AcceptOfKey(m_iHandle, GetKey());
}

BOOL CWebsocketHandshake::ModifyCustomReqHead(BOOL bReqHead, const char* pName, u32 dwNameLen, const char* pValue,
                                              u32 dwValueLen)
{
    // One routine serves both sets: lines to be sent, and lines received from the peer.
    char** pSlots = bReqHead ? m_pCustomReqHead : m_pCustomReturnHead;
    u32 i = 0;
    for (; i < WEBSOCKET_CUSTOM_SLOTS; ++i) {
        // The first empty slot ends the search, so new lines are added without gaps, as
        // PackCustomReqHeader needs.
        if (pSlots[i] == nullptr || memmem(pSlots[i], strlen(pSlots[i]), pName, dwNameLen) != nullptr) break;
    }
    if (i == WEBSOCKET_CUSTOM_SLOTS) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::ModifyCustomReqHead, bReqHead[%d], i[%d]", m_iHandle, bReqHead, i);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return FALSE;
    }
    char* pLine = nullptr;
    // With a NULL value no line is built, and the chosen slot ends up empty.
    if (pValue != nullptr) {
        // "name: value", zero-terminated (two zero bytes).
        const size_t uName = dwNameLen;
        const size_t uValue = dwValueLen;
        // A name of 4 and a value of 3 take 4 + 2 + 3 + 2 = 11 bytes: the separator and two
        // closing zeros are added.
        pLine = (char*)Pellum_NewArray((u32)(uName + 2 + uValue + 2));
        if (pLine != nullptr) {
            memcpy(pLine, pName, uName);
            memcpy(pLine + uName, ": ", 2);
            memcpy(pLine + uName + 2, pValue, uValue);
            memset(pLine + uName + 2 + uValue, 0, 2);
        }
        // Leaving here, before the slot is touched, keeps the line it held.
        if (pLine == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::ModifyCustomReqHead, no memory, bReqHead[%d]", m_iHandle, bReqHead);
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        // A longer line is cut to WEBSOCKET_CUSTOM_LEN - 1 characters. The test also proves that
        // this index lies inside the block, which may be shorter.
        if (uName + 2 + uValue >= WEBSOCKET_CUSTOM_LEN) pLine[WEBSOCKET_CUSTOM_LEN - 1] = '\0';
    }
    FreeText(pSlots[i]);
    pSlots[i] = pLine;
    return TRUE;
}

void CWebsocketHandshake::AddCustomReturnHead(const char* pName, u32 dwNameLen, const char* pValue, u32 dwValueLen)
{
    // A failure is logged and goes no further, so a peer sending more custom headers than there
    // are slots can still complete the handshake.
    if (!ModifyCustomReqHead(FALSE, pName, dwNameLen, pValue, dwValueLen)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::AddCustomReturnHead, no free slot, dropped", m_iHandle);
    }
}

BOOL CWebsocketHandshake::SetWebSocketCustomParam(u8 byCmdType, const char* pName, u32 dwNameLen, const char* pValue,
                                                  u32 dwValueLen)
{
    if (byCmdType != ENUM_UTILS_WEBSOCKET_CUSTOM || pName == nullptr || pValue == nullptr || dwNameLen == 0 || dwValueLen == 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // A length shorter than the text is refused, a longer one is accepted. For "Host" with 3,
    // strnlen may look at 4 characters and returns 4, so the call fails; with 4 it also returns 4
    // and passes.
    if (dwNameLen < strnlen(pName, dwNameLen + 1) || dwValueLen < strnlen(pValue, dwValueLen + 1)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::SetWebSocketCustomParam, ENUM_UTILS_WEBSOCKET_CUSTOM, Invalid Param, dwNameLen[%d] ,dwValueLen[%d]",
                  m_iHandle, dwNameLen, dwValueLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // The texts are taken up to their given lengths.
    char szName[WEBSOCKET_CUSTOM_LEN];
    char szValue[WEBSOCKET_CUSTOM_LEN];
    // The precision stops the read at the given length or at the buffer's end, so an overlong name
    // or value is cut, not refused.
    snprintf(szName, sizeof(szName), "%.*s", (int)(dwNameLen < sizeof(szName) ? dwNameLen : sizeof(szName) - 1), pName);
    snprintf(szValue, sizeof(szValue), "%.*s", (int)(dwValueLen < sizeof(szValue) ? dwValueLen : sizeof(szValue) - 1), pValue);
    // A line break in a name or value would add lines of the peer's choosing.
    if (strpbrk(szName, "\r\n:") != nullptr || strpbrk(szValue, "\r\n") != nullptr || szName[0] == '\0') {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (!ModifyCustomReqHead(TRUE, szName, (u32)strlen(szName), szValue, (u32)strlen(szValue))) {
        // Replaces the more specific error that ModifyCustomReqHead has set, so callers see one
        // code for all failures here.
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return TRUE;
}

BOOL CWebsocketHandshake::GetCustomReturnHead(const char* pName, char* pValue, u32 dwValueLen)
{
    u32 dwAsked = (u32)strlen(pName);
    for (u32 i = 0; i < WEBSOCKET_CUSTOM_SLOTS; ++i) {
        if (m_pCustomReturnHead[i] == nullptr) continue;
        Text stH;
        Text stV;
        // A stored line can lack its colon when a very long name was cut at the slot's limit; the
        // search then ends with FALSE.
        if (!SplitLine(m_pCustomReturnHead[i], (u32)strlen(m_pCustomReturnHead[i]), &stH, &stV)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetCustomReturnHead, GetMimeHeader Failed, i[%d]", m_iHandle, i);
            return FALSE;
        }
        // The asked name is a prefix of the line's, letters in either case.
        if (stH.dwLen >= dwAsked && ZEM_Strncasecmp(stH.p, pName, dwAsked) == 0) {
            // A value that fills the buffer exactly is accepted, as no terminator is added.
            if (stV.dwLen > dwValueLen) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetCustomReturnHead, Invalid dwValueLen[%d]", m_iHandle, dwValueLen);
                Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
                return FALSE;
            }
            // Neither a NUL nor the length is handed back, so the caller should clear the buffer
            // beforehand. The loop goes on, so a later matching line is written over this one.
            memcpy(pValue, stV.p, stV.dwLen);
        }
    }
    // Also reached when no line matched; pValue is then untouched.
    return TRUE;
}

BOOL CWebsocketHandshake::GetWebSocketCustomParam(u8 byCmdType, const char* pName, u32 dwNameLen, char* pValue,
                                                  u32 dwValueLen)
{
    if (byCmdType != ENUM_UTILS_WEBSOCKET_CUSTOM) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetWebSocketCustomParam, Invalid byCmdType[%d]", m_iHandle, byCmdType);
    } else if (pName != nullptr && pValue != nullptr && dwNameLen != 0 && dwValueLen != 0) {
        // The same length rule as in SetWebSocketCustomParam: a length shorter than the name is
        // refused.
        if (dwNameLen < strnlen(pName, dwNameLen + 1)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetWebSocketCustomParam, Invalid dwNameLen[%d]", m_iHandle, dwNameLen);
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        char szName[WEBSOCKET_CUSTOM_LEN];
        // GetCustomReturnHead measures the name with strlen, so it needs this terminated copy.
        snprintf(szName, sizeof(szName), "%.*s", (int)(dwNameLen < sizeof(szName) ? dwNameLen : sizeof(szName) - 1), pName);
        return GetCustomReturnHead(szName, pValue, dwValueLen);
    }
    // Reached by a wrong command type and by missing or empty arguments alike.
    Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketHandshake::GetWebSocketCustomParam, Failed, byCmdType[%d]", m_iHandle, byCmdType);
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    return FALSE;
}
