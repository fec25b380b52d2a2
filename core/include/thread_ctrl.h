// Worker-thread run/pause handshake and the core's counting signal.
#pragma once

#include "zem_types.h"

namespace Ostrix {

class CMultiThreadControlPrivate;
class CCoreSignalPrivate;

// Run-and-pause handshake between one controlling thread and one worker.
class CMultiThreadControl
{
public:
    CMultiThreadControl();
    virtual ~CMultiThreadControl();

    BOOL CheckResource();
    // Arms a pause request: the worker parks at its first CheckPause until Resume.
    void Start();
    // Ends every wait loop of both sides within one sleep step.
    void Stop();
    // Controller: asks for a pause and waits until the worker is parked or stopped.
    void Pause();
    // Controller: lifts the pause and waits until the worker runs again.
    void Resume();
    // Worker: parks here while a pause is requested.
    void CheckPause();

private:
    CMultiThreadControlPrivate* m_pPrivate;
};

// Counting semaphore with a create/destroy life of its own.
class CCoreSignal
{
public:
    CCoreSignal();
    virtual ~CCoreSignal();

    BOOL Create();
    BOOL Post();
    // TRUE when a count was taken within dwMilliseconds (0xFFFFFFFF: no limit).
    BOOL TimedWait(u32 dwMilliseconds);
    // Waits until a count is taken; FALSE at once when the signal does not exist.
    BOOL Wait();
    BOOL Destroy();
    BOOL IsCreated();

private:
    CCoreSignalPrivate* m_pPrivate;
};

} // namespace Ostrix
