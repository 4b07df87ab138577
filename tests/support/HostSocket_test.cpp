#include "support/HostSocket.h"

#include <list>
#include <string>

#include <gtest/gtest.h>
#include <netdb.h>

#include "tests/support/NetNamespace.h"

namespace
{
// The family's base is abstract; this is the smallest complete member.
class CTestHostSocket : public CHostSocket
{
public:
    int Open() override { return 1; }
    int Create() override { return 1; }
};

// A private hosts file: a name with aliases, a name with two addresses, no DNS in reach.
const char kHosts[] = "127.0.0.1 localhost\n"
                      "10.0.0.1 alpha.test alpha a1\n"
                      "10.0.0.2 multi.test multi\n"
                      "10.0.0.3 multi.test\n";

CNetNamespace::COptions HostsOptions()
{
    CNetNamespace::COptions options;
    options.hostsFile = kHosts;
    return options;
}

bool IsResolverCode(int32_t nCode)
{
    return nCode == HOST_NOT_FOUND || nCode == TRY_AGAIN || nCode == NO_RECOVERY ||
           nCode == NO_DATA;
}

using Aliases = std::list<std::string>;
} // namespace

TEST(HostSocket, DigitsAndDotsOnlyMakeADottedAddress)
{
    struct CCase
    {
        const char* pszText;
        bool bDotted;
    };
    const CCase cases[] = {
        {"127.0.0.1", true}, {"", true},          {"1.2", true},
        {"...", true},       {"1.2.3.4a", false}, {"localhost", false},
        {"a1.2.3.4", false}, {"1.2.3.4 ", false}, {"-1.2.3.4", false},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CHostSocket::IsDottedAddress(c.pszText), c.bDotted) << '"' << c.pszText << '"';
}

TEST(HostSocket, NamesAndDottedAddressesResolveThroughTheHostsFile)
{
    struct CResult
    {
        std::string strAddress;
        std::string strHostName;
        Aliases aliases;
        int32_t nError = -1;
    };
    CResult byName, byAlias, byAddress, multi;
    const auto body = [&]
    {
        auto resolve = [](const char* pszHost)
        {
            CTestHostSocket host;
            host.ResolveHost(pszHost);
            return CResult{host.m_strAddress, host.m_strHostName, host.m_listAliases,
                           host.m_nErrorCode};
        };
        byName = resolve("alpha.test");
        byAlias = resolve("a1");
        byAddress = resolve("10.0.0.1");
        multi = resolve("multi.test");
    };
    const std::string strSkip = CNetNamespace::Run(HostsOptions(), body);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;

    EXPECT_EQ(byName.strAddress, "10.0.0.1");
    EXPECT_EQ(byName.strHostName, "alpha.test");
    EXPECT_EQ(byName.aliases, (Aliases{"alpha", "a1"}));
    EXPECT_EQ(byName.nError, 0);

    EXPECT_EQ(byAlias.strAddress, "10.0.0.1");
    EXPECT_EQ(byAlias.strHostName, "alpha.test");

    // Reverse lookup: the address stays as given, the name and aliases come from the entry.
    EXPECT_EQ(byAddress.strAddress, "10.0.0.1");
    EXPECT_EQ(byAddress.strHostName, "alpha.test");
    EXPECT_EQ(byAddress.aliases, (Aliases{"alpha", "a1"}));

    // Several addresses: the first one.
    EXPECT_EQ(multi.strAddress, "10.0.0.2");
    EXPECT_EQ(multi.strHostName, "multi.test");
}

TEST(HostSocket, FailedLookupsKeepThePreviousResultsAndStoreTheResolverCode)
{
    std::string strAddressAfterFirstFailure = "unset";
    std::string strAddress, strHostName;
    Aliases aliases;
    int32_t nFirstError = 0, nSecondError = 0, nErrorAfterSuccess = 0, nNameError = 0;
    const auto body = [&]
    {
        CTestHostSocket host;
        // No reverse entry, nothing before it.
        host.ResolveHost("10.9.9.9");
        nFirstError = host.m_nErrorCode;
        strAddressAfterFirstFailure = host.m_strAddress;
        host.ResolveHost("alpha");
        // A success leaves the code alone.
        nErrorAfterSuccess = host.m_nErrorCode;
        host.m_nErrorCode = 0;
        host.ResolveHost("10.9.9.9");
        nSecondError = host.m_nErrorCode;
        host.m_nErrorCode = 0;
        host.ResolveHost("nosuch.invalid");
        nNameError = host.m_nErrorCode;
        strAddress = host.m_strAddress;
        strHostName = host.m_strHostName;
        aliases = host.m_listAliases;
    };
    const std::string strSkip = CNetNamespace::Run(HostsOptions(), body);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_TRUE(IsResolverCode(nFirstError)) << nFirstError;
    EXPECT_EQ(strAddressAfterFirstFailure, "");
    EXPECT_EQ(nErrorAfterSuccess, nFirstError);
    EXPECT_TRUE(IsResolverCode(nSecondError)) << nSecondError;
    EXPECT_TRUE(IsResolverCode(nNameError)) << nNameError;
    EXPECT_EQ(strAddress, "10.0.0.1");
    EXPECT_EQ(strHostName, "alpha.test");
    EXPECT_EQ(aliases, (Aliases{"alpha", "a1"}));
}

TEST(HostSocket, AbsentTextEmptiesOnlyTheAddress)
{
    std::string strAddress = "unset", strHostName;
    Aliases aliases;
    const auto body = [&]
    {
        CTestHostSocket host;
        host.ResolveHost("alpha");
        host.ResolveHost(nullptr);
        strAddress = host.m_strAddress;
        strHostName = host.m_strHostName;
        aliases = host.m_listAliases;
    };
    const std::string strSkip = CNetNamespace::Run(HostsOptions(), body);
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    EXPECT_EQ(strAddress, "");
    EXPECT_EQ(strHostName, "alpha.test");
    EXPECT_EQ(aliases, (Aliases{"alpha", "a1"}));
}

TEST(HostSocket, InstancesAreCountedAcrossTheFamily)
{
    const int nBefore = CHostSocket::s_nInstances;
    {
        CTestHostSocket first;
        {
            CTestHostSocket second;
            EXPECT_EQ(CHostSocket::s_nInstances, nBefore + 2);
        }
        EXPECT_EQ(CHostSocket::s_nInstances, nBefore + 1);
        EXPECT_EQ(first.GetLastErrorCode(), 0);
        EXPECT_TRUE(first.m_strAddress.empty());
        EXPECT_TRUE(first.m_strHostName.empty());
        EXPECT_TRUE(first.m_listAliases.empty());
    }
    EXPECT_EQ(CHostSocket::s_nInstances, nBefore);
}
