// One epoll instance of a completion queue and the group of workers serving it.
//
// One worker of the group at a time is the poller: it waits on the instance
// and runs the events it gets, so events that arrive while it works wait in
// the instance and are taken in its next round instead of waking another
// worker. The others stand by; one of them (the watcher) looks at the poller
// once per watch period and takes its place when it has been in one round for
// a whole period (a callback that blocks or waits for another completion of
// the same queue). The poller that was replaced becomes a stand-by worker
// when its round ends. While the poller waits for events the watcher sleeps
// too, until the next round begins: an idle queue wakes nobody.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zem_types.h"

// How long a poller may stay in one round before a stand-by worker takes over.
#define ZEM_AIO_POLLER_WATCH_MS 50

namespace zem
{

class AioPollGroup
{
public:
    int iEpoll = -1;

    // Blocks until the calling worker (identified by pSelf) is the poller.
    void BecomePoller(const void* pSelf);
    // The poller marks the start and the end of each round of events; the
    // end takes the mark its start gave.
    u64 BeginRound();
    void EndRound(u64 uMark);
    // False once another worker has taken over.
    bool IsPoller(const void* pSelf) const { return m_pPoller.load(std::memory_order_acquire) == pSelf; }
    // The poller leaves the group (worker ending): a stand-by worker takes over.
    void Leave(const void* pSelf);
    // Times a stand-by worker took over from a held-up poller.
    u32 Takeovers() const { return m_uTakeovers.load(std::memory_order_relaxed); }

private:
    // Watcher, lock held: true when the poller stayed in one round for the period.
    bool WatchPoller(std::unique_lock<std::mutex>& lock);
    void TakeOver(const void* pSelf);
    // Ends the idle watcher's wait without the lock.
    void WakeWatcher();

    std::mutex m_mtx;
    std::condition_variable m_cv;           // stand-by workers
    std::condition_variable m_cvWatch;      // the watcher, during a round
    std::atomic<bool> m_bWatcherIdle{false};
    std::atomic<u32> m_uWatchWake{0};       // the idle watcher waits on it
    std::atomic<const void*> m_pPoller{nullptr};
    bool m_bWatcher = false;
    // Odd while the poller is in a round; a new value for every round.
    std::atomic<u64> m_uRound{0};
    std::atomic<u64> m_uNextMark{1};
    std::atomic<u32> m_uTakeovers{0};
};

} // namespace zem
