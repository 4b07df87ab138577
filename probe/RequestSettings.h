#pragma once

#include "probe/ProxySettings.h"

#include <cstdint>
#include <string>

// The target of a fetch: base of the URL monitor and of the probes. A plain record; the
// class that derives from it guards it.
class CRequestSettings
{
public:
    // Scheme numbers of the URL parser; only these two are fetched.
    static constexpr int32_t SCHEME_FTP = 0;
    static constexpr int32_t SCHEME_HTTP = 4;
    static constexpr int32_t SCHEME_HTTPS = 5;

    std::string m_strHost;
    std::string m_strObject; // empty for the root, else starts with "/"
    uint16_t m_nPort = 80;
    std::string m_strUserName;
    std::string m_strPassword;
    CProxySettings m_proxy;
    int32_t m_nScheme = SCHEME_HTTP;

    // Scheme prefix, host and object path; the port is never part of it.
    std::string GetUrlText() const;
    // The whole address fetched: scheme prefix, host, the port unless it is the scheme's own,
    // and object path; never credentials.
    std::string GetAddressText() const;
};
