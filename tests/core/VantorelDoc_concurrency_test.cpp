#include "core/VantorelDoc.h"

#include "icmp/IcmpMonitor.h"
#include "probe/UrlMonitor.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/core/ScriptedHttpServer.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <random>

namespace
{

class VantorelDocConcurrencyTest : public DocumentFixture
{
};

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
