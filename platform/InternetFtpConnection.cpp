#include "platform/InternetFtpConnection.h"

#include "platform/InternetSession.h"
#include "platform/InternetTransfer.h"
#include "platform/InternetUrl.h"

CFtpConnection::CFtpConnection(CInternetSession& session, const std::string& strServer,
                               const std::string& strUserName, const std::string& strPassword,
                               uint16_t nPort, bool /*bPassive: a log-in makes no data transfer*/)
    : m_session(session)
{
    m_session.GetTransfer().LoginFtp(MakeInternetUrl("ftp", strServer, nPort, "/"), strUserName,
                                     strPassword);
    m_bOpen = true;
}

CFtpConnection::~CFtpConnection()
{
    Close();
}

void CFtpConnection::Close()
{
    if (m_bOpen)
        m_session.GetTransfer().End();
    m_bOpen = false;
}
