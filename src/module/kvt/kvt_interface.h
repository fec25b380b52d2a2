// Wrapper of the KVT packet-quality library: the process-wide load count and
// one object per KVT instance that checks every call into the library.
#pragma once

#include "QZLanyx.h"
#include "kvt/kvt_lib_api.h"
#include "zem_types.h"

namespace Ostrix {

class CKvtInterface
{
public:
    CKvtInterface();

    // TRUE when the library is loaded afterwards; rbAlreadyLoaded is set
    // when it was loaded before the call.
    static BOOL LoadKvtLib(BOOL& rbAlreadyLoaded);
    // Gives back one count; the library is unloaded with the last one.
    static BOOL UnloadKvtLib();
    // Current count (tests and logs).
    static i32  GetInitCount();
    // Mapped last-error code of a library result.
    static u32  GetKvtErrorCode(i32 iCode);

    BOOL StartKvtService(i32 iType, KVT_DATA_CB fnCallBack, void* pUser, const char* pSdp, const char* pLogPath,
                         const LANYX_KVT_INSTANCE_PARAM* pSettings);
    BOOL StopKvtService();
    BOOL GetStat(i32 iMedia, KVT_STAT* pStat);
    BOOL InputData(i32 iDataType, const u8* pData, u32 dwLen);
    BOOL InputRawData(const void* pRawDesc, const u8* pData, u32 dwLen);
    BOOL SetLogFile(const char* pPath);
    // Registers the host's log callback; the library gets no pointer into a
    // session as its user value.
    BOOL SetLogCallBack(LANYX_KVT_LOG_CB fnCallBack);
    BOOL SetMediaSrcID(u32 dwValue1, u32 dwValue2);
    BOOL SetMinMaxBitrate(u32 dwValue1, u32 dwValue2, u32 dwValue3);
    BOOL SetMediaDelay(u32 dwValue1, u32 dwValue2);
    BOOL SetMediaNTPTimeAndTimeStamp(u32 dwValue1, u32 dwValue2, u32 dwValue3, u32 dwValue4);
    BOOL SetKvtState(u32 dwValue1, u32 dwValue2);

    i32 GetKvtHandle() const { return m_iKvtHandle; }

private:
    // Library loaded, instance made and table present; otherwise the last
    // error is set (12 or 41).
    BOOL CheckReady(const char* pMissingFmt);

    i32 m_iKvtHandle;
};

} // namespace Ostrix
