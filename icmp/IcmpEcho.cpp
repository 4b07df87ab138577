#include "icmp/IcmpEcho.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "icmp/PingResults.h"
#include "platform/EchoSocket.h"

namespace
{
// Fixed printable request data: exactly kRequestSize characters.
constexpr char kRequestText[] = "Vantorel echo request: abcdefghijklmnopqrstuvwxyz0123456789";
static_assert(sizeof kRequestText - 1 == CIcmpEcho::kRequestSize);
// The echo layer's codes are the ones this class stores.
static_assert(CIcmpEcho::kNoEchoFacility == CEchoSocket::ECHO_NO_FACILITY);
static_assert(CIcmpEcho::kNoSocket == CEchoSocket::ECHO_NO_SOCKET);
static_assert(CIcmpEcho::kEchoCancelled == CEchoSocket::ECHO_CANCELLED);

// Returned for an address text that is not IPv4 at all (IP_BAD_DESTINATION).
constexpr uint32_t kBadDestination = 11018;

// Owns a getaddrinfo result.
struct CAddressList
{
    addrinfo* pList = nullptr;
    ~CAddressList()
    {
        if (pList)
            freeaddrinfo(pList);
    }
};

// The written form of an IPv6 address; a link-local one keeps its interface as "%name".
std::string Ipv6Text(const sockaddr_in6& address)
{
    char szText[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &address.sin6_addr, szText, sizeof szText))
        return std::string();
    std::string strText = szText;
    if (address.sin6_scope_id != 0)
    {
        char szName[IF_NAMESIZE];
        strText += "%";
        strText += if_indextoname(address.sin6_scope_id, szName)
                       ? std::string(szName)
                       : std::to_string(address.sin6_scope_id);
    }
    return strText;
}

// An IPv6 address text (with a zone, perhaps) as a socket address; false for anything else.
bool ParseIpv6(const std::string& strText, sockaddr_in6& address)
{
    if (strText.find(':') == std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_flags = AI_NUMERICHOST;
    CAddressList list;
    if (getaddrinfo(strText.c_str(), nullptr, &hints, &list.pList) != 0 || !list.pList ||
        list.pList->ai_addrlen < sizeof address)
        return false;
    std::memcpy(&address, list.pList->ai_addr, sizeof address);
    return true;
}

struct CStatusEntry
{
    uint32_t nCode;
    const char* pszText;
};

constexpr CStatusEntry kStatusTexts[] = {
    {0, "IP_SUCCESS: Success"},
    {11001, "IP_BUFF_TOO_SMALL: Buffer too small"},
    {11002, "IP_DEST_NET_UNREACHABLE: Network unreachable"},
    {11003, "IP_DEST_HOST_UNREACHABLE: Destination Host Unreachable"},
    {11004, "IP_DEST_PROT_UNREACHABLE"},
    {11005, "IP_DEST_PORT_UNREACHABLE"},
    {11006, "IP_NO_RESOURCES"},
    {11007, "IP_BAD_OPTION"},
    {11008, "IP_HW_ERROR: Hardware Error"},
    {11009, "IP_PACKET_TOO_BIG: Packet too big"},
    {11010, "IP_REQ_TIMED_OUT: Request timed out"},
    {11011, "IP_BAD_REQ"},
    {11012, "IP_BAD_ROUTE"},
    {11013, "IP_TTL_EXPIRED_TRANSIT"},
    {11014, "IP_TTL_EXPIRED_REASSEM"},
    {11015, "IP_PARAM_PROBLEM"},
    {11016, "IP_SOURCE_QUENCH"},
    {11017, "IP_OPTION_TOO_BIG"},
    {11018, "IP_BAD_DESTINATION"},
    {11019, "IP_ADDR_DELETED"},
    {11020, "IP_SPEC_MTU_CHANGE"},
    {11021, "IP_MTU_CHANGE"},
    {11050, "IP_GENERAL_FAILURE"},
    {11255, "IP_PENDING"},
};
} // namespace

CIcmpEcho::CIcmpEcho() = default;

CIcmpEcho::~CIcmpEcho() = default;

std::string CIcmpEcho::FormatStatusText(uint32_t nCode)
{
    for (const CStatusEntry& entry : kStatusTexts)
    {
        if (entry.nCode == nCode)
            return entry.pszText;
    }
    char szText[48];
    std::snprintf(szText, sizeof szText, "Unknown error %lu", static_cast<unsigned long>(nCode));
    return szText;
}

CHostSocket::CLookup CIcmpEcho::LookUpTarget(const std::string& strHost)
{
    sockaddr_in6 address{};
    if (ParseIpv6(strHost, address))
    {
        CLookup lookup;
        lookup.bFound = true;
        lookup.strAddress = Ipv6Text(address);
        lookup.strHostName = strHost;
        return lookup;
    }
    if (!IsDottedAddress(strHost.c_str()))
    {
        // The system's order of the name's addresses decides the family.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_RAW;
        hints.ai_flags = AI_CANONNAME;
        CAddressList list;
        if (getaddrinfo(strHost.c_str(), nullptr, &hints, &list.pList) == 0 && list.pList &&
            list.pList->ai_family == AF_INET6 && list.pList->ai_addrlen >= sizeof address)
        {
            std::memcpy(&address, list.pList->ai_addr, sizeof address);
            CLookup lookup;
            lookup.strAddress = Ipv6Text(address);
            lookup.bFound = !lookup.strAddress.empty();
            lookup.strHostName = list.pList->ai_canonname ? list.pList->ai_canonname : strHost;
            return lookup;
        }
    }
    return LookUp(strHost);
}

void CIcmpEcho::ResolveHost(const char* pszHost)
{
    if (!pszHost || m_cancel.IsRaised())
    {
        if (!pszHost)
            CHostSocket::ResolveHost(pszHost);
        return;
    }
    // Shared with the helper, which may outlive this call when the lookup is cut short.
    struct CPending
    {
        std::mutex lock;
        std::condition_variable done;
        bool bDone = false;
        CLookup lookup;
    };
    auto pending = std::make_shared<CPending>();
    try
    {
        std::thread(
            [pending, strHost = std::string(pszHost)]
            {
                CLookup lookup = LookUpTarget(strHost);
                std::lock_guard<std::mutex> guard(pending->lock);
                pending->lookup = std::move(lookup);
                pending->bDone = true;
                pending->done.notify_all();
            })
            .detach();
    }
    catch (const std::system_error&)
    {
        ApplyLookup(LookUpTarget(pszHost)); // no helper thread: look up here
        return;
    }
    std::unique_lock<std::mutex> lock(pending->lock);
    // The cancel has no descriptor the resolver could watch: look at it a few times a second.
    while (!pending->done.wait_for(lock, std::chrono::milliseconds(20),
                                   [&] { return pending->bDone; }))
    {
        if (m_cancel.IsRaised())
            return;
    }
    ApplyLookup(pending->lookup);
}

void CIcmpEcho::GetStatusText(uint32_t nCode, std::string& strOut)
{
    strOut = FormatStatusText(nCode);
}

uint32_t CIcmpEcho::SendEcho(const char* pszHost, CPingResults* pResults)
{
    CEchoSocket socket;
    const uint32_t nOpen = socket.Open();
    if (nOpen != CEchoSocket::ECHO_SUCCESS)
    {
        m_nErrorCode = static_cast<int32_t>(nOpen);
        return 0;
    }
    try
    {
        // A success of ResolveHost leaves the code alone, so the old one is put aside to tell
        // whether this lookup failed.
        const int32_t nPreviousError = m_nErrorCode;
        m_nErrorCode = 0;
        ResolveHost(pszHost);
        if (m_cancel.IsRaised())
        {
            m_nErrorCode = static_cast<int32_t>(kEchoCancelled);
            return 0;
        }
        const int32_t nResolveError = m_nErrorCode;
        in_addr destination{};
        sockaddr_in6 destination6{};
        bool bIpv6 = false;
        if (nResolveError != 0)
        {
            // A dotted address is its own destination: a missing reverse entry must not stop
            // the echo. A name that does not resolve sends nothing.
            if (!pszHost || !IsDottedAddress(pszHost) || inet_aton(pszHost, &destination) == 0)
                return 0;
        }
        else
        {
            m_nErrorCode = nPreviousError;
            bIpv6 = ParseIpv6(m_strAddress, destination6);
            if (!bIpv6 && inet_aton(m_strAddress.c_str(), &destination) == 0)
            {
                m_nErrorCode = static_cast<int32_t>(kBadDestination);
                return 0;
            }
        }

        CEchoReply reply;
        unsigned char echoed[kRequestSize];
        uint32_t nStatus;
        if (bIpv6)
        {
            // Either kind of socket, as for IPv4, in the other family.
            nStatus = socket.Open(CEchoSocket::KIND_NONE, AF_INET6);
            if (nStatus == CEchoSocket::ECHO_SUCCESS)
                nStatus = socket.SendEcho6(destination6.sin6_addr, destination6.sin6_scope_id,
                                           kRequestText, kRequestSize, reply, echoed, sizeof echoed,
                                           kTimeoutMilliseconds, &m_cancel);
        }
        else
            nStatus = socket.SendEcho(destination.s_addr, kRequestText, kRequestSize, reply, echoed,
                                      sizeof echoed, kTimeoutMilliseconds, &m_cancel);
        if (nStatus != CEchoSocket::ECHO_SUCCESS)
        {
            m_nErrorCode = static_cast<int32_t>(nStatus);
            return 0;
        }
        if (pResults)
            pResults->SetFromReply(&reply);
        return 1;
    }
    catch (const std::exception&)
    {
        m_nErrorCode = static_cast<int32_t>(kSendException);
        return 0;
    }
}
