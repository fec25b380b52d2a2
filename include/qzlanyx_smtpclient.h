/* SMTP client family NET_SMTPCLIENT_* / LANYX_SMTPCLIENT_*: records, callback and exports.
 * Included by QZLanyx.h; hosts include QZLanyx.h. */
#ifndef QZLANYX_SMTPCLIENT_H
#define QZLANYX_SMTPCLIENT_H

#include "lanyx_export.h"
#include "qzlanyx_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* dwSecurity. With TLS the server's certificate is checked against the system
 * trust store (OpenSSL's default paths; SSL_CERT_FILE and SSL_CERT_DIR count)
 * and against szServer; a failed check fails the send before AUTH or MAIL.
 * With 1 and a server that offers no STARTTLS, a mail that would need AUTH
 * fails with NET_SMTPCLIENT_ERR_NO_AUTH: the account never goes in clear. */
#define NET_SMTPCLIENT_SECURITY_PLAIN     0
#define NET_SMTPCLIENT_SECURITY_STARTTLS  1  /* TLS by STARTTLS when the server offers it */
#define NET_SMTPCLIENT_SECURITY_TLS       2  /* TLS from the connect on */

/* dwCharset */
#define NET_SMTPCLIENT_CHARSET_ASCII   0
#define NET_SMTPCLIENT_CHARSET_UTF8    1
#define NET_SMTPCLIENT_CHARSET_GB2312  2

/* Recipient types of AddRecipient. */
#define NET_SMTPCLIENT_RECIPIENT_TO   0
#define NET_SMTPCLIENT_RECIPIENT_CC   1
#define NET_SMTPCLIENT_RECIPIENT_BCC  2

/* Attachment types of AddAttachment. */
#define NET_SMTPCLIENT_ATTACH_FILE    0  /* a file on disk, read when the mail is sent */
#define NET_SMTPCLIENT_ATTACH_MEMORY  1  /* the host's block; it must live until the mail is sent */

/* Body types and the longest body. */
#define NET_SMTPCLIENT_BODY_TEXT      0
#define NET_SMTPCLIENT_BODY_HTML      1
#define NET_SMTPCLIENT_MAX_BODY_LEN   10240

typedef struct tagNET_SMTPCLIENT_PARAM
{
    unsigned int   dwSecurity;
    unsigned int   dwCharset;
    char           szServer[256];     /* dotted IPv4 text or host name */
    unsigned short wPort;
    char           szSender[256];
    char           szSubject[256];
    char           szUserName[256];
    char           szPassword[128];
    unsigned int   bReadReceipt;
    unsigned int   bAuth;             /* authenticate when the server offers AUTH */
    char           szSenderName[128];
    unsigned int   dwConnectTimeout;  /* ms */
    unsigned int   dwSendTimeout;     /* ms */
    unsigned int   dwRecvTimeout;     /* ms */
} NET_SMTPCLIENT_PARAM;

typedef struct tagNET_SMTPCLIENT_MAIL_BODY
{
    unsigned int  dwType;    /* NET_SMTPCLIENT_BODY_TEXT or _HTML */
    const char*   pText;
    unsigned int  dwLength;  /* bytes of pText, at most NET_SMTPCLIENT_MAX_BODY_LEN */
    unsigned char byRes[60];
} NET_SMTPCLIENT_MAIL_BODY;

#ifdef __cplusplus
static_assert(sizeof(NET_SMTPCLIENT_PARAM) == 1312, "NET_SMTPCLIENT_PARAM");
static_assert(sizeof(NET_SMTPCLIENT_MAIL_BODY) == 80, "NET_SMTPCLIENT_MAIL_BODY (LP64)");
#endif

/* Progress of an attachment in percent; FALSE stops the mail. Runs on the
 * thread that called NET_SMTPCLIENT_SendMail. */
typedef int (*NET_SMTPCLIENT_PROGRESS_CB)(int iHandle, unsigned int dwPercent, void* pUser);

/* A handle, or -1. Nothing is connected until the first SendMail. */
LANYX_EXPORT int NET_SMTPCLIENT_Create(const NET_SMTPCLIENT_PARAM* lpParam);
/* Sends QUIT on an open connection, closes it and frees the handle. */
LANYX_EXPORT int NET_SMTPCLIENT_Destroy(int iHandle);
LANYX_EXPORT int NET_SMTPCLIENT_AddRecipient(int iHandle, unsigned int dwType, const char* pAddress, const char* pName);
LANYX_EXPORT int NET_SMTPCLIENT_AddAttachment(int iHandle, unsigned int dwType, const char* pPathOrName,
                                           const void* pData, unsigned int dwLength);
LANYX_EXPORT int NET_SMTPCLIENT_SetMailBody(int iHandle, const NET_SMTPCLIENT_MAIL_BODY* lpBody);
/* Runs the whole dialogue on the calling thread; the connection stays open
 * for the next mail. A NULL callback or user keeps the one given before. */
LANYX_EXPORT int NET_SMTPCLIENT_SendMail(int iHandle, NET_SMTPCLIENT_PROGRESS_CB fnProgress, void* pUser);

LANYX_EXPORT int LANYX_SMTPCLIENT_Create(const NET_SMTPCLIENT_PARAM* lpParam);
LANYX_EXPORT int LANYX_SMTPCLIENT_Destroy(int iHandle);
LANYX_EXPORT int LANYX_SMTPCLIENT_AddRecipient(int iHandle, unsigned int dwType, const char* pAddress, const char* pName);
LANYX_EXPORT int LANYX_SMTPCLIENT_AddAttachment(int iHandle, unsigned int dwType, const char* pPathOrName,
                                             const void* pData, unsigned int dwLength);
/* A plain-text body (strlen of pText). */
LANYX_EXPORT int LANYX_SMTPCLIENT_SetMailText(int iHandle, const char* pText);
/* SendMail without progress reports. */
LANYX_EXPORT int LANYX_SMTPCLIENT_SendMail(int iHandle);

#ifdef __cplusplus
}
#endif

#endif
