#pragma once

#include "probe/FetchPhases.h"
#include "probe/HttpResult.h"

#include <cstdint>
#include <string>

// One completed outcome of the URL monitor: the fetch's record (numbers, texts, body, phases,
// certificate end), its error (number, name and the "NAME : number" text) and when it was
// taken. Never changed once made: the monitor shares one value (shared_ptr<const CUrlOutcome>)
// with every reader, so that a reader copies no body it does not show; the body itself is the
// one the probe read and the handler's record holds (probe/SharedBody.h).
// Thread contract: immutable; any thread may read one it holds.
class CUrlOutcome
{
public:
    // None yet: status 0, no error, time 0.
    CUrlOutcome() = default;
    // nErrorCode 0: no error (strErrorName is then ignored). nTimeMs: ms since 1970 UTC.
    CUrlOutcome(CHttpResult result, int32_t nErrorCode, const std::string& strErrorName,
                int64_t nTimeMs);

    // The one rule of "up": no error and HTTP status 200.
    static bool IsUp(int32_t nErrorCode, int32_t nStatus)
    {
        return nErrorCode == 0 && nStatus == 200;
    }
    bool IsUp() const { return IsUp(m_nErrorCode, m_result.m_nStatus); }
    bool HasError() const { return m_nErrorCode != 0; }

    const CHttpResult& Result() const { return m_result; }
    // Scheme, host and path, without credentials.
    const std::string& Url() const { return m_result.m_strUrl; }
    // The whole address fetched: Url() with the port when it is not the scheme's own.
    const std::string& Address() const
    {
        return m_result.m_strAddress.empty() ? m_result.m_strUrl : m_result.m_strAddress;
    }
    // 0 when no status was received.
    int32_t Status() const { return m_result.m_nStatus; }
    int32_t ContentLength() const { return m_result.m_nContentLength; }
    int32_t BytesRead() const { return m_result.m_nBytesRead; }
    int32_t RetrievalMs() const { return m_result.m_nRetrievalTime; }
    const CFetchPhases& Phases() const { return m_result.m_phases; }
    int64_t CertExpiry() const { return m_result.m_nCertExpiry; }
    const std::string& Body() const { return m_result.m_strBody; }
    // The fetch's time stamp, s since 1970 UTC (the form's Time).
    int64_t TimeStamp() const { return m_result.m_timeStamp; }
    // When the monitor took the outcome, ms since 1970 UTC.
    int64_t TimeMs() const { return m_nTimeMs; }
    int32_t ErrorCode() const { return m_nErrorCode; }
    // The status name of the error; empty without one.
    const std::string& ErrorName() const { return m_strErrorName; }
    // "NAME : number", as handed to the outcome handler; empty without an error.
    const std::string& ErrorText() const { return m_strErrorText; }

    // Display texts of the form and the log: local "%H:%M:%S" of a time stamp in seconds
    // (empty when it has none), and a retrieval time in ms as seconds with two decimals.
    static std::string TimeOfDayText(int64_t nTimeStamp);
    static std::string RetrievalTimeText(int32_t nMs);

private:
    CHttpResult m_result;
    int32_t m_nErrorCode = 0;
    std::string m_strErrorName;
    std::string m_strErrorText;
    int64_t m_nTimeMs = 0;
};
