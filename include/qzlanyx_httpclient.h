/* HTTP/1.1 client family NET_HTTPCLIENT_*, the LANYX_* HTTP helpers, the
 * package query and the exported class CQZHttpClient.
 * Included by QZLanyx.h; hosts include QZLanyx.h. */
#ifndef QZLANYX_HTTPCLIENT_H
#define QZLANYX_HTTPCLIENT_H

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter codes of NET_HTTPCLIENT_SetParam / GetParam. */
#define ENUM_HTTP_VER                           0
#define ENUM_HTTP_USER                          1
#define ENUM_HTTP_BODY                          2
#define ENUM_HTTP_PARAM                         3
#define ENUM_HTTP_AUTHEN_MODE                   6
#define ENUM_HTTP_DIGEST_ON_CHALLENGE           7
#define ENUM_HTTP_DIGEST_EFFIC_FIRST            8
#define ENUM_HTTP_CONNECT_TIMEOUT               9
#define ENUM_HTTP_SEND_TIMEOUT                  10
#define ENUM_HTTP_RECV_TIMEOUT                  11
#define ENUM_HTTP_ALPN_PROTO                    12
#define ENUM_HTTP_CERTIFICATE                   13
#define ENUM_HTTP_MIME_BODY                     14
#define ENUM_HTTP_RECV_BODY_SIZE                15
#define ENUM_HTTP_LOCAL_IP                      16
#define ENUM_HTTP_REQ_HEAD                      17  /* GetParam only */
#define ENUM_HTTP_AUTHORIZATION                 18  /* GetParam only */
#define ENUM_HTTP_RECV_TIMEOUT_WITHOUT_PELLUM   19
#define ENUM_HTTP_MIME_NO_CONTENT_LENGTH        20
#define ENUM_HTTP_BODY_WITH_FILEPATH            21
#define ENUM_HTTP_DIGEST_MODE                   22
#define ENUM_HTTP_MIME_NO_CONTENT_TYPE          23
/* Any other GetParam code reads the response head field named lpName. */
#define ENUM_HTTP_RESPONSE_HEAD                 255

/* Request methods (byHttpMethod). */
#define LANYX_HTTP_METHOD_GET     0
#define LANYX_HTTP_METHOD_PUT     1
#define LANYX_HTTP_METHOD_POST    2
#define LANYX_HTTP_METHOD_DELETE  3
#define LANYX_HTTP_METHOD_HEAD    4   /* the reply has no body */

/* Authentication modes (ENUM_HTTP_AUTHEN_MODE) and digest modes
 * (ENUM_HTTP_DIGEST_MODE). */
#define LANYX_HTTP_AUTHEN_NONE        0
#define LANYX_HTTP_AUTHEN_BASIC       1
#define LANYX_HTTP_AUTHEN_DIGEST      2
#define LANYX_HTTP_AUTHEN_DIGEST_SM3  3
#define LANYX_HTTP_AUTHEN_SM3_ONLY    4
#define LANYX_HTTP_DIGEST_BY_CHALLENGE 0
#define LANYX_HTTP_DIGEST_MD5         1
#define LANYX_HTTP_DIGEST_SHA256      2
#define LANYX_HTTP_DIGEST_SM3         3

/* Data callback of an exchange: (data, length, status, user data). Status 0
 * carries body bytes, or one LANYX_HTTP_MIME_PART record per part of a
 * multipart reply; another status ends the reply. */
typedef void (*LANYX_HTTP_DATA_CB)(void* pData, unsigned int dwDataLen, unsigned int dwStatus, void* pUserData);

typedef struct tagLANYX_HTTP_SHORT_EXCHANGE_EX
{
    char*              lpReqUrl;        /* http:// or https:// URL, NUL-terminated */
    unsigned int       dwReqUrlLen;     /* 1..2048 */
    void*              lpOutBuf;        /* out: body inside the session, valid until the next call */
    unsigned int       dwOutBufLen;     /* out */
    unsigned int       dwHttpStatus;    /* out */
    unsigned char      byHttpMethod;    /* LANYX_HTTP_METHOD_* */
    unsigned char      byNeedUrlEncode; /* 0 the path is URL-encoded, 1 sent as given */
    unsigned char      byPlainCallback; /* with fnCB: 1 body pieces, 0 multipart receiver */
    unsigned char      byReadLock;      /* 1: shared member lock (a stop may come in) */
    LANYX_HTTP_DATA_CB fnCB;
    void*              pUserData;
    unsigned int       bAsyncRecv;      /* not 0: received on the long link's thread */
} tagLANYX_HTTP_SHORT_EXCHANGE_EX, LANYX_HTTP_SHORT_EXCHANGE_EX;

typedef struct tagLANYX_HTTP_SHORT_EXCHANGE
{
    char*         lpReqUrl;
    unsigned int  dwReqUrlLen;
    void*         lpOutBuf;      /* caller's buffer for the body */
    unsigned int  dwOutBufLen;   /* its size */
    unsigned int  dwRecvLen;     /* out: body length */
    unsigned char byHttpMethod;
    unsigned char byRes[3];
    void*         lpHeadBuf;     /* optional: the response head text */
    unsigned int  dwHeadBufLen;
} tagLANYX_HTTP_SHORT_EXCHANGE, LANYX_HTTP_SHORT_EXCHANGE;

/* Value of ENUM_HTTP_CERTIFICATE (dwValueLen = sizeof). */
typedef struct tagLANYX_HTTP_CERTIFICATE
{
    unsigned char byVerifyMode;  /* 0 no files, the peer is not verified; 1 own files and CA, peer verified */
    unsigned char byRes[3];
    char*         pUserCertificateFile;
    char*         pUserPrivateKeyFile;
    char*         pCACertificateFile;
    unsigned char byRes2[32];
} tagLANYX_HTTP_CERTIFICATE, LANYX_HTTP_CERTIFICATE;

/* One part of a multipart/form-data request body (ENUM_HTTP_MIME_BODY takes
 * an array of them). */
typedef struct tagLANYX_MIME_UNIT
{
    char          szContentType[32];
    char          szName[256];
    char          szFilePath[256];
    unsigned int  dwDataLen;     /* a file part gets the file's length here */
    char*         pData;
    unsigned char byIsFile;      /* 1: the content is the file at szFilePath */
    unsigned char byRes[15];
} LANYX_MIME_UNIT;

/* One part of a multipart reply handed to the data callback (same layout as
 * NET_HTTPSERVER_MIME_UNIT); pContent is valid during the callback only. */
typedef struct tagLANYX_HTTP_MIME_PART
{
    char         szContentType[32];
    char         szContentDisposition[32];
    char         szName[256];
    char         szFilename[256];
    char         szRes[288];
    unsigned int dwContentLen;
    char*        pContent;
} LANYX_HTTP_MIME_PART;

/* Package query. */
typedef struct tagLANYX_PACKAGE_COND
{
    unsigned int   dwSize;              /* 324 */
    char           szFirmwareCode[128];
    unsigned short wPort;
    char           szServerAddr[190];
} tagLANYX_PACKAGE_COND, LANYX_PACKAGE_COND;

typedef struct tagLANYX_PACKAGE_INFO
{
    unsigned int dwSize;                /* set to 1024 */
    char         szFirmwareCode[128];
    char         szVersion[32];
    char         szPackageUrl[860];
} tagLANYX_PACKAGE_INFO, LANYX_PACKAGE_INFO;

/* Handle, or -1. */
LANYX_EXPORT int NET_HTTPCLIENT_Create(void);
LANYX_EXPORT int NET_HTTPCLIENT_Destroy(int iHandle);
/* Makes a running exchange (byReadLock 1) give up; later synchronous
 * exchanges on the handle fail until it is destroyed. */
LANYX_EXPORT int NET_HTTPCLIENT_Stop(int iHandle);
LANYX_EXPORT int NET_HTTPCLIENT_SetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen,
                                         void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_HTTPCLIENT_GetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen,
                                         void* lpValue, unsigned int dwValueLen);
LANYX_EXPORT int NET_HTTPCLIENT_ShortLinkExchange(int iHandle, LANYX_HTTP_SHORT_EXCHANGE_EX* lpExchange);

LANYX_EXPORT int LANYX_CreateHttpClient(void);
LANYX_EXPORT int LANYX_DestroyHttpClient(int iHandle);
LANYX_EXPORT int LANYX_SetHttpParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen,
                                    void* lpValue, unsigned int dwValueLen);
/* The HTTP status, or -1. */
LANYX_EXPORT int LANYX_ShortLinkExchange(int iHandle, LANYX_HTTP_SHORT_EXCHANGE* lpExchange);
LANYX_EXPORT int LANYX_GetPakageInfo(LANYX_PACKAGE_COND* lpCond, LANYX_PACKAGE_INFO* lpInfo);

#ifdef __cplusplus
}

/* One HTTP client handle for its object's life. */
class LANYX_API CQZHttpClient
{
public:
    CQZHttpClient();
    ~CQZHttpClient();
    /* Copies the other object's handle (both objects then destroy it). */
    CQZHttpClient& operator=(const CQZHttpClient& other);

    int SetHttpParam(unsigned int dwCmdType, void* lpName, unsigned int dwNameLen, void* lpValue,
                     unsigned int dwValueLen);
    int ShortLinkExchange(tagLANYX_HTTP_SHORT_EXCHANGE* lpExchange);

private:
    int m_iHandle;
};
#endif

#endif /* QZLANYX_HTTPCLIENT_H */
