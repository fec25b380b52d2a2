/* QZLanyx: public interface of libQZLanyx.so, usable from C and C++.
 *
 * Every exported call returns TRUE (1) on success and FALSE (0) on failure
 * unless its comment says otherwise; LANYX_GetLastError gives the reason.
 * Every call except LANYX_Init, LANYX_Fini, LANYX_GetLastError and
 * LANYX_SetSDKInitCfg fails with last error LANYX_ERR_NOT_INIT while the
 * library is not initialised. */
#ifndef QZLANYX_H
#define QZLANYX_H

#include <stdint.h>

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#ifndef BOOL_DEFINED_LANYX
#define BOOL_DEFINED_LANYX
typedef int BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ------------------------------------------------------------------------
 * General
 * ------------------------------------------------------------------------ */

/* Build version returned by LANYX_GetSDKBuildVersion: one byte per part,
 * first part in the high byte (1.3.0.72). */
#define LANYX_SDK_VERSION         0x01030048u

/* Log levels of LANYX_SetLogParam / LANYX_SetLogToFile: 0 off, 1 errors,
 * 2 errors and debug, 3 everything. */
#define LANYX_LOG_LEVEL_OFF       0
#define LANYX_LOG_LEVEL_ERR       1
#define LANYX_LOG_LEVEL_DBG       2
#define LANYX_LOG_LEVEL_INF       3

/* Local address table of LANYX_GetLocalIP. */
#define LANYX_MAX_LOCAL_IP        16
#define LANYX_IP_TEXT_LEN         16

/* Types of LANYX_SetSDKInitCfg. */
#define LANYX_INIT_CFG_LIBEAY_PATH   0  /* const char*: full file name of the crypto library */
#define LANYX_INIT_CFG_SSLEAY_PATH   1  /* const char*: full file name of the TLS library */
#define LANYX_INIT_CFG_THREAD_POOL   2  /* tagLANYX_INIT_CFG* */

/* Longest path text accepted by LANYX_SetSDKInitCfg types 0/1 and by
 * LANYX_SetDllLoadPath (characters, without the terminator). */
#define LANYX_MAX_DLL_PATH_TEXT   228

/* dwDllType of LANYX_SetDllLoadPath: both OpenSSL 1.0 libraries of a folder. */
#define LANYX_DLL_TYPE_OPENSSL    9

/* Initial configuration (LANYX_SetSDKInitCfg type 2), 72 bytes. Each thread
 * count is kept only when it is 1 to 127; the default is 128. */
typedef struct tagLANYX_INIT_CFG
{
    uint32_t dwHttpServerReleaseThreads;  /* HTTP server session-release pool */
    uint32_t dwH2ClientReleaseThreads;    /* HTTP/2 client release pool */
    uint8_t  byRes[64];
} LANYX_INIT_CFG, *LPLANYX_INIT_CFG;

#ifdef __cplusplus
static_assert(sizeof(tagLANYX_INIT_CFG) == 72, "tagLANYX_INIT_CFG");
#else
_Static_assert(sizeof(struct tagLANYX_INIT_CFG) == 72, "tagLANYX_INIT_CFG");
#endif

/* Start and release, reference-counted: the first LANYX_Init starts the
 * library, the matching last LANYX_Fini waits for calls in flight and
 * releases everything (FALSE with 3 when there is no matching init). */
LANYX_EXPORT BOOL LANYX_Init(void);
LANYX_EXPORT BOOL LANYX_Fini(void);

/* The calling thread's last error (a process-wide code before the first
 * init and after the last release). */
LANYX_EXPORT uint32_t LANYX_GetLastError(void);

/* Log files: bSwitch non-zero applies level/folder/auto-delete (saving the
 * previous settings the first time), 0 restores the saved ones. Level above
 * 3: FALSE with 17. */
LANYX_EXPORT BOOL LANYX_SetLogParam(uint32_t bSwitch, uint32_t dwLogLevel, const char* sLogDir,
                                    uint32_t bAutoDel);
LANYX_EXPORT BOOL LANYX_SetLogToFile(uint32_t dwLogLevel, const char* sLogDir, uint32_t bAutoDel);

/* Local IPv4 addresses (at most 16 texts of 16 bytes), their count and the
 * bind flag; pValidNum and pEnableBind may be NULL. */
LANYX_EXPORT BOOL LANYX_GetLocalIP(char strIP[16][16], uint32_t* pValidNum, uint32_t* pEnableBind);
/* Chooses the local IPv4 entry that links use (and bind to when bEnableBind). */
LANYX_EXPORT BOOL LANYX_SetValidIP(uint32_t dwIPIndex, uint32_t bEnableBind);

/* LANYX_SDK_VERSION; 0 with last error 3 when not initialised. */
LANYX_EXPORT uint32_t LANYX_GetSDKBuildVersion(void);

/* Initial configuration, usable before LANYX_Init (types above). */
LANYX_EXPORT BOOL LANYX_SetSDKInitCfg(uint32_t enumType, void* pParam);

/* dwDllType 9: the folder that holds libcrypto.so.1.0.0 and libssl.so.1.0.0
 * ('\\' is taken as '/', a trailing separator is optional). */
LANYX_EXPORT BOOL LANYX_SetDllLoadPath(uint32_t dwDllType, const char* sPath);

/* ---- HTTP server family (NET_HTTPSERVER_*) ---- */
#include "qzlanyx_httpserver.h"
/* ---- end of HTTP server family ---- */

/* ---- WebSocket client and server (NET_WEBSOCKETCLIENT_*, NET_WEBSOCKETSERVER_*) ---- */
#include "qzlanyx_websocket.h"

/* ---- TFTP server family (LANYX_*TFTP*) ---- */
#include "qzlanyx_tftp.h"
/* ---- U-Boot responder family (LANYX_*UBoot*) ---- */
#include "qzlanyx_uboot.h"
/* ---- SMTP client family (NET_SMTPCLIENT_*, LANYX_SMTPCLIENT_*) ---- */
#include "qzlanyx_smtpclient.h"

/* ---- FTP upload family (NET_FTP_*) ---- */
#include "qzlanyx_ftpclient.h"
/* ---- raw transfer family (NET_TRANS_*) ---- */
#include "qzlanyx_trans.h"

/* ---- UDTP family (NET_UDTP_*) ---- */
#include "qzlanyx_udtp.h"
/* ---- HTTP client family (NET_HTTPCLIENT_*, CQZHttpClient) ---- */
#include "qzlanyx_httpclient.h"
/* ---- end of HTTP client family ---- */
/* ---- Push streams (NET_PSTREAM_*) ---- */
#include "qzlanyx_pstream.h"
/* ---- KVT transport (LANYX_Kvt*) ---- */
#include "qzlanyx_kvt.h"
/* ---- RTSP server (NET_RTSPSERVER_*) ---- */
#include "qzlanyx_rtspserver.h"
/* ---- SIP user agent (NET_SIP_*) ---- */
#include "qzlanyx_sip.h"

#endif /* QZLANYX_H */
