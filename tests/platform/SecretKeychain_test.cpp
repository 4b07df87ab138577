#include "platform/SecretKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"

namespace
{

struct CAnswer
{
    CSecretStore::Result nResult = CSecretStore::UNAVAILABLE;
    std::string strValue;
    std::string strReason;
    bool bOnCallingThread = false;
};

// The keychain over a gnome-keyring-daemon on a bus of the test's own. The process joins that
// bus once (the keychain library and Qt keep their first connection), so the cases run in turn
// in one test: no service yet, then the daemon unlocked. A locked keyring is the program
// tests' (libsecret keeps its session with the first daemon, so a restarted one cannot be
// tested in the same process).
class SecretKeychainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string strMissing = CProgramSession::Unavailable();
        if (!strMissing.empty())
            GTEST_SKIP() << strMissing;
        if (!CProgramSession::HaveTool("gnome-keyring-daemon"))
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        std::filesystem::create_directories(m_dir.File("data"));
        m_dir.Write("unlock", "keychain-test-login");
        m_session.SetEnv("HOME", m_dir.Path());
        m_session.SetEnv("XDG_DATA_HOME", m_dir.File("data"));
        m_session.SetWorkingDirectory(m_dir.Path());
        ASSERT_TRUE(m_session.StartDisplay());
        setenv("DBUS_SESSION_BUS_ADDRESS", m_session.BusAddress().c_str(), 1);
        // Where a plain-file fallback would write its settings.
        setenv("XDG_CONFIG_HOME", m_dir.File("config").c_str(), 1);
        for (const char* pszName : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
            unsetenv(pszName);
    }

    // Runs the event loop until the answer has come (at most 30 s); it must not come inside
    // the call.
    template <typename Start> std::optional<CAnswer> Await(Start fnStart)
    {
        std::optional<CAnswer> answer;
        QThread* pThread = QThread::currentThread();
        fnStart(
            [&](CSecretStore::Result nResult, const std::string& strValue,
                const std::string& strReason) {
                answer = CAnswer{nResult, strValue, strReason, QThread::currentThread() == pThread};
            });
        EXPECT_FALSE(answer) << "answered inside the call";
        QElapsedTimer timer;
        timer.start();
        while (!answer && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(answer) << "no answer within 30 s";
        EXPECT_TRUE(!answer || answer->bOnCallingThread) << "answered on another thread";
        return answer;
    }
    std::optional<CAnswer> Read(const std::string& strKey)
    {
        return Await([&](auto fnDone) { m_keychain.Read(strKey, fnDone); });
    }
    std::optional<CAnswer> Write(const std::string& strKey, const std::string& strValue)
    {
        return Await(
            [&](auto fnDone)
            {
                m_keychain.Write(strKey, strValue,
                                 [fnDone](CSecretStore::Result n, const std::string& strReason)
                                 { fnDone(n, {}, strReason); });
            });
    }
    std::optional<CAnswer> Remove(const std::string& strKey)
    {
        return Await(
            [&](auto fnDone)
            {
                m_keychain.Remove(strKey,
                                  [fnDone](CSecretStore::Result n, const std::string& strReason)
                                  { fnDone(n, {}, strReason); });
            });
    }

    // The daemon, unlocked with the test's password; up once a read no longer says that there
    // is no service.
    CSupervisedProcess* StartKeyring()
    {
        CSupervisedProcess* pDaemon = m_session.StartDaemon(
            "keyring", {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
            m_dir.File("unlock"));
        for (int i = 0; pDaemon && i < 100; ++i)
        {
            const std::optional<CAnswer> answer = Read("Probe");
            if (answer && answer->strReason.find("org.freedesktop.secrets") == std::string::npos)
                return pDaemon;
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the keyring did not come onto the bus";
        return nullptr;
    }

    CFetchTestDir m_dir;
    CProgramSession m_session;
    CSecretKeychain m_keychain{"VantorelTest"};
};

TEST_F(SecretKeychainTest, NoServiceIsUnavailableThenTheDaemonKeepsWhatIsWritten)
{
    // A bus that answers: a keyring that fails is said to fail, not taken as absent.
    std::string strWhyNot;
    EXPECT_TRUE(m_keychain.IsPresent(strWhyNot)) << strWhyNot;
    // No Secret Service on the bus: refused at once, with a reason, and nothing falls back to
    // a file.
    for (const std::optional<CAnswer>& answer : {Read("Password"), Write("Password", "pw")})
    {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->nResult, CSecretStore::UNAVAILABLE);
        EXPECT_FALSE(answer->strReason.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("config")));

    CSupervisedProcess* pDaemon = StartKeyring();
    ASSERT_TRUE(pDaemon);
    std::optional<CAnswer> answer = Read("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::NOT_FOUND) << answer->strReason;

    const std::string strPassword = "p\xc3\xa4ss w:rd";
    answer = Write("Password", strPassword);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::OK) << answer->strReason;
    answer = Read("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::OK) << answer->strReason;
    EXPECT_EQ(answer->strValue, strPassword);
    // Another key is another entry.
    answer = Read("ProxyPassword");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::NOT_FOUND);

    answer = Remove("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::OK) << answer->strReason;
    answer = Read("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::NOT_FOUND);
    // Removing what is not there is no failure.
    answer = Remove("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::OK) << answer->strReason;

    // A keyring that hangs (stopped): UNAVAILABLE at the time-out, and the late answer dropped.
    answer = Write("Password", "after");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->nResult, CSecretStore::OK) << answer->strReason;
    ASSERT_TRUE(pDaemon->Signal(SIGSTOP));
    CSecretKeychain impatient("VantorelTest", 300);
    int nAnswers = 0;
    answer = Await(
        [&](auto fnDone)
        {
            impatient.Read("Password",
                           [&, fnDone](CSecretStore::Result n, const std::string& strValue,
                                       const std::string& strReason)
                           {
                               ++nAnswers;
                               fnDone(n, strValue, strReason);
                           });
        });
    pDaemon->Signal(SIGCONT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->nResult, CSecretStore::UNAVAILABLE);
    EXPECT_NE(answer->strReason.find("did not answer within 300 ms"), std::string::npos)
        << answer->strReason;
    answer = Read("Password");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->strValue, "after") << answer->strReason;
    EXPECT_EQ(nAnswers, 1);
}

// Without a session bus nothing is launched for the keyring: there is none, every answer is
// UNAVAILABLE, and still never inside the call.
TEST(SecretKeychainWithoutBus, AnswersUnavailable)
{
    CFetchTestDir runtime;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    CSecretKeychain keychain("VantorelTest");
    std::string strWhyNot;
    EXPECT_FALSE(keychain.IsPresent(strWhyNot));
    EXPECT_EQ(strWhyNot, "no session bus");
    std::vector<std::string> answers;
    keychain.Read("Password",
                  [&](CSecretStore::Result n, const std::string&, const std::string& strReason)
                  { answers.push_back(std::to_string(n) + " " + strReason); });
    keychain.Write("Password", "pw",
                   [&](CSecretStore::Result n, const std::string& strReason)
                   { answers.push_back(std::to_string(n) + " " + strReason); });
    keychain.Remove("Password", [&](CSecretStore::Result n, const std::string& strReason)
                    { answers.push_back(std::to_string(n) + " " + strReason); });
    EXPECT_TRUE(answers.empty());
    QElapsedTimer timer;
    timer.start();
    while (answers.size() < 3 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const std::string strUnavailable =
        std::to_string(CSecretStore::UNAVAILABLE) + " no session bus";
    EXPECT_EQ(answers, std::vector<std::string>(3, strUnavailable));
}

} // namespace

int main(int argc, char** argv)
{
    // GDBus raises SIGTERM in a process whose session bus goes away, as the test's own does
    // when its session ends.
    std::signal(SIGTERM, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
