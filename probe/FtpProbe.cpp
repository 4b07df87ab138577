#include "probe/FtpProbe.h"

#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetFtpConnection.h"
#include "platform/InternetSession.h"
#include "probe/StatusNames.h"

CFtpProbe::CFtpProbe(const std::string& strHost, const std::string& strUserName,
                     const std::string& strPassword, uint16_t nPort)
{
    m_nScheme = SCHEME_FTP;
    m_nPort = 21;
    m_strUserName = strUserName;
    m_strPassword = strPassword;
    try
    {
        m_pSession = std::make_unique<CInternetSession>(m_strAgent, 1, INTERNET_OPEN_TYPE_DIRECT,
                                                        std::string(), 0);
    }
    catch (const CInternetException& e)
    {
        RecordError(static_cast<int32_t>(e.m_dwError));
    }
    m_strHost = strHost;
    m_nPort = nPort;
    if (!m_strHost.empty() && m_pSession)
    {
        try
        {
            m_pConnection = m_pSession->GetFtpConnection(m_strHost, m_strUserName, m_strPassword,
                                                         m_nPort, false);
        }
        catch (const CInternetException& e)
        {
            RecordError(static_cast<int32_t>(e.m_dwError));
        }
    }
}

CFtpProbe::~CFtpProbe()
{
    m_pConnection.reset();
    if (m_pSession)
        m_pSession->Close();
    m_pSession.reset();
}

void CFtpProbe::RecordError(int32_t nCode)
{
    m_nErrorCode = nCode;
    m_strErrorName = GetStatusName(static_cast<uint32_t>(nCode));
}
