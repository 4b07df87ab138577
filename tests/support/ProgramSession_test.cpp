#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/ProgramSession.h"

namespace
{
using namespace std::chrono_literals;

class ProgramSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string strMissing = CProgramSession::Unavailable();
        if (!strMissing.empty())
            GTEST_SKIP() << strMissing;
        for (const char* pszTool : {"xwininfo", "dbus-send"})
            if (!CProgramSession::HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
    }
};

TEST_F(ProgramSessionTest, TheProgramGetsTheDisplayAndBusOfTheSessionAndEndLeavesNothing)
{
    CProgramSession session;
    session.SetEnv("MARK", "marked");
    session.SetEnv("QT_QPA_PLATFORM", "xcb");
    ASSERT_TRUE(session.Start(
        {"sh", "-c",
         "xwininfo -root >/dev/null && dbus-send --session --print-reply "
         "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId "
         ">/dev/null && echo \"ready $MARK $QT_QPA_PLATFORM\"; exec sleep 300"}));
    EXPECT_TRUE(session.WaitFor("the display and the bus to answer the program", [&]
                                { return session.Output().find("ready") != std::string::npos; }));
    EXPECT_NE(session.Output().find("ready marked xcb"), std::string::npos) << session.Output();
    EXPECT_NE(session.Run({"xwininfo", "-root"}).strOutput.find("the root window"),
              std::string::npos);

    std::vector<pid_t> pids = session.HelperPids();
    pids.push_back(session.Pid());
    for (pid_t nPid : pids)
        ASSERT_EQ(kill(nPid, 0), 0) << nPid;
    session.End();
    for (pid_t nPid : pids)
        EXPECT_TRUE(kill(nPid, 0) != 0 && errno == ESRCH) << nPid;
}

TEST_F(ProgramSessionTest, AWaitThatGivesUpSaysWhatItWaitedForAndWhatTheProgramWrote)
{
    CProgramSession session;
    ASSERT_TRUE(session.Start({"sh", "-c", "echo the program spoke; exec sleep 300"}));
    ASSERT_TRUE(session.WaitFor("the first line", [&] { return !session.Output().empty(); }));
    EXPECT_NONFATAL_FAILURE(session.WaitFor(
                                "a sign that never comes", [] { return false; }, 300ms),
                            "waiting for a sign that never comes");
    EXPECT_NONFATAL_FAILURE(session.WaitFor(
                                "a sign that never comes", [] { return false; }, 300ms),
                            "the program spoke");

    // A program that ends first is not waited for to the bound.
    ASSERT_TRUE(session.Start({"sh", "-c", "echo leaving; exit 4"}));
    EXPECT_NONFATAL_FAILURE(session.WaitFor(
                                "a window", [] { return false; }, 60s),
                            "the program ended (exit code 4) before a window");
}

TEST_F(ProgramSessionTest, SignalAndWaitGivesTheExit)
{
    CProgramSession session;
    ASSERT_TRUE(
        session.Start({"sh", "-c", "trap 'exit 5' INT; echo up; while :; do sleep 0.05; done"}));
    ASSERT_TRUE(session.WaitFor("the trap", [&] { return !session.Output().empty(); }));
    const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGINT);
    EXPECT_TRUE(exit.bEnded);
    EXPECT_EQ(exit.nCode, 5);
    EXPECT_GE(exit.dMsAfterSignal, 0);
}
} // namespace
