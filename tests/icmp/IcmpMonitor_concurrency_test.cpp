#include "icmp/IcmpMonitor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/icmp/MonitorReports.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

using namespace std::chrono_literals;

namespace
{
bool IcmpAllowed()
{
    CIcmpEcho probe;
    return probe.SendEcho("127.0.0.1", nullptr) != 0 ||
           probe.GetLastErrorCode() != static_cast<int32_t>(CIcmpEcho::kNoEchoFacility);
}

bool IsExpectedText(const std::string& strText)
{
    // Every host of these tests is the loopback address or a name for it.
    static const std::regex pattern("Reply [0-9]+ milliseconds");
    return std::regex_match(strText, pattern);
}
} // namespace

TEST(IcmpMonitorConcurrency, SettersAndControlsFromManyThreadsWhileEchoing)
{
    if (!IcmpAllowed())
        GTEST_SKIP() << "no ICMP socket permitted";
    CMonitorReports reports;
    CCountingMonitor monitor;
    reports.Attach(monitor);
    monitor.SetHost("127.0.0.1");
    monitor.SetInterval(1);
    monitor.Trigger();

    const char* hosts[] = {"127.0.0.1", "localhost", "", "127.0.0.1"};
    std::vector<std::thread> threads;
    for (int nThread = 0; nThread < 4; ++nThread)
    {
        threads.emplace_back(
            [&, nThread]
            {
                for (int i = 0; i < 300; ++i)
                {
                    switch ((i + nThread) % 7)
                    {
                    case 0:
                        monitor.SetHost(hosts[(i / 7) % 4]);
                        break;
                    case 1:
                        monitor.SetInterval(static_cast<uint32_t>(i % 3));
                        break;
                    case 2:
                        monitor.Pause();
                        break;
                    case 3:
                        monitor.Trigger();
                        break;
                    case 4:
                        monitor.Wake();
                        break;
                    case 5:
                        monitor.SetRepeat(i % 2);
                        break;
                    default:
                        (void)monitor.GetHost();
                        (void)monitor.IsSuspended();
                        break;
                    }
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(1ms);
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Whatever state the storm left, the monitor still answers its controls.
    monitor.SetHost("127.0.0.1");
    monitor.SetInterval(1);
    monitor.Trigger();
    const size_t nBefore = reports.Count();
    EXPECT_TRUE(reports.WaitForCount(nBefore + 2));
    monitor.Stop();

    const int nEchoes = monitor.m_nEchoes;
    const std::vector<std::string> texts = reports.Texts();
    // Every echo is reported exactly once (none was cut short: Stop came last).
    EXPECT_GE(static_cast<size_t>(nEchoes), texts.size());
    EXPECT_LE(static_cast<size_t>(nEchoes), texts.size() + 1);
    for (const std::string& strText : texts)
        EXPECT_TRUE(IsExpectedText(strText)) << strText;
}

TEST(IcmpMonitorConcurrency, MonitorsMadeAndStoppedOnSeveralThreadsMidEcho)
{
    if (!IcmpAllowed())
        GTEST_SKIP() << "no ICMP socket permitted";
    const int nBefore = CHostSocket::s_nInstances;
    std::atomic<int> nReports{0};
    std::vector<std::thread> threads;
    for (int nThread = 0; nThread < 4; ++nThread)
    {
        threads.emplace_back(
            [&, nThread]
            {
                for (int i = 0; i < 10; ++i)
                {
                    CMonitorReports reports;
                    auto pMonitor = std::make_unique<CIcmpMonitor>();
                    reports.Attach(*pMonitor);
                    pMonitor->SetHost("127.0.0.1");
                    pMonitor->SetInterval(static_cast<uint32_t>((i + nThread) % 2));
                    pMonitor->Trigger();
                    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
                    pMonitor.reset(); // stops, maybe during an echo
                    nReports += static_cast<int>(reports.Count());
                    for (const std::string& strText : reports.Texts())
                        EXPECT_TRUE(IsExpectedText(strText)) << strText;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CHostSocket::s_nInstances, nBefore);
    EXPECT_GT(nReports, 0);
}

// While an echo cannot end by itself (no reply comes, or the reverse lookup of the host gets no
// answer), the calls of the other threads and then Stop must return before it ends.
TEST(IcmpMonitorConcurrency, CallsAndStopReturnWhileAnEchoTimesOutOrItsLookupHangs)
{
    struct CCase
    {
        const char* pszName;
        bool bSilentResolver;
        const char* pszHost;
    };
    const CCase cases[] = {
        {"echo never answered", false, "127.0.0.1"},
        {"reverse lookup never answered", true, "127.0.0.2"},
    };
    for (const CCase& row : cases)
    {
        SCOPED_TRACE(row.pszName);
        CMonitorReports reports;
        std::string strSetup;
        bool bInFlight = false, bCallsReturned = false, bStopReturned = false;
        int nEndedBeforeStop = -1;
        int32_t nCode = 0;
        CNetNamespace::COptions options;
        options.bIgnoreEcho = true;
        options.hostsFile = "127.0.0.1 localhost\n";
        const std::string strSkip = CNetNamespace::Run(
            options,
            [&]
            {
                std::unique_ptr<CFetchSilentResolver> pResolver;
                if (row.bSilentResolver)
                {
                    pResolver = std::make_unique<CFetchSilentResolver>();
                    strSetup = pResolver->Error();
                    if (!strSetup.empty())
                        return;
                }
                CCountingMonitor monitor;
                reports.Attach(monitor);
                monitor.SetHost(row.pszHost);
                monitor.SetInterval(1000);
                monitor.Trigger();
                bInFlight = pResolver ? pResolver->WaitForQuery(5000)
                                      : WaitUntil([&] { return monitor.m_nEchoes == 1; });
                // What the URL worker's handler and the user-interface thread call meanwhile.
                auto calls = std::async(std::launch::async,
                                        [&]
                                        {
                                            monitor.SetHost("127.0.0.1");
                                            monitor.SetInterval(2000);
                                            monitor.SetRepeat(1);
                                            monitor.Trigger();
                                            monitor.Pause();
                                            monitor.Trigger();
                                            monitor.Wake();
                                            (void)monitor.GetHost();
                                            (void)monitor.GetInterval();
                                            (void)monitor.IsSuspended();
                                        });
                bCallsReturned = calls.wait_for(10s) == std::future_status::ready;
                auto stopped = std::async(std::launch::async, [&] { monitor.Stop(); });
                bStopReturned = stopped.wait_for(10s) == std::future_status::ready;
                nEndedBeforeStop = monitor.m_nEchoesEnded - 1; // Stop's cancel ends the one
                stopped.wait();
                calls.wait();
                nCode = monitor.GetLastErrorCode();
            });
        if (!strSkip.empty())
            GTEST_SKIP() << strSkip;
        ASSERT_TRUE(strSetup.empty()) << strSetup;
        if (nCode == static_cast<int32_t>(CIcmpEcho::kNoEchoFacility))
            GTEST_SKIP() << "no ICMP socket permitted";
        ASSERT_TRUE(bInFlight) << "the echo never got under way";
        EXPECT_TRUE(bCallsReturned) << "the calls waited for the echo";
        EXPECT_TRUE(bStopReturned) << "Stop waited for the echo";
        EXPECT_EQ(nEndedBeforeStop, 0) << "an echo ended before Stop";
        EXPECT_EQ(nCode, static_cast<int32_t>(CIcmpEcho::kEchoCancelled));
        EXPECT_EQ(reports.Count(), 0u);
    }
}
