#pragma once

#include <cstdint>
#include <string>

class CInternetSession;

// A logged-in FTP control connection; made by CInternetSession::GetFtpConnection.
// Thread contract: as its session.
class CFtpConnection
{
public:
    // Connects and logs in; throws CInternetException on failure.
    CFtpConnection(CInternetSession& session, const std::string& strServer,
                   const std::string& strUserName, const std::string& strPassword, uint16_t nPort,
                   bool bPassive);
    ~CFtpConnection();
    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    void Close();

private:
    CInternetSession& m_session;
    bool m_bOpen = false;
};
