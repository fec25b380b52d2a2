// The library's global control object: reference-counted start-up and
// release over the core, the families' entries (each made on its family's
// first call, all destroyed by the last release) and the initial
// configuration.
//
// The families' entries are the lines of the family table
// (lanyx_family_table.h); each family defines its descriptor and getter in its
// own folder, so the frame includes no family header and links no family code.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "QZLanyx.h"
#include "ctrl_pellum.h"
#include "lanyx_family_table.h"
#include "pellum_startup.h"
#include "zem_types.h"

// Default thread count of the two pools of the initial configuration; a
// stored count lies in 1..127.
#define LANYX_INIT_CFG_DEFAULT_THREADS  128
#define LANYX_INIT_CFG_MAX_THREADS      127

// Buffers of the run-time library loader.
#define LANYX_PATH_LEN              260
#define LANYX_DEPEND_DIR            "QZDependCom/"
#define LANYX_DEPEND_LIB_KVT        0
#define LANYX_DEPEND_LIB_SIP        1
#define LANYX_DEPEND_NAME_KVT       "libRIRod.so"
#define LANYX_DEPEND_NAME_SIP       "libsofia-sip-ua.so.0"

namespace Ostrix {

class CUtilsGlobalCtrl : public CCtrlPellum
{
public:
    CUtilsGlobalCtrl();
    ~CUtilsGlobalCtrl() override;

    BOOL IsUseLogConfigFile() override;
    void PrintCfgInfo() override;
    BOOL InitAllResource() override;
    void FiniAllResource() override;
    BOOL ReservedHook() override;

    // The object of a family's entry, made from rDesc on first use; NULL when
    // it could not be made (or the library is not started).
    void* GetFamilyObject(const LANYX_FAMILY_DESC& rDesc)
    {
        if (rDesc.eId < LANYX_FAMILY_COUNT)
        {
            void* pObj = m_aFamily[rDesc.eId].Load();
            if (pObj != nullptr)
                return pObj;
        }
        if (!CreateFamilyObject(rDesc))
            return nullptr;
        return m_aFamily[rDesc.eId].Load();
    }
    // TRUE when the entry exists afterwards or the init mutex could not be
    // taken; FALSE when it could not be made: with last error 41 for a
    // descriptor that does not match its line of the table, otherwise with
    // what the creator set.
    BOOL CreateFamilyObject(const LANYX_FAMILY_DESC& rDesc);
    // The slot of a line of the table (eId below LANYX_FAMILY_COUNT).
    const LANYX_FAMILY_SLOT& FamilySlot(LANYX_FAMILY_ID eId) const { return m_aFamily[eId]; }

    // Initial configuration (72 bytes).
    void GetInitCfg(tagLANYX_INIT_CFG* pCfg);
    BOOL SetInitCfg(const tagLANYX_INIT_CFG* pCfg);

    // Forwarders of the log exports to the core.
    BOOL SetLogParam(u32 bSwitch, u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);
    BOOL SetLogToFile(u32 dwLogLevel, const char* pLogDir, u32 bAutoDel);

    // Run-time library loader: type 0 the KVT library, 1 sofia-sip; first in
    // QZDependCom beside this library, then by bare name. The handle or 0.
    ZEM_HANDLE LoadDependLib(i32 iType);
    // The QZDependCom folder beside this library ("<dir>/QZDependCom/"), or
    // ".//QZDependCom/" when the library's own path is unknown. FALSE for a
    // NULL buffer or size 0; the text is cut to fit dwSize.
    BOOL GetLocalPath(char* pOut, u32 dwSize);
    // File name of a run-time library (type 0 or 1); FALSE for another type,
    // NULL, or a name of 260 characters or more.
    BOOL SetDependLibName(i32 iType, const char* pName);
    const char* GetDependLibName(i32 iType);

    // Takes the init mutex for a creation while the object is started. FALSE
    // leaves the mutex free and rbRet what the creation returns: TRUE when the
    // mutex could not be taken, FALSE (last error OSTRIX_ERR_NOT_INIT) when the
    // object is not started or is being released.
    BOOL LockInitStarted(BOOL& rbRet)
    {
        if (!LockInit())
        {
            rbRet = TRUE;
            return FALSE;
        }
        if (GetInitCount() == 0 || IsReleasing())
        {
            UnlockInit();
            Pellum_SetLastError(OSTRIX_ERR_NOT_INIT);
            rbRet = FALSE;
            return FALSE;
        }
        return TRUE;
    }

private:
    // Deletes every entry in the order of the table. Called only by
    // FiniAllResource, under the init mutex.
    void DestroyFamilyObjects();

    LANYX_FAMILY_SLOT m_aFamily[LANYX_FAMILY_COUNT];
    u32  m_dwLogService;                       // reserved, always 0
    char m_szKvtLibName[LANYX_PATH_LEN];
    char m_szSipLibName[LANYX_PATH_LEN];
    char m_szLogFolder[LANYX_PATH_LEN];        // reserved
    u32  m_dwRes;
    tagLANYX_INIT_CFG m_stInitCfg;             // thread counts read/written atomically
};

} // namespace Ostrix

// The one global control object of the library (never NULL).
Ostrix::CUtilsGlobalCtrl* GetUtilsGlobalCtrl();

// An export's first line: failValue unless the library is started (last
// error 3). The busy guard is held for the export's whole duration, so that
// the last LANYX_Fini waits for it.
#define LANYX_CHECK_INIT(failValue)                                         \
    Ostrix::CCtrlBusyGuard busyGuard(GetUtilsGlobalCtrl());                 \
    if (!busyGuard.IsEntered())                                             \
        return failValue

