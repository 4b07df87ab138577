#include "tests/support/SupervisedProcess.h"

#include "tests/support/supervisor/SupervisorReport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern char** environ;

namespace
{
int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A descriptor above the ones the supervisor is handed, so that no dup2 overwrites another.
int MoveHigh(int fd)
{
    const int fdHigh = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return fdHigh;
}

// The supervisor's exit, once it has run its cleanup; bounded, then killed.
void ReapSupervisor(pid_t nPid, int nBoundMs)
{
    for (int i = 0; i < nBoundMs / 5; ++i)
    {
        if (waitpid(nPid, nullptr, WNOHANG) != 0)
            return;
        usleep(5000);
    }
    kill(nPid, SIGKILL);
    waitpid(nPid, nullptr, 0);
}

// Supervisor cleanup: a 5 s grace for SIGTERM, then SIGKILL rounds.
constexpr int kStopBoundMs = 15000;
} // namespace

CSupervisedProcess::~CSupervisedProcess()
{
    Stop();
}

std::string CSupervisedProcess::SupervisorPath()
{
#ifdef VANTOREL_SUPERVISOR_BINARY
    if (access(VANTOREL_SUPERVISOR_BINARY, X_OK) == 0)
        return VANTOREL_SUPERVISOR_BINARY;
#endif
    return {};
}

bool CSupervisedProcess::Start(const CCommand& command)
{
    Stop();
    m_bEnded = m_bDone = false;
    m_nPid = -1;
    m_nStatus = 0;
    m_nSignalledNs = m_nEndedNs = -1;
    m_strError.clear();
    const std::string strSupervisor = SupervisorPath();
    if (strSupervisor.empty() || command.args.empty())
    {
        m_strError = strSupervisor.empty() ? "the supervisor is not built" : "no command";
        return false;
    }

    std::map<std::string, std::string> env;
    for (char** p = environ; p && *p; ++p)
    {
        const char* pEqual = std::strchr(*p, '=');
        if (pEqual)
            env[std::string(*p, size_t(pEqual - *p))] = pEqual + 1;
    }
    for (const auto& [strName, value] : command.env)
    {
        if (value)
            env[strName] = *value;
        else
            env.erase(strName);
    }
    std::vector<std::string> envText;
    for (const auto& [strName, strValue] : env)
        envText.push_back(strName + "=" + strValue);
    std::vector<char*> envp;
    for (std::string& str : envText)
        envp.push_back(str.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText = {strSupervisor, "3", "4", "--"};
    argText.insert(argText.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& str : argText)
        argv.push_back(str.data());
    argv.push_back(nullptr);

    int fdsControl[2], fdsReport[2];
    if (pipe2(fdsControl, O_CLOEXEC) != 0)
    {
        m_strError = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(fdsReport, O_CLOEXEC) != 0)
    {
        m_strError = std::string("pipe: ") + std::strerror(errno);
        close(fdsControl[0]);
        close(fdsControl[1]);
        return false;
    }
    for (int* pFd : {&fdsControl[0], &fdsControl[1], &fdsReport[0], &fdsReport[1]})
        *pFd = MoveHigh(*pFd);
    int fdClosedPipe = -1;
    if (command.bOutputToClosedPipe || command.bErrorsToClosedPipe)
    {
        int fdsPipe[2];
        if (pipe2(fdsPipe, O_CLOEXEC) != 0)
        {
            m_strError = std::string("pipe: ") + std::strerror(errno);
            for (int fd : {fdsControl[0], fdsControl[1], fdsReport[0], fdsReport[1]})
                close(fd);
            return false;
        }
        close(fdsPipe[0]);
        fdClosedPipe = MoveHigh(fdsPipe[1]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, command.strInputFile.empty() ? "/dev/null" : command.strInputFile.c_str(),
        O_RDONLY, 0);
    const std::string strOut = command.strOutputFile.empty() ? "/dev/null" : command.strOutputFile;
    if (command.bOutputToClosedPipe)
        posix_spawn_file_actions_adddup2(&actions, fdClosedPipe, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    if (command.bErrorsToClosedPipe)
        posix_spawn_file_actions_adddup2(&actions, fdClosedPipe, 2);
    else if (command.strErrorFile.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, command.strErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, fdsControl[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fdsReport[1], 4);
    if (!command.strDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.strDir.c_str());

    // Its own process group, default signal actions and no blocked signals, whatever the
    // test process has set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    pid_t nPid = -1;
    const int nSpawn =
        posix_spawn(&nPid, strSupervisor.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fdsControl[0]);
    close(fdsReport[1]);
    if (fdClosedPipe >= 0)
        close(fdClosedPipe);
    if (nSpawn != 0)
    {
        m_strError = std::string("posix_spawn: ") + std::strerror(nSpawn);
        close(fdsControl[1]);
        close(fdsReport[0]);
        return false;
    }
    m_nSupervisor = nPid;
    m_fdControl = fdsControl[1];
    m_fdReport = fdsReport[0];

    // The first record says whether the command runs.
    const int64_t nDeadline = NowNs() + int64_t(10000) * 1000000;
    while (m_nPid < 0 && m_strError.empty() && !m_bDone && NowNs() < nDeadline)
        ReadReports(100);
    if (m_nPid < 0)
    {
        if (m_strError.empty())
            m_strError = "the supervisor did not start " + command.args[0];
        Stop();
        return false;
    }
    return true;
}

void CSupervisedProcess::ReadReports(int nTimeoutMs)
{
    if (m_fdReport < 0)
        return;
    pollfd pfd{m_fdReport, POLLIN, 0};
    if (poll(&pfd, 1, nTimeoutMs) <= 0)
        return;
    SupervisorReport records[32];
    const ssize_t n = read(m_fdReport, records, sizeof records);
    if (n <= 0)
    {
        if (n == 0 || errno != EINTR)
        {
            // The supervisor is gone; so is everything it ran.
            m_bDone = true;
            if (!m_bEnded && m_nPid > 0)
                m_bEnded = true, m_nStatus = -1;
            close(m_fdReport);
            m_fdReport = -1;
        }
        return;
    }
    for (ssize_t i = 0; i < n / ssize_t(sizeof records[0]); ++i)
    {
        const SupervisorReport& record = records[i];
        switch (record.nType)
        {
        case kSupervisorStarted:
            m_nPid = record.nValue;
            break;
        case kSupervisorFailed:
            m_strError = std::string("cannot start: ") + std::strerror(record.nValue);
            break;
        case kSupervisorSignalled:
            m_nSignalledNs = record.nNs;
            break;
        case kSupervisorExited:
            m_bEnded = true;
            m_nStatus = record.nValue;
            m_nEndedNs = record.nNs;
            break;
        case kSupervisorDone:
            m_bDone = true;
            break;
        default:
            break;
        }
    }
}

bool CSupervisedProcess::IsRunning()
{
    ReadReports(0);
    return m_nPid > 0 && !m_bEnded;
}

bool CSupervisedProcess::Signal(int nSignal)
{
    if (m_fdControl < 0 || !IsRunning())
        return false;
    const unsigned char request[2] = {'S', static_cast<unsigned char>(nSignal)};
    if (write(m_fdControl, request, sizeof request) != ssize_t(sizeof request))
        return false;
    // Waits for the supervisor's word that it was sent, so that its time is known.
    const int64_t nSentBefore = m_nSignalledNs;
    const int64_t nDeadline = NowNs() + int64_t(5000) * 1000000;
    while (m_nSignalledNs == nSentBefore && !m_bEnded && !m_bDone && NowNs() < nDeadline)
        ReadReports(50);
    return m_nSignalledNs != nSentBefore;
}

CSupervisedProcess::CExit CSupervisedProcess::Exit()
{
    ReadReports(0);
    CExit exit;
    exit.bEnded = m_bEnded;
    if (!m_bEnded || m_nStatus < 0)
        return exit;
    if (WIFEXITED(m_nStatus))
        exit.nCode = WEXITSTATUS(m_nStatus);
    else if (WIFSIGNALED(m_nStatus))
        exit.nSignal = WTERMSIG(m_nStatus);
    if (m_nSignalledNs >= 0 && m_nEndedNs >= m_nSignalledNs)
        exit.dMsAfterSignal = double(m_nEndedNs - m_nSignalledNs) / 1e6;
    return exit;
}

CSupervisedProcess::CExit CSupervisedProcess::WaitForExit(std::chrono::milliseconds bound)
{
    const int64_t nDeadline = NowNs() + int64_t(bound.count()) * 1000000;
    ReadReports(0);
    while (m_nPid > 0 && !m_bEnded && !m_bDone)
    {
        const int64_t nLeftMs = (nDeadline - NowNs()) / 1000000;
        if (nLeftMs <= 0)
            break;
        ReadReports(int(std::min<int64_t>(nLeftMs, 100)));
    }
    return Exit();
}

void CSupervisedProcess::Stop()
{
    if (m_nSupervisor <= 0)
        return;
    if (m_fdControl >= 0)
    {
        const unsigned char request = 'E';
        (void)!write(m_fdControl, &request, 1);
    }
    // Whatever the command does, the supervisor ends it and then itself within its bound.
    const int64_t nDeadline = NowNs() + int64_t(kStopBoundMs) * 1000000;
    while (m_fdReport >= 0 && NowNs() < nDeadline)
        ReadReports(100);
    Close();
    ReapSupervisor(m_nSupervisor, 2000);
    m_nSupervisor = -1;
}

void CSupervisedProcess::Close()
{
    for (int* pFd : {&m_fdControl, &m_fdReport})
    {
        if (*pFd >= 0)
            close(*pFd);
        *pFd = -1;
    }
}

CSupervisedProcess::CExit CSupervisedProcess::Run(const CCommand& command,
                                                  std::chrono::milliseconds bound)
{
    CSupervisedProcess process;
    if (!process.Start(command))
        return {};
    const CExit exit = process.WaitForExit(bound);
    process.Stop();
    return exit;
}
