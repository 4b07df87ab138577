#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "icmp/IcmpEcho.h"
#include "workers/PeriodicWorker.h"

// Pings one host on a worker thread of its own and reports each echo as text to a callback.
// Thread contract: m_lock guards callback, user value, host, interval and repeat and is held
// only for a copy, never across an echo, a name lookup or the callback; the echo itself belongs
// to the worker thread (Stop's cancel excepted). Setters and readers from any thread; Pause,
// Trigger and Wake take only the worker's own lock; construction, destruction and Stop from the
// owner's thread. Lock order: m_lock, then the worker's lock; the callback runs with neither.
class CIcmpMonitor : public CIcmpEcho
{
public:
    // The least time between two echoes, whatever the interval, triggers and wakes: 200 ms,
    // the shortest interval ping allows an ordinary user.
    static constexpr uint32_t kMinEchoGapMilliseconds = 200;

    // The callback owns the text: it must delete it.
    typedef void (*PingCallback)(uint32_t nUserValue, std::string* pText);

    // Starts the worker, then parks it.
    CIcmpMonitor();
    ~CIcmpMonitor() override;

    // Stops the worker, cutting short an echo in flight; returns when no cycle runs any more.
    void Stop();

    void SetCallback(PingCallback pfnCallback, uint32_t nUserValue);
    void SetRepeat(int32_t bRepeat);
    // The setters act from the next cycle: an echo in flight goes on with the host it has.
    // Milliseconds between echoes; also stored as repeat. 0 disables the wait and keeps the
    // previous interval. Does not wake the worker.
    void SetInterval(uint32_t nMilliseconds);
    // strConnectedAddress: the address a fetch of strHost connected to, if it did; the echoes
    // then go to it, so over the family the fetch used, instead of to strHost's first address.
    void SetHost(const std::string& strHost, const std::string& strConnectedAddress = {});

    // Parks after the cycle in progress, wait included.
    void Pause();
    // Runs a parked monitor's next cycle at once; withdraws a pending pause.
    void Trigger();
    // Ends a wait in progress, so the next echo goes out now.
    void Wake();

    // Readers, under the lock.
    std::string GetHost();
    uint32_t GetInterval();
    int32_t GetIntervalEnabled();
    int32_t GetRepeat();
    // True while the worker is parked.
    bool IsSuspended();

    // One cycle: echo, report, then wait, go on or park. pMonitor is a CIcmpMonitor.
    static int PingCycle(void* pMonitor);

private:
    // Waits, on the worker thread, until the least gap since the last echo has passed; a wake
    // does not shorten it, Stop ends it. False once Stop has begun.
    bool WaitForEchoGap();

    CPeriodicWorker m_worker;
    PingCallback m_pfnCallback = nullptr;
    uint32_t m_nUserValue = 0;
    std::string m_strHost;
    std::string m_strConnectedAddress;
    std::mutex m_lock;
    int32_t m_bIntervalEnabled = 0;
    uint32_t m_nInterval = 0;
    int32_t m_nRepeat = 0;
    // Worker thread only: when the last echo went out, if one did.
    bool m_bEchoSent = false;
    std::chrono::steady_clock::time_point m_lastEcho;
};
