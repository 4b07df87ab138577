#include "icmp/IcmpMonitor.h"

#include <cstdio>
#include <memory>

#include "icmp/PingResults.h"

CIcmpMonitor::CIcmpMonitor()
{
    // Every member holds its initial value before the thread exists.
    m_worker.Start(&CIcmpMonitor::PingCycle, this);
    Pause();
}

CIcmpMonitor::~CIcmpMonitor()
{
    Stop();
}

void CIcmpMonitor::Stop()
{
    // The cancel cuts short an echo waiting for its reply, so Stop does not wait 5 s.
    m_worker.Stop([this] { CancelEcho(); });
}

void CIcmpMonitor::SetCallback(PingCallback pfnCallback, uint32_t nUserValue)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pfnCallback = pfnCallback;
    m_nUserValue = nUserValue;
}

void CIcmpMonitor::SetRepeat(int32_t bRepeat)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nRepeat = bRepeat;
}

void CIcmpMonitor::SetInterval(uint32_t nMilliseconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_nRepeat = static_cast<int32_t>(nMilliseconds);
    if (nMilliseconds != 0)
    {
        m_bIntervalEnabled = 1;
        m_nInterval = nMilliseconds;
    }
    else
        m_bIntervalEnabled = 0;
}

void CIcmpMonitor::SetHost(const std::string& strHost, const std::string& strConnectedAddress)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strHost = strHost;
    m_strConnectedAddress = strConnectedAddress;
}

void CIcmpMonitor::Pause()
{
    m_worker.RequestSuspend();
}

void CIcmpMonitor::Trigger()
{
    m_worker.Resume();
}

void CIcmpMonitor::Wake()
{
    m_worker.WakeUp();
}

std::string CIcmpMonitor::GetHost()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strHost;
}

uint32_t CIcmpMonitor::GetInterval()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nInterval;
}

int32_t CIcmpMonitor::GetIntervalEnabled()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bIntervalEnabled;
}

int32_t CIcmpMonitor::GetRepeat()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nRepeat;
}

bool CIcmpMonitor::IsSuspended()
{
    return m_worker.IsSuspended() != 0;
}

bool CIcmpMonitor::WaitForEchoGap()
{
    if (!m_bEchoSent)
        return true;
    const auto due = m_lastEcho + std::chrono::milliseconds(kMinEchoGapMilliseconds);
    // A wake ends one wait early, so wait again for the rest; Stop unwinds out of WaitInterval.
    for (auto now = std::chrono::steady_clock::now(); now < due;
         now = std::chrono::steady_clock::now())
    {
        // Once Stop has begun, WaitInterval no longer sleeps.
        if (m_worker.IsStopping())
            return false;
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        m_worker.WaitInterval(static_cast<uint32_t>(rest.count()));
    }
    return true;
}

int CIcmpMonitor::PingCycle(void* pMonitor)
{
    auto* pThis = static_cast<CIcmpMonitor*>(pMonitor);
    // Before the host is read, so that the echo goes to the host set during the gap.
    if (!pThis->WaitForEchoGap())
        return 0;
    std::string strHost;
    PingCallback pfnCallback;
    uint32_t nUserValue;
    {
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        // A name is pinged at the address the fetch connected to, so over the family the
        // fetch used; an address (an IPv6 one with its zone) as it is.
        const bool bName = !pThis->m_strHost.empty() &&
                           pThis->m_strHost.find(':') == std::string::npos &&
                           !IsDottedAddress(pThis->m_strHost.c_str());
        strHost = bName && !pThis->m_strConnectedAddress.empty() ? pThis->m_strConnectedAddress
                                                                 : pThis->m_strHost;
        pfnCallback = pThis->m_pfnCallback;
        nUserValue = pThis->m_nUserValue;
    }
    if (!strHost.empty())
    {
        // The echo and its report run with no lock held: a setter only stores its value.
        auto pText = std::make_unique<std::string>();
        CPingResults results;
        pThis->m_bEchoSent = true;
        pThis->m_lastEcho = std::chrono::steady_clock::now();
        const uint32_t nCount = pThis->SendEcho(strHost.c_str(), &results);
        // A cycle cut short by Stop reports nothing.
        if (!pThis->m_worker.IsStopping())
        {
            if (nCount != 0)
            {
                char szText[64];
                std::snprintf(szText, sizeof szText, "Reply %ld milliseconds",
                              static_cast<long>(results.m_nRoundTripTime));
                *pText = szText;
            }
            else
                pThis->GetStatusText(static_cast<uint32_t>(pThis->GetLastErrorCode()), *pText);
            // The callback owns the text from here on.
            if (pfnCallback)
                pfnCallback(nUserValue, pText.release());
        }
    }
    int32_t nRepeat;
    int32_t bIntervalEnabled;
    uint32_t nInterval;
    {
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        nRepeat = pThis->m_nRepeat;
        bIntervalEnabled = pThis->m_bIntervalEnabled;
        nInterval = pThis->m_nInterval;
    }
    if (nRepeat != 0)
    {
        if (bIntervalEnabled)
            pThis->m_worker.WaitInterval(nInterval);
    }
    else
        pThis->m_worker.RequestSuspend();
    return 0;
}
