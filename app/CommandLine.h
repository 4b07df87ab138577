#pragma once

#include <string>

#include <QStringList>

// The program's own command line, read before the window system is touched so that --help and
// --version work without a display. Qt's standard options (-platform, -style, -reverse and the
// rest, with their values) are passed over here: the application object takes them out of
// argv itself, as in every Qt program.
struct SCommandLine
{
    // False: end at once with nStatus, after writing strOutput to standard output and strError
    // to standard error.
    bool bRun = false;
    int nStatus = 0;
    std::string strOutput;
    std::string strError;
};

SCommandLine ParseCommandLine(const QStringList& arguments);
