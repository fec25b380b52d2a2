// Stand-in KVT packet-quality library (libRIRod.so): the entry points the
// KVT wrapper binds, with pass-through protection, statistics, receiver
// reports and information records.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt/kvt_lib_api.h"

#define KVT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int      kMaxInstances = 64;
constexpr uint32_t kReportEvery = 20;        // RTP packets per receiver report
constexpr uint32_t kSendInfoEvery = 50;      // RTP packets per sending-side information record
constexpr uint32_t kCompressPercent = 100;   // compression figure of the sending side
constexpr size_t   kSdpMax = 16384;
constexpr size_t   kPathMax = 260;
constexpr uint8_t  kRtcpSr = 200;
constexpr uint8_t  kRtcpRr = 201;
constexpr uint8_t  kRtcpRtpfb = 205;
constexpr uint8_t  kRtcpPsfb = 206;

struct Media
{
    KVT_STAT stat;
    bool     bSeqValid;
    uint16_t wLastSeq;
};

struct Instance
{
    bool        bUsed;
    bool        bStarted;
    int32_t     iType;
    KVT_DATA_CB fnData;
    void*       pDataUser;
    KVT_DATA_CB fnInfo;
    void*       pInfoUser;
    uint32_t    dwProtectType;
    char        szSdp[kSdpMax + 1];
    uint32_t    dwSettings[5][4];   // the last values of the five setters
    Media       media[2];           // KVT_MEDIA_VIDEO, KVT_MEDIA_AUDIO
};

std::mutex  g_Mutex;
Instance    g_Instances[kMaxInstances];
KVT_LOG_CB  g_fnLog = nullptr;
void*       g_pLogUser = nullptr;
char        g_szLogFile[kPathMax];
int         g_iFailStops = 0;   // test hook: this many KVT_Stop calls fail
// Test hook: the next call of a named entry point returns this result.
struct ScriptedResult
{
    char    szName[32];
    int32_t iResult;
};
ScriptedResult g_Scripted[16];
char        g_szVersion[128] = "V1.3.0 build 20260101";

// TRUE (and the result) when a result was scripted for this entry point.
bool TakeScripted(const char* pName, int32_t* pResult)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (ScriptedResult& r : g_Scripted)
    {
        if (r.szName[0] != '\0' && strcmp(r.szName, pName) == 0)
        {
            *pResult = r.iResult;
            r.szName[0] = '\0';
            return true;
        }
    }
    return false;
}

// One call out of the library, made after the table lock is released.
struct Outgoing
{
    KVT_DATA_CB fn;
    void*       pUser;
    int32_t     iType;
    uint8_t     byData[64];
    uint32_t    dwLen;
};

void Log(int32_t iLevel, const char* pText)
{
    KVT_LOG_CB fn;
    void* pUser;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        fn = g_fnLog;
        pUser = g_pLogUser;
    }
    if (fn != nullptr)
        fn(iLevel, pText, pUser);
}

Instance* Find(int32_t iHandle)
{
    if (iHandle < 0 || iHandle >= kMaxInstances || !g_Instances[iHandle].bUsed)
        return nullptr;
    return &g_Instances[iHandle];
}

// One of an instance's callbacks and the user pointer that goes with it.
int32_t SetCallBack(int32_t iHandle, KVT_DATA_CB Instance::*pFn, void* Instance::*pUserField, KVT_DATA_CB fnCallBack,
                    void* pUser)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    p->*pFn = fnCallBack;
    p->*pUserField = pUser;
    return KVT_OK;
}

void PutU32BE(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t GetU32BE(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

int MediaOfType(int32_t iDataType)
{
    return (iDataType == KVT_DATA_AUDIO_RTP || iDataType == KVT_DATA_AUDIO_RTCP) ? KVT_MEDIA_AUDIO : KVT_MEDIA_VIDEO;
}

// Receiver report on the stream of one media (RFC 3550 layout, one block).
uint32_t BuildReceiverReport(int32_t iHandle, const Media& m, uint8_t* pOut)
{
    memset(pOut, 0, 32);
    pOut[0] = 0x81;
    pOut[1] = kRtcpRr;
    pOut[3] = 7;
    PutU32BE(pOut + 4, 0x4B565400u | (uint32_t)iHandle);
    PutU32BE(pOut + 8, m.stat.dwSsrc);
    pOut[12] = m.stat.byLossPercent;
    PutU32BE(pOut + 12, (GetU32BE(pOut + 12) & 0xFF000000u) | (m.stat.dwLostPackets & 0xFFFFFFu));
    PutU32BE(pOut + 16, m.stat.dwHighestSeq);
    return 32;
}

void CountLoss(Media& m, uint16_t wSeq)
{
    if (m.bSeqValid)
    {
        uint16_t wGap = (uint16_t)(wSeq - m.wLastSeq);
        if (wGap > 1 && wGap < 0x8000)
            m.stat.dwLostPackets += wGap - 1u;
        if (wGap == 0 || wGap >= 0x8000)
            return;   // repeated or late: the highest number stays
    }
    m.bSeqValid = true;
    m.wLastSeq = wSeq;
    m.stat.dwHighestSeq = wSeq;
    uint32_t dwExpected = m.stat.dwInPackets + m.stat.dwLostPackets;
    m.stat.byLossPercent = dwExpected == 0 ? 0 : (uint8_t)((m.stat.dwLostPackets * 100u) / dwExpected);
}

// Work of one input under the lock; the calls out are collected in pOut.
int32_t Input(Instance& inst, int32_t iHandle, int32_t iDataType, uint8_t* pData, uint32_t dwLen, Outgoing* pOut,
              int& nOut)
{
    int iMedia = MediaOfType(iDataType);
    Media& m = inst.media[iMedia];
    bool bRtp = iDataType == KVT_DATA_VIDEO_RTP || iDataType == KVT_DATA_AUDIO_RTP;
    bool bRtcp = iDataType == KVT_DATA_VIDEO_RTCP || iDataType == KVT_DATA_AUDIO_RTCP;
    if (!bRtp && !bRtcp)
        return KVT_ERR_UNSUPPORTED;
    if (bRtp && dwLen < 12)
        return KVT_ERR_PARAM;
    if (bRtcp)
    {
        uint8_t byPt = dwLen >= 2 ? pData[1] : 0;
        bool bFeedback = byPt == kRtcpRr || byPt == kRtcpRtpfb || byPt == kRtcpPsfb;
        if (inst.iType == KVT_TYPE_RECV || bFeedback)
        {
            m.stat.dwFeedbackIn++;
            return KVT_OK;   // taken in, nothing to put on the wire
        }
        (void)kRtcpSr;
        m.stat.dwOutPackets++;
        m.stat.dwOutBytes += dwLen;
        pOut[nOut++] = {inst.fnData, inst.pDataUser, iDataType, {}, 0};   // data passed separately
        return KVT_OK;
    }
    m.stat.dwInPackets++;
    m.stat.dwInBytes += dwLen;
    m.stat.dwSsrc = GetU32BE(pData + 8);
    m.stat.dwOutPackets++;
    m.stat.dwOutBytes += dwLen;
    pOut[nOut++] = {inst.fnData, inst.pDataUser, iDataType, {}, 0};
    if (inst.iType == KVT_TYPE_RECV)
    {
        CountLoss(m, (uint16_t)((pData[2] << 8) | pData[3]));
        if (m.stat.dwInPackets % kReportEvery == 0)
        {
            Outgoing& rr = pOut[nOut++];
            rr = {inst.fnData, inst.pDataUser, iMedia == KVT_MEDIA_AUDIO ? KVT_DATA_AUDIO_RTCP : KVT_DATA_VIDEO_RTCP,
                  {}, 0};
            rr.dwLen = BuildReceiverReport(iHandle, m, rr.byData);
            m.stat.dwFeedbackOut++;
            uint32_t dwInfo[KVT_INFO_WORDS] = {(uint32_t)iHandle, (uint32_t)iMedia, m.stat.dwInPackets,
                                               m.stat.dwLostPackets, m.stat.dwHighestSeq, 0, 0, 0};
            for (KVT_DATA_CB fn : {inst.fnData, inst.fnInfo})
            {
                if (fn == nullptr)
                    continue;
                Outgoing& info = pOut[nOut++];
                info = {fn, fn == inst.fnData ? inst.pDataUser : inst.pInfoUser, KVT_DATA_RECV_INFO, {}, sizeof(dwInfo)};
                memcpy(info.byData, dwInfo, sizeof(dwInfo));
            }
            m.stat.dwInfoRecords++;
        }
    }
    else if ((m.stat.dwInPackets - 1) % kSendInfoEvery == 0)
    {
        uint32_t dwInfo[KVT_INFO_WORDS] = {(uint32_t)iHandle, 0, (uint32_t)iMedia, kCompressPercent,
                                           m.stat.dwInPackets, m.stat.dwFeedbackIn, 0, 0};
        for (KVT_DATA_CB fn : {inst.fnData, inst.fnInfo})
        {
            if (fn == nullptr)
                continue;
            Outgoing& info = pOut[nOut++];
            info = {fn, fn == inst.fnData ? inst.pDataUser : inst.pInfoUser, KVT_DATA_SEND_INFO, {}, sizeof(dwInfo)};
            memcpy(info.byData, dwInfo, sizeof(dwInfo));
        }
        m.stat.dwInfoRecords++;
    }
    return KVT_OK;
}

// The repeats of the RTCP counters and the highest sequence number.
void Mirror(Media& m)
{
    m.stat.dwFeedbackIn2 = m.stat.dwFeedbackIn;
    m.stat.dwFeedbackOut2 = m.stat.dwFeedbackOut;
    m.stat.dwHighestSeq2 = m.stat.dwHighestSeq;
}

int32_t InputAndCall(int32_t iHandle, int32_t iDataType, uint8_t* pData, uint32_t dwLen)
{
    if (pData == nullptr || dwLen == 0)
        return KVT_ERR_PARAM;
    Outgoing out[6];
    int nOut = 0;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        Instance* p = Find(iHandle);
        if (p == nullptr)
            return KVT_ERR_HANDLE;
        if (!p->bStarted)
            return KVT_ERR_STATE;
        int32_t iRet = Input(*p, iHandle, iDataType, pData, dwLen, out, nOut);
        for (Media& m : p->media)
            Mirror(m);
        if (iRet != KVT_OK)
            return iRet;
    }
    for (int i = 0; i < nOut; ++i)
    {
        if (out[i].fn == nullptr)
            continue;
        if (out[i].dwLen == 0)
            out[i].fn(iHandle, out[i].iType, pData, dwLen, out[i].pUser);   // the packet itself
        else
            out[i].fn(iHandle, out[i].iType, out[i].byData, out[i].dwLen, out[i].pUser);
    }
    return KVT_OK;
}

int32_t Setter(int32_t iHandle, int iWhich, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    uint32_t* pValues = p->dwSettings[iWhich];
    pValues[0] = v1;
    pValues[1] = v2;
    pValues[2] = v3;
    pValues[3] = v4;
    return KVT_OK;
}

} // namespace

KVT_EXPORT int32_t KVT_Create(int32_t iType)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_Create", &iScripted))
        return iScripted;
    if (iType != KVT_TYPE_SEND && iType != KVT_TYPE_RECV)
        return -1;
    int32_t iHandle = -1;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (int32_t i = 0; i < kMaxInstances; ++i)
        {
            if (!g_Instances[i].bUsed)
            {
                memset(&g_Instances[i], 0, sizeof(g_Instances[i]));
                g_Instances[i].bUsed = true;
                g_Instances[i].iType = iType;
                g_Instances[i].media[KVT_MEDIA_VIDEO].stat.dwMedia = KVT_MEDIA_VIDEO;
                g_Instances[i].media[KVT_MEDIA_AUDIO].stat.dwMedia = KVT_MEDIA_AUDIO;
                for (Media& m : g_Instances[i].media)
                    m.stat.byType = (uint8_t)iType;
                iHandle = i;
                break;
            }
        }
    }
    char szLine[96];
    snprintf(szLine, sizeof(szLine), "kvt stand-in: instance %d created (%s)", iHandle,
             iType == KVT_TYPE_SEND ? "send" : "recv");
    Log(3, szLine);
    return iHandle;
}

KVT_EXPORT int32_t KVT_Destroy(int32_t iHandle)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_Destroy", &iScripted))
        return iScripted;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        Instance* p = Find(iHandle);
        if (p == nullptr)
            return KVT_ERR_HANDLE;
        p->bUsed = false;
        p->bStarted = false;
    }
    char szLine[64];
    snprintf(szLine, sizeof(szLine), "kvt stand-in: instance %d destroyed", iHandle);
    Log(3, szLine);
    return KVT_OK;
}

#ifndef KVT_STANDIN_NO_START
KVT_EXPORT int32_t KVT_Start(int32_t iHandle)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_Start", &iScripted))
        return iScripted;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    if (p->bStarted)
        return KVT_ERR_STATE;
    p->bStarted = true;
    for (Media& m : p->media)
        m.stat.byStarted = 1;
    return KVT_OK;
}

#endif

KVT_EXPORT int32_t KVT_Stop(int32_t iHandle)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_Stop", &iScripted))
        return iScripted;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    if (!p->bStarted || g_iFailStops > 0)
    {
        if (g_iFailStops > 0)
            --g_iFailStops;
        return KVT_ERR_STATE;
    }
    p->bStarted = false;
    for (Media& m : p->media)
        m.stat.byStarted = 0;
    return KVT_OK;
}

KVT_EXPORT int32_t KVT_RegisterDataCallBack(int32_t iHandle, KVT_DATA_CB fnCallBack, void* pUser)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_RegisterDataCallBack", &iScripted))
        return iScripted;
    return SetCallBack(iHandle, &Instance::fnData, &Instance::pDataUser, fnCallBack, pUser);
}

KVT_EXPORT int32_t KVT_RegisterDataInfoCallBack(int32_t iHandle, KVT_DATA_CB fnCallBack, void* pUser)
{
    return SetCallBack(iHandle, &Instance::fnInfo, &Instance::pInfoUser, fnCallBack, pUser);
}

KVT_EXPORT int32_t KVT_RegisterRecoveriedDataCallBack(int32_t iHandle, KVT_DATA_CB fnCallBack, void* pUser)
{
    return KVT_OK;
}

KVT_EXPORT int32_t KVT_RegisterLogCallBack(KVT_LOG_CB fnCallBack, void* pUser)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_fnLog = fnCallBack;
    g_pLogUser = pUser;
    return KVT_OK;
}

KVT_EXPORT int32_t KVT_SetParam(int32_t iHandle, KVT_PARAM* pParam)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_SetParam", &iScripted))
        return iScripted;
    if (pParam == nullptr)
        return KVT_ERR_PARAM;
    char szLine[160];
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        Instance* p = Find(iHandle);
        if (p == nullptr)
            return KVT_ERR_HANDLE;
        p->dwProtectType = pParam->dwProtectType;
        p->szSdp[0] = '\0';
        if (pParam->pSdp != nullptr)
        {
            size_t n = strnlen(pParam->pSdp, kSdpMax + 1);
            if (n > kSdpMax)
                return KVT_ERR_PARAM;
            memcpy(p->szSdp, pParam->pSdp, n);
            p->szSdp[n] = '\0';
        }
        snprintf(szLine, sizeof(szLine), "kvt stand-in: instance %d type %#x sdp (%zu) %.64s", iHandle,
                 p->dwProtectType, strlen(p->szSdp), p->szSdp);
    }
    Log(3, szLine);
    return KVT_OK;
}

#ifndef KVT_STANDIN_LITE
KVT_EXPORT int32_t KVT_InputData(int32_t iHandle, int32_t iDataType, uint8_t* pData, uint32_t dwLen)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_InputData", &iScripted))
        return iScripted;
    return InputAndCall(iHandle, iDataType, pData, dwLen);
}
#endif

// Raw media (the description is not read) is taken as video RTP.
KVT_EXPORT int32_t KVT_InputRawData(int32_t iHandle, uint8_t* pRawDesc, KVT_RAW_DATA* pData)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_InputRawData", &iScripted))
        return iScripted;
    if (pRawDesc == nullptr || pData == nullptr)
        return KVT_ERR_PARAM;
    return InputAndCall(iHandle, KVT_DATA_VIDEO_RTP, pData->pData, pData->dwLen);
}

KVT_EXPORT int32_t KVT_GetStat(int32_t iHandle, int32_t iMedia, KVT_STAT* pStat)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_GetStat", &iScripted))
        return iScripted;
    if (pStat == nullptr || (iMedia != KVT_MEDIA_VIDEO && iMedia != KVT_MEDIA_AUDIO))
        return KVT_ERR_PARAM;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    memcpy(pStat, &p->media[iMedia].stat, sizeof(KVT_STAT));
    return KVT_OK;
}

KVT_EXPORT int32_t KVT_SetLogFile(const char* pPath)
{
    if (pPath == nullptr || strnlen(pPath, kPathMax) >= kPathMax)
        return KVT_ERR_PARAM;
    std::lock_guard<std::mutex> lock(g_Mutex);
    memcpy(g_szLogFile, pPath, strlen(pPath) + 1);
    return KVT_OK;
}

KVT_EXPORT int32_t KVT_SetMediaSrcID(int32_t iHandle, uint32_t v1, uint32_t v2)
{
    return Setter(iHandle, 0, v1, v2, 0, 0);
}

KVT_EXPORT int32_t KVT_SetMinMaxBitrate(int32_t iHandle, uint32_t v1, uint32_t v2, uint32_t v3)
{
    return Setter(iHandle, 1, v1, v2, v3, 0);
}

#ifndef KVT_STANDIN_LITE
KVT_EXPORT int32_t KVT_SetMediaDelay(int32_t iHandle, uint32_t v1, uint32_t v2)
{
    return Setter(iHandle, 2, v1, v2, 0, 0);
}
#endif

KVT_EXPORT int32_t KVT_SetMediaNTPTimeAndTimeStamp(int32_t iHandle, uint32_t v1, uint32_t v2, uint32_t v3,
                                                    uint32_t v4)
{
    return Setter(iHandle, 3, v1, v2, v3, v4);
}

KVT_EXPORT int32_t KVT_SetState(int32_t iHandle, uint32_t v1, uint32_t v2)
{
    return Setter(iHandle, 4, v1, v2, 0, 0);
}

// Not bound by the wrapper: reads what a session handed over (tests).
KVT_EXPORT int32_t KVT_StandinGetSdp(int32_t iHandle, char* pOut, uint32_t dwSize)
{
    if (pOut == nullptr || dwSize == 0)
        return KVT_ERR_PARAM;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Instance* p = Find(iHandle);
    if (p == nullptr)
        return KVT_ERR_HANDLE;
    snprintf(pOut, dwSize, "%s", p->szSdp);
    return KVT_OK;
}

// Not bound by the wrapper: the next iCount calls of KVT_Stop fail (tests).
KVT_EXPORT void KVT_StandinFailStops(int32_t iCount)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_iFailStops = iCount;
}

KVT_EXPORT int32_t KVT_SetNotifyParam(int32_t iHandle, void* pParam)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_SetNotifyParam", &iScripted))
        return iScripted;
    (void)pParam;
    std::lock_guard<std::mutex> lock(g_Mutex);
    return Find(iHandle) != nullptr ? KVT_OK : KVT_ERR_HANDLE;
}

KVT_EXPORT int32_t KVT_GetVersion(char* pBuf, uint32_t dwSize)
{
    int32_t iScripted = 0;
    if (TakeScripted("KVT_GetVersion", &iScripted))
        return iScripted;
    if (pBuf == nullptr || dwSize == 0)
        return KVT_ERR_PARAM;
    std::lock_guard<std::mutex> lock(g_Mutex);
    snprintf(pBuf, dwSize, "%s", g_szVersion);
    return KVT_OK;
}

// Not bound by the wrapper (tests): the next call of the entry point pName
// returns iResult; pName NULL clears every scripted result.
KVT_EXPORT int32_t KVT_StandinScriptResult(const char* pName, int32_t iResult)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (pName == nullptr)
    {
        memset(g_Scripted, 0, sizeof(g_Scripted));
        return KVT_OK;
    }
    for (ScriptedResult& r : g_Scripted)
    {
        if (r.szName[0] == '\0')
        {
            snprintf(r.szName, sizeof(r.szName), "%s", pName);
            r.iResult = iResult;
            return KVT_OK;
        }
    }
    return KVT_ERR_PARAM;
}

// Not bound by the wrapper (tests): the text KVT_GetVersion gives.
KVT_EXPORT void KVT_StandinSetVersion(const char* pText)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    snprintf(g_szVersion, sizeof(g_szVersion), "%s", pText != nullptr ? pText : "");
}
