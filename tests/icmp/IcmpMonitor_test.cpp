#include "icmp/IcmpMonitor.h"

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/icmp/MonitorReports.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

using namespace std::chrono_literals;

namespace
{
// Long enough that a second echo can only come from a Trigger, Wake or a lost rhythm.
constexpr uint32_t kLongInterval = 60000;

bool IsReply(const std::string& strText)
{
    return std::regex_match(strText, std::regex("Reply [0-9]+ milliseconds"));
}

// A monitor on the loopback address, parked and wired to its collector.
class IcmpMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CIcmpEcho probe;
        if (probe.SendEcho("127.0.0.1", nullptr) == 0 &&
            probe.GetLastErrorCode() == static_cast<int32_t>(CIcmpEcho::kNoEchoFacility))
            GTEST_SKIP() << "no ICMP socket permitted: run as root or open "
                            "net.ipv4.ping_group_range";
        m_reports.Attach(m_monitor);
        m_monitor.SetHost("127.0.0.1");
        ASSERT_TRUE(WaitUntil([&] { return m_monitor.IsSuspended(); })) << "never parked";
    }

    CMonitorReports m_reports;
    CCountingMonitor m_monitor;
};
} // namespace

TEST_F(IcmpMonitorTest, ParkedMonitorSendsNothingUntilTriggered)
{
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_monitor.m_nEchoes, 0);
    EXPECT_EQ(m_reports.Count(), 0u);
}

TEST_F(IcmpMonitorTest, TriggerOnAParkedMonitorEchoesAtOnceAndTheRhythmGoesOn)
{
    m_monitor.SetInterval(100);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(3));
    for (const std::string& strText : m_reports.Texts())
        EXPECT_TRUE(IsReply(strText)) << strText;
    EXPECT_FALSE(m_monitor.IsSuspended());
}

TEST_F(IcmpMonitorTest, TriggerWhileWaitingBringsNoEchoForward)
{
    m_monitor.SetInterval(kLongInterval);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(1)); // at once: the interval is a minute
    m_monitor.Trigger();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_reports.Count(), 1u);
    EXPECT_EQ(m_monitor.m_nEchoes, 1);
    EXPECT_FALSE(m_monitor.IsSuspended());
}

TEST_F(IcmpMonitorTest, PauseWhileWaitingParksAfterTheWaitWithoutAnotherEcho)
{
    m_monitor.SetInterval(1500);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(1));
    m_monitor.Pause();
    EXPECT_FALSE(m_monitor.IsSuspended()) << "the wait runs its full length first";
    ASSERT_TRUE(WaitUntil([&] { return m_monitor.IsSuspended(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_reports.Count(), 1u);
    EXPECT_EQ(m_monitor.m_nEchoes, 1);
}

TEST_F(IcmpMonitorTest, PauseThenTriggerInOneWaitWithdrawsThePause)
{
    m_monitor.SetInterval(200);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(1));
    m_monitor.Pause();
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(3));
    EXPECT_FALSE(m_monitor.IsSuspended());
}

TEST_F(IcmpMonitorTest, WakeEchoesAtOnce)
{
    m_monitor.SetInterval(kLongInterval);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(1));
    // A wake is not remembered: repeat it until the worker has entered its wait.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            m_monitor.Wake();
            return m_reports.WaitForCount(2, 20ms);
        }));
}

TEST_F(IcmpMonitorTest, ZeroIntervalGivesOneEchoPerTrigger)
{
    m_monitor.SetInterval(0);
    for (size_t nRound = 1; nRound <= 3; ++nRound)
    {
        m_monitor.Trigger();
        ASSERT_TRUE(m_reports.WaitForCount(nRound));
        ASSERT_TRUE(WaitUntil([&] { return m_monitor.IsSuspended(); }));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_reports.Count(), 3u);
    EXPECT_EQ(m_monitor.m_nEchoes, 3);
}

TEST_F(IcmpMonitorTest, RepeatWithoutIntervalEchoesBackToBack)
{
    m_monitor.SetInterval(0);
    m_monitor.SetRepeat(1);
    m_monitor.Trigger();
    ASSERT_TRUE(m_reports.WaitForCount(5));
    m_monitor.Pause();
    ASSERT_TRUE(WaitUntil([&] { return m_monitor.IsSuspended(); }));
}

TEST_F(IcmpMonitorTest, EmptyHostSendsAndReportsNothingButKeepsCycling)
{
    m_monitor.SetHost("");
    m_monitor.SetInterval(20);
    m_monitor.Trigger();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_monitor.m_nEchoes, 0);
    EXPECT_EQ(m_reports.Count(), 0u);
    EXPECT_FALSE(m_monitor.IsSuspended());
    // The next cycle picks up a host set meanwhile.
    m_monitor.SetHost("127.0.0.1");
    EXPECT_TRUE(m_reports.WaitForCount(1));
}

TEST_F(IcmpMonitorTest, WithoutCallbackEchoesGoOutAndTheirTextsAreFreed)
{
    m_monitor.SetCallback(nullptr, 0);
    m_monitor.SetInterval(0);
    m_monitor.Trigger();
    ASSERT_TRUE(WaitUntil([&] { return m_monitor.m_nEchoes == 1 && m_monitor.IsSuspended(); }));
    EXPECT_EQ(m_reports.Count(), 0u); // the leak checker of the sanitizer build sees the rest
}

TEST_F(IcmpMonitorTest, SetIntervalStoresTheMillisecondsAsRepeat)
{
    m_monitor.SetInterval(60000);
    EXPECT_EQ(m_monitor.GetRepeat(), 60000);
    EXPECT_EQ(m_monitor.GetIntervalEnabled(), 1);
    EXPECT_EQ(m_monitor.GetInterval(), 60000u);
    m_monitor.SetInterval(0);
    EXPECT_EQ(m_monitor.GetRepeat(), 0);
    EXPECT_EQ(m_monitor.GetIntervalEnabled(), 0);
    EXPECT_EQ(m_monitor.GetInterval(), 60000u); // kept
    m_monitor.SetRepeat(1);
    EXPECT_EQ(m_monitor.GetRepeat(), 1);
    m_monitor.SetHost("example.test");
    EXPECT_EQ(m_monitor.GetHost(), "example.test");
}

TEST(IcmpMonitor, FailedEchoesAreReportedAsTheirStatusText)
{
    CMonitorReports reports;
    std::string strSkip = CNetNamespace::Run({},
                                             [&]
                                             {
                                                 CIcmpMonitor monitor;
                                                 reports.Attach(monitor);
                                                 monitor.SetHost("10.200.0.1"); // no route
                                                 monitor.SetInterval(0);
                                                 monitor.Trigger();
                                                 reports.WaitForCount(1);
                                             });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    ASSERT_EQ(reports.Count(), 1u);
    const std::string strText = reports.Texts()[0];
    if (strText == "Unknown error 487")
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_EQ(strText, "IP_DEST_NET_UNREACHABLE: Network unreachable");
}

TEST(IcmpMonitor, StopCutsAnUnansweredEchoShortAndReportsNothing)
{
    CNetNamespace::COptions options;
    options.bIgnoreEcho = true;
    CMonitorReports reports;
    int nEchoes = 0;
    int32_t nCode = 0;
    std::string strSkip = CNetNamespace::Run(options,
                                             [&]
                                             {
                                                 CCountingMonitor monitor;
                                                 reports.Attach(monitor);
                                                 monitor.SetHost("127.0.0.1");
                                                 monitor.SetInterval(kLongInterval);
                                                 monitor.Trigger();
                                                 WaitUntil([&] { return monitor.m_nEchoes == 1; });
                                                 std::this_thread::sleep_for(
                                                     100ms); // the echo is waiting for its reply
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

TEST(IcmpMonitor, StopCutsAHangingNameLookupShortAndReportsNothing)
{
    CMonitorReports reports;
    std::string strResolverError;
    bool bQueried = false;
    std::future_status nStopped = std::future_status::timeout;
    int32_t nCode = 0;
    const std::string strSkip =
        CNetNamespace::Run({},
                           [&]
                           {
                               CFetchSilentResolver resolver;
                               strResolverError = resolver.Error();
                               if (!strResolverError.empty())
                                   return;
                               CIcmpMonitor monitor;
                               reports.Attach(monitor);
                               monitor.SetHost("silent.invalid");
                               monitor.SetInterval(kLongInterval);
                               monitor.Trigger();
                               bQueried = resolver.WaitForQuery(5000);
                               // Left alone the resolver waits out its own time-out (10 s by
                               // default).
                               auto stopped =
                                   std::async(std::launch::async, [&] { monitor.Stop(); });
                               nStopped = stopped.wait_for(2s);
                               stopped.wait();
                               nCode = monitor.GetLastErrorCode();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (!strResolverError.empty())
        GTEST_SKIP() << strResolverError;
    ASSERT_TRUE(bQueried) << "the lookup never reached the silent name server";
    EXPECT_EQ(nStopped, std::future_status::ready) << "Stop waited for the name server";
    EXPECT_EQ(nCode, static_cast<int32_t>(CIcmpEcho::kEchoCancelled));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(IcmpMonitor, StopOnAParkedOrWaitingMonitorEndsIt)
{
    CCountingMonitor parked;
    parked.Stop();
    parked.Stop(); // twice is harmless

    CMonitorReports reports;
    CCountingMonitor waiting;
    reports.Attach(waiting);
    waiting.SetHost("127.0.0.1");
    waiting.SetInterval(kLongInterval);
    waiting.Trigger();
    ASSERT_TRUE(reports.WaitForCount(1));
    // Far below the minute the wait would last: Stop ends the wait instead of sitting it out.
    auto stopped = std::async(std::launch::async, [&] { waiting.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop sat out the interval";
    waiting.Trigger(); // after Stop nothing runs
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waiting.m_nEchoes, 1);
    EXPECT_EQ(reports.Count(), 1u);
}
