// Received ICMP packets come from anyone on the host (a raw socket sees every one): matching
// must never read past the packet nor write past the caller's reply buffer.
#include "platform/EchoSocket.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    // The first byte picks the reply capacity, so small and absent buffers are both covered.
    const uint16_t nCapacity = pData[0] % 80;
    ++pData;
    --nSize;

    // The packet in its own allocation of exactly its size, so that a read past it is caught.
    std::vector<unsigned char> packet(pData, pData + nSize);
    std::vector<unsigned char> buffer(nCapacity + 16, 0xA5);

    CEchoSocket::CPendingEcho echo{};
    echo.nDestination = 0x0100007F; // 127.0.0.1
    echo.nIdentifier = 0x1234;
    echo.nSequence = 7;
    echo.pReplyData = nCapacity ? buffer.data() : nullptr;
    echo.nReplyCapacity = nCapacity;
    echo.nElapsed = 3;

    for (int bRaw = 0; bRaw < 2; ++bRaw)
    {
        CEchoReply reply;
        uint32_t nStatus = 0;
        const auto nMatch =
            bRaw ? CEchoSocket::MatchRawPacket(packet.data(), packet.size(), echo, reply, nStatus)
                 : CEchoSocket::MatchPingPacket(packet.data(), packet.size(), echo, reply);
        if (nMatch == CEchoSocket::PACKET_REPLY && reply.m_nDataSize > nCapacity)
            std::abort(); // claims more echoed data than the buffer holds
        if (nMatch == CEchoSocket::PACKET_ERROR && nStatus == 0)
            std::abort(); // an error about our request must carry a failure code
        for (size_t i = nCapacity; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5)
                std::abort(); // wrote past the capacity it was given
    }

    // The same bytes as ICMPv6, ICMPv6 header first, about an echo to fd00:88:1::1.
    CEchoSocket::CPendingEcho6 echo6{};
    const unsigned char kDestination6[16] = {0xfd, 0, 0, 0x88, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(echo6.destination.s6_addr, kDestination6, sizeof kDestination6);
    echo6.nIdentifier = 0x1234;
    echo6.nSequence = 7;
    echo6.pReplyData = echo.pReplyData;
    echo6.nReplyCapacity = nCapacity;
    echo6.nElapsed = 3;
    for (int bRaw = 0; bRaw < 2; ++bRaw)
    {
        CEchoReply reply;
        uint32_t nStatus = 0;
        const auto nMatch =
            bRaw ? CEchoSocket::MatchRawPacket6(packet.data(), packet.size(), echo6, reply, nStatus)
                 : CEchoSocket::MatchPingPacket6(packet.data(), packet.size(), echo6, reply);
        if (nMatch != CEchoSocket::PACKET_OTHER && !reply.m_bIpv6)
            std::abort(); // an answer over IPv6 must say so
        if (nMatch == CEchoSocket::PACKET_REPLY && reply.m_nDataSize > nCapacity)
            std::abort();
        if (nMatch == CEchoSocket::PACKET_ERROR && nStatus == 0)
            std::abort();
        for (size_t i = nCapacity; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5)
                std::abort();
    }
    return 0;
}
