#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CInternetSession;
class CHttpFile;

// A server and port to send HTTP requests to through one session.
// Thread contract: as its session.
class CHttpConnection
{
public:
    CHttpConnection(CInternetSession& session, const std::string& strServer, uint16_t nPort);

    // A GET request for strObject; INTERNET_FLAG_SECURE makes it https. Throws
    // CInternetException for a server text that is no host (12007) and for an address too long
    // to request (12005).
    std::unique_ptr<CHttpFile> OpenRequest(const std::string& strVerb, const std::string& strObject,
                                           uint32_t dwFlags);

private:
    CInternetSession& m_session;
    std::string m_strServer;
    uint16_t m_nPort;
};
