#include "platform/InternetCancel.h"

#include <algorithm>
#include <curl/curl.h>

void CInternetCancel::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bCancelled.store(true, std::memory_order_release);
    // curl_multi_wakeup is the one multi call that may come from another thread; the lock
    // keeps the handle alive while it runs.
    for (void* pMulti : m_arrMulti)
        curl_multi_wakeup(static_cast<CURLM*>(pMulti));
    m_cond.notify_all();
}

bool CInternetCancel::WaitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_cond.wait_for(lock, duration, [this] { return IsCancelled(); });
}

void CInternetCancel::Attach(void* pMulti)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_arrMulti.push_back(pMulti);
}

void CInternetCancel::Detach(void* pMulti)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_arrMulti.erase(std::remove(m_arrMulti.begin(), m_arrMulti.end(), pMulti), m_arrMulti.end());
}
