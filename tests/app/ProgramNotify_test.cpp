#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchTestCa.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace std::chrono_literals;

// The notifications a dunst with this configuration has taken, as "urgency|summary|body" (its
// message format per urgency); each times out after a second and then lists in its history.
const char* const s_pszDunstrc = "[global]\n"
                                 "    monitor = 0\n"
                                 "    follow = none\n"
                                 "    idle_threshold = 0\n"
                                 "    history_length = 100\n"
                                 "[urgency_low]\n"
                                 "    timeout = 1\n"
                                 "    format = \"low|%s|%b\"\n"
                                 "[urgency_normal]\n"
                                 "    timeout = 1\n"
                                 "    format = \"normal|%s|%b\"\n"
                                 "[urgency_critical]\n"
                                 "    timeout = 1\n"
                                 "    format = \"critical|%s|%b\"\n";

// The same with every bubble kept until it is closed, so that what is displayed can be counted.
const std::string s_strDunstrcKept = []
{
    std::string strRc = s_pszDunstrc;
    for (size_t nAt = strRc.find("timeout = 1"); nAt != std::string::npos;
         nAt = strRc.find("timeout = 1", nAt))
        strRc.replace(nAt, 11, "timeout = 0");
    return strRc;
}();

// The "message" texts of `dunstctl history` (JSON, newest first), oldest first.
std::vector<std::string> Messages(const std::string& strJson)
{
    std::vector<std::string> messages;
    const std::string strKey = "\"message\"";
    for (size_t nAt = strJson.find(strKey); nAt != std::string::npos;
         nAt = strJson.find(strKey, nAt + 1))
    {
        size_t nPos = strJson.find("\"data\"", nAt);
        nPos = nPos == std::string::npos ? nPos : strJson.find('"', nPos + 6);
        if (nPos == std::string::npos)
            break;
        std::string strText;
        for (++nPos; nPos < strJson.size() && strJson[nPos] != '"'; ++nPos)
        {
            if (strJson[nPos] == '\\' && nPos + 1 < strJson.size())
                strText += strJson[++nPos] == 'n' ? '\n' : strJson[nPos];
            else
                strText += strJson[nPos];
        }
        messages.push_back(strText);
    }
    std::reverse(messages.begin(), messages.end());
    return messages;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string strText;
    for (const std::string& strLine : lines)
        strText += "  [" + strLine + "]\n";
    return strText.empty() ? "  (none)\n" : strText;
}

// A loopback server whose answer the test switches between 200 and 503.
class CSwitchingServer
{
public:
    CSwitchingServer()
    {
        m_server.Server().Get("/watched",
                              [this](const httplib::Request&, httplib::Response& response)
                              {
                                  response.status = m_nStatus.load();
                                  response.set_content("<html>state</html>", "text/html");
                                  ++m_nRequests;
                              });
        m_server.Start();
    }
    std::string Url() const { return m_server.Url("/watched"); }
    void SetStatus(int nStatus) { m_nStatus = nStatus; }
    int Requests() const { return m_nRequests.load(); }

private:
    CFetchHttpServer m_server;
    std::atomic<int> m_nStatus{200};
    std::atomic<int> m_nRequests{0};
};

// One stretch of answers: this status for this many requests.
struct CStretch
{
    int nStatus;
    int nRequests;
};

class ProgramNotifyTest : public CProgramFixture
{
protected:
    void SetUp() override
    {
        SetUpProgram({"dunst", "dunstctl", "busctl", "dbus-monitor", "xdotool", "xwininfo"});
        if (IsSkipped())
            return;
        // Every daemon and the program keep their files in the test's folder.
        for (const char* pszName : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            m_session.SetEnv(pszName, m_dir.Path());
        m_session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
        m_session.SetEnv("XDG_STATE_HOME", m_dir.Path());
        ASSERT_TRUE(m_session.StartDisplay());
        // Every Notify call and its answer, for the case without a service.
        ASSERT_TRUE(m_session.StartDaemon(
            "monitor",
            {"dbus-monitor", "interface='org.freedesktop.Notifications'", "type='error'"}));
    }

    void StartDunst(const std::string& strRc = s_pszDunstrc)
    {
        m_dir.Write("dunstrc", strRc);
        ASSERT_TRUE(m_session.StartDaemon("dunst", {"dunst", "-config", m_dir.File("dunstrc")}));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return m_session.Run({"dunstctl", "history"}).exit.nCode == 0;
            },
            10s))
            << "dunst did not come up on the bus:\n"
            << ReadFile(m_session.Folder().File("dunst.log"));
    }

    // The bubbles dunst displays now; -1 when it does not answer.
    int Displayed()
    {
        const CProgramSession::CRun run = m_session.Run({"dunstctl", "count", "displayed"});
        return run.exit.nCode == 0 ? std::atoi(run.strOutput.c_str()) : -1;
    }

    std::vector<std::string> Notifications()
    {
        return Messages(m_session.Run({"dunstctl", "history"}).strOutput);
    }

    // Starts the program on the server with the extra settings and runs the stretches.
    void RunStretches(const std::string& strExtraConfig, const std::string& strDesktop,
                      const std::vector<CStretch>& stretches)
    {
        m_server.SetStatus(stretches.front().nStatus);
        WriteSettings("URL=" + m_server.Url() +
                      "\nStartPingFlag=1\nURLPingInterval=1\nFileGetRetries=1\n"
                      "ConnectRetries=1\nFullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n" +
                      strExtraConfig + (strDesktop.empty() ? "" : "[Desktop]\n" + strDesktop));
        m_nUntil = m_server.Requests();
        ASSERT_TRUE(StartProgram(m_session));
        ASSERT_TRUE(WaitForWindow(m_session));
        GoOn(stretches);
    }
    // The stretches on the program that runs: each status until its requests have been answered.
    void GoOn(const std::vector<CStretch>& stretches)
    {
        for (const CStretch& stretch : stretches)
        {
            m_server.SetStatus(stretch.nStatus);
            m_nUntil += stretch.nRequests;
            ASSERT_TRUE(m_session.WaitFor(
                std::to_string(m_nUntil) + " requests",
                [&] { return m_server.Requests() >= m_nUntil; },
                std::chrono::seconds(10 + 2 * stretch.nRequests)));
        }
    }

    // Waits until at least nCount notifications are in dunst's history, then for two more
    // requests and dunst's time-out, and returns them all.
    std::vector<std::string> SettledNotifications(size_t nCount)
    {
        std::vector<std::string> notifications;
        m_session.WaitFor(
            std::to_string(nCount) + " notifications",
            [&] { return (notifications = Notifications()).size() >= nCount; }, 15s);
        const int nUntil = m_server.Requests() + 2;
        m_session.WaitFor(
            "two more requests", [&] { return m_server.Requests() >= nUntil; }, 15s);
        std::this_thread::sleep_for(1500ms);
        return Notifications();
    }

    void EndProgram()
    {
        const CSupervisedProcess::CExit exit = m_session.SignalAndWait(SIGTERM);
        EXPECT_EQ(exit.nCode, 0) << m_session.Output();
    }

    CSwitchingServer m_server;
    CProgramSession m_session;
    int m_nUntil = 0;
};

TEST_F(ProgramNotifyTest, EachChangeOfStateGivesOneNotificationThroughTheService)
{
    StartDunst();
    const std::string strDown = "critical|Vantorel: 127.0.0.1 is down|";
    struct CCase
    {
        const char* pszName;
        std::vector<CStretch> stretches;
        std::vector<std::string> expected; // each the beginning of a notification
    };
    const CCase cases[] = {
        {"up, down, up, down",
         {{200, 2}, {503, 3}, {200, 3}, {503, 4}},
         {strDown, "normal|127.0.0.1 is up again after ", strDown}},
        {"down from the first outcome on", {{503, 6}}, {strDown}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const size_t nBefore = Notifications().size();
        RunStretches("", "", c.stretches);
        std::vector<std::string> notifications = SettledNotifications(nBefore + c.expected.size());
        EndProgram();
        notifications.erase(notifications.begin(),
                            notifications.begin() + std::min(nBefore, notifications.size()));
        ASSERT_EQ(notifications.size(), c.expected.size()) << Joined(notifications);
        for (size_t i = 0; i < notifications.size(); ++i)
            EXPECT_EQ(notifications[i].rfind(c.expected[i], 0), 0u) << Joined(notifications);
        // The down texts name the error and the time; the up text how long it was down.
        EXPECT_NE(notifications[0].find(
                      "HTTP 503 Service Unavailable (HTTP_STATUS_SERVICE_UNAVAIL)\nat "),
                  std::string::npos)
            << notifications[0];
        if (notifications.size() > 1)
        {
            EXPECT_NE(notifications[1].find(" s|at "), std::string::npos) << notifications[1];
        }
        EXPECT_EQ(m_session.Output().find("otif"), std::string::npos) << m_session.Output();
    }
}

// The bubble of a change takes the place of the one before; Disable, the Notifications switch
// going off and the end withdraw it. A replaced bubble never reaches dunst's history, a closed
// one does.
TEST_F(ProgramNotifyTest, OneBubbleForTheStateWithdrawnWhenDisabledSwitchedOffAndAtExit)
{
    StartDunst(s_strDunstrcKept);
    const std::string strUp = "normal|127.0.0.1 is up again after ";
    const struct
    {
        const char* pszName;
        std::vector<std::string> keys; // pressed in turn on the main window; none: only the end
        bool bFetching;                // the fetches go on after the keys
    } cases[] = {
        {"exit", {}, true},
        {"disabled", {"ctrl+d"}, false},
        // The Desktop dialog from the Options menu, its Notify box, OK.
        {"switched off", {"alt+o", "k", "alt+n", "Return"}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const size_t nBefore = Notifications().size();
        RunStretches("", "", {{503, 2}});
        ASSERT_TRUE(m_session.WaitFor(
            "the down bubble", [&] { return Displayed() == 1; }, 15s));
        GoOn({{200, 3}});
        // The up bubble has replaced the down one: still one displayed, none in the history.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Displayed(), 1);
        EXPECT_EQ(Notifications().size(), nBefore) << Joined(Notifications());
        if (!c.keys.empty())
        {
            const std::string strMain = m_session.WindowId("vantorel", "Vantorel");
            m_session.Run({"xdotool", "windowfocus", strMain});
            for (const std::string& strKey : c.keys)
            {
                std::this_thread::sleep_for(300ms);
                EXPECT_EQ(m_session.Run({"xdotool", "key", strKey}).exit.nCode, 0);
            }
            EXPECT_TRUE(m_session.WaitFor(
                "the bubble closed", [&] { return Displayed() == 0; }, 10s));
            // Down again: no bubble comes while silenced.
            if (c.bFetching)
                GoOn({{503, 2}});
            std::this_thread::sleep_for(c.bFetching ? 500ms : 1500ms);
            EXPECT_EQ(Displayed(), 0);
        }
        EndProgram();
        EXPECT_EQ(Displayed(), 0);
        std::vector<std::string> notifications = Notifications();
        notifications.erase(notifications.begin(),
                            notifications.begin() + std::min(nBefore, notifications.size()));
        ASSERT_EQ(notifications.size(), 1u) << Joined(notifications);
        EXPECT_EQ(notifications[0].rfind(strUp, 0), 0u) << Joined(notifications);
    }
}

// An https address whose certificate ends in 10 days: one bubble of its own at the first
// outcome (up, so the state says nothing), none more on the next ones, closed at the end.
TEST_F(ProgramNotifyTest, ACertificateThatEndsSoonIsToldInABubbleOfItsOwn)
{
    CFetchTestCa ca;
    ASSERT_TRUE(ca.IsReady());
    CFetchNginx nginx(&ca);
    nginx.AddFile("watched", "<html>state</html>");
    ASSERT_TRUE(nginx.Start());
    StartDunst(s_strDunstrcKept);
    m_session.SetEnv("SSL_CERT_FILE", ca.CaFile());
    WriteSettings(
        "URL=https://127.0.0.1:" + std::to_string(nginx.TlsPort(CFetchTestCa::VALID_10_DAYS)) +
        "/watched\nStartPingFlag=1\nURLPingInterval=1\nFullAlertErrorFlag=0\n"
        "SoundAlertErrorFlag=0\n");
    ASSERT_TRUE(StartProgram(m_session));
    ASSERT_TRUE(WaitForWindow(m_session));
    const auto Requests = [&]
    {
        const std::string strLog = nginx.AccessLog();
        return std::count(strLog.begin(), strLog.end(), '\n');
    };
    ASSERT_TRUE(m_session.WaitFor(
        "three requests", [&] { return Requests() >= 3; }, 20s))
        << nginx.AccessLog();
    EXPECT_EQ(Displayed(), 1);
    EndProgram();
    EXPECT_EQ(Displayed(), 0);
    const std::vector<std::string> notifications = Notifications();
    ASSERT_EQ(notifications.size(), 1u) << Joined(notifications);
    // Ten days from the certificate's making: 10 within its second, 9 after.
    const bool bTen =
        notifications[0].rfind("normal|Certificate of 127.0.0.1 ends in 10 days, on ", 0) == 0;
    const bool bNine =
        notifications[0].rfind("normal|Certificate of 127.0.0.1 ends in 9 days, on ", 0) == 0;
    EXPECT_TRUE(bTen || bNine) << Joined(notifications);
    EXPECT_NE(notifications[0].find(" 20"), std::string::npos) << Joined(notifications);
}

TEST_F(ProgramNotifyTest, SendStartsTheStateAfresh)
{
    StartDunst();
    RunStretches("", "", {{503, 2}});
    ASSERT_TRUE(m_session.WaitFor(
        "the first notification", [&] { return Notifications().size() == 1; }, 15s));
    // The first focus is on Send; Space presses it. The address is still down: the first
    // outcome after Send says so again, once.
    const std::string strMain = m_session.WindowId("vantorel", "Vantorel");
    m_session.Run({"xdotool", "windowfocus", strMain});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_session.Run({"xdotool", "key", "space"}).exit.nCode, 0);
    GoOn({{503, 3}});
    const std::vector<std::string> notifications = SettledNotifications(2);
    EndProgram();
    ASSERT_EQ(notifications.size(), 2u) << Joined(notifications);
    for (const std::string& strNotification : notifications)
        EXPECT_EQ(strNotification.rfind("critical|Vantorel: 127.0.0.1 is down|", 0), 0u)
            << Joined(notifications);
}

TEST_F(ProgramNotifyTest, DisabledOrSwitchedOffSendsNone)
{
    StartDunst();
    const struct
    {
        const char* pszName;
        std::string strConfig;
        std::string strDesktop;
    } cases[] = {
        {"disabled", "DisabledFlag=1\n", ""},
        {"notifications off", "", "Notifications=0\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // The program fetches on through each change, and the service hears of none.
        RunStretches(c.strConfig, c.strDesktop, {{200, 2}, {503, 2}, {200, 2}, {503, 2}});
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(Joined(Notifications()), Joined({}));
        EndProgram();
    }
    EXPECT_EQ(ReadFile(m_session.Folder().File("monitor.log")).find("member=Notify"),
              std::string::npos);
}

TEST_F(ProgramNotifyTest, WithoutAServiceTheProgramGoesOnAndSaysNothing)
{
    RunStretches("", "", {{200, 2}});
    const std::string strOutput = m_session.Output();
    // Each change is offered and refused by the bus; the fetches go on at their interval.
    GoOn({{503, 3}, {200, 3}, {503, 3}});
    const std::string strMonitor = ReadFile(m_session.Folder().File("monitor.log"));
    size_t nCalls = 0, nRefusals = 0;
    for (size_t n = strMonitor.find("member=Notify"); n != std::string::npos;
         n = strMonitor.find("member=Notify", n + 1))
        ++nCalls;
    // Refusals of the notification service only (the tray asks for its watcher too).
    const std::string strRefusal = "name org.freedesktop.Notifications was not provided";
    for (size_t n = strMonitor.find(strRefusal); n != std::string::npos;
         n = strMonitor.find(strRefusal, n + 1))
        ++nRefusals;
    EXPECT_EQ(nCalls, 3u) << strMonitor;
    EXPECT_EQ(nRefusals, 3u) << strMonitor;
    EXPECT_TRUE(m_session.IsRunning());
    EXPECT_EQ(m_session.Output(), strOutput);
    EndProgram();
}
} // namespace
