// HTTP/2 frame reassembly and checks: frame sizes, stream ids, padding, priority, CONTINUATION.
#pragma once

#include <vector>

#include "zem_types.h"

#define H2_FRAME_DATA           0x0
#define H2_FRAME_HEADERS        0x1
#define H2_FRAME_PRIORITY       0x2
#define H2_FRAME_RST_STREAM     0x3
#define H2_FRAME_SETTINGS       0x4
#define H2_FRAME_PUSH_PROMISE   0x5
#define H2_FRAME_PING           0x6
#define H2_FRAME_GOAWAY         0x7
#define H2_FRAME_WINDOW_UPDATE  0x8
#define H2_FRAME_CONTINUATION   0x9

#define H2_FLAG_END_STREAM   0x01
#define H2_FLAG_ACK          0x01
#define H2_FLAG_END_HEADERS  0x04
#define H2_FLAG_PADDED       0x08
#define H2_FLAG_PRIORITY     0x20

#define H2_NO_ERROR            0x0
#define H2_PROTOCOL_ERROR      0x1
#define H2_INTERNAL_ERROR      0x2
#define H2_FLOW_CONTROL_ERROR  0x3
#define H2_FRAME_SIZE_ERROR    0x6
#define H2_ENHANCE_YOUR_CALM   0xb

#define H2_FRAME_HEADER_LEN      9
#define H2_DEFAULT_FRAME_SIZE    16384
#define H2_DEFAULT_BLOCK_LIMIT   65536
#define H2_MAX_WINDOW            0x7FFFFFFF

// One checked frame. For HEADERS the payload is the whole header block (CONTINUATIONs joined, padding
// and priority removed); for DATA the payload without padding.
struct H2_FRAME
{
    u8         byType;
    u8         byFlags;    // for HEADERS, the flags of the HEADERS frame (END_STREAM)
    u8         byWeight;   // HEADERS priority weight, 16 when none was sent
    u32        dwStreamId;
    const u8*  pPayload;
    u32        dwLen;
    u32        dwWireLen;  // payload length on the wire (what DATA costs the flow-control windows)
};

// Result of the callback: H2_NO_ERROR to go on, or a connection error code that stops the reader.
typedef u32 (*H2_FRAME_CB)(const H2_FRAME* pFrame, void* pUser);

class CH2FrameReader
{
public:
    explicit CH2FrameReader(u32 dwMaxFrameSize = H2_DEFAULT_FRAME_SIZE, u32 dwBlockLimit = H2_DEFAULT_BLOCK_LIMIT);
    ~CH2FrameReader();
    CH2FrameReader(const CH2FrameReader&) = delete;
    CH2FrameReader& operator=(const CH2FrameReader&) = delete;

    // Takes received bytes; H2_NO_ERROR, or the connection error (kept: later calls return it again).
    u32  Feed(const u8* pData, u32 dwLen, H2_FRAME_CB pfnFrame, void* pUser);
    void SetMaxFrameSize(u32 dwMaxFrameSize) { m_dwMaxFrameSize = dwMaxFrameSize; }
    u32  GetError() const { return m_dwError; }
    // TRUE while a header block waits for its CONTINUATION frames.
    BOOL InHeaderBlock() const { return m_dwBlockStream != 0; }
    // TRUE when no partial frame or header block is kept for the next bytes.
    BOOL HoldsNothing() const { return m_dwPendingLen == 0 && m_dwBlockStream == 0; }

private:
    u32 CheckHeader(u8 byType, u8 byFlags, u32 dwStreamId, u32 dwLen) const;
    u32 OnFrame(u8 byType, u8 byFlags, u32 dwStreamId, const u8* p, u32 dwLen, H2_FRAME_CB pfnFrame, void* pUser);
    // Room for dwWant bytes of the frame being gathered (dwNeed in all).
    BOOL ReservePending(u32 dwWant, u32 dwNeed);
    void ReleasePending();

    u32             m_dwMaxFrameSize;
    u32             m_dwBlockLimit;
    u32             m_dwError;
    u8*             m_pPending;      // a frame not yet complete: m_dwPendingLen bytes
    u32             m_dwPendingLen;
    u32             m_dwPendingCap;
    std::vector<u8> m_Block;     // header block being joined
    u32             m_dwBlockStream;
    u8              m_byBlockFlags;
    u8              m_byBlockWeight;
    u32             m_dwBlockWire;
};

// Adds a WINDOW_UPDATE increment to a window; H2_FLOW_CONTROL_ERROR past 2^31-1, H2_PROTOCOL_ERROR for 0.
u32 H2WindowAdd(i64* pqwWindow, u32 dwIncrement);
