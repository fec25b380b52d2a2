// SMTP client session: the mail's data, the dialogue with the server and the message writer.
#pragma once

#include <string>
#include <vector>

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "zem_types.h"

namespace Ostrix {
class CLinkBase;
}

#define SMTP_BUFFER_LEN          10240
#define SMTP_DEFAULT_TIMEOUT     10000
#define SMTP_DEFAULT_MAX_SIZE    26214400u
#define SMTP_NAME_BUFFER_LEN     260
#define SMTP_MIME_BOUNDARY       "__MESSAGE__ID__54yg6f6h6y456345"
#define SMTP_EHLO_DOMAIN         "PTdomain"

// Steps of the dialogue with the reply code each requires (0: none is read).
enum SMTP_STEP
{
    SMTP_STEP_GREETING = 0,
    SMTP_STEP_EHLO = 1,
    SMTP_STEP_AUTH_PLAIN = 2,
    SMTP_STEP_AUTH_LOGIN = 3,
    SMTP_STEP_AUTH_CRAM_MD5 = 4,
    SMTP_STEP_LOGIN_USER = 7,
    SMTP_STEP_AUTH_SECRET = 8,
    SMTP_STEP_MAIL_FROM = 9,
    SMTP_STEP_RCPT_TO = 10,
    SMTP_STEP_DATA = 11,
    SMTP_STEP_MESSAGE = 12,
    SMTP_STEP_DATA_END = 13,
    SMTP_STEP_QUIT = 14,
    SMTP_STEP_STARTTLS = 15,
    SMTP_STEP_RSET = 16,
};

struct SMTP_CMD_TABLE
{
    u32 dwStep;
    u32 dwReplyCode;
};

// The entry of a step, or NULL for an unknown one.
const SMTP_CMD_TABLE* GetCmdInfo(u32 dwStep);

struct RECIPIENT
{
    std::string strAddress;
    std::string strName;
};

struct ATTACHMENT
{
    i32         iType;      // NET_SMTPCLIENT_ATTACH_FILE / _MEMORY
    std::string strPath;    // file path, or the block's name
    const u8*   pData;      // memory attachments: the host's block
    u32         dwLength;
};

namespace Ostrix {

// Where the message text goes: through the send buffer to the link, or only counted.
class CSmtpTextSink;

class CSmtpClientSession : public CMemberBase
{
public:
    CSmtpClientSession();
    virtual ~CSmtpClientSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    BOOL AddRecipient(u32 dwType, const char* pAddress, const char* pName);
    BOOL AddAttachment(u32 dwType, const char* pPathOrName, const void* pData, u32 dwLength);
    BOOL SetMailBody(const NET_SMTPCLIENT_MAIL_BODY* pBody);
    BOOL SendMail(NET_SMTPCLIENT_PROGRESS_CB fnProgress, void* pUser);

    BOOL IsInit() const { return m_bInit; }

private:
    friend class CSmtpTextSink;

    BOOL CheckParam(const NET_SMTPCLIENT_PARAM* pParam);

    // Dialogue
    BOOL ConnectRemoteServer();
    BOOL SayHello(u32& rdwCount);
    enum TLS_RESULT { TLS_NOT_OFFERED, TLS_SWITCHED, TLS_FAILED };
    TLS_RESULT StartTls();
    BOOL Auth(u32& rdwCount);
    BOOL AuthLogin(u32& rdwCount);
    BOOL AuthPlain(u32& rdwCount);
    BOOL AuthCramMd5(u32& rdwCount);
    BOOL MailFrom();
    BOOL RcptTo();
    BOOL Quit();
    // A kept-open link: RSET clears the last mail's state, the session stays greeted and authenticated.
    BOOL ResetKeptLink();
    BOOL OpenDialogue(u32& rdwCount);   // EHLO, STARTTLS, AUTH on a new link
    void CloseLink();
    // Sends the send buffer's text (strlen); bSecret keeps it out of the log.
    BOOL SendData(u32 dwStep, BOOL bSecret = FALSE);
    BOOL SendBytes(const char* pData, u32 dwLen, BOOL bSecret);
    BOOL ReceiveResponse(u32 dwStep);
    BOOL SendCommand(u32 dwStep, const char* pText, BOOL bSecret = FALSE);

    // Message
    BOOL BuildMailHead(CSmtpTextSink& rSink);
    BOOL DoData();
    BOOL SendBody(CSmtpTextSink& rSink);
    BOOL SendAttachment(CSmtpTextSink& rSink, const ATTACHMENT& rAttach);
    BOOL EncodeAttachmentName(const std::string& strName, std::string& rOut);
    BOOL CheckAttachment(u32 dwCount);
    // Header text as it stands when it is all ASCII (a display name with
    // specials quoted), else RFC 2047 encoded words; dwLead: the characters
    // already on the line.
    std::string HeaderText(const char* pText, BOOL bPhrase, size_t dwLead);
    const char* HeaderCharsetName() const;
    BOOL BodyIs8Bit() const;
    BOOL ReportProgress(u32 dwPercent);
    const char* CharsetName();

    char  m_szServer[256];
    u16   m_wPort;
    u32   m_dwSecurity;
    u32   m_dwCharset;
    u32   m_dwSendTimeout;
    u32   m_dwRecvTimeout;
    u32   m_dwConnectTimeout;
    char  m_szUserName[256];
    char  m_szPassword[128];
    char  m_szSender[256];
    char  m_szSubject[256];
    char  m_szSenderName[128];
    u32   m_bReadReceipt;
    u32   m_bAuth;
    u32   m_bHtml;
    char* m_pSendBuf;
    char* m_pReplyBuf;
    char* m_pBodyBuf;
    u32   m_dwReplyLen;
    CLinkBase* m_pLink;
    std::vector<RECIPIENT>  m_vecTo;
    std::vector<RECIPIENT>  m_vecCc;
    std::vector<RECIPIENT>  m_vecBcc;
    std::vector<ATTACHMENT> m_vecAttach;
    NET_SMTPCLIENT_PROGRESS_CB m_fnProgress;
    void* m_pUser;
    u32   m_dwMaxAllowedSize;
    BOOL  m_bInit;
    BOOL  m_bTlsOn;
    BOOL  m_b8BitMime;   // the last EHLO reply offered 8BITMIME
};

} // namespace Ostrix
