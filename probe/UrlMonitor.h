#pragma once

#include "probe/FtpProbe.h"
#include "probe/HttpProbe.h"
#include "probe/HttpResult.h"
#include "probe/ProxySettings.h"
#include "probe/RequestSettings.h"
#include "probe/SessionParameters.h"
#include "probe/UrlOutcome.h"
#include "workers/PeriodicWorker.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CUrlParts;

// Called on the worker thread, with no lock of the monitor held, once per cycle that has an
// address. The record and the text are new objects that the handler owns and deletes (either
// may be null).
typedef void (*UrlOutcomeCallback)(CHttpResult* pResult, uint32_t nUserValue,
                                   std::string* pErrorText);

// Keeps fetching one address on its own worker thread and reports every outcome.
// Thread contract: m_lock guards the settings, the change marks, the handler, the period and the
// last outcome, and is held only for a copy: never across the probe's update, a fetch or the
// handler. The probe belongs to the worker thread (Stop's cancel excepted). Every operation may
// come from any thread, also from inside the handler. Lock order: m_lock, then the worker's lock.
class CUrlMonitor : public CRequestSettings
{
public:
    CUrlMonitor();
    ~CUrlMonitor();
    CUrlMonitor(const CUrlMonitor&) = delete;
    CUrlMonitor& operator=(const CUrlMonitor&) = delete;

    // The setters store their values for the next cycle's update step: a fetch in flight goes
    // on with the settings it started with.
    void SetOutcomeCallback(UrlOutcomeCallback pfnHandler, uint32_t nUserValue);
    void SetRepeat(int32_t bRepeat);
    // Milliseconds between cycles; 0 lets cycles follow each other without a wait.
    void SetPeriod(uint32_t nMilliseconds);
    void SetUserAgentText(const std::string& strText);
    void SetUrl(const CUrlParts& parts);
    void SetCredentials(const std::string& strUserName, const std::string& strPassword);
    void ClearCredentials();
    // While a saved password is unknown its credentials are withheld: the monitor keeps its
    // copies (what GetProxySettings shows) but requests carry no Authorization (bServer) or no
    // proxy credentials (bProxy). Once released, the server credentials stay off until the next
    // SetCredentials; the proxy credentials are handed over again at once.
    void WithholdCredentials(bool bServer, bool bProxy);
    std::string GetHost();
    // True once SetUrl has given an address; until then cycles fetch and report nothing.
    bool HasAddress();
    void GetProxySettings(CProxySettings& settings);
    void SetProxySettings(const CProxySettings& settings);
    void GetSessionParameters(CSessionParameters& params);
    // Both retry counts are taken between 1 and CSessionParameters::MAX_RETRIES.
    void SetSessionParameters(const CSessionParameters& params);

    void RequestSuspend();
    void Resume();
    int IsSuspended();
    void WakeUp();

    // The last completed outcome, shared: it is never changed, so a holder reads it without
    // a lock and copies nothing of it it does not need. Before any outcome, an empty one.
    std::shared_ptr<const CUrlOutcome> GetOutcome();

    // The last completed outcome as display texts (FormatOutcome of GetOutcome).
    void FormatResults(std::string& strUrl, std::string& strBody, std::string& strTime,
                       std::string& strRetrievalTime, std::string& strStatus,
                       std::string& strLength, std::string& strErrorText, std::string& strErrorCode,
                       bool bLineEnds, bool bBreaks, size_t nMaxBodyBytes = SIZE_MAX,
                       size_t* pBodyBytes = nullptr, CFetchPhases* pPhases = nullptr);
    // The same texts without the body.
    void FormatFields(std::string& strUrl, std::string& strTime, std::string& strRetrievalTime,
                      std::string& strStatus, std::string& strLength, std::string& strErrorText,
                      std::string& strErrorCode);
    // One outcome as the form's texts. bLineEnds makes every line of the body end CR LF;
    // bBreaks puts CR LF after every "<br>". strBody gets at most the first nMaxBodyBytes of
    // the body, so that a display need not copy one of many megabytes; pBodyBytes, when given,
    // receives the whole body's length, and pPhases the outcome's phases.
    static void FormatOutcome(const CUrlOutcome& outcome, std::string& strUrl, std::string& strBody,
                              std::string& strTime, std::string& strRetrievalTime,
                              std::string& strStatus, std::string& strLength,
                              std::string& strErrorText, std::string& strErrorCode, bool bLineEnds,
                              bool bBreaks, size_t nMaxBodyBytes = SIZE_MAX,
                              size_t* pBodyBytes = nullptr, CFetchPhases* pPhases = nullptr);
    static void FormatOutcome(const CUrlOutcome& outcome, std::string& strUrl, std::string& strTime,
                              std::string& strRetrievalTime, std::string& strStatus,
                              std::string& strLength, std::string& strErrorText,
                              std::string& strErrorCode);

    // Ends the worker; a fetch or lookup in flight is cut short and its cycle reports nothing.
    void Stop();

    // The worker's cycle function; pArg is the monitor.
    static int RunCycle(void* pArg);

private:
    // Credentials for the probe: the last SetCredentials or ClearCredentials wins.
    enum CredentialsChange
    {
        CREDENTIALS_KEPT,
        CREDENTIALS_SET,
        CREDENTIALS_CLEARED
    };

    // What a cycle's update step takes from the setters.
    struct CUpdate
    {
        CRequestSettings target;
        int32_t bAddressGiven = 0;
        int32_t bSettingsChanged = 0;
        int32_t bProxyCredentialsChanged = 0;
        CredentialsChange nCredentials = CREDENTIALS_KEPT;
        int32_t bUserAgentChanged = 0;
        std::string strUserAgent;
        int32_t bSessionParametersChanged = 0;
        CSessionParameters sessionParameters;
    };

    // Copies the settings and takes the change marks, clearing them, under the lock.
    CUpdate TakeUpdate();
    // Brings the probe up to date; worker thread, no lock held.
    void ApplyUpdate(const CUpdate& update);
    CPeriodicWorker m_worker;
    UrlOutcomeCallback m_pfnHandler = nullptr;
    uint32_t m_nUserValue = 0;
    std::mutex m_lock;
    int32_t m_bProxyCredentialsChanged = 0;
    int32_t m_bSettingsChanged = 0;
    // Worker thread only.
    CHttpProbe m_httpProbe;
    CFtpProbe m_ftpProbe;
    int32_t m_bPeriodOn = 0;
    uint32_t m_nPeriod = 0;
    int32_t m_bRepeat = 1;

    CredentialsChange m_nCredentialsChange = CREDENTIALS_KEPT;
    int32_t m_bWithholdServer = 0;
    int32_t m_bWithholdProxy = 0;
    std::string m_strUserAgent;
    int32_t m_bUserAgentChanged = 0;
    // What GetSessionParameters shows: the values handed over, or those the probe uses once a
    // cycle has applied them.
    CSessionParameters m_sessionParameters;
    int32_t m_bSessionParametersChanged = 0;
    std::shared_ptr<const CUrlOutcome> m_pLastOutcome;
    // Set by the first SetUrl: before it, a cycle fetches and reports nothing and parks.
    int32_t m_bAddressGiven = 0;
};
