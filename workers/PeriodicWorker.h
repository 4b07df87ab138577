#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Runs one cycle function over and over on a thread of its own, with a park between cycles
// and an interruptible wait inside a cycle.
// Thread contract: Start and Stop from the owner's thread; RequestSuspend, Resume, IsSuspended,
// WakeUp and IsStopping from any thread; WaitInterval only from the worker thread, inside the
// cycle function. The worker's own mutex guards its flags and is never held while the cycle
// function runs, while the thread is parked or while it waits.
class CPeriodicWorker
{
public:
    typedef int (*CycleFunction)(void* pArg);

    CPeriodicWorker();
    ~CPeriodicWorker();
    CPeriodicWorker(const CPeriodicWorker&) = delete;
    CPeriodicWorker& operator=(const CPeriodicWorker&) = delete;

    // Sets running, then creates the thread. False (and running cleared) when no thread could
    // be created.
    bool Start(CycleFunction pfnCycle, void* pArg);

    // Arms a park before the next cycle; a cycle in progress goes on.
    void RequestSuspend();
    // Withdraws a pending request and releases a parked thread.
    void Resume();
    // True only while the thread is actually parked.
    int IsSuspended();

    // Sleeps up to nMilliseconds unless WakeUp cuts it short; returns at once once Stop has
    // begun. When Stop ends the wait, the rest of the cycle does not run: the call unwinds the
    // cycle function back to the thread routine (never catch (...) around it).
    void WaitInterval(uint32_t nMilliseconds);
    // Ends the wait in progress; without one it does nothing and is not remembered.
    void WakeUp();

    // Ends the worker: clears running, calls fnInterrupt (if given) so that the owner can cut
    // short blocking work of the cycle in progress, releases a parked or waiting thread and
    // joins it. No cycle runs afterwards. Returns at once when not running.
    void Stop(const std::function<void()>& fnInterrupt = {});

    // True once Stop has cleared running (or before Start): a cycle that finds it set after
    // blocking work reports nothing.
    bool IsStopping();

    // Thrown by WaitInterval inside the worker thread when Stop ends the wait; caught by the
    // thread routine. Deliberately not a std::exception.
    struct CStopped
    {
    };

private:
    void ThreadRoutine();

    // A plain mutex: the lock is private and never taken twice by one thread.
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::thread m_thread;
    std::thread::id m_threadId;
    CycleFunction m_pfnCycle = nullptr;
    void* m_pArg = nullptr;
    int m_bRunning = 0;
    int m_bFinished = 0;
    int m_bSuspendRequested = 0;
    int m_bSuspended = 0;
    int m_bWaiting = 0;
    // Each wait gets a new generation; WakeUp signals only the wait in progress.
    uint64_t m_nWaitGeneration = 0;
    uint64_t m_nWokenGeneration = 0;
};
