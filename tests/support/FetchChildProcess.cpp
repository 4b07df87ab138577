#include "tests/support/FetchChildProcess.h"

CFetchChildProcess::~CFetchChildProcess()
{
    Stop();
}

bool CFetchChildProcess::Start(const std::vector<std::string>& arrArgs,
                               const std::string& strOutputFile)
{
    CSupervisedProcess::CCommand command;
    command.args = arrArgs;
    command.strOutputFile = strOutputFile;
    return m_process.Start(command);
}

bool CFetchChildProcess::IsRunning()
{
    return m_process.IsRunning();
}

void CFetchChildProcess::Stop()
{
    m_process.Stop();
}
