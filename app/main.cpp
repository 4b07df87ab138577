#include <csignal>
#include <cstdio>
#include <memory>

#include <QStringList>

#include "app/CommandLine.h"
#include "app/DisplayGuard.h"
#include "app/VantorelApp.h"
#include "platform/SessionBus.h"

int main(int argc, char** argv)
{
    // A closed pipe on standard output or error, or in the log's place, makes that write fail
    // like any other instead of ending the program before it has saved its settings.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const SCommandLine commandLine = ParseCommandLine(arguments);
    if (!commandLine.bRun)
    {
        std::fputs(commandLine.strOutput.c_str(), stdout);
        std::fputs(commandLine.strError.c_str(), stderr);
        return commandLine.nStatus;
    }
    KeepSessionBusFromLaunching();
    auto pDisplayGuard = std::make_unique<CDisplayGuard>();
    // Takes Qt's standard options out of argv.
    CVantorelApp app(argc, argv);
    pDisplayGuard.reset();
    return app.Run();
}
