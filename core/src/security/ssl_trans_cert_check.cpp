// TLS certificate check: the verify callbacks and the certificate times they report.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/global/core_global_ctrl.h"
#include "depend_lib_loader.h"
#include "log_write.h"
#include "security/ssl_trans.h"
#include "security/ssl_trans_shared.h"
#include "zem_dso.h"
#include "zem_error.h"
#include "zem_file.h"
#include "zem_mutex.h"
#include "zem_thread.h"
#include "zem_time.h"

namespace Ostrix {

int CSSLTrans::ServerVerifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx)
{
    return preverify_ok;
}

static void CopyName(char* pDst, X509_NAME* pName)
{
    if (pName == NULL)
        return;
    char* pText = Api()->SSLTrans_X509_NAME_oneline(pName, NULL, 0, NULL);
    if (pText == NULL)
        return;
    size_t n = strlen(pText);
    memcpy(pDst, pText, n < 64 ? n : 64);
    Api()->SSLTrans_CRYPTO_free(pText, __FILE__, __LINE__);
}

static void FillCertTime(SSL_CERT_TIME* pOut, i64 llSeconds)
{
    ZEM_TIME_EXP_T struExp;
    memset(&struExp, 0, sizeof(struExp));
    ZEM_TimeToExpTimeTZ(ZEM_TimeFromSeconds(llSeconds), 0, &struExp);
    pOut->dwYear = (u32)(struExp.tm_year + 1900);
    pOut->dwMonth = (u32)(struExp.tm_mon + 1);
    pOut->dwDay = (u32)struExp.tm_mday;
    pOut->dwHour = (u32)struExp.tm_hour;
    pOut->dwMinute = (u32)struExp.tm_min;
    pOut->dwSecond = (u32)struExp.tm_sec;
}

int CSSLTrans::VeritifyCallback(int preverify_ok, X509_STORE_CTX* pStoreCtx)
{
    COpenSSLAPI* p = Api();
    X509* pCert = p->SSLTrans_X509_STORE_CTX_get_current_cert(pStoreCtx, NULL);
    SSL_CERT_INFO struInfo;
    memset(&struInfo, 0, sizeof(struInfo));
    if (pCert != NULL)
    {
        CopyName(struInfo.szIssuer, p->SSLTrans_X509_get_issuer_name(pCert, NULL));
        CopyName(struInfo.szSubject, p->SSLTrans_X509_get_subject_name(pCert, NULL));
    }
    ASN1_TIME* pNotBefore = pCert != NULL ? p->SSLTrans_X509_getm_notBefore(pCert, NULL) : NULL;
    ASN1_TIME* pNotAfter = pCert != NULL ? p->SSLTrans_X509_getm_notAfter(pCert, NULL) : NULL;
    if (pNotBefore == NULL || pNotAfter == NULL)
        return 0;
    FillCertTime(&struInfo.struNotBefore, ASN1TimeToTime(pNotBefore));
    FillCertTime(&struInfo.struNotAfter, ASN1TimeToTime(pNotAfter));

    int iRet = preverify_ok;
    CCoreGlobalCtrlBase* pCtrl = GetCoreGlobalCtrl();
    if (pCtrl->SSLLibLock())
    {
        SSL_CA_CFG struCfg;
        memset(&struCfg, 0, sizeof(struCfg));
        if (pCtrl->GetSDKLocalCfg(PELLUM_LOCAL_CFG_CA, &struCfg) && struCfg.fnVerifyCB != NULL)
            iRet = struCfg.fnVerifyCB(preverify_ok, &struInfo, struCfg.pUserData) ? 1 : 0;
        if (!pCtrl->SSLLibUnlock())
            Log_Write(LOG_LEVEL_ERR, "CSSLTrans::VeritifyCallback, SSLLibUnlock Failed, syserror[%d]",
                      ZEM_GetSystemLastError());
    }
    return iRet;
}

// ---------------------------------------------------------------------------
// Certificate times

// Public layout of the library's ASN.1 string (1.0 to 3.x).
struct ASN1_STRING_VIEW
{
    int            length;
    int            type;
    unsigned char* data;
    long           flags;
};

u32 ReadTimeDigits(const char** ppText, u32 dwCount)
{
    u32 dwValue = 0;
    for (u32 i = 0; i < dwCount; ++i)
    {
        char c = **ppText;
        if (c < '0' || c > '9')
            return 0;
        dwValue = dwValue * 10 + (u32)(c - '0');
        ++*ppText;
    }
    return dwValue;
}

static BOOL IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads exactly dwCount digits into *pdwValue within [dwMin, dwMax].
static BOOL ReadField(const char** pp, u32 dwCount, u32 dwMin, u32 dwMax, u32* pdwValue)
{
    for (u32 i = 0; i < dwCount; ++i)
        if (!IsDigit((*pp)[i]))
            return FALSE;
    u32 v = ReadTimeDigits(pp, dwCount);
    if (v < dwMin || v > dwMax)
        return FALSE;
    *pdwValue = v;
    return TRUE;
}

static i64 DaysFromCivil(i64 y, u32 m, u32 d)
{
    y -= m <= 2 ? 1 : 0;
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static u32 DaysInMonth(u32 y, u32 m)
{
    static const u32 s_adwDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return s_adwDays[m - 1];
}

i64 ASN1TimeToTime(const ASN1_TIME* pTime)
{
    if (pTime == NULL)
        return 0;
    const ASN1_STRING_VIEW* pView = reinterpret_cast<const ASN1_STRING_VIEW*>(pTime);
    BOOL bGeneralized = FALSE;
    if (pView->type == 24)
        bGeneralized = TRUE;
    else if (pView->type != 23)
        return 0;
    if (pView->data == NULL || pView->length < 0 || strlen((const char*)pView->data) != (size_t)pView->length)
        return 0;

    const char* p = (const char*)pView->data;
    u32 dwYear = 0, dwMonth = 0, dwDay = 0, dwHour = 0, dwMinute = 0, dwSecond = 0;
    if (bGeneralized)
    {
        if (!ReadField(&p, 4, 0, 9999, &dwYear))
            return 0;
    }
    else
    {
        if (!ReadField(&p, 2, 0, 99, &dwYear))
            return 0;
        dwYear += dwYear < 50 ? 2000 : 1900;
    }
    if (!ReadField(&p, 2, 1, 12, &dwMonth) || !ReadField(&p, 2, 1, 31, &dwDay) ||
        !ReadField(&p, 2, 0, 23, &dwHour) || !ReadField(&p, 2, 0, 59, &dwMinute))
        return 0;
    if (IsDigit(*p) && !ReadField(&p, 2, 0, 59, &dwSecond))
        return 0;
    if (dwDay > DaysInMonth(dwYear, dwMonth))
        return 0;
    if (bGeneralized)
    {
        while (*p == '.' || *p == ',' || IsDigit(*p))
            ++p;
        if (*p == '\0')
        {
            struct tm struTm;
            memset(&struTm, 0, sizeof(struTm));
            struTm.tm_year = (int)dwYear - 1900;
            struTm.tm_mon = (int)dwMonth - 1;
            struTm.tm_mday = (int)dwDay;
            struTm.tm_hour = (int)dwHour;
            struTm.tm_min = (int)dwMinute;
            struTm.tm_sec = (int)dwSecond;
            struTm.tm_isdst = -1;
            time_t t = mktime(&struTm);
            if (t == (time_t)-1)
                return 0;
            return (i64)t;
        }
    }
    i64 llOffsetMin = 0;
    if (*p == 'Z')
    {
        ++p;
    }
    else if (*p == '+' || *p == '-')
    {
        BOOL bNeg = *p == '-';
        ++p;
        u32 dwZoneHour = 0, dwZoneMin = 0;
        if (!ReadField(&p, 2, 0, 12, &dwZoneHour) || !ReadField(&p, 2, 0, 59, &dwZoneMin))
            return 0;
        llOffsetMin = (i64)dwZoneHour * 60 + dwZoneMin;
        if (bNeg)
            llOffsetMin = -llOffsetMin;
    }
    else
    {
        return 0;
    }
    if (*p != '\0')
        return 0;
    i64 llDays = DaysFromCivil((i64)dwYear, dwMonth, dwDay);
    i64 llSeconds = llDays * 86400 + (i64)dwHour * 3600 + (i64)dwMinute * 60 + dwSecond;
    return llSeconds - llOffsetMin * 60;
}

} // namespace Ostrix
