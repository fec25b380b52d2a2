// HTTP/2 frame reassembly and checks: frame sizes, stream ids, padding, priority, CONTINUATION.
#include "common/http2_frame_reader.h"

#include <cstring>
#include <new>

CH2FrameReader::CH2FrameReader(u32 dwMaxFrameSize, u32 dwBlockLimit)
    : m_dwMaxFrameSize(dwMaxFrameSize), m_dwBlockLimit(dwBlockLimit), m_dwError(H2_NO_ERROR), m_pPending(nullptr),
      m_dwPendingLen(0), m_dwPendingCap(0), m_dwBlockStream(0), m_byBlockFlags(0), m_byBlockWeight(16), m_dwBlockWire(0)
{
}

CH2FrameReader::~CH2FrameReader()
{
    ReleasePending();
}

void CH2FrameReader::ReleasePending()
{
    delete[] m_pPending;
    m_pPending = nullptr;
    m_dwPendingLen = 0;
    m_dwPendingCap = 0;
}

// The header's room at once, then twice the room each time (never past the
// frame): a peer holds at most twice what it sent, and a frame cut into many
// reads is not moved at every one.
BOOL CH2FrameReader::ReservePending(u32 dwWant, u32 dwNeed)
{
    if (dwWant <= m_dwPendingCap) return TRUE;
    u64 qwCap = (u64)m_dwPendingCap * 2;
    if (qwCap < dwWant) qwCap = dwWant;
    if (qwCap < H2_FRAME_HEADER_LEN) qwCap = H2_FRAME_HEADER_LEN;
    if (qwCap > dwNeed) qwCap = dwNeed;
    u8* pNew = new (std::nothrow) u8[qwCap];
    if (pNew == nullptr) return FALSE;
    if (m_dwPendingLen) memcpy(pNew, m_pPending, m_dwPendingLen);
    delete[] m_pPending;
    m_pPending = pNew;
    m_dwPendingCap = (u32)qwCap;
    return TRUE;
}

u32 CH2FrameReader::CheckHeader(u8 byType, u8 byFlags, u32 dwStreamId, u32 dwLen) const
{
    if (dwLen > m_dwMaxFrameSize) return H2_FRAME_SIZE_ERROR;
    // Inside a header block only its CONTINUATION frames may come.
    if (m_dwBlockStream != 0 && (byType != H2_FRAME_CONTINUATION || dwStreamId != m_dwBlockStream)) {
        return H2_PROTOCOL_ERROR;
    }
    switch (byType) {
        case H2_FRAME_DATA:
        case H2_FRAME_HEADERS:
        case H2_FRAME_PRIORITY:
        case H2_FRAME_RST_STREAM:
        case H2_FRAME_PUSH_PROMISE:
            if (dwStreamId == 0) return H2_PROTOCOL_ERROR;
            break;
        case H2_FRAME_CONTINUATION:
            if (m_dwBlockStream == 0) return H2_PROTOCOL_ERROR;
            break;
        case H2_FRAME_SETTINGS:
            if (dwStreamId != 0) return H2_PROTOCOL_ERROR;
            if ((byFlags & H2_FLAG_ACK) ? dwLen != 0 : dwLen % 6 != 0) return H2_FRAME_SIZE_ERROR;
            break;
        case H2_FRAME_PING:
            if (dwStreamId != 0) return H2_PROTOCOL_ERROR;
            if (dwLen != 8) return H2_FRAME_SIZE_ERROR;
            break;
        case H2_FRAME_GOAWAY:
            if (dwStreamId != 0) return H2_PROTOCOL_ERROR;
            if (dwLen < 8) return H2_FRAME_SIZE_ERROR;
            break;
        default:
            break;
    }
    if ((byType == H2_FRAME_RST_STREAM || byType == H2_FRAME_WINDOW_UPDATE) && dwLen != 4) return H2_FRAME_SIZE_ERROR;
    if (byType == H2_FRAME_PRIORITY && dwLen != 5) return H2_FRAME_SIZE_ERROR;
    return H2_NO_ERROR;
}

u32 CH2FrameReader::OnFrame(u8 byType, u8 byFlags, u32 dwStreamId, const u8* p, u32 dwLen, H2_FRAME_CB pfnFrame,
                            void* pUser)
{
    H2_FRAME f;
    memset(&f, 0, sizeof(f));
    f.byType = byType;
    f.byFlags = byFlags;
    f.byWeight = 16;
    f.dwStreamId = dwStreamId;
    f.pPayload = p;
    f.dwLen = dwLen;
    f.dwWireLen = dwLen;
    if (byType == H2_FRAME_DATA || byType == H2_FRAME_HEADERS) {
        if (byFlags & H2_FLAG_PADDED) {
            if (dwLen < 1 || p[0] >= dwLen) return H2_PROTOCOL_ERROR;
            f.dwLen = dwLen - 1 - p[0];
            f.pPayload = p + 1;
        }
        if (byType == H2_FRAME_HEADERS && (byFlags & H2_FLAG_PRIORITY)) {
            if (f.dwLen < 5) return H2_FRAME_SIZE_ERROR;
            f.byWeight = (u8)(f.pPayload[4] + 1);
            f.pPayload += 5;
            f.dwLen -= 5;
        }
    }
    if (byType == H2_FRAME_HEADERS && !(byFlags & H2_FLAG_END_HEADERS)) {
        if (f.dwLen > m_dwBlockLimit) return H2_ENHANCE_YOUR_CALM;
        m_Block.assign(f.pPayload, f.pPayload + f.dwLen);
        m_dwBlockStream = dwStreamId;
        m_byBlockFlags = byFlags;
        m_byBlockWeight = f.byWeight;
        m_dwBlockWire = dwLen;
        return H2_NO_ERROR;
    }
    if (byType == H2_FRAME_CONTINUATION) {
        if ((u64)m_Block.size() + dwLen > m_dwBlockLimit) return H2_ENHANCE_YOUR_CALM;
        m_Block.insert(m_Block.end(), p, p + dwLen);
        m_dwBlockWire += dwLen;
        if (!(byFlags & H2_FLAG_END_HEADERS)) return H2_NO_ERROR;
        f.byType = H2_FRAME_HEADERS;
        f.byFlags = (u8)(m_byBlockFlags | H2_FLAG_END_HEADERS);
        f.byWeight = m_byBlockWeight;
        f.pPayload = m_Block.data();
        f.dwLen = (u32)m_Block.size();
        f.dwWireLen = m_dwBlockWire;
        m_dwBlockStream = 0;
        u32 dwResult = pfnFrame(&f, pUser);
        std::vector<u8>().swap(m_Block);
        return dwResult;
    }
    if (byType > H2_FRAME_CONTINUATION) return H2_NO_ERROR;  // unknown types are ignored
    return pfnFrame(&f, pUser);
}

u32 CH2FrameReader::Feed(const u8* pData, u32 dwLen, H2_FRAME_CB pfnFrame, void* pUser)
{
    if (m_dwError != H2_NO_ERROR) return m_dwError;
    if (pfnFrame == nullptr || (pData == nullptr && dwLen != 0)) return H2_INTERNAL_ERROR;
    u32 dwPos = 0;
    while (m_dwError == H2_NO_ERROR && dwPos < dwLen) {
        const u8* pFrame = nullptr;
        u32 dwFrameLen = 0;
        // Complete frames straight from the input; a frame cut short waits in m_pPending.
        if (m_dwPendingLen == 0 && dwLen - dwPos >= H2_FRAME_HEADER_LEN) {
            const u8* h = pData + dwPos;
            u32 dwPayload = ((u32)h[0] << 16) | ((u32)h[1] << 8) | h[2];
            if (dwPayload > m_dwMaxFrameSize) {
                m_dwError = H2_FRAME_SIZE_ERROR;
                break;
            }
            if (dwLen - dwPos >= H2_FRAME_HEADER_LEN + dwPayload) {
                pFrame = h;
                dwFrameLen = H2_FRAME_HEADER_LEN + dwPayload;
                dwPos += dwFrameLen;
            }
        }
        if (pFrame == nullptr) {
            u32 dwNeed = H2_FRAME_HEADER_LEN;
            if (m_dwPendingLen >= H2_FRAME_HEADER_LEN) {
                dwNeed += ((u32)m_pPending[0] << 16) | ((u32)m_pPending[1] << 8) | m_pPending[2];
            }
            u32 dwTake = dwNeed - m_dwPendingLen;
            if (dwTake > dwLen - dwPos) dwTake = dwLen - dwPos;
            if (!ReservePending(m_dwPendingLen + dwTake, dwNeed)) {
                m_dwError = H2_INTERNAL_ERROR;
                break;
            }
            memcpy(m_pPending + m_dwPendingLen, pData + dwPos, dwTake);
            m_dwPendingLen += dwTake;
            dwPos += dwTake;
            if (m_dwPendingLen == H2_FRAME_HEADER_LEN) {
                u32 dwPayload = ((u32)m_pPending[0] << 16) | ((u32)m_pPending[1] << 8) | m_pPending[2];
                if (dwPayload > m_dwMaxFrameSize) {
                    m_dwError = H2_FRAME_SIZE_ERROR;
                    break;
                }
                if (dwPayload != 0) continue;
            } else if (m_dwPendingLen < dwNeed) {
                continue;
            }
            pFrame = m_pPending;
            dwFrameLen = m_dwPendingLen;
        }
        u32 dwPayload = dwFrameLen - H2_FRAME_HEADER_LEN;
        u8 byType = pFrame[3];
        u8 byFlags = pFrame[4];
        u32 dwStreamId = (((u32)pFrame[5] << 24) | ((u32)pFrame[6] << 16) | ((u32)pFrame[7] << 8) | pFrame[8]) &
                         0x7FFFFFFF;
        m_dwError = CheckHeader(byType, byFlags, dwStreamId, dwPayload);
        if (m_dwError == H2_NO_ERROR) {
            m_dwError = OnFrame(byType, byFlags, dwStreamId, pFrame + H2_FRAME_HEADER_LEN, dwPayload, pfnFrame, pUser);
        }
        if (pFrame == m_pPending) m_dwPendingLen = 0;
    }
    // Between frames the reader holds no buffer.
    if (m_dwPendingLen == 0 && m_pPending != nullptr) ReleasePending();
    return m_dwError;
}

u32 H2WindowAdd(i64* pqwWindow, u32 dwIncrement)
{
    dwIncrement &= 0x7FFFFFFF;
    if (dwIncrement == 0) return H2_PROTOCOL_ERROR;
    if (*pqwWindow + (i64)dwIncrement > H2_MAX_WINDOW) return H2_FLOW_CONTROL_ERROR;
    *pqwWindow += dwIncrement;
    return H2_NO_ERROR;
}
