// Reply buffers of the HTTP/2 server, large ones kept for reuse.
#include "http/http2_body_pool.h"

#include <cstring>
#include <vector>

#include "pellum_memory_text.h"
#include "zem_mutex.h"
#include "zem_time.h"

namespace Ostrix {

namespace {

// Each buffer starts with its usable size; the caller's bytes follow.
const u32 kHeadLen = 16;
// New large buffers are rounded up to this, so that replies of nearby sizes share them.
const u32 kRound = 64 * 1024;

struct KeptBlock
{
    u8* pRaw;
    u32 dwCap;
    u32 dwSince;
};

struct BodyPool
{
    zem::zem_cs_mutex m;
    std::vector<KeptBlock> vecKept;
    u64 qwBytes = 0;
    u32 dwUsers = 0;
    u32 dwLastTrim = 0;
};

// Never destroyed: a link may give a buffer back while the process ends.
BodyPool& Pool()
{
    static BodyPool* s_pPool = new BodyPool;
    return *s_pPool;
}

u32 CapOf(const u8* pRaw)
{
    return *(const u32*)pRaw;
}

// Frees the blocks unused for dwIdleMs into pOut (freed by the caller outside the lock).
void TakeIdleLocked(BodyPool& pool, u32 dwIdleMs, u32 dwNow, std::vector<u8*>* pOut)
{
    for (size_t i = 0; i < pool.vecKept.size();) {
        if (dwNow - pool.vecKept[i].dwSince >= dwIdleMs) {
            pOut->push_back(pool.vecKept[i].pRaw);
            pool.qwBytes -= pool.vecKept[i].dwCap;
            pool.vecKept[i] = pool.vecKept.back();
            pool.vecKept.pop_back();
        } else {
            ++i;
        }
    }
    pool.dwLastTrim = dwNow;
}

void FreeAll(const std::vector<u8*>& vec)
{
    for (u8* p : vec) Pellum_DelArray(p);
}

}  // namespace

u8* H2BodyAlloc(u32 dwSize, u32* pdwCap)
{
    *pdwCap = 0;
    if (dwSize > 0xFFFFFFFFu - kHeadLen - kRound) return nullptr;
    BodyPool& pool = Pool();
    u8* pRaw = nullptr;
    std::vector<u8*> vecIdle;
    if (dwSize >= H2_BODY_POOL_MIN) {
        zem::zem_guard lk(pool.m);
        u32 dwNow = ZEM_GetTimeTick();
        if (dwNow - pool.dwLastTrim >= H2_BODY_POOL_IDLE_MS / 2) TakeIdleLocked(pool, H2_BODY_POOL_IDLE_MS, dwNow, &vecIdle);
        // The smallest kept block that fits and wastes at most the size asked; of equal ones the last
        // given back, whose bytes are the likeliest still in the processor caches.
        size_t best = pool.vecKept.size();
        for (size_t i = pool.vecKept.size(); i-- > 0;) {
            u32 dwCap = pool.vecKept[i].dwCap;
            if (dwCap >= dwSize && dwCap / 2 <= dwSize && (best == pool.vecKept.size() || dwCap < pool.vecKept[best].dwCap)) best = i;
        }
        if (best != pool.vecKept.size()) {
            pRaw = pool.vecKept[best].pRaw;
            pool.qwBytes -= pool.vecKept[best].dwCap;
            pool.vecKept[best] = pool.vecKept.back();
            pool.vecKept.pop_back();
        }
    }
    FreeAll(vecIdle);
    if (pRaw == nullptr) {
        u32 dwCap = dwSize >= H2_BODY_POOL_MIN ? (dwSize + kRound - 1) / kRound * kRound : dwSize;
        pRaw = (u8*)Pellum_NewArray(kHeadLen + dwCap);
        if (pRaw == nullptr) return nullptr;
        *(u32*)pRaw = dwCap;
    }
    *pdwCap = CapOf(pRaw);
    return pRaw + kHeadLen;
}

void H2BodyFree(u8* p)
{
    if (p == nullptr) return;
    u8* pRaw = p - kHeadLen;
    u32 dwCap = CapOf(pRaw);
    if (dwCap >= H2_BODY_POOL_MIN) {
        BodyPool& pool = Pool();
        std::vector<u8*> vecIdle;
        {
            zem::zem_guard lk(pool.m);
            u32 dwNow = ZEM_GetTimeTick();
            if (dwNow - pool.dwLastTrim >= H2_BODY_POOL_IDLE_MS / 2) TakeIdleLocked(pool, H2_BODY_POOL_IDLE_MS, dwNow, &vecIdle);
            if (pool.dwUsers != 0 && pool.vecKept.size() < H2_BODY_POOL_BLOCKS && pool.qwBytes + dwCap <= H2_BODY_POOL_BYTES) {
                pool.vecKept.push_back(KeptBlock{pRaw, dwCap, dwNow});
                pool.qwBytes += dwCap;
                pRaw = nullptr;
            }
        }
        FreeAll(vecIdle);
    }
    if (pRaw != nullptr) Pellum_DelArray(pRaw);
}

void H2BodyPoolJoin()
{
    BodyPool& pool = Pool();
    zem::zem_guard lk(pool.m);
    ++pool.dwUsers;
}

void H2BodyPoolLeave()
{
    BodyPool& pool = Pool();
    std::vector<u8*> vecAll;
    {
        zem::zem_guard lk(pool.m);
        if (pool.dwUsers != 0 && --pool.dwUsers == 0) {
            for (const KeptBlock& b : pool.vecKept) vecAll.push_back(b.pRaw);
            pool.vecKept.clear();
            pool.qwBytes = 0;
        }
    }
    FreeAll(vecAll);
}

u32 H2BodyPoolTrim(u32 dwIdleMs)
{
    BodyPool& pool = Pool();
    std::vector<u8*> vecIdle;
    u32 dwKept = 0;
    {
        zem::zem_guard lk(pool.m);
        TakeIdleLocked(pool, dwIdleMs, ZEM_GetTimeTick(), &vecIdle);
        dwKept = (u32)pool.vecKept.size();
    }
    FreeAll(vecIdle);
    return dwKept;
}

}  // namespace Ostrix
