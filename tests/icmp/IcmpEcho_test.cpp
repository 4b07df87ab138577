#include "icmp/IcmpEcho.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <netdb.h>

#include "icmp/PingResults.h"
#include "tests/icmp/EchoOutcome.h"
#include "tests/support/NetNamespace.h"

namespace
{

#define SKIP_WITHOUT_ICMP(outcome)                                                                 \
    do                                                                                             \
    {                                                                                              \
        if ((outcome).nCount == 0 && (outcome).nError == CIcmpEcho::kNoEchoFacility)               \
            GTEST_SKIP() << "no ICMP socket permitted: run as root or open "                       \
                            "net.ipv4.ping_group_range";                                           \
    } while (0)
} // namespace

TEST(IcmpEcho, StatusTextsCoverTheIpStatusTable)
{
    struct CCase
    {
        uint32_t nCode;
        const char* pszText;
    };
    const CCase cases[] = {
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
        // Everything else, resolver codes and our own failure codes included.
        {11022, "Unknown error 11022"},
        {11000, "Unknown error 11000"},
        {487, "Unknown error 487"},
        {HOST_NOT_FOUND, "Unknown error 1"},
        {4294967295u, "Unknown error 4294967295"},
    };
    CIcmpEcho echo;
    for (const CCase& c : cases)
    {
        std::string strText = "previous";
        echo.GetStatusText(c.nCode, strText);
        EXPECT_EQ(strText, c.pszText);
    }
}

TEST(IcmpEcho, LoopbackAnswersByAddressAndByName)
{
    CIcmpEcho echo;
    echo.m_nErrorCode = 11010; // a success leaves the last failure in place
    const CEchoOutcome byAddress = Echo(echo, "127.0.0.1");
    SKIP_WITHOUT_ICMP(byAddress);
    EXPECT_EQ(byAddress.nCount, 1u);
    EXPECT_EQ(byAddress.nError, 11010);
    EXPECT_EQ(byAddress.results.m_strAddress, "127.0.0.1");
    EXPECT_EQ(byAddress.results.m_nTimeToLive, 64);
    EXPECT_LT(byAddress.results.m_nRoundTripTime, 1000u);

    // A name is pinged at its first address in the system's order: either loopback, by the
    // machine's hosts file.
    const CEchoOutcome byName = Echo(echo, "localhost");
    EXPECT_EQ(byName.nCount, 1u);
    EXPECT_TRUE(byName.strAddress == "127.0.0.1" || byName.strAddress == "::1")
        << byName.strAddress;
    EXPECT_EQ(echo.m_strHostName, "localhost");
    EXPECT_EQ(byName.results.m_strAddress, byName.strAddress);

    // Without a record the echo still counts.
    EXPECT_EQ(echo.SendEcho("127.0.0.1", nullptr), 1u);
}

TEST(IcmpEcho, PingSocketPathAnswersInANamespaceThatAllowsIt)
{
    CNetNamespace::COptions options;
    options.bOpenPingGroup = true;
    options.bDropRawCapability = true; // only the ping socket can work
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(options, "127.0.0.1", strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(outcome.nCount, 1u);
    EXPECT_EQ(outcome.results.m_strAddress, "127.0.0.1");
    EXPECT_EQ(outcome.results.m_nTimeToLive, 64);
}

struct CFailureCase
{
    const char* pszName;
    CNetNamespace::COptions options;
    const char* pszHost;
    int32_t nError; // 0: any resolver code
    const char* pszText;
};

class IcmpEchoFailures : public ::testing::TestWithParam<CFailureCase>
{
};

TEST_P(IcmpEchoFailures, FailWithTheirCodeAndText)
{
    const CFailureCase& c = GetParam();
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(c.options, c.pszHost, strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (c.nError != CIcmpEcho::kNoEchoFacility)
        SKIP_WITHOUT_ICMP(outcome);
    EXPECT_EQ(outcome.nCount, 0u);
    if (c.nError != 0)
        EXPECT_EQ(outcome.nError, c.nError);
    else
        EXPECT_TRUE(outcome.nError >= HOST_NOT_FOUND && outcome.nError <= NO_DATA)
            << outcome.nError;
    if (c.pszText)
        EXPECT_EQ(outcome.strText, c.pszText);
    else
        EXPECT_EQ(outcome.strText, "Unknown error " + std::to_string(outcome.nError));
    EXPECT_TRUE(outcome.results.m_strAddress.empty());
}

namespace
{
CNetNamespace::COptions Silent()
{
    CNetNamespace::COptions options;
    options.bIgnoreEcho = true;
    return options;
}

CNetNamespace::COptions NoIcmp()
{
    CNetNamespace::COptions options;
    options.bDropRawCapability = true;
    return options;
}

CNetNamespace::COptions PrivateHosts()
{
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 localhost\n";
    return options;
}

std::string CaseName(const ::testing::TestParamInfo<CFailureCase>& info)
{
    return info.param.pszName;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpEchoFailures,
    ::testing::Values(
        // The full 5 s time-out of an echo nobody answers.
        CFailureCase{"SilentHostTimesOut", Silent(), "127.0.0.1", 11010,
                     "IP_REQ_TIMED_OUT: Request timed out"},
        CFailureCase{"NoRouteIsNetworkUnreachable", CNetNamespace::COptions{}, "10.200.0.1", 11002,
                     "IP_DEST_NET_UNREACHABLE: Network unreachable"},
        CFailureCase{"NoIcmpSocketIsNoFacility", NoIcmp(), "127.0.0.1", 487, "Unknown error 487"},
        CFailureCase{"UnresolvableNameSendsNothing", PrivateHosts(), "nosuch.invalid", 0, nullptr}),
    CaseName);

TEST(IcmpEcho, DottedAddressWithoutReverseEntryIsStillPinged)
{
    CNetNamespace::COptions options;
    options.hostsFile = "10.0.0.1 other.test\n"; // nothing for 127.0.0.1
    CEchoOutcome outcome;
    const std::string strSkip = CNetNamespace::Run(options,
                                                   [&]
                                                   {
                                                       CIcmpEcho echo;
                                                       outcome = Echo(echo, "127.0.0.1");
                                                   });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    SKIP_WITHOUT_ICMP(outcome);
    EXPECT_EQ(outcome.nCount, 1u);
    EXPECT_EQ(outcome.results.m_strAddress, "127.0.0.1");
    // The lookup itself failed as it should: no address kept, its code recorded.
    EXPECT_EQ(outcome.strAddress, "");
    EXPECT_TRUE(outcome.nError >= HOST_NOT_FOUND && outcome.nError <= NO_DATA) << outcome.nError;
}

TEST(IcmpEcho, ExceptionInsideTheSendIsCode1064)
{
    class CThrowingEcho : public CIcmpEcho
    {
    public:
        void ResolveHost(const char*) override { throw std::runtime_error("resolver broke"); }
    };
    CThrowingEcho echo;
    const CEchoOutcome outcome = Echo(echo, "127.0.0.1");
    SKIP_WITHOUT_ICMP(outcome);
    EXPECT_EQ(outcome.nCount, 0u);
    EXPECT_EQ(outcome.nError, 1064);
    EXPECT_EQ(outcome.strText, "Unknown error 1064");
}

TEST(IcmpEcho, CancelledEchoFailsAtOnce)
{
    CIcmpEcho echo;
    echo.CancelEcho();
    const CEchoOutcome outcome = Echo(echo, "127.0.0.1");
    SKIP_WITHOUT_ICMP(outcome);
    EXPECT_EQ(outcome.nCount, 0u);
    EXPECT_EQ(outcome.nError, static_cast<int32_t>(CIcmpEcho::kEchoCancelled));
}
