#include "probe/RequestSettings.h"

#include <iterator>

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
