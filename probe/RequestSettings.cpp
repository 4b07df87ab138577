#include "probe/RequestSettings.h"

#include <iterator>
#include <string>

std::string CRequestSettings::GetUrlText() const
{
    static const char* const s_prefixes[] = {"ftp://",  "gopher://", "file://",
                                             "news://", "http://",   "https://"};
    std::string strUrl;
    if (m_nScheme >= 0 && m_nScheme < static_cast<int32_t>(std::size(s_prefixes)))
        strUrl = s_prefixes[m_nScheme];
    // An IPv6 literal stands in brackets, as it was typed.
    if (m_strHost.find(':') != std::string::npos)
        return strUrl + "[" + m_strHost + "]" + m_strObject;
    return strUrl + m_strHost + m_strObject;
}

std::string CRequestSettings::GetAddressText() const
{
    const uint16_t nDefault = m_nScheme == SCHEME_HTTPS ? 443 : m_nScheme == SCHEME_FTP ? 21 : 80;
    std::string strUrl = GetUrlText();
    if (m_nPort == nDefault || m_strHost.empty())
        return strUrl;
    const size_t nHostEnd = strUrl.size() - m_strObject.size();
    return strUrl.insert(nHostEnd, ":" + std::to_string(m_nPort));
}
