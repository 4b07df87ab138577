#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace
{
struct SQtOption
{
    const char* pszName;
    bool bValue;  // the value is the next argument
    bool bEquals; // or follows '=' in the same one
};

// The options every Qt program on this platform takes (QGuiApplication, QApplication and the
// X11 plugin), with one dash or two, spelled as Qt reads them.
constexpr SQtOption kQtOptions[] = {
    {"platform", true, false},
    {"platformpluginpath", true, false},
    {"platformtheme", true, false},
    {"plugin", true, false},
    {"qwindowgeometry", true, false},
    {"qwindowicon", true, false},
    {"qwindowtitle", true, false},
    {"session", true, false},
    {"display", true, false},
    {"geometry", true, false},
    {"style", true, true},
    {"stylesheet", true, true},
    {"qmljsdebugger", true, true},
    {"reverse", false, false},
    {"widgetcount", false, false},
};

const SQtOption* FindQtOption(const QString& strName)
{
    for (const SQtOption& option : kQtOptions)
        if (strName == QLatin1String(option.pszName))
            return &option;
    return nullptr;
}

std::string Refusal(const QString& strWhat)
{
    return "vantorel: " + strWhat.toStdString() + "\nTry 'vantorel --help'.\n";
}
} // namespace

SCommandLine ParseCommandLine(const QStringList& arguments)
{
    SCommandLine result;
    result.nStatus = 2;
    // Qt's options and their values are left out; a one-dash word that is not one of them is
    // refused whole here, as the parser would read it as a row of one-letter options.
    QStringList own;
    for (qsizetype i = 0; i < arguments.size(); ++i)
    {
        const QString& strArg = arguments[i];
        if (i == 0 || !strArg.startsWith(QLatin1Char('-')) || strArg == QLatin1String("-") ||
            strArg == QLatin1String("--"))
        {
            own << strArg;
            continue;
        }
        const QString strBare = strArg.mid(strArg.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype nEquals = strBare.indexOf(QLatin1Char('='));
        const SQtOption* pOption = FindQtOption(strBare.left(nEquals));
        if (pOption && (nEquals < 0 || pOption->bEquals))
        {
            if (pOption->bValue && nEquals < 0)
            {
                if (i + 1 >= arguments.size())
                {
                    result.strError =
                        Refusal(QStringLiteral("option '%1' needs a value").arg(strArg));
                    return result;
                }
                ++i;
            }
            continue;
        }
        if (!strArg.startsWith(QLatin1String("--")) && strArg != QLatin1String("-h") &&
            strArg != QLatin1String("-v"))
        {
            result.strError = Refusal(QStringLiteral("unknown option '%1'").arg(strArg));
            return result;
        }
        own << strArg;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches one web address and alerts on errors and successes."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    if (!parser.parse(own))
    {
        result.strError = Refusal(parser.errorText());
        return result;
    }
    result.nStatus = 0;
    if (parser.isSet(help))
    {
        result.strOutput =
            "Usage: vantorel [options]\n" + parser.applicationDescription().toStdString() +
            "\n\nOptions:\n"
            "  -h, --help     Displays this help.\n"
            "  -v, --version  Displays version information.\n"
            "Qt's standard options (-platform, -style, -reverse and the others) are accepted.\n\n"
            "Settings: $XDG_CONFIG_HOME/Quorvex/Vantorel.conf (default ~/.config).\n"
            "Log: vantorel.log in the working directory, when logging is on.\n";
        return result;
    }
    if (parser.isSet(version))
    {
        result.strOutput = "Vantorel " VANTOREL_VERSION "\n";
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
    {
        result.nStatus = 2;
        result.strError = Refusal(QStringLiteral("unexpected argument '%1'")
                                      .arg(parser.positionalArguments().constFirst()));
        return result;
    }
    result.bRun = true;
    return result;
}
