#include "probe/UrlMonitor.h"

#include "platform/InternetConstants.h"
#include "probe/StatusNames.h"
#include "probe/UrlParts.h"
#include "probe/UserAgentText.h"
#include "support/TextUtils.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace
{
bool IsFetched(int32_t nScheme)
{
    return nScheme == CRequestSettings::SCHEME_HTTP || nScheme == CRequestSettings::SCHEME_HTTPS;
}

std::string ErrorText(int32_t nCode)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s : %d", GetStatusName(static_cast<uint32_t>(nCode)), nCode);
    return text;
}
} // namespace

CUrlMonitor::CUrlMonitor() : m_httpProbe(std::string(), 80), m_ftpProbe("", "", "", 21)
{
    m_worker.Start(&CUrlMonitor::RunCycle, this);
}

CUrlMonitor::~CUrlMonitor()
{
    Stop();
}

void CUrlMonitor::SetOutcomeCallback(UrlOutcomeCallback pfnHandler, uint32_t nUserValue)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pfnHandler = pfnHandler;
    m_nUserValue = nUserValue;
}

void CUrlMonitor::SetRepeat(int32_t bRepeat)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bRepeat = bRepeat;
}

void CUrlMonitor::SetPeriod(uint32_t nMilliseconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_bSettingsChanged = 1;
    SetProcessUserAgentText(strText);
}

void CUrlMonitor::SetUrl(const CUrlParts& parts)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    ClearCredentials();
}

void CUrlMonitor::SetCredentials(const std::string& strUserName, const std::string& strPassword)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_strUserName = strUserName;
    m_strPassword = strPassword;
    m_httpProbe.SetCredentials(strUserName, strPassword);
}

void CUrlMonitor::ClearCredentials()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_httpProbe.ClearCredentials();
}

std::string CUrlMonitor::GetHost()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_strHost;
}

void CUrlMonitor::GetProxySettings(CProxySettings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    settings = m_proxy;
}

void CUrlMonitor::SetProxySettings(const CProxySettings& settings)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_httpProbe.GetSessionParameters(params);
}

void CUrlMonitor::SetSessionParameters(const CSessionParameters& params)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CSessionParameters copy = params;
    if (copy.m_nConnectRetries < 1)
        copy.m_nConnectRetries = 1;
    if (copy.m_nFileGetRetries < 1)
        copy.m_nFileGetRetries = 1;
    m_httpProbe.SetSessionParameters(copy);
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
    // The probe's cancel is the one call that may cross into a fetch in flight: the worker
    // holds the monitor lock for the whole fetch.
    m_worker.Stop([this] { m_httpProbe.Cancel(); });
}

void CUrlMonitor::UpdateProbe()
{
    const bool bFetched = IsFetched(m_nScheme);
    if (m_bSettingsChanged)
    {
        if (bFetched)
        {
            m_httpProbe.m_nScheme = m_nScheme;
            m_httpProbe.m_strObject = m_strObject;
            if (m_strHost.empty())
            {
                // No address to go to: the previous address's connection must not answer.
                m_httpProbe.ConnectDirect(std::string(), m_nPort);
            }
            else if (m_proxy.m_bUseProxy)
            {
                m_httpProbe.ConfigureProxy(m_proxy.m_strProxy, m_strHost, m_nPort,
                                           m_proxy.m_strProxyUserName, m_proxy.m_strProxyPassword);
            }
            else
            {
                m_httpProbe.DropProxy();
                m_httpProbe.ConnectDirect(m_strHost, m_nPort);
            }
        }
        m_bSettingsChanged = 0;
    }
    else if (bFetched)
    {
        m_httpProbe.m_strObject = m_strObject;
        if (m_bProxyCredentialsChanged)
        {
            if (m_proxy.m_bUseProxy)
                m_httpProbe.SetProxyCredentials(m_proxy.m_strProxyUserName,
                                                m_proxy.m_strProxyPassword);
            else
                m_httpProbe.DropProxy();
            m_bProxyCredentialsChanged = 0;
        }
    }
}

void CUrlMonitor::ReportOutcome()
{
    std::unique_ptr<CHttpResult> pResult;
    std::unique_ptr<std::string> pErrorText;
    if (m_nCycleError)
    {
        pResult = std::make_unique<CHttpResult>(m_cycleResult);
        pErrorText = std::make_unique<std::string>(ErrorText(m_nCycleError));
    }
    else
    {
        pResult = std::make_unique<CHttpResult>(m_httpProbe.GetResult());
        if (const int32_t nError = m_httpProbe.GetErrorCode())
        {
            pErrorText = std::make_unique<std::string>(ErrorText(nError));
            pResult->m_nStatus = nError;
            pResult->m_strUrl = m_httpProbe.GetUrlText();
        }
    }
    if (m_pfnHandler)
        m_pfnHandler(pResult.release(), m_nUserValue, pErrorText.release());
}

int CUrlMonitor::RunCycle(void* pArg)
{
    auto* pThis = static_cast<CUrlMonitor*>(pArg);
    {
        // One hold across update, fetch, copy and report: a setter cannot slip in between, so
        // every fetch runs with the settings it was brought up to date with.
        std::lock_guard<std::recursive_mutex> lock(pThis->m_lock);
        pThis->UpdateProbe();
        // A cycle that makes no request is an error of its own, never a success.
        pThis->m_nCycleError = 0;
        if (!pThis->m_bAddressGiven)
            pThis->m_httpProbe.Fetch(pThis->m_strObject);
        else if (!IsFetched(pThis->m_nScheme))
            pThis->m_nCycleError = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        else if (pThis->m_strHost.empty())
            pThis->m_nCycleError = ERROR_INTERNET_INVALID_URL;
        else if (pThis->m_httpProbe.Fetch(pThis->m_strObject) == -1)
            pThis->m_nCycleError = ERROR_INTERNET_OUT_OF_HANDLES; // no session could be opened
        if (pThis->m_nCycleError)
        {
            CHttpResult& result = pThis->m_cycleResult;
            result = CHttpResult();
            result.m_nStatus = pThis->m_nCycleError;
            result.m_timeStamp = static_cast<int64_t>(std::time(nullptr));
            result.m_strUrl = pThis->GetUrlText();
        }
        // A fetch cut short by Stop is not an outcome.
        if (pThis->m_worker.IsStopping())
            return 0;
        pThis->ReportOutcome();
    }
    bool bRepeat;
    bool bWait;
    uint32_t nPeriod;
    {
        std::lock_guard<std::recursive_mutex> lock(pThis->m_lock);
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

void CUrlMonitor::FormatResults(std::string& strUrl, std::string& strBody, std::string& strTime,
                                std::string& strRetrievalTime, std::string& strStatus,
                                std::string& strLength, std::string& strErrorText,
                                std::string& strErrorCode, bool bLineEnds, bool bBreaks)
{
    int32_t nRetrieval = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const CHttpResult& result = m_nCycleError ? m_cycleResult : m_httpProbe.GetResult();
        const time_t stamp = static_cast<time_t>(result.m_timeStamp);
        struct tm local = {};
        char text[64];
        if (localtime_r(&stamp, &local) && std::strftime(text, sizeof text, "%H:%M:%S", &local))
            strTime = text;
        else
            strTime.clear();
        nRetrieval = result.m_nRetrievalTime;
        strUrl = result.m_strUrl;
        strStatus = std::to_string(static_cast<long>(result.m_nStatus));
        strLength = std::to_string(static_cast<long>(result.m_nContentLength));
        strBody = result.m_strBody;
        const int32_t nError = m_nCycleError ? m_nCycleError : m_httpProbe.GetErrorCode();
        strErrorText = m_nCycleError ? GetStatusName(static_cast<uint32_t>(nError))
                                     : m_httpProbe.GetErrorName();
        strErrorCode = std::to_string(static_cast<long>(nError));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%ld.%02ld", static_cast<long>(nRetrieval / 1000),
                  static_cast<long>((nRetrieval % 1000) / 10));
    strRetrievalTime = text;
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
