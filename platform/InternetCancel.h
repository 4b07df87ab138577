#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// A cancel flag shared by the sessions of one owner. Once set it stays set: the transfer in
// flight ends at once and every later one fails with 12017.
// Thread contract: Cancel and IsCancelled from any thread; Attach, Detach and WaitFor from the
// thread that drives the transfers. An internal mutex guards the attached multi handle.
class CInternetCancel
{
public:
    void Cancel();
    bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }

    // False when cancelled before the time was up.
    bool WaitFor(std::chrono::milliseconds duration);

    // The multi handles (CURLM*) that Cancel wakes from their polls.
    void Attach(void* pMulti);
    void Detach(void* pMulti);

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::atomic<bool> m_bCancelled{false};
    std::vector<void*> m_arrMulti;
};
