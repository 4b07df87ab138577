#include "core/StateChangeTracker.h"

#include "probe/UrlParts.h"
#include "support/LocalTime.h"

#include <ctime>

namespace
{
std::string ErrorTextOf(const CUrlOutcome& outcome)
{
    if (!outcome.ErrorText().empty())
        return outcome.ErrorText();
    if (outcome.ErrorCode() != 0)
        return "Error " + std::to_string(outcome.ErrorCode());
    return "HTTP status " + std::to_string(outcome.Status());
}
} // namespace

std::string CStateChangeTracker::HostOf(const std::string& strUrl)
{
    const CUrlParts parts(strUrl);
    return parts.m_nErrorCode == 0 && !parts.m_strHost.empty() ? parts.m_strHost : strUrl;
}

std::optional<CStateChange> CStateChangeTracker::Feed(const CUrlOutcome& outcome)
{
    const bool bUp = outcome.IsUp();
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
            change.m_nDownMs = outcome.TimeMs() - m_nDownSinceMs;
        }
        else
        {
            change.m_nKind = CStateChange::Down;
            m_nDownSinceMs = outcome.TimeMs();
        }
    }
    // The texts are built outside the lock.
    change.m_strHost = HostOf(outcome.Url());
    change.m_strTime = LocalTimeOfDay(static_cast<std::time_t>(outcome.TimeMs() / 1000));
    change.m_nStatus = outcome.Status();
    if (change.m_nKind == CStateChange::Down)
    {
        change.m_strErrorText = ErrorTextOf(outcome);
        change.m_nErrorCode = outcome.ErrorCode();
    }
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
