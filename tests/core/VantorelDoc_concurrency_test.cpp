#include "core/VantorelDoc.h"

#include "icmp/IcmpMonitor.h"
#include "probe/UrlMonitor.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/probe/UrlMonitorTestSupport.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScriptedHttpServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace
{

class VantorelDocConcurrencyTest : public DocumentFixture
{
};

// Everything the user-interface thread does with the document and its monitors: the refresh
// on both messages, Send, Disable, the alert toggles, the four settings commands with the
// monitor-quiet protocol, and last the close.
void UseEverythingThenClose(CVantorelDoc& doc, const std::string& strSendUrl)
{
    CUrlMonitor& monitor = *doc.GetUrlMonitor();
    std::string url, body, time, retrieval, status, length, errorText, errorCode, user, password;
    monitor.FormatResults(url, body, time, retrieval, status, length, errorText, errorCode, true,
                          true);
    doc.GetTarget(url, user, password);
    (void)doc.GetSuccessCount();
    (void)doc.IsDisabled();
    (void)doc.GetPingText();
    doc.ToggleSoundAlertOnSuccess();
    doc.ToggleFullAlertOnSuccess();
    (void)doc.IsSoundAlertOnSuccess();
    (void)doc.IsFullAlertOnError();

    const bool bQuiet = !monitor.IsSuspended();
    if (bQuiet)
        monitor.RequestSuspend();
    CProxySettings proxy;
    monitor.GetProxySettings(proxy);
    proxy.m_strProxy = "127.0.0.1:9";
    monitor.SetProxySettings(proxy);
    CSessionParameters params;
    monitor.GetSessionParameters(params);
    params.m_nConnectTimeout = 4321;
    monitor.SetSessionParameters(params);
    std::string strAgent, strCustom;
    int32_t nKind = 0;
    doc.GetUserAgent(strAgent, strCustom, nKind);
    doc.SetUserAgent("Agent-Two", "Agent-Two", UA_CUSTOM);
    if (bQuiet)
        monitor.Resume();
    int32_t v[7];
    doc.GetOptions(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    doc.SetOptions(v[0], v[1], v[2] + 1, v[3], v[4], v[5], v[6]);

    doc.SetDisabled(1);
    doc.SetDisabled(0);
    doc.StopPinging();
    doc.SetTarget(strSendUrl, "user", "secret", 1);
    monitor.Resume();
    monitor.WakeUp();
    doc.OnCloseDocument();
}

// The user-interface thread of the test: runs fnBody on a document built there and reports
// whether it came back within a bound far beyond any local call (the network never answers).
template <typename Body> bool RunsWithoutWaiting(Body fnBody)
{
    auto run = std::async(std::launch::async, fnBody);
    const bool bReturned = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return bReturned;
}

TEST_F(VantorelDocConcurrencyTest, UserInterfaceCallsAndCloseNeverWaitForTheNetwork)
{
    struct CCase
    {
        const char* pszName;
        enum
        {
            HELD_REPLY,
            SILENT_NAME_SERVER,
            BACK_TO_BACK
        } nKind;
    };
    const CCase cases[] = {{"held reply", CCase::HELD_REPLY},
                           {"silent name server", CCase::SILENT_NAME_SERVER},
                           {"interval 0 against a fast server", CCase::BACK_TO_BACK}};
    for (const CCase& row : cases)
    {
        SCOPED_TRACE(row.pszName);
        std::filesystem::remove(SettingsFile());
        bool bReturned = false;
        bool bAnsweredMeanwhile = false;
        std::string strSetup;
        // A document that fetches strUrl from the start, once fnInFlight says the network
        // holds it, goes through everything and closes.
        const auto body = [&](const std::string& strUrl, const std::function<bool()>& fnInFlight,
                              const std::function<bool()>& fnAnswered)
        {
            WriteSettings({{"StartPingFlag", "1"},
                           {"URL", strUrl},
                           {"URLPingInterval", row.nKind == CCase::BACK_TO_BACK ? "0" : "1"},
                           {"ICMPPingInterval", "1"},
                           {"LogSuccessFlag", "1"},
                           {"LogErrorFlag", "1"}});
            bReturned = RunsWithoutWaiting(
                [&]
                {
                    CRecordingView view;
                    CVantorelDoc doc;
                    doc.AttachView(&view);
                    if (!fnInFlight())
                    {
                        strSetup = "the fetch never got under way";
                        doc.OnCloseDocument();
                        return;
                    }
                    UseEverythingThenClose(doc, strUrl);
                    doc.DetachView(&view);
                });
            bAnsweredMeanwhile = fnAnswered();
        };
        if (row.nKind == CCase::HELD_REPLY)
        {
            CHeldReplyServer server(0);
            body(
                server.Url("/"), [&] { return WaitUntil([&] { return server.Holding(); }); },
                [&] { return server.Answered(); });
            server.Release();
        }
        else if (row.nKind == CCase::BACK_TO_BACK)
        {
            CScriptedHttpServer server;
            body(
                server.Url("/"), [&] { return WaitUntil([&] { return server.Requests() > 50; }); },
                [] { return false; });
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
            strSetup = run.strSetupError;
        }
        ASSERT_TRUE(strSetup.empty()) << strSetup;
        EXPECT_TRUE(bReturned) << "a call or the close waited for the network";
        EXPECT_FALSE(bAnsweredMeanwhile);
        // Saved, with what the commands handed over while the fetch was under way.
        const std::string strSettings = ReadWholeFile(SettingsFile());
        EXPECT_NE(strSettings.find("ConnectTimeout=4321"), std::string::npos) << strSettings;
        EXPECT_NE(strSettings.find("Proxy=127.0.0.1:9"), std::string::npos) << strSettings;
        EXPECT_NE(strSettings.find("UserAgent=Agent-Two"), std::string::npos) << strSettings;
    }
}

// The URL outcome handler hands the host to the ICMP monitor: while an echo waits out its
// time-out, failed fetches must go on being reported, and the close must not wait for it.
TEST_F(VantorelDocConcurrencyTest, UrlResultsAndCloseDoNotWaitForAnEchoThatTimesOut)
{
    const std::string strRefused = "http://127.0.0.1:" + std::to_string(FetchClosedPort()) + "/";
    WriteSettings({{"StartPingFlag", "1"},
                   {"URL", strRefused},
                   {"URLPingInterval", "0"},
                   {"ICMPPingInterval", "1"},
                   {"LogErrorFlag", "1"}});
    int nResultsBeforeFirstEcho = 0;
    std::string strPingTextAfterClose = "not run";
    bool bReturned = false;
    CNetNamespace::COptions options;
    options.bIgnoreEcho = true;
    const std::string strSkip = CNetNamespace::Run(
        options,
        [&]
        {
            bReturned = RunsWithoutWaiting(
                [&]
                {
                    CRecordingView view;
                    CVantorelDoc doc;
                    doc.AttachView(&view);
                    // The first echo goes out with the first failure and ends only after 5 s.
                    WaitUntil(
                        [&]
                        { return view.Count(WM_URL_RESULT) >= 5 || !doc.GetPingText().empty(); });
                    if (doc.GetPingText().empty())
                        nResultsBeforeFirstEcho = view.Count(WM_URL_RESULT);
                    std::string url, body, time, retrieval, status, length, errorText, errorCode;
                    doc.GetUrlMonitor()->FormatResults(url, body, time, retrieval, status, length,
                                                       errorText, errorCode, true, true);
                    doc.DetachView(&view);
                    doc.OnCloseDocument();
                    strPingTextAfterClose = doc.GetPingText();
                });
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_TRUE(bReturned);
    EXPECT_GE(nResultsBeforeFirstEcho, 5) << "failed fetches waited for the echo";
    EXPECT_EQ(strPingTextAfterClose, "") << "the close waited for the echo to end";
    EXPECT_NE(ReadWholeFile(SettingsFile()).find("URLPingInterval=0"), std::string::npos);
}

TEST_F(VantorelDocConcurrencyTest, RandomUserActionsWhileBothMonitorsRun)
{
    CScriptedHttpServer server;
    WriteSettings({{"StartPingFlag", "1"},
                   {"URL", server.Url("/a")},
                   {"URLPingInterval", "0"},
                   {"ICMPPingInterval", "1"},
                   {"LogSuccessFlag", "1"},
                   {"LogErrorFlag", "1"}});

    // The user-interface thread of this test: the document is built, driven and closed here.
    // A watchdog turns a deadlock into a failure instead of a hang.
    auto run = std::async(
        std::launch::async,
        [&]
        {
            CRecordingView view;
            CVantorelDoc doc;
            doc.AttachView(&view);
            std::mt19937 random(12345);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            int nActions = 0;
            while (std::chrono::steady_clock::now() < deadline && nActions < 200000)
            {
                ++nActions;
                std::string strUrl, strUser, strPassword;
                int32_t values[7];
                switch (random() % 10)
                {
                case 0:
                    doc.SetTarget(server.Url(random() % 2 ? "/a" : "/b"), "user", "pw", 1);
                    doc.GetUrlMonitor()->Resume();
                    doc.GetUrlMonitor()->WakeUp();
                    break;
                case 1:
                    doc.SetOptions(0, 1, static_cast<int32_t>(random() % 2),
                                   static_cast<int32_t>(random() % 2), random() % 2, random() % 2,
                                   0);
                    break;
                case 2:
                    doc.SetDisabled(static_cast<int32_t>(random() % 2));
                    break;
                case 3:
                    doc.StopPinging();
                    break;
                case 4:
                    server.SetStatus(random() % 2 ? 200 : 404);
                    break;
                case 5:
                    doc.GetTarget(strUrl, strUser, strPassword);
                    doc.GetOptions(values[0], values[1], values[2], values[3], values[4], values[5],
                                   values[6]);
                    break;
                case 6:
                    (void)doc.GetPingText();
                    (void)doc.GetSuccessCount();
                    (void)doc.IsDisabled();
                    break;
                case 7:
                    doc.PostToViews(WM_URL_RESULT);
                    doc.ToggleSoundAlertOnError();
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    break;
                }
            }
            doc.SetDisabled(0);
            doc.DetachView(&view);
            doc.OnCloseDocument();
            return std::make_pair(nActions, view.Messages().size());
        });

    if (run.wait_for(std::chrono::seconds(90)) != std::future_status::ready)
    {
        std::cerr << "the document deadlocked\n";
        std::abort();
    }
    const auto [nActions, nMessages] = run.get();
    std::cout << nActions << " actions, " << server.Requests() << " fetches, " << nMessages
              << " messages\n";
    EXPECT_GT(nActions, 100);
    EXPECT_GT(server.Requests(), 10);
    EXPECT_GT(nMessages, 0u);
    for (const std::string& strLine : Lines(LogText()))
        EXPECT_TRUE(strLine.size() >= 2 && strLine.compare(strLine.size() - 2, 2, "\r\n") == 0)
            << strLine;
}

} // namespace
