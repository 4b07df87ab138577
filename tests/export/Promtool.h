#pragma once

#include "tests/core/TempFolder.h"
#include "tests/support/SupervisedProcess.h"

#include <chrono>
#include <string>

// What `promtool check metrics` says of a metrics text (read on its standard input).
struct CPromtoolCheck
{
    bool bRan = false;
    int nCode = -1;
    std::string strOutput;
};

inline CPromtoolCheck PromtoolCheck(const std::string& strText)
{
    CTempFolder folder;
    WriteWholeFile(folder.File("metrics.prom"), strText);
    CSupervisedProcess::CCommand command;
    command.args = {"promtool", "check", "metrics"};
    command.strInputFile = folder.File("metrics.prom");
    command.strOutputFile = folder.File("promtool.out");
    const CSupervisedProcess::CExit exit =
        CSupervisedProcess::Run(command, std::chrono::seconds(30));
    CPromtoolCheck check;
    check.bRan = exit.bEnded && exit.nCode != 127;
    check.nCode = exit.nCode;
    check.strOutput = ReadWholeFile(folder.File("promtool.out"));
    return check;
}
