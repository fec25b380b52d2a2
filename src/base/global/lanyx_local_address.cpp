// The announced local address under its lock.
#include "lanyx_local_address.h"

#include <cstring>

#include "core_errors.h"
#include "pellum_startup.h"
#include "zem_mutex.h"

namespace {

zem::zem_cs_mutex& LocalAddressLock()
{
    static zem::zem_cs_mutex s_Lock;
    return s_Lock;
}

char g_szLocalAddress[LANYX_LOCAL_ADDRESS_LEN] = {0};   // under LocalAddressLock

} // namespace

void LanyxLocalAddressGet(char* pOut, u32 dwSize)
{
    if (pOut == nullptr || dwSize == 0)
        return;
    zem::zem_guard guard(LocalAddressLock());
    size_t uLen = strnlen(g_szLocalAddress, sizeof(g_szLocalAddress));
    if (uLen > dwSize - 1)
        uLen = dwSize - 1;
    memcpy(pOut, g_szLocalAddress, uLen);
    pOut[uLen] = '\0';
}

BOOL LanyxLocalAddressSet(const char* pText)
{
    if (pText == nullptr || strnlen(pText, LANYX_LOCAL_ADDRESS_LEN) >= LANYX_LOCAL_ADDRESS_LEN)
    {
        Pellum_SetLastError(OSTRIX_ERR_INVALID_PARAM);
        return FALSE;
    }
    zem::zem_guard guard(LocalAddressLock());
    memset(g_szLocalAddress, 0, sizeof(g_szLocalAddress));
    memcpy(g_szLocalAddress, pText, strlen(pText));
    return TRUE;
}
