#include "icmp/IcmpMonitor.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "icmp/PingResults.h"
#include "tests/icmp/MonitorReports.h"

using namespace std::chrono_literals;

namespace
{
// An echo layer that answers at once and notes when each echo was sent, so nothing but the
// monitor's own spacing holds echoes apart.
class CInstantEchoMonitor : public CIcmpMonitor
{
public:
    ~CInstantEchoMonitor() override { Stop(); }

    uint32_t SendEcho(const char*, CPingResults* pResults) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sends.push_back(std::chrono::steady_clock::now());
        if (pResults)
            pResults->m_nRoundTripTime = 0;
        return 1;
    }

    std::vector<std::chrono::steady_clock::time_point> Sends()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sends;
    }

private:
    std::mutex m_lock;
    std::vector<std::chrono::steady_clock::time_point> m_sends;
};

struct SGapCase
{
    const char* pszName;
    uint32_t nInterval;
    int32_t nRepeat; // applied after the interval; -1 keeps what SetInterval stored
    // What the test does over and over while the echoes go out.
    std::function<void(CIcmpMonitor&)> fnDrive;
};

class IcmpEchoGapTest : public ::testing::TestWithParam<SGapCase>
{
};

// The monitor stamps its echo just before the echo layer does: allow for that call.
constexpr auto kStampSlack = 10ms;
constexpr size_t kEchoesWatched = 4;
} // namespace

TEST_P(IcmpEchoGapTest, EchoesToTheHostAreAtLeastTheLeastGapApart)
{
    const SGapCase& gapCase = GetParam();
    CMonitorReports reports;
    CInstantEchoMonitor monitor;
    reports.Attach(monitor);
    monitor.SetHost("127.0.0.1");
    monitor.SetInterval(gapCase.nInterval);
    if (gapCase.nRepeat >= 0)
        monitor.SetRepeat(gapCase.nRepeat);
    monitor.Trigger();
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            gapCase.fnDrive(monitor);
            return monitor.Sends().size() >= kEchoesWatched;
        },
        10s))
        << "only " << monitor.Sends().size() << " echoes went out";
    monitor.Stop();

    const auto sends = monitor.Sends();
    ASSERT_GE(sends.size(), kEchoesWatched);
    auto leastSeen = sends[1] - sends[0];
    for (size_t i = 2; i < sends.size(); ++i)
        leastSeen = std::min(leastSeen, sends[i] - sends[i - 1]);
    const auto leastGap = std::chrono::milliseconds(CIcmpMonitor::kMinEchoGapMilliseconds);
    EXPECT_GE(leastSeen, leastGap - kStampSlack)
        << sends.size() << " echoes, the closest two "
        << std::chrono::duration_cast<std::chrono::microseconds>(leastSeen).count() << " us apart";
}

INSTANTIATE_TEST_SUITE_P(
    IntervalsAndTriggers, IcmpEchoGapTest,
    ::testing::Values(
        // Both intervals 0 and the address failing: every failed fetch triggers the monitor.
        SGapCase{"TriggersWithoutInterval", 0, -1, [](CIcmpMonitor& m) { m.Trigger(); }},
        SGapCase{"RepeatWithoutInterval", 0, 1, [](CIcmpMonitor&) {}},
        SGapCase{"IntervalBelowTheGap", 1, -1, [](CIcmpMonitor&) {}},
        SGapCase{"WakesDuringALongInterval", 60000, -1, [](CIcmpMonitor& m) { m.Wake(); }},
        SGapCase{"WakesAndTriggersWithoutInterval", 0, 1,
                 [](CIcmpMonitor& m)
                 {
                     m.Wake();
                     m.Trigger();
                 }}),
    [](const ::testing::TestParamInfo<SGapCase>& info) { return info.param.pszName; });

TEST(IcmpEchoGap, StopEndsTheGapWaitAndNothingGoesOutAfter)
{
    CMonitorReports reports;
    CInstantEchoMonitor monitor;
    reports.Attach(monitor);
    monitor.SetHost("127.0.0.1");
    monitor.SetInterval(0);
    monitor.SetRepeat(1); // echoes back to back: the worker spends its time in the gap wait
    monitor.Trigger();
    ASSERT_TRUE(reports.WaitForCount(2));
    auto stopped = std::async(std::launch::async, [&] { monitor.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hung in the gap wait";
    const size_t nSends = monitor.Sends().size();
    monitor.Trigger();
    monitor.Wake();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(monitor.Sends().size(), nSends);
}
