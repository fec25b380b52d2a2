// WebSocket base framing (RFC 6455 section 5.2).
#include "common/websocket_msg_format.h"

#include <cstring>

#include "core_errors.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"

// Builds the value from the top byte down: each round moves what is there up 8 bits and puts the
// next byte at the bottom. The cast-free shift relies on qwValue being 64 bits wide, and p must
// have 8 readable bytes.
u64 CWebsocketMsgFormat::ReadBig64(const u8* p)
{
    u64 qwValue = 0;
    for (u32 i = 0; i < 8; ++i) qwValue = (qwValue << 8) | p[i];
    return qwValue;
}

void CWebsocketMsgFormat::WriteBig16(u8* p, u16 wValue)
{
    p[0] = (u8)(wValue >> 8);
    p[1] = (u8)wValue;
}

void CWebsocketMsgFormat::WriteBig32(u8* p, u32 dwValue)
{
    // The shift falls 24, 16, 8, 0, so the top byte comes first whatever the host's byte order:
    // 0x01020304 is stored as 01 02 03 04.
    for (u32 i = 0; i < 4; ++i) p[i] = (u8)(dwValue >> (24 - 8 * i));
}

void CWebsocketMsgFormat::WriteBig64(u8* p, u64 qwValue)
{
    for (u32 i = 0; i < 8; ++i) p[i] = (u8)(qwValue >> (56 - 8 * i));
}

void CWebsocketMsgFormat::XorWithKey(u8* pData, u32 dwLen, const u8 byKey[4], u32 dwOffset)
{
    // i counts buffer bytes while dwOffset + i picks the key byte. With dwOffset 3, one byte is
    // XORed with byKey[3] here, and the word loop then starts at byKey[0].
    u32 i = 0;
    // Word at a time once the key lines up with the buffer.
    while (i < dwLen && ((dwOffset + i) & 3) != 0) {
        pData[i] ^= byKey[(dwOffset + i) & 3];
        ++i;
    }
    u32 dwKey;
    memcpy(&dwKey, byKey, 4);
    // Both halves hold the same four key bytes, so the word in memory is the key twice over on
    // either byte order. The memcpy calls let pData have any alignment.
    u64 qwKey = ((u64)dwKey << 32) | dwKey;
    for (; i + 8 <= dwLen; i += 8) {
        u64 qw;
        memcpy(&qw, pData + i, 8);
        qw ^= qwKey;
        memcpy(pData + i, &qw, 8);
    }
    for (; i < dwLen; ++i) pData[i] ^= byKey[(dwOffset + i) & 3];
}

u32 CWebsocketMsgFormat::NewMaskKey()
{
    // The generator gives 15 bits a call.
    return (Pellum_GetRandom(0) << 17) ^ (Pellum_GetRandom(0) << 2) ^ Pellum_GetRandom(0);
}

u8* CWebsocketMsgFormat::FormatMessageSend(i32 iHandle, u32 dwFin, BOOL bMask, i32 iOpcode, u32 dwPayloadLen,
                                           const void* pPayload, u32* pdwFrameLen)
{
    u8 byHead[WEBSOCKET_MAX_HEADER_LEN] = {0};
    u8 byKey[4] = {0};
    if (dwFin == 1) byHead[0] = SetBit(byHead[0], 7);
    if (bMask) {
        byHead[1] = SetBit(byHead[1], 7);
        WriteBig32(byKey, NewMaskKey());
    }
    if (iOpcode > 0) byHead[0] |= (u8)(iOpcode & 0x0F);
    u32 dwHeaderLen = 2;
    // The shortest length form that fits is used. A payload of 300 bytes gives code 126 and the
    // bytes 01 2C, a header of 4 bytes, or 8 once the mask key is added.
    if (dwPayloadLen < 126) {
        byHead[1] |= (u8)dwPayloadLen;
    } else if (dwPayloadLen <= 0xFFFF) {
        byHead[1] |= 126;
        WriteBig16(byHead + 2, (u16)dwPayloadLen);
        dwHeaderLen = 4;
    } else {
        byHead[1] |= 127;
        WriteBig64(byHead + 2, dwPayloadLen);
        dwHeaderLen = 10;
    }
    // The sum is made in 64 bits so that a payload near 4 GB fails the check instead of wrapping
    // to a small allocation. The 4 extra bytes hold the mask key; in an unmasked frame they stay
    // behind the payload, are zeroed below and are not counted in *pdwFrameLen.
    u64 qwAlloc = (u64)dwPayloadLen + dwHeaderLen + 4;
    u8* pFrame = qwAlloc <= 0xFFFFFFFFull ? (u8*)Pellum_NewArray((u32)qwAlloc) : nullptr;
    if (pFrame == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CWebsocketMsgFormat::FormatMessageSend, Pellum_NewArray Failed, length[%d], iHeader_size[%d]",
                  iHandle, dwPayloadLen, dwHeaderLen);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return nullptr;
    }
    memcpy(pFrame, byHead, dwHeaderLen);
    if (bMask) {
        memcpy(pFrame + dwHeaderLen, byKey, 4);
        dwHeaderLen += 4;
    }
    if (dwPayloadLen != 0 && pPayload != nullptr) {
        memcpy(pFrame + dwHeaderLen, pPayload, dwPayloadLen);
        if (bMask) XorWithKey(pFrame + dwHeaderLen, dwPayloadLen, byKey);
    } else if (dwPayloadLen != 0) {
        memset(pFrame + dwHeaderLen, 0, dwPayloadLen);
    }
    memset(pFrame + dwHeaderLen + dwPayloadLen, 0, (u32)qwAlloc - dwHeaderLen - dwPayloadLen);
    if (pdwFrameLen) *pdwFrameLen = dwPayloadLen + dwHeaderLen;
    return pFrame;
}

u32 CWebsocketMsgFormat::GetMsgLenFromHead(const u8* pHead, u32 dwHave, u32* pdwHeaderLen)
{
    if (pHead == nullptr || dwHave < 2) {
        return WEBSOCKET_BAD_LENGTH;
    }
    u32 dwHeaderLen = 2;
    u32 dwCode = pHead[1] & 0x7F;
    u32 dwLen = dwCode;
    if (dwCode == 126) {
        if (dwHave < 4) return WEBSOCKET_BAD_LENGTH;
        dwHeaderLen = 4;
        dwLen = ReadBig16(pHead + 2);
    } else if (dwCode == 127) {
        if (dwHave < 10) return WEBSOCKET_BAD_LENGTH;
        dwHeaderLen = 10;
        u64 qwLen = ReadBig64(pHead + 2);
        // The largest length let through is 0xFFFFFFF5, so a valid result can never be mistaken
        // for WEBSOCKET_BAD_LENGTH.
        if (qwLen > 0xFFFFFFFFull - dwHeaderLen) {
            return WEBSOCKET_BAD_LENGTH;
        }
        dwLen = (u32)qwLen;
    }
    // The mask key adds 4 to the header length, but dwHave is not checked for it: a caller must
    // have *pdwHeaderLen bytes before it reads the key.
    if (TestBit(pHead[1], 7)) dwHeaderLen += 4;
    if (pdwHeaderLen) *pdwHeaderLen = dwHeaderLen;
    return dwLen;
}

// Expects dwHeaderLen as GetMsgLenFromHead gives it, key included. The mask bit is left set, so a
// second call on the same frame would XOR the payload back to its masked form. A null or too short
// frame leaves the outputs untouched.
void CWebsocketMsgFormat::UnmaskMessage(i32 iHandle, u32 dwFrameLen, u32 dwHeaderLen, u8* pFrame, u32* pdwOpcode,
                                        u32* pdwFin)
{
    (void)iHandle;
    if (pFrame == nullptr || dwFrameLen < 2) {
        return;
    }
    if (pdwFin) *pdwFin = TestBit(pFrame[0], 7);
    if (pdwOpcode) *pdwOpcode = pFrame[0] & 0x0F;
    // Control frames are unmasked too: a close code and a ping's payload are
    // read (and echoed) as sent.
    if (TestBit(pFrame[1], 7) && dwHeaderLen >= 6 && dwFrameLen > dwHeaderLen) {
        XorWithKey(pFrame + dwHeaderLen, dwFrameLen - dwHeaderLen, pFrame + dwHeaderLen - 4);
    }
}
