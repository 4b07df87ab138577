#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramFixture.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace std::chrono_literals;

// The password that creates and unlocks the test's login keyring.
const char* const kUnlockPassword = "keyring-test-login";

std::string Base64(const std::string& strText)
{
    static const char s_szDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    for (size_t i = 0; i < strText.size(); i += 3)
    {
        uint32_t nBits = uint32_t(uint8_t(strText[i])) << 16;
        if (i + 1 < strText.size())
            nBits |= uint32_t(uint8_t(strText[i + 1])) << 8;
        if (i + 2 < strText.size())
            nBits |= uint8_t(strText[i + 2]);
        strOut += s_szDigits[(nBits >> 18) & 63];
        strOut += s_szDigits[(nBits >> 12) & 63];
        strOut += i + 1 < strText.size() ? s_szDigits[(nBits >> 6) & 63] : '=';
        strOut += i + 2 < strText.size() ? s_szDigits[nBits & 63] : '=';
    }
    return strOut;
}

// The program against a real gnome-keyring-daemon on the session's private bus, with HOME and
// the XDG folders in the test's folder, so that the keyring's files are the test's own.
class ProgramKeyringTest : public CProgramFixture
{
protected:
    void SetUp() override
    {
        SetUpProgram({"xwininfo", "xdotool", "gnome-keyring-daemon", "secret-tool", "dbus-send"});
        if (IsSkipped())
            return;
        m_server.Server().Get(".*", [](const httplib::Request&, httplib::Response& response)
                              { response.set_content("ok", "text/plain"); });
        m_server.Start();
        for (const char* pszFolder : {"home/data", "home/cache"})
            std::filesystem::create_directories(m_dir.File(pszFolder));
        m_dir.Write("unlock", kUnlockPassword);
    }

    void Prepare(CProgramSession& session)
    {
        session.SetEnv("HOME", m_dir.File("home"));
        session.SetEnv("XDG_DATA_HOME", m_dir.File("home/data"));
        session.SetEnv("XDG_CACHE_HOME", m_dir.File("home/cache"));
        session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
        // No desktop named: the keychain library takes the Secret Service, as on most desktops.
        for (const char* pszName : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
            session.UnsetEnv(pszName);
    }

    // The daemon with its secrets component, unlocked with the test's password or locked; null
    // (and a failure) when it does not come onto the bus.
    CSupervisedProcess* StartKeyring(CProgramSession& session, bool bUnlock)
    {
        std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground",
                                         "--components=secrets"};
        if (bUnlock)
            args.push_back("--unlock");
        CSupervisedProcess* pDaemon =
            session.StartDaemon("keyring" + std::to_string(++m_nDaemons), args,
                                bUnlock ? m_dir.File("unlock") : std::string());
        if (!pDaemon)
            return nullptr;
        const bool bUp = WaitUntil(
            [&]
            {
                return session
                           .Run({"dbus-send", "--session", "--print-reply",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.secrets"})
                           .strOutput.find("boolean true") != std::string::npos;
            },
            15s);
        EXPECT_TRUE(bUp) << "the keyring did not come onto the bus";
        return bUp ? pDaemon : nullptr;
    }

    // The keyring's value under the program's key, "" when there is none (or it is locked).
    static std::string Lookup(CProgramSession& session, const std::string& strKey)
    {
        return session.Run({"secret-tool", "lookup", "user", strKey, "server", "Vantorel"})
            .strOutput;
    }
    static void Store(CProgramSession& session, const std::string& strKey,
                      const std::string& strValue)
    {
        const CProgramSession::CRun run =
            session.Run({"sh", "-c",
                         "printf %s \"$0\" | secret-tool store --label=Vantorel user \"$1\" "
                         "server Vantorel type plaintext",
                         strValue, strKey});
        ASSERT_EQ(run.exit.nCode, 0) << run.strErrors;
        ASSERT_EQ(Lookup(session, strKey), strValue);
    }

    bool HasPasswordValue() const
    {
        const std::string strSettings = Settings();
        return strSettings.find("\nPassword=") != std::string::npos ||
               strSettings.find("\nProxyPassword=") != std::string::npos;
    }
    // The Authorization header of each request so far.
    std::vector<std::string> Authorizations()
    {
        std::vector<std::string> list;
        for (const CFetchHttpServer::CRequest& request : m_server.Requests())
            list.push_back(request.Header("Authorization"));
        return list;
    }
    static std::string Basic(const std::string& strPassword)
    {
        return "Basic " + Base64("someone:" + strPassword);
    }
    std::string Config(const std::string& strMore) const
    {
        return "URL=" + m_server.Url("/watched") + "\nUserName=someone\nSavePassword=1\n" + strMore;
    }
    // SIGTERM, a clean end, and how long closing took.
    static void Close(CProgramSession& session)
    {
        const CSupervisedProcess::CExit exit = session.SignalAndWait(SIGTERM);
        EXPECT_EQ(exit.nCode, 0) << session.Output();
        std::printf("closed %.1f ms after SIGTERM\n", exit.dMsAfterSignal);
    }

    CFetchHttpServer m_server;
    int m_nDaemons = 0;
};

TEST_F(ProgramKeyringTest, PasswordSentGoesToTheKeyringAloneAndTheNextRunFetchesWithIt)
{
    CProgramSession session;
    Prepare(session);
    ASSERT_TRUE(StartKeyring(session, true));
    WriteSettings(Config("StartPingFlag=0\n"));
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(WaitForWindow(session));
    // The window's first focus is on Send; the address, user name and password fields come
    // before it, in that order.
    const std::string strId = session.WindowId("vantorel", "Vantorel");
    session.Run({"xdotool", "windowfocus", "--sync", strId});
    std::this_thread::sleep_for(300ms);
    session.Run({"xdotool", "key", "shift+Tab", "shift+Tab", "shift+Tab"});
    for (const std::string& strText :
         {m_server.Url("/watched"), std::string("someone"), std::string("sent-pw")})
    {
        session.Run({"xdotool", "type", "--delay", "10", strText});
        session.Run({"xdotool", "key", "Tab"});
    }
    session.Run({"xdotool", "key", "space"});
    ASSERT_TRUE(session.WaitFor("a request with the sent password",
                                [&]
                                {
                                    for (const std::string& str : Authorizations())
                                        if (str == Basic("sent-pw"))
                                            return true;
                                    return false;
                                }));
    EXPECT_TRUE(WaitUntil([&] { return Lookup(session, "Password") == "sent-pw"; }, 15s))
        << session.Output();
    Close(session);
    EXPECT_FALSE(HasPasswordValue()) << Settings();
    EXPECT_NE(Settings().find("\nSavePassword=1"), std::string::npos) << Settings();

    WriteSettings(Config("StartPingFlag=1\n"));
    const size_t nBefore = Authorizations().size();
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the next run's first request",
                                [&] { return Authorizations().size() > nBefore; }));
    EXPECT_EQ(Authorizations()[nBefore], Basic("sent-pw"));
    Close(session);
    EXPECT_FALSE(HasPasswordValue()) << Settings();
    EXPECT_EQ(Lookup(session, "Password"), "sent-pw");
}

TEST_F(ProgramKeyringTest, OldFileValueMovesIntoTheKeyringAndLeavesTheFile)
{
    CProgramSession session;
    Prepare(session);
    ASSERT_TRUE(StartKeyring(session, true));
    WriteSettings(Config("StartPingFlag=1\nPassword=" + Base64("old-pw") +
                         "\nProxySavePasswordFlag=1\nProxyPassword=" + Base64("proxy-old-pw") +
                         "\nProxyUserName=proxy-user\n"));
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the first request", [&] { return !Authorizations().empty(); }));
    EXPECT_EQ(Authorizations()[0], Basic("old-pw"));
    EXPECT_TRUE(WaitUntil([&] { return Lookup(session, "Password") == "old-pw"; }, 15s));
    EXPECT_TRUE(WaitUntil([&] { return Lookup(session, "ProxyPassword") == "proxy-old-pw"; }, 15s));
    // Gone from the file while the program still runs, not at exit.
    EXPECT_TRUE(WaitUntil([&] { return !HasPasswordValue(); }, 15s)) << Settings();
    Close(session);
    EXPECT_FALSE(HasPasswordValue()) << Settings();
    for (const char* pszKept : {"\nUserName=someone", "\nProxyUserName=proxy-user",
                                "\nProxySavePasswordFlag=1", "\nSavePassword=1"})
        EXPECT_NE(Settings().find(pszKept), std::string::npos) << pszKept << "\n" << Settings();
}

TEST_F(ProgramKeyringTest, WithoutAKeyringThePasswordStaysWithTheKeyFile)
{
    CProgramSession session;
    Prepare(session);
    WriteSettings(Config("StartPingFlag=1\nPassword=" + Base64("file-pw") + "\n"));
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the first request", [&] { return !Authorizations().empty(); }));
    EXPECT_EQ(Authorizations()[0], Basic("file-pw"));
    ASSERT_TRUE(session.WaitFor("the line about the keyring",
                                [&]
                                {
                                    return session.Output().find(
                                               "could not move the Password to the keyring") !=
                                           std::string::npos;
                                }));
    Close(session);
    // Protected with the key file as before, and not in the clear.
    EXPECT_NE(Settings().find("\nPassword="), std::string::npos) << Settings();
    EXPECT_EQ(Settings().find(Base64("file-pw")), std::string::npos) << Settings();
    EXPECT_EQ(session.Output().find("file-pw"), std::string::npos) << session.Output();

    const size_t nBefore = Authorizations().size();
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the next run's first request",
                                [&] { return Authorizations().size() > nBefore; }));
    EXPECT_EQ(Authorizations()[nBefore], Basic("file-pw"));
    Close(session);
}

TEST_F(ProgramKeyringTest, LockedKeyringLeavesTheStoredPasswordUntouched)
{
    CProgramSession session;
    Prepare(session);
    CSupervisedProcess* pUnlocked = StartKeyring(session, true);
    ASSERT_TRUE(pUnlocked);
    Store(session, "Password", "locked-pw");
    pUnlocked->Stop();
    CSupervisedProcess* pLocked = StartKeyring(session, false);
    ASSERT_TRUE(pLocked);
    EXPECT_EQ(Lookup(session, "Password"), "");

    WriteSettings(Config("StartPingFlag=1\n"));
    ASSERT_TRUE(StartProgram(session));
    // Monitoring goes on without the password, and without credentials.
    ASSERT_TRUE(session.WaitFor("the first request", [&] { return !Authorizations().empty(); }));
    EXPECT_EQ(Authorizations()[0], "");
    EXPECT_NE(session.Output().find(
                  "the saved Password could not be read from the keyring (the keyring is locked)"),
              std::string::npos)
        << session.Output();
    Close(session);
    EXPECT_FALSE(HasPasswordValue()) << Settings();

    // Unlocked again, the keyring still holds it.
    pLocked->Stop();
    ASSERT_TRUE(StartKeyring(session, true));
    EXPECT_EQ(Lookup(session, "Password"), "locked-pw");
}

TEST_F(ProgramKeyringTest, SlowKeyringHoldsTheFetchButNotTheWindow)
{
    CProgramSession session;
    Prepare(session);
    CSupervisedProcess* pKeyring = StartKeyring(session, true);
    ASSERT_TRUE(pKeyring);
    Store(session, "Password", "slow-pw");
    ASSERT_TRUE(pKeyring->Signal(SIGSTOP));

    WriteSettings(Config("StartPingFlag=1\n"));
    // A termination signal while the keyring keeps the first fetch waiting closes the program.
    ASSERT_TRUE(StartProgram(session));
    std::this_thread::sleep_for(700ms);
    const CSupervisedProcess::CExit early = session.SignalAndWait(SIGTERM);
    EXPECT_EQ(early.nCode, 0) << session.Output();
    std::printf("closed %.1f ms after SIGTERM while the keyring was stopped\n",
                early.dMsAfterSignal);
    EXPECT_EQ(Authorizations().size(), 0u);
    EXPECT_FALSE(HasPasswordValue()) << Settings();

    WriteSettings(Config("StartPingFlag=1\n"));
    ASSERT_TRUE(StartProgram(session));
    const bool bWindow = WaitForWindow(session);
    const bool bSaid =
        session.WaitFor("the line about the keyring's silence",
                        [&] {
                            return session.Output().find("the keyring has not answered within") !=
                                   std::string::npos;
                        });
    std::this_thread::sleep_for(1s);
    const size_t nWhileStopped = Authorizations().size();
    pKeyring->Signal(SIGCONT);
    ASSERT_TRUE(bWindow);
    EXPECT_TRUE(bSaid);
    EXPECT_EQ(nWhileStopped, 0u) << "a request went out without the password";
    ASSERT_TRUE(session.WaitFor("the request once the keyring answered",
                                [&] { return !Authorizations().empty(); }));
    EXPECT_EQ(Authorizations()[0], Basic("slow-pw"));
    Close(session);
    EXPECT_FALSE(HasPasswordValue()) << Settings();
}

// Without a session bus (none named, or one named with nothing behind it) there is no keyring:
// the password stays with the key file and nothing is said about a keyring.
TEST_F(ProgramKeyringTest, WithoutASessionBusThereIsNoKeyringAndNothingIsSaid)
{
    for (const bool bNamed : {false, true})
    {
        SCOPED_TRACE(bNamed ? "a bus named with nothing behind it" : "no bus named");
        CProgramSession session;
        Prepare(session);
        if (bNamed)
            session.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.File("no-bus"));
        else
            session.UnsetEnv("DBUS_SESSION_BUS_ADDRESS");
        WriteSettings(Config("StartPingFlag=1\nPassword=" + Base64("file-pw") + "\n"));
        const size_t nBefore = Authorizations().size();
        ASSERT_TRUE(StartProgram(session));
        ASSERT_TRUE(session.WaitFor("the first request",
                                    [&] { return Authorizations().size() > nBefore; }));
        EXPECT_EQ(Authorizations()[nBefore], Basic("file-pw"));
        // A keyring's refusal would come within the event loop's first turns.
        std::this_thread::sleep_for(1s);
        Close(session);
        EXPECT_EQ(session.Output().find("keyring"), std::string::npos) << session.Output();
        EXPECT_EQ(session.Output().find("vantorel:"), std::string::npos) << session.Output();
        EXPECT_NE(Settings().find("\nPassword="), std::string::npos) << Settings();
        EXPECT_EQ(Settings().find(Base64("file-pw")), std::string::npos) << Settings();
    }
}

// This build keeps the password in the keyring; a build that knows no keyring (this one with
// the switch off, or VANTOREL_OLDER_BINARY) saves an empty protected value for it; this build
// again reads the keyring's password, sends it, and leaves it in the keyring.
TEST_F(ProgramKeyringTest, EmptyValueOfABuildWithoutKeyringLosesNothing)
{
    CProgramSession session;
    Prepare(session);
    ASSERT_TRUE(StartKeyring(session, true));
    Store(session, "Password", "kr-pw");

    WriteSettings(Config("StartPingFlag=0\n") + "[Desktop]\nKeyring=0\n");
    const char* pszOlder = std::getenv("VANTOREL_OLDER_BINARY");
    session.SetEnv("XDG_CONFIG_HOME", m_dir.Path());
    session.SetEnv("XDG_STATE_HOME", m_dir.Path());
    session.SetWorkingDirectory(m_dir.Path());
    ASSERT_TRUE(session.Start({pszOlder && *pszOlder ? pszOlder : VANTOREL_BINARY}));
    ASSERT_TRUE(WaitForWindow(session));
    Close(session);
    const std::string strOlder = Settings();
    ASSERT_NE(strOlder.find("\nPassword="), std::string::npos) << strOlder;
    EXPECT_EQ(Lookup(session, "Password"), "kr-pw");

    // The keyring switch on again, as this build wrote it.
    std::string strSettings = strOlder;
    strSettings.replace(strSettings.find("Keyring=0"), 9, "Keyring=1");
    strSettings.replace(strSettings.find("StartPingFlag=0"), 15, "StartPingFlag=1");
    m_dir.Write("Quorvex/Vantorel.conf", strSettings);
    ASSERT_TRUE(StartProgram(session));
    ASSERT_TRUE(session.WaitFor("the first request", [&] { return !Authorizations().empty(); }));
    EXPECT_EQ(Authorizations()[0], Basic("kr-pw"));
    Close(session);
    EXPECT_EQ(Lookup(session, "Password"), "kr-pw");
    EXPECT_FALSE(HasPasswordValue()) << Settings();
}

} // namespace
