#pragma once

#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "icmp/IcmpMonitor.h"

// Collects the texts a monitor reports. The callback gets only a 32-bit user value, so each
// collector registers under a number of its own.
// Thread contract: Callback on any worker thread; the readers on the test's thread; one mutex.
class CMonitorReports
{
public:
    CMonitorReports()
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        static uint32_t s_nNextId = 1;
        m_nId = s_nNextId++;
        Registry()[m_nId] = this;
    }
    ~CMonitorReports()
    {
        std::lock_guard<std::mutex> lock(RegistryLock());
        Registry().erase(m_nId);
    }
    CMonitorReports(const CMonitorReports&) = delete;
    CMonitorReports& operator=(const CMonitorReports&) = delete;

    // Registers Callback with this collector's number on the monitor.
    void Attach(CIcmpMonitor& monitor) { monitor.SetCallback(&CMonitorReports::Callback, m_nId); }

    static void Callback(uint32_t nUserValue, std::string* pText)
    {
        std::unique_ptr<std::string> text(pText); // the callback owns the text
        std::lock_guard<std::mutex> registryLock(RegistryLock());
        const auto it = Registry().find(nUserValue);
        if (it == Registry().end())
            return;
        CMonitorReports* pReports = it->second;
        std::lock_guard<std::mutex> lock(pReports->m_lock);
        pReports->m_texts.push_back(*text);
        pReports->m_cond.notify_all();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts.size();
    }

    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_texts;
    }

    // Waits until at least nCount reports came in, at most nLimit (against a hang).
    bool WaitForCount(size_t nCount, std::chrono::milliseconds nLimit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, nLimit, [&] { return m_texts.size() >= nCount; });
    }

private:
    static std::mutex& RegistryLock()
    {
        static std::mutex s_lock;
        return s_lock;
    }
    static std::map<uint32_t, CMonitorReports*>& Registry()
    {
        static std::map<uint32_t, CMonitorReports*> s_registry;
        return s_registry;
    }

    uint32_t m_nId;
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<std::string> m_texts;
};

// A monitor that counts the echoes it sends, including those nobody hears of.
class CCountingMonitor : public CIcmpMonitor
{
public:
    // The worker calls SendEcho through this object: it must stop before this part goes.
    ~CCountingMonitor() override { Stop(); }

    uint32_t SendEcho(const char* pszHost, CPingResults* pResults) override
    {
        ++m_nEchoes;
        const uint32_t nCount = CIcmpMonitor::SendEcho(pszHost, pResults);
        ++m_nEchoesEnded;
        return nCount;
    }

    std::atomic<int> m_nEchoes{0};
    std::atomic<int> m_nEchoesEnded{0};
};
