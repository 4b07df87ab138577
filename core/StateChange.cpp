#include "core/StateChange.h"

std::string CStateChange::Summary() const
{
    if (m_nKind == Down)
        return "Vantorel: " + m_strHost + " is down";
    return m_strHost + " is up again after " + DurationText(m_nDownMs);
}

std::string CStateChange::Body() const
{
    if (m_nKind == Down)
        return m_strErrorText + "\nat " + m_strTime;
    return "at " + m_strTime + ", HTTP status " + std::to_string(m_nStatus);
}

std::string CStateChange::DurationText(int64_t nMs)
{
    const int64_t nSeconds = nMs < 0 ? 0 : (nMs + 500) / 1000;
    if (nSeconds < 60)
        return std::to_string(nSeconds) + " s";
    // Rounding may carry into the next unit (59 min 40 s is "1 h"), so each branch tests the
    // rounded figure.
    const int64_t nMinutes = (nSeconds + 30) / 60;
    if (nMinutes < 60)
        return std::to_string(nMinutes) + " min";
    if (nMinutes < 24 * 60)
    {
        const std::string strHours = std::to_string(nMinutes / 60) + " h";
        return nMinutes % 60 ? strHours + " " + std::to_string(nMinutes % 60) + " min" : strHours;
    }
    const int64_t nHours = (nSeconds + 1800) / 3600;
    const std::string strDays = std::to_string(nHours / 24) + " d";
    return nHours % 24 ? strDays + " " + std::to_string(nHours % 24) + " h" : strDays;
}
