#include "core/StateChangeTracker.h"

#include "probe/UrlParts.h"
#include "support/LocalTime.h"

#include <ctime>

namespace
{
std::string HostOf(const std::string& strUrl)
{
    const CUrlParts parts(strUrl);
    return parts.m_nErrorCode == 0 && !parts.m_strHost.empty() ? parts.m_strHost : strUrl;
}

std::string ErrorTextOf(const CHistoryRecord& record)
{
    if (!record.m_strErrorText.empty())
        return record.m_strErrorText;
    if (record.m_nErrorCode != 0)
        return "Error " + std::to_string(record.m_nErrorCode);
    return "HTTP status " + std::to_string(record.m_nStatus);
}
} // namespace

std::optional<CStateChange> CStateChangeTracker::Feed(const CHistoryRecord& record)
{
    const bool bUp = IsUp(record);
    CStateChange change;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const State previous = m_state;
        m_state = bUp ? State::Up : State::Down;
        if (bUp && previous != State::Down)
            return std::nullopt;
        if (!bUp && previous == State::Down)
            return std::nullopt;
        change.m_nGeneration = m_nGeneration;
        if (bUp)
        {
            change.m_nKind = CStateChange::Up;
            change.m_nDownMs = record.m_nTimeMs - m_nDownSinceMs;
        }
        else
        {
            change.m_nKind = CStateChange::Down;
            m_nDownSinceMs = record.m_nTimeMs;
        }
    }
    // The texts are built outside the lock.
    change.m_strHost = HostOf(record.m_strUrl);
    change.m_strTime = LocalTimeOfDay(static_cast<std::time_t>(record.m_nTimeMs / 1000));
    change.m_nStatus = record.m_nStatus;
    if (change.m_nKind == CStateChange::Down)
        change.m_strErrorText = ErrorTextOf(record);
    return change;
}

void CStateChangeTracker::Restart()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = State::Unknown;
    m_nDownSinceMs = 0;
    ++m_nGeneration;
}

uint64_t CStateChangeTracker::Generation()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nGeneration;
}
