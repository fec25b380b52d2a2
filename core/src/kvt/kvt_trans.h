// KVT transport wrapper of the core: one KVT library instance driven through
// the process-wide entry-point table, and the create/destroy calls.
#pragma once

#include "zem_types.h"

#define KVT_VERSION_TEXT_LEN  128
#define KVT_SET_PARAM_SIZE    512
#define KVT_PACK_PARAM_SIZE   112

namespace Ostrix {

class CKvtTransInterface
{
public:
    virtual ~CKvtTransInterface() {}
    virtual BOOL StartKvtService(i32 iCreateParam, u32 dwParamA, void* fnCallBack, void* pUser, u32 dwParamB) = 0;
    virtual BOOL StopKvtService() = 0;
    virtual BOOL InputData(i32 iValue, void* pData, u32 dwLen) = 0;
    // lpPackParam: KVT_PACK_PARAM_SIZE bytes.
    virtual BOOL InputRawData(void* lpPackParam, void* pData, u32 dwLen) = 0;
    virtual BOOL GetState(i32 iValue, void* pStat) = 0;
    virtual BOOL SetNotifyParam(void* pParam) = 0;
    // pVersion: four bytes, the components of the library's version text.
    virtual BOOL GetVersion(u8* pVersion) = 0;
};

class CKvtTrans : public CKvtTransInterface
{
public:
    CKvtTrans();
    virtual ~CKvtTrans();

    virtual BOOL StartKvtService(i32 iCreateParam, u32 dwParamA, void* fnCallBack, void* pUser,
                                 u32 dwParamB) override;
    virtual BOOL StopKvtService() override;
    virtual BOOL InputData(i32 iValue, void* pData, u32 dwLen) override;
    virtual BOOL InputRawData(void* lpPackParam, void* pData, u32 dwLen) override;
    virtual BOOL GetState(i32 iValue, void* pStat) override;
    virtual BOOL SetNotifyParam(void* pParam) override;
    virtual BOOL GetVersion(u8* pVersion) override;

    i32 GetKvtHandle() { return m_iKvtHandle; }

    // Loads the KVT library once per process and binds its entry points.
    static BOOL LoadKvtLib();
    static BOOL CreateKvtTrans();
    // The last error of a KVT result: -1 -> 256, 0x80000001..0x80000005 ->
    // 8001..8005, anything else unchanged.
    static u32 MapKvtError(i32 iKvtRet);

private:
    i32  m_iKvtHandle;
    BOOL m_bStarted;
};

// NULL when the core is not initialised or the library cannot be loaded.
CKvtTransInterface* Pellum_CreateKvtTrans();
// Only objects made by Pellum_CreateKvtTrans are deleted; others (NULL
// included) are logged and left alone.
void Pellum_DestroyKvtTrans(CKvtTransInterface* pKvtTrans);

} // namespace Ostrix
