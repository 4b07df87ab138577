#include "workers/PeriodicWorker.h"

#include <chrono>
#include <system_error>

CPeriodicWorker::CPeriodicWorker() = default;

CPeriodicWorker::~CPeriodicWorker()
{
    Stop();
}

bool CPeriodicWorker::Start(CycleFunction pfnCycle, void* pArg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable() || m_bFinished)
        return false; // a worker is started once
    m_pfnCycle = pfnCycle;
    m_pArg = pArg;
    // Running is set before the thread exists, so that it cannot find it cleared after its
    // first cycle. The thread waits for this lock before it reads anything.
    m_bRunning = 1;
    try
    {
        m_thread = std::thread(&CPeriodicWorker::ThreadRoutine, this);
    }
    catch (const std::system_error&)
    {
        m_bRunning = 0;
        return false;
    }
    m_threadId = m_thread.get_id();
    return true;
}

void CPeriodicWorker::ThreadRoutine()
{
    try
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (m_bSuspendRequested && m_bRunning)
                {
                    // Deciding to park and parking happen under one lock, so a Resume that
                    // comes in between is never lost.
                    m_bSuspended = 1;
                    m_cond.wait(lock, [this] { return !m_bSuspended || !m_bRunning; });
                    m_bSuspended = 0;
                }
                if (!m_bRunning)
                    break;
            }
            m_pfnCycle(m_pArg);
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_bRunning)
                break;
        }
    }
    catch (const CStopped&)
    {
        // Stop ended a wait: the rest of that cycle does not run.
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFinished = 1;
}

void CPeriodicWorker::RequestSuspend()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bSuspendRequested = 1;
}

void CPeriodicWorker::Resume()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int bWasSuspended = m_bSuspended;
    m_bSuspended = 0;
    m_bSuspendRequested = 0;
    if (bWasSuspended)
        m_cond.notify_all();
}

int CPeriodicWorker::IsSuspended()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bSuspended;
}

void CPeriodicWorker::WaitInterval(uint32_t nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_bRunning)
        return; // the closing wait of a cycle that Stop is waiting for does not sleep
    const uint64_t nGeneration = ++m_nWaitGeneration;
    m_bWaiting = 1;
    m_cond.wait_for(lock, std::chrono::milliseconds(nMilliseconds),
                    [&] { return m_nWokenGeneration == nGeneration || !m_bRunning; });
    m_bWaiting = 0;
    if (!m_bRunning)
        throw CStopped();
}

void CPeriodicWorker::WakeUp()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bWaiting)
        return; // not remembered: a later wait sleeps its full length
    m_nWokenGeneration = m_nWaitGeneration;
    m_cond.notify_all();
}

void CPeriodicWorker::Stop(const std::function<void()>& fnInterrupt)
{
    bool bWasRunning;
    bool bOnWorkerThread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        bWasRunning = m_bRunning != 0;
        m_bRunning = 0;
        bOnWorkerThread = std::this_thread::get_id() == m_threadId;
        if (bWasRunning)
            m_cond.notify_all(); // releases a parked or waiting thread
    }
    if (bWasRunning && fnInterrupt)
        fnInterrupt();
    // A cycle that stops its own worker cannot join itself; the owner's later Stop joins.
    if (!bOnWorkerThread && m_thread.joinable())
        m_thread.join();
}

bool CPeriodicWorker::IsStopping()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_bRunning;
}
