#pragma once

#include "tests/support/FetchTestDir.h"
#include "tests/support/SupervisedProcess.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The real program, or any command, on an X display of its own (Xvfb) with a session bus of
// its own (a dbus-daemon that activates no service), so that nothing depends on the desktop
// the tests run in and no bus is ever autolaunched. Xvfb, the bus and the program each run
// under a supervisor: ending the session, or the test process dying, ends every process that
// any of them started. Failures (a display that does not come up, a wait that gives up) are
// reported as test failures with what was awaited and what the program wrote; outside a test
// they go to standard error.
// Thread contract: one thread uses a session.
class CProgramSession
{
public:
    using Ms = std::chrono::milliseconds;

    struct CRun
    {
        CSupervisedProcess::CExit exit;
        std::string strOutput;
        std::string strErrors;
    };

    // strScreen: Xvfb's "WxHxDepth" of screen 0.
    explicit CProgramSession(const std::string& strScreen = "800x600x24");
    ~CProgramSession();
    CProgramSession(const CProgramSession&) = delete;
    CProgramSession& operator=(const CProgramSession&) = delete;

    // Empty when Xvfb and dbus-daemon are installed and the supervisor is built; otherwise
    // what is missing, for a skip.
    static std::string Unavailable();
    // True when a program of this name is on PATH.
    static bool HaveTool(const std::string& strName);

    // For the programs started next: the test's environment without QT_QPA_PLATFORM,
    // WAYLAND_DISPLAY and XAUTHORITY, with the session's DISPLAY, DBUS_SESSION_BUS_ADDRESS
    // and XDG_RUNTIME_DIR, and these changes over it. The working directory defaults to the
    // test's.
    void SetEnv(const std::string& strName, const std::string& strValue);
    void UnsetEnv(const std::string& strName);
    void SetWorkingDirectory(const std::string& strDir) { m_strDir = strDir; }
    // Standard error of the programs started next goes to a pipe whose reader is gone
    // instead of Output().
    void SetErrorsToClosedPipe(bool bClosed) { m_bErrorsToClosedPipe = bClosed; }

    // Brings the display and the bus up once; Start does it when needed. The bus activates
    // only what a test puts in Folder().File("services").
    bool StartDisplay();
    // Starts the program (args[0]: a path, or a name on PATH); one program at a time, a new
    // one once the last has ended or been stopped. Its output goes to a file (Output).
    bool Start(const std::vector<std::string>& args);
    pid_t Pid() const { return m_program.Pid(); }
    bool IsRunning() { return m_program.IsRunning(); }
    // Polls fnDone until it holds, within bound. On giving up (or when the program ends
    // first) reports what it waited for and the program's output, and returns false.
    bool WaitFor(const std::string& strWhat, const std::function<bool()>& fnDone,
                 Ms bound = Ms(30000));
    // Sends nSignal to the program and waits for its end within bound: exit code or signal,
    // and the time from the signal to the end. Reports a failure when it does not end.
    CSupervisedProcess::CExit SignalAndWait(int nSignal, Ms bound = Ms(20000));
    // Sends nSignal to the program without waiting, for several signals in a row; false
    // once it has ended.
    bool Signal(int nSignal) { return m_program.Signal(nSignal); }
    CSupervisedProcess::CExit WaitForExit(Ms bound);
    // Ends the program and everything it started.
    void StopProgram() { m_program.Stop(); }
    // Everything the program wrote to standard output and error so far.
    std::string Output() const;

    // Starts a daemon of the test's own (a notification server, a keyring, a tray watcher) on
    // the session's display and bus, with the environment the programs get; it runs until the
    // session ends, and ends after the program and before the bus. Its output and errors go to
    // Folder().File(strName + ".log"). Null (and a reported failure) when it cannot start.
    // strInputFile: its standard input (default /dev/null).
    CSupervisedProcess* StartDaemon(const std::string& strName,
                                    const std::vector<std::string>& args,
                                    const std::string& strInputFile = {});

    // Runs a command against the session's display and bus to its end (killed at bound).
    CRun Run(const std::vector<std::string>& args, Ms bound = Ms(20000));
    // "xwininfo -root -tree".
    std::string WindowTree();
    // The id of the first window whose class hint is (strInstance, strClass), or "";
    // an empty strClass matches any class.
    std::string WindowId(const std::string& strInstance, const std::string& strClass);
    // Whether that window is mapped and viewable.
    bool IsViewable(const std::string& strWindowId);

    // ":N", and the bus address, once the display is up.
    const std::string& DisplayName() const { return m_strDisplay; }
    const std::string& BusAddress() const { return m_strBus; }
    // Xvfb's and the bus daemon's pids, once they are up.
    std::vector<pid_t> HelperPids() const { return {m_display.Pid(), m_bus.Pid()}; }
    // The session's own folder (logs of Xvfb and the bus, the program's output).
    const CFetchTestDir& Folder() const { return m_dir; }
    // Ends the program, the bus and the display. Also run by the destructor.
    void End();

    // A test failure inside a test, standard error outside one.
    static void Report(const std::string& strMessage);

private:
    CSupervisedProcess::CCommand Command(const std::vector<std::string>& args,
                                         const std::string& strOutputFile,
                                         const std::string& strErrorFile = {}) const;
    // Waits for the first line of a file that a helper writes once it is ready.
    static std::string ReadyLine(CSupervisedProcess& process, const std::string& strFile);

    CFetchTestDir m_dir;
    std::string m_strScreen;
    std::map<std::string, std::optional<std::string>> m_env;
    std::string m_strDir;
    std::string m_strDisplay;
    std::string m_strBus;
    bool m_bDisplayFailed = false;
    bool m_bErrorsToClosedPipe = false;
    int m_nRuns = 0;
    // Destroyed in reverse: the program first, then the bus, then the display.
    CSupervisedProcess m_display;
    CSupervisedProcess m_bus;
    std::vector<std::unique_ptr<CSupervisedProcess>> m_daemons;
    CSupervisedProcess m_program;
};
