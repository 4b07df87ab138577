#pragma once

#include "probe/HttpResult.h"
#include "probe/UrlMonitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the URL monitor's handler received, collected for the tests of this folder.
struct CSeenOutcome
{
    bool bRecord = false;
    int32_t nStatus = 0;
    std::string strUrl;
    std::string strBody;
    std::optional<std::string> errorText;
};

class COutcomeLog
{
public:
    static void Handler(CHttpResult* pResult, uint32_t nUserValue, std::string* pErrorText)
    {
        COutcomeLog* pLog = Instances()[nUserValue];
        CSeenOutcome seen;
        if (pResult)
        {
            seen.bRecord = true;
            seen.nStatus = pResult->m_nStatus;
            seen.strUrl = pResult->m_strUrl;
            seen.strBody = pResult->m_strBody;
        }
        if (pErrorText)
            seen.errorText = *pErrorText;
        delete pResult;
        delete pErrorText;
        if (pLog->m_pfnExtra)
            pLog->m_pfnExtra();
        std::lock_guard<std::mutex> lock(pLog->m_lock);
        pLog->m_arrSeen.push_back(seen);
        pLog->m_cond.notify_all();
    }

    COutcomeLog()
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        m_nIndex = static_cast<uint32_t>(Instances().size());
        Instances().push_back(this);
    }

    uint32_t Index() const { return m_nIndex; }

    // Waits (bounded) until at least n outcomes arrived; returns them.
    std::vector<CSeenOutcome> WaitFor(size_t n,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait_for(lock, timeout, [&] { return m_arrSeen.size() >= n; });
        return m_arrSeen;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_arrSeen.size();
    }

    // Runs on the worker inside the handler (the monitor lock held).
    void (*m_pfnExtra)() = nullptr;

private:
    static std::vector<COutcomeLog*>& Instances()
    {
        static std::vector<COutcomeLog*> s_instances;
        return s_instances;
    }
    static std::mutex& RegistryLock()
    {
        static std::mutex s_lock;
        return s_lock;
    }

    uint32_t m_nIndex;
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<CSeenOutcome> m_arrSeen;
};

// Bounded wait until the worker has parked.
inline bool WaitParked(CUrlMonitor& monitor)
{
    for (int i = 0; i < 500; ++i)
    {
        if (monitor.IsSuspended())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
