#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramFixture.h"
#include "tests/support/ScriptedHttpServer.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's tray icon as a status notifier host sees it: a watcher of the test's own
// (tests/support/tray) on the session's bus, the item and its menu read and driven with
// dbus-send.
class ProgramTrayTest : public CProgramFixture
{
protected:
    void SetUp() override
    {
        SetUpProgram({"xwininfo", "xdotool", "dbus-send", "dbus-monitor"});
#ifndef VANTOREL_CLOSE_REQUEST
        GTEST_SKIP() << "built without xcb: no close request";
#endif
    }

    // Starts the watcher and waits until it owns its name.
    bool StartWatcher(CProgramSession& session, bool bSilent = false)
    {
        std::vector<std::string> args = {VANTOREL_TRAY_WATCHER};
        if (bSilent)
            args.push_back("--silent");
        m_pWatcher = session.StartDaemon("tray-watcher", args);
        if (!m_pWatcher)
            return false;
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline && m_pWatcher->IsRunning())
        {
            if (WatcherLog(session).rfind("ready\n", 0) == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the tray watcher did not come up:\n" << WatcherLog(session);
        return false;
    }
    std::string WatcherLog(CProgramSession& session) const
    {
        return ReadFile(session.Folder().File("tray-watcher.log"));
    }
    // The first item that registered with the watcher: service and path; empty before one.
    bool FindItem(CProgramSession& session)
    {
        std::smatch match;
        const std::string strLog = WatcherLog(session);
        if (!std::regex_search(strLog, match, std::regex("item (\\S+) (\\S+)\n")))
            return false;
        m_strService = match[1];
        m_strPath = match[2];
        return true;
    }
    bool WaitForItem(CProgramSession& session)
    {
        return session.WaitFor("the tray item to register with the watcher",
                               [&] { return FindItem(session); });
    }
    // The watcher, then the program with its window mapped and its item registered; the
    // window's id, or empty.
    std::string StartWithTray(CProgramSession& session)
    {
        if (!StartWatcher(session) || !StartProgram(session) || !WaitForWindow(session) ||
            !WaitForItem(session))
            return {};
        return session.WindowId("vantorel", "Vantorel");
    }

    // dbus-send to the item; the reply as printed, empty when the call failed.
    std::string Call(CProgramSession& session, const std::string& strPath,
                     const std::string& strMethod, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> command = {"dbus-send",
                                            "--session",
                                            "--print-reply",
                                            "--reply-timeout=5000",
                                            "--dest=" + m_strService,
                                            strPath,
                                            strMethod};
        command.insert(command.end(), args.begin(), args.end());
        const CProgramSession::CRun run = session.Run(command);
        // The first line names the call (serials, time); the values follow it.
        const size_t nValues = run.strOutput.find('\n');
        return run.exit.nCode == 0 && nValues != std::string::npos ? run.strOutput.substr(nValues)
                                                                   : std::string();
    }
    std::string Property(CProgramSession& session, const std::string& strName)
    {
        return Call(session, m_strPath, "org.freedesktop.DBus.Properties.Get",
                    {"string:org.kde.StatusNotifierItem", "string:" + strName});
    }
    std::string MenuPath(CProgramSession& session)
    {
        std::smatch match;
        const std::string strReply = Property(session, "Menu");
        return std::regex_search(strReply, match, std::regex("object path \"([^\"]+)\""))
                   ? std::string(match[1])
                   : std::string();
    }

    struct CMenuItem
    {
        int nId = -1;
        std::string strLabel;
        int nToggleState = -1;
    };
    // The menu's items as GetLayout gives them: each one's properties follow its id up to the
    // next item's struct.
    std::vector<CMenuItem> Menu(CProgramSession& session)
    {
        const std::string strReply =
            Call(session, MenuPath(session), "com.canonical.dbusmenu.GetLayout",
                 {"int32:0", "int32:-1", "array:string:"});
        std::vector<CMenuItem> items;
        const std::regex label("string \"label\"\\s+variant\\s+string \"([^\"]*)\"");
        const std::regex toggle("string \"toggle-state\"\\s+variant\\s+int32 (-?\\d+)");
        size_t nAt = strReply.find("struct {");
        while (nAt != std::string::npos)
        {
            const size_t nNext = strReply.find("struct {", nAt + 1);
            const std::string strItem = strReply.substr(nAt, nNext - nAt);
            nAt = nNext;
            std::smatch match;
            CMenuItem item;
            if (!std::regex_search(strItem, match, std::regex("^struct \\{\\s+int32 (\\d+)")))
                continue;
            item.nId = std::stoi(match[1]);
            if (std::regex_search(strItem, match, label))
                item.strLabel = match[1];
            if (std::regex_search(strItem, match, toggle))
                item.nToggleState = std::stoi(match[1]);
            if (item.nId != 0)
                items.push_back(item);
        }
        return items;
    }
    CMenuItem MenuItem(CProgramSession& session, const std::string& strLabelPart)
    {
        for (const CMenuItem& item : Menu(session))
            if (item.strLabel.find(strLabelPart) != std::string::npos)
                return item;
        return {};
    }
    bool Click(CProgramSession& session, const std::string& strLabelPart)
    {
        const CMenuItem item = MenuItem(session, strLabelPart);
        if (item.nId < 0)
            return false;
        return !Call(session, MenuPath(session), "com.canonical.dbusmenu.Event",
                     {"int32:" + std::to_string(item.nId), "string:clicked", "variant:int32:0",
                      "uint32:0"})
                    .empty();
    }
    bool Activate(CProgramSession& session)
    {
        return !Call(session, m_strPath, "org.kde.StatusNotifierItem.Activate",
                     {"int32:0", "int32:0"})
                    .empty();
    }

    // Clicks the icon until the window is hidden: a click on a window that is shown but not
    // active activates it (activation is only a request under X11), the next one hides it.
    bool HideByActivating(CProgramSession& session, const std::string& strWindow)
    {
        for (int nClick = 0; nClick < 3; ++nClick)
        {
            if (!Activate(session))
                return false;
            const auto deadline = Clock::now() + 3s;
            while (Clock::now() < deadline)
            {
                if (!session.IsViewable(strWindow))
                    return true;
                std::this_thread::sleep_for(50ms);
            }
        }
        ADD_FAILURE() << "the window stayed after three clicks on the icon\n" << session.Output();
        return false;
    }

    // The close box: a WM_DELETE_WINDOW request, as a window manager sends it.
    static bool RequestClose(CProgramSession& session, const std::string& strWindow)
    {
#ifdef VANTOREL_CLOSE_REQUEST
        return session.Run({VANTOREL_CLOSE_REQUEST, strWindow}).exit.nCode == 0;
#else
        (void)session;
        (void)strWindow;
        return false;
#endif
    }
    // Whether the program is still running after a while (it would have ended by then).
    static bool StillRunningAfter(CProgramSession& session, std::chrono::milliseconds wait)
    {
        std::this_thread::sleep_for(wait);
        return session.IsRunning();
    }
    // The position of the window's line in the window tree; npos when it is not there.
    static size_t TreePosition(CProgramSession& session, const std::string& strWindow)
    {
        return strWindow.empty() ? std::string::npos
                                 : session.WindowTree().find("\n     " + strWindow + " ");
    }
    // Notify calls as a monitor on the session's bus saw them.
    CSupervisedProcess* StartNotifyMonitor(CProgramSession& session)
    {
        return session.StartDaemon("monitor",
                                   {"dbus-monitor", "interface='org.freedesktop.Notifications'"});
    }

    CSupervisedProcess* m_pWatcher = nullptr;
    std::string m_strService;
    std::string m_strPath;
};

TEST_F(ProgramTrayTest, TooltipAndIconFollowTheOutcome)
{
    CScriptedHttpServer server;
    const std::string strUrl = server.Url("/watched");
    WriteSettings("URL=" + strUrl +
                  "\nStartPingFlag=1\nURLPingInterval=1\nFullAlertErrorFlag=0\n"
                  "SoundAlertErrorFlag=0\n");
    CProgramSession session;
    ASSERT_TRUE(StartWatcher(session));
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForItem(session));

    std::string strTip;
    ASSERT_TRUE(session.WaitFor("a tooltip with the address and status 200",
                                [&]
                                {
                                    strTip = Property(session, "ToolTip");
                                    return strTip.find(strUrl) != std::string::npos &&
                                           strTip.find("Status 200") != std::string::npos;
                                }))
        << strTip;
    EXPECT_NE(strTip.find("Count "), std::string::npos) << strTip;
    const std::string strUpIcon = Property(session, "IconPixmap");
    ASSERT_NE(strUpIcon.find("array of bytes"), std::string::npos) << strUpIcon;

    server.SetStatus(503);
    ASSERT_TRUE(session.WaitFor("a tooltip with error 503",
                                [&]
                                {
                                    strTip = Property(session, "ToolTip");
                                    return strTip.find("HTTP 503 Service Unavailable") !=
                                           std::string::npos;
                                }))
        << strTip;
    const std::string strDownIcon = Property(session, "IconPixmap");
    EXPECT_NE(strDownIcon.find("array of bytes"), std::string::npos) << strDownIcon;
    EXPECT_TRUE(strDownIcon != strUpIcon) << "the same icon for up and down";

    server.SetStatus(200);
    ASSERT_TRUE(session.WaitFor(
        "status 200 again",
        [&] { return Property(session, "ToolTip").find("Status 200") != std::string::npos; }));
    EXPECT_TRUE(Property(session, "IconPixmap") == strUpIcon) << "another icon for up";
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
}

TEST_F(ProgramTrayTest, TrayDisableAndCtrlDStayInStep)
{
    WriteSettings("StartPingFlag=0\n");
    CProgramSession session;
    const std::string strWindow = StartWithTray(session);
    ASSERT_FALSE(strWindow.empty());

    ASSERT_EQ(MenuItem(session, "Disable").nToggleState, 0);
    EXPECT_NE(MenuItem(session, "Show Vantorel").nId, -1);
    EXPECT_NE(MenuItem(session, "xit").nId, -1);
    // Each item's text alone, its mnemonic as the menu protocol writes it.
    std::string strLabels;
    for (const CMenuItem& item : Menu(session))
        strLabels += (strLabels.empty() ? "" : "|") + item.strLabel;
    EXPECT_EQ(strLabels, "_Show Vantorel|_Disable||E_xit");

    // The tray's item ticks the command that Ctrl+D toggles...
    ASSERT_TRUE(Click(session, "Disable"));
    ASSERT_TRUE(session.WaitFor("Disable ticked in the tray menu",
                                [&] { return MenuItem(session, "Disable").nToggleState == 1; }));
    // ...and Ctrl+D in the window clears it there.
    session.Run({"xdotool", "windowmap", "--sync", strWindow});
    session.Run({"xdotool", "windowfocus", "--sync", strWindow});
    EXPECT_EQ(session.Run({"xdotool", "key", "ctrl+d"}).exit.nCode, 0);
    ASSERT_TRUE(session.WaitFor("Disable cleared in the tray menu after Ctrl+D",
                                [&] { return MenuItem(session, "Disable").nToggleState == 0; }));

    // Ticked once more from the tray, then Exit from the tray: the document saved it.
    ASSERT_TRUE(Click(session, "Disable"));
    ASSERT_TRUE(session.WaitFor("Disable ticked again",
                                [&] { return MenuItem(session, "Disable").nToggleState == 1; }));
    ASSERT_TRUE(Click(session, "xit"));
    EXPECT_EQ(session.WaitForExit(20s).nCode, 0) << session.Output();
    EXPECT_NE(Settings().find("DisabledFlag=1"), std::string::npos) << Settings();
}

TEST_F(ProgramTrayTest, ActivateHidesAndShowsTheWindowAndExitEndsAHiddenOne)
{
    WriteSettings("StartPingFlag=0\n");
    CProgramSession session;
    const std::string strWindow = StartWithTray(session);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(session.IsViewable(strWindow));

    // Hidden: one click shows it again. Shown, twice over.
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        SCOPED_TRACE(nRound);
        ASSERT_TRUE(HideByActivating(session, strWindow));
        // At a person's pace: a window shown again within a few X round trips of its unmap,
        // with no window manager, gets the X focus while Qt still counts it inactive.
        std::this_thread::sleep_for(600ms);
        ASSERT_TRUE(Activate(session));
        ASSERT_TRUE(session.WaitFor("the window to come back",
                                    [&] { return session.IsViewable(strWindow); }));
        std::this_thread::sleep_for(600ms);
    }
    ASSERT_TRUE(HideByActivating(session, strWindow));
    // Exit from the tray while the window is hidden ends the program as the close box does.
    ASSERT_TRUE(Click(session, "xit"));
    EXPECT_EQ(session.WaitForExit(20s).nCode, 0) << session.Output();
    EXPECT_NE(Settings().find("FullAlertErrorFlag=1"), std::string::npos) << Settings();
}

TEST_F(ProgramTrayTest, AHiddenWindowComesBackWhenTheTrayGoes)
{
    WriteSettings("StartPingFlag=0\n");
    CProgramSession session;
    const std::string strWindow = StartWithTray(session);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(HideByActivating(session, strWindow));
    m_pWatcher->Stop();
    ASSERT_TRUE(session.WaitFor("the window to come back once the tray has gone",
                                [&] { return session.IsViewable(strWindow); }));
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
}

TEST_F(ProgramTrayTest, TheCloseBoxKeepsTheProgramInTheTrayOnlyWithKeepInTray)
{
    struct CCase
    {
        const char* pszName;
        const char* pszDesktop;
        bool bKept;
    };
    const CCase cases[] = {
        {"by default the close box ends the program", "", false},
        {"KeepInTray off", "[Desktop]\nKeepInTray=0\n", false},
        {"KeepInTray on", "[Desktop]\nKeepInTray=1\n", true},
    };
    for (const CCase& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        CScriptedHttpServer server;
        WriteSettings("URL=" + server.Url("/watched") +
                      "\nStartPingFlag=1\nURLPingInterval=1\nFullAlertErrorFlag=0\n"
                      "SoundAlertErrorFlag=0\n" +
                      test.pszDesktop);
        CProgramSession session;
        ASSERT_TRUE(StartNotifyMonitor(session));
        const std::string strWindow = StartWithTray(session);
        ASSERT_FALSE(strWindow.empty());
        ASSERT_TRUE(RequestClose(session, strWindow));
        if (!test.bKept)
        {
            EXPECT_EQ(session.WaitForExit(20s).nCode, 0) << session.Output();
            continue;
        }
        ASSERT_TRUE(
            session.WaitFor("the window to hide", [&] { return !session.IsViewable(strWindow); }));
        ASSERT_TRUE(StillRunningAfter(session, 500ms)) << session.Output();
        // Monitoring goes on behind the icon: more fetches reach the server.
        const int nFetches = server.Requests();
        ASSERT_TRUE(session.WaitFor("fetches while the window is hidden",
                                    [&] { return server.Requests() >= nFetches + 2; }));
        // Shown and closed again: hidden again, and the notice came the first time only.
        ASSERT_TRUE(Activate(session));
        ASSERT_TRUE(session.WaitFor("the window to come back",
                                    [&] { return session.IsViewable(strWindow); }));
        std::this_thread::sleep_for(600ms);
        ASSERT_TRUE(RequestClose(session, strWindow));
        ASSERT_TRUE(session.WaitFor("the window to hide again",
                                    [&] { return !session.IsViewable(strWindow); }));
        ASSERT_TRUE(StillRunningAfter(session, 300ms));
        const std::string strMonitor = ReadFile(session.Folder().File("monitor.log"));
        const std::string strNotice = "Vantorel keeps watching in the tray";
        const size_t nAt = strMonitor.find(strNotice);
        EXPECT_NE(nAt, std::string::npos) << strMonitor;
        EXPECT_EQ(strMonitor.find(strNotice, nAt + 1), std::string::npos) << strMonitor;
        EXPECT_NE(strMonitor.find("choose Exit in the menu of its tray icon"), std::string::npos);
        // Exit from the tray still ends it.
        ASSERT_TRUE(Click(session, "xit"));
        EXPECT_EQ(session.WaitForExit(20s).nCode, 0) << session.Output();
        EXPECT_NE(Settings().find("KeepInTray=1"), std::string::npos) << Settings();
    }
}

TEST_F(ProgramTrayTest, ASecondStartShowsTheFirstWindowAndEndsWithStatusZero)
{
    WriteSettings("StartPingFlag=0\n[Desktop]\nKeepInTray=1\n");
    CProgramSession session;
    const std::string strWindow = StartWithTray(session);
    ASSERT_FALSE(strWindow.empty());
    ASSERT_TRUE(RequestClose(session, strWindow));
    ASSERT_TRUE(
        session.WaitFor("the window to hide", [&] { return !session.IsViewable(strWindow); }));

    // --help and --version still run alone, and the first stays hidden.
    for (const char* pszOption : {"--version", "--help"})
    {
        const CProgramSession::CRun run = session.Run({VANTOREL_BINARY, pszOption});
        EXPECT_EQ(run.exit.nCode, 0) << pszOption << run.strErrors;
        EXPECT_FALSE(run.strOutput.empty()) << pszOption;
    }
    EXPECT_FALSE(session.IsViewable(strWindow));

    const CProgramSession::CRun second = session.Run({VANTOREL_BINARY}, 15s);
    EXPECT_TRUE(second.exit.bEnded);
    EXPECT_EQ(second.exit.nCode, 0) << second.strErrors;
    EXPECT_EQ(second.strErrors, "");
    ASSERT_TRUE(session.WaitFor("the first window to be shown by the second start",
                                [&] { return session.IsViewable(strWindow); }));
    EXPECT_TRUE(session.IsRunning());
    // One program holds the settings: one window of the program on the display.
    const std::string strTree = session.WindowTree();
    const std::string strClass = "(\"vantorel\" \"Vantorel\")";
    EXPECT_EQ(strTree.find(strClass, strTree.find(strClass) + 1), std::string::npos) << strTree;
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
}

// Without a session bus the socket under $XDG_RUNTIME_DIR does it: the second start raises the
// first window above the one that covered it.
TEST_F(ProgramTrayTest, WithoutABusASecondStartRaisesTheFirstOverTheSocket)
{
    WriteSettings("StartPingFlag=0\n[Desktop]\nTrayIcon=0\n");
    CProgramSession session;
    session.UnsetEnv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    const std::string strWindow = session.WindowId("vantorel", "Vantorel");
    ASSERT_TRUE(session.StartDaemon("reference", {VANTOREL_REFERENCE_WINDOW}));
    std::string strCover;
    ASSERT_TRUE(session.WaitFor("the covering window",
                                [&]
                                {
                                    strCover = session.WindowId("reference_window", "");
                                    return session.IsViewable(strCover);
                                }));
    // The tree lists a parent's children in stacking order.
    const bool bCoverAfter = TreePosition(session, strCover) > TreePosition(session, strWindow);
    ASSERT_NE(TreePosition(session, strWindow), std::string::npos) << session.WindowTree();

    const CProgramSession::CRun second = session.Run({VANTOREL_BINARY}, 15s);
    EXPECT_EQ(second.exit.nCode, 0) << second.strErrors;
    EXPECT_EQ(second.strErrors, "");
    ASSERT_TRUE(session.WaitFor("the first window raised over the covering one",
                                [&] {
                                    return (TreePosition(session, strCover) >
                                            TreePosition(session, strWindow)) != bCoverAfter;
                                }))
        << session.WindowTree();
    EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
}

TEST_F(ProgramTrayTest, StartAtLoginWritesAMissingAutostartEntry)
{
    const std::string strEntry = m_dir.File("autostart/com.quorvex.Vantorel.desktop");
    struct CCase
    {
        const char* pszName;
        const char* pszDesktop;
        bool bBefore;
        bool bAfter;
    };
    // At start only a missing entry is written; only the Desktop dialog's OK removes one.
    const CCase cases[] = {
        {"off by default: none written", "", false, false},
        {"on: written", "[Desktop]\nStartAtLogin=1\n", false, true},
        {"on: kept", "[Desktop]\nStartAtLogin=1\n", true, true},
        {"off: one there is left", "[Desktop]\nStartAtLogin=0\n", true, true},
    };
    for (const CCase& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        std::filesystem::remove(strEntry);
        if (test.bBefore)
            m_dir.Write("autostart/com.quorvex.Vantorel.desktop", "[Desktop Entry]\nmine\n");
        WriteSettings(std::string("StartPingFlag=0\n") + test.pszDesktop);
        CProgramSession session;
        ASSERT_TRUE(StartProgram(session));
        ASSERT_TRUE(WaitForWindow(session));
        EXPECT_EQ(session.SignalAndWait(SIGTERM).nCode, 0) << session.Output();
        ASSERT_EQ(std::filesystem::exists(strEntry), test.bAfter);
        if (test.bBefore || !test.bAfter)
        {
            if (test.bBefore)
            {
                EXPECT_EQ(ReadFile(strEntry), "[Desktop Entry]\nmine\n");
            }
            continue;
        }
        const std::string strText = ReadFile(strEntry);
        EXPECT_EQ(strText.rfind("[Desktop Entry]\n", 0), 0u) << strText;
        for (const std::string& strLine :
             {std::string("\nType=Application\n"), std::string("\nName=Vantorel\n"),
              std::string("\nExec=") + VANTOREL_INSTALLED_PROGRAM + "\n",
              std::string("\nIcon=vantorel\n")})
            EXPECT_NE(strText.find(strLine), std::string::npos) << strLine << " in\n" << strText;
        EXPECT_EQ(strText.find("\nExec=vantorel\n"), std::string::npos) << strText;
    }
}

TEST_F(ProgramTrayTest, WithoutATrayOrWithTheSwitchOffNothingRegistersAndNothingIsSaid)
{
    struct CCase
    {
        const char* pszName;
        bool bWatcher;
        bool bSilent;
        const char* pszDesktop;
    };
    // A watcher that never answers must not hold the window up: the program gives it up
    // without an icon and still closes at once.
    const CCase cases[] = {
        {"no status notifier watcher", false, false, ""},
        {"tray switch off", true, false, "[Desktop]\nTrayIcon=0\n"},
        {"a watcher that never answers", true, true, ""},
    };
    for (const CCase& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        WriteSettings(std::string("StartPingFlag=0\n") + test.pszDesktop);
        CProgramSession session;
        if (test.bWatcher)
        {
            ASSERT_TRUE(StartWatcher(session, test.bSilent));
        }
        ASSERT_TRUE(StartProgram(session));
        ASSERT_TRUE(WaitForWindow(session));
        // Long enough for an icon to register: it does so as the window comes up.
        std::this_thread::sleep_for(1500ms);
        if (test.bWatcher)
        {
            EXPECT_FALSE(FindItem(session)) << WatcherLog(session);
        }
        EXPECT_EQ(session.SignalAndWait(SIGTERM, 10s).nCode, 0) << session.Output();
        EXPECT_EQ(session.Output(), "");
        if (!test.bWatcher)
        {
            EXPECT_NE(Settings().find("TrayIcon=1"), std::string::npos) << Settings();
        }
    }
}
} // namespace
