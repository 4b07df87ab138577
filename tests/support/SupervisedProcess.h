#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A command run for a test under a supervisor of its own (tests/support/supervisor): the
// command and every process it starts, also one that leaves its process group or is orphaned,
// end together when the handle stops, and also when the test process dies without running a
// destructor (ctest's time-out). Started with posix_spawn, so it is safe from a test with
// threads.
// Thread contract: one thread uses a handle at a time; handles are independent.
class CSupervisedProcess
{
public:
    struct CCommand
    {
        // args[0] is a path, or a name looked up in PATH.
        std::vector<std::string> args;
        // Changes to the test's environment: a value sets the variable, nullopt removes it.
        std::map<std::string, std::optional<std::string>> env;
        // Working directory; empty: the test's.
        std::string strDir;
        // Standard input (a daemon that reads a password until the end); empty: /dev/null.
        std::string strInputFile;
        // Standard output, and standard error unless strErrorFile is set; empty: /dev/null.
        std::string strOutputFile;
        std::string strErrorFile;
        // Instead of the file: a pipe whose reader is already gone, so that a write fails with
        // EPIPE or raises SIGPIPE. Standard error follows standard output as above.
        bool bOutputToClosedPipe = false;
        bool bErrorsToClosedPipe = false;
    };

    struct CExit
    {
        // False: still running when the wait gave up.
        bool bEnded = false;
        // The exit code, or -1 when a signal ended it.
        int nCode = -1;
        // The signal that ended it, or 0.
        int nSignal = 0;
        // From the last Signal to the end, both taken by the supervisor; -1 without a Signal.
        double dMsAfterSignal = -1;
    };

    CSupervisedProcess() = default;
    ~CSupervisedProcess();
    CSupervisedProcess(const CSupervisedProcess&) = delete;
    CSupervisedProcess& operator=(const CSupervisedProcess&) = delete;

    // False when the command could not be started; Error() says why.
    bool Start(const CCommand& command);
    // The command's pid, or -1 before Start.
    pid_t Pid() const { return m_nPid; }
    bool IsRunning();
    // Sends nSignal to the command (not to what it started).
    bool Signal(int nSignal);
    // Waits up to bound for the command to end.
    CExit WaitForExit(std::chrono::milliseconds bound);
    // What is known of the command's end, without waiting.
    CExit Exit();
    // Ends the command and everything it started (SIGTERM, SIGKILL after a grace) and waits
    // until all of it is gone. Also run by the destructor.
    void Stop();
    const std::string& Error() const { return m_strError; }

    // Runs a command to its end within bound (it is ended at the bound); its exit.
    static CExit Run(const CCommand& command, std::chrono::milliseconds bound);
    // The supervisor binary; empty when it is not built.
    static std::string SupervisorPath();

private:
    // Reads the supervisor's records; waits up to nTimeoutMs for one when nothing is there.
    void ReadReports(int nTimeoutMs);
    void Close();

    pid_t m_nSupervisor = -1;
    pid_t m_nPid = -1;
    int m_fdControl = -1;
    int m_fdReport = -1;
    bool m_bEnded = false;
    bool m_bDone = false;
    int m_nStatus = 0;
    int64_t m_nSignalledNs = -1;
    int64_t m_nEndedNs = -1;
    std::string m_strError;
};
