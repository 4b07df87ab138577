#include "platform/InternetUrl.h"

#include "platform/InternetConstants.h"
#include "platform/InternetException.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace
{
bool IsAsciiAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The unreserved characters, the sub-delimiters, ':', '@', '/' and '?': what may stand in a
// path and a query as it is.
bool MayStandInTarget(unsigned char c)
{
    return IsAsciiAlnum(c) || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr);
}
} // namespace

bool IsInternetHostText(const std::string& strHost)
{
    if (strHost.empty() || strHost.find('\0') != std::string::npos)
        return false;
    if (strHost.find(':') != std::string::npos)
    {
        // An IPv6 address, perhaps with a zone: an interface name or number.
        const size_t nPercent = strHost.find('%');
        in6_addr address{};
        if (inet_pton(AF_INET6, strHost.substr(0, nPercent).c_str(), &address) != 1)
            return false;
        if (nPercent == std::string::npos)
            return true;
        const std::string strZone = strHost.substr(nPercent + 1);
        return !strZone.empty() && std::all_of(strZone.begin(), strZone.end(),
                                               [](char ch)
                                               {
                                                   const auto c = static_cast<unsigned char>(ch);
                                                   return IsAsciiAlnum(c) ||
                                                          std::strchr("-._~", ch) != nullptr;
                                               });
    }
    for (const char ch : strHost)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_' && c < 0x80)
            return false;
    }
    return true;
}

std::string EncodeRequestTarget(const std::string& strObject)
{
    static const char HEX[] = "0123456789ABCDEF";
    // A fragment belongs to the reader of the page, never to the request.
    const std::string strTarget = strObject.substr(0, strObject.find('#'));
    std::string strOut;
    strOut.reserve(strTarget.size() + 1);
    if (strTarget.empty() || strTarget[0] != '/')
        strOut += '/';
    for (size_t i = 0; i < strTarget.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(strTarget[i]);
        const bool bEscape = c == '%' && i + 2 < strTarget.size() && IsHexDigit(strTarget[i + 1]) &&
                             IsHexDigit(strTarget[i + 2]);
        if (MayStandInTarget(c) || bEscape)
        {
            strOut += static_cast<char>(c);
        }
        else
        {
            strOut += '%';
            strOut += HEX[c >> 4];
            strOut += HEX[c & 15];
        }
    }
    return strOut;
}

std::string MakeInternetUrl(const std::string& strScheme, const std::string& strHost,
                            uint16_t nPort, const std::string& strObject)
{
    if (!IsInternetHostText(strHost))
        throw CInternetException(ERROR_INTERNET_NAME_NOT_RESOLVED);
    std::string strUrl = strScheme + "://";
    const size_t nPercent = strHost.find('%');
    if (nPercent != std::string::npos)
        strUrl += "[" + strHost.substr(0, nPercent) + "%25" + strHost.substr(nPercent + 1) + "]";
    else if (strHost.find(':') != std::string::npos)
        strUrl += "[" + strHost + "]";
    else
        strUrl += strHost;
    strUrl += ":" + std::to_string(nPort);
    strUrl += EncodeRequestTarget(strObject);
    if (strUrl.size() > INTERNET_MAX_URL_LENGTH)
        throw CInternetException(ERROR_INTERNET_INVALID_URL);
    return strUrl;
}
