// WebSocket base framing (RFC 6455 section 5.2): building a frame, reading a
// frame header, taking a received frame apart.
#pragma once

#include "zem_types.h"

#define WEBSOCKET_OP_CONTINUATION  0
#define WEBSOCKET_OP_TEXT          1
#define WEBSOCKET_OP_BINARY        2
#define WEBSOCKET_OP_CLOSE         8
#define WEBSOCKET_OP_PING          9
#define WEBSOCKET_OP_PONG          10

#define WEBSOCKET_MAX_HEADER_LEN   14
#define WEBSOCKET_BAD_LENGTH       0xFFFFFFFFu

class CWebsocketMsgFormat
{
public:
    // A new frame (free with Pellum_DelArray) and its length in *pdwFrameLen;
    // NULL with last error 41 when it cannot be allocated.
    static u8* FormatMessageSend(i32 iHandle, u32 dwFin, BOOL bMask, i32 iOpcode, u32 dwPayloadLen,
                                 const void* pPayload, u32* pdwFrameLen);
    // Payload length of the frame whose first dwHave bytes are at pHead, and
    // its header length; WEBSOCKET_BAD_LENGTH when the header is unusable.
    static u32 GetMsgLenFromHead(const u8* pHead, u32 dwHave, u32* pdwHeaderLen);
    // FIN bit and opcode of a whole frame; a masked payload is unmasked in place.
    static void UnmaskMessage(i32 iHandle, u32 dwFrameLen, u32 dwHeaderLen, u8* pFrame, u32* pdwOpcode, u32* pdwFin);

    static BOOL TestBit(u8 byValue, u32 dwBit) { return (byValue >> dwBit) & 1; }
    static u8   SetBit(u8 byValue, u32 dwBit) { return (u8)(byValue | (1u << dwBit)); }
    static u16  ReadBig16(const u8* p) { return (u16)((p[0] << 8) | p[1]); }
    static u64  ReadBig64(const u8* p);
    static void WriteBig16(u8* p, u16 wValue);
    static void WriteBig32(u8* p, u32 dwValue);
    static void WriteBig64(u8* p, u64 qwValue);
    // Byte i of the buffer XORed with key byte i mod 4, counting from dwOffset.
    static void XorWithKey(u8* pData, u32 dwLen, const u8 byKey[4], u32 dwOffset = 0);
    // A masking key from the runtime's seeded generator.
    static u32  NewMaskKey();
};
