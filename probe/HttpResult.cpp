#include "probe/HttpResult.h"

void CHttpResult::Reset()
{
    m_nKind = KIND_HTTP;
    m_nStatus = 0;
    m_nBytesRead = 0;
    m_nRetrievalTime = 0;
    m_nBodyKind = BODY_NONE;
    m_nContentLength = 0;
    m_timeStamp = 0;
    m_arrBody.clear();
    m_strBody.clear();
    m_strUrl.clear();
    m_strAddress.clear();
    m_strRawHeaders.clear();
    m_strLastModified.clear();
    m_strContentType.clear();
    m_phases = CFetchPhases();
    m_strConnectedAddress.clear();
    m_nCertExpiry = 0;
}
