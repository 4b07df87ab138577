#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"

// The settings file as the program loads and saves it: byte for byte what the landed program
// wrote (fixtures written by it), and a file that cannot be written at exit.
namespace
{
using namespace std::chrono_literals;

std::string Fixture(const char* pszName)
{
    return ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/app/fixtures/" + pszName);
}

// The lines of a text that hold strNeedle.
std::vector<std::string> LinesWith(const std::string& strText, const std::string& strNeedle)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < strText.size())
    {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        if (strLine.find(strNeedle) != std::string::npos)
            lines.push_back(strLine);
        nStart = nEnd + 1;
    }
    return lines;
}

class ProgramSettingsTest : public CProgramFixture
{
protected:
    void SetUp() override { SetUpProgram({"xwininfo"}); }

    std::string SettingsPath() const { return m_dir.File("Quorvex/Vantorel.conf"); }

    // Starts the program, waits for its window, sends SIGTERM; how it ended.
    CSupervisedProcess::CExit RunAndTerminate(CProgramSession& session)
    {
        if (!StartProgram(session) || !WaitForWindow(session))
            return {};
        std::this_thread::sleep_for(300ms);
        return session.SignalAndWait(SIGTERM);
    }
};

TEST_F(ProgramSettingsTest, FileOfTheLandedProgramIsSavedByteForByte)
{
    // Every group and kind of value, texts that need quoting, a key and a group of another
    // version; the landed program wrote it and writes it again unchanged.
    const std::string strLanded = Fixture("landed-edited.conf");
    ASSERT_NE(strLanded.find("[Config]"), std::string::npos);
    m_dir.Write("Quorvex/Vantorel.conf", strLanded);
    CProgramSession session;
    const CSupervisedProcess::CExit exit = RunAndTerminate(session);
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    EXPECT_EQ(Settings(), strLanded);
}

TEST_F(ProgramSettingsTest, FirstStartWritesTheDefaultsOfTheLandedProgram)
{
    CProgramSession session;
    const CSupervisedProcess::CExit exit = RunAndTerminate(session);
    EXPECT_EQ(exit.nCode, 0) << session.Output();
    EXPECT_EQ(Settings(), Fixture("landed-fresh.conf"));
}

TEST_F(ProgramSettingsTest, UserAgentThatFitsNoHeaderLineLoadsAsTheDefault)
{
    CFetchHttpServer server;
    server.Server().Get("/page", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("up", "text/plain"); });
    server.Start();
    WriteSettings("URL=" + server.Url("/page") + "\nStartPingFlag=1\nLogSuccessFlag=1\n" +
                  "UserAgentID=5\nUserAgent=" + std::string(2 << 20, 'a') + "\n");
    CProgramSession session;
    ASSERT_TRUE(StartProgram(session));
    EXPECT_TRUE(session.WaitFor("the first line of vantorel.log",
                                [&] { return !FileText("vantorel.log").empty(); }));
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0);
    ASSERT_GE(server.RequestCount(), 1u) << session.Output();
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Vantorel 1.0");
    EXPECT_NE(FileText("vantorel.log").find(", 200, 2\r\n"), std::string::npos);
    const std::vector<std::string> lines = LinesWith(session.Output(), "UserAgent");
    ASSERT_EQ(lines.size(), 1u) << session.Output().substr(0, 2000);
    EXPECT_NE(lines[0].find(SettingsPath()), std::string::npos) << lines[0];
    EXPECT_LT(lines[0].size(), 400u);
    EXPECT_NE(Settings().find("\nUserAgent=Vantorel 1.0\nUserAgentID=0\n"), std::string::npos);
}

// A settings file that cannot be written at exit: one line names the file and the reason, the
// exit status is 1, and the old file stays whole. The program runs under a shell that may
// first put a file system of its own over the settings folder (in a user and mount namespace,
// so that it works for root, whom modes do not stop, and for a normal user), and that copies
// the file out once the program has ended.
struct CUnwritable
{
    const char* pszName;
    // Run by the test before the start (a file in the folder's place, modes).
    void (*fnPrepare)(const std::string& strFolder);
    // Shell lines run before the program, with $d the settings folder.
    const char* pszShell;
    bool bNamespace;
    bool bNotAsRoot;
    const char* pszReason;
};

const CUnwritable kUnwritable[] = {
    {"the settings folder is a file",
     [](const std::string& strFolder)
     {
         std::filesystem::remove_all(strFolder);
         std::FILE* pFile = std::fopen(strFolder.c_str(), "w");
         if (pFile)
             std::fclose(pFile);
     },
     "", false, false, "Not a directory"},
    {"a full file system", nullptr,
     "mount -t tmpfs -o size=64k tmpfs \"$d\" && cp \"$1/old.conf\" \"$d/Vantorel.conf\" && "
     "chmod 600 \"$d/Vantorel.conf\" && { cat /dev/zero > \"$d/fill\" 2>/dev/null; true; }",
     true, false, "No space left on device"},
    {"a read-only file system", nullptr,
     "mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\"", true, false,
     "Read-only file system"},
    {"the file's mode 0444",
     [](const std::string& strFolder) { ::chmod((strFolder + "/Vantorel.conf").c_str(), 0444); },
     "", false, true, "Permission denied"},
    {"the folder's mode 0555",
     [](const std::string& strFolder) { ::chmod(strFolder.c_str(), 0555); }, "", false, true,
     "Permission denied"},
};

bool NamespacesWork()
{
    return std::system("unshare -Urm sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' "
                       ">/dev/null 2>&1") == 0;
}

TEST_F(ProgramSettingsTest, SettingsThatCannotBeWrittenAtExitAreSaidAndEndWithStatusOne)
{
    const bool bNamespaces = NamespacesWork();
    const std::string strLanded = Fixture("landed-edited.conf");
    std::vector<std::string> skipped;
    for (const CUnwritable& test : kUnwritable)
    {
        SCOPED_TRACE(test.pszName);
        if ((test.bNamespace && !bNamespaces) || (test.bNotAsRoot && ::geteuid() == 0))
        {
            skipped.push_back(test.pszName);
            continue;
        }
        const std::string strFolder = m_dir.File("Quorvex");
        ::chmod(strFolder.c_str(), 0700);
        std::filesystem::remove_all(strFolder);
        std::filesystem::remove(m_dir.File("after.conf"));
        std::filesystem::create_directories(strFolder);
        m_dir.Write("Quorvex/Vantorel.conf", strLanded);
        m_dir.Write("old.conf", strLanded);
        if (test.fnPrepare)
            test.fnPrepare(strFolder);

        const std::string strScript =
            std::string("d=\"$1/Quorvex\"; ") + (*test.pszShell ? test.pszShell : "true") +
            " || exit 90\n\"$2\" & echo $! > \"$1/program.pid\"\nwait $!; rc=$?\n"
            "cp \"$d/Vantorel.conf\" \"$1/after.conf\" 2>/dev/null\nexit $rc\n";
        std::vector<std::string> args = {"sh", "-c",         strScript,
                                         "sh", m_dir.Path(), VANTOREL_BINARY};
        if (test.bNamespace)
            args.insert(args.begin(), {"unshare", "-Urm"});
        CProgramSession session;
        session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
        session.SetEnv("XDG_STATE_HOME", m_dir.File("state"));
        session.SetWorkingDirectory(m_dir.Path());
        ASSERT_TRUE(session.Start(args));
        ASSERT_TRUE(WaitForWindow(session));
        std::this_thread::sleep_for(300ms);
        const pid_t nProgram = std::atoi(FileText("program.pid").c_str());
        ASSERT_GT(nProgram, 0);
        ASSERT_EQ(::kill(nProgram, SIGTERM), 0);
        const CSupervisedProcess::CExit exit = session.WaitForExit(30s);
        ::chmod(strFolder.c_str(), 0700);

        EXPECT_TRUE(exit.bEnded);
        EXPECT_EQ(exit.nCode, 1) << session.Output();
        const std::vector<std::string> lines = LinesWith(session.Output(), "Vantorel.conf");
        ASSERT_EQ(lines.size(), 1u) << session.Output();
        EXPECT_EQ(lines[0], "vantorel: the settings could not be saved to " + SettingsPath() +
                                " (" + test.pszReason + "); the file is left as it was");
        if (!test.fnPrepare || test.bNotAsRoot)
        {
            EXPECT_EQ(FileText("after.conf"), strLanded);
        }
    }
    if (!skipped.empty())
    {
        std::string strSkipped;
        for (const std::string& strName : skipped)
            strSkipped += " [" + strName + "]";
        std::printf("not run here:%s\n", strSkipped.c_str());
    }
}

} // namespace
