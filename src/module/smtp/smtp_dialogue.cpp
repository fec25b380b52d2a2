// SMTP dialogue of a client session: connect, replies, EHLO, STARTTLS, AUTH, MAIL FROM, RCPT TO, QUIT.
#include <netdb.h>   // struct hostent of ZEM_GetAddressByName

#include <cstdio>
#include <cstring>
#include <string>

#include "link_cond.h"
#include "log_write.h"
#include "pellum_crypto.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "smtp/smtp_client_session.h"
#include "smtp/smtp_reply_reader.h"
#include "zem_addr.h"
#include "zem_error.h"
#include "zem_hostinfo.h"
#include "zem_string.h"

namespace {

const SMTP_CMD_TABLE kCmdTable[] = {
    {SMTP_STEP_GREETING, 220},    {SMTP_STEP_EHLO, 250},      {SMTP_STEP_AUTH_PLAIN, 235},
    {SMTP_STEP_AUTH_LOGIN, 334},  {SMTP_STEP_AUTH_CRAM_MD5, 334}, {SMTP_STEP_LOGIN_USER, 334},
    {SMTP_STEP_AUTH_SECRET, 235}, {SMTP_STEP_MAIL_FROM, 250}, {SMTP_STEP_RCPT_TO, 250},
    {SMTP_STEP_DATA, 354},        {SMTP_STEP_MESSAGE, 0},     {SMTP_STEP_DATA_END, 250},
    {SMTP_STEP_QUIT, 221},        {SMTP_STEP_STARTTLS, 220},   {SMTP_STEP_RSET, 250},
};

// Base64 on one line (no breaks); the text's length or -1 when it does not fit.
i32 EncodeLine(const void* pIn, u32 dwLen, char* pOut, u32 dwOutSize)
{
    if (dwLen == 0) {
        pOut[0] = '\0';
        return 0;
    }
    return Pellum_Base64_EncodeLine((const u8*)pIn, (i32)dwLen, (u8*)pOut, (i32)dwOutSize);
}

} // namespace

const SMTP_CMD_TABLE* GetCmdInfo(u32 dwStep)
{
    for (const SMTP_CMD_TABLE& e : kCmdTable) {
        if (e.dwStep == dwStep) {
            return &e;
        }
    }
    return nullptr;
}

namespace Ostrix {

BOOL CSmtpClientSession::SendBytes(const char* pData, u32 dwLen, BOOL bSecret)
{
    i32 iSent = Pellum_SendDataByLink(m_pLink, (const u8*)pData, (i32)dwLen, 0);
    if (iSent < 0 || (u32)iSent != dwLen) {
        Log_Write(LOG_LEVEL_ERR, "SendData FAILED, data len[%d] is not send completely", dwLen);
        return FALSE;
    }
    if (!bSecret) {
        Log_Write(LOG_LEVEL_DBG, "Send data: %.*s", (int)dwLen, pData);
    }
    return TRUE;
}

BOOL CSmtpClientSession::SendData(u32 dwStep, BOOL bSecret)
{
    (void)dwStep;
    return SendBytes(m_pSendBuf, (u32)strnlen(m_pSendBuf, SMTP_BUFFER_LEN), bSecret);
}

BOOL CSmtpClientSession::SendCommand(u32 dwStep, const char* pText, BOOL bSecret)
{
    size_t n = strlen(pText);
    if (n >= SMTP_BUFFER_LEN) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(m_pSendBuf, pText, n + 1);
    return SendData(dwStep, bSecret);
}

BOOL CSmtpClientSession::ReceiveResponse(u32 dwStep)
{
    std::string strReply;
    u32 dwIncomplete = 0;
    u32 dwCode = 0;
    for (;;) {
        u32 dwGot = 0;
        if (!Pellum_RecvDataByLink(m_pLink, (u8*)m_pReplyBuf, SMTP_BUFFER_LEN, &dwGot, 1) || dwGot == 0) {
            Log_Write(LOG_LEVEL_ERR, "Pellum_RecvDataByLink failed");
            return FALSE;
        }
        Log_Write(LOG_LEVEL_DBG, "rec data[%d]", dwGot);
        strReply.append(m_pReplyBuf, dwGot);
        if (SmtpReply_FindFinalLine(strReply.data(), (u32)strReply.size(), &dwCode)) {
            break;
        }
        if (++dwIncomplete >= SMTP_REPLY_MAX_RECEIVES) {
            dwCode = 0;
            break;
        }
    }
    m_dwReplyLen = (u32)(strReply.size() < SMTP_BUFFER_LEN ? strReply.size() : SMTP_BUFFER_LEN - 1);
    memcpy(m_pReplyBuf, strReply.data(), m_dwReplyLen);
    m_pReplyBuf[m_dwReplyLen] = '\0';
    Log_Write(LOG_LEVEL_DBG, "%s", m_pReplyBuf);
    const SMTP_CMD_TABLE* pInfo = GetCmdInfo(dwStep);
    u32 dwWanted = pInfo != nullptr ? pInfo->dwReplyCode : 0;
    if (dwCode == dwWanted && dwCode != 0) {
        return TRUE;
    }
    Log_Write(LOG_LEVEL_ERR, "ReceiveResponse reply code[%d] not equal the right code[%d]", dwCode, dwWanted);
    Pellum_SetLastError(dwCode);
    return FALSE;
}

BOOL CSmtpClientSession::ConnectRemoteServer()
{
    char szIP[256];
    u8 byAddr[16];
    if (strchr(m_szServer, ':') != nullptr || ZEM_InetPton(m_szServer, byAddr) == 0) {
        ZEM_Strscpy(szIP, m_szServer, sizeof(szIP));
    } else {
        struct hostent* pHost = ZEM_GetAddressByName(m_szServer);
        if (pHost == nullptr || pHost->h_addrtype != AF_INET || pHost->h_addr_list == nullptr
            || pHost->h_addr_list[0] == nullptr) {
            Log_Write(LOG_LEVEL_ERR, "ZEM_GetAddressByName FAILED, server[%s]", m_szServer);
            Pellum_SetLastError(OSTRIX_ERR_CONNECT);
            return FALSE;
        }
        u32 dwNetOrder = 0;
        memcpy(&dwNetOrder, pHost->h_addr_list[0], 4);
        Pellum_IntToIPStr(ZEM_Ntohl(dwNetOrder), szIP);
    }
    LINK_COND_EX stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.struCond.pServerIP = szIP;
    stCond.struCond.wServerPort = m_wPort;
    stCond.struCond.enumLinkType = m_dwSecurity == NET_SMTPCLIENT_SECURITY_STARTTLS ? ENUM_LINK_TCP_TLS
                                   : m_dwSecurity == NET_SMTPCLIENT_SECURITY_TLS    ? ENUM_LINK_TCP_SSL
                                                                                    : ENUM_LINK_TCP;
    stCond.struCond.dwConnectTimeout = m_dwConnectTimeout;
    stCond.struCond.dwRecvTimeout = m_dwRecvTimeout;
    stCond.struCond.dwSendTimeout = m_dwSendTimeout;
    if (m_dwSecurity != NET_SMTPCLIENT_SECURITY_PLAIN) {
        // The server's certificate is checked against the system trust store and its name.
        stCond.struExParam.byVerifyMode = SSL_VERIFY_MODE_SYSTEM;
        size_t n = strnlen(m_szServer, sizeof(stCond.struExParam.szSNI) - 1);
        memcpy(stCond.struExParam.szSNI, m_szServer, n);
    }
    m_pLink = Pellum_CreateLinkEx(&stCond, 0, nullptr);
    if (m_pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "Pellum_CreateLink FAILED, server[%s], port[%d] err[%d], sys err[%d]", m_szServer,
                  m_wPort, Pellum_GetLastError(), ZEM_GetSystemLastError());
        return FALSE;
    }
    m_bTlsOn = m_dwSecurity == NET_SMTPCLIENT_SECURITY_TLS;
    if (!ReceiveResponse(SMTP_STEP_GREETING)) {
        Log_Write(LOG_LEVEL_ERR, "ConnectRemoteServer response failed");
        u32 dwErr = Pellum_GetLastError();
        CloseLink();
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::SayHello(u32& rdwCount)
{
    int n = snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "EHLO %s\r\n", SMTP_EHLO_DOMAIN);
    rdwCount += (u32)n;
    if (!SendData(SMTP_STEP_EHLO)) {
        return FALSE;
    }
    if (!ReceiveResponse(SMTP_STEP_EHLO)) {
        Log_Write(LOG_LEVEL_ERR, "SayHello response failed");
        return FALSE;
    }
    u32 dwSize = 0;
    // SIZE 0 announces no fixed limit (RFC 1870): the limit stays.
    if (SmtpReply_GetSize(m_pReplyBuf, m_dwReplyLen, &dwSize) && dwSize > 0 && dwSize <= 0x7FFFFFFFu) {
        m_dwMaxAllowedSize = dwSize;
        Log_Write(LOG_LEVEL_DBG, "Size[%d]", dwSize);
    } else {
        Log_Write(LOG_LEVEL_DBG, "GetSize failed");
    }
    m_b8BitMime = SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "8BITMIME");
    return TRUE;
}

CSmtpClientSession::TLS_RESULT CSmtpClientSession::StartTls()
{
    if (!SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "STARTTLS")) {
        return TLS_NOT_OFFERED;
    }
    if (!SendCommand(SMTP_STEP_STARTTLS, "STARTTLS\r\n") || !ReceiveResponse(SMTP_STEP_STARTTLS)) {
        return TLS_FAILED;
    }
    if (!Pellum_ChangeConnectTypeByLink(m_pLink)) {
        Log_Write(LOG_LEVEL_ERR, "Pellum_ChangeConnectTypeByLink FAILED, server[%s], err[%d], sys err[%d]", m_szServer,
                  Pellum_GetLastError(), ZEM_GetSystemLastError());
        return TLS_FAILED;
    }
    m_bTlsOn = TRUE;
    return TLS_SWITCHED;
}

BOOL CSmtpClientSession::Auth(u32& rdwCount)
{
    if (!m_bAuth || !SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "AUTH")) {
        Log_Write(LOG_LEVEL_DBG, "Auth disable or server not surpport");
        return TRUE;
    }
    if (m_dwSecurity == NET_SMTPCLIENT_SECURITY_STARTTLS && !m_bTlsOn) {
        // The host asked for TLS: the account never goes over the plain link.
        Pellum_SetLastError(OSTRIX_ERR_SMTP_NO_AUTH);
        Log_Write(LOG_LEVEL_ERR, "AUTH refused: the server offers no STARTTLS, credentials are not sent in clear");
        return FALSE;
    }
    if (SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "LOGIN")) {
        return AuthLogin(rdwCount);
    }
    if (SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "PLAIN")) {
        return AuthPlain(rdwCount);
    }
    if (SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "CRAM-MD5")) {
        return AuthCramMd5(rdwCount);
    }
    Pellum_SetLastError(OSTRIX_ERR_SMTP_NO_AUTH);
    if (SmtpReply_FindKeyword(m_pReplyBuf, m_dwReplyLen, "DIGEST-MD5")) {
        Log_Write(LOG_LEVEL_ERR, "DIGEST-MD5 not support");
    } else {
        Log_Write(LOG_LEVEL_ERR, "AUTH  FAILED");
    }
    return FALSE;
}

BOOL CSmtpClientSession::AuthLogin(u32& rdwCount)
{
    static const char kCmd[] = "AUTH LOGIN\r\n";
    rdwCount += sizeof(kCmd) - 1;
    if (!SendCommand(SMTP_STEP_AUTH_LOGIN, kCmd) || !ReceiveResponse(SMTP_STEP_AUTH_LOGIN)) {
        Log_Write(LOG_LEVEL_ERR, "AUTH LOGIN Response failed");
        return FALSE;
    }
    char szB64[512];
    EncodeLine(m_szUserName, (u32)strlen(m_szUserName), szB64, sizeof(szB64));
    snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "%s\r\n", szB64);
    rdwCount += (u32)strlen(m_pSendBuf);
    if (!SendData(SMTP_STEP_LOGIN_USER, TRUE) || !ReceiveResponse(SMTP_STEP_LOGIN_USER)) {
        Log_Write(LOG_LEVEL_ERR, "USER CHECK Response failed");
        return FALSE;
    }
    EncodeLine(m_szPassword, (u32)strlen(m_szPassword), szB64, sizeof(szB64));
    snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "%s\r\n", szB64);
    memset(szB64, 0, sizeof(szB64));
    rdwCount += (u32)strlen(m_pSendBuf);
    BOOL bOk = SendData(SMTP_STEP_AUTH_SECRET, TRUE);
    memset(m_pSendBuf, 0, SMTP_BUFFER_LEN);
    if (!bOk || !ReceiveResponse(SMTP_STEP_AUTH_SECRET)) {
        Log_Write(LOG_LEVEL_ERR, "PASSWORD CHECK Response failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::AuthPlain(u32& rdwCount)
{
    u32 dwUser = (u32)strlen(m_szUserName);
    u32 dwPass = (u32)strlen(m_szPassword);
    if (dwUser * 2 + dwPass + 2 >= 512) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        Log_Write(LOG_LEVEL_ERR, "Account and password too long");
        return FALSE;
    }
    char szMsg[512];
    memcpy(szMsg, m_szUserName, dwUser);
    szMsg[dwUser] = '\0';
    memcpy(szMsg + dwUser + 1, m_szUserName, dwUser);
    szMsg[dwUser * 2 + 1] = '\0';
    memcpy(szMsg + dwUser * 2 + 2, m_szPassword, dwPass);
    char szB64[1024];
    EncodeLine(szMsg, dwUser * 2 + 2 + dwPass, szB64, sizeof(szB64));
    memset(szMsg, 0, sizeof(szMsg));
    snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "AUTH PLAIN %s\r\n", szB64);
    memset(szB64, 0, sizeof(szB64));
    rdwCount += (u32)strlen(m_pSendBuf);
    BOOL bOk = SendData(SMTP_STEP_AUTH_PLAIN, TRUE);
    memset(m_pSendBuf, 0, SMTP_BUFFER_LEN);
    if (!bOk || !ReceiveResponse(SMTP_STEP_AUTH_PLAIN)) {
        Log_Write(LOG_LEVEL_ERR, "AUTH PLAIN Response failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::AuthCramMd5(u32& rdwCount)
{
    static const char kCmd[] = "AUTH CRAM-MD5\r\n";
    rdwCount += sizeof(kCmd) - 1;
    if (!SendCommand(SMTP_STEP_AUTH_CRAM_MD5, kCmd) || !ReceiveResponse(SMTP_STEP_AUTH_CRAM_MD5)) {
        Log_Write(LOG_LEVEL_ERR, "AUTH CRAM-MD5 Response failed 1");
        return FALSE;
    }
    // Challenge: the reply after "334 ", at most 255 bytes, without its line end.
    char szChallenge[256] = {0};
    if (m_dwReplyLen > 4) {
        u32 n = m_dwReplyLen - 4;
        if (n > 255) {
            n = 255;
        }
        memcpy(szChallenge, m_pReplyBuf + 4, n);
        szChallenge[n] = '\0';
        char* pEnd = strpbrk(szChallenge, "\r\n");
        if (pEnd != nullptr) {
            *pEnd = '\0';
        }
    }
    u8 byDecoded[256] = {0};
    i32 iDecoded = Pellum_Base64_DecodeBounded((const u8*)szChallenge, (i32)strlen(szChallenge), byDecoded, sizeof(byDecoded) - 1);
    if (iDecoded < 0) {
        iDecoded = 0;
    }
    byDecoded[iDecoded] = '\0';
    u8 byDigest[16];
    Pellum_HMAC_MD5_Encrypt((const u8*)m_szPassword, (i32)strlen(m_szPassword), byDecoded,
                            (i32)strlen((const char*)byDecoded), byDigest);
    char szResp[256 + 40];
    int n = snprintf(szResp, sizeof(szResp), "%s ", m_szUserName);
    for (u32 i = 0; i < 16; ++i) {
        n += snprintf(szResp + n, sizeof(szResp) - (size_t)n, "%02x", byDigest[i]);
    }
    char szB64[512];
    EncodeLine(szResp, (u32)n, szB64, sizeof(szB64));
    snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "%s\r\n", szB64);
    rdwCount += (u32)strlen(m_pSendBuf);
    if (!SendData(SMTP_STEP_AUTH_SECRET, TRUE) || !ReceiveResponse(SMTP_STEP_AUTH_SECRET)) {
        Log_Write(LOG_LEVEL_ERR, "AUTH CRAM-MD5 Response failed 2");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::MailFrom()
{
    if (m_szSender[0] == '\0') {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    // An 8-bit body goes as it stands only to a server that offered 8BITMIME (RFC 6152).
    snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "MAIL FROM:<%s>%s\r\n", m_szSender,
             m_b8BitMime && BodyIs8Bit() ? " BODY=8BITMIME" : "");
    if (!SendData(SMTP_STEP_MAIL_FROM) || !ReceiveResponse(SMTP_STEP_MAIL_FROM)) {
        Log_Write(LOG_LEVEL_ERR, "MAIL FROM Response failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::RcptTo()
{
    if (m_vecTo.empty() && m_vecCc.empty() && m_vecBcc.empty()) {
        Pellum_SetLastError(OSTRIX_ERR_SMTP_NO_RECIPIENT);
        Log_Write(LOG_LEVEL_ERR, "RECIPIENT IS NONE");
        return FALSE;
    }
    const struct {
        const std::vector<RECIPIENT>* pList;
        const char* pFailText;
    } lists[] = {
        {&m_vecTo, "RCPTTO Recipients Request failed"},
        {&m_vecCc, "RCPTTO CC Request failed"},
        {&m_vecBcc, "RCPTTO BC Request failed"},
    };
    for (const auto& l : lists) {
        for (const RECIPIENT& r : *l.pList) {
            snprintf(m_pSendBuf, SMTP_BUFFER_LEN, "RCPT TO:<%s>\r\n", r.strAddress.c_str());
            if (!SendData(SMTP_STEP_RCPT_TO) || !ReceiveResponse(SMTP_STEP_RCPT_TO)) {
                Log_Write(LOG_LEVEL_ERR, "%s", l.pFailText);
                return FALSE;
            }
        }
    }
    return TRUE;
}

BOOL CSmtpClientSession::Quit()
{
    if (!SendCommand(SMTP_STEP_QUIT, "QUIT\r\n") || !ReceiveResponse(SMTP_STEP_QUIT)) {
        Log_Write(LOG_LEVEL_ERR, "QUIT Request failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::ResetKeptLink()
{
    if (!SendCommand(SMTP_STEP_RSET, "RSET\r\n") || !ReceiveResponse(SMTP_STEP_RSET)) {
        Log_Write(LOG_LEVEL_INF, "RSET on the kept link failed, connecting again");
        return FALSE;
    }
    return TRUE;
}

BOOL CSmtpClientSession::OpenDialogue(u32& rdwCount)
{
    if (!SayHello(rdwCount)) {
        return FALSE;
    }
    if (m_dwSecurity == NET_SMTPCLIENT_SECURITY_STARTTLS && !m_bTlsOn) {
        TLS_RESULT eTls = StartTls();
        if (eTls == TLS_FAILED || (eTls == TLS_SWITCHED && !SayHello(rdwCount))) {
            return FALSE;
        }
    }
    return Auth(rdwCount);
}

BOOL CSmtpClientSession::SendMail(NET_SMTPCLIENT_PROGRESS_CB fnProgress, void* pUser)
{
    if (fnProgress != nullptr) {
        m_fnProgress = fnProgress;
    }
    if (pUser != nullptr) {
        m_pUser = pUser;
    }
    // A link kept from the last mail is already greeted and authenticated
    // (a second AUTH is refused, RFC 4954): RSET is all it needs. A server
    // that dropped it in the meantime gets a fresh connection.
    if (m_pLink != nullptr && !ResetKeptLink()) {
        CloseLink();
    }
    u32 dwCount = 0;
    BOOL bOk = TRUE;
    if (m_pLink == nullptr) {
        if (!ConnectRemoteServer()) {
            return FALSE;
        }
        bOk = OpenDialogue(dwCount);
    }
    bOk = bOk && CheckAttachment(dwCount) && MailFrom() && RcptTo() && DoData();
    if (!bOk) {
        u32 dwErr = Pellum_GetLastError();
        CloseLink();
        Pellum_SetLastError(dwErr);
        return FALSE;
    }
    return TRUE;
}

} // namespace Ostrix
