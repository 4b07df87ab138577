#include <csignal>
#include <cstdio>
#include <memory>

#include <QCommandLineParser>
#include <QStringList>

#include "app/DisplayGuard.h"
#include "app/VantorelApp.h"

namespace
{
// The command line is read before the window system is touched, so that --help and
// --version work without a display.
int ParseCommandLine(int argc, char** argv, bool& bRun)
{
    bRun = false;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches one web address and alerts on errors and successes."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    if (!parser.parse(arguments))
    {
        std::fprintf(stderr, "vantorel: %s\nTry 'vantorel --help'.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help))
    {
        std::printf("Usage: vantorel [options]\n%s\n\nOptions:\n"
                    "  -h, --help     Displays this help.\n"
                    "  -v, --version  Displays version information.\n\n"
                    "Settings: $XDG_CONFIG_HOME/Quorvex/Vantorel.conf (default ~/.config).\n"
                    "Log: vantorel.log in the working directory, when logging is on.\n",
                    qPrintable(parser.applicationDescription()));
        return 0;
    }
    if (parser.isSet(version))
    {
        std::printf("Vantorel %s\n", VANTOREL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
    {
        std::fprintf(stderr, "vantorel: unexpected argument '%s'\nTry 'vantorel --help'.\n",
                     qPrintable(parser.positionalArguments().constFirst()));
        return 2;
    }
    bRun = true;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // A closed pipe on standard output or error, or in the log's place, makes that write fail
    // like any other instead of ending the program before it has saved its settings.
    std::signal(SIGPIPE, SIG_IGN);
    bool bRun = false;
    const int nStatus = ParseCommandLine(argc, argv, bRun);
    if (!bRun)
        return nStatus;
    auto pDisplayGuard = std::make_unique<CDisplayGuard>();
    CVantorelApp app(argc, argv);
    pDisplayGuard.reset();
    return app.Run();
}
