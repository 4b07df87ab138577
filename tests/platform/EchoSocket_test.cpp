#include "platform/EchoSocket.h"

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
