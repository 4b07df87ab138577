#include "platform/InternetSession.h"

#include "platform/InternetCancel.h"
#include "platform/InternetConstants.h"
#include "platform/InternetFtpConnection.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetTransfer.h"

CInternetSession::CInternetSession(
    const std::string& strAgent, uint32_t /*dwContext*/, uint32_t dwAccessType,
    const std::string& strProxyName,
    uint32_t /*dwFlags: nothing is cached and no cookie kept, whatever they say*/,
    std::shared_ptr<CInternetCancel> pCancel)
    : m_strAgent(strAgent), m_dwAccessType(dwAccessType),
      m_strProxyName(dwAccessType == INTERNET_OPEN_TYPE_PROXY ? strProxyName : std::string()),
      m_pTransfer(std::make_unique<CInternetTransfer>(
          pCancel ? std::move(pCancel) : std::make_shared<CInternetCancel>()))
{
}

CInternetSession::~CInternetSession() = default;

namespace
{
// The field that holds an option, or null for a number the session does not know.
uint32_t* OptionField(CInternetTransfer::COptions& options, uint32_t dwOption)
{
    switch (dwOption)
    {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        return &options.dwConnectTimeout;
    case INTERNET_OPTION_DATA_SEND_TIMEOUT:
        return &options.dwSendTimeout;
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
        return &options.dwReceiveTimeout;
    case INTERNET_OPTION_CONNECT_BACKOFF:
        return &options.dwConnectBackoff;
    case INTERNET_OPTION_CONNECT_RETRIES:
        return &options.dwConnectRetries;
    default:
        return nullptr;
    }
}
} // namespace

bool CInternetSession::QueryOption(uint32_t dwOption, uint32_t& dwValue) const
{
    const uint32_t* pField = OptionField(m_pTransfer->m_options, dwOption);
    if (pField)
        dwValue = *pField;
    return pField != nullptr;
}

bool CInternetSession::SetOption(uint32_t dwOption, uint32_t dwValue)
{
    uint32_t* pField = OptionField(m_pTransfer->m_options, dwOption);
    if (pField)
        *pField = dwValue;
    return pField != nullptr;
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const std::string& strServer,
                                                                     uint16_t nPort)
{
    return std::make_unique<CHttpConnection>(*this, strServer, nPort);
}

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& strServer,
                                                                   const std::string& strUserName,
                                                                   const std::string& strPassword,
                                                                   uint16_t nPort, bool bPassive)
{
    return std::make_unique<CFtpConnection>(*this, strServer, strUserName, strPassword, nPort,
                                            bPassive);
}

void CInternetSession::Cancel()
{
    m_pTransfer->GetCancel().Cancel();
}

void CInternetSession::Close()
{
    m_pTransfer->End();
}
