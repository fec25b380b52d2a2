// One poller at a time per epoll instance, a watcher for a held-up poller.
#include "zem_asyncio_pollgroup.h"

#include <chrono>

#include "zem_error.h"

namespace zem
{

void AioPollGroup::BecomePoller(const void* pSelf)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    bool bWatching = false;
    for (;;)
    {
        const void* pPoller = m_pPoller.load(std::memory_order_acquire);
        if (pPoller == nullptr || pPoller == pSelf)
        {
            m_pPoller.store(pSelf, std::memory_order_release);
            if (bWatching)
            {
                m_bWatcher = false;
                m_cv.notify_all();     // another stand-by worker becomes the watcher
            }
            return;
        }
        if (!bWatching && m_bWatcher)
        {
            m_cv.wait(lock);            // until the poller leaves or the watcher slot frees
            continue;
        }
        if (!bWatching)
        {
            m_bWatcher = true;
            bWatching = true;
        }
        if (WatchPoller(lock))
            TakeOver(pSelf);        // the loop's first check hands the watcher slot on
    }
}

bool AioPollGroup::WatchPoller(std::unique_lock<std::mutex>& lock)
{
    u64 uRound = m_uRound.load(std::memory_order_seq_cst);
    if ((uRound & 1) == 0)
    {
        // The poller waits for events: nothing to watch until its next round
        // begins (BeginRound bumps the wake word) or it leaves. The poller
        // never takes the lock for this: a watcher that holds it while
        // preempted cannot hold up a round.
        const u32 uWake = m_uWatchWake.load(std::memory_order_seq_cst);
        m_bWatcherIdle.store(true, std::memory_order_seq_cst);
        lock.unlock();
        while (m_pPoller.load(std::memory_order_acquire) != nullptr &&
               (m_uRound.load(std::memory_order_seq_cst) & 1) == 0)
        {
            m_uWatchWake.wait(uWake, std::memory_order_seq_cst);
            if (m_uWatchWake.load(std::memory_order_seq_cst) != uWake)
                break;
        }
        m_bWatcherIdle.store(false, std::memory_order_relaxed);
        lock.lock();
        // A round began: the watcher looks again one period from now, even
        // when that round is already over, so a busy poller wakes it at most
        // once per period rather than once per round.
        uRound = m_uRound.load(std::memory_order_seq_cst);
    }
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZEM_AIO_POLLER_WATCH_MS);
    while (m_pPoller.load(std::memory_order_acquire) != nullptr)
    {
        if (m_cvWatch.wait_until(lock, tEnd) == std::cv_status::timeout)
            break;
    }
    if (m_pPoller.load(std::memory_order_acquire) == nullptr)
        return false;
    return (uRound & 1) != 0 && m_uRound.load(std::memory_order_acquire) == uRound &&
           std::chrono::steady_clock::now() >= tEnd;
}

void AioPollGroup::TakeOver(const void* pSelf)
{
    m_pPoller.store(pSelf, std::memory_order_release);
    m_uTakeovers.fetch_add(1, std::memory_order_relaxed);
    ZEM_DebugOutput("[debug] completion worker takes over a poller held up in one round for %d ms\n",
                    ZEM_AIO_POLLER_WATCH_MS);
}

u64 AioPollGroup::BeginRound()
{
    const u64 uMark = m_uNextMark.fetch_add(2, std::memory_order_relaxed);
    // Sequentially consistent with the watcher: it raises its idle flag before
    // it reads the mark, the poller stores the mark before it reads the flag.
    m_uRound.store(uMark, std::memory_order_seq_cst);
    if (m_bWatcherIdle.load(std::memory_order_seq_cst))
        WakeWatcher();
    return uMark;
}

void AioPollGroup::EndRound(u64 uMark)
{
    // A poller that was replaced leaves the new poller's mark alone.
    u64 uExpected = uMark;
    m_uRound.compare_exchange_strong(uExpected, uMark + 1, std::memory_order_acq_rel);
}

void AioPollGroup::WakeWatcher()
{
    m_uWatchWake.fetch_add(1, std::memory_order_seq_cst);
    m_uWatchWake.notify_all();
}

void AioPollGroup::Leave(const void* pSelf)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_pPoller.load(std::memory_order_acquire) == pSelf)
    {
        m_pPoller.store(nullptr, std::memory_order_release);
        m_cv.notify_all();
        m_cvWatch.notify_all();
        WakeWatcher();
    }
}

} // namespace zem
