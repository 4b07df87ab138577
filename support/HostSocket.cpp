#include "support/HostSocket.h"

#include <cerrno>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

std::atomic<int> CHostSocket::s_nInstances{0};

namespace
{
// Grows the buffer on ERANGE up to this size; a host entry never needs more.
constexpr size_t kMaxLookupBuffer = 1 << 20;

// Runs one reentrant lookup, growing its buffer as the resolver asks. Returns the entry or
// null with nError set to the resolver's code.
template <typename Lookup>
hostent* LookUpEntry(Lookup lookup, hostent& entry, std::vector<char>& buffer, int32_t& nError)
{
    buffer.resize(1024);
    for (;;)
    {
        hostent* pResult = nullptr;
        int nHostError = 0;
        const int nReturn = lookup(&entry, buffer.data(), buffer.size(), &pResult, &nHostError);
        if (nReturn == ERANGE && buffer.size() < kMaxLookupBuffer)
        {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // The result pointer decides: a zero return with no entry is a failure too.
        if (nReturn == 0 && pResult)
            return pResult;
        // A failure inside the resolver itself (NETDB_INTERNAL) or without a code counts as
        // unrecoverable, so that the stored code is always one of the resolver's.
        nError = nHostError > 0 ? nHostError : NO_RECOVERY;
        return nullptr;
    }
}
} // namespace

CHostSocket::CHostSocket()
{
    if (s_nInstances.fetch_add(1) == 0)
        StartSocketLayer();
}

CHostSocket::~CHostSocket()
{
    m_strHostName.clear();
    m_strAddress.clear();
    m_listAliases.clear();
    if (s_nInstances.fetch_sub(1) == 1)
        StopSocketLayer();
    m_nErrorCode = 0;
}

bool CHostSocket::IsDottedAddress(const char* pszText)
{
    for (const char* p = pszText; *p; ++p)
    {
        if (*p != '.' && (*p < '0' || *p > '9'))
            return false;
    }
    return true;
}

CHostSocket::CLookup CHostSocket::LookUp(const std::string& strHost)
{
    CLookup lookup;
    const bool bDotted = IsDottedAddress(strHost.c_str());
    hostent entry{};
    std::vector<char> buffer;
    hostent* pResult;
    if (bDotted)
    {
        // inet_addr rules: "127.1" is 127.0.0.1; an invalid text gives all bits set.
        const in_addr_t nAddress = inet_addr(strHost.c_str());
        pResult = LookUpEntry(
            [&](hostent* pEntry, char* pBuffer, size_t nSize, hostent** ppResult, int* pError)
            {
                return gethostbyaddr_r(&nAddress, sizeof nAddress, AF_INET, pEntry, pBuffer, nSize,
                                       ppResult, pError);
            },
            entry, buffer, lookup.nError);
    }
    else
    {
        pResult = LookUpEntry(
            [&](hostent* pEntry, char* pBuffer, size_t nSize, hostent** ppResult, int* pError)
            { return gethostbyname_r(strHost.c_str(), pEntry, pBuffer, nSize, ppResult, pError); },
            entry, buffer, lookup.nError);
    }
    if (!pResult)
        return lookup;

    if (bDotted)
        lookup.strAddress = strHost;
    else
    {
        if (pResult->h_addrtype != AF_INET || pResult->h_length != 4 || !pResult->h_addr_list ||
            !pResult->h_addr_list[0])
            return lookup;
        char szDotted[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, pResult->h_addr_list[0], szDotted, sizeof szDotted))
            return lookup;
        lookup.strAddress = szDotted;
    }
    lookup.bFound = true;
    lookup.strHostName = pResult->h_name ? pResult->h_name : "";
    for (char** ppAlias = pResult->h_aliases; ppAlias && *ppAlias; ++ppAlias)
        lookup.listAliases.emplace_back(*ppAlias);
    return lookup;
}

void CHostSocket::ApplyLookup(const CLookup& lookup)
{
    if (lookup.nError != 0)
    {
        m_nErrorCode = lookup.nError;
        return;
    }
    if (!lookup.bFound)
        return;
    m_strAddress = lookup.strAddress;
    m_strHostName = lookup.strHostName;
    m_listAliases = lookup.listAliases;
}

void CHostSocket::ResolveHost(const char* pszHost)
{
    if (!pszHost)
    {
        m_strAddress.clear();
        return;
    }
    ApplyLookup(LookUp(pszHost));
}
