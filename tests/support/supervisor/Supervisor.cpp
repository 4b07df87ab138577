// Runs one command for a test and ends it together with everything it started.
//
//   vantorel_supervisor CONTROL_FD REPORT_FD -- COMMAND ARGS...
//
// The supervisor is a child subreaper: a process that leaves the command's process group or
// is orphaned still comes back to it, so nothing escapes. It runs the command in a process
// group of its own and reads one-byte requests on CONTROL_FD:
//   'S' then a signal number byte: send that signal to the command;
//   'E': end: SIGTERM to every descendant, SIGKILL to those left after a grace;
//   end of file (the test process is gone, even without running a destructor): SIGKILL to
//   every descendant at once.
// It writes fixed-size records (SupervisorReport.h) on REPORT_FD, then exits once no
// descendant is left. Its environment and working directory are the command's.
#include "tests/support/supervisor/SupervisorReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int g_fdReport = -1;

void CloseInherited(int fdFirst)
{
    if (syscall(SYS_close_range, fdFirst, ~0U, 0) == 0)
        return;
    for (int fd = fdFirst; fd < 4096; ++fd)
        close(fd);
}

void Report(int32_t nType, int32_t nValue, int64_t nNs = 0)
{
    if (g_fdReport < 0)
        return;
    SupervisorReport record{nType, nValue, nNs ? nNs : NowNs()};
    // A dead reader is no reason to stop: the cleanup still has to run.
    if (write(g_fdReport, &record, sizeof record) != ssize_t(sizeof record))
    {
        close(g_fdReport);
        g_fdReport = -1;
    }
}

// Every descendant of this process, found through the parent links in /proc.
std::vector<pid_t> Descendants()
{
    std::vector<std::pair<pid_t, pid_t>> links; // pid, parent
    if (DIR* pDir = opendir("/proc"))
    {
        while (dirent* pEntry = readdir(pDir))
        {
            char* pEnd = nullptr;
            const long nPid = std::strtol(pEntry->d_name, &pEnd, 10);
            if (nPid <= 0 || *pEnd != '\0')
                continue;
            char szPath[64];
            std::snprintf(szPath, sizeof szPath, "/proc/%ld/stat", nPid);
            const int fd = open(szPath, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char szStat[512];
            const ssize_t n = read(fd, szStat, sizeof szStat - 1);
            close(fd);
            if (n <= 0)
                continue;
            szStat[n] = '\0';
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const char* pClose = std::strrchr(szStat, ')');
            char cState = 0;
            long nParent = 0;
            if (pClose && std::sscanf(pClose + 1, " %c %ld", &cState, &nParent) == 2)
                links.emplace_back(pid_t(nPid), pid_t(nParent));
        }
        closedir(pDir);
    }
    std::vector<pid_t> found{getpid()};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [nPid, nParent] : links)
            if (nParent == found[i])
                found.push_back(nPid);
    found.erase(found.begin());
    return found;
}

void SignalAll(pid_t nGroup, int nSignal)
{
    if (nGroup > 0)
        kill(-nGroup, nSignal);
    for (pid_t nPid : Descendants())
        kill(nPid, nSignal);
}

pid_t g_nCommand = -1;
bool g_bCommandEnded = false;

// Reaps every child that has ended; false once no child is left.
bool Reap()
{
    for (;;)
    {
        int nStatus = 0;
        const pid_t nPid = waitpid(-1, &nStatus, WNOHANG);
        if (nPid == 0)
            return true;
        if (nPid < 0)
            return errno != ECHILD;
        if (nPid == g_nCommand)
        {
            g_bCommandEnded = true;
            Report(kSupervisorExited, nStatus);
        }
    }
}

// Ends every descendant: SIGTERM first when there is a grace, then SIGKILL until none is left.
void EndAll(pid_t nGroup, int fdSignals, int nGraceMs)
{
    if (nGraceMs > 0)
    {
        SignalAll(nGroup, SIGTERM);
        const int64_t nDeadline = NowNs() + int64_t(nGraceMs) * 1000000;
        while (Reap() && NowNs() < nDeadline)
        {
            pollfd pfd{fdSignals, POLLIN, 0};
            if (poll(&pfd, 1, 20) > 0)
            {
                signalfd_siginfo info;
                while (read(fdSignals, &info, sizeof info) == ssize_t(sizeof info))
                {
                }
            }
        }
    }
    // Bounded: each round kills every descendant found, and orphans come back to us.
    for (int nRound = 0; nRound < 1000 && Reap(); ++nRound)
    {
        SignalAll(nGroup, SIGKILL);
        usleep(2000);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0)
    {
        std::fprintf(stderr, "usage: %s CONTROL_FD REPORT_FD -- COMMAND ARGS...\n", argv[0]);
        return 2;
    }
    const int fdControl = std::atoi(argv[1]);
    g_fdReport = std::atoi(argv[2]);
    fcntl(fdControl, F_SETFD, FD_CLOEXEC);
    fcntl(g_fdReport, F_SETFD, FD_CLOEXEC);
    // Whatever else the test process left open (a death test's pipe, a server's socket)
    // must not be held by the command, nor outlive the test in it.
    CloseInherited(std::max(fdControl, g_fdReport) + 1);
    signal(SIGPIPE, SIG_IGN);

    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::perror("PR_SET_CHILD_SUBREAPER");

    // SIGCHLD wakes the loop; SIGTERM, SIGINT and SIGHUP to the supervisor end the command.
    sigset_t signals;
    sigemptyset(&signals);
    for (int nSignal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, nSignal);
    sigset_t original;
    sigprocmask(SIG_BLOCK, &signals, &original);
    const int fdSignals = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);

    // A pipe that the child closes by exec, or writes its errno to when exec fails.
    int fdsExec[2];
    if (pipe2(fdsExec, O_CLOEXEC) != 0 || fdSignals < 0)
    {
        Report(kSupervisorFailed, errno);
        return 1;
    }
    const pid_t nPid = fork();
    if (nPid < 0)
    {
        Report(kSupervisorFailed, errno);
        return 1;
    }
    if (nPid == 0)
    {
        setpgid(0, 0);
        // Should the supervisor itself be killed, the command goes with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &original, nullptr);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[4], argv + 4);
        const int nError = errno;
        (void)!write(fdsExec[1], &nError, sizeof nError);
        _exit(127);
    }
    setpgid(nPid, nPid);
    g_nCommand = nPid;
    close(fdsExec[1]);
    int nExecError = 0;
    ssize_t nRead;
    while ((nRead = read(fdsExec[0], &nExecError, sizeof nExecError)) < 0 && errno == EINTR)
    {
    }
    close(fdsExec[0]);
    if (nRead == ssize_t(sizeof nExecError))
        Report(kSupervisorFailed, nExecError);
    else
        Report(kSupervisorStarted, nPid);

    int nGraceMs = -1; // -1: still running the command
    while (nGraceMs < 0)
    {
        pollfd pfds[2] = {{fdControl, POLLIN, 0}, {fdSignals, POLLIN, 0}};
        if (poll(pfds, 2, -1) < 0 && errno != EINTR)
            break;
        if (pfds[1].revents & POLLIN)
        {
            signalfd_siginfo info;
            while (read(fdSignals, &info, sizeof info) == ssize_t(sizeof info))
                if (info.ssi_signo != SIGCHLD)
                    nGraceMs = 5000;
            Reap();
        }
        if (pfds[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            unsigned char request = 0;
            const ssize_t n = read(fdControl, &request, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                nGraceMs = 0; // the test process is gone: nobody waits for a clean end
            else if (request == 'E')
                nGraceMs = 5000;
            else if (request == 'S')
            {
                unsigned char nSignal = 0;
                if (read(fdControl, &nSignal, 1) == 1 && !g_bCommandEnded)
                {
                    const int64_t nSent = NowNs();
                    kill(nPid, nSignal);
                    Report(kSupervisorSignalled, nSignal, nSent);
                }
            }
        }
    }
    EndAll(nPid, fdSignals, nGraceMs);
    Report(kSupervisorDone, 0);
    return 0;
}
