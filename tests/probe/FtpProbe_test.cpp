#include "platform/InternetConstants.h"
#include "probe/FtpProbe.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchTestDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

namespace
{
// One command line from the client, or empty when it sent nothing for a while.
std::string ReadLine(CFetchRawServer& server, int fd)
{
    std::string line;
    for (int i = 0; i < 200 && !server.IsStopping(); ++i) // 10 s at most
    {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0)
            continue;
        char c;
        if (recv(fd, &c, 1, 0) != 1)
            break;
        line += c;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
            return line;
    }
    return line;
}

// A scripted FTP server that lets in one user with one password.
void FtpScript(CFetchRawServer& server, int fd)
{
    CFetchRawServer::SendAll(fd, "220 test ready\r\n");
    for (int n = 0; n < 20; ++n)
    {
        std::string line = ReadLine(server, fd);
        if (line.empty())
            return;
        if (line.rfind("USER ", 0) == 0)
            CFetchRawServer::SendAll(fd, "331 password please\r\n");
        else if (line == "PASS right\r\n")
            CFetchRawServer::SendAll(fd, "230 logged in\r\n");
        else if (line.rfind("PASS ", 0) == 0)
            CFetchRawServer::SendAll(fd, "530 login incorrect\r\n");
        else if (line.rfind("PWD", 0) == 0)
            CFetchRawServer::SendAll(fd, "257 \"/\" is the current directory\r\n");
        else if (line.rfind("QUIT", 0) == 0)
            return (void)CFetchRawServer::SendAll(fd, "221 bye\r\n");
        else
            CFetchRawServer::SendAll(fd, "502 not here\r\n");
    }
}
} // namespace

TEST(FtpProbe, WithoutHostItHoldsAnIdleSession)
{
    CFtpProbe probe("", "", "", 21);
    EXPECT_TRUE(probe.HasSession());
    EXPECT_FALSE(probe.HasConnection());
    EXPECT_EQ(probe.GetErrorCode(), 0);
    EXPECT_EQ(probe.GetErrorName(), "");
    EXPECT_EQ(probe.m_nPort, 21);
}

TEST(FtpProbe, WithAHostItLogsInOrRecordsTheFailure)
{
    CFetchRawServer server(FtpScript);
    const struct
    {
        const char* szPassword;
        uint16_t nPort;
        int32_t nError;
        bool bConnected;
    } cases[] = {
        {"right", server.Port(), 0, true},
        {"wrong", server.Port(), static_cast<int32_t>(ERROR_INTERNET_LOGIN_FAILURE), false},
        {"right", FetchClosedPort(), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT), false},
    };
    for (const auto& c : cases)
    {
        CFtpProbe probe("127.0.0.1", "tester", c.szPassword, c.nPort);
        EXPECT_EQ(probe.GetErrorCode(), c.nError) << c.szPassword << " port " << c.nPort;
        EXPECT_EQ(probe.HasConnection(), c.bConnected);
        if (c.nError)
        {
            EXPECT_NE(probe.GetErrorName(), "Error Not Found");
        }
    }
    ASSERT_GE(server.ConnectionCount(), 2);
}
