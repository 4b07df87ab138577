#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/FetchTestDir.h"
#include "tests/support/SupervisedProcess.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace std::chrono_literals;

pid_t ReadPid(const std::string& strFile)
{
    std::ifstream in(strFile);
    pid_t nPid = -1;
    in >> nPid;
    return nPid;
}

std::string FirstLine(const std::string& strFile)
{
    std::ifstream in(strFile);
    std::string strLine;
    std::getline(in, strLine);
    return strLine;
}

bool Gone(pid_t nPid)
{
    return kill(nPid, 0) != 0 && errno == ESRCH;
}

CSupervisedProcess::CCommand Shell(const std::string& strScript, const std::string& strDir = {})
{
    CSupervisedProcess::CCommand command;
    command.args = {"sh", "-c", strScript};
    command.strDir = strDir;
    return command;
}

// A sleeper that leaves the command's process group and is orphaned at once, the way a
// daemon detaches; its pid goes to the file "pid".
constexpr const char* kDetach = "(setsid sleep 300 & echo $! >pid.tmp; mv pid.tmp pid); sleep 300";

TEST(SupervisedProcess, StopEndsAlsoWhatLeftTheGroupAndWasOrphaned)
{
    CFetchTestDir dir;
    CSupervisedProcess process;
    ASSERT_TRUE(process.Start(Shell(kDetach, dir.Path()))) << process.Error();
    ASSERT_TRUE(WaitUntil([&] { return ReadPid(dir.File("pid")) > 0; }, 10s));
    const pid_t nDetached = ReadPid(dir.File("pid"));
    const pid_t nCommand = process.Pid();
    ASSERT_FALSE(Gone(nDetached));
    process.Stop();
    // Stop returns once the supervisor has reaped everything: no wait is needed.
    EXPECT_TRUE(Gone(nDetached));
    EXPECT_TRUE(Gone(nCommand));
    EXPECT_EQ(process.Exit().nSignal, SIGTERM);
}

TEST(SupervisedProcess, TheTestProcessDyingEndsEverythingItStarted)
{
    // Orphans of the dying process come to this one, so that it can reap the supervisor.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    CFetchTestDir dir;
    EXPECT_EXIT(
        {
            CSupervisedProcess process;
            if (process.Start(Shell(kDetach, dir.Path())))
                WaitUntil([&] { return ReadPid(dir.File("pid")) > 0; }, 10s);
            // No destructor runs, as when ctest kills a test at its time-out.
            raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const pid_t nDetached = ReadPid(dir.File("pid"));
    ASSERT_GT(nDetached, 0);
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            while (waitpid(-1, nullptr, WNOHANG) > 0)
            {
            }
            return Gone(nDetached);
        },
        10s));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(SupervisedProcess, ExitCodeSignalAndTimeFromTheSignal)
{
    struct CCase
    {
        const char* pszScript;
        int nSignal; // sent once it runs, 0: none
        int nCode;
        int nEndSignal;
    };
    const CCase cases[] = {
        {"exit 7", 0, 7, 0},
        {"trap 'exit 3' TERM; echo ready; while :; do sleep 0.05; done", SIGTERM, 3, 0},
        {"echo ready; exec sleep 300", SIGINT, -1, SIGINT},
    };
    for (const CCase& test : cases)
    {
        CFetchTestDir dir;
        CSupervisedProcess::CCommand command = Shell(test.pszScript);
        command.strOutputFile = dir.File("out.txt");
        CSupervisedProcess process;
        ASSERT_TRUE(process.Start(command)) << process.Error();
        if (test.nSignal)
        {
            // The shell has set its trap once it speaks.
            EXPECT_TRUE(
                WaitUntil([&] { return FirstLine(command.strOutputFile) == "ready"; }, 10s));
            EXPECT_TRUE(process.Signal(test.nSignal)) << test.pszScript;
        }
        const CSupervisedProcess::CExit exit = process.WaitForExit(20s);
        EXPECT_TRUE(exit.bEnded) << test.pszScript;
        EXPECT_EQ(exit.nCode, test.nCode) << test.pszScript;
        EXPECT_EQ(exit.nSignal, test.nEndSignal) << test.pszScript;
        EXPECT_EQ(exit.dMsAfterSignal >= 0, test.nSignal != 0) << test.pszScript;
    }
}

TEST(SupervisedProcess, OutputFileEnvironmentAndAMissingProgram)
{
    CFetchTestDir dir;
    CSupervisedProcess::CCommand command = Shell("echo \"$ADDED${REMOVED:-unset}\"; pwd");
    command.env["ADDED"] = "added-";
    command.env["REMOVED"] = std::nullopt;
    command.strDir = dir.Path();
    command.strOutputFile = dir.File("out.txt");
    setenv("REMOVED", "still here", 1);
    const CSupervisedProcess::CExit exit = CSupervisedProcess::Run(command, 20s);
    unsetenv("REMOVED");
    EXPECT_EQ(exit.nCode, 0);
    std::ifstream in(dir.File("out.txt"));
    std::string strLine, strDir;
    std::getline(in, strLine);
    std::getline(in, strDir);
    EXPECT_EQ(strLine, "added-unset");
    EXPECT_EQ(strDir, dir.Path());

    CSupervisedProcess missing;
    CSupervisedProcess::CCommand nothing;
    nothing.args = {dir.File("no-such-program")};
    EXPECT_FALSE(missing.Start(nothing));
    EXPECT_NE(missing.Error().find("No such file"), std::string::npos) << missing.Error();
}

TEST(SupervisedProcess, OutputOrErrorsIntoAPipeWhoseReaderIsGone)
{
    struct CCase
    {
        bool bOutput;
        bool bErrors;
        const char* pszScript;
        int nCode;
        int nSignal;
        const char* pszWritten; // in the file of the other stream
    };
    const CCase cases[] = {
        // The command gets SIGPIPE's default action, whatever the supervisor does with it.
        {false, true, "echo reached; echo lost >&2; echo not reached", -1, SIGPIPE, "reached\n"},
        {true, false, "trap '' PIPE; echo lost || echo 'write failed' >&2", 0, 0, "write failed"},
    };
    for (const CCase& test : cases)
    {
        CFetchTestDir dir;
        CSupervisedProcess::CCommand command = Shell(test.pszScript);
        command.bOutputToClosedPipe = test.bOutput;
        command.bErrorsToClosedPipe = test.bErrors;
        const std::string strOther = dir.File(test.bOutput ? "errors.txt" : "out.txt");
        (test.bOutput ? command.strErrorFile : command.strOutputFile) = strOther;
        const CSupervisedProcess::CExit exit = CSupervisedProcess::Run(command, 20s);
        EXPECT_TRUE(exit.bEnded) << test.pszScript;
        EXPECT_EQ(exit.nCode, test.nCode) << test.pszScript;
        EXPECT_EQ(exit.nSignal, test.nSignal) << test.pszScript;
        std::ifstream in(strOther);
        const std::string strWritten{std::istreambuf_iterator<char>(in), {}};
        if (test.bErrors)
            EXPECT_EQ(strWritten, test.pszWritten);
        else
            EXPECT_NE(strWritten.find(test.pszWritten), std::string::npos) << strWritten;
    }
}
} // namespace
