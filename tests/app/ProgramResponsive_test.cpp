#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/FetchNginx.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"

// The real program under an X server and a session bus of its own, driven the way a person
// would: keys through XTEST, termination signals. The window must answer whatever the
// network does.
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HaveTool(const char* pszName)
{
    return std::system((std::string("command -v ") + pszName + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts the program in dir (settings there too), waits until its main window is mapped and
// writes the window's id to window.txt; then the scenario runs. The scenario ends the
// program, and how it ended goes to exit.txt: exit status, then milliseconds from the signal.
const char* const kPrologue = R"SH(set -u
unset QT_QPA_PLATFORM
cd "$DIR"
XDG_CONFIG_HOME="$DIR" "$BIN" >program.out 2>&1 &
pid=$!
for i in $(seq 1 200); do
  xwininfo -root -tree | grep -q '("vantorel" "Vantorel")' && break
  sleep 0.1
done
id=$(xwininfo -root -tree | awk '/\("vantorel" "Vantorel"\)/ { print $1; exit }')
echo "$id" >window.txt
# Ends the program with SIGTERM and records how it ended.
terminate() {
  kill -TERM $pid
  start=$(date +%s%N)
  wait $pid
  status=$?
  end=$(date +%s%N)
  echo "$status $(( (end - start) / 1000000 ))" >exit.txt
}
)SH";

// The session script in a process group of its own, ended as a whole when the test is done
// with it, whatever happened.
class CProgramGroup
{
public:
    CProgramGroup(const CFetchTestDir& dir, const std::string& strScenario) : m_dir(dir)
    {
        m_dir.Write("session.sh", std::string(kPrologue) + strScenario);
        // No session bus from outside: the program gets its own, or none.
        const std::string strBus = HaveTool("dbus-run-session") ? "dbus-run-session -- " : "";
        m_dir.Write("group.sh", "unset DBUS_SESSION_BUS_ADDRESS\nexport DIR='" + m_dir.Path() +
                                    "' BIN='" VANTOREL_BINARY "'\nexec " + strBus +
                                    "xvfb-run -a -s '-screen 0 800x600x24' bash '" +
                                    m_dir.File("session.sh") + "'\n");
        m_pid = fork();
        if (m_pid == 0)
        {
            setpgid(0, 0);
            const std::string strGroup = m_dir.File("group.sh");
            execl("/bin/bash", "bash", strGroup.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid > 0)
        {
            setpgid(m_pid, m_pid);
            m_nGroup = m_pid;
        }
    }
    ~CProgramGroup() { End(); }
    CProgramGroup(const CProgramGroup&) = delete;
    CProgramGroup& operator=(const CProgramGroup&) = delete;

    // True once the session script has ended by itself within the bound.
    bool WaitForEnd(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        while (m_pid > 0 && Clock::now() < deadline)
        {
            int nStatus = 0;
            if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid)
            {
                m_pid = -1;
                End();
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return m_pid <= 0;
    }

    // What the program and the script left, for a failure message.
    std::string Output() const
    {
        return "program: " + ReadFile(m_dir.File("program.out")) +
               "\nwindows found: " + ReadFile(m_dir.File("window.txt")) +
               "\nscenario: " + ReadFile(m_dir.File("scenario.out"));
    }

private:
    // Kills whatever of the group is left (Xvfb, the bus, the program) and reaps the leader.
    void End()
    {
        if (m_nGroup > 0)
            kill(-m_nGroup, SIGKILL);
        if (m_pid > 0)
        {
            int nStatus = 0;
            waitpid(m_pid, &nStatus, 0);
            m_pid = -1;
        }
    }

    const CFetchTestDir& m_dir;
    pid_t m_pid = -1;
    pid_t m_nGroup = -1;
};

class ProgramResponsiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* pszTool : {"xvfb-run", "xwininfo", "xdotool"})
            if (!HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
        std::filesystem::create_directories(m_dir.File("Quorvex"));
    }

    void WriteSettings(const std::string& strLines)
    {
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
    }

    // Exit status and milliseconds from the signal to the end, or -1 for each when the
    // program did not end.
    std::pair<int, int> ExitRecord()
    {
        std::istringstream text(ReadFile(m_dir.File("exit.txt")));
        int nStatus = -1;
        int nMs = -1;
        text >> nStatus >> nMs;
        return {nStatus, nMs};
    }

    CFetchTestDir m_dir;
};

TEST_F(ProgramResponsiveTest, ProxyKeyDuringAFetchThatHangsOpensTheDialogBeforeTheServerAnswers)
{
    // Holds the request for 6 s, well inside the receive time-out, then answers; at that
    // moment it notes whether the dialog was already on the screen.
    std::atomic<int> nDialogBeforeAnswer{-1};
    const std::string strDialogFile = m_dir.File("dialog.txt");
    CFetchRawServer server(
        [&](CFetchRawServer& self, int fd)
        {
            self.ReadRequest(fd);
            m_dir.Write("request.txt", "held\n");
            self.Silence(6000);
            if (nDialogBeforeAnswer < 0)
                nDialogBeforeAnswer = std::filesystem::exists(strDialogFile) ? 1 : 0;
            CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            m_dir.Write("answered.txt", "answered\n");
        });
    WriteSettings("URL=" + server.Url("/held") +
                  "\nStartPingFlag=1\nDataReceiveTimeout=8000\nConnectRetries=1\n");
    CProgramGroup group(m_dir, R"SH(
{
  for i in $(seq 1 100); do [ -e request.txt ] && break; sleep 0.1; done
  sleep 2
  xdotool windowfocus "$id"
  sleep 0.2
  xdotool key ctrl+p
  pressed=$(date +%s%N)
  for i in $(seq 1 300); do
    if xwininfo -root -tree | grep -q '"Dialog": ("vantorel" "Vantorel")'; then
      touch dialog.txt
      break
    fi
    sleep 0.05
  done
  echo "dialog after $(( ($(date +%s%N) - pressed) / 1000000 )) ms"
  # The program stays until the answer has gone out, so that the order is known.
  for i in $(seq 1 200); do [ -e answered.txt ] && break; sleep 0.05; done
  terminate
} >scenario.out 2>&1
)SH");
    ASSERT_TRUE(group.WaitForEnd(60s)) << group.Output();
    EXPECT_EQ(server.ConnectionCount(), 1) << group.Output();
    ASSERT_TRUE(std::filesystem::exists(strDialogFile)) << group.Output();
    EXPECT_EQ(nDialogBeforeAnswer.load(), 1) << group.Output();
    std::printf("Proxy key 2 s into a held fetch: %s",
                ReadFile(m_dir.File("scenario.out")).c_str());
    EXPECT_EQ(ExitRecord().first, 0) << group.Output();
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
    CProgramGroup group(m_dir, R"SH(
{
  for i in $(seq 1 100); do [ -s vantorel.log ] && break; sleep 0.1; done
  echo "resident at the first result: $(ps -o rss= -p $pid) KiB"
  sleep 12
  echo "resident 12 s later: $(ps -o rss= -p $pid) KiB"
  terminate
} >scenario.out 2>&1
)SH");
    // The signal comes some 13 s in; the rest is a bound against a program that never ends.
    ASSERT_TRUE(group.WaitForEnd(80s)) << group.Output();
    const auto [nStatus, nExitMs] = ExitRecord();
    EXPECT_EQ(nStatus, 0) << group.Output();
    // Generous: results that queued up behind the refresh held the close back for as long
    // again as the program had run.
    EXPECT_GE(nExitMs, 0) << group.Output();
    EXPECT_LT(nExitMs, 30000) << group.Output();
    std::printf("%sSIGTERM to exit at interval 0: %d ms\n",
                ReadFile(m_dir.File("scenario.out")).c_str(), nExitMs);
    // The results flowed, and the close path wrote every setting, also those the file lacked.
    EXPECT_NE(ReadFile(m_dir.File("vantorel.log"))
                  .find(", 200, " + std::to_string(strPage.size()) + "\r\n"),
              std::string::npos);
    const std::string strSettings = ReadFile(m_dir.File("Quorvex/Vantorel.conf"));
    for (const char* pszLine : {"URLPingInterval=0", "UserAgent=Vantorel 1.0",
                                "FullAlertErrorFlag=1", "LogSuccessFlag=1"})
        EXPECT_NE(strSettings.find(pszLine), std::string::npos) << pszLine << "\n" << strSettings;
    EXPECT_NE(strSettings.find("URL=" + strUrl), std::string::npos) << strSettings;
}
} // namespace
