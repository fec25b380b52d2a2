// Texts: bounded searches and sub-strings, MQTT message type names, the assert line.
#include <cstring>

#include "base/utils/core_utils.h"
#include "log_write.h"

const char* Utils_StrnStr(const char* pSrc, const char* pFind, u32 dwMax)
{
    if (pSrc == nullptr)
        return nullptr;
    if (pFind == nullptr || pFind[0] == '\0')
        return pSrc;
    size_t nSrc = strnlen(pSrc, dwMax);
    size_t nFind = strlen(pFind);
    if (nFind > nSrc)
        return nullptr;
    for (size_t i = 0; i + nFind <= nSrc; ++i)
    {
        if (memcmp(pSrc + i, pFind, nFind) == 0)
            return pSrc + i;
    }
    return nullptr;
}

BOOL Utils_GetSubString(const char* pSrc, u32 dwSrcLen, const char* pStart, const char* pEnd, char* pOut,
                        u32 dwOutSize)
{
    if (pSrc == nullptr || pOut == nullptr || (pStart == nullptr && pEnd == nullptr))
        return FALSE;
    size_t nSrc = strnlen(pSrc, dwSrcLen);
    const char* pBegin = pSrc;
    if (pStart != nullptr)
    {
        const char* pFound = Utils_StrnStr(pSrc, pStart, (u32)nSrc);
        if (pFound == nullptr)
            return FALSE;
        pBegin = pFound + strlen(pStart);
    }
    const char* pLimit = pSrc + nSrc;
    const char* pStop = pLimit;
    if (pEnd != nullptr)
    {
        const char* pFound = Utils_StrnStr(pBegin, pEnd, (u32)(pLimit - pBegin));
        if (pFound == nullptr)
            return FALSE;
        pStop = pFound;
    }
    size_t nPart = (size_t)(pStop - pBegin);
    if (nPart >= dwOutSize)
        return FALSE;
    memcpy(pOut, pBegin, nPart);
    pOut[nPart] = '\0';
    return TRUE;
}

const char* Utils_GetMqttMsgTypeName(i32 iType)
{
    switch (iType)
    {
    case 1: return "MSG_CONNECT";
    case 2: return "MSG_CONNACK";
    case 3: return "MSG_PUBLISH";
    case 4: return "MSG_PUBLISH_ACK";
    case 8: return "MSG_SUBSCRIBE";
    case 9: return "MSG_SUBSCRIBE_ACK";
    case 10: return "MSG_UNSUBSCRIBE";
    case 11: return "MSG_UNSUBSCRIBE_ACK";
    case 12: return "MSG_PINGREQ";
    case 13: return "MSG_PINGRSP";
    case 14: return "MSG_DISCONNECT";
    case 96: return "MSG_PRIVATE_SESSION_KEY_SEARCH";
    case 101: return "MSG_PRIVATE_ERROR";
    case 111: return "MSG_PRIVATE_INIT_AUTH_CONTEXT";
    default: return "NULL";
    }
}

void Utils_Assert()
{
    Log_Write(LOG_LEVEL_ERR, "Utils_Assert!");
}
