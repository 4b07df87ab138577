#pragma once

#include "icmp/IcmpEcho.h"
#include "icmp/PingResults.h"
#include "tests/support/NetNamespace.h"

#include <cstdint>
#include <string>

// What one SendEcho gave: its count, the error and its text, the record, and the address and
// name the facility took.
struct CEchoOutcome
{
    uint32_t nCount = 99;
    int32_t nError = -1;
    std::string strText;
    CPingResults results;
    std::string strAddress;
    std::string strHostName;
};

inline CEchoOutcome Echo(CIcmpEcho& echo, const char* pszHost)
{
    CEchoOutcome outcome;
    outcome.nCount = echo.SendEcho(pszHost, &outcome.results);
    outcome.nError = echo.GetLastErrorCode();
    echo.GetStatusText(static_cast<uint32_t>(outcome.nError), outcome.strText);
    outcome.strAddress = echo.m_strAddress;
    outcome.strHostName = echo.m_strHostName;
    return outcome;
}

// One echo from a fresh facility inside a namespace of the given options; strSkip says why the
// namespace could not be made.
inline CEchoOutcome EchoInNamespace(const CNetNamespace::COptions& options, const char* pszHost,
                                    std::string& strSkip)
{
    CEchoOutcome outcome;
    strSkip = CNetNamespace::Run(options,
                                 [&]
                                 {
                                     CIcmpEcho echo;
                                     outcome = Echo(echo, pszHost);
                                 });
    return outcome;
}
