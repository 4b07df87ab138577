#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// Resident memory of a process ("self" or a pid) in KiB, from its VmRSS line; -1 when unknown.
inline long ResidentKiB(const std::string& strProcess = "self")
{
    std::ifstream status("/proc/" + strProcess + "/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::atol(strLine.c_str() + 6);
    return -1;
}
