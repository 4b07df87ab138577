#include "tests/support/FetchChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

CFetchChildProcess::~CFetchChildProcess()
{
    Stop();
}

bool CFetchChildProcess::Start(const std::vector<std::string>& arrArgs,
                               const std::string& strOutputFile)
{
    std::vector<char*> argv;
    for (const std::string& arg : arrArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fdOut = open(strOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fdOut < 0)
        return false;
    pid_t pid = fork();
    if (pid < 0)
    {
        close(fdOut);
        return false;
    }
    if (pid == 0)
    {
        dup2(fdOut, 1);
        dup2(fdOut, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fdOut);
    m_pid = pid;
    return true;
}

bool CFetchChildProcess::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
        m_pid = -1;
        return false;
    }
    return true;
}

void CFetchChildProcess::Stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250; ++i) // up to 5 s
    {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}
