#include "platform/EchoSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/EchoCancel.h"

namespace
{
constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeDestUnreachable = 3;
constexpr uint8_t kTypeSourceQuench = 4;
constexpr uint8_t kTypeEchoRequest = 8;
constexpr uint8_t kTypeTimeExceeded = 11;
constexpr uint8_t kTypeParamProblem = 12;
constexpr size_t kIcmpHeaderSize = 8;
constexpr uint8_t kType6EchoRequest = 128;
constexpr uint8_t kType6EchoReply = 129;
constexpr size_t kIpv6HeaderSize = 40;
// Longest wait between checks of the cancel flag when no cancel descriptor exists.
constexpr int kCancelPollMilliseconds = 50;

// Identifier and sequence numbers unique within the process, so that raw sockets of several
// echoes in flight never take each other's replies.
std::atomic<uint32_t> g_nEchoCounter{0};

uint16_t Checksum(const unsigned char* pData, size_t nSize)
{
    uint32_t nSum = 0;
    for (size_t i = 0; i + 1 < nSize; i += 2)
        nSum += static_cast<uint32_t>(pData[i] | (pData[i + 1] << 8));
    if (nSize & 1)
        nSum += pData[nSize - 1];
    while (nSum >> 16)
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    return static_cast<uint16_t>(~nSum);
}

uint16_t ReadNet16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool IsPermissionError(int nErrno)
{
    return nErrno == EPERM || nErrno == EACCES;
}

// A ping socket the kernel does not offer counts as not permitted, like a refused one.
bool IsPingUnavailable(int nErrno)
{
    return IsPermissionError(nErrno) || nErrno == EPROTONOSUPPORT || nErrno == ESOCKTNOSUPPORT ||
           nErrno == EAFNOSUPPORT;
}

uint32_t ElapsedMilliseconds(std::chrono::steady_clock::time_point start)
{
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace

CEchoSocket::~CEchoSocket()
{
    Close();
}

uint32_t CEchoSocket::Open(Kind nKind, int nFamily)
{
    Close();
    if (nFamily != AF_INET && nFamily != AF_INET6)
        return ECHO_NO_SOCKET;
    const bool bIpv6 = nFamily == AF_INET6;
    const int nProtocol = bIpv6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    int nPingErrno = 0;
    if (nKind == KIND_NONE || nKind == KIND_PING)
    {
        m_fd = socket(nFamily, SOCK_DGRAM | SOCK_CLOEXEC, nProtocol);
        if (m_fd >= 0)
        {
            const int nOn = 1;
            // The reply's TTL (hop limit) comes as control data; ICMP errors come on the error
            // queue.
            const bool bOptions =
                bIpv6 ? setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &nOn, sizeof nOn) == 0 &&
                            setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVERR, &nOn, sizeof nOn) == 0
                      : setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &nOn, sizeof nOn) == 0 &&
                            setsockopt(m_fd, IPPROTO_IP, IP_RECVERR, &nOn, sizeof nOn) == 0;
            if (!bOptions)
            {
                Close();
                return ECHO_NO_SOCKET;
            }
            m_nKind = KIND_PING;
            m_nFamily = nFamily;
            return ECHO_SUCCESS;
        }
        nPingErrno = errno;
        if (nKind == KIND_PING)
            return IsPingUnavailable(nPingErrno) ? ECHO_NO_FACILITY : ECHO_NO_SOCKET;
    }
    m_fd = socket(nFamily, SOCK_RAW | SOCK_CLOEXEC, nProtocol);
    if (m_fd < 0)
    {
        const int nRawErrno = errno;
        const bool bPingRefused = nKind == KIND_RAW || IsPingUnavailable(nPingErrno);
        return bPingRefused && IsPermissionError(nRawErrno) ? ECHO_NO_FACILITY : ECHO_NO_SOCKET;
    }
    // A raw socket sees every ICMP packet of the host: let through only what can answer us.
    if (bIpv6)
    {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(kType6EchoReply, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
        setsockopt(m_fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        // No IPv6 header comes with the packet: the hop limit comes as control data.
        const int nOn = 1;
        setsockopt(m_fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &nOn, sizeof nOn);
    }
    else
    {
        icmp_filter filter{};
        filter.data =
            ~((1U << kTypeEchoReply) | (1U << kTypeDestUnreachable) | (1U << kTypeSourceQuench) |
              (1U << kTypeTimeExceeded) | (1U << kTypeParamProblem));
        setsockopt(m_fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter); // only an optimisation
    }
    m_nKind = KIND_RAW;
    m_nFamily = nFamily;
    return ECHO_SUCCESS;
}

void CEchoSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_nKind = KIND_NONE;
    m_nFamily = AF_INET;
}

uint32_t CEchoSocket::StatusFromIcmpError(uint8_t nType, uint8_t nCode)
{
    switch (nType)
    {
    case kTypeDestUnreachable:
        switch (nCode)
        {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
            return ECHO_DEST_NET_UNREACHABLE;
        case ICMP_PROT_UNREACH:
            return ECHO_DEST_PROT_UNREACHABLE;
        case ICMP_PORT_UNREACH:
            return ECHO_DEST_PORT_UNREACHABLE;
        case ICMP_FRAG_NEEDED:
            return ECHO_PACKET_TOO_BIG;
        default:
            return ECHO_DEST_HOST_UNREACHABLE;
        }
    case kTypeSourceQuench:
        return ECHO_SOURCE_QUENCH;
    case kTypeTimeExceeded:
        return nCode == ICMP_EXC_FRAGTIME ? ECHO_TTL_EXPIRED_REASSEM : ECHO_TTL_EXPIRED_TRANSIT;
    case kTypeParamProblem:
        return ECHO_PARAM_PROBLEM;
    default:
        return ECHO_GENERAL_FAILURE;
    }
}

uint32_t CEchoSocket::StatusFromIcmp6Error(uint8_t nType, uint8_t nCode)
{
    switch (nType)
    {
    case ICMP6_DST_UNREACH:
        switch (nCode)
        {
        case ICMP6_DST_UNREACH_NOROUTE:
            return ECHO_DEST_NET_UNREACHABLE;
        case ICMP6_DST_UNREACH_NOPORT:
            return ECHO_DEST_PORT_UNREACHABLE;
        default:
            // Prohibited, beyond scope, address unreachable, policy, reject route: as IPv4's
            // host and prohibited codes.
            return ECHO_DEST_HOST_UNREACHABLE;
        }
    case ICMP6_PACKET_TOO_BIG:
        return ECHO_PACKET_TOO_BIG;
    case ICMP6_TIME_EXCEEDED:
        return nCode == ICMP6_TIME_EXCEED_REASSEMBLY ? ECHO_TTL_EXPIRED_REASSEM
                                                     : ECHO_TTL_EXPIRED_TRANSIT;
    case ICMP6_PARAM_PROB:
        // An unrecognised next header is the protocol unreachable of IPv4.
        return nCode == ICMP6_PARAMPROB_NEXTHEADER ? ECHO_DEST_PROT_UNREACHABLE
                                                   : ECHO_PARAM_PROBLEM;
    default:
        return ECHO_GENERAL_FAILURE;
    }
}

uint32_t CEchoSocket::StatusFromErrno(int nErrno)
{
    switch (nErrno)
    {
    case ENETUNREACH:
        return ECHO_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return ECHO_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
        return ECHO_PACKET_TOO_BIG;
    default:
        return ECHO_GENERAL_FAILURE;
    }
}

void CEchoSocket::FillReply(const unsigned char* pIcmp, size_t nSize, void* pReplyData,
                            uint16_t nReplyCapacity, uint32_t nElapsed, CEchoReply& reply)
{
    const size_t nData = nSize - kIcmpHeaderSize;
    const size_t nCopy = pReplyData ? std::min<size_t>(nData, nReplyCapacity) : 0;
    if (nCopy)
        std::memcpy(pReplyData, pIcmp + kIcmpHeaderSize, nCopy);
    reply.m_nDataSize = static_cast<uint16_t>(nCopy);
    reply.m_pData = nCopy ? pReplyData : nullptr;
    reply.m_nStatus = ECHO_SUCCESS;
    reply.m_nRoundTripTime = nElapsed;
}

CEchoSocket::PacketMatch CEchoSocket::MatchPingPacket(const unsigned char* pPacket, size_t nSize,
                                                      const CPendingEcho& echo, CEchoReply& reply)
{
    // The kernel hands a ping socket only its own identifier, without the IP header.
    if (nSize < kIcmpHeaderSize || pPacket[0] != kTypeEchoReply ||
        ReadNet16(pPacket + 6) != echo.nSequence)
        return PACKET_OTHER;
    FillReply(pPacket, nSize, echo.pReplyData, echo.nReplyCapacity, echo.nElapsed, reply);
    return PACKET_REPLY;
}

CEchoSocket::PacketMatch CEchoSocket::MatchRawPacket(const unsigned char* pPacket, size_t nSize,
                                                     const CPendingEcho& echo, CEchoReply& reply,
                                                     uint32_t& nStatus)
{
    // Every ICMP packet of the host arrives here, from anyone: trust no length in it.
    if (nSize < sizeof(iphdr))
        return PACKET_OTHER;
    iphdr ip;
    std::memcpy(&ip, pPacket, sizeof ip);
    const size_t nHeader = static_cast<size_t>(ip.ihl) * 4;
    if (nHeader < sizeof(iphdr) || nSize < nHeader + kIcmpHeaderSize)
        return PACKET_OTHER;
    const unsigned char* pIcmp = pPacket + nHeader;
    const size_t nIcmp = nSize - nHeader;
    if (pIcmp[0] == kTypeEchoReply)
    {
        if (ReadNet16(pIcmp + 4) != echo.nIdentifier || ReadNet16(pIcmp + 6) != echo.nSequence)
            return PACKET_OTHER;
        FillReply(pIcmp, nIcmp, echo.pReplyData, echo.nReplyCapacity, echo.nElapsed, reply);
        reply.m_nAddress = ip.saddr;
        reply.m_nTimeToLive = ip.ttl;
        reply.m_nTypeOfService = ip.tos;
        reply.m_nFlags = static_cast<uint8_t>(ntohs(ip.frag_off) >> 13);
        return PACKET_REPLY;
    }
    if (pIcmp[0] != kTypeDestUnreachable && pIcmp[0] != kTypeSourceQuench &&
        pIcmp[0] != kTypeTimeExceeded && pIcmp[0] != kTypeParamProblem)
        return PACKET_OTHER;
    // An error quotes the IP header and the first 8 bytes of the packet it is about: it must
    // be our request, to our destination, with our identifier and sequence.
    const unsigned char* pQuoted = pIcmp + kIcmpHeaderSize;
    const size_t nQuoted = nIcmp - kIcmpHeaderSize;
    if (nQuoted < sizeof(iphdr))
        return PACKET_OTHER;
    iphdr inner;
    std::memcpy(&inner, pQuoted, sizeof inner);
    const size_t nInnerHeader = static_cast<size_t>(inner.ihl) * 4;
    if (nInnerHeader < sizeof(iphdr) || nQuoted < nInnerHeader + kIcmpHeaderSize ||
        inner.protocol != IPPROTO_ICMP || inner.daddr != echo.nDestination)
        return PACKET_OTHER;
    const unsigned char* pRequest = pQuoted + nInnerHeader;
    if (pRequest[0] != kTypeEchoRequest || ReadNet16(pRequest + 4) != echo.nIdentifier ||
        ReadNet16(pRequest + 6) != echo.nSequence)
        return PACKET_OTHER;
    nStatus = StatusFromIcmpError(pIcmp[0], pIcmp[1]);
    reply.m_nAddress = ip.saddr;
    reply.m_nStatus = nStatus;
    reply.m_nRoundTripTime = echo.nElapsed;
    return PACKET_ERROR;
}

CEchoSocket::PacketMatch CEchoSocket::MatchPingPacket6(const unsigned char* pPacket, size_t nSize,
                                                       const CPendingEcho6& echo, CEchoReply& reply)
{
    if (nSize < kIcmpHeaderSize || pPacket[0] != kType6EchoReply ||
        ReadNet16(pPacket + 6) != echo.nSequence)
        return PACKET_OTHER;
    FillReply(pPacket, nSize, echo.pReplyData, echo.nReplyCapacity, echo.nElapsed, reply);
    reply.m_bIpv6 = true;
    return PACKET_REPLY;
}

CEchoSocket::PacketMatch CEchoSocket::MatchRawPacket6(const unsigned char* pPacket, size_t nSize,
                                                      const CPendingEcho6& echo, CEchoReply& reply,
                                                      uint32_t& nStatus)
{
    // Every ICMPv6 packet of the host arrives here, from anyone: trust no length in it.
    if (nSize < kIcmpHeaderSize)
        return PACKET_OTHER;
    if (pPacket[0] == kType6EchoReply)
    {
        if (ReadNet16(pPacket + 4) != echo.nIdentifier || ReadNet16(pPacket + 6) != echo.nSequence)
            return PACKET_OTHER;
        FillReply(pPacket, nSize, echo.pReplyData, echo.nReplyCapacity, echo.nElapsed, reply);
        reply.m_bIpv6 = true;
        return PACKET_REPLY;
    }
    if (pPacket[0] != ICMP6_DST_UNREACH && pPacket[0] != ICMP6_PACKET_TOO_BIG &&
        pPacket[0] != ICMP6_TIME_EXCEEDED && pPacket[0] != ICMP6_PARAM_PROB)
        return PACKET_OTHER;
    // An error quotes as much of the packet it is about as fits: the IPv6 header, then (our
    // requests carry no extension header) the ICMPv6 echo request.
    const unsigned char* pQuoted = pPacket + kIcmpHeaderSize;
    const size_t nQuoted = nSize - kIcmpHeaderSize;
    if (nQuoted < kIpv6HeaderSize + kIcmpHeaderSize || (pQuoted[0] >> 4) != 6 ||
        pQuoted[6] != IPPROTO_ICMPV6 ||
        std::memcmp(pQuoted + 24, echo.destination.s6_addr, sizeof echo.destination.s6_addr) != 0)
        return PACKET_OTHER;
    const unsigned char* pRequest = pQuoted + kIpv6HeaderSize;
    if (pRequest[0] != kType6EchoRequest || ReadNet16(pRequest + 4) != echo.nIdentifier ||
        ReadNet16(pRequest + 6) != echo.nSequence)
        return PACKET_OTHER;
    nStatus = StatusFromIcmp6Error(pPacket[0], pPacket[1]);
    reply.m_bIpv6 = true;
    reply.m_nStatus = nStatus;
    reply.m_nRoundTripTime = echo.nElapsed;
    return PACKET_ERROR;
}

uint32_t CEchoSocket::SendEcho(uint32_t nDestination, const void* pRequest, uint16_t nRequestSize,
                               CEchoReply& reply, void* pReplyData, uint16_t nReplyCapacity,
                               uint32_t nTimeoutMilliseconds, const CEchoCancel* pCancel)
{
    reply = CEchoReply{};
    if (m_fd >= 0 && m_nFamily != AF_INET)
        return ECHO_NO_SOCKET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = nDestination;
    return Exchange(reinterpret_cast<const sockaddr*>(&to), sizeof to, pRequest, nRequestSize,
                    reply, pReplyData, nReplyCapacity, nTimeoutMilliseconds, pCancel);
}

uint32_t CEchoSocket::SendEcho6(const in6_addr& destination, uint32_t nScopeId,
                                const void* pRequest, uint16_t nRequestSize, CEchoReply& reply,
                                void* pReplyData, uint16_t nReplyCapacity,
                                uint32_t nTimeoutMilliseconds, const CEchoCancel* pCancel)
{
    reply = CEchoReply{};
    if (m_fd >= 0 && m_nFamily != AF_INET6)
        return ECHO_NO_SOCKET;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = destination;
    to.sin6_scope_id = nScopeId;
    return Exchange(reinterpret_cast<const sockaddr*>(&to), sizeof to, pRequest, nRequestSize,
                    reply, pReplyData, nReplyCapacity, nTimeoutMilliseconds, pCancel);
}

uint32_t CEchoSocket::Exchange(const sockaddr* pTo, socklen_t nToSize, const void* pRequest,
                               uint16_t nRequestSize, CEchoReply& reply, void* pReplyData,
                               uint16_t nReplyCapacity, uint32_t nTimeoutMilliseconds,
                               const CEchoCancel* pCancel)
{
    if (m_fd < 0)
        return ECHO_NO_SOCKET;
    if (pCancel && pCancel->IsRaised())
        return ECHO_CANCELLED;
    const bool bIpv6 = m_nFamily == AF_INET6;

    const uint32_t nCount = g_nEchoCounter.fetch_add(1, std::memory_order_relaxed);
    // The kernel puts its own identifier on a ping socket; a raw socket keeps ours.
    uint16_t nIdentifier = static_cast<uint16_t>((getpid() * 31 + (nCount >> 16)) & 0xFFFF);
    const uint16_t nSequence = static_cast<uint16_t>(nCount & 0xFFFF);

    std::vector<unsigned char> packet(kIcmpHeaderSize + nRequestSize, 0);
    packet[0] = bIpv6 ? kType6EchoRequest : kTypeEchoRequest;
    packet[4] = static_cast<unsigned char>(nIdentifier >> 8);
    packet[5] = static_cast<unsigned char>(nIdentifier & 0xFF);
    packet[6] = static_cast<unsigned char>(nSequence >> 8);
    packet[7] = static_cast<unsigned char>(nSequence & 0xFF);
    if (nRequestSize)
        std::memcpy(packet.data() + kIcmpHeaderSize, pRequest, nRequestSize);
    // The ICMPv6 checksum covers a pseudo-header of the addresses: the kernel fills it in.
    if (!bIpv6)
    {
        const uint16_t nChecksum = Checksum(packet.data(), packet.size());
        std::memcpy(packet.data() + 2, &nChecksum, sizeof nChecksum);
    }

    const auto start = std::chrono::steady_clock::now();
    ssize_t nSent;
    do
        nSent = sendto(m_fd, packet.data(), packet.size(), 0, pTo, nToSize);
    while (nSent < 0 && errno == EINTR);
    if (nSent < 0)
        return StatusFromErrno(errno);

    if (m_nKind == KIND_PING)
    {
        sockaddr_storage local{};
        socklen_t nLocalSize = sizeof local;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &nLocalSize) == 0)
            nIdentifier = ntohs(bIpv6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                      : reinterpret_cast<const sockaddr_in&>(local).sin_port);
    }

    CPendingEcho pending{0, nIdentifier, nSequence, pReplyData, nReplyCapacity, 0};
    CPendingEcho6 pending6{in6_addr{}, nIdentifier, nSequence, pReplyData, nReplyCapacity, 0};
    if (bIpv6)
        pending6.destination = reinterpret_cast<const sockaddr_in6*>(pTo)->sin6_addr;
    else
        pending.nDestination = reinterpret_cast<const sockaddr_in*>(pTo)->sin_addr.s_addr;

    unsigned char buffer[1500 + 128];
    sockaddr_storage from{};
    alignas(cmsghdr) unsigned char control[512];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    // One datagram into buffer, its sender into from and its control data into control.
    auto receive = [&](int nFlags)
    {
        from = sockaddr_storage{};
        msg = msghdr{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        return recvmsg(m_fd, &msg, nFlags | MSG_DONTWAIT);
    };
    auto takeSender = [&]
    {
        if (bIpv6)
        {
            if (from.ss_family == AF_INET6)
                std::memcpy(reply.m_address6,
                            reinterpret_cast<const sockaddr_in6&>(from).sin6_addr.s6_addr, 16);
        }
        else if (from.ss_family == AF_INET)
            reply.m_nAddress = reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr;
    };
    auto takeHopLimit = [&]
    {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        {
            if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
            {
                int nTtl = 0;
                std::memcpy(&nTtl, CMSG_DATA(c), sizeof nTtl);
                reply.m_nTimeToLive = static_cast<uint8_t>(nTtl);
            }
        }
    };
    // Reads one queued packet. Returns the match; nStatus gets the errno of a failed read or
    // the code of an ICMP error.
    auto readPacket = [&](uint32_t& nStatus) -> PacketMatch
    {
        const ssize_t nRead = receive(0);
        if (nRead < 0)
        {
            nStatus = static_cast<uint32_t>(errno);
            return PACKET_OTHER;
        }
        nStatus = 0;
        // A truncated datagram is parsed as far as it arrived.
        const size_t nSize = std::min(static_cast<size_t>(nRead), sizeof buffer);
        const uint32_t nElapsed = ElapsedMilliseconds(start);
        pending.nElapsed = nElapsed;
        pending6.nElapsed = nElapsed;
        PacketMatch nMatch;
        if (bIpv6)
        {
            nMatch = m_nKind == KIND_RAW ? MatchRawPacket6(buffer, nSize, pending6, reply, nStatus)
                                         : MatchPingPacket6(buffer, nSize, pending6, reply);
            // The IPv6 header stays with the kernel: sender and hop limit come beside it.
            if (nMatch != PACKET_OTHER)
                takeSender();
            if (nMatch == PACKET_REPLY)
                takeHopLimit();
            return nMatch;
        }
        if (m_nKind == KIND_RAW)
            return MatchRawPacket(buffer, nSize, pending, reply, nStatus);
        nMatch = MatchPingPacket(buffer, nSize, pending, reply);
        if (nMatch != PACKET_REPLY)
            return nMatch;
        takeSender();
        takeHopLimit();
        return PACKET_REPLY;
    };

    // Reads one message of a ping socket's error queue.
    auto readError = [&](uint32_t& nStatus) -> PacketMatch
    {
        const ssize_t nRead = receive(MSG_ERRQUEUE);
        if (nRead < 0)
        {
            nStatus = static_cast<uint32_t>(errno);
            return PACKET_OTHER;
        }
        nStatus = 0;
        // The data is our request's ICMP header as the kernel sent it.
        if (static_cast<size_t>(nRead) >= kIcmpHeaderSize && ReadNet16(buffer + 6) != nSequence)
            return PACKET_OTHER;
        const int nLevel = bIpv6 ? IPPROTO_IPV6 : IPPROTO_IP;
        const int nType = bIpv6 ? IPV6_RECVERR : IP_RECVERR;
        const size_t nOffenderSize = bIpv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        {
            if (c->cmsg_level != nLevel || c->cmsg_type != nType ||
                c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + nOffenderSize))
                continue;
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            if (ee.ee_origin == SO_EE_ORIGIN_ICMP)
                nStatus = StatusFromIcmpError(ee.ee_type, ee.ee_code);
            else if (ee.ee_origin == SO_EE_ORIGIN_ICMP6)
                nStatus = StatusFromIcmp6Error(ee.ee_type, ee.ee_code);
            else
                nStatus = StatusFromErrno(static_cast<int>(ee.ee_errno));
            const unsigned char* pOffender =
                reinterpret_cast<const unsigned char*>(CMSG_DATA(c)) + sizeof ee;
            if (bIpv6)
            {
                sockaddr_in6 offender;
                std::memcpy(&offender, pOffender, sizeof offender);
                reply.m_bIpv6 = true;
                if (offender.sin6_family == AF_INET6)
                    std::memcpy(reply.m_address6, offender.sin6_addr.s6_addr, 16);
            }
            else
            {
                sockaddr_in offender;
                std::memcpy(&offender, pOffender, sizeof offender);
                if (offender.sin_family == AF_INET)
                    reply.m_nAddress = offender.sin_addr.s_addr;
            }
            reply.m_nStatus = nStatus;
            reply.m_nRoundTripTime = ElapsedMilliseconds(start);
            return PACKET_ERROR;
        }
        return PACKET_OTHER;
    };

    const auto deadline = start + std::chrono::milliseconds(nTimeoutMilliseconds);
    const int nCancelFd = pCancel ? pCancel->GetDescriptor() : -1;
    for (;;)
    {
        if (pCancel && pCancel->IsRaised())
            return ECHO_CANCELLED;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return ECHO_REQ_TIMED_OUT;
        // Rounded up, so that the loop does not spin through its last millisecond.
        int nWait = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        if (pCancel && nCancelFd < 0)
            nWait = std::min(nWait, kCancelPollMilliseconds);
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {nCancelFd, POLLIN, 0}};
        const int nReady = poll(fds, nCancelFd >= 0 ? 2 : 1, nWait);
        if (nReady < 0)
        {
            if (errno == EINTR)
                continue;
            return ECHO_GENERAL_FAILURE;
        }
        if (nReady == 0)
            continue;
        if (nCancelFd >= 0 && (fds[1].revents & POLLIN))
            return ECHO_CANCELLED;
        // One message per turn: the cancel and the time-out are checked between any two, so
        // that a stream of other hosts' packets on a raw socket cannot hold the echo.
        uint32_t nStatus = 0;
        if (fds[0].revents & POLLERR && m_nKind == KIND_PING)
        {
            if (readError(nStatus) == PACKET_ERROR)
                return nStatus;
            if (nStatus == 0 || nStatus == EINTR)
                continue; // not about our request
            if (nStatus != EAGAIN && nStatus != EWOULDBLOCK)
                return ECHO_GENERAL_FAILURE;
        }
        if (fds[0].revents & (POLLIN | POLLERR))
        {
            const PacketMatch m = readPacket(nStatus);
            if (m == PACKET_REPLY)
                return ECHO_SUCCESS;
            if (m == PACKET_ERROR)
                return nStatus;
            if (nStatus == 0 || nStatus == EINTR || nStatus == EAGAIN || nStatus == EWOULDBLOCK)
                continue;
            // A raw socket reports a hard ICMP error once as a receive error; it may be about
            // another echo, so the error packet itself decides.
            if (m_nKind == KIND_RAW &&
                (nStatus == EHOSTUNREACH || nStatus == ENETUNREACH || nStatus == ECONNREFUSED ||
                 nStatus == ENOPROTOOPT || nStatus == EMSGSIZE || nStatus == EPROTO))
                continue;
            // On a ping socket a pending error is read from the error queue.
            if (m_nKind == KIND_PING && (fds[0].revents & POLLERR))
                continue;
            return ECHO_GENERAL_FAILURE;
        }
        if (fds[0].revents & (POLLHUP | POLLNVAL))
            return ECHO_GENERAL_FAILURE;
    }
}
