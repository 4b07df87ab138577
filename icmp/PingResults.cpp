#include "icmp/PingResults.h"

#include <cstdio>

#include <arpa/inet.h>
#include <exception>

#include "support/Archive.h"

CPingResults::CPingResults() = default;

CPingResults::CPingResults(const CPingResults& other)
{
    CopyUnguarded(other);
}

CPingResults::CPingResults(const CPingResults* pOther)
{
    Copy(pOther);
}

CPingResults::CPingResults(const CEchoReply& reply)
{
    SetFromReplyUnguarded(reply);
}

CPingResults::CPingResults(const CEchoReply* pReply)
{
    SetFromReply(pReply);
}

CPingResults::~CPingResults() = default;

void CPingResults::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        ar << m_strAddress << m_nRoundTripTime << m_nTimeToLive;
    else
        ar >> m_strAddress >> m_nRoundTripTime >> m_nTimeToLive;
}

void CPingResults::SetFromReply(const CEchoReply* pReply)
{
    if (!pReply)
    {
        Empty();
        return;
    }
    try
    {
        SetFromReplyUnguarded(*pReply);
    }
    catch (const std::exception&)
    {
        Empty();
    }
}

void CPingResults::SetFromReplyUnguarded(const CEchoReply& reply)
{
    if (reply.m_bIpv6)
    {
        // The usual written form of an IPv6 address: lower case, longest zero run as "::".
        char szAddress6[INET6_ADDRSTRLEN];
        m_strAddress =
            inet_ntop(AF_INET6, reply.m_address6, szAddress6, sizeof szAddress6) ? szAddress6 : "";
        m_nRoundTripTime = reply.m_nRoundTripTime;
        m_nTimeToLive = reply.m_nTimeToLive;
        return;
    }
    // The address is in network byte order: its bytes in memory order are the dotted parts.
    const auto* pBytes = reinterpret_cast<const unsigned char*>(&reply.m_nAddress);
    char szAddress[16];
    std::snprintf(szAddress, sizeof szAddress, "%d.%d.%d.%d", pBytes[0], pBytes[1], pBytes[2],
                  pBytes[3]);
    m_strAddress = szAddress;
    m_nRoundTripTime = reply.m_nRoundTripTime;
    m_nTimeToLive = reply.m_nTimeToLive;
}

void CPingResults::Copy(const CPingResults* pOther)
{
    if (!pOther)
    {
        Empty();
        return;
    }
    try
    {
        CopyUnguarded(*pOther);
    }
    catch (const std::exception&)
    {
        Empty();
    }
}

void CPingResults::CopyUnguarded(const CPingResults& other)
{
    m_strAddress = other.m_strAddress;
    m_nRoundTripTime = other.m_nRoundTripTime;
    m_nTimeToLive = other.m_nTimeToLive;
}

void CPingResults::Empty()
{
    m_strAddress.clear();
    m_nRoundTripTime = 0;
    m_nTimeToLive = 0;
}

CPingResults& CPingResults::operator=(const CPingResults& other)
{
    if (this != &other)
        CopyUnguarded(other);
    return *this;
}
