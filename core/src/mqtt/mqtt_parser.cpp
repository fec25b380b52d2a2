// MQTT 3.1.1 frame assembly and packet parsing.
#include "mqtt/mqtt_parser.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core_errors.h"
#include "log_write.h"
#include "zem_string.h"

namespace Ostrix {

namespace {

// First allocation of a frame's storage; it doubles as bytes arrive.
const u32 MQTT_FRAME_FIRST_STORAGE = 4096;

u16 ReadU16(const u8* p)
{
    return (u16)((p[0] << 8) | p[1]);
}

const u8* Cursor(const CBuffer* pBuf)
{
    return pBuf->GetBuffer() + pBuf->GetOffset();
}

} // namespace

CMqttParser::CMqttParser(i32 iIndex)
    : m_dwNeedToRecv(0), m_dwHeadCount(0), m_iIndex(iIndex), m_pData(nullptr), m_dwFrameLen(0),
      m_dwFrameLimit(MQTT_FRAME_LIMIT_CONNECTING)
{
    memset(m_byHead, 0, sizeof(m_byHead));
    memset(m_szUserName, 0, sizeof(m_szUserName));
}

CMqttParser::~CMqttParser()
{
    delete m_pData;
    m_pData = nullptr;
}

void CMqttParser::DropPartialFrame()
{
    delete m_pData;
    m_pData = nullptr;
    memset(m_byHead, 0, sizeof(m_byHead));
    m_dwHeadCount = 0;
    m_dwNeedToRecv = 0;
    m_dwFrameLen = 0;
}

void CMqttParser::Reset()
{
    DropPartialFrame();
    m_FrameQueue.Clear();
}

BOOL CMqttParser::DecodeRemainingLength(u32* pRemain, u32* pHeadLen)
{
    if (m_dwHeadCount < 2)
        return FALSE;
    u32 dwValue = 0;
    for (u32 i = 1; i < m_dwHeadCount && i <= 4; i++)
    {
        dwValue += (u32)(m_byHead[i] & 127) << (7 * (i - 1));
        if ((m_byHead[i] & 128) == 0)
        {
            *pRemain = dwValue;
            *pHeadLen = i + 1;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CMqttParser::ParseByteStream(const u8* pData, u32 dwLen)
{
    u32 dwPos = 0;
    while (dwPos < dwLen)
    {
        while (m_dwNeedToRecv == 0 && m_dwHeadCount < 5 && dwPos < dwLen)
        {
            const u8 byLast = pData[dwPos++];
            m_byHead[m_dwHeadCount++] = byLast;
            // The header ends at the first length byte without the
            // continuation bit; the length is decoded there only.
            u32 dwRemain = 0;
            u32 dwHeadLen = 0;
            if (m_dwHeadCount < 2 || (byLast & 128) != 0 || !DecodeRemainingLength(&dwRemain, &dwHeadLen))
            {
                if (m_dwHeadCount == 5)
                {
                    Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParseByteStream, Invalid remaining length", m_iIndex);
                    DropPartialFrame();
                    Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                    return FALSE;
                }
                continue;
            }
            u32 dwFrameLen = dwRemain + dwHeadLen;
            if (dwFrameLen > m_dwFrameLimit)
            {
                Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParseByteStream, Frame too long, iFrameLen[%u], dwLimit[%u]",
                          m_iIndex, dwFrameLen, m_dwFrameLimit);
                DropPartialFrame();
                Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
                return FALSE;
            }
            u32 dwFirst = dwFrameLen < MQTT_FRAME_FIRST_STORAGE ? dwFrameLen : MQTT_FRAME_FIRST_STORAGE;
            m_pData = new (std::nothrow) CBuffer(dwFirst);
            if (m_pData == nullptr || !m_pData->IsValid())
            {
                Log_Write(LOG_LEVEL_ERR,
                          "[%d]CMqttParser::ParseByteStream, new m_pData Failed, m_dwNeedToRecv[%d], iFrameLen[%d]",
                          m_iIndex, m_dwNeedToRecv, (i32)dwFrameLen);
                DropPartialFrame();
                Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                return FALSE;
            }
            m_pData->Append(m_byHead, m_dwHeadCount);
            m_dwFrameLen = dwFrameLen;
            m_dwNeedToRecv = dwFrameLen - m_dwHeadCount;
            break;
        }
        if (m_dwNeedToRecv > 0 && dwPos < dwLen)
        {
            u32 dwTake = dwLen - dwPos < m_dwNeedToRecv ? dwLen - dwPos : m_dwNeedToRecv;
            u32 dwWant = m_pData->GetDataLen() + dwTake;
            if (dwWant > m_pData->GetSize())
            {
                u64 qwSize = (u64)m_pData->GetSize() * 2;
                if (qwSize < dwWant)
                    qwSize = dwWant;
                if (qwSize > m_dwFrameLen)
                    qwSize = m_dwFrameLen;
                if (!m_pData->Grow((u32)qwSize))
                {
                    Log_Write(LOG_LEVEL_ERR,
                              "[%d]CMqttParser::ParseByteStream, new m_pData Failed, m_dwNeedToRecv[%d], iFrameLen[%d]",
                              m_iIndex, m_dwNeedToRecv, (i32)m_dwFrameLen);
                    DropPartialFrame();
                    Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
                    return FALSE;
                }
            }
            m_pData->Append(pData + dwPos, dwTake);
            dwPos += dwTake;
            m_dwNeedToRecv -= dwTake;
        }
        if (m_dwNeedToRecv == 0 && m_pData != nullptr)
        {
            m_FrameQueue.Enqueue(m_pData, m_dwHeadCount);
            m_pData = nullptr;
            memset(m_byHead, 0, sizeof(m_byHead));
            m_dwHeadCount = 0;
            m_dwFrameLen = 0;
        }
    }
    return TRUE;
}

MqttFrame CMqttParser::GetFrame()
{
    MqttFrame struFrame;
    memset(&struFrame, 0, sizeof(struFrame));
    struFrame.pBuffer = m_FrameQueue.Dequeue(&struFrame.dwHeadLen);
    return struFrame;
}

i32 CMqttParser::CheckProtocolName(const MqttFrame& struFrame)
{
    const CBuffer* pBuf = struFrame.pBuffer;
    if (pBuf != nullptr && pBuf->IsValid() && pBuf->GetDataLen() >= struFrame.dwHeadLen + 10 &&
        memcmp(pBuf->GetBuffer() + struFrame.dwHeadLen + 2, "MQTT", 4) == 0)
        return 1;
    return 2;
}

i32 CMqttParser::GetConnectProtocol(const MqttFrame& struFrame)
{
    if (struFrame.pBuffer == nullptr || !struFrame.pBuffer->IsValid() || struFrame.GetMsgType() != MQTT_MSG_CONNECT)
        return 0;
    return (struFrame.pBuffer->GetBuffer()[0] & 0x08) == 0 ? 1 : 2;
}

BOOL CMqttParser::ReadLength(const u8* p, u16* pLength, u32 dwRemain)
{
    if (p == nullptr || pLength == nullptr)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ReadLength, Invalid pMsg[0x%lX], pLength[0x%lX]", m_iIndex,
                  LogPtr(p), LogPtr(pLength));
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (dwRemain < 2)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ReadLength, Invalid package dwRemainLen[%d]", m_iIndex, dwRemain);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    *pLength = ReadU16(p);
    if (*pLength > dwRemain - 2)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ReadLength, *pLength[%d] > dwRemainLen[%d]", m_iIndex, *pLength,
                  dwRemain - 2);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    return TRUE;
}

BOOL CMqttParser::CheckConnectFlag(const u8* pHead)
{
    u8 byFlags = pHead[7];
    if (byFlags & 0x01)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::CheckConnectFlag, Invalid byReserver[%d]", m_iIndex, byFlags & 1);
        return FALSE;
    }
    u8 byWillFlag = (byFlags >> 2) & 1;
    u8 byWillQos = (byFlags >> 3) & 3;
    u8 byWillRetain = (byFlags >> 5) & 1;
    BOOL bOk = byWillFlag ? (byWillRetain == 1 && byWillQos == 1) : (byWillRetain == 0 && byWillQos == 0);
    if (!bOk)
    {
        Log_Write(LOG_LEVEL_ERR,
                  "[%d]CMqttParser::CheckConnectFlag, Invalid Param, byWillFlag[%d], byWillRetain[%d], byWillQos[%d]",
                  m_iIndex, byWillFlag, byWillRetain, byWillQos);
        return FALSE;
    }
    return TRUE;
}

i32 CMqttParser::ParserConnectData(MqttFrame& struFrame)
{
    CBuffer* pBuf = struFrame.pBuffer;
    if (pBuf == nullptr || !pBuf->IsValid() || pBuf->GetDataLen() < struFrame.dwHeadLen + 10)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, pHead == NULL", m_iIndex);
        return -1;
    }
    pBuf->ResetOffset();
    pBuf->Skip(struFrame.dwHeadLen);
    const u8* pHead = Cursor(pBuf);
    i32 iResult = -1;
    u16 wLen = 0;
    u8 byFlags = pHead[7];
    if (pHead[6] != 4)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, Invalid byProtocolLevel[%d]", m_iIndex, pHead[6]);
        iResult = 1;
        goto done;
    }
    if (!CheckConnectFlag(pHead))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, CheckConnectFlag Failed", m_iIndex);
        goto done;
    }
    struFrame.wKeepAlive = ReadU16(pHead + 8);
    if (struFrame.wKeepAlive < 5 || struFrame.wKeepAlive > 600)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, Invalid wKeepAlive[%d]", m_iIndex,
                  struFrame.wKeepAlive);
        goto done;
    }
    pBuf->Skip(10);

    if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, ReadLength wClientIdLength Failed", m_iIndex);
        goto done;
    }
    pBuf->Skip(2);
    struFrame.dwField1Offset = pBuf->GetOffset();
    struFrame.dwField1Len = wLen < MQTT_CONNECT_FIELD_MAX ? wLen : MQTT_CONNECT_FIELD_MAX;
    if (wLen == 0 && (byFlags & 0x02) == 0)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, Invalid wClientIdLength[0], byCleanSession[0]",
                  m_iIndex);
        iResult = 11;
        goto done;
    }
    pBuf->Skip(wLen);

    if (byFlags & 0x04)
    {
        if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, ReadLength iWillTopicLength Failed", m_iIndex);
            goto done;
        }
        pBuf->Skip(2 + (u32)wLen);
        if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, ReadLength wWillMessageLength Failed",
                      m_iIndex);
            goto done;
        }
        pBuf->Skip(2);
        struFrame.dwField2Offset = pBuf->GetOffset();
        struFrame.dwField2Len = wLen;
        pBuf->Skip(wLen);
    }
    if (byFlags & 0x80)
    {
        if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, ReadLength wUserNameLength Failed", m_iIndex);
            goto done;
        }
        pBuf->Skip(2);
        struFrame.dwUserNameOffset = pBuf->GetOffset();
        struFrame.dwUserNameLen = wLen < MQTT_CONNECT_FIELD_MAX ? wLen : MQTT_CONNECT_FIELD_MAX;
        memset(m_szUserName, 0, sizeof(m_szUserName));
        memcpy(m_szUserName, Cursor(pBuf), struFrame.dwUserNameLen);
        if (struFrame.dwField1Len == 0)
        {
            struFrame.dwField1Offset = struFrame.dwUserNameOffset;
            struFrame.dwField1Len = struFrame.dwUserNameLen;
        }
        pBuf->Skip(wLen);
    }
    if (byFlags & 0x40)
    {
        if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserConnectData, ReadLength dwPasswordLength Failed", m_iIndex);
            goto done;
        }
        pBuf->Skip(2);
        struFrame.dwPasswordOffset = pBuf->GetOffset();
        struFrame.dwPasswordLen = wLen < MQTT_CONNECT_FIELD_MAX ? wLen : MQTT_CONNECT_FIELD_MAX;
        pBuf->Skip(wLen);
    }
    iResult = 0;
done:
    pBuf->ResetOffset();
    return iResult;
}

BOOL CMqttParser::ParsePackage(MqttFrame& struFrame)
{
    if (struFrame.pBuffer == nullptr || !struFrame.pBuffer->IsValid())
        return FALSE;
    u8 byType = struFrame.GetMsgType();
    BOOL bRet = FALSE;
    switch (byType)
    {
    case MQTT_MSG_PUBLISH: bRet = ParserPublish(struFrame); break;
    case MQTT_MSG_SUBSCRIBE: bRet = ParserSubscribe(struFrame); break;
    case MQTT_MSG_UNSUBSCRIBE: bRet = ParserUnSubscribe(struFrame); break;
    case MQTT_MSG_PINGREQ: bRet = ParserPingReq(struFrame); break;
    case MQTT_MSG_PINGRESP: bRet = TRUE; break;
    case MQTT_MSG_DISCONNECT: bRet = ParserDisconnect(struFrame); break;
    default:
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttServerSession::ParsePackage, Invalid byMsgType[%d]", m_iIndex, byType);
        return FALSE;
    }
    struFrame.pBuffer->ResetOffset();
    return bRet;
}

BOOL CMqttParser::ParserPublish(MqttFrame& struFrame)
{
    CBuffer* pBuf = struFrame.pBuffer;
    u8 byQos = struFrame.GetQos();
    u16 wLen = 0;
    pBuf->ResetOffset();
    pBuf->Skip(struFrame.dwHeadLen);
    if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserPublish, ReadLength wTopicLength Failed", m_iIndex);
        return FALSE;
    }
    if (wLen > 255)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserPublish, Invalid dwTopicLength[%d]", m_iIndex, wLen);
        return FALSE;
    }
    pBuf->Skip(2);
    struFrame.dwField1Offset = pBuf->GetOffset();
    struFrame.dwField1Len = wLen;
    pBuf->Skip(wLen);
    if (byQos > 0)
    {
        if (pBuf->GetRemain() < 2)
        {
            Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserPublish, Invalid Package without requested wMessageID",
                      m_iIndex);
            return FALSE;
        }
        struFrame.wMessageID = ReadU16(Cursor(pBuf));
        pBuf->Skip(2);
    }
    char szTopic[256];
    memcpy(szTopic, struFrame.GetField1(), wLen);
    szTopic[wLen] = '\0';
    Log_WriteTrace(5, "[%d]CMqttParser::ParserPublish, wMessageID[0x%X], szTopic[%s]", m_iIndex, struFrame.wMessageID,
                   szTopic);
    struFrame.dwField2Offset = pBuf->GetOffset();
    struFrame.dwField2Len = pBuf->GetRemain();
    pBuf->ResetOffset();
    return TRUE;
}

BOOL CMqttParser::ParserSubscribe(MqttFrame& struFrame)
{
    CBuffer* pBuf = struFrame.pBuffer;
    u16 wLen = 0;
    pBuf->ResetOffset();
    pBuf->Skip(struFrame.dwHeadLen);
    if (pBuf->GetRemain() < 2)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserUnSubscribe, Invalid Package without requested wMessageID",
                  m_iIndex);
        return FALSE;
    }
    struFrame.wMessageID = ReadU16(Cursor(pBuf));
    pBuf->Skip(2);
    if (!ReadLength(Cursor(pBuf), &wLen, pBuf->GetRemain()))
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserSubscribe, ReadLength wTopicFilterLength Failed", m_iIndex);
        return FALSE;
    }
    if (wLen >= 255)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserSubscribe, Invalid dwTopicLength[%d]", m_iIndex, wLen);
        return FALSE;
    }
    pBuf->Skip(2);
    struFrame.dwField1Offset = pBuf->GetOffset();
    struFrame.dwField1Len = wLen;
    pBuf->Skip(wLen);
    if (pBuf->GetRemain() < 1 || pBuf->GetByte(0) != 1)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserSubscribe, Invalid byQos[%d], dwTopicLength[%d]", m_iIndex,
                  pBuf->GetRemain() < 1 ? -1 : pBuf->GetByte(0), wLen);
        return FALSE;
    }
    char szTopic[256];
    memcpy(szTopic, struFrame.GetField1(), wLen);
    szTopic[wLen] = '\0';
    // The device-topic patterns are formatted bounded; the match decides nothing.
    char szPattern[32];
    snprintf(szPattern, sizeof(szPattern), "iot/%.25s/#", m_szUserName);
    BOOL bDeviceTopic = strncmp(szTopic, szPattern, strlen(szPattern)) == 0;
    snprintf(szPattern, sizeof(szPattern), "/%.28s/#", m_szUserName);
    bDeviceTopic = bDeviceTopic || strncmp(szTopic, szPattern, strlen(szPattern)) == 0;
    (void)bDeviceTopic;
    Log_WriteTrace(5, "[%d]CMqttParser::ParserSubscribe, szTopic[%s]", m_iIndex, szTopic);
    pBuf->ResetOffset();
    return TRUE;
}

BOOL CMqttParser::ParserUnSubscribe(MqttFrame& struFrame)
{
    CBuffer* pBuf = struFrame.pBuffer;
    pBuf->ResetOffset();
    pBuf->Skip(struFrame.dwHeadLen);
    if (pBuf->GetRemain() < 2)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserUnSubscribe, Invalid Package without requested wMessageID",
                  m_iIndex);
        return FALSE;
    }
    struFrame.wMessageID = ReadU16(Cursor(pBuf));
    pBuf->ResetOffset();
    return TRUE;
}

BOOL CMqttParser::ParserPingReq(MqttFrame& struFrame)
{
    u8 byHeader = struFrame.pBuffer->GetBuffer()[0];
    if (byHeader & 0x0F)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserPingReq, Invalid byMqttHeader[%d]", m_iIndex, byHeader);
        return FALSE;
    }
    struFrame.pBuffer->ResetOffset();
    return TRUE;
}

BOOL CMqttParser::ParserDisconnect(MqttFrame& struFrame)
{
    u8 byHeader = struFrame.pBuffer->GetBuffer()[0];
    if (byHeader & 0x0F)
    {
        Log_Write(LOG_LEVEL_ERR, "[%d]CMqttParser::ParserDisconnect, Invalid byMqttHeader[%d]", m_iIndex, byHeader);
        return FALSE;
    }
    Log_WriteTrace(5, "[%d]CMqttParser::ParserDisconnect", m_iIndex);
    struFrame.pBuffer->ResetOffset();
    return TRUE;
}

namespace {

// A length-counted field is no text: at most n of its bytes, up to a zero
// byte, then zeros up to n; no terminator when the bytes fill n.
void CopyCountedField(char* pDst, const u8* pField, u32 n)
{
    size_t k = pField != nullptr ? strnlen((const char*)pField, n) : 0;
    if (k > 0)
        memcpy(pDst, pField, k);
    memset(pDst + k, 0, n - k);
}

} // namespace

void CMqttParser::GetClientId(const MqttFrame& struFrame, char* pDst, u16 wMax)
{
    u32 n = struFrame.dwField1Len < wMax ? struFrame.dwField1Len : wMax;
    CopyCountedField(pDst, struFrame.GetField1(), n);
}

void CMqttParser::GetUserName(const MqttFrame& struFrame, char* pDst, u16 wMax)
{
    u32 n = struFrame.dwUserNameLen < wMax ? struFrame.dwUserNameLen : wMax;
    CopyCountedField(pDst, struFrame.GetUserName(), n);
}

void CMqttParser::GetPassword(const MqttFrame& struFrame, char* pDst, u16 wMax)
{
    u32 n = struFrame.dwPasswordLen < wMax ? struFrame.dwPasswordLen : wMax;
    CopyCountedField(pDst, struFrame.GetPassword(), n);
}

} // namespace Ostrix
