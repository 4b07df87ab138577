#include "app/CommandLine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
struct SCommandLineCase
{
    std::vector<const char*> args;
    bool bRun;
    int nStatus;
    // Found in standard error (or, when the program ends with 0, in standard output).
    const char* pszText;
};

SCommandLine Parse(const std::vector<const char*>& args)
{
    QStringList arguments{QStringLiteral("vantorel")};
    for (const char* pszArg : args)
        arguments << QString::fromUtf8(pszArg);
    return ParseCommandLine(arguments);
}
} // namespace

TEST(CommandLine, QtStandardOptionsRunAndUnknownOptionsAreNamedWhole)
{
    const SCommandLineCase cases[] = {
        {{}, true, 0, ""},
        // Qt's own options, with their values, in each spelling Qt takes.
        {{"-platform", "offscreen"}, true, 0, ""},
        {{"-style", "Fusion"}, true, 0, ""},
        {{"-style=Fusion"}, true, 0, ""},
        {{"--style=Fusion", "--stylesheet", "a.qss"}, true, 0, ""},
        {{"-reverse"}, true, 0, ""},
        {{"--platform", "offscreen", "-widgetcount"}, true, 0, ""},
        {{"-platform", "offscreen:fontengine=freetype", "-reverse", "-style", "Fusion",
          "-qwindowtitle", "A title", "-session", "s1", "-display", ":5", "-geometry", "640x480"},
         true,
         0,
         ""},
        // A value that looks like an option is still the value.
        {{"-qwindowtitle", "-x"}, true, 0, ""},
        {{"-platform", "offscreen", "--version"}, false, 0, "Vantorel 1.0.0\n"},
        {{"-reverse", "-h"}, false, 0, "Usage: vantorel [options]"},
        {{"-v"}, false, 0, "Vantorel 1.0.0\n"},
        // Refused, each named as it was written.
        {{"-x"}, false, 2, "vantorel: unknown option '-x'\n"},
        {{"-platformx", "offscreen"}, false, 2, "unknown option '-platformx'"},
        {{"-platform=offscreen"}, false, 2, "unknown option '-platform=offscreen'"},
        {{"-reverse", "-frobnicate"}, false, 2, "unknown option '-frobnicate'"},
        {{"--frobnicate"}, false, 2, "Unknown option 'frobnicate'"},
        {{"-platform"}, false, 2, "option '-platform' needs a value"},
        {{"-style", "Fusion", "somefile"}, false, 2, "unexpected argument 'somefile'"},
        // The value of an option is not taken for a file.
        {{"-session", "somefile"}, true, 0, ""},
    };
    for (const SCommandLineCase& row : cases)
    {
        std::string strTrace;
        for (const char* pszArg : row.args)
            strTrace += std::string(pszArg) + " ";
        SCOPED_TRACE(strTrace);
        const SCommandLine result = Parse(row.args);
        EXPECT_EQ(result.bRun, row.bRun);
        EXPECT_EQ(result.nStatus, row.nStatus);
        const std::string& strText = row.nStatus == 0 ? result.strOutput : result.strError;
        EXPECT_NE(strText.find(row.pszText), std::string::npos) << strText;
        if (row.nStatus != 0)
        {
            EXPECT_TRUE(result.strOutput.empty());
            // One reason, then the hint: never a row of one-letter names.
            EXPECT_EQ(result.strError.find("Unknown options:"), std::string::npos);
            EXPECT_NE(result.strError.find("Try 'vantorel --help'."), std::string::npos);
        }
        else if (row.bRun)
        {
            EXPECT_TRUE(result.strOutput.empty());
            EXPECT_TRUE(result.strError.empty());
        }
    }
}
