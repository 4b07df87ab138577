#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QImage>
#include <QSet>

#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"

namespace
{
std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FileText(const CFetchTestDir& dir, const std::string& strName)
{
    return ReadFile(dir.File(strName));
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string strMissing = CProgramSession::Unavailable();
        if (!strMissing.empty())
            GTEST_SKIP() << strMissing;
        for (const char* pszTool : {"import", "xwininfo"})
            if (!CProgramSession::HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
        std::filesystem::create_directories(m_dir.File("Quorvex"));
    }

    void WriteSettings(const std::string& strLines)
    {
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
    }

    // The main window is the one of class "vantorel" (Qt adds a 1x1 leader window of the
    // same name).
    bool WindowMapped(CProgramSession& session)
    {
        return session.WindowTree().find("(\"vantorel\" \"Vantorel\")") != std::string::npos;
    }

    // Starts the program in the folder, with the settings folder there, waits for the first
    // log line (or, bShotWhenMapped, for a window of the program), takes a screenshot of the
    // window, sends the signal; returns how the program ended. The window tree at the shot
    // goes to m_strWindows.
    CSupervisedProcess::CExit RunSession(const std::string& strShot, bool bShotWhenMapped = false,
                                         int nSignal = SIGTERM)
    {
        CProgramSession session;
        session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
        session.SetEnv("XDG_STATE_HOME", m_dir.Path());
        session.SetWorkingDirectory(m_dir.Path());
        if (!session.Start({VANTOREL_BINARY}))
            return {};
        if (bShotWhenMapped)
            session.WaitFor("a window of class (vantorel, Vantorel)",
                            [&] { return WindowMapped(session); });
        else
            session.WaitFor("the first line of vantorel.log",
                            [&] { return !FileText(m_dir, "vantorel.log").empty(); });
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

    CFetchTestDir m_dir;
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
    const std::string strLog = ReadFile(m_dir.File("vantorel.log"));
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
    const std::string strSettings = ReadFile(m_dir.File("Quorvex/Vantorel.conf"));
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
        const std::string strSettings = ReadFile(m_dir.File("Quorvex/Vantorel.conf"));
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
    EXPECT_NE(ReadFile(m_dir.File("Quorvex/Vantorel.conf")).find("URLPingInterval=60"),
              std::string::npos);
}

// Runs the program with these arguments and no display to its end (killed at a bound);
// returns its exit code and its standard output, with standard error when bWithErrors.
int RunProgram(const std::vector<std::string>& args, std::string& strOutput, bool bWithErrors)
{
    CFetchTestDir dir;
    CSupervisedProcess::CCommand command;
    command.args = {VANTOREL_BINARY};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env["DISPLAY"] = std::nullopt;
    command.env["WAYLAND_DISPLAY"] = std::nullopt;
    command.strOutputFile = dir.File("out.txt");
    if (!bWithErrors)
        command.strErrorFile = dir.File("errors.txt");
    const CSupervisedProcess::CExit exit =
        CSupervisedProcess::Run(command, std::chrono::seconds(60));
    strOutput = FileText(dir, "out.txt");
    EXPECT_TRUE(exit.bEnded) << "vantorel did not end within 60 s; it wrote:\n" << strOutput;
    return exit.nCode;
}

TEST(ProgramCommandLine, HelpVersionAndUnknownOptions)
{
    std::string strOutput;
    EXPECT_EQ(RunProgram({"--version"}, strOutput, false), 0);
    EXPECT_EQ(strOutput, "Vantorel 1.0.0\n");
    EXPECT_EQ(RunProgram({"--help"}, strOutput, false), 0);
    EXPECT_NE(strOutput.find("Usage: vantorel [options]"), std::string::npos);
    EXPECT_NE(strOutput.find("--version"), std::string::npos);
    // No display is needed for any of these: they end before the window system is touched.
    EXPECT_EQ(RunProgram({"--frobnicate"}, strOutput, true), 2);
    EXPECT_NE(strOutput.find("Unknown option 'frobnicate'"), std::string::npos) << strOutput;
    EXPECT_EQ(RunProgram({"somefile"}, strOutput, true), 2);
    EXPECT_NE(strOutput.find("unexpected argument 'somefile'"), std::string::npos) << strOutput;
}
} // namespace
