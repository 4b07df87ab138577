#pragma once

#include "probe/FetchPhases.h"
#include "probe/UrlOutcome.h"

#include <cstdint>
#include <string>

// One outcome as the history keeps it. A plain value.
struct CHistoryRecord
{
    int64_t m_nTimeMs = 0; // when the outcome was taken, ms since 1970-01-01 UTC
    std::string m_strUrl;  // as the form shows it
    int32_t m_nStatus = 0;
    int32_t m_nErrorCode = 0;   // 0 for a success
    std::string m_strErrorText; // "NAME : number" as the form shows it; empty for a success
    int32_t m_nRetrievalMs = 0;
    CFetchPhases m_phases;
    int32_t m_nLength = 0;     // the declared Content-Length
    int64_t m_nBytesRead = 0;  // body bytes read
    int64_t m_nCertExpiry = 0; // server certificate's end of validity, s since 1970 UTC; 0: none

    // Up, by the outcome's one rule.
    bool IsSuccess() const { return CUrlOutcome::IsUp(m_nErrorCode, m_nStatus); }
};
