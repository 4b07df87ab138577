#include "platform/InternetCancel.h"
#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "tests/support/NetNamespace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

// Name lookups inside a private network namespace: only loopback exists there, so no query
// ever leaves the machine.

namespace
{
uint32_t GetError(CInternetSession& session, const std::string& strHost)
{
    auto pFile = session.GetHttpConnection(strHost, 80)->OpenRequest("GET", "/", 0);
    try
    {
        pFile->SendRequest();
    }
    catch (const CInternetException& e)
    {
        return e.m_dwError;
    }
    return 0;
}

// The first IPv4 name server the resolver is configured with.
std::string FirstNameServer()
{
    std::ifstream in("/etc/resolv.conf");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string key, value;
        in_addr addr{};
        if (words >> key >> value && key == "nameserver" &&
            inet_pton(AF_INET, value.c_str(), &addr) == 1)
            return value;
    }
    return {};
}
} // namespace

TEST(InternetResolve, UnknownNameIsReportedAsNotResolved)
{
    uint32_t nError = 0;
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 localhost\n";
    std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               CInternetSession session("", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0);
                               nError = GetError(session, "nowhere.invalid");
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(nError, ERROR_INTERNET_NAME_NOT_RESOLVED);
}

TEST(InternetResolve, CancelEndsAHangingNameLookup)
{
    const std::string strServer = FirstNameServer();
    if (strServer.empty())
        GTEST_SKIP() << "no IPv4 name server configured";
    uint32_t nError = 0;
    bool bQueried = false;
    bool bReturned = false;
    std::string strSetup;
    CNetNamespace::COptions options;
    options.hostsFile = "127.0.0.1 localhost\n";
    std::string strSkip = CNetNamespace::Run(
        options,
        [&]
        {
            // The name server's address on loopback, with a socket that takes queries and never
            // answers them: the lookup hangs.
            if (std::system(("ip addr add " + strServer + "/32 dev lo 2>/dev/null").c_str()) != 0)
            {
                strSetup = "cannot add the name server address";
                return;
            }
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(53);
            inet_pton(AF_INET, strServer.c_str(), &addr.sin_addr);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            {
                strSetup = "cannot bind the silent name server";
                if (fd >= 0)
                    close(fd);
                return;
            }
            auto pCancel = std::make_shared<CInternetCancel>();
            CInternetSession session("", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0, pCancel);
            auto result =
                std::async(std::launch::async, [&] { return GetError(session, "hang.invalid"); });
            for (int i = 0; i < 200 && !bQueried; ++i) // until the query arrives, 4 s at most
            {
                char buffer[512];
                bQueried = recv(fd, buffer, sizeof buffer, 0) > 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pCancel->Cancel();
            // The resolver would wait several seconds for its answer; the cancel must not.
            bReturned = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
            nError = result.get();
            close(fd);
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    ASSERT_TRUE(strSetup.empty()) << strSetup;
    EXPECT_TRUE(bQueried) << "the lookup never reached the silent name server";
    EXPECT_TRUE(bReturned);
    EXPECT_EQ(nError, ERROR_INTERNET_OPERATION_CANCELLED);
}
