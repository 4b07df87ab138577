#include "core/StateChange.h"

#include "probe/PlainReasons.h"
#include "support/DurationText.h"

std::string CStateChange::Summary() const
{
    if (m_nKind == Down)
        return "Vantorel: " + m_strHost + " is down";
    return m_strHost + " is up again after " + DurationText(m_nDownMs);
}

std::string CStateChange::Body() const
{
    if (m_nKind == Down)
    {
        const std::string strReason = GetPlainReason(m_nErrorCode);
        return (strReason.empty() ? m_strErrorText : strReason) + "\nat " + m_strTime;
    }
    return "at " + m_strTime + ", HTTP status " + std::to_string(m_nStatus);
}

std::string CStateChange::DurationText(int64_t nMs)
{
    return ::DurationText(nMs, DurationPrecision::Rounded);
}
