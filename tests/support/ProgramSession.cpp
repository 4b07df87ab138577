#include "tests/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Describe(const CSupervisedProcess::CExit& exit)
{
    if (!exit.bEnded)
        return "still running";
    if (exit.nSignal)
        return "killed by signal " + std::to_string(exit.nSignal);
    return "exit code " + std::to_string(exit.nCode);
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string str;
    for (const std::string& strArg : args)
        str += (str.empty() ? "" : " ") + strArg;
    return str;
}

// Long outputs (a sanitizer report) keep their end, where the cause is.
std::string Tail(const std::string& str, size_t nMax = 30000)
{
    return str.size() <= nMax ? str : "[...]\n" + str.substr(str.size() - nMax);
}
} // namespace

CProgramSession::CProgramSession(const std::string& strScreen) : m_strScreen(strScreen)
{
    mkdir(m_dir.File("runtime").c_str(), 0700);
}

CProgramSession::~CProgramSession()
{
    End();
}

bool CProgramSession::HaveTool(const std::string& strName)
{
    const char* pszPath = std::getenv("PATH");
    std::istringstream dirs(pszPath ? pszPath : "/usr/bin:/bin");
    std::string strDir;
    while (std::getline(dirs, strDir, ':'))
        if (!strDir.empty() && access((strDir + "/" + strName).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string CProgramSession::Unavailable()
{
    if (CSupervisedProcess::SupervisorPath().empty())
        return "the process supervisor is not built";
    for (const char* pszTool : {"Xvfb", "dbus-daemon"})
        if (!HaveTool(pszTool))
            return std::string(pszTool) + " is not installed";
    return {};
}

void CProgramSession::Report(const std::string& strMessage)
{
    if (::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << strMessage;
    else
        std::fprintf(stderr, "%s\n", strMessage.c_str());
}

void CProgramSession::SetEnv(const std::string& strName, const std::string& strValue)
{
    m_env[strName] = strValue;
}

void CProgramSession::UnsetEnv(const std::string& strName)
{
    m_env[strName] = std::nullopt;
}

CSupervisedProcess::CCommand CProgramSession::Command(const std::vector<std::string>& args,
                                                      const std::string& strOutputFile,
                                                      const std::string& strErrorFile) const
{
    CSupervisedProcess::CCommand command;
    command.args = args;
    // Nothing of the desktop the tests run in: no other display, bus or session manager.
    for (const char* pszName :
         {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER"})
        command.env[pszName] = std::nullopt;
    command.env["DISPLAY"] = m_strDisplay;
    command.env["DBUS_SESSION_BUS_ADDRESS"] = m_strBus;
    command.env["XDG_RUNTIME_DIR"] = m_dir.File("runtime");
    for (const auto& [strName, value] : m_env)
        command.env[strName] = value;
    command.strDir = m_strDir;
    command.strOutputFile = strOutputFile;
    command.strErrorFile = strErrorFile;
    return command;
}

std::string CProgramSession::ReadyLine(CSupervisedProcess& process, const std::string& strFile)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        const std::string strText = ReadText(strFile);
        const size_t nEnd = strText.find('\n');
        if (nEnd != std::string::npos && nEnd > 0)
            return strText.substr(0, nEnd);
        if (!process.IsRunning() || Clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool CProgramSession::StartDisplay()
{
    if (!m_strBus.empty())
        return true;
    if (m_bDisplayFailed)
        return false;
    m_bDisplayFailed = true;
    const std::string strMissing = Unavailable();
    if (!strMissing.empty())
    {
        Report("no display for the program: " + strMissing);
        return false;
    }
    // Xvfb picks a free display number and writes it once it takes connections.
    CSupervisedProcess::CCommand display;
    display.args = {"Xvfb",      "-displayfd", "1",   "-screen", "0",
                    m_strScreen, "-nolisten",  "tcp", "-noreset"};
    display.strOutputFile = m_dir.File("display.txt");
    display.strErrorFile = m_dir.File("xvfb.log");
    std::string strNumber;
    if (m_display.Start(display))
        strNumber = ReadyLine(m_display, display.strOutputFile);
    if (strNumber.empty())
    {
        Report("Xvfb did not come up (" + m_display.Error() + "):\n" +
               ReadText(display.strErrorFile));
        return false;
    }
    m_strDisplay = ":" + strNumber;

    // The bus: the session's usual rules, but only a service folder of the session's own,
    // empty unless a test puts a service there, so that nothing is activated behind the
    // test's back.
    std::filesystem::create_directories(m_dir.File("services"));
    m_dir.Write("bus.conf", "<busconfig>\n"
                            "  <type>session</type>\n"
                            "  <listen>unix:dir=" +
                                m_dir.Path() +
                                "</listen>\n"
                                "  <servicedir>" +
                                m_dir.File("services") +
                                "</servicedir>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n");
    CSupervisedProcess::CCommand bus;
    bus.args = {"dbus-daemon", "--config-file=" + m_dir.File("bus.conf"), "--nofork", "--nopidfile",
                "--print-address=1"};
    bus.strOutputFile = m_dir.File("bus.txt");
    bus.strErrorFile = m_dir.File("bus.log");
    std::string strAddress;
    if (m_bus.Start(bus))
        strAddress = ReadyLine(m_bus, bus.strOutputFile);
    if (strAddress.empty())
    {
        Report("the session bus did not come up (" + m_bus.Error() + "):\n" +
               ReadText(bus.strErrorFile));
        return false;
    }
    m_strBus = strAddress;
    m_bDisplayFailed = false;
    return true;
}

bool CProgramSession::Start(const std::vector<std::string>& args)
{
    if (!StartDisplay())
        return false;
    m_program.Stop();
    CSupervisedProcess::CCommand command = Command(args, m_dir.File("program.out"));
    command.bErrorsToClosedPipe = m_bErrorsToClosedPipe;
    if (!m_program.Start(command))
    {
        Report("cannot start " + Joined(args) + ": " + m_program.Error());
        return false;
    }
    return true;
}

CSupervisedProcess* CProgramSession::StartDaemon(const std::string& strName,
                                                 const std::vector<std::string>& args,
                                                 const std::string& strInputFile)
{
    if (!StartDisplay())
        return nullptr;
    const std::string strLog = m_dir.File(strName + ".log");
    auto pDaemon = std::make_unique<CSupervisedProcess>();
    CSupervisedProcess::CCommand command = Command(args, strLog);
    command.strInputFile = strInputFile;
    if (!pDaemon->Start(command))
    {
        Report("cannot start " + Joined(args) + ": " + pDaemon->Error());
        return nullptr;
    }
    m_daemons.push_back(std::move(pDaemon));
    return m_daemons.back().get();
}

std::string CProgramSession::Output() const
{
    return ReadText(m_dir.File("program.out"));
}

bool CProgramSession::WaitFor(const std::string& strWhat, const std::function<bool()>& fnDone,
                              Ms bound)
{
    const auto start = Clock::now();
    for (;;)
    {
        if (fnDone())
            return true;
        const bool bRunning = m_program.IsRunning();
        if (!bRunning && fnDone())
            return true;
        const auto elapsed = std::chrono::duration_cast<Ms>(Clock::now() - start);
        if (!bRunning || elapsed >= bound)
        {
            const std::string strWhy =
                bRunning
                    ? "gave up after " + std::to_string(elapsed.count()) + " ms waiting for " +
                          strWhat
                    : "the program ended (" + Describe(m_program.Exit()) + ") before " + strWhat;
            Report(strWhy + "\n--- what the program wrote:\n" + Tail(Output()) + "\n---");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CSupervisedProcess::CExit CProgramSession::WaitForExit(Ms bound)
{
    const CSupervisedProcess::CExit exit = m_program.WaitForExit(bound);
    if (!exit.bEnded)
        Report("gave up after " + std::to_string(bound.count()) +
               " ms waiting for the program to end\n--- what the program wrote:\n" +
               Tail(Output()) + "\n---");
    return exit;
}

CSupervisedProcess::CExit CProgramSession::SignalAndWait(int nSignal, Ms bound)
{
    if (!m_program.Signal(nSignal))
    {
        Report("cannot send signal " + std::to_string(nSignal) + " to the program (" +
               Describe(m_program.Exit()) + ")\n--- what the program wrote:\n" + Tail(Output()) +
               "\n---");
        return m_program.Exit();
    }
    const CSupervisedProcess::CExit exit = m_program.WaitForExit(bound);
    if (!exit.bEnded)
        Report("gave up after " + std::to_string(bound.count()) +
               " ms waiting for the program to end after signal " + std::to_string(nSignal) +
               "\n--- what the program wrote:\n" + Tail(Output()) + "\n---");
    return exit;
}

CProgramSession::CRun CProgramSession::Run(const std::vector<std::string>& args, Ms bound)
{
    CRun run;
    if (!StartDisplay())
        return run;
    const std::string strOut = m_dir.File("run.out"), strErr = m_dir.File("run.err");
    run.exit = CSupervisedProcess::Run(Command(args, strOut, strErr), bound);
    run.strOutput = ReadText(strOut);
    run.strErrors = ReadText(strErr);
    if (!run.exit.bEnded)
        Report("gave up after " + std::to_string(bound.count()) + " ms waiting for " +
               Joined(args) + " to end:\n" + run.strErrors);
    return run;
}

std::string CProgramSession::WindowTree()
{
    return Run({"xwininfo", "-root", "-tree"}).strOutput;
}

std::string CProgramSession::WindowId(const std::string& strInstance, const std::string& strClass)
{
    const std::string strKey =
        "(\"" + strInstance + "\" " + (strClass.empty() ? "" : "\"" + strClass + "\")");
    std::istringstream lines(WindowTree());
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        if (strLine.find(strKey) == std::string::npos)
            continue;
        std::istringstream words(strLine);
        std::string strId;
        words >> strId;
        return strId;
    }
    return {};
}

bool CProgramSession::IsViewable(const std::string& strWindowId)
{
    return !strWindowId.empty() &&
           Run({"xwininfo", "-id", strWindowId}).strOutput.find("IsViewable") != std::string::npos;
}

void CProgramSession::End()
{
    m_program.Stop();
    while (!m_daemons.empty())
    {
        m_daemons.back()->Stop();
        m_daemons.pop_back();
    }
    m_bus.Stop();
    m_display.Stop();
    m_strDisplay.clear();
    m_strBus.clear();
}
