#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"
#include "tests/support/SupervisedProcess.h"

// What the tests of the built program (VANTOREL_BINARY) share: a folder that is its working
// directory and holds its settings folder, and the program started there in a session of its
// own (CProgramSession) or run without any display.

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CProgramFixture : public ::testing::Test
{
protected:
    // Skips unless sessions can run here and each of these tools is installed.
    void SetUpProgram(std::initializer_list<const char*> tools)
    {
        const std::string strMissing = CProgramSession::Unavailable();
        if (!strMissing.empty())
            GTEST_SKIP() << strMissing;
        for (const char* pszTool : tools)
            if (!CProgramSession::HaveTool(pszTool))
                GTEST_SKIP() << pszTool << " is not installed";
        std::filesystem::create_directories(m_dir.File("Quorvex"));
    }

    void WriteSettings(const std::string& strLines)
    {
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strLines);
    }
    std::string Settings() const { return ReadFile(m_dir.File("Quorvex/Vantorel.conf")); }
    std::string FileText(const std::string& strName) const { return ReadFile(m_dir.File(strName)); }

    // Starts the program in the session with the folder as working directory and settings home.
    bool StartProgram(CProgramSession& session)
    {
        session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
        session.SetEnv("XDG_STATE_HOME", m_dir.Path());
        session.SetWorkingDirectory(m_dir.Path());
        return session.Start({VANTOREL_BINARY});
    }

    // The main window is the one of class "vantorel" (Qt adds a 1x1 leader window of the
    // same name).
    static bool WindowMapped(CProgramSession& session)
    {
        return session.WindowTree().find("(\"vantorel\" \"Vantorel\")") != std::string::npos;
    }
    static bool WaitForWindow(CProgramSession& session)
    {
        return session.WaitFor("a window of class (vantorel, Vantorel)",
                               [&] { return WindowMapped(session); });
    }

    CFetchTestDir m_dir;
};

struct CProgramRun
{
    CSupervisedProcess::CExit exit;
    std::string strOutput;
};

// The program in dir (also its settings home) with these arguments and no display and no bus:
// DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset, a bus address with nothing behind it so
// that none is launched, then env over that; its standard output goes to run.out.
inline CSupervisedProcess::CCommand
CommandWithoutDisplay(const CFetchTestDir& dir, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {})
{
    CSupervisedProcess::CCommand command;
    command.args = {VANTOREL_BINARY};
    command.args.insert(command.args.end(), args.begin(), args.end());
    for (const char* pszName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        command.env[pszName] = std::nullopt;
    command.env["XDG_CONFIG_HOME"] = dir.Path();
    command.env["XDG_STATE_HOME"] = dir.Path();
    command.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir.File("no-bus");
    for (const auto& [strName, strValue] : env)
        command.env[strName] = strValue;
    command.strDir = dir.Path();
    command.strOutputFile = dir.File("run.out");
    return command;
}

// Runs CommandWithoutDisplay to its end, at a bound of 60 s. strOutput: its standard output,
// with standard error when bWithErrors.
inline CProgramRun RunWithoutDisplay(const CFetchTestDir& dir, const std::vector<std::string>& args,
                                     bool bWithErrors,
                                     const std::map<std::string, std::string>& env = {})
{
    CSupervisedProcess::CCommand command = CommandWithoutDisplay(dir, args, env);
    if (!bWithErrors)
        command.strErrorFile = dir.File("run.err");
    CProgramRun run;
    run.exit = CSupervisedProcess::Run(command, std::chrono::seconds(60));
    run.strOutput = ReadFile(command.strOutputFile);
    EXPECT_TRUE(run.exit.bEnded) << "vantorel did not end within 60 s; it wrote:\n"
                                 << run.strOutput;
    return run;
}
