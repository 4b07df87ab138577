#pragma once

#include <cstdint>
#include <string>

// The proxy group of the settings: where requests go when the proxy is on, and the
// credentials it wants. A plain value; whoever holds one guards it.
struct CProxySettings
{
    std::string m_strProxy;         // proxy address, "host:port" or "http://host:port"
    std::string m_strProxyUserName; // empty: no Proxy-Authorization is sent
    std::string m_strProxyPassword;
    int32_t m_bUseProxy = 0;
    int32_t m_bSaveProxyPassword = 0; // only carried; the settings store decides

    bool operator==(const CProxySettings&) const = default;
};
