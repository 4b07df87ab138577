#pragma once

#include <functional>
#include <string>

#include "tests/support/NetNamespace.h"

// A name server that never answers, for lookups that hang. Built inside a private network
// namespace (the body of CNetNamespace::Run): it puts the address of the resolver's first IPv4
// name server on loopback and binds a UDP socket there that takes queries and stays silent.
// Thread contract: one thread, inside the namespace that it changes.
class CFetchSilentResolver
{
public:
    CFetchSilentResolver();
    ~CFetchSilentResolver();
    CFetchSilentResolver(const CFetchSilentResolver&) = delete;
    CFetchSilentResolver& operator=(const CFetchSilentResolver&) = delete;

    // Empty once the silent name server is in place; otherwise why it is not.
    const std::string& Error() const { return m_strError; }
    // True once a query has arrived, within nTimeoutMs.
    bool WaitForQuery(int nTimeoutMs);

private:
    int m_fd = -1;
    std::string m_strError;
};

// The first IPv4 name server of /etc/resolv.conf, or empty.
std::string FetchFirstNameServer();

// Loopback up and an /etc/hosts that names only localhost.
CNetNamespace::COptions FetchSilentResolverOptions();

// Why a run inside a namespace with a silent name server did not happen: strSkip when the
// machine cannot give one (no name server configured, no namespaces), strSetupError when the
// silent server could not be put in place. Both empty once the body ran.
struct CSilentResolverRun
{
    std::string strSkip;
    std::string strSetupError;
};

// Runs fnBody inside a private network namespace (with a private /etc/hosts that names only
// localhost, unless options say otherwise) whose first name server never answers.
CSilentResolverRun FetchRunWithSilentResolver(
    const std::function<void(CFetchSilentResolver& resolver)>& fnBody,
    CNetNamespace::COptions options = FetchSilentResolverOptions());
