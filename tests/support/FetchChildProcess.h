#pragma once

#include "tests/support/SupervisedProcess.h"

#include <string>
#include <vector>

// A server program run as a child process for a test; its output goes to a file. It runs
// under a supervisor (SupervisedProcess.h), so that it and whatever it starts end at
// destruction (SIGTERM, then SIGKILL after a bound) and also when the test process dies.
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
    CSupervisedProcess m_process;
};
