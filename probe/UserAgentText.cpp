#include "probe/UserAgentText.h"

#include <mutex>

namespace
{
std::mutex g_userAgentLock;
std::string g_strUserAgent;
} // namespace

void SetProcessUserAgentText(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(g_userAgentLock);
    g_strUserAgent = strText;
}

std::string GetProcessUserAgentText()
{
    std::lock_guard<std::mutex> lock(g_userAgentLock);
    return g_strUserAgent;
}

bool UserAgentFitsHeader(const std::string& strText)
{
    if (strText.size() > kMaxUserAgentBytes)
        return false;
    for (const char c : strText)
    {
        const auto nByte = static_cast<unsigned char>(c);
        if (nByte < 0x20 || nByte == 0x7F)
            return false;
    }
    return true;
}
