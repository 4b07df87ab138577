#include "probe/URLError.h"
#include "probe/UrlParts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace
{
struct UrlCase
{
    std::string strInput;
    bool bAccepted;
    UrlScheme nScheme;
    std::string strHost;
    std::uint16_t nPort;
    std::string strPath;
};

void PrintTo(const UrlCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.strInput << '"';
}

constexpr UrlScheme Http = UrlScheme::Http;
constexpr UrlScheme Https = UrlScheme::Https;
constexpr UrlScheme Ftp = UrlScheme::Ftp;

// Refused inputs only check the refusal: the parts of a failed parse are never used.
const UrlCase kUrlCases[] = {
    {"", true, Http, "", 80, ""},
    {"host", true, Http, "host", 80, ""},
    {"HTTP://Host:8080/A?b=1", true, Http, "Host", 8080, "/A?b=1"},
    {"https://h", true, Https, "h", 443, ""},
    {"https://h:8443", true, Https, "h", 8443, ""},
    {"HtTpS://H/P", true, Https, "H", 443, "/P"},
    {"ftp://h/dir/file.txt", true, Ftp, "h", 21, "/dir/file.txt"},
    {"ftp://h:2121", true, Ftp, "h", 2121, ""},
    {"https://", false, Http, "", 0, ""},
    {"http://", false, Http, "", 0, ""},
    {"ftp://", false, Http, "", 0, ""},
    {"FTP://", false, Http, "", 0, ""},
    {"http://h/", true, Http, "h", 80, ""},
    {"http://h", true, Http, "h", 80, ""},
    {"http:///x", true, Http, "", 80, "/x"},
    {"http://:81/", true, Http, "", 81, ""},
    {"http://h:0", true, Http, "h", 80, ""},
    {"http://h:", true, Http, "h", 80, ""},
    {"http://h:abc", true, Http, "h", 80, ""},
    {"http://h:65536", true, Http, "h", 80, ""},
    {"https://h:0", true, Https, "h", 443, ""},
    {"http://h:70000", true, Http, "h", 4464, ""},
    {"http://h:-1", true, Http, "h", 65535, ""},
    {"http://h: +42", true, Http, "h", 42, ""},
    {"http://h:99999999999999999999999", true, Http, "h", 65535, ""},
    {"http://h:-99999999999999999999999", true, Http, "h", 80, ""},
    {"http://h:8080x/", true, Http, "h", 8080, ""},
    {"http://h:1:2/", true, Http, "h", 1, ""},
    {"http://h?q=1", true, Http, "h?q=1", 80, ""},
    {"http://h//", true, Http, "h", 80, "//"},
    {"/", true, Http, "", 80, ""},
    {"/x", true, Http, "", 80, "/x"},
    {"http://a/?next=https://b", false, Http, "", 0, ""},
    {"http://a/?next=http://b", true, Http, "a", 80, "/?next=http://b"},
    {"x/?u=http://y", false, Http, "", 0, ""},
    {" http://h", false, Http, "", 0, ""},
    {"ftp://h/https://x", false, Http, "", 0, ""},
    // User information before the host, with or without a scheme.
    {"user:pw@h/x", true, Http, "h", 80, "/x"},
    {"https://u:p@h:8443/x", true, Https, "h", 8443, "/x"},
    {"http://u:p@", false, Http, "", 0, ""},
    {"gopher://h", true, Http, "gopher", 80, "//h"},
    {"http://\xc4\xb0/\xff", true, Http, "\xc4\xb0", 80, "/\xff"},
    // Control characters anywhere: a line end left by an unterminated quote, and the others.
    {"http://h/x\n", false, Http, "", 0, ""},
    {"http://h/a\r\nHost: b", false, Http, "", 0, ""},
    {std::string("http://a\0b:81/p", 16), false, Http, "", 0, ""},
    {"http://h\x1f/", false, Http, "", 0, ""},
    {"http://h/\x7f", false, Http, "", 0, ""},
    {"h/\x01", false, Http, "", 0, ""},
};

class UrlParserTable : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(UrlParserTable, GivesPartsOrRefuses)
{
    const UrlCase& c = GetParam();
    const CUrlParts parts(c.strInput);
    if (!c.bAccepted)
    {
        EXPECT_EQ(parts.m_nErrorCode, 1u);
        return;
    }
    EXPECT_EQ(parts.m_nErrorCode, 0u);
    EXPECT_EQ(parts.m_nScheme, c.nScheme);
    EXPECT_EQ(parts.m_strHost, c.strHost);
    EXPECT_EQ(parts.m_nPort, c.nPort);
    EXPECT_EQ(parts.m_strPath, c.strPath);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlParserTable, ::testing::ValuesIn(kUrlCases));

// What the user information gives, and the address kept without it.
struct UserInfoCase
{
    std::string strInput;
    bool bUserInfo;
    std::string strUserName;
    bool bPassword;
    std::string strPassword;
    std::string strHost;
    std::uint16_t nPort;
    std::string strPath;
    std::string strAddress;
};

void PrintTo(const UserInfoCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.strInput << '"';
}

const UserInfoCase kUserInfoCases[] = {
    {"http://alice:pw@127.0.0.1:18431/x", true, "alice", true, "pw", "127.0.0.1", 18431, "/x",
     "http://127.0.0.1:18431/x"},
    {"alice:pw@127.0.0.1:8080/x", true, "alice", true, "pw", "127.0.0.1", 8080, "/x",
     "127.0.0.1:8080/x"},
    {"HTTPS://Alice@Host/P", true, "Alice", false, "", "Host", 443, "/P", "HTTPS://Host/P"},
    {"http://alice:@h/", true, "alice", true, "", "h", 80, "", "http://h/"},
    {"http://:pw@h", true, "", true, "pw", "h", 80, "", "http://h"},
    {"http://@h/x", true, "", false, "", "h", 80, "/x", "http://h/x"},
    // The password holds the characters of the address: as typed or percent-encoded.
    {"http://alice:pw/x@127.0.0.1/", true, "alice", true, "pw/x", "127.0.0.1", 80, "",
     "http://127.0.0.1/"},
    {"http://alice:pw/x@h/a@b", true, "alice", true, "pw/x", "h", 80, "/a@b", "http://h/a@b"},
    {"http://alice:p?w@h/", true, "alice", true, "p?w", "h", 80, "", "http://h/"},
    {"http://alice:a:b@h/", true, "alice", true, "a:b", "h", 80, "", "http://h/"},
    {"http://a@b:pw@h/", true, "a@b", true, "pw", "h", 80, "", "http://h/"},
    {"http://al%69ce:p%2Fw%40%3a%@h/", true, "alice", true, "p/w@:%", "h", 80, "", "http://h/"},
    {"http://u%zz:%4@h/", true, "u%zz", true, "%4", "h", 80, "", "http://h/"},
    {"ftp://u:p@h/f", true, "u", true, "p", "h", 21, "/f", "ftp://h/f"},
    // What is left would be read as user information again: the last one counts.
    {"http://u:p@h:abc/x@y", true, "h", true, "abc/x", "y", 80, "", "http://y"},
    {"http://u:p@h:abc/x@y:81/z", true, "h", true, "abc/x", "y", 81, "/z", "http://y:81/z"},
    // An '@' in the path or the query, after a host or a port, is no user information.
    {"http://example.test/where@now", false, "", false, "", "example.test", 80, "/where@now",
     "http://example.test/where@now"},
    {"http://example.test?q=a@b", false, "", false, "", "example.test?q=a@b", 80, "",
     "http://example.test?q=a@b"},
    {"http://h:8080/a@b", false, "", false, "", "h", 8080, "/a@b", "http://h:8080/a@b"},
    {"http://h:/a@b", false, "", false, "", "h", 80, "/a@b", "http://h:/a@b"},
    {"http://h/a:b@c", false, "", false, "", "h", 80, "/a:b@c", "http://h/a:b@c"},
    {"http://h", false, "", false, "", "h", 80, "", "http://h"},
};

class UrlUserInfoTable : public ::testing::TestWithParam<UserInfoCase>
{
};

TEST_P(UrlUserInfoTable, SplitsTheUserInformationOffTheAddress)
{
    const UserInfoCase& c = GetParam();
    const CUrlParts parts(c.strInput);
    ASSERT_EQ(parts.m_nErrorCode, 0u);
    EXPECT_EQ(parts.m_bUserInfo, c.bUserInfo);
    EXPECT_EQ(parts.m_strUserName, c.strUserName);
    EXPECT_EQ(parts.m_bPassword, c.bPassword);
    EXPECT_EQ(parts.m_strPassword, c.strPassword);
    EXPECT_EQ(parts.m_strHost, c.strHost);
    EXPECT_EQ(parts.m_nPort, c.nPort);
    EXPECT_EQ(parts.m_strPath, c.strPath);
    EXPECT_EQ(parts.m_strAddress, c.strAddress);
    // The address kept is parsed to the same place, with nothing left to split off.
    const CUrlParts again(parts.m_strAddress);
    EXPECT_EQ(again.m_nErrorCode, 0u);
    EXPECT_FALSE(again.m_bUserInfo);
    EXPECT_EQ(again.m_strHost, c.strHost);
    EXPECT_EQ(again.m_nPort, c.nPort);
    EXPECT_EQ(again.m_strPath, c.strPath);
    EXPECT_EQ(again.m_strAddress, c.strAddress);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlUserInfoTable, ::testing::ValuesIn(kUserInfoCases));

// Bracketed IPv6 literals: the host is the address without its brackets, a zone after '%'.
const UrlCase kBracketCases[] = {
    {"http://[::1]:8080/x", true, Http, "::1", 8080, "/x"},
    {"https://[2001:db8::5]/", true, Https, "2001:db8::5", 443, ""},
    {"https://[2001:DB8::5]", true, Https, "2001:DB8::5", 443, ""},
    {"[::1]", true, Http, "::1", 80, ""},
    {"[::1]:81/a?b=[c]", true, Http, "::1", 81, "/a?b=[c]"},
    {"ftp://[fd00::2]:2121/f", true, Ftp, "fd00::2", 2121, "/f"},
    {"http://[::ffff:127.0.0.1]/", true, Http, "::ffff:127.0.0.1", 80, ""},
    // The port text follows the rules of a name's port.
    {"http://[::1]:", true, Http, "::1", 80, ""},
    {"http://[::1]:0/", true, Http, "::1", 80, ""},
    {"http://[::1]:70000", true, Http, "::1", 4464, ""},
    {"http://[::1]:8080x/", true, Http, "::1", 8080, ""},
    // A zone, typed or escaped, only on an address that takes one.
    {"http://[fe80::1%eth0]:8080/", true, Http, "fe80::1%eth0", 8080, ""},
    {"http://[fe80::1%25eth0]/x", true, Http, "fe80::1%eth0", 80, "/x"},
    {"http://[FE80::a:b%2]/", true, Http, "FE80::a:b%2", 80, ""},
    {"http://[ff02::1%lo]/", true, Http, "ff02::1%lo", 80, ""},
    {"http://[2001:db8::5%eth0]/", false, Http, "", 0, ""},
    {"http://[::1%lo]/", false, Http, "", 0, ""},
    {"http://[fe80::1%]/", false, Http, "", 0, ""},
    {"http://[fe80::1%25]/", true, Http, "fe80::1%25", 80, ""},
    {"http://[fe80::1%e/0]/", false, Http, "", 0, ""},
    {"http://[fe80::1%e%30]/", false, Http, "", 0, ""},
    // Anything else in brackets, or after them, is no address.
    {"http://[]/", false, Http, "", 0, ""},
    {"http://[::1/", false, Http, "", 0, ""},
    {"http://[127.0.0.1]/", false, Http, "", 0, ""},
    {"http://[example.test]/", false, Http, "", 0, ""},
    {"http://[::1::2]/", false, Http, "", 0, ""},
    {"http://[::1]x/", false, Http, "", 0, ""},
    {"http://[::1]?q", false, Http, "", 0, ""},
    {"http://[ ::1]/", false, Http, "", 0, ""},
    // With user information before it.
    {"http://u:p@[::1]:8080/x", true, Http, "::1", 8080, "/x"},
    {"http://[::1]/a@b", true, Http, "::1", 80, "/a@b"},
    {"http://[::1]:8080/a@b", true, Http, "::1", 8080, "/a@b"},
};

INSTANTIATE_TEST_SUITE_P(Bracketed, UrlParserTable, ::testing::ValuesIn(kBracketCases));

TEST(UrlParser, BracketedAddressIsKeptAsTyped)
{
    const struct
    {
        const char* pszUrl;
        const char* pszKept;
    } cases[] = {
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"https://alice:pw@[2001:DB8::5]/", "https://[2001:DB8::5]/"},
        {"http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/"},
        {"[::1]/x", "[::1]/x"},
    };
    for (const auto& c : cases)
    {
        const CUrlParts parts(c.pszUrl);
        EXPECT_EQ(parts.m_strAddress, c.pszKept) << c.pszUrl;
        // What is kept parses to the same host again.
        EXPECT_EQ(CUrlParts(parts.m_strAddress).m_strHost, parts.m_strHost) << c.pszUrl;
    }
    const CUrlParts userInfo("http://u:p@[::1]:8080/x");
    EXPECT_TRUE(userInfo.m_bUserInfo);
    EXPECT_EQ(userInfo.m_strUserName, "u");
    EXPECT_EQ(userInfo.m_strPassword, "p");
    EXPECT_FALSE(CUrlParts("http://[::1]/a@b").m_bUserInfo);
}

// The address that the program keeps and shows (the watch state's, the tray's).
TEST(UrlParser, TheAddressLosesOnlyItsCredentials)
{
    const struct
    {
        const char* pszUrl;
        const char* pszShown;
    } cases[] = {
        {"http://someone:secret@example.test:8080/a?b", "http://example.test:8080/a?b"},
        {"https://a@b:pw@example.test/", "https://example.test/"},
        {"http://example.test/where@now", "http://example.test/where@now"},
        {"http://example.test?q=a@b", "http://example.test?q=a@b"},
        {"http://user@example.test", "http://example.test"},
        {"someone:secret@example.test/x", "example.test/x"},
        {"http://example.test/", "http://example.test/"},
        {"", ""},
        {"alice:pw@127.0.0.1:8080/x", "127.0.0.1:8080/x"},
        {"http://alice:pw/x@127.0.0.1/", "http://127.0.0.1/"},
        // A refused text is no address: nothing of it is shown.
        {" http://alice:pw@127.0.0.1/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUrlParts(c.pszUrl).m_strAddress, c.pszShown) << c.pszUrl;
}

TEST(UrlParser, ParseReportsRefusalAndKeepsEarlierSteps)
{
    CUrlParts parts;
    EXPECT_FALSE(parts.Parse("https://"));
    EXPECT_EQ(parts.m_nErrorCode, 1u);
    EXPECT_EQ(parts.m_nScheme, UrlScheme::Https);
    EXPECT_EQ(parts.m_nPort, 443);

    CUrlParts ftp;
    EXPECT_FALSE(ftp.Parse("ftp://"));
    EXPECT_EQ(ftp.m_nScheme, UrlScheme::Ftp);
    EXPECT_EQ(ftp.m_nPort, 21);

    // Parse called directly with an empty text refuses it (the constructor never does that).
    CUrlParts empty;
    EXPECT_FALSE(empty.Parse(""));
    EXPECT_EQ(empty.m_nErrorCode, 1u);

    CUrlParts good;
    EXPECT_TRUE(good.Parse("http://h/p"));
    EXPECT_EQ(good.m_nErrorCode, 0u);
}

TEST(UrlParser, SchemeNumbersAreFixed)
{
    EXPECT_EQ(static_cast<int>(UrlScheme::Ftp), 0);
    EXPECT_EQ(static_cast<int>(UrlScheme::Gopher), 1);
    EXPECT_EQ(static_cast<int>(UrlScheme::File), 2);
    EXPECT_EQ(static_cast<int>(UrlScheme::News), 3);
    EXPECT_EQ(static_cast<int>(UrlScheme::Http), 4);
    EXPECT_EQ(static_cast<int>(UrlScheme::Https), 5);
    EXPECT_EQ(CURLError(1).m_nCode, 1);
}
} // namespace
