#pragma once

#include "probe/RequestSettings.h"

#include <cstdint>
#include <memory>
#include <string>

class CInternetSession;
class CFtpConnection;

// Holds an internet session and, given a host, a logged-in FTP connection to it.
// Thread contract: no lock; built and destroyed by its owner on one thread.
class CFtpProbe : public CRequestSettings
{
public:
    CFtpProbe(const std::string& strHost, const std::string& strUserName,
              const std::string& strPassword, uint16_t nPort);
    ~CFtpProbe();
    CFtpProbe(const CFtpProbe&) = delete;
    CFtpProbe& operator=(const CFtpProbe&) = delete;

    bool HasSession() const { return m_pSession != nullptr; }
    bool HasConnection() const { return m_pConnection != nullptr; }
    int32_t GetErrorCode() const { return m_nErrorCode; }
    const std::string& GetErrorName() const { return m_strErrorName; }

private:
    void RecordError(int32_t nCode);

    std::string m_strAgent;
    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CFtpConnection> m_pConnection;
    int32_t m_nErrorCode = 0;
    std::string m_strErrorName;
};
