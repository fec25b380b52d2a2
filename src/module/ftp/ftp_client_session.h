// FTP upload session: control link, login, passive data link and the transfer thread.
#pragma once

#include <atomic>
#include <string>

#include "QZLanyx.h"
#include "member_mgr_base.h"
#include "thread_ctrl.h"
#include "zem_mutex.h"
#include "zem_types.h"

namespace Ostrix {
class CLinkBase;
}

#define FTP_BUFFER_LEN          1500
#define FTP_DEFAULT_PORT        21
#define FTP_TRANSFER_STACK      262144
#define FTP_FILE_BLOCK          65536   // bytes read and sent at a time
#define FTP_PARTIAL_WAIT_MS     5
#define FTP_IDLE_WAIT_MS        50
#define FTP_MAX_IDLE_POLLS      100
#define FTP_DATA_SEND_TIMEOUT   1000

namespace Ostrix {

class CFtpClientSession : public CMemberBase
{
public:
    CFtpClientSession();
    virtual ~CFtpClientSession();

    virtual BOOL Start(void* pParam) override;
    virtual BOOL Stop() override;

    BOOL UploadFile(const NET_FTP_UPLOAD_PARAM* pParam);
    BOOL InputData(const void* pData, u32 dwLength);
    BOOL UploadControl(u32 dwType, void* pIn, u32 dwInLen, void* pOut, u32 dwOutLen);

private:
    BOOL ConnectServer(const char* pAddr, u16 wPort);
    BOOL SendCommand(const char* pVerb, const char* pArg);
    u32  ReadReply();
    BOOL ControlLinkExchange(const char* pVerb, const char* pArg);
    BOOL ControlLinkExchangeRetry(const char* pVerb, const char* pArg);
    BOOL Login(const char* pUser, const char* pPassword);
    BOOL FtpLoginDst(const char* pDir);
    // Back to the folder the login left, after an upload that changed it.
    BOOL ReturnToLoginDir();
    BOOL ParsePasv();
    BOOL OpenDataLink();
    ZEM_FILE OpenSeekFile(u32* pdwRemaining);
    BOOL ReadBuf(ZEM_FILE hFile, u8* pBuf, u32 dwSize, u32* pdwRead);
    BOOL SendDataToFtp(const u8* pData, u32 dwLength, u32 dwTotal);
    BOOL STORExchange();
    BOOL StartTransfer();
    BOOL StartThread();
    void WaitThread();
    void CloseControlLink();
    void CloseDataLink();
    static u32 DataLinkProc(void* pParam);
    static const char* GetFileName(const char* pPath);

    CLinkBase* m_pControlLink;
    CLinkBase* m_pDataLink;
    char m_szRecvBuf[FTP_BUFFER_LEN];
    char m_szSendBuf[FTP_BUFFER_LEN];
    std::atomic<u32> m_dwStatus;
    std::atomic<u32> m_dwSentBytes;
    std::atomic<u32> m_dwPercent;
    ZEM_HANDLE m_hThread;
    NET_FTP_CLIENT_PARAM m_stClient;
    NET_FTP_UPLOAD_PARAM m_stUpload;
    char m_szRemoteName[256];
    char m_szRemoteDir[1024];
    char m_szPasvAddr[20];
    u16  m_wPasvPort;
    CCoreSignal m_StopSignal;
    CCoreSignal m_StreamEndSignal;
    char m_szLastVerb[5];
    BOOL m_bInit;
    std::atomic<u32> m_bStop;
    u32  m_bUtf8;
    char m_szLoginDir[1024];        // the folder after login or the host's CWD (PWD), empty when unknown
    BOOL m_bAway;                   // an upload's CWD left the login folder
    std::string m_strPending;       // control bytes after the last whole reply
    zem::zem_cs_mutex m_csControl;  // one reader/writer of the control link at a time
};

} // namespace Ostrix
