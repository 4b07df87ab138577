#include "platform/InternetCancel.h"
#include "platform/InternetConstants.h"
#include "platform/InternetException.h"
#include "platform/InternetHttpConnection.h"
#include "platform/InternetHttpFile.h"
#include "platform/InternetSession.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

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
    uint32_t nError = 0;
    bool bQueried = false;
    bool bReturned = false;
    const CSilentResolverRun run = FetchRunWithSilentResolver(
        [&](CFetchSilentResolver& resolver)
        {
            auto pCancel = std::make_shared<CInternetCancel>();
            CInternetSession session("", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0, pCancel);
            auto result =
                std::async(std::launch::async, [&] { return GetError(session, "hang.invalid"); });
            bQueried = resolver.WaitForQuery(4000);
            pCancel->Cancel();
            // The resolver would wait several seconds for its answer; the cancel must not.
            bReturned = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
            nError = result.get();
        });
    if (!run.strSkip.empty())
        GTEST_SKIP() << run.strSkip;
    ASSERT_TRUE(run.strSetupError.empty()) << run.strSetupError;
    EXPECT_TRUE(bQueried) << "the lookup never reached the silent name server";
    EXPECT_TRUE(bReturned);
    EXPECT_EQ(nError, ERROR_INTERNET_OPERATION_CANCELLED);
}

TEST(InternetResolve, ANameServerThatNeverAnswersIsReportedAsNotResolved)
{
    uint32_t nError = 0;
    bool bQueried = false;
    const CSilentResolverRun run = FetchRunWithSilentResolver(
        [&](CFetchSilentResolver& resolver)
        {
            CInternetSession session("", 1, INTERNET_OPEN_TYPE_DIRECT, "", 0);
            session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, 400);
            session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 3);
            nError = GetError(session, "hang.invalid");
            bQueried = resolver.WaitForQuery(0);
        });
    if (!run.strSkip.empty())
        GTEST_SKIP() << run.strSkip;
    ASSERT_TRUE(run.strSetupError.empty()) << run.strSetupError;
    EXPECT_TRUE(bQueried) << "the lookup never reached the silent name server";
    EXPECT_EQ(nError, ERROR_INTERNET_NAME_NOT_RESOLVED);
}
