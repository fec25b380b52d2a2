// Reassembly and checking of received WebSocket frames.
#include "common/websocket_frame_reader.h"

#include <cstring>

#include "log_write.h"
#include "pellum_memory_text.h"
#include "common/websocket_msg_format.h"

namespace {

// UTF-8 decoder states (RFC 3629): 0 accept, 1 reject, others mid-sequence.
enum { UTF8_ACCEPT = 0, UTF8_REJECT = 1 };

// One byte through the decoder; the state carries what the next byte may be.
u32 Utf8Step(u32 dwState, u8 by)
{
    // States: 0 start; 2 one continuation left; 3 two left; 4 three left;
    // 5 E0 (A0..BF next); 6 ED (80..9F next); 7 F0 (90..BF next); 8 F4 (80..8F next).
    switch (dwState) {
    case 0:
        if (by < 0x80) return 0;
        // C0 and C1 end in reject: they could only start an overlong form of an ASCII character.
        if (by >= 0xC2 && by <= 0xDF) return 2;
        if (by == 0xE0) return 5;
        if ((by >= 0xE1 && by <= 0xEC) || by == 0xEE || by == 0xEF) return 3;
        if (by == 0xED) return 6;
        if (by == 0xF0) return 7;
        if (by >= 0xF1 && by <= 0xF3) return 4;
        if (by == 0xF4) return 8;
        return UTF8_REJECT;
    case 2: return (by >= 0x80 && by <= 0xBF) ? 0 : UTF8_REJECT;
    // States 4, 3 and 2 count down the continuation bytes still due.
    case 3: return (by >= 0x80 && by <= 0xBF) ? 2 : UTF8_REJECT;
    case 4: return (by >= 0x80 && by <= 0xBF) ? 3 : UTF8_REJECT;
    // 80..9F after E0 would be an overlong form of a character below U+0800.
    case 5: return (by >= 0xA0 && by <= 0xBF) ? 2 : UTF8_REJECT;
    // A0..BF after ED would encode the surrogates U+D800..U+DFFF.
    case 6: return (by >= 0x80 && by <= 0x9F) ? 2 : UTF8_REJECT;
    // 80..8F after F0 would be an overlong form of a character below U+10000.
    case 7: return (by >= 0x90 && by <= 0xBF) ? 3 : UTF8_REJECT;
    // 90 or more after F4 would pass U+10FFFF, the last code point.
    case 8: return (by >= 0x80 && by <= 0x8F) ? 3 : UTF8_REJECT;
    default: return UTF8_REJECT;
    }
}

} // namespace

// Judges one complete text, without touching the reader's own decoder state. Empty input is valid;
// input that ends inside a character is not.
BOOL CWebsocketFrameReader::IsUtf8(const u8* p, u32 dwLen)
{
    u32 dwState = UTF8_ACCEPT;
    for (u32 i = 0; i < dwLen && dwState != UTF8_REJECT; ++i) dwState = Utf8Step(dwState, p[i]);
    return dwState == UTF8_ACCEPT;
}

CWebsocketFrameReader::CWebsocketFrameReader(BOOL bExpectMasked)
    : m_bExpectMasked(bExpectMasked), m_iHandle(-1), m_dwMaxPackLen(0x4000000), m_dwHeadHave(0), m_dwHeaderLen(0),
      m_pMsg(nullptr), m_dwMsgHave(0), m_dwFrameLen(0), m_bInMessage(FALSE), m_bTextMessage(FALSE), m_dwUtf8State(0),
      m_dwFailed(0)
{
}

CWebsocketFrameReader::~CWebsocketFrameReader()
{
    Reset();
}

// Drops a half-received frame and clears the stored failure, so Feed accepts data again. The
// masking expectation, handle and size limit are kept.
void CWebsocketFrameReader::Reset()
{
    if (m_pMsg) {
        Pellum_DelArray(m_pMsg);
        m_pMsg = nullptr;
    }
    m_dwHeadHave = 0;
    m_dwHeaderLen = 0;
    m_dwMsgHave = 0;
    m_dwFrameLen = 0;
    m_bInMessage = FALSE;
    m_bTextMessage = FALSE;
    m_dwUtf8State = 0;
    m_dwFailed = 0;
}

// Continues from the state the previous fragment left, so a character may be split between frames:
// E2 82 leaves state 2, and AC in the next fragment completes it. Only the final fragment must end
// on a character boundary.
BOOL CWebsocketFrameReader::CheckUtf8(const u8* p, u32 dwLen, BOOL bFinal)
{
    u32 dwState = m_dwUtf8State;
    for (u32 i = 0; i < dwLen; ++i) {
        // ASCII runs skip the decoder.
        if (dwState == 0) {
            // Runs only between characters. A set top bit in any of the 8 bytes means non-ASCII,
            // and that group goes through the decoder.
            while (i + 8 <= dwLen) {
                u64 qw;
                memcpy(&qw, p + i, 8);
                if (qw & 0x8080808080808080ull) break;
                i += 8;
            }
            if (i >= dwLen) break;
        }
        dwState = Utf8Step(dwState, p[i]);
        if (dwState == UTF8_REJECT) return FALSE;
    }
    m_dwUtf8State = dwState;
    return !bFinal || dwState == 0;
}

// Checks of a header once it is whole (m_byHead, m_dwHeaderLen known).
u32 CWebsocketFrameReader::CheckHeader(u32 dwPayloadLen)
{
    u8 by0 = m_byHead[0];
    u8 by1 = m_byHead[1];
    u32 dwOpcode = by0 & 0x0F;
    BOOL bFin = (by0 & 0x80) != 0;
    BOOL bMasked = (by1 & 0x80) != 0;
    if ((by0 & 0x70) != 0) return WEBSOCKET_CLOSE_PROTOCOL;               // no extension was agreed
    // Fails both ways: an unmasked frame where masking is expected, and a masked one where it is
    // not.
    if (bMasked != m_bExpectMasked) return WEBSOCKET_CLOSE_PROTOCOL;
    // Opcodes 3-7 and 11-15 are reserved: no extension gave them a meaning (RFC 6455 5.2).
    if ((dwOpcode >= 3 && dwOpcode <= 7) || dwOpcode >= 11) return WEBSOCKET_CLOSE_PROTOCOL;
    if (dwOpcode >= 8) {
        // Control frames may come between the fragments of a message, so they must be whole and
        // short.
        if (!bFin || dwPayloadLen > 125) return WEBSOCKET_CLOSE_PROTOCOL;
        // A close payload is empty or starts with a two-byte code, so a single byte cannot be
        // valid.
        if (dwOpcode == WEBSOCKET_OP_CLOSE && dwPayloadLen == 1) return WEBSOCKET_CLOSE_PROTOCOL;
    } else if (dwOpcode == WEBSOCKET_OP_CONTINUATION) {
        // A continuation needs an open message, and a new text or binary frame needs the previous
        // message finished.
        if (!m_bInMessage) return WEBSOCKET_CLOSE_PROTOCOL;
    } else if (dwOpcode == WEBSOCKET_OP_TEXT || dwOpcode == WEBSOCKET_OP_BINARY) {
        if (m_bInMessage) return WEBSOCKET_CLOSE_PROTOCOL;
    }
    // The limit covers header and payload together: with a limit of 100 and a 6-byte header, 94
    // payload bytes pass. Taking the smaller value keeps the subtraction from wrapping when the
    // limit is below the header length.
    if (dwPayloadLen > m_dwMaxPackLen - (m_dwMaxPackLen < m_dwHeaderLen ? m_dwMaxPackLen : m_dwHeaderLen)) {
        return WEBSOCKET_CLOSE_TOO_BIG;
    }
    return WEBSOCKET_READ_OK;
}

// Handles one complete frame, whether it lies in the caller's read or in m_pMsg. The payload
// pointer leads into that buffer, and m_pMsg is freed after the call, so the callback must copy
// what it wants to keep.
u32 CWebsocketFrameReader::Deliver(u8* pFrame, u32 dwFrameLen, WEBSOCKET_FRAME_CB fnFrame, void* pUser, BOOL* pbStop)
{
    u32 dwOpcode = 0;
    u32 dwFin = 0;
    CWebsocketMsgFormat::UnmaskMessage(m_iHandle, dwFrameLen, m_dwHeaderLen, pFrame, &dwOpcode, &dwFin);
    u8* pPayload = pFrame + m_dwHeaderLen;
    u32 dwLen = dwFrameLen - m_dwHeaderLen;
    if (dwOpcode == WEBSOCKET_OP_TEXT || (dwOpcode == WEBSOCKET_OP_CONTINUATION && m_bTextMessage)) {
        if (!CheckUtf8(pPayload, dwLen, dwFin)) {
            return WEBSOCKET_CLOSE_BAD_DATA;
        }
    }
    // Control frames match neither branch, so a ping between fragments leaves the message and its
    // UTF-8 state alone. All state is updated before the callback, so a Reset made inside it is
    // not overwritten.
    if (dwOpcode == WEBSOCKET_OP_TEXT || dwOpcode == WEBSOCKET_OP_BINARY) {
        m_bInMessage = !dwFin;
        m_bTextMessage = dwOpcode == WEBSOCKET_OP_TEXT && !dwFin;
    } else if (dwOpcode == WEBSOCKET_OP_CONTINUATION && dwFin) {
        m_bInMessage = FALSE;
        m_bTextMessage = FALSE;
    }
    if (dwOpcode == WEBSOCKET_OP_TEXT && dwFin) m_dwUtf8State = 0;
    if (dwOpcode == WEBSOCKET_OP_CONTINUATION && dwFin) m_dwUtf8State = 0;
    if (!fnFrame(pUser, dwOpcode, dwFin, pPayload, dwLen)) {
        *pbStop = TRUE;
    }
    return WEBSOCKET_READ_OK;
}

// Takes reads cut at any point and delivers each frame as it completes. A null m_pMsg means a
// header is being gathered, otherwise a payload is. A failure is stored and returned by later
// calls until Reset. When the callback returns FALSE, the rest of this read is not examined and
// the result is still WEBSOCKET_READ_OK.
u32 CWebsocketFrameReader::Feed(u8* pData, u32 dwLen, WEBSOCKET_FRAME_CB fnFrame, void* pUser)
{
    if (m_dwFailed) return m_dwFailed;
    u32 dwPos = 0;
    BOOL bStop = FALSE;
    while (dwPos < dwLen && !bStop) {
        if (m_pMsg == nullptr) {
            // Header phase: a header lying whole in the read is not copied.
            const u8* pHead = m_byHead;
            u32 dwHave;
            BOOL bDirect = m_dwHeadHave == 0;
            if (bDirect) {
                pHead = pData + dwPos;
                dwHave = dwLen - dwPos < WEBSOCKET_MAX_HEADER_LEN ? dwLen - dwPos : WEBSOCKET_MAX_HEADER_LEN;
            } else {
                // May also pick up payload bytes behind the header; they are not counted as
                // consumed and are read again from pData.
                u32 dwTake = WEBSOCKET_MAX_HEADER_LEN - m_dwHeadHave;
                if (dwTake > dwLen - dwPos) dwTake = dwLen - dwPos;
                memcpy(m_byHead + m_dwHeadHave, pData + dwPos, dwTake);
                dwHave = m_dwHeadHave + dwTake;
            }
            // Two bytes are enough to tell the full header length. A second byte of 0xFE means
            // code 126 plus a mask: 4 + 4 = 8 bytes.
            u32 dwNeed = 2;
            if (dwHave >= 2) {
                u32 dwCode = pHead[1] & 0x7F;
                dwNeed = (dwCode == 126 ? 4 : dwCode == 127 ? 10 : 2) + ((pHead[1] & 0x80) ? 4 : 0);
            }
            if (dwHave < dwNeed) {
                // Keep what is there for the next read.
                if (bDirect) memcpy(m_byHead, pHead, dwHave);
                m_dwHeadHave = dwHave;
                return WEBSOCKET_READ_OK;
            }
            if (bDirect) memcpy(m_byHead, pHead, dwNeed);
            // With 1 byte held from before and 6 needed, this read supplies 5.
            u32 dwConsumed = dwNeed - m_dwHeadHave;   // bytes of this read taken by the header
            m_dwHeadHave = 0;
            u32 dwHeaderLen = 0;
            u32 dwPayloadLen = CWebsocketMsgFormat::GetMsgLenFromHead(m_byHead, dwNeed, &dwHeaderLen);
            if (dwPayloadLen == WEBSOCKET_BAD_LENGTH) {
                // A length past 32 bits: with its top bit set it is no length at all.
                m_dwFailed = (m_byHead[2] & 0x80) ? WEBSOCKET_CLOSE_PROTOCOL : WEBSOCKET_CLOSE_TOO_BIG;
                return m_dwFailed;
            }
            if ((m_byHead[1] & 0x7F) == 127 && (m_byHead[2] & 0x80)) {
                m_dwFailed = WEBSOCKET_CLOSE_PROTOCOL;
                return m_dwFailed;
            }
            m_dwHeaderLen = dwHeaderLen;
            u32 dwCheck = CheckHeader(dwPayloadLen);
            if (dwCheck != WEBSOCKET_READ_OK) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketFrameReader::Feed, refused frame, head[0x%02X 0x%02X], uMsgLen[%u], m_dwMaxPackLen[%u], Close[%u]",
                          m_iHandle, m_byHead[0], m_byHead[1], dwPayloadLen, m_dwMaxPackLen, dwCheck);
                m_dwFailed = dwCheck;
                return m_dwFailed;
            }
            // Cannot overflow, since CheckHeader has bounded the payload by the size limit.
            u32 dwFrameLen = dwHeaderLen + dwPayloadLen;
            u32 dwHeadStart = dwPos + dwConsumed - dwHeaderLen;   // valid only when the header came from this read
            // A frame lying whole in the read is handled in place, without allocation. A header
            // begun in an earlier read rules this out, because its first bytes are not in pData.
            if (bDirect && dwLen - dwHeadStart >= dwFrameLen) {
                u32 dwRet = Deliver(pData + dwHeadStart, dwFrameLen, fnFrame, pUser, &bStop);
                if (dwRet != WEBSOCKET_READ_OK) {
                    m_dwFailed = dwRet;
                    return dwRet;
                }
                dwPos = dwHeadStart + dwFrameLen;
                continue;
            }
            m_pMsg = (u8*)Pellum_NewArray(dwFrameLen ? dwFrameLen : 1);
            if (m_pMsg == nullptr) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketFrameReader::Feed, new m_pMsg Failed, uMsgLen[%u], m_dwHeaderLen[%u]",
                          m_iHandle, dwPayloadLen, dwHeaderLen);
                m_dwFailed = WEBSOCKET_CLOSE_TOO_BIG;
                return m_dwFailed;
            }
            memcpy(m_pMsg, m_byHead, dwHeaderLen);
            m_dwMsgHave = dwHeaderLen;
            m_dwFrameLen = dwFrameLen;
            dwPos += dwConsumed;
        }
        // May be 0 when the read ended with the header; a frame without payload is then already
        // complete.
        u32 dwTake = m_dwFrameLen - m_dwMsgHave;
        if (dwTake > dwLen - dwPos) dwTake = dwLen - dwPos;
        memcpy(m_pMsg + m_dwMsgHave, pData + dwPos, dwTake);
        m_dwMsgHave += dwTake;
        dwPos += dwTake;
        if (m_dwMsgHave < m_dwFrameLen) {
            return WEBSOCKET_READ_OK;
        }
        u8* pMsg = m_pMsg;
        u32 dwRet = Deliver(pMsg, m_dwFrameLen, fnFrame, pUser, &bStop);
        // The callback may have called Reset, which frees the buffer and nulls m_pMsg; the
        // comparison prevents a second free.
        if (m_pMsg == pMsg) {
            m_pMsg = nullptr;
            Pellum_DelArray(pMsg);
        }
        m_dwMsgHave = 0;
        m_dwFrameLen = 0;
        if (dwRet != WEBSOCKET_READ_OK) {
            m_dwFailed = dwRet;
            return dwRet;
        }
    }
    return WEBSOCKET_READ_OK;
}
