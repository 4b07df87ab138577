#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchRawServer.h"

// The real program on a display and a session bus of its own, driven the way a person would:
// keys through XTEST, termination signals. The window must answer whatever the network does.
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's resident memory in KiB, from /proc; -1 when it is gone.
long ResidentKib(pid_t nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string strName;
    long nKib = -1;
    while (in >> strName)
    {
        if (strName == "VmRSS:")
        {
            in >> nKib;
            break;
        }
        in.ignore(1 << 16, '\n');
    }
    return nKib;
}

class ProgramResponsiveTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({"xwininfo", "xdotool"}); }
};

TEST_F(ProgramResponsiveTest, ProxyKeyDuringAFetchThatHangsOpensTheDialogBeforeTheServerAnswers)
{
    // Holds the request for 6 s, well inside the receive time-out, then answers; at that
    // moment it notes whether the dialog was already on the screen.
    std::atomic<bool> bHeld{false}, bDialog{false}, bAnswered{false};
    std::atomic<int> nDialogBeforeAnswer{-1};
    CFetchRawServer server(
        [&](CFetchRawServer& self, int fd)
        {
            self.ReadRequest(fd);
            bHeld = true;
            self.Silence(6000);
            if (nDialogBeforeAnswer < 0)
                nDialogBeforeAnswer = bDialog ? 1 : 0;
            CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            bAnswered = true;
        });
    WriteSettings("URL=" + server.Url("/held") +
                  "\nStartPingFlag=1\nDataReceiveTimeout=8000\nConnectRetries=1\n");
    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const std::string strId = session.WindowId("vantorel", "Vantorel");
    ASSERT_TRUE(session.WaitFor("the request to reach the server", [&] { return bHeld.load(); }));

    std::this_thread::sleep_for(2s);
    session.Run({"xdotool", "windowfocus", strId});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(session.Run({"xdotool", "key", "ctrl+p"}).exit.nCode, 0);
    const auto pressed = Clock::now();
    ASSERT_TRUE(session.WaitFor(
        "the Proxy dialog",
        [&]
        {
            bDialog = session.WindowTree().find("\"Dialog\": (\"vantorel\" \"Vantorel\")") !=
                      std::string::npos;
            return bDialog.load();
        },
        15s));
    std::printf(
        "Proxy key 2 s into a held fetch: dialog after %d ms\n",
        int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count()));
    // The program stays until the answer has gone out, so that the order is known.
    EXPECT_TRUE(session.WaitFor(
        "the server's answer", [&] { return bAnswered.load(); }, 10s));
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
    EXPECT_EQ(server.ConnectionCount(), 1) << session.Output();
    EXPECT_EQ(nDialogBeforeAnswer.load(), 1) << session.Output();
}

TEST_F(ProgramResponsiveTest, SigtermWhileFetchingBackToBackEndsTheProgramWithSettingsSaved)
{
    // An ordinary page of some 100 KiB, served at once.
    std::string strPage = "<html><body>\n";
    for (int nLine = 0; strPage.size() < 100 * 1024; ++nLine)
        strPage += "<p>Line " + std::to_string(nLine) + " of a page that the program watches</p>\n";
    strPage += "</body></html>\n";
    CFetchNginx nginx;
    nginx.AddFile("page.html", strPage);
    ASSERT_TRUE(nginx.Start());
    const std::string strUrl =
        "http://127.0.0.1:" + std::to_string(nginx.HttpPort()) + "/page.html";
    WriteSettings("URL=" + strUrl + "\nURLPingInterval=0\nStartPingFlag=1\nLogSuccessFlag=1\n");
    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the first line of vantorel.log",
                                [&] { return !FileText("vantorel.log").empty(); }));
    std::printf("resident at the first result: %ld KiB\n", ResidentKib(session.Pid()));
    std::this_thread::sleep_for(12s);
    std::printf("resident 12 s later: %ld KiB\n", ResidentKib(session.Pid()));
    // The rest of the bound is against a program that never ends.
    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM, 60s);
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    // Generous: results that queued up behind the refresh held the close back for as long
    // again as the program had run.
    const int nExitMs = int(exit.dMsAfterSignal);
    EXPECT_GE(nExitMs, 0) << session.Output();
    EXPECT_LT(nExitMs, 30000) << session.Output();
    std::printf("SIGTERM to exit at interval 0: %d ms\n", nExitMs);
    // The results flowed, and the close path wrote every setting, also those the file lacked.
    EXPECT_NE(FileText("vantorel.log").find(", 200, " + std::to_string(strPage.size()) + "\r\n"),
              std::string::npos);
    const std::string strSettings = Settings();
    for (const char* pszLine : {"URLPingInterval=0", "UserAgent=Vantorel 1.0",
                                "FullAlertErrorFlag=1", "LogSuccessFlag=1"})
        EXPECT_NE(strSettings.find(pszLine), std::string::npos) << pszLine << "\n" << strSettings;
    EXPECT_NE(strSettings.find("URL=" + strUrl), std::string::npos) << strSettings;
}
} // namespace
