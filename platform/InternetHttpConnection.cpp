#include "platform/InternetHttpConnection.h"

#include "platform/InternetConstants.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"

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
    std::string strUrl = bSecure ? "https://" : "http://";
    // A name with a colon can only be an IPv6 literal.
    if (m_strServer.find(':') != std::string::npos)
        strUrl += "[" + m_strServer + "]";
    else
        strUrl += m_strServer;
    strUrl += ":" + std::to_string(m_nPort);
    strUrl += strObject.empty() ? std::string("/") : strObject;
    return std::make_unique<CHttpFile>(m_session, std::move(strUrl), dwFlags);
}
