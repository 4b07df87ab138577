#pragma once

#include "probe/HttpResult.h"
#include "probe/RequestSettings.h"
#include "probe/SessionParameters.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CInternetSession;
class CHttpConnection;
class CHttpFile;
class CInternetCancel;

// Fetches one object path with GET over a session and a connection kept between fetches,
// with the request headers every request carries, and records the outcome.
// Thread contract: no lock of its own; the URL monitor calls it under the monitor lock.
// Only Cancel may come from another thread.
class CHttpProbe : public CRequestSettings
{
public:
    CHttpProbe(const std::string& strHost, uint16_t nPort);
    ~CHttpProbe();
    CHttpProbe(const CHttpProbe&) = delete;
    CHttpProbe& operator=(const CHttpProbe&) = delete;

    void ConnectDirect(const std::string& strHost, uint16_t nPort);
    void ConfigureProxy(const std::string& strProxy, const std::string& strHost, uint16_t nPort,
                        const std::string& strProxyUserName, const std::string& strProxyPassword);
    void DropProxy();
    void SetProxyCredentials(const std::string& strProxyUserName,
                             const std::string& strProxyPassword);
    void SetCredentials(const std::string& strUserName, const std::string& strPassword);
    void ClearCredentials();

    void GetSessionParameters(CSessionParameters& params) const;
    void SetSessionParameters(const CSessionParameters& params);

    // 200, another status, an internet error number, or -1 when no request was made.
    int32_t Fetch(const std::string& strObject);

    // From any thread: ends the transfer in flight with 12017 and makes every later network
    // call of this probe fail at once. Used when the owner stops for good.
    void Cancel();

    const CHttpResult& GetResult() const { return m_result; }
    int32_t GetErrorCode() const { return m_nErrorCode; }
    const std::string& GetErrorName() const { return m_strErrorName; }
    bool HasConnection() const { return m_pConnection != nullptr; }
    bool IsUsingProxy() const { return m_bUseProxy != 0; }
    const std::map<std::string, std::string>& GetRequestHeaders() const
    {
        return m_mapRequestHeaders;
    }

private:
    void ResetSession();
    void SetDefaultHeaders();
    void ApplySessionParameters(bool bApply);
    void Close();
    void OpenDirectSession();
    void OpenProxySession(const std::string& strProxy);
    void Connect(const std::string& strHost, uint16_t nPort);
    void OpenAndSend();
    int32_t ReadResponse();
    int32_t ReadBody(bool bText);
    void TakeTimes();
    void RecordError(int32_t nCode);
    uint32_t SessionFlags() const;

    std::shared_ptr<CInternetCancel> m_pCancel;
    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CHttpConnection> m_pConnection;
    std::unique_ptr<CHttpFile> m_pFile;
    std::map<std::string, std::string> m_mapRequestHeaders;
    CSessionParameters m_sessionParameters;
    CHttpResult m_result;
    int32_t m_nErrorCode = 0;
    std::string m_strErrorName;
    int32_t m_bUseProxy = 0;
};
