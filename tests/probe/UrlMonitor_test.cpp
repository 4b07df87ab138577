#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "probe/UserAgentText.h"
#include "tests/probe/UrlMonitorTestSupport.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace
{
// A monitor that runs one cycle per Resume and reports to its own log.
class UrlMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_monitor.RequestSuspend();
        m_monitor.SetOutcomeCallback(&COutcomeLog::Handler, m_log.Index());
        m_monitor.SetRepeat(0);
        ASSERT_TRUE(WaitParked(m_monitor));
    }

    // Hands over the address, runs one cycle and returns its outcome.
    CSeenOutcome Cycle(const std::string& strUrl)
    {
        CUrlParts parts(strUrl);
        EXPECT_EQ(parts.m_nErrorCode, 0u) << strUrl;
        m_monitor.SetUrl(parts);
        return Cycle();
    }
    CSeenOutcome Cycle()
    {
        const size_t n = m_log.Count();
        m_monitor.Resume();
        auto seen = m_log.WaitFor(n + 1);
        EXPECT_TRUE(WaitParked(m_monitor));
        EXPECT_EQ(seen.size(), n + 1);
        return seen.empty() ? CSeenOutcome() : seen.back();
    }

    struct CFormatted
    {
        std::string url, body, time, retrieval, status, length, errorText, errorCode;
    };
    CFormatted Format()
    {
        CFormatted f;
        m_monitor.FormatResults(f.url, f.body, f.time, f.retrieval, f.status, f.length, f.errorText,
                                f.errorCode, true, true);
        return f;
    }

    COutcomeLog m_log;
    CUrlMonitor m_monitor;
};
} // namespace

TEST_F(UrlMonitorTest, ReportsSuccessWithoutTextAndErrorsWithTheirNameAndNumber)
{
    CFetchHttpServer server;
    server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("fine", "text/html"); });
    server.Start();

    CSeenOutcome ok = Cycle(server.Url("/ok"));
    EXPECT_TRUE(ok.bRecord);
    EXPECT_EQ(ok.nStatus, 200);
    EXPECT_EQ(ok.strBody, "fine");
    EXPECT_FALSE(ok.errorText.has_value());

    CSeenOutcome missing = Cycle(server.Url("/missing"));
    ASSERT_TRUE(missing.errorText.has_value());
    EXPECT_EQ(*missing.errorText, "HTTP_STATUS_NOT_FOUND : 404");
    EXPECT_EQ(missing.nStatus, 404);
    EXPECT_EQ(missing.strUrl, "http://127.0.0.1/missing");
    CFormatted f = Format();
    EXPECT_EQ(f.status, "404");
    EXPECT_EQ(f.errorText, "HTTP_STATUS_NOT_FOUND");
    EXPECT_EQ(f.errorCode, "404");
    EXPECT_EQ(f.url, "http://127.0.0.1/missing");

    CSeenOutcome refused = Cycle("http://127.0.0.1:" + std::to_string(FetchClosedPort()) + "/");
    ASSERT_TRUE(refused.errorText.has_value());
    EXPECT_EQ(*refused.errorText, "ERROR_INTERNET_CANNOT_CONNECT : 12029");
    EXPECT_EQ(refused.nStatus, 12029);
}

// The handler's record and text and the shared outcome are one cycle's: the same numbers, the
// error text once, the record's status holding the error number, and one value for every reader.
TEST_F(UrlMonitorTest, TheSharedOutcomeIsTheCyclesOwnValue)
{
    CFetchHttpServer server;
    server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("fine", "text/html"); });
    server.Start();
    const struct
    {
        std::string strUrl;
        int32_t nStatus;    // the outcome's HTTP status
        int32_t nErrorCode; // 0: none
        bool bUp;
    } cases[] = {
        {server.Url("/ok"), 200, 0, true},
        {server.Url("/missing"), 404, 404, false},
        {"http://127.0.0.1:" + std::to_string(FetchClosedPort()) + "/", 0, 12029, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strUrl);
        const CSeenOutcome seen = Cycle(c.strUrl);
        const std::shared_ptr<const CUrlOutcome> pOutcome = m_monitor.GetOutcome();
        ASSERT_TRUE(pOutcome);
        EXPECT_EQ(m_monitor.GetOutcome(), pOutcome);
        EXPECT_EQ(pOutcome->IsUp(), c.bUp);
        EXPECT_EQ(pOutcome->Status(), c.nStatus);
        EXPECT_EQ(pOutcome->ErrorCode(), c.nErrorCode);
        EXPECT_EQ(seen.nStatus, c.nErrorCode ? c.nErrorCode : c.nStatus);
        EXPECT_EQ(seen.strBody, pOutcome->Body());
        if (c.bUp)
        {
            // One body for the handler's record and the kept outcome.
            EXPECT_EQ(pOutcome->Body(), "fine");
            EXPECT_EQ(seen.pBodyBytes, pOutcome->Body().data());
        }
        EXPECT_EQ(seen.errorText.value_or(""), pOutcome->ErrorText());
        EXPECT_GT(pOutcome->TimeMs(), 0);
        EXPECT_GE(pOutcome->TimeMs() / 1000, pOutcome->TimeStamp());
    }
}

TEST_F(UrlMonitorTest, CyclesThatMakeNoRequestAreErrors)
{
    CFetchHttpServer server;
    server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("fine", "text/html"); });
    server.Start();
    ASSERT_EQ(Cycle(server.Url("/ok")).nStatus, 200);

    CSeenOutcome ftp = Cycle("ftp://127.0.0.1/file.txt");
    EXPECT_TRUE(ftp.bRecord);
    EXPECT_EQ(ftp.nStatus, 12006);
    ASSERT_TRUE(ftp.errorText.has_value());
    EXPECT_EQ(*ftp.errorText, "ERROR_INTERNET_UNRECOGNIZED_SCHEME : 12006");
    CFormatted f = Format();
    EXPECT_EQ(f.status, "0") << "no response came, so there is no status";
    EXPECT_EQ(f.errorText, "ERROR_INTERNET_UNRECOGNIZED_SCHEME");
    EXPECT_EQ(f.errorCode, "12006");
    EXPECT_EQ(f.url, "ftp://127.0.0.1/file.txt");
    EXPECT_EQ(f.body, "") << "not the previous address's result";

    // Back to the server's address, then one with an empty host: the old connection must not
    // answer for it.
    ASSERT_EQ(Cycle("http://127.0.0.1:" + std::to_string(server.Port()) + "/ok").nStatus, 200);
    const size_t nRequests = server.RequestCount();
    CSeenOutcome empty = Cycle("http:///ok");
    ASSERT_TRUE(empty.errorText.has_value());
    EXPECT_EQ(*empty.errorText, "ERROR_INTERNET_INVALID_URL : 12005");
    EXPECT_EQ(empty.nStatus, 12005);
    EXPECT_EQ(server.RequestCount(), nRequests);
    f = Format();
    EXPECT_EQ(f.errorCode, "12005");
    EXPECT_EQ(f.status, "0");
}

TEST_F(UrlMonitorTest, CredentialsGoWithTheirAddressAndANewAddressDropsThem)
{
    CFetchHttpServer server;
    server.Server().Get(R"(/\w)", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("x", "text/html"); });
    server.Start();
    m_monitor.SetUrl(CUrlParts(server.Url("/a")));
    m_monitor.SetCredentials("user", "secret"); // given before the session is opened
    ASSERT_EQ(Cycle().nStatus, 200);
    ASSERT_EQ(Cycle(server.Url("/b")).nStatus, 200);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_FALSE(requests[1].Has("Authorization")) << "credentials outlived their address";
}

TEST_F(UrlMonitorTest, PathChangeKeepsTheConnectionAndPortChangeRebuildsIt)
{
    CFetchRawServer first(KeepAliveScript);
    CFetchRawServer second(KeepAliveScript);
    const std::string base = "http://127.0.0.1:";
    ASSERT_EQ(Cycle(base + std::to_string(first.Port()) + "/a").nStatus, 200);
    ASSERT_EQ(Cycle(base + std::to_string(first.Port()) + "/b").nStatus, 200);
    EXPECT_EQ(first.ConnectionCount(), 1);
    auto received = first.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].rfind("GET /b HTTP/1.1", 0), 0u);

    ASSERT_EQ(Cycle(base + std::to_string(second.Port()) + "/c").nStatus, 200);
    EXPECT_EQ(second.Received().size(), 1u);
    EXPECT_EQ(first.Received().size(), 2u);
}

TEST_F(UrlMonitorTest, ProxySettingsGivenAgainOnlyRenewTheCredentials)
{
    CFetchRawServer proxy(KeepAliveScript);
    CProxySettings settings;
    settings.m_bUseProxy = 1;
    settings.m_strProxy = "127.0.0.1:" + std::to_string(proxy.Port());
    settings.m_strProxyUserName = "pu";
    settings.m_strProxyPassword = "one";
    m_monitor.SetProxySettings(settings);
    ASSERT_EQ(Cycle("http://origin.invalid/x").nStatus, 200);

    settings.m_strProxyPassword = "two";
    m_monitor.SetProxySettings(settings);
    ASSERT_EQ(Cycle().nStatus, 200);
    m_monitor.SetProxySettings(settings); // unchanged
    ASSERT_EQ(Cycle().nStatus, 200);

    CProxySettings back;
    m_monitor.GetProxySettings(back);
    EXPECT_EQ(back, settings);
    EXPECT_EQ(proxy.ConnectionCount(), 1) << "the session was rebuilt";
    auto received = proxy.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NE(received[0].find("Proxy-Authorization: Basic cHU6b25l\r\n"), std::string::npos);
    EXPECT_NE(received[1].find("Proxy-Authorization: Basic cHU6dHdv\r\n"), std::string::npos);
    EXPECT_NE(received[2].find("Proxy-Authorization: Basic cHU6dHdv\r\n"), std::string::npos);
    EXPECT_EQ(received[2].rfind("GET http://origin.invalid/x HTTP/1.1", 0), 0u);
}

TEST_F(UrlMonitorTest, ANewUserAgentActsFromTheNextFetchAlsoThroughAnUnchangedProxy)
{
    CFetchRawServer proxy(KeepAliveScript);
    CProxySettings settings;
    settings.m_bUseProxy = 1;
    settings.m_strProxy = "127.0.0.1:" + std::to_string(proxy.Port());
    m_monitor.SetProxySettings(settings);
    m_monitor.SetUserAgentText("Agent-One");
    ASSERT_EQ(Cycle("http://origin.invalid/x").nStatus, 200);
    m_monitor.SetUserAgentText("Agent-Two");
    ASSERT_EQ(Cycle().nStatus, 200);
    auto received = proxy.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].find("User-Agent: Agent-One\r\n"), std::string::npos);
    EXPECT_NE(received[1].find("User-Agent: Agent-Two\r\n"), std::string::npos);
}

TEST_F(UrlMonitorTest, AProxySwitchedOffAndOnAgainIsUsedAgain)
{
    CFetchRawServer proxy(KeepAliveScript);
    CFetchHttpServer origin;
    origin.Server().Get("/x", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("direct", "text/html"); });
    origin.Start();
    CProxySettings settings;
    settings.m_bUseProxy = 1;
    settings.m_strProxy = "127.0.0.1:" + std::to_string(proxy.Port());
    m_monitor.SetProxySettings(settings);
    ASSERT_EQ(Cycle(origin.Url("/x")).strBody, "ok");
    settings.m_bUseProxy = 0;
    m_monitor.SetProxySettings(settings);
    ASSERT_EQ(Cycle().strBody, "direct");
    settings.m_bUseProxy = 1; // the same address as before
    m_monitor.SetProxySettings(settings);
    EXPECT_EQ(Cycle().strBody, "ok");
    EXPECT_EQ(proxy.Received().size(), 2u);
    EXPECT_EQ(origin.RequestCount(), 1u);
}

TEST_F(UrlMonitorTest, SessionParametersRaiseRetryCountsToOne)
{
    CSessionParameters params;
    params.m_nConnectRetries = 0;
    params.m_nFileGetRetries = -5;
    params.m_nConnectTimeout = 4000;
    m_monitor.SetSessionParameters(params);
    CSessionParameters back;
    m_monitor.GetSessionParameters(back);
    EXPECT_EQ(back.m_nConnectRetries, 1);
    EXPECT_EQ(back.m_nFileGetRetries, 1);
    EXPECT_EQ(back.m_nConnectTimeout, 4000);
}

TEST_F(UrlMonitorTest, FormatResultsBeforeAnyFetchAndTheBodyNormalisations)
{
    CFormatted before = Format();
    EXPECT_EQ(before.retrieval, "0.00");
    EXPECT_EQ(before.status, "0");
    EXPECT_EQ(before.length, "0");
    EXPECT_EQ(before.body, "");
    EXPECT_EQ(before.errorText, "");
    EXPECT_EQ(before.errorCode, "0");

    CFetchHttpServer server;
    server.Server().Get("/lf", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("a\nb<br>c<BR>d", "text/html"); });
    server.Server().Get("/crlf", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("a\r\nb<br>\r\nc", "text/html"); });
    server.Start();
    ASSERT_EQ(Cycle(server.Url("/lf")).nStatus, 200);
    CFormatted lf = Format();
    EXPECT_EQ(lf.body, "a\r\nb<br>\r\nc<BR>d");
    EXPECT_EQ(lf.length, "13");
    EXPECT_EQ(lf.status, "200");
    EXPECT_EQ(lf.time.size(), 8u);
    EXPECT_EQ(lf.retrieval.find('.'), lf.retrieval.size() - 3) << lf.retrieval;
    ASSERT_EQ(Cycle(server.Url("/crlf")).nStatus, 200);
    EXPECT_EQ(Format().body, "a\r\nb<br>\r\nc");
    std::string url, body, time, retrieval, status, length, errorText, errorCode;
    m_monitor.FormatResults(url, body, time, retrieval, status, length, errorText, errorCode, false,
                            false);
    EXPECT_EQ(body, "a\r\nb<br>\r\nc");
    // A display may take only the beginning, and learns the whole length beside it.
    size_t nWhole = 0;
    m_monitor.FormatResults(url, body, time, retrieval, status, length, errorText, errorCode, false,
                            false, 4, &nWhole);
    EXPECT_EQ(body, "a\r\nb");
    EXPECT_EQ(nWhole, 11u);
}

TEST(UrlMonitor, PeriodSpacesCyclesAndWakeUpCutsTheWaitShort)
{
    CFetchHttpServer server;
    server.Server().Get("/", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("x", "text/html"); });
    server.Start();
    COutcomeLog log;
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    ASSERT_TRUE(WaitParked(monitor)); // no start-up outcome reaches the log
    monitor.SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
    monitor.SetPeriod(60000);
    monitor.SetUrl(CUrlParts(server.Url("/")));
    // A wake-up is not remembered: it is repeated until the worker, which may not have begun
    // its wait yet, has left it with the n-th outcome; then no more are given.
    const auto wakeUntil = [&](size_t n)
    {
        for (int i = 0; i < 100 && log.Count() < n; ++i)
        {
            monitor.WakeUp();
            log.WaitFor(n, std::chrono::milliseconds(100));
        }
        return log.Count();
    };
    monitor.Resume();
    ASSERT_EQ(log.WaitFor(1).size(), 1u);
    EXPECT_EQ(log.WaitFor(2, std::chrono::milliseconds(300)).size(), 1u) << "no wait";
    ASSERT_EQ(wakeUntil(2), 2u);
    monitor.SetPeriod(0);
    ASSERT_GE(wakeUntil(3), 3u);
    EXPECT_GE(log.WaitFor(6).size(), 6u) << "period 0: cycles follow each other";
    monitor.Stop();
}

TEST(UrlMonitor, WithoutAnAddressCyclesReportNothingAndPark)
{
    COutcomeLog log;
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    ASSERT_TRUE(WaitParked(monitor));
    monitor.SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
    monitor.SetPeriod(0);
    // Each Resume runs a cycle at once; without an address it must park again of itself.
    for (int i = 0; i < 3; ++i)
    {
        monitor.Resume();
        ASSERT_TRUE(WaitUntil([&] { return monitor.IsSuspended() || log.Count() > 0; }));
        EXPECT_EQ(log.Count(), 0u);
        EXPECT_TRUE(monitor.IsSuspended());
    }
    monitor.Stop();
}

TEST(UrlMonitor, StopCutsAFetchInFlightShortAndReportsNothing)
{
    CFetchRawServer silent(
        [](CFetchRawServer& s, int fd)
        {
            s.ReadRequest(fd);
            s.Silence(30000);
        });
    COutcomeLog log;
    auto pMonitor = std::make_unique<CUrlMonitor>();
    pMonitor->RequestSuspend();
    ASSERT_TRUE(WaitParked(*pMonitor)); // no start-up outcome reaches the log
    pMonitor->SetOutcomeCallback(&COutcomeLog::Handler, log.Index());
    pMonitor->SetUrl(CUrlParts(silent.Url("/")));
    pMonitor->Resume();
    for (int i = 0; i < 500 && silent.Received().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent.Received().size(), 1u) << "the fetch is in flight";
    auto stopped = std::async(std::launch::async, [&] { pMonitor->Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    pMonitor.reset();
    EXPECT_EQ(log.Count(), 0u);
}
