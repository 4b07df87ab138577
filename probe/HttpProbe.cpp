#include "probe/HttpProbe.h"

#include "platform/InternetCancel.h"
#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "probe/Base64.h"
#include "probe/MediaType.h"
#include "probe/StatusNames.h"
#include "probe/UserAgentText.h"
#include "support/TextUtils.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>

namespace
{
constexpr uint32_t READ_CHUNK = 4095;

// The leading digits after optional blanks; 0 when there are none.
int32_t LeadingNumber(const std::string& strText)
{
    size_t pos = strText.find_first_not_of(" \t");
    int64_t nValue = 0;
    for (; pos != std::string::npos && pos < strText.size() &&
           std::isdigit(static_cast<unsigned char>(strText[pos]));
         ++pos)
    {
        nValue = std::min<int64_t>(nValue * 10 + (strText[pos] - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(nValue);
}
} // namespace

CHttpProbe::CHttpProbe(const std::string& strHost, uint16_t nPort)
    : m_pCancel(std::make_shared<CInternetCancel>())
{
    ClearCredentials();
    OpenDirectSession();
    Connect(strHost, nPort);
}

CHttpProbe::~CHttpProbe()
{
    Close();
}

uint32_t CHttpProbe::SessionFlags() const
{
    uint32_t dwFlags = INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_NO_COOKIES;
    if (m_nScheme == SCHEME_HTTPS)
        dwFlags |= INTERNET_FLAG_SECURE;
    return dwFlags;
}

void CHttpProbe::RecordError(int32_t nCode)
{
    m_nErrorCode = nCode;
    m_strErrorName = nCode ? GetStatusName(static_cast<uint32_t>(nCode)) : "";
}

void CHttpProbe::ResetSession()
{
    m_nErrorCode = 0;
    m_strErrorName.clear();
    m_mapRequestHeaders.clear();
}

void CHttpProbe::SetDefaultHeaders()
{
    m_mapRequestHeaders["Accept"] = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    m_mapRequestHeaders["Accept-Language"] = "en";
    m_mapRequestHeaders["Pragma"] = "no-cache";
    if (!m_strUserName.empty())
        m_mapRequestHeaders["Authorization"] = MakeBasicCredentials(m_strUserName, m_strPassword);
}

void CHttpProbe::Close()
{
    m_pFile.reset();
    m_pConnection.reset();
    if (m_pSession)
        m_pSession->Close();
    m_pSession.reset();
}

void CHttpProbe::ApplySessionParameters(bool bApply)
{
    if (!m_pSession)
        return;
    struct COption
    {
        uint32_t dwOption;
        int32_t* pValue;
    };
    const COption options[] = {
        {INTERNET_OPTION_CONNECT_TIMEOUT, &m_sessionParameters.m_nConnectTimeout},
        {INTERNET_OPTION_DATA_SEND_TIMEOUT, &m_sessionParameters.m_nDataSendTimeout},
        {INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &m_sessionParameters.m_nDataReceiveTimeout},
        {INTERNET_OPTION_CONNECT_BACKOFF, &m_sessionParameters.m_nConnectBackoff},
        {INTERNET_OPTION_CONNECT_RETRIES, &m_sessionParameters.m_nConnectRetries},
    };
    // A negative value leaves the session's own in force; then every parameter shows what
    // the session really uses.
    for (const COption& option : options)
    {
        if (bApply && *option.pValue >= 0)
            m_pSession->SetOption(option.dwOption, static_cast<uint32_t>(*option.pValue));
        uint32_t dwValue = 0;
        if (m_pSession->QueryOption(option.dwOption, dwValue))
            *option.pValue = static_cast<int32_t>(std::min<uint32_t>(dwValue, INT32_MAX));
    }
}

void CHttpProbe::OpenDirectSession()
{
    try
    {
        m_pSession = std::make_unique<CInternetSession>(GetProcessUserAgentText(), 1,
                                                        INTERNET_OPEN_TYPE_DIRECT, std::string(),
                                                        SessionFlags(), m_pCancel);
    }
    catch (const CInternetException& e)
    {
        RecordError(static_cast<int32_t>(e.m_dwError));
        return;
    }
    ApplySessionParameters(true);
}

void CHttpProbe::OpenProxySession(const std::string& strProxy)
{
    // The session in use stays only while it goes through this very proxy with the current
    // agent text; a direct session or an old User-Agent is replaced.
    if (strProxy == m_proxy.m_strProxy && m_pSession && m_pSession->IsProxy() &&
        m_pSession->GetProxyName() == strProxy &&
        m_pSession->GetAgent() == GetProcessUserAgentText())
        return;
    ResetSession();
    Close();
    SetDefaultHeaders();
    m_proxy.m_strProxy = strProxy;
    try
    {
        m_pSession = std::make_unique<CInternetSession>(GetProcessUserAgentText(), 1,
                                                        INTERNET_OPEN_TYPE_PROXY, strProxy,
                                                        SessionFlags(), m_pCancel);
    }
    catch (const CInternetException& e)
    {
        RecordError(static_cast<int32_t>(e.m_dwError));
        return;
    }
    ApplySessionParameters(true);
}

void CHttpProbe::Connect(const std::string& strHost, uint16_t nPort)
{
    if (strHost == m_strHost && nPort == m_nPort && m_pConnection)
        return;
    m_strHost = strHost;
    m_nPort = nPort;
    m_pFile.reset();
    m_pConnection.reset();
    if (!m_strHost.empty() && m_pSession)
        m_pConnection = m_pSession->GetHttpConnection(m_strHost, m_nPort);
}

void CHttpProbe::ConnectDirect(const std::string& strHost, uint16_t nPort)
{
    Close();
    ResetSession();
    SetDefaultHeaders();
    OpenDirectSession();
    Connect(strHost, nPort);
}

void CHttpProbe::ConfigureProxy(const std::string& strProxy, const std::string& strHost,
                                uint16_t nPort, const std::string& strProxyUserName,
                                const std::string& strProxyPassword)
{
    OpenProxySession(strProxy);
    Connect(strHost, nPort);
    SetProxyCredentials(strProxyUserName, strProxyPassword);
}

void CHttpProbe::DropProxy()
{
    m_mapRequestHeaders.erase("Proxy-Connection");
    m_mapRequestHeaders.erase("Proxy-Authorization");
    m_bUseProxy = 0;
}

void CHttpProbe::SetProxyCredentials(const std::string& strProxyUserName,
                                     const std::string& strProxyPassword)
{
    if (!strProxyUserName.empty())
    {
        m_proxy.m_strProxyUserName = strProxyUserName;
        m_proxy.m_strProxyPassword = strProxyPassword;
        m_mapRequestHeaders["Proxy-Authorization"] =
            MakeBasicCredentials(strProxyUserName, strProxyPassword);
    }
    else
    {
        // No user name means no credentials: ones given earlier are never sent again.
        m_proxy.m_strProxyUserName.clear();
        m_proxy.m_strProxyPassword.clear();
        m_mapRequestHeaders.erase("Proxy-Authorization");
    }
    m_mapRequestHeaders["Proxy-Connection"] = "Keep-Alive";
    m_bUseProxy = 1;
}

void CHttpProbe::SetCredentials(const std::string& strUserName, const std::string& strPassword)
{
    m_strUserName = strUserName;
    m_strPassword = strPassword;
    m_mapRequestHeaders["Authorization"] = MakeBasicCredentials(strUserName, strPassword);
}

void CHttpProbe::ClearCredentials()
{
    m_strUserName.clear();
    m_strPassword.clear();
    m_mapRequestHeaders.erase("Authorization");
}

void CHttpProbe::GetSessionParameters(CSessionParameters& params) const
{
    params = m_sessionParameters;
}

void CHttpProbe::SetSessionParameters(const CSessionParameters& params)
{
    m_sessionParameters = params;
    // Counts from a hand-edited file may be anything: a count past the bound would keep a
    // refused connection busy for days. A negative connect count still means the session's own.
    int32_t& nConnectRetries = m_sessionParameters.m_nConnectRetries;
    if (nConnectRetries >= 0)
        nConnectRetries = std::clamp(nConnectRetries, 1, CSessionParameters::MAX_RETRIES);
    int32_t& nFileGetRetries = m_sessionParameters.m_nFileGetRetries;
    nFileGetRetries = std::clamp(nFileGetRetries, 1, CSessionParameters::MAX_RETRIES);
    // They act from the next fetch, on the session in use as on the next one.
    ApplySessionParameters(true);
}

void CHttpProbe::Cancel()
{
    m_pCancel->Cancel();
}

int32_t CHttpProbe::Fetch(const std::string& strObject)
{
    using Clock = std::chrono::steady_clock;
    m_strObject = strObject;
    int32_t nAttempts = m_sessionParameters.m_nFileGetRetries;
    int32_t nResult = -1;
    while (nResult != 200 && nAttempts > 0)
    {
        m_result.Reset();
        RecordError(0);
        if (m_pConnection)
        {
            const auto start = Clock::now();
            OpenAndSend();
            nResult = m_nErrorCode ? m_nErrorCode : ReadResponse();
            m_result.m_nRetrievalTime = static_cast<int32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count());
        }
        --nAttempts;
        if (m_pCancel->IsCancelled())
            break; // the owner is stopping: no further attempt
    }
    m_result.m_timeStamp = static_cast<int64_t>(std::time(nullptr));
    m_result.m_strUrl = GetUrlText();
    m_result.m_strAddress = GetAddressText();
    return nResult;
}

void CHttpProbe::OpenAndSend()
{
    uint32_t dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_NO_COOKIES;
    if (m_nScheme == SCHEME_HTTPS)
        dwFlags |= INTERNET_FLAG_SECURE;
    try
    {
        m_pFile = m_pConnection->OpenRequest("GET", m_strObject, dwFlags);
        for (const auto& [name, value] : m_mapRequestHeaders)
            m_pFile->AddRequestHeaders(name + ": " + value + "\r\n",
                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
        m_pFile->SendRequest();
    }
    catch (const CInternetException& e)
    {
        RecordError(static_cast<int32_t>(e.m_dwError));
        if (m_pFile)
            TakeTimes();
        m_pFile.reset();
    }
}

void CHttpProbe::TakeTimes()
{
    const CInternetPhases phases = m_pFile->QueryPhases();
    const auto ms = [](int64_t nUs) { return static_cast<double>(nUs) / 1000.0; };
    m_result.m_phases.m_dLookupMs = ms(phases.nLookup);
    m_result.m_phases.m_dConnectMs = ms(phases.nConnect);
    m_result.m_phases.m_dTlsMs = ms(phases.nTls);
    m_result.m_phases.m_dFirstByteMs = ms(phases.nFirstByte);
    m_result.m_phases.m_dTransferMs = ms(phases.nTransfer);
    m_result.m_nCertExpiry = m_pFile->QueryCertExpiry();
    m_result.m_strConnectedAddress = m_pFile->QueryConnectedAddress();
}

int32_t CHttpProbe::ReadResponse()
{
    uint32_t dwStatus = 0;
    m_pFile->QueryInfoStatusCode(dwStatus);
    int32_t nResult = static_cast<int32_t>(dwStatus);
    m_result.m_nStatus = nResult;
    m_result.m_timeStamp = static_cast<int64_t>(std::time(nullptr));
    m_result.m_strUrl = GetUrlText();
    m_result.m_strAddress = GetAddressText();
    if (nResult == 200)
    {
        std::string strValue;
        if (m_pFile->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, strValue))
            m_result.m_nContentLength = LeadingNumber(strValue);
        m_pFile->QueryInfo(HTTP_QUERY_RAW_HEADERS_CRLF, m_result.m_strRawHeaders);
        m_pFile->QueryInfo(HTTP_QUERY_LAST_MODIFIED, m_result.m_strLastModified);
        m_pFile->QueryInfo(HTTP_QUERY_CONTENT_TYPE, m_result.m_strContentType);
        std::string strLines = Replace(m_result.m_strRawHeaders, "\n\r", "\n");
        strLines = Replace(strLines, "\r\n", "\n");
        SplitAt(strLines, '\n', m_result.m_arrHeaderLines);
        std::string& strType = m_result.m_strContentType;
        std::transform(strType.begin(), strType.end(), strType.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A page of HTML is read as text with or without parameters (its charset above all).
        const bool bText = CMediaType::Of(strType).IsTextBody();
        m_result.m_nBodyKind = bText ? CFetchResult::BODY_TEXT : CFetchResult::BODY_BYTES;
        try
        {
            ReadBody(bText);
        }
        catch (const CInternetException& e)
        {
            RecordError(static_cast<int32_t>(e.m_dwError));
            nResult = m_nErrorCode;
        }
    }
    else
    {
        RecordError(nResult);
    }
    TakeTimes();
    m_pFile->Close();
    m_pFile.reset();
    return nResult;
}

int32_t CHttpProbe::ReadBody(bool bText)
{
    char buffer[READ_CHUNK + 1];
    for (;;)
    {
        const uint32_t nRead = m_pFile->Read(buffer, READ_CHUNK);
        if (nRead == 0)
            break;
        m_result.m_nBytesRead += static_cast<int32_t>(nRead);
        buffer[nRead] = '\0';
        try
        {
            if (bText)
                m_result.m_strBody.Edit().append(buffer, std::strlen(buffer));
            else
            {
                std::vector<uint8_t>& arrBytes = m_result.m_arrBody.Edit();
                arrBytes.insert(arrBytes.end(), buffer, buffer + nRead);
            }
        }
        catch (const std::bad_alloc&)
        {
            break; // memory ran out: what was read so far counts as the response
        }
    }
    return m_result.m_nBytesRead;
}
