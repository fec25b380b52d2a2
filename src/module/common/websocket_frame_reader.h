// Reassembly and checking of received WebSocket frames: bytes in, whole
// frames out, or the close code (RFC 6455 section 7.4.1) a hostile frame earns.
#pragma once

#include "zem_types.h"

#define WEBSOCKET_CLOSE_NORMAL        1000
#define WEBSOCKET_CLOSE_PROTOCOL      1002
#define WEBSOCKET_CLOSE_BAD_DATA      1007
#define WEBSOCKET_CLOSE_TOO_BIG       1009

#define WEBSOCKET_READ_OK             0

// One whole frame, unmasked; pPayload is valid during the call. FALSE stops
// the reading of the rest of the bytes.
typedef BOOL (*WEBSOCKET_FRAME_CB)(void* pUser, u32 dwOpcode, u32 bFin, u8* pPayload, u32 dwLen);

class CWebsocketFrameReader
{
public:
    // bExpectMasked: the peer is a client (its frames must be masked; a
    // server's must not be).
    explicit CWebsocketFrameReader(BOOL bExpectMasked);
    ~CWebsocketFrameReader();

    void SetMaxPackLen(u32 dwMaxPackLen) { m_dwMaxPackLen = dwMaxPackLen; }
    u32  GetMaxPackLen() const { return m_dwMaxPackLen; }
    void SetHandle(i32 iHandle) { m_iHandle = iHandle; }
    void Reset();

    // Feeds received bytes (unmasked in place where a frame lies whole in
    // them); WEBSOCKET_READ_OK, or the close code of the first hostile frame
    // (the reader then refuses further bytes).
    u32 Feed(u8* pData, u32 dwLen, WEBSOCKET_FRAME_CB fnFrame, void* pUser);

    // The bytes are whole UTF-8 (RFC 3629).
    static BOOL IsUtf8(const u8* p, u32 dwLen);

private:
    u32  CheckHeader(u32 dwPayloadLen);
    u32  Deliver(u8* pFrame, u32 dwFrameLen, WEBSOCKET_FRAME_CB fnFrame, void* pUser, BOOL* pbStop);
    BOOL CheckUtf8(const u8* p, u32 dwLen, BOOL bFinal);

    BOOL m_bExpectMasked;
    i32  m_iHandle;
    u32  m_dwMaxPackLen;
    u8   m_byHead[16];
    u32  m_dwHeadHave;
    u32  m_dwHeaderLen;
    u8*  m_pMsg;          // header and payload of a frame split over reads
    u32  m_dwMsgHave;
    u32  m_dwFrameLen;
    BOOL m_bInMessage;    // a fragmented data message is open
    BOOL m_bTextMessage;
    u32  m_dwUtf8State;
    u32  m_dwFailed;
};
