// NET_HTTPCLIENT_* exports, the LANYX_* HTTP helpers and CQZHttpClient.
#include <cstring>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "family_session_call.h"
#include "httpclient/http_client_session.h"
#include "httpclient/httpclient_mgr.h"
#include "lanyxglobal.h"
#include "log_write.h"
#include "pellum_startup.h"

using Ostrix::CHttpClientMgr;
using Ostrix::CHttpClientSession;
using Ostrix::CallSession;
using Ostrix::CallStep;
using Ostrix::LockKind;

namespace {

using CHttpClientCall = Ostrix::CSessionCallRules<CHttpClientMgr, CHttpClientSession, &GetHttpClientMgr>;

// Destroy and Stop: the manager's step on one handle, logged under the export's name.
BOOL RunOnManager(i32 iHandle, const char* pszExport, BOOL (CHttpClientMgr::*fnStep)(i32))
{
    CHttpClientMgr* pMgr = GetHttpClientMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, GetHttpClientMgr Failed, Error[%d]", iHandle, pszExport, Pellum_GetLastError());
        return FALSE;
    }
    if (!(pMgr->*fnStep)(iHandle)) {
        Log_Write(LOG_LEVEL_ERR, "[%d]%s, Destroy Failed, Error[%d]", iHandle, pszExport, Pellum_GetLastError());
        return FALSE;
    }
    Log_Write(LOG_LEVEL_DBG, "[%d]%s, SUCC", iHandle, pszExport);
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return TRUE;
}

} // namespace

LANYX_EXPORT int NET_HTTPCLIENT_Create(void)
{
    LANYX_CHECK_INIT(-1);
    CHttpClientMgr* pMgr = GetHttpClientMgr();
    if (pMgr == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPCLIENT_Create, GetHttpClientMgr Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    i32 iHandle = pMgr->Create(nullptr);
    if (iHandle < 0) {
        Log_Write(LOG_LEVEL_ERR, "NET_HTTPCLIENT_Create, Create Failed, Error[%d]", Pellum_GetLastError());
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iHandle;
}

LANYX_EXPORT int NET_HTTPCLIENT_Destroy(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    return RunOnManager(iHandle, "NET_HTTPCLIENT_Destroy", &CHttpClientMgr::Destroy);
}

LANYX_EXPORT int NET_HTTPCLIENT_Stop(int iHandle)
{
    LANYX_CHECK_INIT(FALSE);
    return RunOnManager(iHandle, "NET_HTTPCLIENT_Stop", &CHttpClientMgr::Stop);
}

LANYX_EXPORT int NET_HTTPCLIENT_SetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen, void* lpValue,
                                         unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    CallStep eFailed = CallStep::None;
    BOOL bRet = CallSession<CHttpClientCall>(iHandle, LockKind::Write, FALSE, [&](CHttpClientSession* s) {
        return s->SetHttpParam(dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, [&](CallStep e) { eFailed = e; });
    if (eFailed == CallStep::NoManager) return FALSE;
    if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_SetParam, Failed, dwCmdType[%d], Error[%d]", iHandle, dwCmdType, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int NET_HTTPCLIENT_GetParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen, void* lpValue,
                                         unsigned int dwValueLen)
{
    LANYX_CHECK_INIT(FALSE);
    CallStep eFailed = CallStep::None;
    BOOL bRet = CallSession<CHttpClientCall>(iHandle, LockKind::Write, FALSE, [&](CHttpClientSession* s) {
        return s->GetHttpParam(dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
    }, [&](CallStep e) { eFailed = e; });
    if (eFailed == CallStep::NoManager) return FALSE;
    if (eFailed == CallStep::Lock) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_GetParam, LockMember Failed, dwCmdType[%d], Error[%d]", iHandle, dwCmdType,
                  Pellum_GetLastError());
    } else if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_GetParam, Failed, dwCmdType[%d], Error[%d]", iHandle, dwCmdType, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int NET_HTTPCLIENT_ShortLinkExchange(int iHandle, LANYX_HTTP_SHORT_EXCHANGE_EX* lpExchange)
{
    LANYX_CHECK_INIT(FALSE);
    if (lpExchange == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_ShortLinkExchange, NULL == lpExchange", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (lpExchange->lpReqUrl == nullptr || lpExchange->dwReqUrlLen == 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_ShortLinkExchange, Invalid Param, lpReqUrl[0x%lX], dwReqUrlLen[%d]", iHandle,
                  LogPtr(lpExchange->lpReqUrl), lpExchange->dwReqUrlLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    BOOL bRead = lpExchange->byReadLock == 1;
    CallStep eFailed = CallStep::None;
    BOOL bRet = CallSession<CHttpClientCall>(iHandle, bRead ? LockKind::Read : LockKind::Write, FALSE, [&](CHttpClientSession* s) {
        return lpExchange->bAsyncRecv ? s->ShortLinkExchangeAsyncRecv(lpExchange, 0) : s->ShortLinkExchangeEx(lpExchange, 0);
    }, [&](CallStep e) { eFailed = e; });
    if (eFailed == CallStep::NoManager) return FALSE;
    if (eFailed == CallStep::Lock) {
        Log_Write(LOG_LEVEL_ERR, bRead ? "[%d]NET_HTTPCLIENT_ShortLinkExchange, ReadLockMember Failed, Error[%d]"
                                       : "[%d]NET_HTTPCLIENT_ShortLinkExchange, LockMember Failed, Error[%d]",
                  iHandle, Pellum_GetLastError());
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    if (bRet) {
        Pellum_SetLastError(OSTRIX_ERR_SUCC);
    } else {
        Log_Write(LOG_LEVEL_ERR, "[%d]NET_HTTPCLIENT_ShortLinkExchange, Failed, Error[%d]", iHandle, Pellum_GetLastError());
    }
    return bRet;
}

LANYX_EXPORT int LANYX_CreateHttpClient(void)
{
    return NET_HTTPCLIENT_Create();
}

LANYX_EXPORT int LANYX_DestroyHttpClient(int iHandle)
{
    return NET_HTTPCLIENT_Destroy(iHandle);
}

LANYX_EXPORT int LANYX_SetHttpParam(int iHandle, unsigned int dwCmdType, void* lpName, unsigned int dwNameLen, void* lpValue,
                                    unsigned int dwValueLen)
{
    return NET_HTTPCLIENT_SetParam(iHandle, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
}

LANYX_EXPORT int LANYX_ShortLinkExchange(int iHandle, LANYX_HTTP_SHORT_EXCHANGE* lpExchange)
{
    LANYX_CHECK_INIT(-1);
    if (lpExchange == nullptr) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_ShortLinkExchange, NULL == lpExchange", iHandle);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    if (lpExchange->lpReqUrl == nullptr || lpExchange->dwReqUrlLen == 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_ShortLinkExchange, Invalid Param, lpReqUrl[0x%lX], dwReqUrlLen[%d]", iHandle,
                  LogPtr(lpExchange->lpReqUrl), lpExchange->dwReqUrlLen);
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return -1;
    }
    i32 iStatus = -1;
    CallStep eFailed = CallStep::None;
    CallSession<CHttpClientCall>(iHandle, LockKind::Write, FALSE, [&](CHttpClientSession* s) {
        iStatus = s->ShortLinkExchange(lpExchange);
        return iStatus >= 0;
    }, [&](CallStep e) { eFailed = e; });
    if (eFailed == CallStep::NoManager) return -1;
    if (iStatus < 0) {
        Log_Write(LOG_LEVEL_ERR, "[%d]LANYX_ShortLinkExchange, Failed, Error[%d]", iHandle, Pellum_GetLastError());
        return -1;
    }
    Pellum_SetLastError(OSTRIX_ERR_SUCC);
    return iStatus;
}

CQZHttpClient::CQZHttpClient() : m_iHandle(NET_HTTPCLIENT_Create()) {}

CQZHttpClient::~CQZHttpClient()
{
    NET_HTTPCLIENT_Destroy(m_iHandle);
}

CQZHttpClient& CQZHttpClient::operator=(const CQZHttpClient& other)
{
    m_iHandle = other.m_iHandle;
    return *this;
}

int CQZHttpClient::SetHttpParam(unsigned int dwCmdType, void* lpName, unsigned int dwNameLen, void* lpValue, unsigned int dwValueLen)
{
    return NET_HTTPCLIENT_SetParam(m_iHandle, dwCmdType, lpName, dwNameLen, lpValue, dwValueLen);
}

int CQZHttpClient::ShortLinkExchange(tagLANYX_HTTP_SHORT_EXCHANGE* lpExchange)
{
    return LANYX_ShortLinkExchange(m_iHandle, lpExchange);
}
