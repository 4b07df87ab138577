#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs a shell command; returns its exit status (128 + the signal when one ended it) and
// what it wrote.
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
    if (WIFSIGNALED(nStatus))
        return 128 + WTERMSIG(nStatus);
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

// Starts the program on the X display in DIR with the settings folder there (standard error
// into a pipe that nobody reads when ERRPIPE is set), waits until its window is mapped, sends
// each signal of SIGNALS, then keeps sending the signals of FLOOD in turn until it has ended,
// and writes its exit status to DIR/exit.txt. Every wait is bounded.
const char* const kSessionScript = R"SH(set -u
unset QT_QPA_PLATFORM
cd "$DIR"
export XDG_CONFIG_HOME="$DIR"
export XDG_STATE_HOME="$DIR"
if [ -n "${ERRPIPE:-}" ]; then
  # Qt notes a missing runtime folder on standard error at start-up.
  unset XDG_RUNTIME_DIR
  mkfifo err.fifo
  exec 4<>err.fifo
  exec 5>err.fifo
  exec 4<&-
  "$BIN" >program.out 2>&5 &
  exec 5>&-
else
  "$BIN" >program.out 2>&1 &
fi
pid=$!
for i in $(seq 1 300); do
  xwininfo -root -tree | grep -q '("vantorel" "Vantorel")' && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
for s in ${SIGNALS:-}; do kill -$s $pid 2>/dev/null; done
for i in $(seq 1 2000); do
  [ -n "${FLOOD:-}" ] || break
  kill -0 $pid 2>/dev/null || break
  for s in $FLOOD; do kill -$s $pid 2>/dev/null; done
  sleep 0.005
done
wait $pid
echo $? >exit.txt
)SH";

class ProgramMendsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* pszTool : {"xvfb-run", "xwininfo", "dbus-run-session"})
            if (!HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
        std::filesystem::create_directories(m_dir.File("Quorvex"));
    }

    void WriteSettings(const std::string& strLines)
    {
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
    }

    std::string Settings() const { return ReadFile(m_dir.File("Quorvex/Vantorel.conf")); }

    // Runs the session script with the given variables; the program's exit status.
    int RunSession(const std::string& strVariables)
    {
        std::filesystem::remove(m_dir.File("exit.txt"));
        m_dir.Write("session.sh", kSessionScript);
        // timeout ends the whole process group (Xvfb, the bus, the program) if anything hangs.
        const std::string strCommand = "DIR=" + Quote(m_dir.Path()) +
                                       " BIN=" + Quote(VANTOREL_BINARY) + " " + strVariables +
                                       " timeout 120 xvfb-run -a -s '-screen 0 800x600x24' "
                                       "dbus-run-session -- bash " +
                                       Quote(m_dir.File("session.sh")) + " 2>&1";
        std::string strOutput;
        Shell(strCommand, &strOutput);
        std::istringstream exitText(ReadFile(m_dir.File("exit.txt")));
        int nStatus = -1;
        exitText >> nStatus;
        EXPECT_GE(nStatus, 0) << strOutput;
        m_strOutput = strOutput + ReadFile(m_dir.File("program.out"));
        return nStatus;
    }

    CFetchTestDir m_dir;
    std::string m_strOutput;
};

TEST_F(ProgramMendsTest, HangupClosesAndSavesLikeTheOtherSignals)
{
    WriteSettings("StartPingFlag=0\nURLPingInterval=42\n");
    EXPECT_EQ(RunSession("SIGNALS=HUP"), 0) << m_strOutput;
    EXPECT_NE(Settings().find("FullAlertErrorFlag=1"), std::string::npos) << Settings();
    EXPECT_NE(Settings().find("URLPingInterval=42"), std::string::npos) << Settings();
}

TEST_F(ProgramMendsTest, SignalsWhileClosingChangeNothing)
{
    // A fetch that hangs when the close begins; every signal after the first finds the close
    // under way or done.
    CFetchRawServer server(
        [](CFetchRawServer& self, int fd)
        {
            self.ReadRequest(fd);
            self.Silence(60000);
        });
    WriteSettings("URL=" + server.Url("/hang") + "\nStartPingFlag=1\nConnectRetries=1\n");
    EXPECT_EQ(RunSession("SIGNALS=TERM FLOOD='TERM HUP INT'"), 0) << m_strOutput;
    EXPECT_NE(Settings().find("URLPingInterval=60"), std::string::npos) << Settings();
}

TEST_F(ProgramMendsTest, ClosedPipeOnStandardErrorIsNoReasonToDie)
{
    // The saved password does not open (its key is gone), which the program says on standard
    // error; nobody reads it.
    WriteSettings("StartPingFlag=0\nSavePassword=1\nUserName=u\n"
                  "Password=VlRQAb2aDbPUkcdaiAblcdEy7se+cAGWVPu3LjdNthCDP0TZSWwgVhHcJRyDo79E\n");
    EXPECT_EQ(RunSession("ERRPIPE=1 SIGNALS=TERM"), 0) << m_strOutput;
    EXPECT_NE(Settings().find("FullAlertErrorFlag=1"), std::string::npos) << Settings();
    // The value that did not open is kept as it was.
    EXPECT_NE(Settings().find("Password=VlRQAb2aDbPUkcdaiAblcdEy7se+cAGWVPu3LjdNthCDP0TZSW"),
              std::string::npos)
        << Settings();
}

// A display number that no X server holds on this machine.
std::string DeadDisplay()
{
    for (int n = 150; n < 250; ++n)
    {
        const std::string strNumber = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + strNumber) &&
            !std::filesystem::exists("/tmp/.X" + strNumber + "-lock"))
            return ":" + strNumber;
    }
    return std::string();
}

TEST(ProgramWithoutDisplay, SaysSoInOneLineAndEndsWithStatusOne)
{
    CFetchTestDir dir;
    const std::string strDead = DeadDisplay();
    ASSERT_FALSE(strDead.empty());
    const std::string strDeadWayland = dir.File("wayland-dead");
    const std::string rows[] = {
        "",
        "DISPLAY=" + strDead,
        "XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=" + Quote(strDeadWayland),
    };
    for (const std::string& strDisplay : rows)
    {
        SCOPED_TRACE(strDisplay.empty() ? "no display set" : strDisplay);
        // No bus at all: the address names a socket that does not exist, so none is launched.
        const std::string strCommand =
            "cd " + Quote(dir.Path()) +
            " && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
            "XDG_CONFIG_HOME=" +
            Quote(dir.Path()) + " XDG_STATE_HOME=" + Quote(dir.Path()) +
            " DBUS_SESSION_BUS_ADDRESS=unix:path=" + Quote(dir.File("no-bus")) + " " + strDisplay +
            " " + Quote(VANTOREL_BINARY) + " 2>&1";
        std::string strOutput;
        EXPECT_EQ(Shell(strCommand, &strOutput), 1) << strOutput;
        EXPECT_EQ(std::count(strOutput.begin(), strOutput.end(), '\n'), 1) << strOutput;
        EXPECT_EQ(strOutput.rfind("vantorel: no display could be opened", 0), 0u) << strOutput;
        EXPECT_NE(strOutput.find("DISPLAY"), std::string::npos) << strOutput;
        EXPECT_FALSE(std::filesystem::exists(dir.File("Quorvex/Vantorel.conf")));
    }
    // Help and version need no display either.
    std::string strOutput;
    EXPECT_EQ(Shell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                        Quote(VANTOREL_BINARY) + " --version",
                    &strOutput),
              0);
    EXPECT_EQ(strOutput, "Vantorel 1.0.0\n");
}

TEST(ProgramCommandLineOutput, HelpIntoAPipeNobodyReadsEndsNormally)
{
    // The reader is gone before the program writes: the write fails and the program goes on.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(VANTOREL_BINARY), const_cast<char*>("--help"), nullptr};
    pid_t pid = -1;
    const int nSpawn = posix_spawn(&pid, VANTOREL_BINARY, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(nSpawn, 0);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR)
    {
    }
    EXPECT_FALSE(WIFSIGNALED(nStatus)) << "ended by signal " << WTERMSIG(nStatus);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}
} // namespace
