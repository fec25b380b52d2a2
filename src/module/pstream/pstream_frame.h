// Wire form of a push stream: the 116-byte push head that opens it and the
// 4-byte prefix framing of each pushed packet.
#pragma once

#include <cstddef>

#include "zem_types.h"

#define DOMVO_PUSH_HEAD_LEN      116   // push head proper (52) and stream head (64)
#define DOMVO_PUSH_HEADER_LEN    40    // host's stream header behind the head
#define DOMVO_PUSH_OPENING_LEN   (DOMVO_PUSH_HEAD_LEN + DOMVO_PUSH_HEADER_LEN)
#define DOMVO_PUSH_ID_LEN        32
#define DOMVO_FRAME_PREFIX_LEN   4
#define DOMVO_FRAME_MAX_TOTAL    0xFFFFu   // a framed length must fit the u16 prefix
#define DOMVO_FRAME_MAX_PACKET   (DOMVO_FRAME_MAX_TOTAL - DOMVO_FRAME_PREFIX_LEN)
#define DOMVO_RTP_SSRC_OFFSET    8
#define DOMVO_RTP_MIN_LEN        12

// Results of DomvoFramePacket below 0.
#define DOMVO_FRAME_EMPTY        (-1)   // no data or length 0
#define DOMVO_FRAME_TOO_LONG     (-2)   // n + 4 does not fit the prefix
#define DOMVO_FRAME_BUF_SMALL    (-3)   // the output cannot hold n + 4 bytes

// Writes the push head into pOut (at least DOMVO_PUSH_HEAD_LEN bytes) with
// the session's handle and the 32-byte stream identity.
void DomvoWritePushHead(u8* pOut, i32 iHandle, const u8* pStreamID);

// Frames one packet of dwLen bytes into pOut: '$', 0, n + 4 as u16
// little-endian, the packet with its RTP SSRC replaced when it has one. The
// framed length, or a DOMVO_FRAME_* code (nothing written).
i32 DomvoFramePacket(const u8* pData, u32 dwLen, u8* pOut, size_t nOutLen);
