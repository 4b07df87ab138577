#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QImage>
#include <QSet>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"

namespace
{
class ProgramTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({"import", "xwininfo"}); }

    // Starts the program in the folder, with the settings folder there, waits for the first
    // log line (or, bShotWhenMapped, for a window of the program), takes a screenshot of the
    // window, sends the signal; returns how the program ended. The window tree at the shot
    // goes to m_strWindows.
    CSupervisedProcess::CExit RunSession(const std::string& strShot, bool bShotWhenMapped = false,
                                         int nSignal = SIGTERM)
    {
        CProgramSession session;
        if (!StartProgram(session))
            return {};
        if (bShotWhenMapped)
            WaitForWindow(session);
        else
            session.WaitFor("the first line of vantorel.log",
                            [&] { return !FileText("vantorel.log").empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_strWindows = session.WindowTree();
        const std::string strId = session.WindowId("vantorel", "Vantorel");
        m_strImport =
            session.Run({"import", "-window", strId.empty() ? "root" : strId, strShot}).strErrors;
        const CSupervisedProcess::CExit exit = session.SignalAndWait(nSignal);
        EXPECT_TRUE(exit.bEnded) << session.Output();
        EXPECT_EQ(exit.nSignal, 0) << session.Output();
        return exit;
    }

    // Distinct colours in the image; a blank capture has one.
    static int Colours(const QImage& image)
    {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        return int(colours.size());
    }

    std::string m_strWindows;
    std::string m_strImport;
};

TEST_F(ProgramTest, FirstResultScreenshotLogLineAndSettingsSavedOnSigterm)
{
    CFetchHttpServer server;
    // The answer comes once the window is up, as from a server farther away: an outcome that
    // is in before the view exists is only shown with the next one.
    server.Server().Get(
        "/page",
        [](const httplib::Request&, httplib::Response& res)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("<html><body>Vantorel<br>watches this page</body></html>", "text/html");
        });
    server.Start();
    WriteSettings("URL=" + server.Url("/page") + "\nStartPingFlag=1\nLogSuccessFlag=1\n");

    const std::string strShot = std::filesystem::absolute("vantorel-window.png").string();
    std::filesystem::remove(strShot);
    EXPECT_EQ(RunSession(strShot).nCode, 0);

    // The first result reached the log.
    const std::string strLog = FileText("vantorel.log");
    // URL as fetched (scheme, host, path), time, retrieval time, status, declared length.
    EXPECT_EQ(strLog.rfind("http://127.0.0.1/page, ", 0), 0u) << strLog;
    EXPECT_NE(strLog.find(", 200, 55\r\n"), std::string::npos) << strLog;
    EXPECT_GE(server.RequestCount(), 1u);

    // The window was on the screen and drawn.
    QImage image(QString::fromStdString(strShot));
    ASSERT_FALSE(image.isNull()) << m_strImport;
    EXPECT_GE(image.width(), 200);
    EXPECT_GE(image.height(), 150);
    EXPECT_GT(Colours(image), 8);

    // The close path wrote every setting, also those the file did not hold.
    const std::string strSettings = Settings();
    for (const char* pszLine : {"URLPingInterval=60", "FullAlertErrorFlag=1", "LogSuccessFlag=1",
                                "UserAgent=Vantorel 1.0", "StartPingFlag=1"})
        EXPECT_NE(strSettings.find(pszLine), std::string::npos) << pszLine << "\n" << strSettings;
    EXPECT_NE(strSettings.find("URL=" + server.Url("/page")), std::string::npos);
    EXPECT_EQ(std::filesystem::status(m_dir.File("Quorvex/Vantorel.conf")).permissions() &
                  std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

TEST_F(ProgramTest, SigtermOrSigintWhileAFetchHangsStillEndsAndSaves)
{
    for (const auto& [nSignal, pszSignal] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGINT, "INT"}})
    {
        // A server that accepts and never answers (one connection at a time, so one each).
        CFetchRawServer server(
            [](CFetchRawServer& self, int fd)
            {
                self.ReadRequest(fd);
                self.Silence(60000);
            });
        WriteSettings("URL=" + server.Url("/hang") + "\nStartPingFlag=1\nConnectRetries=1\n");
        // No log line comes; the signal goes once the window is up.
        const CSupervisedProcess::CExit exit = RunSession(m_dir.File("hang.png"), true, nSignal);
        EXPECT_EQ(exit.nCode, 0) << pszSignal;
        const int nExitMs = int(exit.dMsAfterSignal);
        EXPECT_GE(server.ConnectionCount(), 1) << pszSignal;
        // Generous bound against a hang; the time itself is measured by the benchmark.
        EXPECT_GE(nExitMs, 0) << pszSignal;
        EXPECT_LT(nExitMs, 10000) << pszSignal;
        std::printf("SIG%s to exit while a fetch hangs: %d ms\n", pszSignal, nExitMs);
        const std::string strSettings = Settings();
        EXPECT_NE(strSettings.find("URLPingInterval=60"), std::string::npos) << strSettings;
    }
}

TEST_F(ProgramTest, StartUpBadUrlNoticeHasItsCaptionAloneAndASignalStillCloses)
{
    WriteSettings("URL=http://\nStartPingFlag=1\n");
    // The notice comes before the main window; the signal goes once it is mapped.
    EXPECT_EQ(RunSession(m_dir.File("notice.png"), true).nCode, 0);
    const std::string& strWindows = m_strWindows;
    // Captions are the window's own: nothing appended to them.
    EXPECT_NE(strWindows.find("\"Dialog\": (\"vantorel\" \"Vantorel\")"), std::string::npos)
        << strWindows;
    EXPECT_EQ(strWindows.find("Dialog \xe2\x80\x94"), std::string::npos) << strWindows;
    EXPECT_NE(Settings().find("URLPingInterval=60"), std::string::npos);
}

TEST(ProgramCommandLine, HelpVersionAndUnknownOptions)
{
    // No display is needed for any of these: they end before the window system is touched.
    CFetchTestDir dir;
    CProgramRun run = RunWithoutDisplay(dir, {"--version"}, false);
    EXPECT_EQ(run.exit.nCode, 0);
    EXPECT_EQ(run.strOutput, "Vantorel 1.0.0\n");
    run = RunWithoutDisplay(dir, {"--help"}, false);
    EXPECT_EQ(run.exit.nCode, 0);
    EXPECT_NE(run.strOutput.find("Usage: vantorel [options]"), std::string::npos);
    EXPECT_NE(run.strOutput.find("--version"), std::string::npos);
    run = RunWithoutDisplay(dir, {"--frobnicate"}, true);
    EXPECT_EQ(run.exit.nCode, 2);
    EXPECT_NE(run.strOutput.find("Unknown option 'frobnicate'"), std::string::npos)
        << run.strOutput;
    run = RunWithoutDisplay(dir, {"somefile"}, true);
    EXPECT_EQ(run.exit.nCode, 2);
    EXPECT_NE(run.strOutput.find("unexpected argument 'somefile'"), std::string::npos)
        << run.strOutput;
}
} // namespace
