/* KVT transport family: one audio-and-video RTP stream to one peer over four
 * UDP endpoints, protected by the KVT packet-quality library (loaded at run
 * time from QZDependCom beside this library). Included by QZLanyx.h. */
#ifndef QZLANYX_KVT_H
#define QZLANYX_KVT_H

#include <stddef.h>
#include <stdint.h>

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#define LANYX_KVT_IP_LEN          128
#define LANYX_KVT_ENDPOINTS       4       /* audio RTP, audio RTCP, video RTP, video RTCP */
#define LANYX_KVT_SDP_MAX         16384   /* characters */
#define LANYX_KVT_LOG_PATH_MAX    255     /* characters */
#define LANYX_KVT_CHECK_PT_NUM    32

/* Data types of the host callback. */
#define LANYX_KVT_DATA_VIDEO_RTP   0
#define LANYX_KVT_DATA_AUDIO_RTP   1
#define LANYX_KVT_DATA_VIDEO_RTCP  3
#define LANYX_KVT_DATA_AUDIO_RTCP  4
#define LANYX_KVT_DATA_NEW_SSRC    5   /* 4 bytes: the received video stream's new SSRC */
#define LANYX_KVT_DATA_SEND_INFO   6
#define LANYX_KVT_DATA_RECV_INFO   7   /* 392-byte record */
#define LANYX_KVT_RECV_INFO_LEN    392

/* Host data callback: session handle, data type, data, length, user pointer. */
typedef void (*LANYX_KVT_DATA_CB)(int iHandle, int iDataType, void* pData, uint32_t dwLen, void* pUser);
/* Log callback handed to the KVT library: level, text, user pointer (NULL). */
typedef void (*LANYX_KVT_LOG_CB)(int iLevel, const char* pText, void* pUser);
/* Information callback handed to the KVT library: instance handle, data type
 * (6 or 7), record, length, user pointer (the library's). */
typedef void (*LANYX_KVT_INFO_CB)(int iKvtHandle, int iDataType, void* pData, uint32_t dwLen, void* pUser);

typedef struct tagLANYX_KVT_ENDPOINT
{
    char     szIP[LANYX_KVT_IP_LEN];
    uint32_t dwPort;   /* low 16 bits used */
} LANYX_KVT_ENDPOINT;

/* Argument of LANYX_KvtTransStart. */
typedef struct tagLANYX_KVT_SERVER_COND
{
    LANYX_KVT_ENDPOINT struEndpoint[LANYX_KVT_ENDPOINTS];   /* local endpoints */
    uint8_t  byRes1[32];
    LANYX_KVT_DATA_CB fnDataCallBack;
    void*    pUserData;
    const char* pSdp;          /* receiving instance, required */
    const char* pLogFilePath;  /* optional */
    LANYX_KVT_LOG_CB fnLogCallBack;  /* optional */
    uint8_t  byRes2[24];
} LANYX_KVT_SERVER_COND;

/* Argument of LANYX_KvtTransConnect. */
typedef struct tagLANYX_KVT_CONNECT_PARAM
{
    LANYX_KVT_ENDPOINT struEndpoint[LANYX_KVT_ENDPOINTS];   /* the peer's endpoints */
    uint8_t  byRes1[32];
    const char* pSdp;          /* sending instance, required */
    const char* pLogFilePath;  /* optional */
    uint8_t  byRes2[60];
} LANYX_KVT_CONNECT_PARAM;

/* Settings of one KVT instance. */
typedef struct tagLANYX_KVT_INSTANCE_PARAM
{
    uint32_t dwProtectType;
    uint32_t bVideo;
    uint32_t bAudio;
    uint32_t dwBitrateValid;   /* the next fields are used when above 0 */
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
    LANYX_KVT_INFO_CB fnInfoCallBack;
} LANYX_KVT_INSTANCE_PARAM;

/* Argument of LANYX_KvtSetParams; dwSize = sizeof(LANYX_KVT_PARAM). */
typedef struct tagLANYX_KVT_PARAM
{
    uint32_t dwSize;
    LANYX_KVT_INSTANCE_PARAM struSend;
    uint8_t  bySendRes[108];
    LANYX_KVT_INSTANCE_PARAM struRecv;
    uint8_t  byRecvRes[236];
} LANYX_KVT_PARAM;

/* Argument of LANYX_SetStreamCheckPt: video payload types watched for a new
 * SSRC (0 = empty entry); dwSize 68. */
typedef struct tagLANYX_KVT_CHECK_PT
{
    uint32_t dwSize;
    uint8_t  byPt[LANYX_KVT_CHECK_PT_NUM];
    uint8_t  byRes[32];
} LANYX_KVT_CHECK_PT;

/* Filled by LANYX_KvtTransGetState(Ex); dwSize 532. Audio values from 4,
 * video values from 140 (the library's statistics). */
typedef struct tagLANYX_KVT_TRANS_STATE
{
    uint32_t dwSize;
    uint8_t  byAudio[136];
    uint8_t  byVideo[392];
} LANYX_KVT_TRANS_STATE;

/* Filled by LANYX_KvtTransGetCompressInfo; dwSize 72. */
typedef struct tagLANYX_KVT_COMPRESS_INFO
{
    uint32_t dwSize;
    uint32_t dwCompressInfo;
    uint8_t  byRes[64];
} LANYX_KVT_COMPRESS_INFO;

#ifdef __cplusplus
static_assert(sizeof(LANYX_KVT_ENDPOINT) == 132, "LANYX_KVT_ENDPOINT");
static_assert(offsetof(tagLANYX_KVT_SERVER_COND, fnDataCallBack) == 560, "fnDataCallBack");
static_assert(offsetof(tagLANYX_KVT_CONNECT_PARAM, pSdp) == 560, "pSdp");
static_assert(offsetof(tagLANYX_KVT_INSTANCE_PARAM, byValue140) == 140, "byValue140");
static_assert(offsetof(tagLANYX_KVT_INSTANCE_PARAM, fnInfoCallBack) == 152, "fnInfoCallBack");
static_assert(sizeof(LANYX_KVT_CHECK_PT) == 68, "LANYX_KVT_CHECK_PT");
static_assert(sizeof(LANYX_KVT_TRANS_STATE) == 532, "LANYX_KVT_TRANS_STATE");
static_assert(sizeof(LANYX_KVT_COMPRESS_INFO) == 72, "LANYX_KVT_COMPRESS_INFO");
#endif

/* Listens on the four local endpoints; the session handle or -1. */
LANYX_EXPORT int  LANYX_KvtTransStart(LANYX_KVT_SERVER_COND* lpServerCond);
LANYX_EXPORT BOOL LANYX_KvtTransStop(int iHandle);
LANYX_EXPORT BOOL LANYX_KvtSetParams(int iHandle, LANYX_KVT_PARAM* lpParam);
/* Starts both KVT instances towards the peer's endpoints (again on a second
 * call); 41 without LANYX_KvtSetParams. */
LANYX_EXPORT BOOL LANYX_KvtTransConnect(int iHandle, LANYX_KVT_CONNECT_PARAM* lpParam);
/* Media for the sending instance: type 0..6 (see the data types). */
LANYX_EXPORT BOOL LANYX_KvtTransInputData(int iHandle, int iDataType, void* pData, uint32_t dwLen);
LANYX_EXPORT BOOL LANYX_KvtTransInputRawData(int iHandle, void* pRawDesc, void* pData, uint32_t dwLen);
LANYX_EXPORT BOOL LANYX_KvtTransGetState(int iHandle, LANYX_KVT_TRANS_STATE* lpState);
/* dwWhich 0 the receiving instance, 1 the sending one. */
LANYX_EXPORT BOOL LANYX_KvtTransGetStateEx(int iHandle, LANYX_KVT_TRANS_STATE* lpState, uint32_t dwWhich);
LANYX_EXPORT BOOL LANYX_KvtTransGetCompressInfo(int iHandle, LANYX_KVT_COMPRESS_INFO* lpInfo);
/* Sends without KVT: 1 audio RTP, 4 audio RTCP, 0 video RTP, 3 video RTCP;
 * 2 and 5 do nothing (TRUE), 6 fails. */
LANYX_EXPORT BOOL LANYX_DataTransInputNoKvt(int iHandle, int iCmd, void* pData, uint32_t dwLen);
LANYX_EXPORT BOOL LANYX_ReStartKvtInterface(int iHandle, int iWhich);
LANYX_EXPORT BOOL LANYX_SetStreamCheckPt(int iHandle, LANYX_KVT_CHECK_PT* lpCheckPt);
/* Setters: iWhich 1 the sending instance, 0 the receiving one. */
LANYX_EXPORT BOOL LANYX_SetMediaSrcID(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2);
LANYX_EXPORT BOOL LANYX_SetMinMaxBitrate(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2, uint32_t dwValue3);
LANYX_EXPORT BOOL LANYX_SetMediaDelay(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2);
LANYX_EXPORT BOOL LANYX_SetMediaNTPTimeAndTimeStamp(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2,
                                                    uint32_t dwValue3, uint32_t dwValue4);
LANYX_EXPORT BOOL LANYX_SetKvtState(int iHandle, int iWhich, uint32_t dwValue1, uint32_t dwValue2);

#endif /* QZLANYX_KVT_H */
