// Calling interface of the KVT packet-quality library: the entry-point types,
// the parameter, statistics and raw-data records, the data types. Shared by
// the wrapper and the project's stand-in library.
#pragma once

#include <cstddef>
#include <cstdint>

#define KVT_TYPE_RECV           0   // KVT_Create: the receiving side
#define KVT_TYPE_SEND           1   // KVT_Create: the sending side
#define KVT_MEDIA_VIDEO         0   // KVT_GetStat
#define KVT_MEDIA_AUDIO         1

// Data types of the data callbacks and of KVT_InputData.
#define KVT_DATA_VIDEO_RTP      0
#define KVT_DATA_AUDIO_RTP      1
#define KVT_DATA_VIDEO_RTCP     3
#define KVT_DATA_AUDIO_RTCP     4
#define KVT_DATA_SEND_INFO      6
#define KVT_DATA_RECV_INFO      7

#define KVT_OK                  0
#define KVT_ERR_PARAM           ((int32_t)0x80000001)
#define KVT_ERR_HANDLE          ((int32_t)0x80000002)
#define KVT_ERR_STATE           ((int32_t)0x80000003)
#define KVT_ERR_MEMORY          ((int32_t)0x80000004)
#define KVT_ERR_UNSUPPORTED     ((int32_t)0x80000005)

#define KVT_STAT_LEN            264
#define KVT_RAW_DESC_LEN        112
#define KVT_INFO_WORDS          8

typedef void (*KVT_DATA_CB)(int32_t iHandle, int32_t iDataType, uint8_t* pData, uint32_t dwLen, void* pUser);
typedef void (*KVT_LOG_CB)(int32_t iLevel, const char* pText, void* pUser);

// Parameter record of KVT_SetParam (LP64 layout of the 276-byte record).
struct KVT_PARAM
{
    uint32_t dwRes0;
    uint32_t dwProtectType;
    uint32_t bVideo;
    uint32_t bAudio;
    uint32_t dwOne;
    const char* pSdp;
    uint32_t dwBitrateValid;
    uint32_t dwMinSendBitrate;
    uint32_t dwMaxSendBitrate;
    uint32_t dwValue24;
    uint8_t  byValue28;
    uint8_t  byValue29;
    uint8_t  byRes1[110];
    uint8_t  byValue140;
    uint8_t  byValue141;
    uint8_t  byValue142;
    uint8_t  byRes2;
    uint32_t dwValue144;
    uint32_t dwValue148;
    uint8_t  byRes3[112];
};
static_assert(offsetof(KVT_PARAM, pSdp) == 24, "pSdp (LP64)");
static_assert(offsetof(KVT_PARAM, byValue140) == 160, "byValue140 (LP64)");

// Statistics of one media of one instance (264 bytes).
struct KVT_STAT
{
    uint32_t dwMedia;           // 0 video, 1 audio
    uint32_t dwInPackets;       // RTP packets handed to the instance
    uint32_t dwInBytes;
    uint32_t dwLostPackets;     // receiving side: gaps in the RTP sequence
    uint8_t  byLossPercent;     // 16
    uint8_t  byStarted;         // 17
    uint8_t  byType;            // 18: KVT_TYPE_*
    uint8_t  byRes1[5];         // 19..23
    uint32_t dwOutPackets;      // 24: packets handed back through the data callback
    uint32_t dwOutBytes;        // 28
    uint32_t dwFeedbackIn;      // 32: RTCP packets taken in
    uint32_t dwFeedbackOut;     // 36: RTCP packets produced
    uint32_t dwHighestSeq;      // 40: receiving side: highest RTP sequence number seen
    uint32_t dwFeedbackIn2;     // 44..52: 32..40 again, where the audio state record takes them from
    uint32_t dwFeedbackOut2;
    uint32_t dwHighestSeq2;
    uint32_t dwInfoRecords;     // 56: information records reported
    uint32_t dwSsrc;            // 60: SSRC of the stream
    uint8_t  byRes2[200];
};
static_assert(sizeof(KVT_STAT) == KVT_STAT_LEN, "KVT_STAT");

// Second argument of KVT_InputRawData.
struct KVT_RAW_DATA
{
    uint8_t* pData;
    uint32_t dwLen;
};

typedef int32_t (*PFN_KVT_Create)(int32_t iType);
typedef int32_t (*PFN_KVT_Handle)(int32_t iHandle);
typedef int32_t (*PFN_KVT_RegisterCallBack)(int32_t iHandle, KVT_DATA_CB fnCallBack, void* pUser);
typedef int32_t (*PFN_KVT_InputData)(int32_t iHandle, int32_t iDataType, uint8_t* pData, uint32_t dwLen);
typedef int32_t (*PFN_KVT_InputRawData)(int32_t iHandle, uint8_t* pRawDesc, KVT_RAW_DATA* pData);
typedef int32_t (*PFN_KVT_SetParam)(int32_t iHandle, KVT_PARAM* pParam);
typedef int32_t (*PFN_KVT_GetStat)(int32_t iHandle, int32_t iMedia, KVT_STAT* pStat);
typedef int32_t (*PFN_KVT_SetLogFile)(const char* pPath);
typedef int32_t (*PFN_KVT_RegisterLogCallBack)(KVT_LOG_CB fnCallBack, void* pUser);
typedef int32_t (*PFN_KVT_Set2)(int32_t iHandle, uint32_t dwValue1, uint32_t dwValue2);
typedef int32_t (*PFN_KVT_Set3)(int32_t iHandle, uint32_t dwValue1, uint32_t dwValue2, uint32_t dwValue3);
typedef int32_t (*PFN_KVT_Set4)(int32_t iHandle, uint32_t dwValue1, uint32_t dwValue2, uint32_t dwValue3,
                                uint32_t dwValue4);
