#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

#include "platform/EchoReply.h"

class CEchoCancel;

// One ICMP socket for echo requests, IPv4 (ICMP) or IPv6 (ICMPv6): a ping socket (SOCK_DGRAM)
// when net.ipv4.ping_group_range allows it (it governs both families), otherwise a raw socket
// (needs CAP_NET_RAW).
// Thread contract: one thread uses an object at a time; only the cancel signal is shared.
class CEchoSocket
{
public:
    enum Kind
    {
        KIND_NONE,
        KIND_PING,
        KIND_RAW,
    };

    // Results of Open and SendEcho; the IP status values share their numbers with the codes of
    // the echo facility.
    enum Status : uint32_t
    {
        ECHO_SUCCESS = 0,
        ECHO_NO_SOCKET = 6,
        ECHO_NO_FACILITY = 487,
        ECHO_CANCELLED = 995,
        ECHO_DEST_NET_UNREACHABLE = 11002,
        ECHO_DEST_HOST_UNREACHABLE = 11003,
        ECHO_DEST_PROT_UNREACHABLE = 11004,
        ECHO_DEST_PORT_UNREACHABLE = 11005,
        ECHO_PACKET_TOO_BIG = 11009,
        ECHO_REQ_TIMED_OUT = 11010,
        ECHO_TTL_EXPIRED_TRANSIT = 11013,
        ECHO_TTL_EXPIRED_REASSEM = 11014,
        ECHO_PARAM_PROBLEM = 11015,
        ECHO_SOURCE_QUENCH = 11016,
        ECHO_GENERAL_FAILURE = 11050,
    };

    CEchoSocket() = default;
    ~CEchoSocket();
    CEchoSocket(const CEchoSocket&) = delete;
    CEchoSocket& operator=(const CEchoSocket&) = delete;

    // Opens the socket of nFamily (AF_INET or AF_INET6): KIND_NONE tries a ping socket, then a
    // raw one. Returns ECHO_SUCCESS, ECHO_NO_FACILITY when no kind asked for is permitted, or
    // ECHO_NO_SOCKET for any other failure.
    uint32_t Open(Kind nKind = KIND_NONE, int nFamily = AF_INET);
    void Close();
    Kind GetKind() const { return m_nKind; }
    int GetFamily() const { return m_nFamily; }

    // Sends one echo request with pRequest as its data to nDestination (IPv4, network byte
    // order) and waits up to nTimeoutMilliseconds for the matching reply or ICMP error, or until
    // pCancel (may be null) is raised. On ECHO_SUCCESS reply is filled and up to nReplyCapacity
    // echoed bytes are copied to pReplyData; an ICMP error fills the replying address and status.
    uint32_t SendEcho(uint32_t nDestination, const void* pRequest, uint16_t nRequestSize,
                      CEchoReply& reply, void* pReplyData, uint16_t nReplyCapacity,
                      uint32_t nTimeoutMilliseconds, const CEchoCancel* pCancel);
    // The same over IPv6, to destination (nScopeId: the interface of a link-local address, or
    // 0), on a socket opened for AF_INET6.
    uint32_t SendEcho6(const in6_addr& destination, uint32_t nScopeId, const void* pRequest,
                       uint16_t nRequestSize, CEchoReply& reply, void* pReplyData,
                       uint16_t nReplyCapacity, uint32_t nTimeoutMilliseconds,
                       const CEchoCancel* pCancel);

    // What one received packet means for the echo in flight.
    enum PacketMatch
    {
        PACKET_OTHER, // someone else's packet, or a damaged one: keep waiting
        PACKET_REPLY, // our echo reply
        PACKET_ERROR, // an ICMP error about our request
    };

    // The echo in flight, as received packets are matched against it.
    struct CPendingEcho
    {
        uint32_t nDestination; // network byte order
        uint16_t nIdentifier;
        uint16_t nSequence;
        void* pReplyData; // where echoed data goes; may be null
        uint16_t nReplyCapacity;
        uint32_t nElapsed; // milliseconds since the send, for the reply
    };

    // A raw socket's packet, IP header first: fills reply for our reply, or reply and nStatus
    // for an ICMP error quoting our request.
    static PacketMatch MatchRawPacket(const unsigned char* pPacket, size_t nSize,
                                      const CPendingEcho& echo, CEchoReply& reply,
                                      uint32_t& nStatus);
    // A ping socket's packet, ICMP header first (the kernel has matched the identifier).
    static PacketMatch MatchPingPacket(const unsigned char* pPacket, size_t nSize,
                                       const CPendingEcho& echo, CEchoReply& reply);

    // The echo in flight over IPv6.
    struct CPendingEcho6
    {
        in6_addr destination;
        uint16_t nIdentifier;
        uint16_t nSequence;
        void* pReplyData; // where echoed data goes; may be null
        uint16_t nReplyCapacity;
        uint32_t nElapsed; // milliseconds since the send, for the reply
    };

    // A raw ICMPv6 socket's packet, ICMPv6 header first (the kernel keeps the IPv6 header):
    // fills reply (but the replying address, which the caller has) for our reply, or reply and
    // nStatus for an ICMPv6 error quoting our request.
    static PacketMatch MatchRawPacket6(const unsigned char* pPacket, size_t nSize,
                                       const CPendingEcho6& echo, CEchoReply& reply,
                                       uint32_t& nStatus);
    // A ping socket's ICMPv6 packet (the kernel has matched the identifier).
    static PacketMatch MatchPingPacket6(const unsigned char* pPacket, size_t nSize,
                                        const CPendingEcho6& echo, CEchoReply& reply);

    // The echo status for an ICMP error message (type and code).
    static uint32_t StatusFromIcmpError(uint8_t nType, uint8_t nCode);
    // The echo status for an ICMPv6 error message: the IPv4 status of the same meaning.
    static uint32_t StatusFromIcmp6Error(uint8_t nType, uint8_t nCode);
    // The echo status for an errno from a send or receive.
    static uint32_t StatusFromErrno(int nErrno);

private:
    static void FillReply(const unsigned char* pIcmp, size_t nSize, void* pReplyData,
                          uint16_t nReplyCapacity, uint32_t nElapsed, CEchoReply& reply);
    // Sends the request built for this family to pTo and waits for its answer.
    uint32_t Exchange(const sockaddr* pTo, socklen_t nToSize, const void* pRequest,
                      uint16_t nRequestSize, CEchoReply& reply, void* pReplyData,
                      uint16_t nReplyCapacity, uint32_t nTimeoutMilliseconds,
                      const CEchoCancel* pCancel);

    int m_fd = -1;
    Kind m_nKind = KIND_NONE;
    int m_nFamily = AF_INET;
};
