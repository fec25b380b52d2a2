// SMTP client session: creation, its record and the operations that fill the mail before sending.
#include "smtp/smtp_client_session.h"

#include <cstring>
#include <new>

#include "lanyxglobal.h"
#include "link_cond.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "smtp/smtp_mgr.h"
#include "zem_string.h"

namespace {

// CR or LF would end the command or header line the text goes into.
BOOL HasLineBreak(const char* p, u32 dwMax)
{
    for (u32 i = 0; i < dwMax && p[i] != '\0'; ++i) {
        if (p[i] == '\r' || p[i] == '\n') {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

namespace Ostrix {

CSmtpClientSession::CSmtpClientSession()
    : m_wPort(0), m_dwSecurity(0), m_dwCharset(0), m_dwSendTimeout(SMTP_DEFAULT_TIMEOUT),
      m_dwRecvTimeout(SMTP_DEFAULT_TIMEOUT), m_dwConnectTimeout(SMTP_DEFAULT_TIMEOUT), m_bReadReceipt(0), m_bAuth(0),
      m_bHtml(0), m_pSendBuf(nullptr), m_pReplyBuf(nullptr), m_pBodyBuf(nullptr), m_dwReplyLen(0), m_pLink(nullptr),
      m_fnProgress(nullptr), m_pUser(nullptr), m_dwMaxAllowedSize(SMTP_DEFAULT_MAX_SIZE), m_bInit(FALSE), m_bTlsOn(FALSE),
      m_b8BitMime(FALSE)
{
    memset(m_szServer, 0, sizeof(m_szServer));
    memset(m_szUserName, 0, sizeof(m_szUserName));
    memset(m_szPassword, 0, sizeof(m_szPassword));
    memset(m_szSender, 0, sizeof(m_szSender));
    memset(m_szSubject, 0, sizeof(m_szSubject));
    memset(m_szSenderName, 0, sizeof(m_szSenderName));
    m_pSendBuf = (char*)Pellum_NewArray(SMTP_BUFFER_LEN);
    m_pReplyBuf = (char*)Pellum_NewArray(SMTP_BUFFER_LEN);
    m_pBodyBuf = (char*)Pellum_NewArray(SMTP_BUFFER_LEN + 1);
    if (m_pSendBuf == nullptr || m_pReplyBuf == nullptr || m_pBodyBuf == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "CSmtpClientSession, Pellum_NewArray Failed");
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return;
    }
    m_bInit = TRUE;
}

CSmtpClientSession::~CSmtpClientSession()
{
    CloseLink();
    // The password does not outlive the session in freed memory.
    memset(m_szPassword, 0, sizeof(m_szPassword));
    Pellum_DelArray(m_pSendBuf);
    Pellum_DelArray(m_pReplyBuf);
    Pellum_DelArray(m_pBodyBuf);
}

BOOL CSmtpClientSession::CheckParam(const NET_SMTPCLIENT_PARAM* pParam)
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    if (pParam == nullptr || pParam->dwSecurity > 2 || pParam->dwCharset > 2) {
        return FALSE;
    }
    if (pParam->szServer[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "server is empty string");
        return FALSE;
    }
    const char* pSender = pParam->szSender;
    if (pSender[0] == '\0' || memchr(pSender, '@', strnlen(pSender, sizeof(pParam->szSender))) == nullptr
        || pSender[0] == '@' || HasLineBreak(pSender, sizeof(pParam->szSender))) {
        Log_Write(LOG_LEVEL_ERR, "Sender[%.255s] is illegal", pSender);
        return FALSE;
    }
    if (HasLineBreak(pParam->szSubject, sizeof(pParam->szSubject))
        || HasLineBreak(pParam->szSenderName, sizeof(pParam->szSenderName))
        || HasLineBreak(pParam->szServer, sizeof(pParam->szServer))) {
        Log_Write(LOG_LEVEL_ERR, "Subject, sender name or server holds a line break");
        return FALSE;
    }
    if (pParam->bAuth && (pParam->szUserName[0] == '\0' || pParam->szPassword[0] == '\0')) {
        Log_Write(LOG_LEVEL_ERR, "Account or password is empty string");
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL CSmtpClientSession::Start(void* pParam)
{
    const NET_SMTPCLIENT_PARAM* p = (const NET_SMTPCLIENT_PARAM*)pParam;
    if (!CheckParam(p)) {
        Log_Write(LOG_LEVEL_ERR, "CheckParam failed");
        return FALSE;
    }
    if (!m_bInit) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    memset(m_pSendBuf, 0, SMTP_BUFFER_LEN);
    memset(m_pReplyBuf, 0, SMTP_BUFFER_LEN);
    memset(m_pBodyBuf, 0, SMTP_BUFFER_LEN + 1);
    ZEM_Strscpy(m_szServer, p->szServer, sizeof(m_szServer));
    ZEM_Strscpy(m_szUserName, p->szUserName, sizeof(m_szUserName));
    ZEM_Strscpy(m_szPassword, p->szPassword, sizeof(m_szPassword));
    ZEM_Strscpy(m_szSender, p->szSender, sizeof(m_szSender));
    ZEM_Strscpy(m_szSubject, p->szSubject, sizeof(m_szSubject));
    ZEM_Strscpy(m_szSenderName, p->szSenderName, sizeof(m_szSenderName));
    m_wPort = p->wPort;
    m_dwSecurity = p->dwSecurity;
    m_dwCharset = p->dwCharset;
    m_bReadReceipt = p->bReadReceipt;
    m_bAuth = p->bAuth;
    m_dwConnectTimeout = p->dwConnectTimeout;
    m_dwSendTimeout = p->dwSendTimeout;
    m_dwRecvTimeout = p->dwRecvTimeout;
    return TRUE;
}

BOOL CSmtpClientSession::Stop()
{
    if (m_pLink != nullptr) {
        Quit();
    }
    CloseLink();
    return TRUE;
}

BOOL CSmtpClientSession::AddRecipient(u32 dwType, const char* pAddress, const char* pName)
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    if (pAddress == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "Address is NULL");
        return FALSE;
    }
    if (pAddress[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "Address is empty string");
        return FALSE;
    }
    if (strchr(pAddress, '@') == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "Address is illegal");
        return FALSE;
    }
    // Texts that end up in RCPT TO and the To/Cc lines: one line each, and
    // short enough for one command in the send buffer.
    if (HasLineBreak(pAddress, SMTP_BUFFER_LEN) || (pName != nullptr && HasLineBreak(pName, SMTP_BUFFER_LEN))
        || strlen(pAddress) > 255 || (pName != nullptr && strlen(pName) > 255)) {
        Log_Write(LOG_LEVEL_ERR, "Address or name is illegal (line break or longer than 255)");
        return FALSE;
    }
    RECIPIENT r;
    r.strAddress = pAddress;
    r.strName = pName != nullptr ? pName : "";
    switch (dwType) {
    case NET_SMTPCLIENT_RECIPIENT_TO: m_vecTo.push_back(r); break;
    case NET_SMTPCLIENT_RECIPIENT_CC: m_vecCc.push_back(r); break;
    case NET_SMTPCLIENT_RECIPIENT_BCC: m_vecBcc.push_back(r); break;
    default: return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL CSmtpClientSession::AddAttachment(u32 dwType, const char* pPathOrName, const void* pData, u32 dwLength)
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    if (pPathOrName == nullptr) {
        return FALSE;
    }
    ATTACHMENT a;
    a.iType = (i32)dwType;
    a.strPath = pPathOrName;
    a.pData = nullptr;
    a.dwLength = 0;
    if (dwType == NET_SMTPCLIENT_ATTACH_FILE) {
        m_vecAttach.push_back(a);
    } else if (dwType == NET_SMTPCLIENT_ATTACH_MEMORY) {
        if (pData == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "Attachment data is NULL");
            return FALSE;
        }
        a.pData = (const u8*)pData;
        a.dwLength = dwLength;
        m_vecAttach.push_back(a);
    } else {
        return FALSE;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

BOOL CSmtpClientSession::SetMailBody(const NET_SMTPCLIENT_MAIL_BODY* pBody)
{
    Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
    if (pBody == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "Mail body is NULL");
        return FALSE;
    }
    if (pBody->dwType != NET_SMTPCLIENT_BODY_TEXT && pBody->dwType != NET_SMTPCLIENT_BODY_HTML) {
        Log_Write(LOG_LEVEL_ERR, "Mail body type[%d] is invalid", pBody->dwType);
        return FALSE;
    }
    if (pBody->dwLength > NET_SMTPCLIENT_MAX_BODY_LEN) {
        Log_Write(LOG_LEVEL_ERR, "Mail body len[%d] is too large", pBody->dwLength);
        return FALSE;
    }
    if (pBody->pText == nullptr && pBody->dwLength > 0) {
        Log_Write(LOG_LEVEL_ERR, "Mail body is NULL");
        return FALSE;
    }
    // The buffer holds 10240 bytes and the terminator.
    memset(m_pBodyBuf, 0, SMTP_BUFFER_LEN + 1);
    u32 n = pBody->dwLength > 0 ? (u32)strnlen(pBody->pText, pBody->dwLength) : 0;
    memcpy(m_pBodyBuf, pBody->pText, n);
    m_bHtml = pBody->dwType == NET_SMTPCLIENT_BODY_HTML;
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

void CSmtpClientSession::CloseLink()
{
    if (m_pLink != nullptr) {
        Pellum_DestroyLink(m_pLink);
        m_pLink = nullptr;
    }
    m_bTlsOn = FALSE;
}

} // namespace Ostrix
