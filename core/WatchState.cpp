#include "core/WatchState.h"

#include "probe/UrlOutcome.h"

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
