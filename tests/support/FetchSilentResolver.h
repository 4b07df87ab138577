#pragma once

#include <string>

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
