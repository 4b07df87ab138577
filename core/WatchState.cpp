#include "core/WatchState.h"

#include "probe/UrlOutcome.h"

#include <algorithm>

CWatchState::COutcome CWatchState::COutcome::Of(const CUrlOutcome& outcome)
{
    COutcome summary;
    summary.m_bUp = outcome.IsUp();
    summary.m_nStatus = outcome.Status();
    summary.m_nErrorCode = outcome.ErrorCode();
    summary.m_strErrorName = outcome.ErrorName();
    summary.m_nTimeStamp = outcome.TimeStamp();
    summary.m_nRetrievalMs = outcome.RetrievalMs();
    summary.m_nCertExpiry = outcome.CertExpiry();
    return summary;
}

CWatchState::State CWatchState::GetState() const
{
    if (m_bDisabled)
        return STATE_DISABLED;
    if (m_strUrl.empty() || !m_lastOutcome)
        return STATE_NONE;
    return m_lastOutcome->m_bUp ? STATE_UP : STATE_DOWN;
}

std::string CWatchState::WithoutCredentials(const std::string& strUrl)
{
    // The authority runs from after "://" (or the start) to the first '/', '?' or '#'; its
    // user information ends at its last '@'.
    const size_t nScheme = strUrl.find("://");
    const size_t nStart = nScheme == std::string::npos ? 0 : nScheme + 3;
    const size_t nEnd = std::min(strUrl.find_first_of("/?#", nStart), strUrl.size());
    const size_t nAt = strUrl.find_last_of('@', nEnd);
    if (nAt == std::string::npos || nAt < nStart || nAt >= nEnd)
        return strUrl;
    return strUrl.substr(0, nStart) + strUrl.substr(nAt + 1);
}
