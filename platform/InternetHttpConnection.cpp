#include "platform/InternetHttpConnection.h"

#include "platform/InternetConstants.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "platform/InternetUrl.h"

CHttpConnection::CHttpConnection(CInternetSession& session, const std::string& strServer,
                                 uint16_t nPort)
    : m_session(session), m_strServer(strServer), m_nPort(nPort)
{
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const std::string& /*strVerb: GET*/,
                                                        const std::string& strObject,
                                                        uint32_t dwFlags)
{
    const bool bSecure = (dwFlags & INTERNET_FLAG_SECURE) != 0;
    return std::make_unique<CHttpFile>(
        m_session, MakeInternetUrl(bSecure ? "https" : "http", m_strServer, m_nPort, strObject),
        dwFlags);
}
