#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>

#include "platform/SingleInstance.h"
#include "support/FileDescriptor.h"
#include "tests/support/FetchTestDir.h"

namespace
{
using namespace std::chrono_literals;

// The names come from a hash of the path alone: text in the path never reaches them.
TEST(SingleInstanceNames, AreBuiltFromAHashOfTheSettingsPath)
{
    const std::string paths[] = {
        "/home/a/.config/Quorvex/Vantorel.conf",
        "/home/a/.config/Quorvex/Vantorel.conf ",
        "/tmp/x/../../etc/passwd",
        "/tmp/quote\"semi;colon$(rm -rf ~)/\n.conf",
        "",
    };
    const std::regex key("[0-9a-f]{16}");
    for (const std::string& strPath : paths)
    {
        SCOPED_TRACE(strPath);
        const std::string strKey = CSingleInstance::PathKey(strPath);
        EXPECT_TRUE(std::regex_match(strKey, key)) << strKey;
        EXPECT_EQ(CSingleInstance::BusName(strPath), "com.quorvex.Vantorel.Instance.i" + strKey);
        EXPECT_EQ(CSingleInstance::SocketPath("/run/user/1000/", strPath),
                  "/run/user/1000/com.quorvex.Vantorel/" + strKey + ".socket");
        for (const std::string& strOther : paths)
            if (strOther != strPath)
            {
                EXPECT_NE(CSingleInstance::PathKey(strOther), strKey) << strOther;
            }
    }
    // A runtime folder that is no absolute path gives no socket.
    EXPECT_EQ(CSingleInstance::SocketPath("", "/a"), "");
    EXPECT_EQ(CSingleInstance::SocketPath("run/user/1000", "/a"), "");
}

// Without a session bus: the socket under $XDG_RUNTIME_DIR.
class SingleInstanceSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
        m_strSocket = CSingleInstance::SocketPath(m_dir.Path(), m_strSettings);
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    // A second start on another thread (the first answers on this one's event loop).
    CSingleInstance::Claim SecondStart()
    {
        CSingleInstance::Claim nClaim = CSingleInstance::CLAIM_FIRST;
        bool bDone = false;
        std::thread second(
            [&]
            {
                CSingleInstance instance(m_strSettings);
                nClaim = instance.TryClaim([] {});
                bDone = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!bDone && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        second.join();
        QCoreApplication::processEvents();
        return nClaim;
    }

    int m_argc = 1;
    char m_szName[8] = "test";
    char* m_argv[2] = {m_szName, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    CFetchTestDir m_dir;
    const std::string m_strSettings = m_dir.File("Quorvex/Vantorel.conf");
    std::string m_strSocket;
};

TEST_F(SingleInstanceSocketTest, TheFirstHoldsAPrivateSocketAndASecondHandsOver)
{
    int nShown = 0;
    {
        CSingleInstance first(m_strSettings);
        ASSERT_EQ(first.TryClaim([&] { ++nShown; }), CSingleInstance::CLAIM_FIRST);
        EXPECT_EQ(first.Error(), "");
        struct stat info = {};
        ASSERT_EQ(::lstat(m_strSocket.c_str(), &info), 0) << m_strSocket;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const std::string strFolder = std::filesystem::path(m_strSocket).parent_path();
        ASSERT_EQ(::lstat(strFolder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        EXPECT_EQ(SecondStart(), CSingleInstance::CLAIM_HANDED_OVER);
        EXPECT_EQ(nShown, 1);
        EXPECT_EQ(SecondStart(), CSingleInstance::CLAIM_HANDED_OVER);
        EXPECT_EQ(nShown, 2);
    }
    // Gone with the first: the next start is the first again.
    EXPECT_FALSE(std::filesystem::exists(m_strSocket));
    CSingleInstance next(m_strSettings);
    EXPECT_EQ(next.TryClaim([] {}), CSingleInstance::CLAIM_FIRST);
    EXPECT_TRUE(std::filesystem::exists(m_strSocket));
}

TEST_F(SingleInstanceSocketTest, AStaleSocketIsReplaced)
{
    // Left by a program that died: bound, never listened on, closed.
    std::filesystem::create_directories(std::filesystem::path(m_strSocket).parent_path());
    ::chmod(std::filesystem::path(m_strSocket).parent_path().c_str(), 0700);
    {
        CFileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        m_strSocket.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(m_strSocket));
    CSingleInstance first(m_strSettings);
    EXPECT_EQ(first.TryClaim([] {}), CSingleInstance::CLAIM_FIRST);
    EXPECT_EQ(first.Error(), "");
    EXPECT_EQ(SecondStart(), CSingleInstance::CLAIM_HANDED_OVER);
}

TEST_F(SingleInstanceSocketTest, AFolderOpenToOthersIsNotUsed)
{
    const std::string strFolder = std::filesystem::path(m_strSocket).parent_path();
    std::filesystem::create_directories(strFolder);
    ::chmod(strFolder.c_str(), 0777);
    CSingleInstance first(m_strSettings);
    // The program runs as before, and says why.
    EXPECT_EQ(first.TryClaim([] {}), CSingleInstance::CLAIM_FIRST);
    EXPECT_NE(first.Error().find("not a private folder"), std::string::npos) << first.Error();
    EXPECT_FALSE(std::filesystem::exists(m_strSocket));
}
} // namespace
