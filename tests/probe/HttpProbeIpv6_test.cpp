// Fetches of a server that only IPv6 reaches, inside private network namespaces: by a
// bracketed address as the user types it, and by a name from the namespace's own hosts file,
// which the system resolver reads as it reads /etc/hosts.
#include "platform/InternetConstants.h"
#include "probe/HttpProbe.h"
#include "probe/UrlParts.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct CFetched
{
    uint32_t nParseError = 99;
    int32_t nResult = -99;
    int32_t nStatus = 0;
    std::string strUrl;
    std::string strConnected;
};

// Parses strUrl and fetches it the way the URL monitor hands the parts on.
CFetched Fetch(const std::string& strUrl)
{
    CFetched fetched;
    const CUrlParts parts(strUrl);
    fetched.nParseError = parts.m_nErrorCode;
    if (parts.m_nErrorCode != 0)
        return fetched;
    CHttpProbe probe("", 80);
    probe.ConnectDirect(parts.m_strHost, parts.m_nPort);
    fetched.nResult = probe.Fetch(parts.m_strPath);
    fetched.nStatus = probe.GetResult().m_nStatus;
    fetched.strUrl = probe.GetResult().m_strUrl;
    fetched.strConnected = probe.GetResult().m_strConnectedAddress;
    return fetched;
}
} // namespace

TEST(HttpProbeIpv6, ServerOnlyIpv6ReachesIsFetchedByAddressAndByName)
{
    CNetNamespace::COptions options;
    options.hostsFile = "::1 six.test\n";
    std::vector<CFetched> fetched;
    std::vector<std::string> paths;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               CScriptedHttpServer server("::1");
                               const std::string strPort = std::to_string(server.Port());
                               fetched.push_back(Fetch("http://[::1]:" + strPort + "/x?y=1"));
                               fetched.push_back(Fetch("six.test:" + strPort + "/by-name"));
                               fetched.push_back(Fetch("http://u:p@[0:0::1]:" + strPort));
                               // Nothing listens on IPv4.
                               fetched.push_back(Fetch("http://127.0.0.1:" + strPort + "/"));
                               server.SetStatus(500);
                               fetched.push_back(Fetch(server.Url("/down")));
                               paths = server.Paths();
                           });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    ASSERT_EQ(fetched.size(), 5u);
    for (const CFetched& f : fetched)
        EXPECT_EQ(f.nParseError, 0u);

    EXPECT_EQ(fetched[0].nResult, 200);
    EXPECT_EQ(fetched[0].strUrl, "http://[::1]/x?y=1");
    EXPECT_EQ(fetched[0].strConnected, "::1");
    EXPECT_EQ(fetched[1].nResult, 200);
    EXPECT_EQ(fetched[1].strUrl, "http://six.test/by-name");
    EXPECT_EQ(fetched[1].strConnected, "::1");
    EXPECT_EQ(fetched[2].nResult, 200);
    EXPECT_EQ(fetched[2].strUrl, "http://[0:0::1]");
    EXPECT_EQ(fetched[2].strConnected, "::1");

    // Refused: no connection was made, so none is named.
    EXPECT_EQ(fetched[3].nResult, static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(fetched[3].strConnected, "");
    // A failed fetch that connected names where.
    EXPECT_EQ(fetched[4].nResult, 500);
    EXPECT_EQ(fetched[4].strConnected, "::1");
    EXPECT_EQ(paths, (std::vector<std::string>{"/x", "/by-name", "/", "/down"}));
}

TEST(HttpProbeIpv6, LinkLocalAddressIsFetchedThroughItsZone)
{
    CNetNamespace::COptions options;
    options.bRouter = true;
    CFetched fetched;
    CFetched withoutZone;
    const std::string strSkip = CNetNamespace::Run(
        options,
        [&]
        {
            CScriptedHttpServer server(std::string(CNetNamespace::kLocalLinkLocal6) + "%" +
                                       CNetNamespace::kLocalInterface);
            const std::string strPort = std::to_string(server.Port());
            fetched = Fetch("http://[fe80::1%25vA]:" + strPort + "/z");
            withoutZone = Fetch("http://[fe80::1]:" + strPort + "/z");
        });
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(fetched.nResult, 200);
    EXPECT_EQ(fetched.strUrl, "http://[fe80::1%vA]/z");
    EXPECT_EQ(fetched.nParseError, 0u);
    EXPECT_NE(withoutZone.nResult, 200);
}

TEST(HttpProbeIpv6, FetchThroughAProxyNamesNoServerAddress)
{
    // The connection goes to the proxy; its address is not the server's.
    CFetched fetched;
    CScriptedHttpServer proxy;
    const CUrlParts parts("http://[2001:db8::5]:8080/x");
    ASSERT_EQ(parts.m_nErrorCode, 0u);
    CHttpProbe probe("", 80);
    probe.ConfigureProxy("127.0.0.1:" + std::to_string(proxy.Port()), parts.m_strHost,
                         parts.m_nPort, "", "");
    probe.Fetch(parts.m_strPath);
    EXPECT_EQ(proxy.Requests(), 1);
    EXPECT_NE(probe.GetResult().m_nStatus, 0);
    EXPECT_EQ(probe.GetResult().m_strConnectedAddress, "");
}
