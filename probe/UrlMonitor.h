#pragma once

#include "probe/FtpProbe.h"
#include "probe/HttpProbe.h"
#include "probe/HttpResult.h"
#include "probe/ProxySettings.h"
#include "probe/RequestSettings.h"
#include "probe/SessionParameters.h"
#include "workers/PeriodicWorker.h"

#include <cstdint>
#include <mutex>
#include <string>

class CUrlParts;

// Called on the worker thread with the monitor lock held, once per cycle. The record and the
// text are new objects that the handler owns and deletes (either may be null).
typedef void (*UrlOutcomeCallback)(CHttpResult* pResult, uint32_t nUserValue,
                                   std::string* pErrorText);

// Keeps fetching one address on its own worker thread and reports every outcome.
// Thread contract: every operation except RequestSuspend, Resume, IsSuspended, WakeUp and Stop
// takes the re-entrant monitor lock, which the worker holds for the update, the whole fetch,
// the copy and the report; callers on any thread, also from inside the outcome handler.
class CUrlMonitor : public CRequestSettings
{
public:
    CUrlMonitor();
    ~CUrlMonitor();
    CUrlMonitor(const CUrlMonitor&) = delete;
    CUrlMonitor& operator=(const CUrlMonitor&) = delete;

    void SetOutcomeCallback(UrlOutcomeCallback pfnHandler, uint32_t nUserValue);
    void SetRepeat(int32_t bRepeat);
    // Milliseconds between cycles; 0 lets cycles follow each other without a wait.
    void SetPeriod(uint32_t nMilliseconds);
    void SetUserAgentText(const std::string& strText);
    void SetUrl(const CUrlParts& parts);
    void SetCredentials(const std::string& strUserName, const std::string& strPassword);
    void ClearCredentials();
    std::string GetHost();
    void GetProxySettings(CProxySettings& settings);
    void SetProxySettings(const CProxySettings& settings);
    void GetSessionParameters(CSessionParameters& params);
    void SetSessionParameters(const CSessionParameters& params);

    void RequestSuspend();
    void Resume();
    int IsSuspended();
    void WakeUp();

    // The last outcome as display texts. bLineEnds makes every line end CR LF; bBreaks puts
    // CR LF after every "<br>".
    void FormatResults(std::string& strUrl, std::string& strBody, std::string& strTime,
                       std::string& strRetrievalTime, std::string& strStatus,
                       std::string& strLength, std::string& strErrorText, std::string& strErrorCode,
                       bool bLineEnds, bool bBreaks);

    // Ends the worker; a fetch in flight is cut short and its cycle reports nothing.
    void Stop();

    // The worker's cycle function; pArg is the monitor.
    static int RunCycle(void* pArg);

private:
    void UpdateProbe();
    void ReportOutcome();

    CPeriodicWorker m_worker;
    UrlOutcomeCallback m_pfnHandler = nullptr;
    uint32_t m_nUserValue = 0;
    std::recursive_mutex m_lock;
    int32_t m_bProxyCredentialsChanged = 0;
    int32_t m_bSettingsChanged = 0;
    CHttpProbe m_httpProbe;
    CFtpProbe m_ftpProbe;
    int32_t m_bPeriodOn = 0;
    uint32_t m_nPeriod = 0;
    int32_t m_bRepeat = 1;
    // The error of a cycle that made no request; it stands in for the probe's in
    // FormatResults until the next fetch.
    int32_t m_nCycleError = 0;
    CHttpResult m_cycleResult;
    // Set by the first SetUrl: before it, the constructed monitor idles as a probe without
    // connection does and reports no error.
    int32_t m_bAddressGiven = 0;
};
