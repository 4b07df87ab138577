// A watched host that IPv6 reaches: after a failed fetch the document's echoes go over the
// family the fetch used, inside private network namespaces.
#include "core/VantorelDoc.h"

#include "icmp/IcmpMonitor.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace
{
const char* const kTime = R"([0-2]\d:[0-5]\d:[0-5]\d)";
const std::regex kReply(R"(Reply \d+ milliseconds)");

struct CWatched
{
    std::string strPingText;
    std::string strIcmpHost;
    std::string strLog;
};

class VantorelDocIpv6Test : public DocumentFixture
{
protected:
    // Watches strUrl (a URL text, or built from the server made inside the namespace) in a
    // document made inside the namespace until the first ICMP result, then closes it.
    CWatched Watch(const CNetNamespace::COptions& options, const std::string& strServer,
                   const std::function<std::string(int)>& fnUrl, std::string& strSkip)
    {
        CWatched watched;
        strSkip = CNetNamespace::Run(options,
                                     [&]
                                     {
                                         std::optional<CScriptedHttpServer> server;
                                         int nPort = 9; // nothing listens there
                                         if (!strServer.empty())
                                         {
                                             server.emplace(strServer);
                                             server->SetStatus(500);
                                             nPort = server->Port();
                                         }
                                         WriteSettings({{"StartPingFlag", "0"},
                                                        {"LogErrorFlag", "1"},
                                                        {"URLPingInterval", "60"},
                                                        {"ICMPPingInterval", "60"}});
                                         CRecordingView view;
                                         CRecordingBadUrlNotice notice;
                                         CVantorelDoc doc(&notice);
                                         doc.AttachView(&view);
                                         Send(doc, fnUrl(nPort));
                                         WaitUntil([&] { return view.Count(WM_PING_RESULT) >= 1; });
                                         watched.strPingText = doc.GetPingText();
                                         watched.strIcmpHost = doc.GetIcmpMonitor()->GetHost();
                                         doc.DetachView(&view);
                                         doc.OnCloseDocument();
                                     });
        watched.strLog = LogText();
        return watched;
    }
};
} // namespace

TEST_F(VantorelDocIpv6Test, FailureAtAnIpv6AddressIsFollowedByEchoesThatReachIt)
{
    CNetNamespace::COptions options;
    options.bRouter = true;
    std::string strSkip;
    const CWatched watched = Watch(
        options, "",
        [](int nPort) { return "http://[fd00:77::2]:" + std::to_string(nPort) + "/w"; }, strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (watched.strPingText == "Unknown error 487")
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_TRUE(std::regex_match(watched.strPingText, kReply)) << watched.strPingText;
    EXPECT_EQ(watched.strIcmpHost, "fd00:77::2");
    // Logged with the address as typed: in brackets.
    EXPECT_TRUE(
        std::regex_search(watched.strLog, std::regex(std::string(R"(http://\[fd00:77::2\]/w, )") +
                                                     kTime + R"(, \d+\.\d\d, 0, 12029, )")))
        << watched.strLog;
    EXPECT_TRUE(std::regex_search(watched.strLog, std::regex(std::string("ICMP: ") + kTime +
                                                             R"(, Reply \d+ milliseconds\r\n)")))
        << watched.strLog;
}

TEST_F(VantorelDocIpv6Test, FailureAtANameWithOnlyAnIpv6AddressIsPingedOverIpv6)
{
    CNetNamespace::COptions options;
    options.bRouter = true;
    options.hostsFile = "fd00:77::2 six.test\n";
    std::string strSkip;
    const CWatched watched = Watch(
        options, "", [](int nPort) { return "http://six.test:" + std::to_string(nPort) + "/w"; },
        strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (watched.strPingText == "Unknown error 487")
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_TRUE(std::regex_match(watched.strPingText, kReply)) << watched.strPingText;
    EXPECT_EQ(watched.strIcmpHost, "six.test");
}

TEST_F(VantorelDocIpv6Test, EchoesFollowTheFamilyTheFetchConnectedOver)
{
    // The name's first address in the system's order is ::1, where echoes go unanswered; the
    // server listens only on 127.0.0.1, so the fetch connects over IPv4 and so do the echoes.
    CNetNamespace::COptions options;
    options.hostsFile = "::1 dual.test\n127.0.0.1 dual.test\n";
    options.bIgnoreEcho6 = true;
    std::string strSkip;
    const CWatched watched = Watch(
        options, "127.0.0.1",
        [](int nPort) { return "http://dual.test:" + std::to_string(nPort) + "/w"; }, strSkip);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    if (watched.strPingText == "Unknown error 487")
        GTEST_SKIP() << "no ICMP socket permitted";
    EXPECT_TRUE(std::regex_match(watched.strPingText, kReply)) << watched.strPingText;
    EXPECT_TRUE(
        std::regex_search(watched.strLog, std::regex(R"(http://dual\.test/w, .*, 500, 500, )")))
        << watched.strLog;
}
