#pragma once

#include <cstdint>

// What the echo layer reports about one ICMP echo reply. A plain value; no shared state.
struct CEchoReply
{
    // Replying address, IPv4 in network byte order (first octet in the lowest byte).
    uint32_t m_nAddress = 0;
    // An echo over IPv6: the replying address is m_address6 (network order), and the hop
    // limit stands in m_nTimeToLive.
    bool m_bIpv6 = false;
    uint8_t m_address6[16] = {};
    // IP status of this reply (0 for an echo reply).
    uint32_t m_nStatus = 0;
    // Round-trip time in whole milliseconds, from a monotonic clock.
    uint32_t m_nRoundTripTime = 0;
    // Bytes of echoed data that arrived (not more than the caller's buffer holds).
    uint16_t m_nDataSize = 0;
    uint16_t m_nReserved = 0;
    // The echoed data, inside the caller's buffer; null when none was asked for.
    const void* m_pData = nullptr;
    // Header fields of the reply packet.
    uint8_t m_nTimeToLive = 0;
    uint8_t m_nTypeOfService = 0;
    uint8_t m_nFlags = 0;
    // No IP options are ever asked for, so these stay empty.
    uint8_t m_nOptionsSize = 0;
    const void* m_pOptionsData = nullptr;
};
