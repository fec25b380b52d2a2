// HTTP client multipart/form-data request bodies (length and streamed pieces)
// and the callback receiver that hands a reply on piece by piece or part by part.
#include <cstdio>
#include <cstring>

#include "common/http_text_utils.h"
#include "httpclient/http_client_session.h"
#include "log_write.h"
#include "pellum_memory_text.h"
#include "pellum_startup.h"
#include "zem_error.h"

namespace Ostrix {

namespace {

u32 Digits(u32 v)
{
    u32 n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

} // namespace

i64 CHttpClientSession::CalcMimePartLen(const HTTP_CLIENT_MIME_PART* pPart, u32 dwBoundaryLen)
{
    u32 dwData = pPart->byIsFile ? pPart->dwPartLen : pPart->dwDataLen;
    i64 len = (i64)dwBoundaryLen + dwData + 8;
    size_t uName = strlen(pPart->szName), uFile = strlen(pPart->szFileName);
    len += uFile ? (i64)(uName + uFile + 54) : (i64)(uName + 41);
    if (!m_bMimeNoContentType) len += (i64)strlen(pPart->szContentType) + 16;
    if (!m_bMimeNoContentLength) len += Digits(dwData) + 18;
    return len;
}

i64 CHttpClientSession::CalcMimeBodyLen(const HTTP_CLIENT_MIME_PART* pList, u32 dwCount, u32 dwBoundaryLen)
{
    if (pList == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::CalcMimeBodyLen, NULL == pMimeList", GetIndex());
        return -1;
    }
    i64 total = 0;
    for (u32 i = 0; i < dwCount; ++i) total += CalcMimePartLen(&pList[i], dwBoundaryLen);
    return total + dwBoundaryLen + 6;
}

i64 CHttpClientSession::GetMimeFileLength(const char* pPath)
{
    i32 id = GetIndex();
    if (pPath == nullptr || pPath[0] == '\0') {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetMimeFileLength, m_bHeadCompleted == FALSE", id);
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return -1;
    }
    ZEM_FILE h = ZEM_OpenFile(pPath, ZEM_FOPEN_READ, 0);
    if (h == ZEM_INVALID_FILE) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetMimeFileLength, ZEM_OpenFile Failed, syserror[%d]", id, ZEM_GetLastError());
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return -1;
    }
    ZEM_FILESTAT_T st;
    i32 r = ZEM_FileStat(h, &st);
    ZEM_CloseFile(h);
    if (r != 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetMimeFileLength, ZEM_FileStat Failed, syserror[%d]", id, ZEM_GetLastError());
        Pellum_SetLastError(OSTRIX_ERR_FILE);
        return -1;
    }
    return (i64)st.qwSize;
}

i32 CHttpClientSession::GetNextMimeData(u32* pdwLen, ZEM_FILE* phFile)
{
    i32 id = GetIndex();
    *pdwLen = 0;
    if (m_pReqBody == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, m_pReqBody == NULL", id);
        Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return 0;
    }
    while (m_dwCurMime < m_dwMimeCount && m_pMimeUnitList[m_dwCurMime].byState == 2) ++m_dwCurMime;
    char* pBuf = (char*)m_pReqBody;
    if (m_dwCurMime >= m_dwMimeCount) {
        *pdwLen = (u32)sprintf(pBuf, "--%s--\r\n", m_szBoundary);
        return 2;
    }
    HTTP_CLIENT_MIME_PART& part = m_pMimeUnitList[m_dwCurMime];
    u32 dwBufSize = m_dwReqBodyBufLen;
    char* pCur = pBuf;
    auto WriteHead = [&]() {
        pCur += sprintf(pCur, "--%s\r\n", m_szBoundary);
        PackMimePartHead(&pCur, &part);
    };
    auto Fail = [&](u32 dwErr) {
        if (part.hFile != ZEM_INVALID_FILE) ZEM_CloseFile(part.hFile);
        part.hFile = ZEM_INVALID_FILE;
        *phFile = ZEM_INVALID_FILE;
        Pellum_SetLastError(dwErr);
        return 0;
    };
    if (part.byIsFile) {
        if (part.byState == 0) {
            part.hFile = ZEM_OpenFile(part.szFilePath, ZEM_FOPEN_READ, 0);
            if (part.hFile == ZEM_INVALID_FILE) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, ZEM_OpenFile Failed, syserror[%d]", id, ZEM_GetLastError());
                return Fail(OSTRIX_ERR_FILE);
            }
            *phFile = part.hFile;
            ZEM_FILESTAT_T st;
            if (ZEM_FileStat(part.hFile, &st) != 0) {
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, ZEM_FileStat Failed, syserror[%d]", id, ZEM_GetLastError());
                return Fail(OSTRIX_ERR_FILE);
            }
            if ((u32)st.qwSize != part.dwPartLen) {
                // The length announced in Content-Length is the one sent.
                Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, file size changed[%u], announced[%u]", id, (u32)st.qwSize,
                          part.dwPartLen);
                return Fail(OSTRIX_ERR_FILE);
            }
            part.dwSent = 0;
            part.byState = 1;
            WriteHead();
        }
        u32 dwHead = (u32)(pCur - pBuf);
        u32 dwRemain = part.dwPartLen - part.dwSent;
        u32 dwChunk = dwRemain + dwHead < dwBufSize ? dwRemain : dwBufSize - dwHead;
        u32 dwGot = 0;
        if (dwChunk > 0 && ZEM_ReadFile(part.hFile, pCur, dwChunk, &dwGot) != 0) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, ZEM_ReadFile Failed, syserror[%d]", id, ZEM_GetLastError());
            return Fail(OSTRIX_ERR_FILE);
        }
        if (dwGot != dwChunk) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, dwOnceReadLen[%d] != NumberOfBytesRead[%d]", id, dwChunk, dwGot);
            return Fail(OSTRIX_ERR_FILE);
        }
        part.dwSent += dwChunk;
        *pdwLen = dwHead + dwChunk;
        if (dwChunk == dwRemain) {
            memcpy(pBuf + *pdwLen, "\r\n", 2);
            *pdwLen += 2;
            part.byState = 2;
            ZEM_CloseFile(part.hFile);
            part.hFile = ZEM_INVALID_FILE;
            *phFile = ZEM_INVALID_FILE;
        }
        return 1;
    }
    if (part.pData == nullptr && part.dwDataLen > 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, NULL == pMimeUintInfo->pContent", id);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return 0;
    }
    if (part.dwDataLen >= dwBufSize) {
        if (part.byState == 0) {
            part.dwPartLen = part.dwDataLen;
            part.dwSent = 0;
            part.byState = 1;
            WriteHead();
        }
        u32 dwHead = (u32)(pCur - pBuf);
        u32 dwRemain = part.dwPartLen - part.dwSent;
        u32 dwChunk = dwRemain + dwHead < dwBufSize ? dwRemain : dwBufSize - dwHead;
        memcpy(pCur, part.pData + part.dwSent, dwChunk);
        part.dwSent += dwChunk;
        *pdwLen = dwHead + dwChunk;
        if (dwChunk == dwRemain) {
            memcpy(pBuf + *pdwLen, "\r\n", 2);
            *pdwLen += 2;
            part.byState = 2;
        }
        return 1;
    }
    char szHead[1024];
    char* pHead = szHead;
    pHead += sprintf(pHead, "--%s\r\n", m_szBoundary);
    PackMimePartHead(&pHead, &part);
    u32 dwHead = (u32)(pHead - szHead);
    if ((u64)dwHead + part.dwDataLen + 2 > dwBufSize) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::GetNextMimeData, ZIRBO_NOENOUGH_BUF, dwContentLen[%d], m_dwReqBodyBufLen[%d]", id,
                  part.dwDataLen, dwBufSize);
        Pellum_SetLastError(OSTRIX_ERR_BUFFER_SMALL);
        return 0;
    }
    memcpy(pBuf, szHead, dwHead);
    if (part.dwDataLen) memcpy(pBuf + dwHead, part.pData, part.dwDataLen);
    memcpy(pBuf + dwHead + part.dwDataLen, "\r\n", 2);
    *pdwLen = dwHead + part.dwDataLen + 2;
    part.byState = 2;
    return 1;
}

// ---- callback receiver ----

BOOL CHttpClientSession::PrepareMimeRecv()
{
    i32 id = GetIndex();
    u32 dwBody = m_dwRecvedLen > m_dwHeadLen ? m_dwRecvedLen - m_dwHeadLen : 0;
    if (!AdjustBuf(dwBody, &m_pDataCallBackBuf, &m_dwDataCallBackBufLen, FALSE)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvMimeThread, AdjustBuf Failed, m_dwRecvedLen[%d], m_dwHeadLen[%d]", id, m_dwRecvedLen,
                  m_dwHeadLen);
        return FALSE;
    }
    if (dwBody >= m_dwDataCallBackBufLen) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvMimeThread, m_dwRecvedLen[%d] >= m_dwDataCallBackBufLen[%d]", id, dwBody,
                  m_dwDataCallBackBufLen);
        return FALSE;
    }
    memset(m_pDataCallBackBuf, 0, m_dwDataCallBackBufLen);
    if (dwBody) {
        memcpy(m_pDataCallBackBuf, m_szRespHead + m_dwHeadLen, dwBody);
        memset(m_szRespHead + m_dwHeadLen, 0, dwBody);
    }
    m_dwRecvedLen = dwBody;
    m_bLengthFraming = 0;
    if (m_bMultipartReply) {
        char szBoundary[HTTP_CLIENT_MIME_BOUNDARY_MAX + 1] = {0};
        if (!GetMiddleString(m_szRespHead, m_dwHeadLen, "boundary=", "\r\n", szBoundary, sizeof(szBoundary)) || szBoundary[0] == '\0') {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvMimeThread, GetMiddleString Failed, boundary=", id);
            Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
            if (m_fnCB) m_fnCB(nullptr, 0, OSTRIX_ERR_BAD_DATA, m_pUserData);
            m_bRecvFinished.store(1);
            m_bMultipartReply = 0;
            return FALSE;
        }
        // A quoted boundary is used without its quotes.
        char* pB = szBoundary;
        size_t n = strlen(pB);
        if (n >= 2 && pB[0] == '"' && pB[n - 1] == '"') {
            pB[n - 1] = '\0';
            ++pB;
        }
        snprintf(m_szReplyDelimiter, sizeof(m_szReplyDelimiter), "--%s\r\n", pB);
    }
    return TRUE;
}

BOOL CHttpClientSession::ParseSingleMime(const u8* pPart, u32 dwLen, LANYX_HTTP_MIME_PART* pOut)
{
    i32 id = GetIndex();
    if (pOut == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseSingleMime, NULL == pStruMime", id);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    const u8* pBlank = Utils_FindBin(pPart, DOUBLE_UTILS_CRLF, dwLen);
    if (pBlank == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ParseSingleMime, No DOUBLE_UTILS_CRLF, dwBuffLen[%d]", id, dwLen);
        Pellum_SetLastError(OSTRIX_ERR_BAD_DATA);
        return FALSE;
    }
    u32 dwHead = (u32)(pBlank - pPart) + 4;
    pOut->pContent = (char*)pPart + dwHead;
    pOut->dwContentLen = dwLen - dwHead;
    // The head as a text of its own (the part bytes are not terminated).
    char szHead[4096];
    u32 dwCopy = dwHead < sizeof(szHead) - 1 ? dwHead : (u32)sizeof(szHead) - 1;
    memcpy(szHead, pPart, dwCopy);
    szHead[dwCopy] = '\0';
    GetMiddleString(szHead, dwCopy, "Content-Disposition: ", ";", pOut->szContentDisposition, sizeof(pOut->szContentDisposition));
    if (!GetMiddleString(szHead, dwCopy, "name=\"", "\"; filename=", pOut->szName, sizeof(pOut->szName)))
        GetMiddleString(szHead, dwCopy, "name=\"", "\"\r\n", pOut->szName, sizeof(pOut->szName));
    if (!GetMiddleString(szHead, dwCopy, "Content-Type: ", "\r\n", pOut->szContentType, sizeof(pOut->szContentType)))
        Log_Write(LOG_LEVEL_DBG, "[%d]CHttpClientSession::ParseSingleMime, GetMiddleString Content-Type Failed", id);
    GetMiddleString(szHead, dwCopy, "filename=\"", "\"\r\n", pOut->szFilename, sizeof(pOut->szFilename));
    return TRUE;
}

BOOL CHttpClientSession::ProcessRecvData(const u8* pData, u32 dwLen, u32 dwStatus)
{
    i32 id = GetIndex();
    if (dwStatus != 0) {
        u32 dwErr = dwStatus;
        if (m_fnCB) m_fnCB(nullptr, 0, dwErr, m_pUserData);
        Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::ProcessRecvData, Pellum_RecvDataByLinkWithTimeout Failed1, Error[%d]", id, dwErr);
        m_bMimeEnd = 1;
        m_bRecvFinished.store(1);
        return FALSE;
    }
    if (!m_bMultipartReply) {
        if (m_dwRecvedLen > 0 && m_fnCB) m_fnCB(m_pDataCallBackBuf, m_dwRecvedLen, 0, m_pUserData);
        m_dwRecvedLen = 0;
        if (dwLen > 0 && m_fnCB) m_fnCB((void*)pData, dwLen, 0, m_pUserData);
        return TRUE;
    }
    if ((u64)m_dwRecvedLen + dwLen + 1 >= m_dwDataCallBackBufLen) {
        u64 qwNeed = (u64)m_dwRecvedLen + dwLen + HTTP_CLIENT_MIME_GROW;
        if (qwNeed > m_dwMaxBodyLen || !AdjustBuf((u32)qwNeed, &m_pDataCallBackBuf, &m_dwDataCallBackBufLen, FALSE)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvMimeThread, AdjustBuf Failed, dwPreRecvedLen[%d]", id, m_dwRecvedLen);
            if (m_fnCB) m_fnCB(nullptr, 0, OSTRIX_ERR_BUFFER_SMALL, m_pUserData);
            m_bRecvFinished.store(1);
            return FALSE;
        }
    }
    if (dwLen) memcpy(m_pDataCallBackBuf + m_dwRecvedLen, pData, dwLen);
    m_dwRecvedLen += dwLen;
    while (m_dwRecvedLen > 0) {
        u32 dwPart = 0;
        u8* pPart = nullptr;
        if (m_bLengthFraming) {
            pPart = Utils_FindMimePart(m_pDataCallBackBuf, m_szReplyDelimiter, m_dwRecvedLen, &dwPart);
        } else {
            pPart = Utils_GetMiddleBin(m_pDataCallBackBuf, m_szReplyDelimiter, m_szReplyDelimiter + 0, m_dwRecvedLen, &dwPart);
            if (pPart == nullptr) {
                // The next delimiter may be the closing one ("--boundary--").
                char szClose[HTTP_CLIENT_MIME_DELIM_LEN + 1];
                snprintf(szClose, sizeof(szClose), "%.*s--", (int)strlen(m_szReplyDelimiter) - 2, m_szReplyDelimiter);
                pPart = Utils_GetMiddleBin(m_pDataCallBackBuf, m_szReplyDelimiter, szClose, m_dwRecvedLen, &dwPart);
            }
        }
        if (pPart == nullptr) return TRUE;
        if (!m_bLengthFraming && IsUseContenLen(pPart, dwPart)) m_bLengthFraming = 1;
        u32 dwData = dwPart;
        if (!m_bLengthFraming && dwData >= 2 && pPart[dwData - 2] == '\r' && pPart[dwData - 1] == '\n') dwData -= 2;
        LANYX_HTTP_MIME_PART stPart;
        memset(&stPart, 0, sizeof(stPart));
        if (!ParseSingleMime(pPart, dwData, &stPart)) {
            Log_Write(LOG_LEVEL_ERR, "[%d]CHttpClientSession::RecvMimeThread, ParseSingleMime Failed, dwMimeContentLen[%d]", id, dwPart);
            if (m_fnCB) m_fnCB(nullptr, 0, OSTRIX_ERR_BAD_DATA, m_pUserData);
            m_bRecvFinished.store(1);
            return FALSE;
        }
        if (m_fnCB) m_fnCB(&stPart, sizeof(stPart), 0, m_pUserData);
        u32 dwUsed = (u32)(pPart - m_pDataCallBackBuf) + dwPart;
        memmove(m_pDataCallBackBuf, m_pDataCallBackBuf + dwUsed, m_dwRecvedLen - dwUsed);
        memset(m_pDataCallBackBuf + m_dwRecvedLen - dwUsed, 0, dwUsed);
        m_dwRecvedLen -= dwUsed;
    }
    return TRUE;
}

BOOL CHttpClientSession::MimeRecvCB(void* pUser, char* pData, u32 dwDataLen, u32 dwStatus)
{
    CHttpClientSession* p = (CHttpClientSession*)pUser;
    if (dwStatus == LONG_LINK_STATUS_TIMEOUT) return TRUE;
    if (p->m_bRecvFinished.load()) return FALSE;
    return p->ProcessRecvData((const u8*)pData, dwDataLen, dwStatus);
}

BOOL CHttpClientSession::StartLongLink(LONG_LINK_DATA_CB fnCB)
{
    if (m_pLongLink == nullptr) {
        m_pLongLink = new (-1) CLongLinkPrivate();
        if (m_pLongLink == nullptr) {
            Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
            return FALSE;
        }
        m_pLongLink->SetLink(m_pLink, 0);
    }
    if (!m_pLongLink->StartRecvThread(fnCB, this, HTTP_CLIENT_LONG_LINK_BUF) || !m_pLongLink->EnableRecvCallback(1)
        || !m_pLongLink->ResumeRecvThread()) {
        if (Pellum_GetLastError() == OSTRIX_ERR_SUCC) Pellum_SetLastError(OSTRIX_ERR_RESOURCE);
        return FALSE;
    }
    return TRUE;
}

BOOL CHttpClientSession::StartMimeReceiver()
{
    m_bRecvFinished.store(0);
    m_bRecvStarted.store(1);
    m_bMimeEnd = 0;
    if (!PrepareMimeRecv()) {
        m_bRecvFinished.store(1);
        return FALSE;
    }
    if (!ProcessRecvData(nullptr, 0, 0)) return FALSE;
    if (m_pLongLink != nullptr) {
        // A long link of an earlier reply is done: this reply gets a fresh one on the same link.
        m_pLongLink->StopRecvThread();
    }
    if (!StartLongLink(MimeRecvCB)) {
        m_bRecvFinished.store(1);
        return FALSE;
    }
    return TRUE;
}

} // namespace Ostrix
