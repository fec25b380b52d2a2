// FTP upload session: connect and login, commands and replies, passive uploads on a transfer thread.
#include "ftp/ftp_client_session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "lanyxglobal.h"
#include "ftp/ftp_mgr.h"
#include "ftp/ftp_reply_parser.h"
#include "link_cond.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "pellum_threads_links.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_socket.h"
#include "zem_string.h"
#include "zem_thread.h"
#include "zem_time.h"

#define FTP_ENCODING_UTF8  6

namespace {

BOOL HasLineBreak(const char* p)
{
    return p != nullptr && strpbrk(p, "\r\n") != nullptr;
}

} // namespace

namespace Ostrix {

CFtpClientSession::CFtpClientSession()
    : m_pControlLink(nullptr), m_pDataLink(nullptr), m_dwStatus(0), m_dwSentBytes(0), m_dwPercent(0), m_hThread(0),
      m_wPasvPort(0), m_bInit(FALSE), m_bStop(0), m_bUtf8(0), m_bAway(FALSE)
{
    memset(m_szLoginDir, 0, sizeof(m_szLoginDir));
    memset(m_szRecvBuf, 0, sizeof(m_szRecvBuf));
    memset(m_szSendBuf, 0, sizeof(m_szSendBuf));
    memset(&m_stClient, 0, sizeof(m_stClient));
    memset(&m_stUpload, 0, sizeof(m_stUpload));
    memset(m_szRemoteName, 0, sizeof(m_szRemoteName));
    memset(m_szRemoteDir, 0, sizeof(m_szRemoteDir));
    memset(m_szPasvAddr, 0, sizeof(m_szPasvAddr));
    memset(m_szLastVerb, 0, sizeof(m_szLastVerb));
    m_bInit = m_StopSignal.Create() && m_StreamEndSignal.Create();
}

CFtpClientSession::~CFtpClientSession()
{
    if (m_hThread != 0) {
        m_bStop = 1;
        m_StopSignal.Post();
        m_StreamEndSignal.Post();
        WaitThread();
    }
    CloseDataLink();
    CloseControlLink();
    memset(m_stClient.szPassword, 0, sizeof(m_stClient.szPassword));
    m_StopSignal.Destroy();
    m_StreamEndSignal.Destroy();
}

BOOL CFtpClientSession::Start(void* pParam)
{
    if (!m_bInit) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    if (pParam == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_stClient, pParam, sizeof(m_stClient));
    m_stClient.szServer[sizeof(m_stClient.szServer) - 1] = '\0';
    m_stClient.szUserName[sizeof(m_stClient.szUserName) - 1] = '\0';
    m_stClient.szPassword[sizeof(m_stClient.szPassword) - 1] = '\0';
    if (HasLineBreak(m_stClient.szUserName) || HasLineBreak(m_stClient.szPassword)) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    return ConnectServer(m_stClient.szServer, m_stClient.wPort)
           && Login(m_stClient.szUserName, m_stClient.szPassword);
}

BOOL CFtpClientSession::Stop()
{
    m_bStop = 1;
    if (m_hThread != 0) {
        m_StopSignal.Post();
        m_StreamEndSignal.Post();
        WaitThread();
    }
    return TRUE;
}

void CFtpClientSession::WaitThread()
{
    ZEM_Thread_Wait(m_hThread);
    m_hThread = 0;
}

void CFtpClientSession::CloseControlLink()
{
    zem::zem_guard guard(m_csControl);
    if (m_pControlLink != nullptr) {
        Pellum_DestroyLink(m_pControlLink);
        m_pControlLink = nullptr;
    }
    m_strPending.clear();
}

void CFtpClientSession::CloseDataLink()
{
    if (m_pDataLink != nullptr) {
        Pellum_DestroyLink(m_pDataLink);
        m_pDataLink = nullptr;
    }
}

BOOL CFtpClientSession::ConnectServer(const char* pAddr, u16 wPort)
{
    CloseControlLink();
    LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pServerIP = (char*)pAddr;
    stCond.wServerPort = wPort != 0 ? wPort : FTP_DEFAULT_PORT;
    CLinkBase* pLink = Pellum_CreateLink(&stCond, 0, nullptr);
    if (pLink == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::ConnectServer, Pellum_CreateLink Failed, Addr[%s:%d], Error[%d]",
                  GetIndex(), pAddr, stCond.wServerPort, Pellum_GetLastError());
        return FALSE;
    }
    {
        zem::zem_guard guard(m_csControl);
        m_pControlLink = pLink;
        m_strPending.clear();
    }
    // The greeting, read whole (its code is not checked).
    if (ReadReply() == 0) {
        CloseControlLink();
        return FALSE;
    }
    return TRUE;
}

BOOL CFtpClientSession::SendCommand(const char* pVerb, const char* pArg)
{
    if (HasLineBreak(pArg)) {
        // A line break would start another command on the control link.
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::SendCommand, %s argument holds a line break", GetIndex(), pVerb);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard guard(m_csControl);
    memset(m_szSendBuf, 0, sizeof(m_szSendBuf));
    int n = pArg != nullptr ? snprintf(m_szSendBuf, sizeof(m_szSendBuf), "%s %s\r\n", pVerb, pArg)
                            : snprintf(m_szSendBuf, sizeof(m_szSendBuf), "%s\r\n", pVerb);
    if (n < 0 || n >= (int)sizeof(m_szSendBuf)) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    snprintf(m_szLastVerb, sizeof(m_szLastVerb), "%.4s", pVerb);
    if (m_pControlLink == nullptr) {
        m_dwStatus = NET_FTP_STATUS_LINK_LOST;
        return FALSE;
    }
    i32 iSent = Pellum_SendDataByLink(m_pControlLink, (const u8*)m_szSendBuf, n, 0);
    if (iSent < n) {
        Pellum_DestroyLink(m_pControlLink);
        m_pControlLink = nullptr;
        m_strPending.clear();
        m_dwStatus = iSent < 0 ? NET_FTP_STATUS_LINK_LOST : NET_FTP_STATUS_FAILED;
        return FALSE;
    }
    if (strcmp(pVerb, "PASS") != 0) {
        Log_Write(LOG_LEVEL_INF, "[%d], Sendbuf:%s", GetIndex(), m_szSendBuf);
    }
    return TRUE;
}

u32 CFtpClientSession::ReadReply()
{
    zem::zem_guard guard(m_csControl);
    memset(m_szRecvBuf, 0, sizeof(m_szRecvBuf));
    u32 dwCode = 0, dwLen = 0;
    while (!FtpReply_FindEnd(m_strPending.data(), (u32)m_strPending.size(), &dwCode, &dwLen)) {
        if (m_pControlLink == nullptr || m_strPending.size() > FTP_REPLY_MAX_LEN) {
            m_strPending.clear();
            return 0;
        }
        char szChunk[FTP_BUFFER_LEN];
        u32 dwGot = 0;
        if (!Pellum_RecvDataByLink(m_pControlLink, (u8*)szChunk, sizeof(szChunk), &dwGot, 1) || dwGot == 0) {
            m_strPending.clear();
            return 0;
        }
        m_strPending.append(szChunk, dwGot);
    }
    // The reply, cut to the receive buffer; what follows it waits for the next read.
    u32 dwKeep = dwLen < sizeof(m_szRecvBuf) - 1 ? dwLen : (u32)sizeof(m_szRecvBuf) - 1;
    memcpy(m_szRecvBuf, m_strPending.data(), dwKeep);
    m_strPending.erase(0, dwLen);
    Log_Write(LOG_LEVEL_INF, "[%d], RecvBuf: %s", GetIndex(), m_szRecvBuf);
    return dwCode;
}

BOOL CFtpClientSession::ControlLinkExchange(const char* pVerb, const char* pArg)
{
    if (!SendCommand(pVerb, pArg)) {
        return FALSE;
    }
    u32 dwCode = ReadReply();
    m_dwStatus = dwCode;
    if (dwCode == 0) {
        m_dwStatus = NET_FTP_STATUS_LINK_LOST;
        CloseControlLink();
        return FALSE;
    }
    return TRUE;
}

BOOL CFtpClientSession::ControlLinkExchangeRetry(const char* pVerb, const char* pArg)
{
    if (ControlLinkExchange(pVerb, pArg)) {
        return TRUE;
    }
    if (m_pControlLink == nullptr && FtpLoginDst("")) {
        return ControlLinkExchange(pVerb, pArg);
    }
    return FALSE;
}

BOOL CFtpClientSession::Login(const char* pUser, const char* pPassword)
{
    // A refusal leaves the server's reply code as the last error (530: the
    // account or password was not accepted); a lost link leaves the link's.
    if (!ControlLinkExchange("USER", pUser) || m_dwStatus != 331) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::Login, USER status:%d", GetIndex(), m_dwStatus.load());
        if (m_pControlLink != nullptr) {
            Pellum_SetLastError(m_dwStatus);
        }
        return FALSE;
    }
    if (!ControlLinkExchange("PASS", pPassword) || m_dwStatus != 230) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::Login, PASS status:%d", GetIndex(), m_dwStatus.load());
        if (m_pControlLink != nullptr) {
            Pellum_SetLastError(m_dwStatus);
        }
        return FALSE;
    }
    // Image type: the default ASCII type lets the server rewrite line ends of the file's bytes.
    if (!ControlLinkExchange("TYPE", "I")) {
        return FALSE;
    }
    if (m_dwStatus != 200) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::Login, TYPE I status:%d", GetIndex(), m_dwStatus.load());
    }
    // The login folder, where an upload without a folder goes.
    m_bAway = FALSE;
    if (!ControlLinkExchange("PWD", nullptr)) {
        return FALSE;
    }
    if (m_dwStatus != 257 || !FtpReply_ParsePwd(m_szRecvBuf, m_szLoginDir, sizeof(m_szLoginDir))) {
        m_szLoginDir[0] = '\0';
    }
    return TRUE;
}

BOOL CFtpClientSession::ReturnToLoginDir()
{
    if (!m_bAway) {
        return TRUE;
    }
    // Without a known login folder a new login is the way back.
    if (m_szLoginDir[0] == '\0' || !ControlLinkExchange("CWD", m_szLoginDir) || m_dwStatus != 250) {
        if (!FtpLoginDst("")) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, back to the login folder failed", GetIndex());
            return FALSE;
        }
    }
    m_bAway = FALSE;
    return TRUE;
}

BOOL CFtpClientSession::FtpLoginDst(const char* pDir)
{
    if (!ConnectServer(m_stClient.szServer, m_stClient.wPort) || !Login(m_stClient.szUserName, m_stClient.szPassword)) {
        return FALSE;
    }
    if (pDir != nullptr && pDir[0] != '\0') {
        m_bAway = TRUE;
        return ControlLinkExchange("CWD", pDir) && m_dwStatus == 250;
    }
    return TRUE;
}

BOOL CFtpClientSession::ParsePasv()
{
    char szAddr[20] = {0};
    u16 wPort = 0;
    if (!FtpReply_ParsePasv(m_szRecvBuf, szAddr, sizeof(szAddr), &wPort)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::ParsePasv, bad passive reply: %s", GetIndex(), m_szRecvBuf);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    // The data link goes to the control link's peer; a server that names
    // another host is not followed there.
    if (strcmp(szAddr, m_stClient.szServer) != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::ParsePasv, passive address %s is not the server's %s; using the server's",
                  GetIndex(), szAddr, m_stClient.szServer);
    }
    ZEM_Strscpy(m_szPasvAddr, szAddr, sizeof(m_szPasvAddr));
    m_wPasvPort = wPort;
    return TRUE;
}

BOOL CFtpClientSession::OpenDataLink()
{
    LINK_COND stCond;
    memset(&stCond, 0, sizeof(stCond));
    stCond.pServerIP = m_stClient.szServer;
    stCond.wServerPort = m_wPasvPort;
    stCond.dwSendTimeout = FTP_DATA_SEND_TIMEOUT;
    m_pDataLink = Pellum_CreateLink(&stCond, 0, nullptr);
    // 150, or 125 when the server saw the data connection first.
    u32 dwCode = ReadReply();
    m_dwStatus = dwCode;
    if (dwCode != 150 && dwCode != 125) {
        CloseDataLink();
        m_dwStatus = NET_FTP_STATUS_FAILED;
        return FALSE;
    }
    if (m_pDataLink == nullptr) {
        m_dwStatus = NET_FTP_STATUS_LINK_LOST;
        return FALSE;
    }
    ZEM_SOCKET s = Pellum_GetSockByLink(m_pDataLink);
    if (s == ZEM_INVALID_SOCKET) {
        CloseDataLink();
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::STORExchange, Pellum_RecvDataByLink error", GetIndex());
        m_dwStatus = NET_FTP_STATUS_FAILED;
        return FALSE;
    }
    ZEM_LingerOff(s);
    return TRUE;
}

ZEM_FILE CFtpClientSession::OpenSeekFile(u32* pdwRemaining)
{
    ZEM_FILE hFile = ZEM_OpenFile(m_stUpload.szLocalFile, ZEM_FOPEN_READ | ZEM_FOPEN_BINARY, 0);
    if (hFile == ZEM_INVALID_FILE) {
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::OpenSeekFile ZEM_OpenFile syserr[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        return ZEM_INVALID_FILE;
    }
    ZEM_FILESTAT_T stStat;
    memset(&stStat, 0, sizeof(stStat));
    if (ZEM_FileStat(hFile, &stStat) != 0) {
        ZEM_CloseFile(hFile);
        Pellum_SetLastError(OSTRIX_ERR_FILE_READ);
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::OpenSeekFile ZEM_FileStat syserr[%d]", GetIndex(),
                  ZEM_GetSystemLastError());
        return ZEM_INVALID_FILE;
    }
    u32 dwSent = m_dwSentBytes;
    if (stStat.qwSize == 0 || stStat.qwSize > 0xFFFFFFFFull || dwSent > stStat.qwSize) {
        ZEM_CloseFile(hFile);
        Pellum_SetLastError(OSTRIX_ERR_FILE_READ);
        return ZEM_INVALID_FILE;
    }
    u64 qwPos = 0;
    ZEM_FileSeek(hFile, dwSent, 0, ZEM_SEEK_SET, &qwPos);
    *pdwRemaining = (u32)stStat.qwSize - dwSent;
    return hFile;
}

BOOL CFtpClientSession::ReadBuf(ZEM_FILE hFile, u8* pBuf, u32 dwSize, u32* pdwRead)
{
    memset(pBuf, 0, dwSize);
    if (ZEM_ReadFile(hFile, pBuf, dwSize, pdwRead) != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::ReadBuf ZEM_ReadFile error", GetIndex());
        Pellum_SetLastError(OSTRIX_ERR_FILE_READ);
        return FALSE;
    }
    return TRUE;
}

BOOL CFtpClientSession::SendDataToFtp(const u8* pData, u32 dwLength, u32 dwTotal)
{
    m_dwStatus = NET_FTP_STATUS_SENDING;
    u32 dwIdle = 0;
    u32 dwIdleSince = ZEM_GetTimeTick();
    while (dwLength > 0) {
        // The data link is plain TCP: its socket takes the whole block in one
        // send (the link's own send cuts it into 1460-byte pieces, which leave
        // the server one small read per piece). A count below the length is a
        // time-out (partial or none), as the link would report it.
        ZEM_SOCKET s = m_pDataLink != nullptr ? Pellum_GetSockByLink(m_pDataLink) : ZEM_INVALID_SOCKET;
        i32 iSent = s != ZEM_INVALID_SOCKET ? ZEM_Sendn(s, pData, (i32)dwLength, FTP_DATA_SEND_TIMEOUT) : -1;
        if (iSent >= 0 && (u32)iSent < dwLength && ZEM_GetSystemLastError() != ZEM_WSAETIMEDOUT) {
            iSent = iSent > 0 ? iSent : -1;   // the send failed: what went out counts, then the failure shows
        }
        if (iSent < 0) {
            m_dwStatus = NET_FTP_STATUS_FAILED;
            return FALSE;
        }
        m_dwSentBytes += (u32)iSent;
        // A total of 0 (an unknown stream length) gives 0 percent.
        m_dwPercent = dwTotal == 0 ? 0 : (u32)((double)m_dwSentBytes.load() / dwTotal * 100);
        if ((u32)iSent == dwLength) {
            return TRUE;
        }
        if (iSent > 0) {
            pData += iSent;
            dwLength -= (u32)iSent;
            dwIdle = 0;
            dwIdleSince = ZEM_GetTimeTick();
            if (m_StopSignal.TimedWait(FTP_PARTIAL_WAIT_MS)) {
                return TRUE;
            }
            continue;
        }
        // A send that waits out its own time-out counts for its whole wait.
        if (++dwIdle >= FTP_MAX_IDLE_POLLS
            || ZEM_GetTimeTick() - dwIdleSince >= FTP_MAX_IDLE_POLLS * FTP_IDLE_WAIT_MS) {
            m_dwStatus = NET_FTP_STATUS_FAILED;
            return FALSE;
        }
        if (m_StopSignal.TimedWait(FTP_IDLE_WAIT_MS)) {
            return TRUE;
        }
    }
    return TRUE;
}

BOOL CFtpClientSession::STORExchange()
{
    Log_Write(LOG_LEVEL_DBG, "[%d]CFtpClientSession::STORExchange \r\n", GetIndex());
    BOOL bResult = FALSE;
    BOOL bAllSent = FALSE;   // done once the server confirms it (226 or 250)
    if (m_stUpload.byStream == 1) {
        m_StreamEndSignal.Wait();
        bAllSent = TRUE;
        bResult = TRUE;
    } else {
        if (!OpenDataLink()) {
            return FALSE;
        }
        u32 dwRemaining = 0;
        ZEM_FILE hFile = OpenSeekFile(&dwRemaining);
        if (hFile == ZEM_INVALID_FILE) {
            CloseDataLink();
            m_dwStatus = NET_FTP_STATUS_FAILED;
            ReadReply();
            return FALSE;
        }
        u8* pBlock = (u8*)Pellum_NewArray(FTP_FILE_BLOCK);
        if (pBlock == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::STORExchange, Pellum_NewArray error", GetIndex());
            CloseDataLink();
            ZEM_CloseFile(hFile);
            m_dwStatus = NET_FTP_STATUS_FAILED;
            return FALSE;
        }
        u32 dwTotal = dwRemaining + m_dwSentBytes;
        bResult = TRUE;   // a stop ends the loop without failing the transfer
        while (m_bStop == 0) {
            Log_WriteTrace(7, "[%d]CFtpClientSession::STORExchange start readfile", GetIndex());
            u32 dwRead = 0;
            if (!ReadBuf(hFile, pBlock, FTP_FILE_BLOCK, &dwRead)) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::STORExchange ReadBuf error", GetIndex());
                bResult = FALSE;
                break;
            }
            if (dwRead == 0) {
                bAllSent = TRUE;
                break;
            }
            if (!SendDataToFtp(pBlock, dwRead, dwTotal)) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::STORExchange SendDataToFtp error", GetIndex());
                bResult = FALSE;
                break;
            }
            dwRemaining -= dwRead < dwRemaining ? dwRead : dwRemaining;
            if (dwRemaining < 1) {
                // The count stays at the file's size: a resume after it appends nothing.
                m_dwPercent = 100;
                bAllSent = TRUE;
                break;
            }
        }
        ZEM_CloseFile(hFile);
        Pellum_DelArray(pBlock);
    }
    CloseDataLink();
    u32 dwReply = ReadReply();
    if (dwReply != 226 && dwReply != 250) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::STORExchange FTP_VALUE_TRANS_SUCC err", GetIndex());
        m_dwStatus = NET_FTP_STATUS_FAILED;
        return FALSE;
    }
    if (!bResult) {
        m_dwStatus = NET_FTP_STATUS_FAILED;
    } else if (bAllSent) {
        m_dwStatus = NET_FTP_STATUS_DONE;
    }
    return bResult;
}

u32 CFtpClientSession::DataLinkProc(void* pParam)
{
    CFtpClientSession* s = (CFtpClientSession*)pParam;
    if (strcmp(s->m_szLastVerb, "STOR") != 0 && strcmp(s->m_szLastVerb, "APPE") != 0) {
        return 0;
    }
    if (!s->STORExchange()) {
        s->CloseControlLink();   // takes the control lock; a closed link stays closed
    }
    return 0;
}

BOOL CFtpClientSession::StartThread()
{
    // A stop posts both signals also when the thread had ended: their counts go first.
    while (m_StopSignal.TimedWait(0)) {
    }
    while (m_StreamEndSignal.TimedWait(0)) {
    }
    m_hThread = ZEM_Thread_Create(DataLinkProc, this, FTP_TRANSFER_STACK, 0, 0, 0);
    if (m_hThread == 0) {
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

const char* CFtpClientSession::GetFileName(const char* pPath)
{
    const char* pSlash = strrchr(pPath, '/');
    const char* pBack = strrchr(pPath, '\\');
    const char* pLast = pSlash > pBack ? pSlash : pBack;
    return pLast != nullptr ? pLast + 1 : pPath;
}

BOOL CFtpClientSession::UploadFile(const NET_FTP_UPLOAD_PARAM* pParam)
{
    if (pParam == nullptr) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (m_hThread != 0) {
        // The previous transfer is still recorded: a stop (type 2) collects it first.
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    memcpy(&m_stUpload, pParam, sizeof(m_stUpload));
    m_stUpload.szLocalFile[sizeof(m_stUpload.szLocalFile) - 1] = '\0';
    m_stUpload.szRemoteDir[sizeof(m_stUpload.szRemoteDir) - 1] = '\0';
    m_stUpload.szRemoteName[sizeof(m_stUpload.szRemoteName) - 1] = '\0';
    m_bStop = 0;
    if (m_stUpload.byStream != 1) {
        // The file is checked here as well, so the caller sees 35 or 39 (the
        // transfer thread's last error is its own).
        u32 dwSentBefore = m_dwSentBytes;
        m_dwSentBytes = m_stUpload.dwResumeOffset;
        u32 dwRemaining = 0;
        ZEM_FILE hFile = OpenSeekFile(&dwRemaining);
        m_dwSentBytes = dwSentBefore;
        if (hFile == ZEM_INVALID_FILE) {
            m_dwStatus = NET_FTP_STATUS_FAILED;
            return FALSE;
        }
        ZEM_CloseFile(hFile);
    }
    const char* pName = m_stUpload.szRemoteName[0] != '\0' ? m_stUpload.szRemoteName : GetFileName(m_stUpload.szLocalFile);
    u8 byEnc = m_stUpload.byEncoding;
    memset(m_szRemoteName, 0, sizeof(m_szRemoteName));
    memset(m_szRemoteDir, 0, sizeof(m_szRemoteDir));
    if (byEnc != 0 && byEnc != FTP_ENCODING_UTF8 && m_bUtf8) {
        BOOL bOk = Pellum_CharEncodeConvert((const u8*)pName, (u32)strlen(pName), byEnc, (u8*)m_szRemoteName,
                                            sizeof(m_szRemoteName), FTP_ENCODING_UTF8);
        if (bOk && m_stUpload.szRemoteDir[0] != '\0') {
            bOk = Pellum_CharEncodeConvert((const u8*)m_stUpload.szRemoteDir, (u32)strlen(m_stUpload.szRemoteDir),
                                           byEnc, (u8*)m_szRemoteDir, sizeof(m_szRemoteDir), FTP_ENCODING_UTF8);
        }
        if (!bOk) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, Pellum_CharEncodeConvert error", GetIndex());
            return FALSE;
        }
        m_szRemoteName[sizeof(m_szRemoteName) - 1] = '\0';
        m_szRemoteDir[sizeof(m_szRemoteDir) - 1] = '\0';
    } else {
        ZEM_Strscpy(m_szRemoteName, pName, sizeof(m_szRemoteName));
        ZEM_Strscpy(m_szRemoteDir, m_stUpload.szRemoteDir, sizeof(m_szRemoteDir));
    }
    // Every upload's folder is taken from the login folder: the last upload's CWD is undone first.
    if (!ReturnToLoginDir()) {
        return FALSE;
    }
    if (m_szRemoteDir[0] == '\0') {
        if (!ControlLinkExchange("PWD", nullptr)) {
            if (m_pControlLink != nullptr) {
                m_dwStatus = NET_FTP_STATUS_LINK_LOST;
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange PWD error", GetIndex());
                return FALSE;
            }
            if (!FtpLoginDst("")) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, FtpLoginDst second error", GetIndex());
                return FALSE;
            }
        }
    } else {
        m_bAway = TRUE;
        if (!ControlLinkExchange("CWD", m_szRemoteDir)) {
            if (m_pControlLink != nullptr) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange  CWD error", GetIndex());
                return FALSE;
            }
            if (!FtpLoginDst(m_szRemoteDir)) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, FtpLoginDst error", GetIndex());
                return FALSE;
            }
        }
        if (m_dwStatus != 250) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange CWD status:%d", GetIndex(),
                      m_dwStatus.load());
            return FALSE;
        }
    }
    if (m_stUpload.dwResumeOffset == 0 && !ControlLinkExchange("DELE", m_szRemoteName)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange DELE error", GetIndex());
        return FALSE;
    }
    if (!ControlLinkExchange("PASV", nullptr)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange PASV error", GetIndex());
        return FALSE;
    }
    if (m_dwStatus != 227) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange PASV status:%d", GetIndex(),
                  m_dwStatus.load());
        return FALSE;
    }
    if (!ParsePasv()) {
        return FALSE;
    }
    if (m_stUpload.dwResumeOffset == 0) {
        m_dwSentBytes = 0;
        if (!SendCommand("STOR", m_szRemoteName)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange STOR error", GetIndex());
            return FALSE;
        }
    } else {
        if (!SendCommand("APPE", m_szRemoteName)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::UploadFile, ControlLinkExchange APPE error", GetIndex());
            return FALSE;
        }
        m_dwSentBytes = m_stUpload.dwResumeOffset;
    }
    m_dwPercent = 0;
    if (m_stUpload.byStream == 1 && !OpenDataLink()) {
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    return StartThread();
}

BOOL CFtpClientSession::InputData(const void* pData, u32 dwLength)
{
    if (m_stUpload.byStream != 1 || pData == nullptr || m_hThread == 0) {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    u32 dwMark = 0;
    if (dwLength == 4 && (memcpy(&dwMark, pData, 4), dwMark == NET_FTP_STREAM_END_MARK)) {
        m_StreamEndSignal.Post();
        return TRUE;
    }
    if (!SendDataToFtp((const u8*)pData, dwLength, m_stUpload.dwStreamTotal)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CFtpClientSession::InputData\xef\xbc\x9aSTORExchange SendDataToFtp error", GetIndex());
        m_StreamEndSignal.Post();
        return FALSE;
    }
    return TRUE;
}

BOOL CFtpClientSession::StartTransfer()
{
    if (!ParsePasv()) {
        return FALSE;
    }
    if (!SendCommand("APPE", m_szRemoteName)) {
        return FALSE;
    }
    return StartThread();
}

BOOL CFtpClientSession::UploadControl(u32 dwType, void* pIn, u32 dwInLen, void* pOut, u32 dwOutLen)
{
    Log_Write(LOG_LEVEL_INF, "[%d]CFtpClientSession::UploadControl param inlen:%d outlen %d type:%d", GetIndex(), dwInLen,
              dwOutLen, dwType);
    switch (dwType) {
    case NET_FTP_CONTROL_PROGRESS: {
        if (pOut == nullptr || dwOutLen < sizeof(NET_FTP_PROGRESS)) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        NET_FTP_PROGRESS* p = (NET_FTP_PROGRESS*)pOut;
        memset(p, 0, sizeof(*p));
        p->dwStatus = m_dwStatus;
        p->dwPercent = m_dwPercent;
        p->dwSentBytes = m_dwSentBytes;
        return TRUE;
    }
    case NET_FTP_CONTROL_STOP:
        if (m_hThread != 0) {
            m_StopSignal.Post();
            m_StreamEndSignal.Post();
            m_bStop = 1;
            WaitThread();
        }
        return TRUE;
    case NET_FTP_CONTROL_RESUME:
        if (m_hThread != 0) {
            return FALSE;
        }
        if (m_stUpload.szLocalFile[0] == '\0') {
            return TRUE;
        }
        m_bStop = 0;
        if (!ControlLinkExchange("PASV", nullptr)) {
            if (m_pControlLink != nullptr) {
                return FALSE;
            }
            if (!FtpLoginDst(m_szRemoteDir) || !ControlLinkExchange("PASV", nullptr) || m_dwStatus != 227) {
                return FALSE;
            }
            return StartTransfer();
        }
        return m_dwStatus == 227 && StartTransfer();
    case NET_FTP_CONTROL_SIZE: {
        if (pIn == nullptr || dwInLen != 512 || pOut == nullptr || dwOutLen != sizeof(NET_FTP_SIZE_RESULT)) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (m_pControlLink == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_NO_MEMBER);
            return FALSE;
        }
        char szName[513];
        memcpy(szName, pIn, 512);
        szName[512] = '\0';
        if (szName[0] == '\0') {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        if (!ControlLinkExchange("SIZE", szName)) {
            if (m_pControlLink != nullptr || !FtpLoginDst(m_szRemoteDir) || !ControlLinkExchange("SIZE", szName)) {
                return FALSE;
            }
        }
        NET_FTP_SIZE_RESULT* r = (NET_FTP_SIZE_RESULT*)pOut;
        memset(r, 0, sizeof(*r));
        r->dwReplyCode = m_dwStatus;
        if (m_dwStatus != 213) {
            return FALSE;
        }
        const char* pSpace = strchr(m_szRecvBuf, ' ');
        r->dwSize = pSpace != nullptr ? (u32)strtoul(pSpace + 1, nullptr, 10) : 0;
        return TRUE;
    }
    case NET_FTP_CONTROL_MKD:
    case NET_FTP_CONTROL_CWD: {
        if (pIn == nullptr || dwInLen == 0) {
            Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
            return FALSE;
        }
        std::string strArg((const char*)pIn, strnlen((const char*)pIn, dwInLen));
        BOOL bMkd = dwType == NET_FTP_CONTROL_MKD;
        if (!ControlLinkExchangeRetry(bMkd ? "MKD" : "CWD", strArg.c_str()) || m_dwStatus != (bMkd ? 257u : 250u)) {
            return FALSE;
        }
        if (!bMkd) {
            // The host's folder is where uploads without a folder go from now on.
            m_bAway = FALSE;
            if (!ControlLinkExchange("PWD", nullptr) || m_dwStatus != 257
                || !FtpReply_ParsePwd(m_szRecvBuf, m_szLoginDir, sizeof(m_szLoginDir))) {
                m_szLoginDir[0] = '\0';
            }
            m_dwStatus = 250;
        }
        return TRUE;
    }
    case NET_FTP_CONTROL_UTF8_ON:
    case NET_FTP_CONTROL_UTF8_OFF: {
        BOOL bOn = dwType == NET_FTP_CONTROL_UTF8_ON;
        BOOL bOk = ControlLinkExchange("OPTS", bOn ? "UTF8 ON" : "UTF8 OFF");
        m_bUtf8 = bOn ? 1 : 0;
        return bOk && m_dwStatus == 200;
    }
    default:
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
}

} // namespace Ostrix
