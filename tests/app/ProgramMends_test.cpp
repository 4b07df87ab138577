#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchRawServer.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ProgramMendsTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({"xwininfo"}); }

    // Starts the program in the session, waits until its window is mapped, sends each signal
    // of first, then keeps sending the signals of flood in turn until it has ended; how it
    // ended. Every wait is bounded.
    CSupervisedProcess::CExit Run(CProgramSession& session, const std::vector<int>& first,
                                  const std::vector<int>& flood = {})
    {
        if (!StartProgram(session) || !WaitForWindow(session))
            return {};
        std::this_thread::sleep_for(500ms);
        for (int nSignal : first)
            EXPECT_TRUE(session.Signal(nSignal)) << nSignal << "\n" << session.Output();
        const auto deadline = Clock::now() + 20s;
        while (!flood.empty() && session.IsRunning() && Clock::now() < deadline)
        {
            for (int nSignal : flood)
                session.Signal(nSignal);
            std::this_thread::sleep_for(5ms);
        }
        return session.WaitForExit(30s);
    }
};

TEST_F(ProgramMendsTest, HangupClosesAndSavesLikeTheOtherSignals)
{
    WriteSettings("StartPingFlag=0\nURLPingInterval=42\n");
    CProgramSession session;
    EXPECT_EQ(Run(session, {SIGHUP}).nCode, 0) << session.Output();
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
    CProgramSession session;
    EXPECT_EQ(Run(session, {SIGTERM}, {SIGTERM, SIGHUP, SIGINT}).nCode, 0) << session.Output();
    EXPECT_NE(Settings().find("URLPingInterval=60"), std::string::npos) << Settings();
}

TEST_F(ProgramMendsTest, ClosedPipeOnStandardErrorIsNoReasonToDie)
{
    // The saved password does not open (its key is gone), which the program says on standard
    // error; nobody reads it.
    WriteSettings("StartPingFlag=0\nSavePassword=1\nUserName=u\n"
                  "Password=VlRQAb2aDbPUkcdaiAblcdEy7se+cAGWVPu3LjdNthCDP0TZSWwgVhHcJRyDo79E\n");
    CProgramSession session;
    session.SetErrorsToClosedPipe(true);
    // Qt notes a missing runtime folder on standard error at start-up.
    session.UnsetEnv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Run(session, {SIGTERM}).nCode, 0) << session.Output();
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
    const std::map<std::string, std::string> rows[] = {
        {},
        {{"DISPLAY", strDead}},
        {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", dir.File("wayland-dead")}},
    };
    for (const auto& env : rows)
    {
        std::string strTrace = env.empty() ? "no display set" : "";
        for (const auto& [strName, strValue] : env)
            strTrace += strName + "=" + strValue + " ";
        SCOPED_TRACE(strTrace);
        const CProgramRun run = RunWithoutDisplay(dir, {}, true, env);
        const std::string& strOutput = run.strOutput;
        EXPECT_EQ(run.exit.nCode, 1) << strOutput;
        EXPECT_EQ(std::count(strOutput.begin(), strOutput.end(), '\n'), 1) << strOutput;
        EXPECT_EQ(strOutput.rfind("vantorel: no display could be opened", 0), 0u) << strOutput;
        EXPECT_NE(strOutput.find("DISPLAY"), std::string::npos) << strOutput;
        EXPECT_FALSE(std::filesystem::exists(dir.File("Quorvex/Vantorel.conf")));
    }
    // Help and version need no display either.
    const CProgramRun run = RunWithoutDisplay(dir, {"--version"}, false);
    EXPECT_EQ(run.exit.nCode, 0);
    EXPECT_EQ(run.strOutput, "Vantorel 1.0.0\n");
}

TEST(ProgramCommandLineOutput, HelpIntoAPipeNobodyReadsEndsNormally)
{
    // The reader is gone before the program writes: the write fails and the program goes on.
    CSupervisedProcess::CCommand command;
    command.args = {VANTOREL_BINARY, "--help"};
    command.bOutputToClosedPipe = true;
    CFetchTestDir dir;
    command.strErrorFile = dir.File("errors.txt");
    const CSupervisedProcess::CExit exit = CSupervisedProcess::Run(command, 60s);
    EXPECT_TRUE(exit.bEnded);
    EXPECT_EQ(exit.nSignal, 0) << "ended by signal " << exit.nSignal;
    EXPECT_EQ(exit.nCode, 0) << ReadFile(command.strErrorFile);
}
} // namespace
