// Start-up figures of the whole program, each beside a reference measured in the same run:
// time from start to the window shown and resident memory after the first fetch, beside the
// floor of the stack (bench/reference/FloorWindow.cpp: a window, one libcurl GET on a worker
// thread, an SQLite file opened through Qt SQL) and the smallest Qt 6 window program; time from
// SIGTERM to exit while a fetch hangs, beside the same with no fetch under way; with a tray host, a
// notification service and a keyring holding the saved password on the session's bus, start to
// window shown, resident memory and SIGTERM to exit beside the minimal window and the program with
// its desktop switches off. Every program runs on a display and bus of its own (CProgramSession).
// Beside the resident figure: the anonymous part of it (heap, stacks, relocated data), and where
// the difference lies, by mapping.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

#include "bench/MapWatcher.h"
#include "bench/ResidentMemory.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"

namespace
{
using Clock = std::chrono::steady_clock;
// VANTOREL_BENCH_RUNS: rounds of each figure.
const int s_nRuns =
    std::getenv("VANTOREL_BENCH_RUNS") ? std::atoi(std::getenv("VANTOREL_BENCH_RUNS")) : 7;

// A child program with its own settings folder and working directory in the session.
class CChild
{
public:
    // Both folder variables point to the same test folder, so settings and state stay apart from
    // the user's own and from other runs. They are set before Start, because a process gets its
    // environment and working directory when it is launched. The session is only borrowed and has
    // to outlive the child.
    CChild(CProgramSession& session, const std::string& strBinary, const CFetchTestDir& dir)
        : m_session(session)
    {
        session.SetEnv("XDG_CONFIG_HOME", dir.Path());
        session.SetEnv("XDG_STATE_HOME", dir.Path());
        session.SetWorkingDirectory(dir.Path());
        // Read directly before Start: the cost of launching the process counts towards the
        // start-up time, the set-up calls above do not.
        m_start = Clock::now();
        session.Start({strBinary});
    }
    // Ends the program on each way out of a measuring function, including an early return. Callers
    // declare the CFetchTestDir ahead of the CChild, so this runs while the program's folder still
    // exists. After Terminate it runs as well, on a process that has already ended.
    ~CChild() { m_session.StopProgram(); }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The default argument is evaluated at each call, so calling without one measures up to now.
    // TimeToWindow passes the moment of the map instead, which keeps its own wake-up delay out of
    // the figure.
    double MsSinceStart(Clock::time_point at = Clock::now()) const
    {
        return std::chrono::duration<double, std::milli>(at - m_start).count();
    }
    // Sends SIGTERM and returns the milliseconds until the process has ended (-1: not within
    // 10 s; it is then killed).
    double Terminate()
    {
        const CSupervisedProcess::CExit exit =
            m_session.SignalAndWait(SIGTERM, std::chrono::seconds(10));
        return exit.bEnded ? exit.dMsAfterSignal : -1;
    }
    // Resident KiB by mapped file name (without its folder) or by kind ("[heap]", "[anon]").
    std::map<std::string, long> ResidentByMapping() const
    {
        // smaps gives a header line for each mapping, followed by its counters. strName carries
        // the name from the header to the Rss line below it, and += adds up the several mappings
        // one library usually has (code, constants, data).
        std::map<std::string, long> byName;
        std::ifstream smaps("/proc/" + std::to_string(m_session.Pid()) + "/smaps");
        std::string strLine, strName;
        while (std::getline(smaps, strLine))
        {
            // atol skips the blanks after the colon and stops before the unit. The branch below
            // recognises a header by a leading hex digit and a '-' before the first space. Both
            // tests are needed: "Anonymous:" also begins with a hex digit, but has no '-', so find
            // returns npos and the comparison fails.
            if (strLine.rfind("Rss:", 0) == 0)
                byName[strName] += std::atol(strLine.c_str() + 4);
            else if (!strLine.empty() && std::isxdigit(static_cast<unsigned char>(strLine[0])) &&
                     strLine.find('-') < strLine.find(' '))
            {
                // "start-end perms offset device inode [name]": the name is the sixth field.
                size_t nPos = 0;
                // Each pass jumps to the next space and then to the next non-blank, that is, one
                // field on: perms, offset, device, inode, name after the fifth. Without a name one
                // of the searches returns npos, whether or not the line ends in blanks, and the
                // loop stops there.
                for (int nField = 0; nField < 5 && nPos != std::string::npos; ++nField)
                    nPos = strLine.find_first_not_of(' ', strLine.find(' ', nPos));
                // The name is taken to the end of the line, so blanks inside a path are kept.
                strName = nPos == std::string::npos ? "[anon]" : strLine.substr(nPos);
                // "/usr/lib/libz.so" becomes "libz.so". A name without a slash, such as "[heap]",
                // stays whole, because npos + 1 wraps to 0. Files of the same name in different
                // folders share one entry.
                strName = strName.substr(strName.rfind('/') + 1);
            }
        }
        return byName;
    }
    long RollupKiB(const std::string& strField) const
    {
        // The kernel's rollup holds the counters summed over the whole process, so one matching
        // line is enough. The colon is part of the match, so a field name does not match a longer
        // one that begins with it. The result is -1 when the file cannot be read or has no such
        // field.
        std::ifstream rollup("/proc/" + std::to_string(m_session.Pid()) + "/smaps_rollup");
        std::string strLine;
        while (std::getline(rollup, strLine))
            if (strLine.rfind(strField + ":", 0) == 0)
                return std::atol(strLine.c_str() + strField.size() + 1);
        return -1;
    }
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // argument, and hides the free function.
    long ResidentKiB() const { return ::ResidentKiB(std::to_string(m_session.Pid())); }

private:
    CProgramSession& m_session;
    Clock::time_point m_start;
};

// True once a top-level window whose class starts with strInstance is mapped and viewable.
bool WindowShown(CProgramSession& session, const std::string& strInstance)
{
    const std::string strTree = session.WindowTree();
    // For "vantorel" the key is an opening parenthesis, the quoted name and a space. The closing
    // quote makes the whole name match, so "vantorel_tray" is not found, and the parenthesis
    // passes over the same word quoted elsewhere on the line.
    const std::string strKey = "(\"" + strInstance + "\" ";
    for (size_t nPos = strTree.find(strKey); nPos != std::string::npos;
         nPos = strTree.find(strKey, nPos + 1))
    {
        // Steps back from the match to the start of its line; on the first line rfind gives npos
        // and + 1 makes it 0. The first word from there is the window's id.
        const size_t nLine = strTree.rfind('\n', nPos) + 1;
        std::istringstream words(strTree.substr(nLine, nPos - nLine));
        std::string strId;
        words >> strId;
        // A match that is not viewable does not end the search, since one program can own several
        // windows of the same name, some of them never shown. The loop goes on one character past
        // the last match.
        if (session.IsViewable(strId))
            return true;
    }
    return false;
}

// The condition is tested before the clock, so it runs at least once and one that already holds
// returns without sleeping. The limit is checked between calls and does not interrupt fnDone: a
// slow condition can overrun it by the length of one call.
bool WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!fnDone())
    {
        if (Clock::now() > end)
            return false;
        // Polling makes the result late by up to this pause plus the time of one test. That is
        // fine for waiting until a program is ready; the start-up times come from CMapWatcher
        // instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A missing file and an empty one both give an empty string, so callers can poll a log before it
// has been created.
std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes a copy, because sorting would otherwise reorder the caller's samples. With an even number
// it returns the upper of the two middle values, not their mean: 9, 1, 3, 2 sorts to 1, 2, 3, 9
// and gives 3. The default of 7 rounds gives the fourth smallest. No samples give -1.
double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// strLines lands under [Config] until it opens a section itself, so text such as "[Desktop]" with
// its keys has to come last. Callers join pieces by plain concatenation, so each piece must end
// with a newline. The path matches the one SettingsUrl in the floor program reads under
// XDG_CONFIG_HOME.
void WriteSettings(const CFetchTestDir& dir, const std::string& strLines)
{
    std::filesystem::create_directories(dir.File("Quorvex"));
    dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
}

// Resident KiB by mapping of two processes, differences of 64 KiB or more, largest first.
void PrintMappingDifferences(std::map<std::string, long> first, std::map<std::string, long> second,
                             const char* pszFirst, const char* pszSecond)
{
    // The maps are taken by value because operator[] below inserts a 0 for a name the other
    // process does not have; the caller's maps stay as they were.
    std::vector<std::pair<long, std::string>> differences;
    for (const auto& [strName, nKiB] : first)
        differences.emplace_back(nKiB - second[strName], strName);
    // Adds the names found in the second process alone, as negative differences: 0 KiB against 300
    // gives -300. The zero entries that the loop above inserted into second are passed over here,
    // because first has those names.
    for (const auto& [strName, nKiB] : second)
        if (!first.count(strName))
            differences.emplace_back(-nKiB, strName);
    std::sort(differences.begin(), differences.end(),
              [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    std::printf("  resident by mapping, differences of 64 KiB or more (KiB: %s, %s, "
                "difference):\n",
                pszFirst, pszSecond);
    for (const auto& [nDifference, strName] : differences)
        if (std::abs(nDifference) >= 64)
            std::printf("    %-28s %6ld %6ld %+6ld\n", strName.c_str(), first[strName],
                        second[strName], nDifference);
}

// Filled once in main and passed on by const reference. An empty strBefore turns off each
// comparison with an earlier build. strTrayWatcher is started by Desktop alone, so main asks for
// it only when that figure is wanted.
struct CPaths
{
    std::string strProgram;
    std::string strReference;
    std::string strFloor;
    // VANTOREL_BEFORE_BINARY: an earlier build, measured alternating with the program.
    std::string strBefore;
    std::string strTrayWatcher;
};

// Start to window shown, as the display reports the map (and, with pdTerminateMs, SIGTERM to
// exit once it is shown).
double TimeToWindow(CProgramSession& session, CMapWatcher& maps, const std::string& strBinary,
                    const std::string& strInstance,
                    const std::string& strSettings = "StartPingFlag=0\n",
                    double* pdTerminateMs = nullptr)
{
    CFetchTestDir dir;
    WriteSettings(dir, strSettings);
    // Has to come before the start. The program and the earlier build show the same window name,
    // so a map left from the run before could be taken for this one.
    maps.Clear();
    CChild child(session, strBinary, dir);
    const std::optional<Clock::time_point> shown = maps.WaitForMap(strInstance, 20000);
    if (!shown)
        return -1;
    // Uses the time the watcher recorded for the map, not the time at which this thread woke up.
    const double dMs = child.MsSinceStart(*shown);
    if (pdTerminateMs)
    {
        // Lets the work that follows the first showing settle, so that the signal meets an idle
        // program. SigtermWhileHanging uses the same pause, which keeps the exit times comparable.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *pdTerminateMs = child.Terminate();
    }
    return dMs;
}

// The programs take turns within each round instead of running in blocks, so a slow spell of the
// machine falls on all of them. The default settings hold no URL line, so the floor program starts
// no worker thread here and its figure covers the window and the SQLite file.
void StartupTime(CProgramSession& session, CMapWatcher& maps, const CPaths& paths)
{
    std::vector<double> program, before, floor, reference;
    for (int i = 0; i < s_nRuns; ++i)
    {
        reference.push_back(TimeToWindow(session, maps, paths.strReference, "reference_window"));
        floor.push_back(TimeToWindow(session, maps, paths.strFloor, "floor_window"));
        program.push_back(TimeToWindow(session, maps, paths.strProgram, "vantorel"));
        if (!paths.strBefore.empty())
            before.push_back(TimeToWindow(session, maps, paths.strBefore, "vantorel"));
    }
    // Ratios are taken between medians, not round by round: medians of 120 ms and 100 ms print as
    // 1.20.
    const double nProgram = Median(program), nFloor = Median(floor), nReference = Median(reference);
    std::printf(
        "start to window shown: vantorel %.1f ms, floor %.1f ms, minimal Qt window %.1f ms; "
        "ratio %.2f to the floor, %.2f to the minimal window (floor to minimal %.2f) "
        "(median of %d)\n",
        nProgram, nFloor, nReference, nProgram / nFloor, nProgram / nReference, nFloor / nReference,
        s_nRuns);
    if (!before.empty())
        std::printf("  the build before: %.1f ms, ratio %.2f to the floor\n", Median(before),
                    Median(before) / nFloor);
}

// Resident memory of a program with its window shown, 300 ms after it is ready: after its first
// fetch is logged when bFirstFetch, and once fnReady holds, when given.
struct CResident
{
    // -1 stands for not measured, matching what RollupKiB returns on failure.
    double dKiB = -1;
    double dAnonymousKiB = -1;
    std::map<std::string, long> mappings;
};
// Starts the program in a fresh folder, waits for the stages asked for and then reads its memory.
// An empty fnReady tests false and is skipped. Polling with WindowShown is enough here, because no
// time is taken.
CResident ResidentWhenReady(CProgramSession& session, const std::string& strBinary,
                            const std::string& strInstance, const std::string& strSettings,
                            bool bFirstFetch, const std::function<bool()>& fnReady = {})
{
    CFetchTestDir dir;
    WriteSettings(dir, strSettings);
    CChild child(session, strBinary, dir);
    WaitFor([&] { return WindowShown(session, strInstance); }, 20000);
    // The log line marks the first fetch as handled.
    if (bFirstFetch)
        WaitFor([&] { return std::filesystem::exists(dir.File("vantorel.log")); }, 20000);
    if (fnReady)
        WaitFor(fnReady, 5000);
    // Gives allocations and releases that trail the last event time to finish before the reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The braces are evaluated from left to right and the result is complete before child is
    // destroyed, so the three readings come from the same live process, one shortly after the
    // other.
    return {double(child.ResidentKiB()), double(child.RollupKiB("Anonymous")),
            child.ResidentByMapping()};
}

void ResidentMemory(CProgramSession& session, const CPaths& paths)
{
    CFetchHttpServer server;
    server.Server().Get(
        "/page", [](const httplib::Request&, httplib::Response& res)
        { res.set_content("<html><body>a page of text<br>to fetch</body></html>", "text/html"); });
    server.Start();
    // One text serves both programs: the floor reads just the URL line and writes its log after
    // each fetch, while the program is told to log successes too. ResidentWhenReady waits for that
    // log.
    const std::string strFetch =
        "URL=" + server.Url("/page") + "\nStartPingFlag=1\nLogSuccessFlag=1\n";
    // Opens its own section, so it is appended after the [Config] keys; keys added behind it would
    // belong to [Desktop].
    const std::string strOff = "[Desktop]\nKeyring=0\nNotifications=0\nTrayIcon=0\n";
    std::vector<double> program, programOff, floor, reference, programAnon, floorAnon, before,
        beforeOff;
    // Overwritten in each round, unlike the sample vectors, so they end up holding single runs and
    // not medians.
    std::map<std::string, long> programMappings, offMappings, floorMappings, referenceMappings;
    for (int i = 0; i < s_nRuns; ++i)
    {
        // The minimal window makes no fetch and so writes no log; false keeps the wait from
        // running into its 20 s limit.
        const CResident ref = ResidentWhenReady(session, paths.strReference, "reference_window",
                                                "StartPingFlag=0\n", false);
        reference.push_back(ref.dKiB);
        referenceMappings = ref.mappings;
        const CResident flo =
            ResidentWhenReady(session, paths.strFloor, "floor_window", strFetch, true);
        floor.push_back(flo.dKiB);
        floorAnon.push_back(flo.dAnonymousKiB);
        floorMappings = flo.mappings;
        const CResident prog =
            ResidentWhenReady(session, paths.strProgram, "vantorel", strFetch, true);
        program.push_back(prog.dKiB);
        programAnon.push_back(prog.dAnonymousKiB);
        programMappings = prog.mappings;
        const CResident off =
            ResidentWhenReady(session, paths.strProgram, "vantorel", strFetch + strOff, true);
        programOff.push_back(off.dKiB);
        offMappings = off.mappings;
        if (paths.strBefore.empty())
            continue;
        before.push_back(
            ResidentWhenReady(session, paths.strBefore, "vantorel", strFetch, true).dKiB);
        beforeOff.push_back(
            ResidentWhenReady(session, paths.strBefore, "vantorel", strFetch + strOff, true).dKiB);
    }
    // With the desktop parts off the program does about the work of the floor, so nOff / nFloor
    // shows its own cost, and nProgram / nFloor adds that of the desktop parts.
    const double nProgram = Median(program), nOff = Median(programOff), nFloor = Median(floor),
                 nReference = Median(reference);
    std::printf("resident memory after the first fetch: vantorel %.0f KiB, with the desktop parts "
                "off %.0f KiB, floor %.0f KiB, minimal Qt window %.0f KiB; ratio to the floor "
                "%.3f (desktop parts off %.3f), to the minimal window %.2f (median of %d)\n",
                nProgram, nOff, nFloor, nReference, nProgram / nFloor, nOff / nFloor,
                nProgram / nReference, s_nRuns);
    if (!before.empty())
        std::printf("  the build before: %.0f KiB, desktop parts off %.0f KiB; ratio to the floor "
                    "%.3f (off %.3f)\n",
                    Median(before), Median(beforeOff), Median(before) / nFloor,
                    Median(beforeOff) / nFloor);
    const double nProgramAnon = Median(programAnon), nFloorAnon = Median(floorAnon);
    std::printf("  of which anonymous: vantorel %.0f KiB, floor %.0f KiB, ratio %.2f\n",
                nProgramAnon, nFloorAnon, nProgramAnon / nFloorAnon);
    // The last run of each.
    PrintMappingDifferences(offMappings, floorMappings, "desktop off", "floor");
    // The three tables form a chain from the program down to the minimal window, so a growth can
    // be traced to the step that brings it. A positive difference means that the first one named
    // uses more.
    PrintMappingDifferences(programMappings, offMappings, "vantorel", "desktop off");
    PrintMappingDifferences(floorMappings, referenceMappings, "floor", "minimal window");
}

// Compares two exits that differ in one thing, a fetch waiting for its answer. A ratio near 1
// means that the pending fetch does not hold up the exit.
void SigtermWhileHanging(CProgramSession& session, const CPaths& paths)
{
    // Takes the request and then sends nothing for 60 s. That is longer than the 10 s Terminate
    // allows, so the fetch cannot end through an answer while the exit is being timed.
    CFetchRawServer hang(
        [](CFetchRawServer& self, int fd)
        {
            self.ReadRequest(fd);
            self.Silence(60000);
        });
    std::vector<double> hanging, idle, beforeIdle;
    // The same steps as the hanging case below, without an address and with the start-up fetch
    // off. Terminate's result is taken before child and dir are destroyed.
    const auto fnIdle = [&](const std::string& strBinary)
    {
        CFetchTestDir dir;
        WriteSettings(dir, "StartPingFlag=0\n");
        CChild child(session, strBinary, dir);
        WaitFor([&] { return WindowShown(session, "vantorel"); }, 20000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return child.Terminate();
    };
    for (int i = 0; i < s_nRuns; ++i)
    {
        idle.push_back(fnIdle(paths.strProgram));
        if (!paths.strBefore.empty())
            beforeIdle.push_back(fnIdle(paths.strBefore));
        {
            CFetchTestDir dir;
            WriteSettings(dir, "URL=" + hang.Url("/hang") + "\nStartPingFlag=1\n");
            // Read before the program starts, since the server serves all rounds and its count
            // keeps growing: with 2 connections so far, the wait below ends at the third, which is
            // this run's.
            const int nConnections = hang.ConnectionCount();
            CChild child(session, paths.strProgram, dir);
            WaitFor([&] { return WindowShown(session, "vantorel"); }, 20000);
            WaitFor([&] { return hang.ConnectionCount() > nConnections; }, 20000);
            // The connection is counted before the request need have arrived; the pause lets the
            // fetch reach its wait for the answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            hanging.push_back(child.Terminate());
        }
    }
    const double nHanging = Median(hanging), nIdle = Median(idle);
    std::printf("SIGTERM to exit: while a fetch hangs %.1f ms, with no fetch under way %.1f ms, "
                "ratio %.2f (median of %d; worst while hanging %.1f ms)\n",
                nHanging, nIdle, nHanging / nIdle, s_nRuns,
                *std::max_element(hanging.begin(), hanging.end()));
    if (!beforeIdle.empty())
        std::printf("  the build before, with no fetch under way: %.1f ms; ratio %.2f\n",
                    Median(beforeIdle), nIdle / Median(beforeIdle));
}
// The desktop as a user has it: a tray host (the tests' status notifier watcher), a notification
// service (dunst) and an unlocked keyring (gnome-keyring-daemon) holding the saved password, all
// on the session's bus, and the program with its three desktop switches on.
void Desktop(CProgramSession& session, CMapWatcher& maps, const CPaths& paths)
{
    // Holds the files of the three daemons and the home folder of the session, so it has to last
    // until the rounds are over.
    CFetchTestDir home;
    std::filesystem::create_directories(home.File("data"));
    home.Write("unlock", "bench-login");
    // The one-second timeouts clear notifications quickly, so that those of one round do not stay
    // on the display during the next.
    home.Write("dunstrc",
               "[global]\n    monitor = 0\n    follow = none\n"
               "[urgency_critical]\n    timeout = 1\n[urgency_normal]\n    timeout = 1\n");
    // Set before the daemons start, so that the keyring is created in the test folder and not
    // among the user's own. CChild does not change these two, so the measured programs get them as
    // well.
    session.SetEnv("HOME", home.Path());
    session.SetEnv("XDG_DATA_HOME", home.File("data"));
    // The last program's folder is gone by now.
    session.SetWorkingDirectory(home.Path());
    // Qt picks its platform theme by such variables. Without them the figures do not depend on the
    // desktop the benchmark is started from.
    for (const char* pszName :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
        session.UnsetEnv(pszName);
    if (!session.StartDaemon(
            "keyring", {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
            home.File("unlock")) ||
        !session.StartDaemon("dunst", {"dunst", "-config", home.File("dunstrc")}) ||
        !session.StartDaemon("tray-watcher", {paths.strTrayWatcher}))
        return;
    // A daemon that has started may not answer yet, so each is tried out by use and the whole
    // check repeats until it passes.
    const bool bUp = WaitFor(
        [&]
        {
            // The steps run in order and stop at the first failure: store a password, read it
            // back, query dunst, look for the watcher's "ready" line at the start of its log.
            // Storing again on a retry does no harm, because the attributes are the same. printf
            // adds no newline, so none becomes part of the password.
            return session.Run(
                              {"sh", "-c",
                               "printf bench-pw | secret-tool store --label=Vantorel user Password "
                               "server Vantorel type plaintext"})
                           .exit.nCode == 0 &&
                   !session.Run({"secret-tool", "lookup", "user", "Password", "server", "Vantorel"})
                        .strOutput.empty() &&
                   session.Run({"dunstctl", "history"}).exit.nCode == 0 &&
                   ReadText(session.Folder().File("tray-watcher.log")).rfind("ready\n", 0) == 0;
        },
        20000);
    if (!bUp)
    {
        std::printf(
            "desktop: the keyring, dunst or the tray watcher did not come up; no figures\n");
        return;
    }
    CFetchHttpServer server;
    server.Server().Get("/page", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("<html><body>a page</body></html>", "text/html"); });
    server.Start();
    // Asks for a saved password but holds none, so with the switches on it has to come from the
    // keyring. The runs with them off add a Password line.
    const std::string strSaved = "UserName=someone\nSavePassword=1\nStartPingFlag=0\n";
    const std::string strOff = "[Desktop]\nKeyring=0\nNotifications=0\nTrayIcon=0\n";
    std::vector<double> on, off, reference, onClose, offClose, onKiB, offKiB, referenceKiB;
    std::map<std::string, long> onMappings, offMappings;
    for (int i = 0; i < s_nRuns; ++i)
    {
        double dClose = -1;
        reference.push_back(TimeToWindow(session, maps, paths.strReference, "reference_window"));
        // Off: the same password in the file, opened there, and no tray or notifications.
        off.push_back(TimeToWindow(session, maps, paths.strProgram, "vantorel",
                                   strSaved + "Pajhhymc=HpWjW2slfFz=\n" + strOff, &dClose));
        offClose.push_back(dClose);
        on.push_back(TimeToWindow(session, maps, paths.strProgram, "vantorel", strSaved, &dClose));
        onClose.push_back(dClose);
        referenceKiB.push_back(ResidentWhenReady(session, paths.strReference, "reference_window",
                                                 "StartPingFlag=0\n", false)
                                   .dKiB);
        const std::string strFetch =
            "URL=" + server.Url("/page") + "\nStartPingFlag=1\nLogSuccessFlag=1\n";
        const CResident offRun =
            ResidentWhenReady(session, paths.strProgram, "vantorel",
                              strSaved + "Pajhhymc=HpWjW2slfFz=\n" + strFetch + strOff, true);
        offKiB.push_back(offRun.dKiB);
        offMappings = offRun.mappings;
        // All on, after the first fetch (with the password from the keyring) and the tray
        // icon's registration.
        const std::string strWatcherLog = session.Folder().File("tray-watcher.log");
        // A length in bytes, read just before the start. The watcher's log is shared by all
        // rounds, so its growth, not its content, shows that this run's icon was registered.
        const size_t nItems = ReadText(strWatcherLog).size();
        const CResident onRun =
            ResidentWhenReady(session, paths.strProgram, "vantorel", strSaved + strFetch, true,
                              [&] { return ReadText(strWatcherLog).size() > nItems; });
        onKiB.push_back(onRun.dKiB);
        onMappings = onRun.mappings;
    }
    const double nOn = Median(on), nOff = Median(off), nReference = Median(reference);
    std::printf("start to window shown with tray, notifications and keyring on (password read from "
                "the keyring): %.1f ms, all three off %.1f ms, minimal Qt window %.1f ms; ratio "
                "%.2f to all off, %.2f to the minimal window (median of %d)\n",
                nOn, nOff, nReference, nOn / nOff, nOn / nReference, s_nRuns);
    const double nOnKiB = Median(onKiB), nOffKiB = Median(offKiB);
    const double nReferenceKiB = Median(referenceKiB);
    std::printf("resident memory after the first fetch with all three on: %.0f KiB, all three off "
                "%.0f KiB, minimal Qt window %.0f KiB; ratio %.2f to the minimal window (all off: "
                "%.2f) (median of %d)\n",
                nOnKiB, nOffKiB, nReferenceKiB, nOnKiB / nReferenceKiB, nOffKiB / nReferenceKiB,
                s_nRuns);
    // Both maps come from the last round; a positive difference is memory the desktop parts add.
    PrintMappingDifferences(onMappings, offMappings, "all on", "all off");
    const double nOnClose = Median(onClose), nOffClose = Median(offClose);
    std::printf("SIGTERM to exit with all three on: %.1f ms, all off %.1f ms, ratio %.2f "
                "(median of %d; worst with all on %.1f ms)\n",
                nOnClose, nOffClose, nOnClose / nOffClose, s_nRuns,
                *std::max_element(onClose.begin(), onClose.end()));
}
} // namespace

int main(int argc, char** argv)
{
    // Resolves to the benchmark's own file, so the other programs are found whatever the current
    // directory is.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    // With arguments, only the figures named: "time", "memory", "sigterm", "desktop".
    const std::vector<std::string> arrOnly(argv + 1, argv + argc);
    // Without arguments each figure is wanted. A word that names no figure selects nothing and is
    // not reported.
    const auto fnWanted = [&](const char* pszName) {
        return arrOnly.empty() ||
               std::find(arrOnly.begin(), arrOnly.end(), pszName) != arrOnly.end();
    };
    // Goes up two levels: /b/bench/bench_startup_figures gives /b/bench and then /b. The benchmark
    // therefore has to stay one folder below the build folder.
    const std::filesystem::path build = self.parent_path().parent_path();
    CPaths paths;
    paths.strProgram = std::getenv("VANTOREL_BINARY") ? std::getenv("VANTOREL_BINARY")
                                                      : (build / "app/vantorel").string();
    paths.strReference = (build / "bench/reference/reference_window").string();
    paths.strFloor = (build / "bench/reference/floor_window").string();
    if (const char* pszBefore = std::getenv("VANTOREL_BEFORE_BINARY"))
        paths.strBefore = pszBefore;
    paths.strTrayWatcher = (build / "tests/support/vantorel_tray_watcher").string();
    std::vector<std::string> required = {paths.strProgram, paths.strReference, paths.strFloor};
    if (fnWanted("desktop"))
        required.push_back(paths.strTrayWatcher);
    // Checked before a display is started, so an incomplete build stops at once instead of partway
    // through the rounds.
    for (const std::string& strPath : required)
        if (access(strPath.c_str(), X_OK) != 0)
        {
            std::fprintf(stderr,
                         "missing %s: build the vantorel, bench_startup_figures and "
                         "vantorel_tray_watcher targets\n",
                         strPath.c_str());
            return 1;
        }
    const std::string strMissing = CProgramSession::Unavailable();
    if (!strMissing.empty())
    {
        std::fprintf(stderr, "no session for the programs: %s\n", strMissing.c_str());
        return 1;
    }
    // One display and bus for every run, as a desktop would have.
    CProgramSession session("1024x768x24");
    // The display has to be up before CMapWatcher is made, which connects by its name. maps is
    // declared after session and so is destroyed first, while the display still exists.
    if (!session.StartDisplay())
        return 1;
    CMapWatcher maps(session.DisplayName());
    if (!maps.Watching())
    {
        std::fprintf(stderr, "cannot watch the windows of display %s\n",
                     session.DisplayName().c_str());
        return 1;
    }
    if (fnWanted("time"))
        StartupTime(session, maps, paths);
    if (fnWanted("memory"))
        ResidentMemory(session, paths);
    if (fnWanted("sigterm"))
        SigtermWhileHanging(session, paths);
    // Last: its daemon stays on the bus until the session ends.
    if (fnWanted("desktop"))
        Desktop(session, maps, paths);
    // The figures are printed and not judged: a high ratio does not change the exit status, which
    // is 1 just when the set-up above fails.
    return 0;
}
