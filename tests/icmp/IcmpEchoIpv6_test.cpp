// Echoes over IPv6: an IPv6 address or a name whose first address is one, over both kinds of
// socket, inside private network namespaces.
#include "icmp/IcmpEcho.h"
#include "icmp/IcmpMonitor.h"

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netdb.h>

#include "icmp/PingResults.h"
#include "tests/icmp/EchoOutcome.h"
#include "tests/icmp/MonitorReports.h"
#include "tests/support/NetNamespace.h"

namespace
{

bool NoFacility(const CEchoOutcome& outcome)
{
    return outcome.nCount == 0 && outcome.nError == CIcmpEcho::kNoEchoFacility;
}

bool IsReply(const std::string& strText)
{
    return std::regex_match(strText, std::regex("Reply [0-9]+ milliseconds"));
}

CNetNamespace::COptions WithRouter(const char* pszHosts = nullptr)
{
    CNetNamespace::COptions options;
    options.bRouter = true;
    if (pszHosts)
        options.hostsFile = pszHosts;
    return options;
}

// Each path alone: a ping socket only (no CAP_NET_RAW), or a raw socket only (the group
// range of a new namespace admits nobody).
struct CPathCase
{
    const char* pszName;
    bool bPingSocket;
};

class IcmpEchoIpv6Paths : public ::testing::TestWithParam<CPathCase>
{
protected:
    CNetNamespace::COptions Options(CNetNamespace::COptions options) const
    {
        options.bOpenPingGroup = GetParam().bPingSocket;
        options.bDropRawCapability = GetParam().bPingSocket;
        return options;
    }
};
} // namespace

TEST_P(IcmpEchoIpv6Paths, LoopbackAddressIsPingedOverIpv6)
{
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(Options({}), "::1", strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (NoFacility(outcome))
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nCount, 1u);
    EXPECT_EQ(outcome.strAddress, "::1");
    EXPECT_EQ(outcome.results.m_strAddress, "::1");
    EXPECT_EQ(outcome.results.m_nTimeToLive, 64);
    EXPECT_LT(outcome.results.m_nRoundTripTime, 1000u);
}

TEST_P(IcmpEchoIpv6Paths, NameWithOnlyAnIpv6AddressReachesItsHostAcrossTheLink)
{
    std::string strSkip;
    const CEchoOutcome outcome =
        EchoInNamespace(Options(WithRouter("fd00:77::2 six.test\n")), "six.test", strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (NoFacility(outcome))
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nCount, 1u) << outcome.strText;
    EXPECT_EQ(outcome.strAddress, "fd00:77::2");
    EXPECT_EQ(outcome.strHostName, "six.test");
    EXPECT_EQ(outcome.results.m_strAddress, "fd00:77::2");
}

TEST_P(IcmpEchoIpv6Paths, LinkLocalAddressWithItsZoneIsPingedOnThatInterface)
{
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(Options(WithRouter()), "fe80::2%vA", strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (NoFacility(outcome))
        GTEST_SKIP() << "this kind of ICMP socket is not permitted here";
    EXPECT_EQ(outcome.nCount, 1u) << outcome.strText;
    EXPECT_EQ(outcome.strAddress, "fe80::2%vA");
    EXPECT_EQ(outcome.results.m_strAddress, "fe80::2");
}

INSTANTIATE_TEST_SUITE_P(Paths, IcmpEchoIpv6Paths,
                         ::testing::Values(CPathCase{"PingSocket", true},
                                           CPathCase{"RawSocket", false}),
                         [](const ::testing::TestParamInfo<CPathCase>& info)
                         { return std::string(info.param.pszName); });

TEST(IcmpEchoIpv6, NameWithBothFamiliesTakesTheSystemsFirstAddress)
{
    // The system orders loopback IPv6 before IPv4, whatever the order of the lines.
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 both.test\n::1 both.test\n";
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(options, "both.test", strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (NoFacility(outcome))
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(outcome.nCount, 1u);
    EXPECT_EQ(outcome.strAddress, "::1");
    EXPECT_EQ(outcome.results.m_strAddress, "::1");
}

namespace
{
struct CFailureCase
{
    const char* pszName;
    CNetNamespace::COptions options;
    const char* pszHost;
    int32_t nError; // 0: any resolver code
    const char* pszText;
};

CNetNamespace::COptions DropsEchoes()
{
    CNetNamespace::COptions options;
    options.bIgnoreEcho6 = true;
    return options;
}

CNetNamespace::COptions NoIcmp()
{
    CNetNamespace::COptions options;
    options.bDropRawCapability = true;
    return options;
}

class IcmpEchoIpv6Failures : public ::testing::TestWithParam<CFailureCase>
{
};
} // namespace

TEST_P(IcmpEchoIpv6Failures, FailWithTheirCodeAndText)
{
    const CFailureCase& c = GetParam();
    std::string strSkip;
    const CEchoOutcome outcome = EchoInNamespace(c.options, c.pszHost, strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (c.nError != CIcmpEcho::kNoEchoFacility && NoFacility(outcome))
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(outcome.nCount, 0u);
    if (c.nError != 0)
    {
        EXPECT_EQ(outcome.nError, c.nError);
    }
    else
    {
        EXPECT_TRUE(outcome.nError >= HOST_NOT_FOUND && outcome.nError <= NO_DATA)
            << outcome.nError;
    }
    if (c.pszText)
    {
        EXPECT_EQ(outcome.strText, c.pszText);
    }
    EXPECT_TRUE(outcome.results.m_strAddress.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IcmpEchoIpv6Failures,
    ::testing::Values(
        // The full 5 s time-out of an echo nobody answers.
        CFailureCase{"HostThatDropsEchoesTimesOut", DropsEchoes(), "::1", 11010,
                     "IP_REQ_TIMED_OUT: Request timed out"},
        CFailureCase{"UnreachableRouteIsNetworkUnreachable", WithRouter(),
                     CNetNamespace::kUnreachableRoute6, 11002,
                     "IP_DEST_NET_UNREACHABLE: Network unreachable"},
        CFailureCase{"ProhibitedRouteIsHostUnreachable", WithRouter(), CNetNamespace::kProhibited6,
                     11003, "IP_DEST_HOST_UNREACHABLE: Destination Host Unreachable"},
        CFailureCase{"NoRouteHereIsNetworkUnreachable", CNetNamespace::COptions{}, "fd99::1", 11002,
                     "IP_DEST_NET_UNREACHABLE: Network unreachable"},
        CFailureCase{"NoIcmpSocketIsNoFacility", NoIcmp(), "::1", 487, "Unknown error 487"},
        // A zone names an interface that is not there: nothing is sent.
        CFailureCase{"ZoneOfNoInterfaceSendsNothing", CNetNamespace::COptions{}, "fe80::2%nosuch",
                     0, nullptr}),
    [](const ::testing::TestParamInfo<CFailureCase>& info)
    { return std::string(info.param.pszName); });

TEST(IcmpEchoIpv6, CancelCutsAnEchoInFlightShort)
{
    CEchoOutcome outcome;
    const std::string strSkip =
        CNetNamespace::Run(DropsEchoes(),
                           [&]
                           {
                               CIcmpEcho echo;
                               std::thread canceller(
                                   [&]
                                   {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                       echo.CancelEcho();
                                   });
                               outcome = Echo(echo, "::1");
                               canceller.join();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (NoFacility(outcome))
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(outcome.nCount, 0u);
    EXPECT_EQ(outcome.nError, static_cast<int32_t>(CIcmpEcho::kEchoCancelled));
}

namespace
{
// A monitor that records where each echo went.
class CRecordingMonitor : public CIcmpMonitor
{
public:
    ~CRecordingMonitor() override { Stop(); }

    uint32_t SendEcho(const char* pszHost, CPingResults* pResults) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_targets.emplace_back(pszHost ? pszHost : "");
        }
        return CIcmpMonitor::SendEcho(pszHost, pResults);
    }

    std::vector<std::string> Targets()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_targets;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_targets;
};
} // namespace

TEST(IcmpMonitorIpv6, NameIsPingedAtTheAddressTheFetchConnectedTo)
{
    // IPv4 echoes go unanswered here, IPv6 ones are answered: the report tells the family.
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 name.test\n";
    options.bIgnoreEcho = true;
    std::vector<std::string> texts;
    std::vector<std::string> targets;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               CMonitorReports reports;
                               CRecordingMonitor monitor;
                               reports.Attach(monitor);
                               monitor.SetInterval(0); // one echo per Trigger
                               const auto echo = [&](size_t nReports)
                               {
                                   // Parked after the last echo, so that the Trigger runs the next.
                                   WaitUntil([&] { return monitor.IsSuspended(); });
                                   monitor.Trigger();
                                   reports.WaitForCount(nReports, std::chrono::seconds(10));
                               };
                               monitor.SetHost("name.test", "::1");
                               echo(1);
                               // No connection: the name's own first address.
                               monitor.SetHost("name.test");
                               echo(2);
                               // An address is pinged as it is, whatever the fetch connected to.
                               monitor.SetHost("127.0.0.1", "::1");
                               echo(3);
                               monitor.SetHost("::1", "127.0.0.1");
                               echo(4);
                               monitor.Stop();
                               texts = reports.Texts();
                               targets = monitor.Targets();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    ASSERT_EQ(texts.size(), 4u);
    if (texts[0] == "Unknown error 487")
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(targets, (std::vector<std::string>{"::1", "name.test", "127.0.0.1", "::1"}));
    EXPECT_TRUE(IsReply(texts[0])) << texts[0];
    EXPECT_EQ(texts[1], "IP_REQ_TIMED_OUT: Request timed out");
    EXPECT_EQ(texts[2], "IP_REQ_TIMED_OUT: Request timed out");
    EXPECT_TRUE(IsReply(texts[3])) << texts[3];
}

TEST(IcmpMonitorIpv6, StopCutsAnUnansweredIpv6EchoShortAndReportsNothing)
{
    CMonitorReports reports;
    int nEchoes = 0;
    int32_t nCode = 0;
    const std::string strSkip =
        CNetNamespace::Run(DropsEchoes(),
                           [&]
                           {
                               CCountingMonitor monitor;
                               reports.Attach(monitor);
                               monitor.SetHost("::1");
                               monitor.SetInterval(60000);
                               monitor.Trigger();
                               WaitUntil([&] { return monitor.m_nEchoes == 1; });
                               // The echo is waiting for its reply.
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               monitor.Stop();
                               nEchoes = monitor.m_nEchoes;
                               nCode = monitor.GetLastErrorCode();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (nCode == static_cast<int32_t>(CIcmpEcho::kNoEchoFacility))
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(nEchoes, 1);
    // Cancelled, not timed out after 5 s, and not reported.
    EXPECT_EQ(nCode, static_cast<int32_t>(CIcmpEcho::kEchoCancelled));
    EXPECT_EQ(reports.Count(), 0u);
}
