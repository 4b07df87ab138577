// Feeds arbitrary bytes to the URL parser and checks that accepted parts are consistent and
// parse back to themselves.
#include "probe/UrlParts.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool bCondition)
{
    if (!bCondition)
        std::abort();
}

const char* PrefixOf(UrlScheme nScheme)
{
    switch (nScheme)
    {
    case UrlScheme::Ftp:
        return "ftp://";
    case UrlScheme::Https:
        return "https://";
    default:
        return "http://";
    }
}

// True for an IPv6 address, with "%zone" after it or not.
bool IsIpv6Host(const std::string& strHost)
{
    in6_addr address{};
    return inet_pton(AF_INET6, strHost.substr(0, strHost.find('%')).c_str(), &address) == 1;
}

// The host as a URL writes it: an IPv6 address in brackets, its zone's '%' escaped.
std::string WrittenHost(const std::string& strHost)
{
    if (strHost.find(':') == std::string::npos)
        return strHost;
    const std::size_t nPercent = strHost.find('%');
    if (nPercent == std::string::npos)
        return "[" + strHost + "]";
    return "[" + strHost.substr(0, nPercent) + "%25" + strHost.substr(nPercent + 1) + "]";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::string strUrl(reinterpret_cast<const char*>(pData), nSize);
    const CUrlParts parts(strUrl);
    Check(parts.m_nErrorCode == 0 || parts.m_nErrorCode == 1);

    CUrlParts direct;
    const bool bAccepted = strUrl.empty() || direct.Parse(strUrl);
    Check(bAccepted == (parts.m_nErrorCode == 0));
    if (!bAccepted)
        return 0;

    Check(parts.m_nScheme == UrlScheme::Http || parts.m_nScheme == UrlScheme::Https ||
          parts.m_nScheme == UrlScheme::Ftp);
    Check(parts.m_nPort != 0);
    Check(parts.m_strHost.find('/') == std::string::npos);
    // A colon only inside an IPv6 address, which came in brackets.
    const bool bIpv6 = parts.m_strHost.find(':') != std::string::npos;
    if (bIpv6)
        Check(IsIpv6Host(parts.m_strHost) && strUrl.find('[') != std::string::npos);
    // No control character ever reaches a request line or a log line.
    for (const char ch : parts.m_strHost + parts.m_strPath)
        Check(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) != 0x7F);
    Check(parts.m_strPath.empty() || (parts.m_strPath.size() > 1 && parts.m_strPath[0] == '/'));
    if (strUrl.empty())
        return 0;
    Check(parts.m_strHost.size() + parts.m_strPath.size() <= strUrl.size());

    // Written out in full, the parts parse back to the same parts.
    const std::string strRebuilt = PrefixOf(parts.m_nScheme) + WrittenHost(parts.m_strHost) + ":" +
                                   std::to_string(parts.m_nPort) + parts.m_strPath;
    const CUrlParts again(strRebuilt);
    Check(again.m_nErrorCode == 0);
    Check(again.m_nScheme == parts.m_nScheme);
    Check(again.m_strHost == parts.m_strHost);
    Check(again.m_nPort == parts.m_nPort);
    Check(again.m_strPath == parts.m_strPath);

    // The address kept without the user information parses to the same parts, with none left.
    const CUrlParts kept(parts.m_strAddress);
    Check(kept.m_nErrorCode == 0);
    Check(!kept.m_bUserInfo);
    Check(kept.m_strAddress == parts.m_strAddress);
    Check(kept.m_nScheme == parts.m_nScheme);
    Check(kept.m_strHost == parts.m_strHost);
    Check(kept.m_nPort == parts.m_nPort);
    Check(kept.m_strPath == parts.m_strPath);
    return 0;
}
