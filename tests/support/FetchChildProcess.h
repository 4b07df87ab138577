#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A server program run as a child process for a test; its output goes to a file. Ended
// with SIGTERM (then SIGKILL after a bound) at destruction.
class CFetchChildProcess
{
public:
    CFetchChildProcess() = default;
    ~CFetchChildProcess();
    CFetchChildProcess(const CFetchChildProcess&) = delete;
    CFetchChildProcess& operator=(const CFetchChildProcess&) = delete;

    // False when the program could not be started.
    bool Start(const std::vector<std::string>& arrArgs, const std::string& strOutputFile);
    void Stop();
    bool IsRunning();

private:
    pid_t m_pid = -1;
};
