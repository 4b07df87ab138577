#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CHttpConnection;
class CFtpConnection;
class CInternetCancel;
class CInternetTransfer;

// An internet session: the agent text, direct or proxy access, the five options, and one
// transfer engine (a curl easy handle and a multi handle) kept across requests so that a
// keep-alive connection is reused.
// Thread contract: one thread at a time uses a session and what it made; only the cancel
// object given at construction may be used from another thread.
class CInternetSession
{
public:
    // Throws CInternetException when the handles cannot be made. Without pCancel the session
    // makes its own.
    CInternetSession(const std::string& strAgent, uint32_t dwContext, uint32_t dwAccessType,
                     const std::string& strProxyName, uint32_t dwFlags,
                     std::shared_ptr<CInternetCancel> pCancel = {});
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Options by number: connect time-out, send and receive time-outs, connect back-off (all
    // ms) and connect retries. False for any other number.
    bool QueryOption(uint32_t dwOption, uint32_t& dwValue) const;
    bool SetOption(uint32_t dwOption, uint32_t dwValue);

    // Connections record where to go; the network is used by the requests.
    std::unique_ptr<CHttpConnection> GetHttpConnection(const std::string& strServer,
                                                       uint16_t nPort);
    // Connects and logs in; throws CInternetException on failure.
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& strServer,
                                                     const std::string& strUserName,
                                                     const std::string& strPassword, uint16_t nPort,
                                                     bool bPassive);

    // Ends the transfer in flight and every later one of this session (12017).
    void Cancel();
    void Close();

    const std::string& GetAgent() const { return m_strAgent; }
    bool IsProxy() const { return m_dwAccessType == INTERNET_ACCESS_PROXY; }
    const std::string& GetProxyName() const { return m_strProxyName; }
    CInternetTransfer& GetTransfer() { return *m_pTransfer; }

private:
    static constexpr uint32_t INTERNET_ACCESS_PROXY = 3;

    std::string m_strAgent;
    uint32_t m_dwAccessType;
    std::string m_strProxyName;
    std::unique_ptr<CInternetTransfer> m_pTransfer;
};
