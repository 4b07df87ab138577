#include "probe/UrlMonitor.h"

#include "platform/InternetConstants.h"
#include "probe/StatusNames.h"
#include "probe/UrlParts.h"
#include "probe/UserAgentText.h"
#include "support/LocalTime.h"
#include "support/TextUtils.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{
bool IsFetched(int32_t nScheme)
{
    return nScheme == CRequestSettings::SCHEME_HTTP || nScheme == CRequestSettings::SCHEME_HTTPS;
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

CUrlMonitor::CUrlMonitor()
    : m_httpProbe(std::string(), 80), m_ftpProbe("", "", "", 21),
      m_pLastOutcome(std::make_shared<const CUrlOutcome>())
{
    m_httpProbe.GetSessionParameters(m_sessionParameters);
    m_worker.Start(&CUrlMonitor::RunCycle, this);
}

CUrlMonitor::~CUrlMonitor()
{
    Stop();
}

void CUrlMonitor::SetOutcomeCallback(UrlOutcomeCallback pfnHandler, uint32_t nUserValue)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pfnHandler = pfnHandler;
    m_nUserValue = nUserValue;
}

void CUrlMonitor::SetRepeat(int32_t bRepeat)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bRepeat = bRepeat;
}

void CUrlMonitor::SetPeriod(uint32_t nMilliseconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (nMilliseconds != 0)
    {
        m_bPeriodOn = 1;
        m_nPeriod = nMilliseconds;
    }
    else
    {
        m_bPeriodOn = 0;
    }
}

void CUrlMonitor::SetUserAgentText(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strUserAgent = strText;
    m_bUserAgentChanged = 1;
    m_bSettingsChanged = 1;
}

void CUrlMonitor::SetUrl(const CUrlParts& parts)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bAddressGiven = 1;
    if (parts.m_strHost != m_strHost)
    {
        m_strHost = parts.m_strHost;
        m_bSettingsChanged = 1;
    }
    if (parts.m_strPath != m_strObject)
        m_strObject = parts.m_strPath;
    if (parts.m_nPort != m_nPort)
    {
        m_nPort = parts.m_nPort;
        m_bSettingsChanged = 1;
    }
    const int32_t nScheme = static_cast<int32_t>(parts.m_nScheme);
    if (nScheme != m_nScheme)
    {
        m_nScheme = nScheme;
        m_bSettingsChanged = 1;
    }
    // A new address drops the credentials given earlier.
    m_nCredentialsChange = CREDENTIALS_CLEARED;
}

void CUrlMonitor::SetCredentials(const std::string& strUserName, const std::string& strPassword)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_strUserName = strUserName;
    m_strPassword = strPassword;
    m_nCredentialsChange = CREDENTIALS_SET;
}

void CUrlMonitor::ClearCredentials()
{
    // The monitor's own copies stay; only the probe forgets them.
    std::lock_guard<std::mutex> lock(m_lock);
    m_nCredentialsChange = CREDENTIALS_CLEARED;
}

void CUrlMonitor::WithholdCredentials(bool bServer, bool bProxy)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (bServer && !m_bWithholdServer)
        m_nCredentialsChange = CREDENTIALS_CLEARED;
    if (bProxy != (m_bWithholdProxy != 0))
        m_bProxyCredentialsChanged = m_bSettingsChanged ? 0 : 1;
    m_bWithholdServer = bServer ? 1 : 0;
    m_bWithholdProxy = bProxy ? 1 : 0;
}

std::string CUrlMonitor::GetHost()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strHost;
}

bool CUrlMonitor::HasAddress()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bAddressGiven != 0;
}

void CUrlMonitor::GetProxySettings(CProxySettings& settings)
{
    std::lock_guard<std::mutex> lock(m_lock);
    settings = m_proxy;
}

void CUrlMonitor::SetProxySettings(const CProxySettings& settings)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (settings.m_bUseProxy != m_proxy.m_bUseProxy)
            m_bSettingsChanged = 1;
        m_proxy.m_bUseProxy = settings.m_bUseProxy;
        if (settings.m_strProxy != m_proxy.m_strProxy)
            m_bSettingsChanged = 1;
        m_proxy.m_bSaveProxyPassword = settings.m_bSaveProxyPassword;
        m_proxy.m_strProxy = settings.m_strProxy;
        m_proxy.m_strProxyUserName = settings.m_strProxyUserName;
        m_proxy.m_strProxyPassword = settings.m_strProxyPassword;
        m_bProxyCredentialsChanged = m_bSettingsChanged ? 0 : 1;
    }
    WakeUp();
}

void CUrlMonitor::GetSessionParameters(CSessionParameters& params)
{
    std::lock_guard<std::mutex> lock(m_lock);
    params = m_sessionParameters;
}

void CUrlMonitor::SetSessionParameters(const CSessionParameters& params)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessionParameters = params;
    // The probe's bounds, at once: what is shown and saved does not wait for a cycle.
    for (int32_t* pnRetries :
         {&m_sessionParameters.m_nConnectRetries, &m_sessionParameters.m_nFileGetRetries})
        *pnRetries = std::clamp(*pnRetries, 1, CSessionParameters::MAX_RETRIES);
    m_bSessionParametersChanged = 1;
}

void CUrlMonitor::RequestSuspend()
{
    m_worker.RequestSuspend();
}

void CUrlMonitor::Resume()
{
    m_worker.Resume();
}

int CUrlMonitor::IsSuspended()
{
    return m_worker.IsSuspended();
}

void CUrlMonitor::WakeUp()
{
    m_worker.WakeUp();
}

void CUrlMonitor::Stop()
{
    // The probe's cancel ends a transfer or a name lookup in flight, so the join that follows
    // waits for no network.
    m_worker.Stop([this] { m_httpProbe.Cancel(); });
}

CUrlMonitor::CUpdate CUrlMonitor::TakeUpdate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    CUpdate update;
    update.target = *this;
    update.bAddressGiven = m_bAddressGiven;
    update.bSettingsChanged = m_bSettingsChanged;
    update.bProxyCredentialsChanged = m_bProxyCredentialsChanged;
    update.nCredentials = m_nCredentialsChange;
    if (m_bWithholdServer && update.nCredentials == CREDENTIALS_SET)
        update.nCredentials = CREDENTIALS_CLEARED;
    if (m_bWithholdProxy)
    {
        update.target.m_proxy.m_strProxyUserName.clear();
        update.target.m_proxy.m_strProxyPassword.clear();
    }
    update.bUserAgentChanged = m_bUserAgentChanged;
    update.strUserAgent = m_strUserAgent;
    update.bSessionParametersChanged = m_bSessionParametersChanged;
    update.sessionParameters = m_sessionParameters;
    // Proxy credentials are taken by a cycle that fetches without a rebuild.
    if (IsFetched(m_nScheme) && !m_bSettingsChanged)
        m_bProxyCredentialsChanged = 0;
    m_bSettingsChanged = 0;
    m_nCredentialsChange = CREDENTIALS_KEPT;
    m_bUserAgentChanged = 0;
    m_bSessionParametersChanged = 0;
    return update;
}

void CUrlMonitor::ApplyUpdate(const CUpdate& update)
{
    const CRequestSettings& target = update.target;
    if (update.bUserAgentChanged)
        SetProcessUserAgentText(update.strUserAgent);
    if (update.bSessionParametersChanged)
        m_httpProbe.SetSessionParameters(update.sessionParameters);
    // Before a rebuild, which puts the probe's credentials into its headers again.
    if (update.nCredentials == CREDENTIALS_SET)
        m_httpProbe.SetCredentials(target.m_strUserName, target.m_strPassword);
    else if (update.nCredentials == CREDENTIALS_CLEARED)
        m_httpProbe.ClearCredentials();

    const bool bFetched = IsFetched(target.m_nScheme);
    const CProxySettings& proxy = target.m_proxy;
    if (update.bSettingsChanged)
    {
        if (bFetched)
        {
            m_httpProbe.m_nScheme = target.m_nScheme;
            m_httpProbe.m_strObject = target.m_strObject;
            if (target.m_strHost.empty())
            {
                // No address to go to: the previous address's connection must not answer.
                m_httpProbe.ConnectDirect(std::string(), target.m_nPort);
            }
            else if (proxy.m_bUseProxy)
            {
                m_httpProbe.ConfigureProxy(proxy.m_strProxy, target.m_strHost, target.m_nPort,
                                           proxy.m_strProxyUserName, proxy.m_strProxyPassword);
            }
            else
            {
                m_httpProbe.DropProxy();
                m_httpProbe.ConnectDirect(target.m_strHost, target.m_nPort);
            }
        }
    }
    else if (bFetched)
    {
        m_httpProbe.m_strObject = target.m_strObject;
        if (update.bProxyCredentialsChanged)
        {
            if (proxy.m_bUseProxy)
                m_httpProbe.SetProxyCredentials(proxy.m_strProxyUserName, proxy.m_strProxyPassword);
            else
                m_httpProbe.DropProxy();
        }
    }

    if (update.bSessionParametersChanged || update.bSettingsChanged)
    {
        // Show what the probe now uses, unless newer values wait for the next cycle.
        CSessionParameters applied;
        m_httpProbe.GetSessionParameters(applied);
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bSessionParametersChanged)
            m_sessionParameters = applied;
    }
}

std::shared_ptr<const CUrlOutcome> CUrlMonitor::GetOutcome()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pLastOutcome;
}

int CUrlMonitor::RunCycle(void* pArg)
{
    auto* pThis = static_cast<CUrlMonitor*>(pArg);
    const CUpdate update = pThis->TakeUpdate();
    pThis->ApplyUpdate(update);
    const CRequestSettings& target = update.target;

    if (!update.bAddressGiven)
    {
        // Nothing to fetch or report: park until an address comes with a Resume. Checked
        // again under the lock, so that a SetUrl and Resume that came meanwhile are not lost.
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        if (!pThis->m_bAddressGiven)
            pThis->m_worker.RequestSuspend();
        return 0;
    }

    // The fetch runs with no lock held: the setters only mark their changes meanwhile.
    int32_t nCycleError = 0;
    if (!IsFetched(target.m_nScheme))
        nCycleError = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    else if (target.m_strHost.empty())
        nCycleError = ERROR_INTERNET_INVALID_URL;
    else if (pThis->m_httpProbe.Fetch(target.m_strObject) == -1)
        nCycleError = ERROR_INTERNET_OUT_OF_HANDLES; // no session could be opened
    // A fetch cut short by Stop is not an outcome.
    if (pThis->m_worker.IsStopping())
        return 0;

    std::shared_ptr<const CUrlOutcome> pOutcome;
    std::string strErrorUrl;
    if (nCycleError)
    {
        // No request went out: no response, so status 0.
        CHttpResult result;
        result.m_timeStamp = static_cast<int64_t>(std::time(nullptr));
        result.m_strUrl = target.GetUrlText();
        result.m_strAddress = target.GetAddressText();
        strErrorUrl = result.m_strUrl;
        pOutcome = std::make_shared<const CUrlOutcome>(
            std::move(result), nCycleError, GetStatusName(static_cast<uint32_t>(nCycleError)),
            NowMs());
    }
    else
    {
        // The outcome's copy of the probe's result shares its body, as does the handler's below.
        const CHttpProbe& probe = pThis->m_httpProbe;
        pOutcome = std::make_shared<const CUrlOutcome>(probe.GetResult(), probe.GetErrorCode(),
                                                       probe.GetErrorName(), NowMs());
        strErrorUrl = probe.GetUrlText();
    }
    // The handler's own record and text, as the handler is specified to receive them; the
    // record's body is the outcome's.
    auto pResult = std::make_unique<CHttpResult>(pOutcome->Result());
    std::unique_ptr<std::string> pErrorText;
    if (pOutcome->HasError())
    {
        pErrorText = std::make_unique<std::string>(pOutcome->ErrorText());
        pResult->m_nStatus = pOutcome->ErrorCode();
        pResult->m_strUrl = strErrorUrl;
    }

    // Stored before the handler runs, so that whatever it posts reads this outcome.
    UrlOutcomeCallback pfnHandler;
    uint32_t nUserValue;
    {
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        pThis->m_pLastOutcome = std::move(pOutcome);
        pfnHandler = pThis->m_pfnHandler;
        nUserValue = pThis->m_nUserValue;
    }
    if (pfnHandler)
        pfnHandler(pResult.release(), nUserValue, pErrorText.release());

    bool bRepeat;
    bool bWait;
    uint32_t nPeriod;
    {
        std::lock_guard<std::mutex> lock(pThis->m_lock);
        bRepeat = pThis->m_bRepeat != 0;
        bWait = pThis->m_bPeriodOn != 0;
        nPeriod = pThis->m_nPeriod;
    }
    if (!bRepeat)
        pThis->m_worker.RequestSuspend();
    else if (bWait)
        pThis->m_worker.WaitInterval(nPeriod);
    return 0;
}

void CUrlMonitor::FormatOutcome(const CUrlOutcome& outcome, std::string& strUrl,
                                std::string& strTime, std::string& strRetrievalTime,
                                std::string& strStatus, std::string& strLength,
                                std::string& strErrorText, std::string& strErrorCode)
{
    strTime = CUrlOutcome::TimeOfDayText(outcome.TimeStamp());
    strUrl = outcome.Url();
    strStatus = std::to_string(static_cast<long>(outcome.Status()));
    strLength = std::to_string(static_cast<long>(outcome.ContentLength()));
    strErrorText = outcome.ErrorName();
    strErrorCode = std::to_string(static_cast<long>(outcome.ErrorCode()));
    strRetrievalTime = CUrlOutcome::RetrievalTimeText(outcome.RetrievalMs());
}

void CUrlMonitor::FormatOutcome(const CUrlOutcome& outcome, std::string& strUrl,
                                std::string& strBody, std::string& strTime,
                                std::string& strRetrievalTime, std::string& strStatus,
                                std::string& strLength, std::string& strErrorText,
                                std::string& strErrorCode, bool bLineEnds, bool bBreaks,
                                size_t nMaxBodyBytes, size_t* pBodyBytes, CFetchPhases* pPhases)
{
    FormatOutcome(outcome, strUrl, strTime, strRetrievalTime, strStatus, strLength, strErrorText,
                  strErrorCode);
    const std::string& strWhole = outcome.Body();
    if (pBodyBytes)
        *pBodyBytes = strWhole.size();
    if (pPhases)
        *pPhases = outcome.Phases();
    strBody.assign(strWhole, 0, std::min(strWhole.size(), nMaxBodyBytes));
    if (bLineEnds)
    {
        strBody = Replace(strBody, "\r\n", "\n");
        strBody = Replace(strBody, "\n", "\r\n");
    }
    if (bBreaks)
    {
        strBody = Replace(strBody, "<br>\r\n", "<br>");
        strBody = Replace(strBody, "<br>", "<br>\r\n");
    }
}

void CUrlMonitor::FormatFields(std::string& strUrl, std::string& strTime,
                               std::string& strRetrievalTime, std::string& strStatus,
                               std::string& strLength, std::string& strErrorText,
                               std::string& strErrorCode)
{
    FormatOutcome(*GetOutcome(), strUrl, strTime, strRetrievalTime, strStatus, strLength,
                  strErrorText, strErrorCode);
}

void CUrlMonitor::FormatResults(std::string& strUrl, std::string& strBody, std::string& strTime,
                                std::string& strRetrievalTime, std::string& strStatus,
                                std::string& strLength, std::string& strErrorText,
                                std::string& strErrorCode, bool bLineEnds, bool bBreaks,
                                size_t nMaxBodyBytes, size_t* pBodyBytes, CFetchPhases* pPhases)
{
    // A stored outcome is never changed: one copy of the pointer gives the fields of one
    // fetch, and the texts are made without the lock.
    FormatOutcome(*GetOutcome(), strUrl, strBody, strTime, strRetrievalTime, strStatus, strLength,
                  strErrorText, strErrorCode, bLineEnds, bBreaks, nMaxBodyBytes, pBodyBytes,
                  pPhases);
}
