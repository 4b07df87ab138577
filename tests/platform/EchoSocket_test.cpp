#include "platform/EchoSocket.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/EchoCancel.h"
#include "tests/support/NetNamespace.h"

namespace
{
const char kData[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW"; // 59 bytes

uint32_t Address(const char* pszDotted)
{
    return inet_addr(pszDotted);
}

struct CEchoOutcome
{
    uint32_t nStatus = 0;
    CEchoReply reply;
    std::string strEchoed;
};

// Opens a socket of the kind asked for and sends one echo; nOpen gets Open's status.
CEchoOutcome Echo(CEchoSocket::Kind nKind, const char* pszDestination, uint32_t nTimeout,
                  uint32_t& nOpen, const CEchoCancel* pCancel = nullptr)
{
    CEchoOutcome outcome;
    CEchoSocket socket;
    nOpen = socket.Open(nKind);
    if (nOpen != CEchoSocket::ECHO_SUCCESS)
        return outcome;
    char echoed[128] = {};
    outcome.nStatus = socket.SendEcho(Address(pszDestination), kData, sizeof kData - 1,
                                      outcome.reply, echoed, sizeof echoed, nTimeout, pCancel);
    outcome.strEchoed.assign(echoed, outcome.reply.m_nDataSize);
    return outcome;
}

void ExpectLoopbackReply(const CEchoOutcome& outcome)
{
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_SUCCESS);
    EXPECT_EQ(outcome.reply.m_nAddress, Address("127.0.0.1"));
    EXPECT_EQ(outcome.reply.m_nStatus, 0u);
    EXPECT_EQ(outcome.reply.m_nTimeToLive, 64); // Linux's default TTL
    EXPECT_EQ(outcome.strEchoed, std::string(kData, sizeof kData - 1));
    EXPECT_LT(outcome.reply.m_nRoundTripTime, 1000u);
}

class EchoSocketKinds : public ::testing::TestWithParam<CEchoSocket::Kind>
{
protected:
    // Ping sockets need the group range opened in the namespace; raw sockets need root.
    CNetNamespace::COptions Options() const
    {
        CNetNamespace::COptions options;
        options.bOpenPingGroup = GetParam() == CEchoSocket::KIND_PING;
        return options;
    }
};

std::string KindName(const ::testing::TestParamInfo<CEchoSocket::Kind>& info)
{
    return info.param == CEchoSocket::KIND_PING ? "PingSocket" : "RawSocket";
}
} // namespace

TEST_P(EchoSocketKinds, LoopbackAnswersWithDataTtlAndAddress)
{
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    const std::string strSkip = CNetNamespace::Run(
        Options(), [&] { outcome = Echo(GetParam(), "127.0.0.1", 2000, nOpen); });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here (raw needs CAP_NET_RAW)";
    ASSERT_EQ(nOpen, CEchoSocket::ECHO_SUCCESS);
    ExpectLoopbackReply(outcome);
}

TEST_P(EchoSocketKinds, SilentHostTimesOutAndCancelCutsTheWaitShort)
{
    CNetNamespace::COptions options = Options();
    options.bIgnoreEcho = true;
    uint32_t nOpen = 0;
    CEchoOutcome timedOut;
    CEchoOutcome cancelled;
    CEchoOutcome preCancelled;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               timedOut = Echo(GetParam(), "127.0.0.1", 300, nOpen);
                               CEchoCancel cancel;
                               std::thread canceller(
                                   [&]
                                   {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       cancel.Raise();
                                   });
                               // A long time-out: only the cancel can end this wait early.
                               cancelled = Echo(GetParam(), "127.0.0.1", 60000, nOpen, &cancel);
                               canceller.join();
                               // Raised before the echo starts: nothing waits.
                               preCancelled = Echo(GetParam(), "127.0.0.1", 60000, nOpen, &cancel);
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(timedOut.nStatus, CEchoSocket::ECHO_REQ_TIMED_OUT);
    EXPECT_EQ(cancelled.nStatus, CEchoSocket::ECHO_CANCELLED);
    EXPECT_EQ(preCancelled.nStatus, CEchoSocket::ECHO_CANCELLED);
}

TEST_P(EchoSocketKinds, NoRouteIsNetworkUnreachable)
{
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    const std::string strSkip = CNetNamespace::Run(
        Options(), [&] { outcome = Echo(GetParam(), "10.200.0.1", 2000, nOpen); });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_DEST_NET_UNREACHABLE);
}

TEST_P(EchoSocketKinds, RouterErrorsComeBackAsTheirStatusWithTheRouterAddress)
{
    CNetNamespace::COptions options = Options();
    options.bRouter = true;
    struct CCase
    {
        const char* pszDestination;
        uint32_t nStatus;
    };
    const CCase cases[] = {
        {CNetNamespace::kRouterAddress, CEchoSocket::ECHO_SUCCESS},
        {CNetNamespace::kHostUnreachable, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
        {CNetNamespace::kNetUnreachable, CEchoSocket::ECHO_DEST_NET_UNREACHABLE},
        {CNetNamespace::kProhibited, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
    };
    uint32_t nOpen = 0;
    std::vector<CEchoOutcome> outcomes;
    const std::string strSkip = CNetNamespace::Run(
        options,
        [&]
        {
            for (const CCase& c : cases)
                outcomes.push_back(Echo(GetParam(), c.pszDestination, 3000, nOpen));
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        EXPECT_EQ(outcomes[i].nStatus, cases[i].nStatus) << cases[i].pszDestination;
        EXPECT_EQ(outcomes[i].reply.m_nStatus, cases[i].nStatus) << cases[i].pszDestination;
        // The router answered, whatever the destination.
        EXPECT_EQ(outcomes[i].reply.m_nAddress, Address(CNetNamespace::kRouterAddress))
            << cases[i].pszDestination;
    }
}

TEST_P(EchoSocketKinds, NeighbourThatNeverAnswersIsHostUnreachable)
{
    // On the router's link but owned by nobody: address resolution fails after a few seconds
    // and the kernel reports the host unreachable.
    CNetNamespace::COptions options = Options();
    options.bRouter = true;
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    const std::string strSkip = CNetNamespace::Run(
        options, [&] { outcome = Echo(GetParam(), "10.77.0.99", 10000, nOpen); });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EchoSocketKinds,
                         ::testing::Values(CEchoSocket::KIND_PING, CEchoSocket::KIND_RAW),
                         KindName);

TEST(EchoSocket, AutomaticChoiceTakesThePingSocketWhenAllowed)
{
    CNetNamespace::COptions options;
    options.bOpenPingGroup = true;
    CEchoSocket::Kind nKind = CEchoSocket::KIND_NONE;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               CEchoSocket socket;
                               if (socket.Open() == CEchoSocket::ECHO_SUCCESS)
                                   nKind = socket.GetKind();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(nKind, CEchoSocket::KIND_PING);
}

TEST(EchoSocket, NeitherKindPermittedIsNoFacility)
{
    // The group range of a new namespace admits nobody, and the thread loses CAP_NET_RAW.
    CNetNamespace::COptions options;
    options.bDropRawCapability = true;
    uint32_t nAny = 0;
    uint32_t nRaw = 0;
    uint32_t nPing = 0;
    const std::string strSkip = CNetNamespace::Run(options,
                                                   [&]
                                                   {
                                                       CEchoSocket socket;
                                                       nAny = socket.Open();
                                                       nRaw = socket.Open(CEchoSocket::KIND_RAW);
                                                       nPing = socket.Open(CEchoSocket::KIND_PING);
                                                   });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(nAny, CEchoSocket::ECHO_NO_FACILITY);
    EXPECT_EQ(nRaw, CEchoSocket::ECHO_NO_FACILITY);
    EXPECT_EQ(nPing, CEchoSocket::ECHO_NO_FACILITY);
}

TEST(EchoSocket, SocketThatCannotBeMadeForAnotherReasonIsNoSocket)
{
    // With every descriptor in use the socket fails with EMFILE, not with a permission error.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int nFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(nFree, 0);
    close(nFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(nFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    CEchoSocket socket;
    const uint32_t nStatus = socket.Open();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(nStatus, CEchoSocket::ECHO_NO_SOCKET);
    EXPECT_EQ(socket.GetKind(), CEchoSocket::KIND_NONE);
}

TEST(EchoSocket, SendOnAClosedSocketFails)
{
    CEchoSocket socket;
    CEchoReply reply;
    EXPECT_EQ(socket.SendEcho(Address("127.0.0.1"), kData, 4, reply, nullptr, 0, 100, nullptr),
              CEchoSocket::ECHO_NO_SOCKET);
}

TEST(EchoSocket, IcmpErrorsAndErrnosMapToTheirStatusCodes)
{
    struct CCase
    {
        uint8_t nType;
        uint8_t nCode;
        uint32_t nStatus;
    };
    const CCase cases[] = {
        {3, 0, CEchoSocket::ECHO_DEST_NET_UNREACHABLE},
        {3, 1, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
        {3, 2, CEchoSocket::ECHO_DEST_PROT_UNREACHABLE},
        {3, 3, CEchoSocket::ECHO_DEST_PORT_UNREACHABLE},
        {3, 4, CEchoSocket::ECHO_PACKET_TOO_BIG},
        {3, 6, CEchoSocket::ECHO_DEST_NET_UNREACHABLE},
        {3, 10, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
        {4, 0, CEchoSocket::ECHO_SOURCE_QUENCH},
        {11, 0, CEchoSocket::ECHO_TTL_EXPIRED_TRANSIT},
        {11, 1, CEchoSocket::ECHO_TTL_EXPIRED_REASSEM},
        {12, 0, CEchoSocket::ECHO_PARAM_PROBLEM},
        {5, 0, CEchoSocket::ECHO_GENERAL_FAILURE},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CEchoSocket::StatusFromIcmpError(c.nType, c.nCode), c.nStatus)
            << "type " << int(c.nType) << " code " << int(c.nCode);
    EXPECT_EQ(CEchoSocket::StatusFromErrno(ENETUNREACH), CEchoSocket::ECHO_DEST_NET_UNREACHABLE);
    EXPECT_EQ(CEchoSocket::StatusFromErrno(EHOSTUNREACH), CEchoSocket::ECHO_DEST_HOST_UNREACHABLE);
    EXPECT_EQ(CEchoSocket::StatusFromErrno(EACCES), CEchoSocket::ECHO_GENERAL_FAILURE);
}

namespace
{
// Packets as a raw socket receives them: a 20-byte IP header, then ICMP.
class CPacketBuilder
{
public:
    static std::vector<unsigned char> Ip(const char* pszSource, const char* pszDestination,
                                         uint8_t nTtl, uint8_t nProtocol, size_t nPayload)
    {
        std::vector<unsigned char> header(20, 0);
        header[0] = 0x45; // version 4, 5 words
        header[8] = nTtl;
        header[9] = nProtocol;
        const uint32_t nSource = Address(pszSource);
        const uint32_t nDestination = Address(pszDestination);
        std::memcpy(&header[12], &nSource, 4);
        std::memcpy(&header[16], &nDestination, 4);
        const uint16_t nTotal = htons(static_cast<uint16_t>(20 + nPayload));
        std::memcpy(&header[2], &nTotal, 2);
        return header;
    }

    static std::vector<unsigned char> Icmp(uint8_t nType, uint8_t nCode, uint16_t nId,
                                           uint16_t nSeq, const std::string& strData)
    {
        std::vector<unsigned char> icmp(8 + strData.size(), 0);
        icmp[0] = nType;
        icmp[1] = nCode;
        icmp[4] = static_cast<unsigned char>(nId >> 8);
        icmp[5] = static_cast<unsigned char>(nId & 0xFF);
        icmp[6] = static_cast<unsigned char>(nSeq >> 8);
        icmp[7] = static_cast<unsigned char>(nSeq & 0xFF);
        for (size_t i = 0; i < strData.size(); ++i)
            icmp[8 + i] = static_cast<unsigned char>(strData[i]);
        return icmp;
    }

    static std::vector<unsigned char> Join(std::vector<unsigned char> a,
                                           const std::vector<unsigned char>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // An ICMP error from pszRouter about a request with nId and nSeq to pszDestination.
    static std::vector<unsigned char> Error(uint8_t nType, uint8_t nCode, const char* pszRouter,
                                            const char* pszDestination, uint16_t nId, uint16_t nSeq,
                                            uint8_t nInnerProtocol = 1)
    {
        const auto request = Icmp(8, 0, nId, nSeq, "");
        const auto quoted = Join(Ip("10.77.0.1", pszDestination, 1, nInnerProtocol, 8), request);
        const auto error = Join(Icmp(nType, nCode, 0, 0, ""), quoted);
        return Join(Ip(pszRouter, "10.77.0.1", 64, 1, error.size()), error);
    }
};

constexpr uint16_t kId = 0x1234;
constexpr uint16_t kSeq = 7;
} // namespace

TEST(EchoSocketPackets, RawPacketsMatchOnlyOurReplyOrAnErrorAboutOurRequest)
{
    char data[8] = {};
    const CEchoSocket::CPendingEcho echo{Address("10.88.1.1"), kId, kSeq, data, sizeof data, 3};
    using B = CPacketBuilder;
    const auto reply = B::Join(B::Ip("10.88.1.1", "10.77.0.1", 57, 1, 8 + 10),
                               B::Icmp(0, 0, kId, kSeq, "0123456789"));
    struct CCase
    {
        const char* pszName;
        std::vector<unsigned char> packet;
        CEchoSocket::PacketMatch nMatch;
        uint32_t nStatus;
    };
    const CCase cases[] = {
        {"our reply", reply, CEchoSocket::PACKET_REPLY, 0},
        {"other identifier",
         B::Join(B::Ip("10.88.1.1", "10.77.0.1", 57, 1, 8), B::Icmp(0, 0, kId + 1, kSeq, "")),
         CEchoSocket::PACKET_OTHER, 0},
        {"other sequence",
         B::Join(B::Ip("10.88.1.1", "10.77.0.1", 57, 1, 8), B::Icmp(0, 0, kId, kSeq + 1, "")),
         CEchoSocket::PACKET_OTHER, 0},
        {"our own request on loopback",
         B::Join(B::Ip("10.77.0.1", "10.88.1.1", 64, 1, 8), B::Icmp(8, 0, kId, kSeq, "")),
         CEchoSocket::PACKET_OTHER, 0},
        {"host unreachable about our request", B::Error(3, 1, "10.77.0.2", "10.88.1.1", kId, kSeq),
         CEchoSocket::PACKET_ERROR, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
        {"time exceeded about our request", B::Error(11, 0, "10.77.0.2", "10.88.1.1", kId, kSeq),
         CEchoSocket::PACKET_ERROR, CEchoSocket::ECHO_TTL_EXPIRED_TRANSIT},
        {"error about another destination", B::Error(3, 1, "10.77.0.2", "10.88.9.9", kId, kSeq),
         CEchoSocket::PACKET_OTHER, 0},
        {"error about another echo", B::Error(3, 1, "10.77.0.2", "10.88.1.1", kId, kSeq + 1),
         CEchoSocket::PACKET_OTHER, 0},
        {"error about another protocol", B::Error(3, 3, "10.77.0.2", "10.88.1.1", kId, kSeq, 17),
         CEchoSocket::PACKET_OTHER, 0},
        {"redirect", B::Error(5, 1, "10.77.0.2", "10.88.1.1", kId, kSeq), CEchoSocket::PACKET_OTHER,
         0},
    };
    for (const CCase& c : cases)
    {
        CEchoReply result;
        uint32_t nStatus = 0;
        EXPECT_EQ(
            CEchoSocket::MatchRawPacket(c.packet.data(), c.packet.size(), echo, result, nStatus),
            c.nMatch)
            << c.pszName;
        EXPECT_EQ(nStatus, c.nStatus) << c.pszName;
        if (c.nMatch == CEchoSocket::PACKET_ERROR)
        {
            EXPECT_EQ(result.m_nAddress, Address("10.77.0.2")) << c.pszName;
            EXPECT_EQ(result.m_nStatus, c.nStatus) << c.pszName;
        }
    }

    CEchoReply result;
    uint32_t nStatus = 0;
    ASSERT_EQ(CEchoSocket::MatchRawPacket(reply.data(), reply.size(), echo, result, nStatus),
              CEchoSocket::PACKET_REPLY);
    EXPECT_EQ(result.m_nAddress, Address("10.88.1.1"));
    EXPECT_EQ(result.m_nTimeToLive, 57);
    EXPECT_EQ(result.m_nRoundTripTime, 3u);
    // Only as much echoed data as the buffer holds.
    EXPECT_EQ(result.m_nDataSize, sizeof data);
    EXPECT_EQ(std::string(data, sizeof data), "01234567");
}

TEST(EchoSocketPackets, DamagedRawPacketsAreIgnoredWithoutReadingPastThem)
{
    const CEchoSocket::CPendingEcho echo{Address("10.88.1.1"), kId, kSeq, nullptr, 0, 0};
    const auto error = CPacketBuilder::Error(3, 1, "10.77.0.2", "10.88.1.1", kId, kSeq);
    // Every cut of a full error packet: a copy of exactly that length, so that the sanitizer
    // build sees any read beyond it.
    for (size_t nSize = 0; nSize < error.size(); ++nSize)
    {
        std::vector<unsigned char> cut(error.begin(), error.begin() + nSize);
        CEchoReply result;
        uint32_t nStatus = 0;
        EXPECT_EQ(CEchoSocket::MatchRawPacket(cut.data(), cut.size(), echo, result, nStatus),
                  CEchoSocket::PACKET_OTHER)
            << nSize;
    }
    // Header lengths that lie: too short, or longer than the packet.
    for (unsigned char nIhl : {0x40, 0x44, 0x4F})
    {
        auto bad = error;
        bad[0] = nIhl;
        CEchoReply result;
        uint32_t nStatus = 0;
        EXPECT_EQ(CEchoSocket::MatchRawPacket(bad.data(), bad.size(), echo, result, nStatus),
                  CEchoSocket::PACKET_OTHER)
            << int(nIhl);
        auto badInner = error;
        badInner[20 + 8] = nIhl;
        EXPECT_EQ(
            CEchoSocket::MatchRawPacket(badInner.data(), badInner.size(), echo, result, nStatus),
            CEchoSocket::PACKET_OTHER)
            << int(nIhl);
    }
}

TEST(EchoSocketPackets, PingSocketPacketsMatchBySequence)
{
    char data[64] = {};
    const CEchoSocket::CPendingEcho echo{Address("127.0.0.1"), kId, kSeq, data, sizeof data, 1};
    const auto reply = CPacketBuilder::Icmp(0, 0, 999, kSeq, "abc");
    CEchoReply result;
    EXPECT_EQ(CEchoSocket::MatchPingPacket(reply.data(), reply.size(), echo, result),
              CEchoSocket::PACKET_REPLY);
    EXPECT_EQ(result.m_nDataSize, 3u);
    EXPECT_EQ(std::string(data, 3), "abc");
    const auto other = CPacketBuilder::Icmp(0, 0, 999, kSeq + 1, "abc");
    EXPECT_EQ(CEchoSocket::MatchPingPacket(other.data(), other.size(), echo, result),
              CEchoSocket::PACKET_OTHER);
    EXPECT_EQ(CEchoSocket::MatchPingPacket(reply.data(), 7, echo, result),
              CEchoSocket::PACKET_OTHER);
}

TEST(EchoSocket, FloodOfOtherPacketsDoesNotHoldTheWaitPastItsTimeOut)
{
    // A raw socket sees every ICMP packet of the host. Flooders send echo replies that belong
    // to nobody; the echo must still end by its time-out while they go on.
    CNetNamespace::COptions options;
    options.bIgnoreEcho = true;
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    bool bReturnedDuringFlood = false;
    const std::string strSkip = CNetNamespace::Run(
        options,
        [&]
        {
            std::atomic<bool> bStop{false};
            std::atomic<int> nCapped{0};
            std::vector<std::thread> flooders;
            for (int n = 0; n < 4; ++n)
            {
                flooders.emplace_back(
                    [&, n]
                    {
                        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
                        if (fd < 0)
                            return;
                        auto packet = CPacketBuilder::Icmp(0, 0, static_cast<uint16_t>(n), 1, "x");
                        sockaddr_in to{};
                        to.sin_family = AF_INET;
                        to.sin_addr.s_addr = Address("127.0.0.1");
                        // Bounded: the echo below ends long before this cap.
                        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                        while (!bStop && std::chrono::steady_clock::now() < cap)
                            sendto(fd, packet.data(), packet.size(), 0,
                                   reinterpret_cast<sockaddr*>(&to), sizeof to);
                        if (!bStop)
                            ++nCapped;
                        close(fd);
                    });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            outcome = Echo(CEchoSocket::KIND_RAW, "127.0.0.1", 300, nOpen);
            bReturnedDuringFlood = nCapped == 0;
            bStop = true;
            for (std::thread& flooder : flooders)
                flooder.join();
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "raw sockets need CAP_NET_RAW";
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_REQ_TIMED_OUT);
    EXPECT_TRUE(bReturnedDuringFlood) << "the echo was held until the flood ended";
}

// ICMPv6: the same two kinds of socket, the same statuses.
namespace
{
in6_addr Address6(const char* pszText)
{
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, pszText, &address), 1) << pszText;
    return address;
}

std::string Text6(const uint8_t* pAddress)
{
    char szText[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, pAddress, szText, sizeof szText);
    return szText;
}

CEchoOutcome Echo6(CEchoSocket::Kind nKind, const char* pszDestination, uint32_t nTimeout,
                   uint32_t& nOpen, const CEchoCancel* pCancel = nullptr,
                   const char* pszInterface = nullptr)
{
    CEchoOutcome outcome;
    CEchoSocket socket;
    nOpen = socket.Open(nKind, AF_INET6);
    if (nOpen != CEchoSocket::ECHO_SUCCESS)
        return outcome;
    EXPECT_EQ(socket.GetFamily(), AF_INET6);
    char echoed[128] = {};
    const uint32_t nScope = pszInterface ? if_nametoindex(pszInterface) : 0;
    outcome.nStatus = socket.SendEcho6(Address6(pszDestination), nScope, kData, sizeof kData - 1,
                                       outcome.reply, echoed, sizeof echoed, nTimeout, pCancel);
    outcome.strEchoed.assign(echoed, outcome.reply.m_nDataSize);
    return outcome;
}
} // namespace

TEST_P(EchoSocketKinds, Ipv6LoopbackAnswersWithDataHopLimitAndAddress)
{
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    const std::string strSkip =
        CNetNamespace::Run(Options(), [&] { outcome = Echo6(GetParam(), "::1", 2000, nOpen); });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here (raw needs CAP_NET_RAW)";
    ASSERT_EQ(nOpen, CEchoSocket::ECHO_SUCCESS);
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_SUCCESS);
    EXPECT_TRUE(outcome.reply.m_bIpv6);
    EXPECT_EQ(Text6(outcome.reply.m_address6), "::1");
    EXPECT_EQ(outcome.reply.m_nStatus, 0u);
    EXPECT_EQ(outcome.reply.m_nTimeToLive, 64); // Linux's default hop limit
    EXPECT_EQ(outcome.strEchoed, std::string(kData, sizeof kData - 1));
    EXPECT_LT(outcome.reply.m_nRoundTripTime, 1000u);
}

TEST_P(EchoSocketKinds, Ipv6HostThatDropsEchoesTimesOutAndCancelCutsTheWaitShort)
{
    CNetNamespace::COptions options = Options();
    options.bIgnoreEcho6 = true;
    uint32_t nOpen = 0;
    CEchoOutcome timedOut;
    CEchoOutcome cancelled;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               timedOut = Echo6(GetParam(), "::1", 300, nOpen);
                               CEchoCancel cancel;
                               std::thread canceller(
                                   [&]
                                   {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       cancel.Raise();
                                   });
                               cancelled = Echo6(GetParam(), "::1", 60000, nOpen, &cancel);
                               canceller.join();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(timedOut.nStatus, CEchoSocket::ECHO_REQ_TIMED_OUT);
    EXPECT_EQ(cancelled.nStatus, CEchoSocket::ECHO_CANCELLED);
}

TEST_P(EchoSocketKinds, Ipv6RouterAndRouteErrorsComeBackAsTheIpv4Statuses)
{
    CNetNamespace::COptions options = Options();
    options.bRouter = true;
    struct CCase
    {
        const char* pszDestination;
        const char* pszInterface;
        uint32_t nStatus;
        const char* pszReplier; // null: no reply record expected
    };
    const CCase cases[] = {
        {CNetNamespace::kRouterAddress6, nullptr, CEchoSocket::ECHO_SUCCESS,
         CNetNamespace::kRouterAddress6},
        {CNetNamespace::kRouterLinkLocal6, CNetNamespace::kLocalInterface,
         CEchoSocket::ECHO_SUCCESS, CNetNamespace::kRouterLinkLocal6},
        {CNetNamespace::kUnreachableRoute6, nullptr, CEchoSocket::ECHO_DEST_NET_UNREACHABLE,
         CNetNamespace::kRouterAddress6},
        {CNetNamespace::kNoRoute6, nullptr, CEchoSocket::ECHO_DEST_NET_UNREACHABLE,
         CNetNamespace::kRouterAddress6},
        {CNetNamespace::kProhibited6, nullptr, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE,
         CNetNamespace::kRouterAddress6},
        // No route here at all: the send itself fails.
        {"fd99::1", nullptr, CEchoSocket::ECHO_DEST_NET_UNREACHABLE, nullptr},
    };
    uint32_t nOpen = 0;
    std::vector<CEchoOutcome> outcomes;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               for (const CCase& c : cases)
                                   outcomes.push_back(Echo6(GetParam(), c.pszDestination, 3000,
                                                            nOpen, nullptr, c.pszInterface));
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        EXPECT_EQ(outcomes[i].nStatus, cases[i].nStatus) << cases[i].pszDestination;
        if (!cases[i].pszReplier)
            continue;
        EXPECT_EQ(outcomes[i].reply.m_nStatus, cases[i].nStatus) << cases[i].pszDestination;
        EXPECT_TRUE(outcomes[i].reply.m_bIpv6) << cases[i].pszDestination;
        EXPECT_EQ(Text6(outcomes[i].reply.m_address6), cases[i].pszReplier)
            << cases[i].pszDestination;
    }
}

TEST_P(EchoSocketKinds, Ipv6NeighbourThatNeverAnswersIsHostUnreachable)
{
    CNetNamespace::COptions options = Options();
    options.bRouter = true;
    uint32_t nOpen = 0;
    CEchoOutcome outcome;
    const std::string strSkip = CNetNamespace::Run(
        options,
        [&] { outcome = Echo6(GetParam(), CNetNamespace::kSilentNeighbour6, 10000, nOpen); });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nOpen == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nStatus, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE);
}

TEST(EchoSocket, AutomaticChoiceOverIpv6FollowsThePingGroupRange)
{
    // The IPv4 group range governs ICMPv6 ping sockets too.
    CEchoSocket::Kind nOpened = CEchoSocket::KIND_NONE;
    CEchoSocket::Kind nClosed = CEchoSocket::KIND_NONE;
    CNetNamespace::COptions open;
    open.bOpenPingGroup = true;
    std::string strSkip =
        CNetNamespace::Run(open,
                           [&]
                           {
                               CEchoSocket socket;
                               if (socket.Open(CEchoSocket::KIND_NONE, AF_INET6) == 0)
                                   nOpened = socket.GetKind();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    uint32_t nNoFacility = 0;
    CNetNamespace::COptions closed;
    closed.bDropRawCapability = true;
    strSkip = CNetNamespace::Run(closed,
                                 [&]
                                 {
                                     CEchoSocket socket;
                                     nNoFacility = socket.Open(CEchoSocket::KIND_NONE, AF_INET6);
                                     nClosed = socket.GetKind();
                                 });
    EXPECT_EQ(nOpened, CEchoSocket::KIND_PING);
    EXPECT_EQ(nNoFacility, CEchoSocket::ECHO_NO_FACILITY);
    EXPECT_EQ(nClosed, CEchoSocket::KIND_NONE);
}

TEST(EchoSocket, SendOfTheOtherFamilyFails)
{
    CEchoSocket socket;
    if (socket.Open(CEchoSocket::KIND_NONE, AF_INET6) == CEchoSocket::ECHO_NO_FACILITY)
        GTEST_SKIP() << "no ICMP socket permitted";
    CEchoReply reply;
    EXPECT_EQ(socket.SendEcho(Address("127.0.0.1"), kData, 4, reply, nullptr, 0, 100, nullptr),
              CEchoSocket::ECHO_NO_SOCKET);
    ASSERT_EQ(socket.Open(CEchoSocket::KIND_NONE, AF_INET), CEchoSocket::ECHO_SUCCESS);
    EXPECT_EQ(socket.SendEcho6(Address6("::1"), 0, kData, 4, reply, nullptr, 0, 100, nullptr),
              CEchoSocket::ECHO_NO_SOCKET);
}

TEST(EchoSocket, Icmp6ErrorsMapToTheStatusOfTheIpv4ErrorOfTheSameMeaning)
{
    struct CCase
    {
        uint8_t nType;
        uint8_t nCode;
        uint32_t nStatus;
    };
    const CCase cases[] = {
        {1, 0, CEchoSocket::ECHO_DEST_NET_UNREACHABLE},  // no route to destination
        {1, 1, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE}, // administratively prohibited
        {1, 2, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE}, // beyond the source's scope
        {1, 3, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE}, // address unreachable
        {1, 4, CEchoSocket::ECHO_DEST_PORT_UNREACHABLE},
        {1, 5, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE}, // source address failed policy
        {1, 6, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE}, // reject route
        {2, 0, CEchoSocket::ECHO_PACKET_TOO_BIG},
        {3, 0, CEchoSocket::ECHO_TTL_EXPIRED_TRANSIT},
        {3, 1, CEchoSocket::ECHO_TTL_EXPIRED_REASSEM},
        {4, 0, CEchoSocket::ECHO_PARAM_PROBLEM},
        {4, 1, CEchoSocket::ECHO_DEST_PROT_UNREACHABLE}, // unrecognised next header
        {4, 2, CEchoSocket::ECHO_PARAM_PROBLEM},
        {137, 0, CEchoSocket::ECHO_GENERAL_FAILURE}, // a redirect is no answer
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CEchoSocket::StatusFromIcmp6Error(c.nType, c.nCode), c.nStatus)
            << "type " << int(c.nType) << " code " << int(c.nCode);
}

namespace
{
// ICMPv6 packets as a raw socket receives them: ICMPv6 header first.
class CPacketBuilder6
{
public:
    static std::vector<unsigned char> Ip6(const char* pszSource, const char* pszDestination,
                                          uint8_t nNextHeader, size_t nPayload)
    {
        std::vector<unsigned char> header(40, 0);
        header[0] = 0x60;
        header[4] = static_cast<unsigned char>(nPayload >> 8);
        header[5] = static_cast<unsigned char>(nPayload & 0xFF);
        header[6] = nNextHeader;
        header[7] = 1;
        const in6_addr source = Address6(pszSource);
        const in6_addr destination = Address6(pszDestination);
        std::memcpy(&header[8], source.s6_addr, 16);
        std::memcpy(&header[24], destination.s6_addr, 16);
        return header;
    }

    // An ICMPv6 error about a request with nId and nSeq to pszDestination.
    static std::vector<unsigned char> Error(uint8_t nType, uint8_t nCode,
                                            const char* pszDestination, uint16_t nId, uint16_t nSeq,
                                            uint8_t nInnerNext = 58)
    {
        const auto request = CPacketBuilder::Icmp(128, 0, nId, nSeq, "abcd");
        const auto quoted =
            CPacketBuilder::Join(Ip6("fd00:77::1", pszDestination, nInnerNext, 12), request);
        return CPacketBuilder::Join(CPacketBuilder::Icmp(nType, nCode, 0, 0, ""), quoted);
    }
};
} // namespace

TEST(EchoSocketPackets, RawIcmp6PacketsMatchOnlyOurReplyOrAnErrorAboutOurRequest)
{
    char data[8] = {};
    const CEchoSocket::CPendingEcho6 echo{
        Address6("fd00:88:1::1"), kId, kSeq, data, sizeof data, 3};
    using B = CPacketBuilder;
    using B6 = CPacketBuilder6;
    const auto reply = B::Icmp(129, 0, kId, kSeq, "0123456789");
    struct CCase
    {
        const char* pszName;
        std::vector<unsigned char> packet;
        CEchoSocket::PacketMatch nMatch;
        uint32_t nStatus;
    };
    const CCase cases[] = {
        {"our reply", reply, CEchoSocket::PACKET_REPLY, 0},
        {"other identifier", B::Icmp(129, 0, kId + 1, kSeq, ""), CEchoSocket::PACKET_OTHER, 0},
        {"other sequence", B::Icmp(129, 0, kId, kSeq + 1, ""), CEchoSocket::PACKET_OTHER, 0},
        {"an IPv4 reply's type", B::Icmp(0, 0, kId, kSeq, ""), CEchoSocket::PACKET_OTHER, 0},
        {"our own request", B::Icmp(128, 0, kId, kSeq, ""), CEchoSocket::PACKET_OTHER, 0},
        {"no route about our request", B6::Error(1, 0, "fd00:88:1::1", kId, kSeq),
         CEchoSocket::PACKET_ERROR, CEchoSocket::ECHO_DEST_NET_UNREACHABLE},
        {"address unreachable", B6::Error(1, 3, "fd00:88:1::1", kId, kSeq),
         CEchoSocket::PACKET_ERROR, CEchoSocket::ECHO_DEST_HOST_UNREACHABLE},
        {"packet too big", B6::Error(2, 0, "fd00:88:1::1", kId, kSeq), CEchoSocket::PACKET_ERROR,
         CEchoSocket::ECHO_PACKET_TOO_BIG},
        {"hop limit exceeded", B6::Error(3, 0, "fd00:88:1::1", kId, kSeq),
         CEchoSocket::PACKET_ERROR, CEchoSocket::ECHO_TTL_EXPIRED_TRANSIT},
        {"error about another destination", B6::Error(1, 0, "fd00:88:9::9", kId, kSeq),
         CEchoSocket::PACKET_OTHER, 0},
        {"error about another echo", B6::Error(1, 0, "fd00:88:1::1", kId, kSeq + 1),
         CEchoSocket::PACKET_OTHER, 0},
        {"error about another protocol", B6::Error(1, 4, "fd00:88:1::1", kId, kSeq, 17),
         CEchoSocket::PACKET_OTHER, 0},
        {"redirect", B6::Error(137, 0, "fd00:88:1::1", kId, kSeq), CEchoSocket::PACKET_OTHER, 0},
    };
    for (const CCase& c : cases)
    {
        CEchoReply result;
        uint32_t nStatus = 0;
        EXPECT_EQ(
            CEchoSocket::MatchRawPacket6(c.packet.data(), c.packet.size(), echo, result, nStatus),
            c.nMatch)
            << c.pszName;
        EXPECT_EQ(nStatus, c.nStatus) << c.pszName;
        if (c.nMatch == CEchoSocket::PACKET_ERROR)
        {
            EXPECT_EQ(result.m_nStatus, c.nStatus) << c.pszName;
        }
    }

    CEchoReply result;
    uint32_t nStatus = 0;
    ASSERT_EQ(CEchoSocket::MatchRawPacket6(reply.data(), reply.size(), echo, result, nStatus),
              CEchoSocket::PACKET_REPLY);
    EXPECT_TRUE(result.m_bIpv6);
    EXPECT_EQ(result.m_nRoundTripTime, 3u);
    EXPECT_EQ(result.m_nDataSize, sizeof data);
    EXPECT_EQ(std::string(data, sizeof data), "01234567");

    // Every cut of an error packet is ignored, read no further than it goes.
    const auto error = B6::Error(1, 0, "fd00:88:1::1", kId, kSeq);
    for (size_t nSize = 0; nSize < 8 + 40 + 8; ++nSize)
    {
        std::vector<unsigned char> cut(error.begin(), error.begin() + nSize);
        EXPECT_EQ(CEchoSocket::MatchRawPacket6(cut.data(), cut.size(), echo, result, nStatus),
                  CEchoSocket::PACKET_OTHER)
            << nSize;
    }
}

TEST(EchoSocketPackets, PingSocketIcmp6PacketsMatchBySequence)
{
    char data[64] = {};
    const CEchoSocket::CPendingEcho6 echo{Address6("::1"), kId, kSeq, data, sizeof data, 1};
    const auto reply = CPacketBuilder::Icmp(129, 0, 999, kSeq, "abc");
    CEchoReply result;
    EXPECT_EQ(CEchoSocket::MatchPingPacket6(reply.data(), reply.size(), echo, result),
              CEchoSocket::PACKET_REPLY);
    EXPECT_TRUE(result.m_bIpv6);
    EXPECT_EQ(std::string(data, result.m_nDataSize), "abc");
    const auto other = CPacketBuilder::Icmp(129, 0, 999, kSeq + 1, "abc");
    EXPECT_EQ(CEchoSocket::MatchPingPacket6(other.data(), other.size(), echo, result),
              CEchoSocket::PACKET_OTHER);
    const auto ipv4 = CPacketBuilder::Icmp(0, 0, 999, kSeq, "abc");
    EXPECT_EQ(CEchoSocket::MatchPingPacket6(ipv4.data(), ipv4.size(), echo, result),
              CEchoSocket::PACKET_OTHER);
}
