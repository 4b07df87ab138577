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
    {"user:pw@h/x", true, Http, "user", 80, "/x"},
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
