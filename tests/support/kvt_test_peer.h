// Two KVT transport sessions on loopback for the KVT tests: the host records,
// a callback that keeps what each session hands over, RTP packet builders.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QZLanyx.h"
#include "test_support.h"

namespace KvtTest {

// What the host callback of one session received.
struct Received
{
    std::mutex m;
    std::map<int, int> count;                        // by data type
    std::map<int, std::vector<std::string>> data;    // by data type
    std::vector<uint32_t> newSsrc;

    int Count(int iType)
    {
        std::lock_guard<std::mutex> lock(m);
        return count[iType];
    }
    std::vector<std::string> Data(int iType)
    {
        std::lock_guard<std::mutex> lock(m);
        return data[iType];
    }
};

inline void OnData(int iHandle, int iType, void* pData, uint32_t dwLen, void* pUser)
{
    auto* pRecv = (Received*)pUser;
    std::lock_guard<std::mutex> lock(pRecv->m);
    pRecv->count[iType]++;
    pRecv->data[iType].emplace_back((const char*)pData, dwLen);
    if (iType == LANYX_KVT_DATA_NEW_SSRC && dwLen == 4)
    {
        uint32_t dw;
        memcpy(&dw, pData, 4);
        pRecv->newSsrc.push_back(dw);
    }
}

// Log lines of the KVT library (process-wide).
inline std::mutex g_LogMutex;
inline std::vector<std::string> g_LogLines;

inline void OnLog(int iLevel, const char* pText, void* pUser)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    g_LogLines.emplace_back(pText);
    if (pUser != nullptr)
        g_LogLines.emplace_back("user pointer set");
}

inline bool LogHas(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_LogMutex);
    for (const auto& s : g_LogLines)
    {
        if (s.find(text) != std::string::npos)
            return true;
    }
    return false;
}

inline std::string Rtp(uint8_t byPt, uint16_t wSeq, uint32_t dwSsrc, size_t nPayload)
{
    std::string s(12 + nPayload, '\0');
    s[0] = (char)0x80;
    s[1] = (char)byPt;
    s[2] = (char)(wSeq >> 8);
    s[3] = (char)wSeq;
    s[8] = (char)(dwSsrc >> 24);
    s[9] = (char)(dwSsrc >> 16);
    s[10] = (char)(dwSsrc >> 8);
    s[11] = (char)dwSsrc;
    for (size_t i = 0; i < nPayload; ++i)
        s[12 + i] = (char)(wSeq + i);
    return s;
}

inline void SetEndpoints(LANYX_KVT_ENDPOINT* pEp, const char* pIP, const uint16_t* pwPorts)
{
    for (int i = 0; i < LANYX_KVT_ENDPOINTS; ++i)
    {
        strcpy(pEp[i].szIP, pIP);
        pEp[i].dwPort = pwPorts[i];
    }
}

// One session: its local ports, its records and what its host callback got.
struct Peer
{
    uint16_t wPorts[LANYX_KVT_ENDPOINTS] = {};
    Received recv;
    int iHandle = -1;
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=kvt\r\nm=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 96 99\r\n";

    Peer() { PickPorts(); }

    void PickPorts()
    {
        for (auto& w : wPorts)
            w = LanyxTest::UnusedLoopbackPort(SOCK_DGRAM);
    }

    // A port freed for this peer may be taken by another test before the
    // session binds it: a bind failure moves to fresh ports.
    int Start(const char* pIP = "127.0.0.1")
    {
        for (int iTry = 0; iTry < 4; ++iTry)
        {
            if (StartOnce(pIP) >= 0 || LANYX_GetLastError() != (uint32_t)TRANS_ERR_BIND)
                break;
            PickPorts();
        }
        return iHandle;
    }

    int StartOnce(const char* pIP = "127.0.0.1")
    {
        LANYX_KVT_SERVER_COND stCond;
        memset(&stCond, 0, sizeof(stCond));
        SetEndpoints(stCond.struEndpoint, pIP, wPorts);
        stCond.fnDataCallBack = &OnData;
        stCond.pUserData = &recv;
        stCond.pSdp = sdp.c_str();
        stCond.fnLogCallBack = &OnLog;
        iHandle = LANYX_KvtTransStart(&stCond);
        return iHandle;
    }

    BOOL SetParams()
    {
        LANYX_KVT_PARAM stParam;
        memset(&stParam, 0, sizeof(stParam));
        stParam.dwSize = sizeof(stParam);
        stParam.struSend.dwProtectType = 0x1B;
        stParam.struSend.bVideo = 1;
        stParam.struSend.bAudio = 1;
        stParam.struRecv.dwProtectType = 0x1F;
        stParam.struRecv.bVideo = 1;
        stParam.struRecv.bAudio = 1;
        return LANYX_KvtSetParams(iHandle, &stParam);
    }

    BOOL Connect(const Peer& other, const char* pIP = "127.0.0.1", const char* pSdp = nullptr)
    {
        LANYX_KVT_CONNECT_PARAM stConn;
        memset(&stConn, 0, sizeof(stConn));
        SetEndpoints(stConn.struEndpoint, pIP, other.wPorts);
        stConn.pSdp = pSdp != nullptr ? pSdp : sdp.c_str();
        return LANYX_KvtTransConnect(iHandle, &stConn);
    }

    BOOL Input(int iType, const std::string& pkt)
    {
        return LANYX_KvtTransInputData(iHandle, iType, (void*)pkt.data(), (uint32_t)pkt.size());
    }

    BOOL NoKvt(int iCmd, const std::string& pkt)
    {
        return LANYX_DataTransInputNoKvt(iHandle, iCmd, (void*)pkt.data(), (uint32_t)pkt.size());
    }

    static uint32_t U32(const LANYX_KVT_TRANS_STATE& st, size_t off)
    {
        uint32_t dw;
        memcpy(&dw, (const uint8_t*)&st + off, 4);
        return dw;
    }

    bool State(uint32_t dwWhich, LANYX_KVT_TRANS_STATE* pState)
    {
        memset(pState, 0, sizeof(*pState));
        pState->dwSize = sizeof(*pState);
        return LANYX_KvtTransGetStateEx(iHandle, pState, dwWhich) == TRUE;
    }
};

// Offsets in LANYX_KVT_TRANS_STATE of the stand-in's statistics.
constexpr size_t kAudioInPackets = 4;
constexpr size_t kAudioInBytes = 8;
constexpr size_t kAudioLost = 16;
constexpr size_t kAudioOutPackets = 24;
constexpr size_t kAudioFeedbackIn = 44;
constexpr size_t kAudioFeedbackOut = 48;
constexpr size_t kVideoInPackets = 140;
constexpr size_t kVideoInBytes = 144;
constexpr size_t kVideoLost = 152;
constexpr size_t kVideoOutPackets = 160;
constexpr size_t kVideoFeedbackIn = 168;
constexpr size_t kVideoFeedbackOut = 172;
constexpr size_t kVideoHighestSeq = 176;

} // namespace KvtTest
