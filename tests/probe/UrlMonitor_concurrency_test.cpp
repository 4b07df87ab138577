#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/probe/UrlMonitorTestSupport.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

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

struct CShown
{
    std::string url, body, time, retrieval, status, length, errorText, errorCode;
};

// Every call the user-interface thread makes on the monitor (refresh, dialogs, Send, Disable),
// on a thread of its own; returns what the refresh showed.
std::future<CShown> CallAsTheUserInterface(CUrlMonitor& monitor, const std::string& strNewUrl)
{
    return std::async(std::launch::async,
                      [&monitor, strNewUrl]
                      {
                          CShown shown;
                          monitor.FormatResults(shown.url, shown.body, shown.time, shown.retrieval,
                                                shown.status, shown.length, shown.errorText,
                                                shown.errorCode, true, true);
                          (void)monitor.GetHost();
                          const bool bWasSuspended = monitor.IsSuspended() != 0;
                          monitor.RequestSuspend();
                          CProxySettings proxy;
                          monitor.GetProxySettings(proxy);
                          monitor.SetProxySettings(proxy);
                          CSessionParameters params;
                          monitor.GetSessionParameters(params);
                          params.m_nConnectTimeout = 4321;
                          monitor.SetSessionParameters(params);
                          monitor.SetUserAgentText("Agent-Two");
                          monitor.SetPeriod(0);
                          monitor.SetUrl(CUrlParts(strNewUrl));
                          monitor.SetCredentials("user", "secret");
                          if (!bWasSuspended)
                              monitor.Resume();
                          monitor.WakeUp();
                          return shown;
                      });
}

// A monitor that fetches back to back from strUrl and reports to log.
void StartMonitor(CUrlMonitor& monitor, COutcomeLog& log, const std::string& strUrl)
{
    monitor.RequestSuspend();
    ASSERT_TRUE(WaitParked(monitor));
    monitor.SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
    monitor.SetPeriod(0);
    monitor.SetUrl(CUrlParts(strUrl));
    monitor.Resume();
}
} // namespace

TEST(UrlMonitorConcurrency, SettingsGivenDuringAFetchWaitForNothingAndActFromTheNextFetch)
{
    CHeldReplyServer server(1);
    COutcomeLog log;
    CUrlMonitor monitor;
    monitor.SetUserAgentText("Agent-One");
    StartMonitor(monitor, log, server.Url("/old"));
    ASSERT_TRUE(WaitUntil([&] { return server.Holding(); })) << "the second fetch never came";

    auto ui = CallAsTheUserInterface(monitor, server.Url("/new"));
    const bool bReturned = ui.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const bool bAnsweredFirst = server.Answered();
    server.Release();
    const CShown shown = ui.get();
    EXPECT_TRUE(bReturned) << "the calls waited for the fetch";
    EXPECT_FALSE(bAnsweredFirst);
    // The refresh shows the last completed fetch, whole.
    EXPECT_EQ(shown.url, "http://127.0.0.1/old");
    EXPECT_EQ(shown.body, "reply1");
    EXPECT_EQ(shown.status, "200");
    EXPECT_EQ(shown.length, "6");
    EXPECT_EQ(shown.errorCode, "0");

    // The held fetch ends with the settings it began with; the next one has the new ones.
    const auto seen = log.WaitFor(3);
    monitor.Stop();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1].strUrl, "http://127.0.0.1/old");
    EXPECT_EQ(seen[1].strBody, "reply2");
    EXPECT_EQ(seen[2].strUrl, "http://127.0.0.1/new");
    const auto received = server.Raw().Received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[1].rfind("GET /old HTTP/1.1", 0), 0u);
    EXPECT_EQ(received[1].find("Authorization"), std::string::npos);
    EXPECT_NE(received[1].find("User-Agent: Agent-One\r\n"), std::string::npos);
    EXPECT_EQ(received[2].rfind("GET /new HTTP/1.1", 0), 0u);
    EXPECT_NE(received[2].find("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos);
    EXPECT_NE(received[2].find("User-Agent: Agent-Two\r\n"), std::string::npos);
    CSessionParameters params;
    monitor.GetSessionParameters(params);
    EXPECT_EQ(params.m_nConnectTimeout, 4321);
}

// The calls of the user-interface thread, then Stop, while the fetch cannot end by itself:
// each must return while the server still holds its answer or the name server stays silent.
TEST(UrlMonitorConcurrency, UserInterfaceCallsAndStopReturnWhileAFetchOrALookupHangs)
{
    struct CCase
    {
        const char* pszName;
        bool bLookup;
    };
    for (const CCase& row : {CCase{"held reply", false}, CCase{"silent name server", true}})
    {
        SCOPED_TRACE(row.pszName);
        bool bCallsReturned = false, bStopReturned = false, bAnswered = false;
        size_t nOutcomes = 0;
        const auto body = [&](const std::string& strUrl, const std::function<bool()>& fnInFlight,
                              const std::function<bool()>& fnAnswered)
        {
            COutcomeLog log;
            auto pMonitor = std::make_unique<CUrlMonitor>();
            StartMonitor(*pMonitor, log, strUrl);
            ASSERT_TRUE(fnInFlight()) << "the fetch never got under way";
            const size_t nBefore = log.Count();
            auto ui = CallAsTheUserInterface(*pMonitor, strUrl);
            bCallsReturned = ui.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            auto stopped = std::async(std::launch::async, [&] { pMonitor->Stop(); });
            bStopReturned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            bAnswered = fnAnswered();
            nOutcomes = log.Count() - nBefore;
        };
        if (!row.bLookup)
        {
            CHeldReplyServer server(0);
            body(
                server.Url("/"), [&] { return WaitUntil([&] { return server.Holding(); }); },
                [&] { return server.Answered(); });
            server.Release();
        }
        else
        {
            const CSilentResolverRun run = FetchRunWithSilentResolver(
                [&](CFetchSilentResolver& resolver)
                {
                    body(
                        "http://hang.invalid/", [&] { return resolver.WaitForQuery(5000); },
                        [] { return false; });
                });
            if (!run.strSkip.empty())
                GTEST_SKIP() << run.strSkip;
            ASSERT_TRUE(run.strSetupError.empty()) << run.strSetupError;
        }
        EXPECT_TRUE(bCallsReturned) << "the calls waited for the fetch";
        EXPECT_TRUE(bStopReturned) << "Stop waited for the fetch";
        EXPECT_FALSE(bAnswered);
        EXPECT_EQ(nOutcomes, 0u) << "a fetch cut short was reported";
    }
}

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
