#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QImage>
#include <QSet>

#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"

namespace
{
std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command; returns its exit status and its standard output.
int Shell(const std::string& strCommand, std::string* pOutput = nullptr)
{
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return -1;
    std::string strOutput;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        strOutput.append(buffer, n);
    const int nStatus = pclose(pPipe);
    if (pOutput)
        *pOutput = strOutput;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

bool HaveTool(const char* pszName)
{
    return Shell(std::string("command -v ") + pszName + " >/dev/null 2>&1") == 0;
}

std::string Quote(const std::string& str)
{
    return "'" + str + "'";
}

// Starts the program under xvfb-run in dir, with the settings folder there, waits until the
// log holds a line (the first result) or nWaitSeconds pass, takes a screenshot of the window,
// sends SIGTERM and records how the program ended in dir/exit.txt.
std::string SessionScript()
{
    return R"SH(set -u
# A real window on the X display, whatever the test environment asks of Qt.
unset QT_QPA_PLATFORM
cd "$DIR"
XDG_CONFIG_HOME="$DIR" "$BIN" >program.out 2>&1 &
pid=$!
for i in $(seq 1 $((WAIT * 10))); do
  [ -s vantorel.log ] && break
  [ -n "${SHOT_WHEN_MAPPED:-}" ] && xwininfo -root -tree | grep -q '("vantorel" "Vantorel")' && break
  sleep 0.1
done
sleep 0.5
xwininfo -root -tree >windows.txt
# The main window is the one of class "vantorel" (Qt adds a 1x1 leader window of the same name).
id=$(xwininfo -root -tree | awk '/\("vantorel" "Vantorel"\)/ { print $1; exit }')
import -window "${id:-root}" "$SHOT" >import.out 2>&1
kill -"${SIG:-TERM}" $pid
start=$(date +%s%N)
wait $pid
status=$?
end=$(date +%s%N)
echo "$status $(( (end - start) / 1000000 ))" >exit.txt
)SH";
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* pszTool : {"xvfb-run", "import", "xwininfo"})
            if (!HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
        std::filesystem::create_directories(m_dir.File("Quorvex"));
    }

    void WriteSettings(const std::string& strLines)
    {
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
    }

    // Runs the session; returns the program's exit status, and its time to exit in ms.
    int RunSession(const std::string& strShot, int nWaitSeconds, int& nExitMs,
                   bool bShotWhenMapped = false, const char* pszSignal = "TERM")
    {
        m_dir.Write("session.sh", SessionScript());
        const std::string strCommand =
            "DIR=" + Quote(m_dir.Path()) + " BIN=" + Quote(VANTOREL_BINARY) +
            " SHOT=" + Quote(strShot) + " WAIT=" + std::to_string(nWaitSeconds) +
            (bShotWhenMapped ? " SHOT_WHEN_MAPPED=1" : "") + " SIG=" + pszSignal +
            " timeout 120 xvfb-run -a -s '-screen 0 800x600x24' bash " +
            Quote(m_dir.File("session.sh")) + " 2>&1";
        std::string strOutput;
        Shell(strCommand, &strOutput);
        std::istringstream exitText(ReadFile(m_dir.File("exit.txt")));
        int nStatus = -1;
        nExitMs = -1;
        exitText >> nStatus >> nExitMs;
        EXPECT_GE(nStatus, 0) << strOutput << ReadFile(m_dir.File("program.out"));
        return nStatus;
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
    int nExitMs = -1;
    EXPECT_EQ(RunSession(strShot, 30, nExitMs), 0);

    // The first result reached the log.
    const std::string strLog = ReadFile(m_dir.File("vantorel.log"));
    // URL as fetched (scheme, host, path), time, retrieval time, status, declared length.
    EXPECT_EQ(strLog.rfind("http://127.0.0.1/page, ", 0), 0u) << strLog;
    EXPECT_NE(strLog.find(", 200, 55\r\n"), std::string::npos) << strLog;
    EXPECT_GE(server.RequestCount(), 1u);

    // The window was on the screen and drawn.
    QImage image(QString::fromStdString(strShot));
    ASSERT_FALSE(image.isNull()) << ReadFile(m_dir.File("import.out"));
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
    for (const char* pszSignal : {"TERM", "INT"})
    {
        // A server that accepts and never answers (one connection at a time, so one each).
        CFetchRawServer server(
            [](CFetchRawServer& self, int fd)
            {
                self.ReadRequest(fd);
                self.Silence(60000);
            });
        WriteSettings("URL=" + server.Url("/hang") + "\nStartPingFlag=1\nConnectRetries=1\n");
        int nExitMs = -1;
        // No log line comes; the script signals once the window is up.
        EXPECT_EQ(RunSession(m_dir.File("hang.png"), 2, nExitMs, true, pszSignal), 0) << pszSignal;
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
    int nExitMs = -1;
    // The notice comes before the main window; the script signals once it is mapped.
    EXPECT_EQ(RunSession(m_dir.File("notice.png"), 10, nExitMs, true), 0);
    const std::string strWindows = ReadFile(m_dir.File("windows.txt"));
    // Captions are the window's own: nothing appended to them.
    EXPECT_NE(strWindows.find("\"Dialog\": (\"vantorel\" \"Vantorel\")"), std::string::npos)
        << strWindows;
    EXPECT_EQ(strWindows.find("Dialog \xe2\x80\x94"), std::string::npos) << strWindows;
    EXPECT_NE(ReadFile(m_dir.File("Quorvex/Vantorel.conf")).find("URLPingInterval=60"),
              std::string::npos);
}

TEST(ProgramCommandLine, HelpVersionAndUnknownOptions)
{
    std::string strOutput;
    EXPECT_EQ(Shell(Quote(VANTOREL_BINARY) + " --version", &strOutput), 0);
    EXPECT_EQ(strOutput, "Vantorel 1.0.0\n");
    EXPECT_EQ(Shell(Quote(VANTOREL_BINARY) + " --help", &strOutput), 0);
    EXPECT_NE(strOutput.find("Usage: vantorel [options]"), std::string::npos);
    EXPECT_NE(strOutput.find("--version"), std::string::npos);
    // No display is needed for any of these: they end before the window system is touched.
    EXPECT_EQ(
        Shell("env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(VANTOREL_BINARY) + " --frobnicate 2>&1",
              &strOutput),
        2);
    EXPECT_NE(strOutput.find("Unknown option 'frobnicate'"), std::string::npos) << strOutput;
    EXPECT_EQ(Shell(Quote(VANTOREL_BINARY) + " somefile 2>&1", &strOutput), 2);
    EXPECT_NE(strOutput.find("unexpected argument 'somefile'"), std::string::npos) << strOutput;
}
} // namespace
