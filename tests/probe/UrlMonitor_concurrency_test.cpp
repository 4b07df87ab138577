#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/probe/UrlMonitorTestSupport.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
CUrlMonitor* g_pMonitor = nullptr;

// What the document's handler does from the worker: call back into the monitor.
void CallBackIntoTheMonitor()
{
    g_pMonitor->GetHost();
    g_pMonitor->SetPeriod(0);
    g_pMonitor->ClearCredentials();
}
} // namespace

TEST(UrlMonitorConcurrency, SettersAndFormatResultsRaceTheWorkerSafely)
{
    CFetchHttpServer server;
    server.Server().Get(R"(/p\d+)", [](const httplib::Request& req, httplib::Response& res)
                        { res.set_content("<br>" + req.path, "text/html"); });
    server.Start();
    COutcomeLog log;
    log.m_pfnExtra = &CallBackIntoTheMonitor;
    CUrlMonitor monitor;
    g_pMonitor = &monitor;
    monitor.RequestSuspend();
    monitor.SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
    monitor.SetPeriod(0);
    monitor.SetUrl(CUrlParts(server.Url("/p0")));
    monitor.Resume();

    std::atomic<bool> bDone{false};
    auto ui =
        std::async(std::launch::async,
                   [&]
                   {
                       int n = 0;
                       while (!bDone && n < 100000)
                       {
                           std::string url, body, time, retrieval, status, length, errorText,
                               errorCode;
                           monitor.FormatResults(url, body, time, retrieval, status, length,
                                                 errorText, errorCode, true, true);
                           if (++n % 10 == 0)
                           {
                               monitor.SetUrl(CUrlParts(server.Url("/p" + std::to_string(n % 7))));
                               CProxySettings proxy;
                               monitor.GetProxySettings(proxy);
                               monitor.SetProxySettings(proxy);
                               CSessionParameters params;
                               monitor.GetSessionParameters(params);
                               monitor.SetSessionParameters(params);
                               monitor.SetCredentials("u", "p");
                               monitor.IsSuspended();
                               monitor.WakeUp();
                           }
                       }
                   });
    log.WaitFor(50);
    bDone = true;
    ui.get();
    monitor.Stop();
    auto seen = log.WaitFor(0);
    ASSERT_GE(seen.size(), 50u);
    for (const CSeenOutcome& outcome : seen)
    {
        EXPECT_EQ(outcome.nStatus, 200);
        EXPECT_FALSE(outcome.errorText.has_value());
    }
    g_pMonitor = nullptr;
}

TEST(UrlMonitorConcurrency, StopWhileFetchesHangAndSuspendRequestsComeIn)
{
    CFetchRawServer silent(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            s.Silence(30000);
        });
    for (int round = 0; round < 3; ++round)
    {
        COutcomeLog log;
        auto pMonitor = std::make_unique<CUrlMonitor>();
        pMonitor->RequestSuspend();
        // The unconfigured start-up cycle may still be running: only a parked monitor is sure
        // to report nothing of it to the handler registered next.
        ASSERT_TRUE(WaitParked(*pMonitor));
        pMonitor->SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
        pMonitor->SetUrl(CUrlParts(silent.Url("/")));
        pMonitor->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        auto other = std::async(std::launch::async,
                                [&]
                                {
                                    pMonitor->RequestSuspend();
                                    pMonitor->Resume();
                                    pMonitor->WakeUp();
                                });
        auto stopped = std::async(std::launch::async, [&] { pMonitor->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        other.get();
        pMonitor.reset();
        EXPECT_EQ(log.Count(), 0u);
    }
}
