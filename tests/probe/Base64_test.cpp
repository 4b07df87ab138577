#include "probe/Base64.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
struct CodecCase
{
    std::string strPlain;
    std::string strEncoded;
};

void PrintTo(const CodecCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.strEncoded << '"';
}

// RFC 4648 vectors plus bytes that use the last alphabet characters and the high bit.
const CodecCase kCodecCases[] = {
    {"", ""},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {"\xff\xff\xff", "////"},
    {"\x80\x01\xfe", "gAH+"},
};

class Base64Codec : public ::testing::TestWithParam<CodecCase>
{
};

TEST_P(Base64Codec, EncodesAndDecodesBothWays)
{
    const CodecCase& c = GetParam();
    EXPECT_EQ(EncodeBase64(c.strPlain), c.strEncoded);
    EXPECT_EQ(DecodeBase64(c.strEncoded), c.strPlain);
    EXPECT_EQ(DecodeBase64(c.strEncoded.c_str()), c.strPlain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64Codec, ::testing::ValuesIn(kCodecCases));

struct DecodeCase
{
    std::string strInput;
    std::string strExpected;
};

void PrintTo(const DecodeCase& c, std::ostream* pOut)
{
    *pOut << '"' << c.strInput << '"';
}

const DecodeCase kDecodeCases[] = {
    {"YWI", "ab"},    // unpadded last group of three
    {"YQ", "a"},      // unpadded last group of two
    {"YWJjZ", "abc"}, // a single character left over gives nothing
    {"Y", ""},
    {" \t YWJj", "abc"}, // leading blanks and tabs skipped
    {" \t ", ""},
    {"\nYWJj", ""},      // a line end is not skipped: it ends the value at once
    {"YWJj\r\n", "abc"}, // a line end ends the value
    {"YWJj\nZGVm", "abc"},
    {"YW Jj", "a"},     // a blank inside ends the run: YW gives one byte
    {"YWI=ZGVm", "ab"}, // anything after padding is ignored
    {"YQ==YQ==", "a"},
    {"=YWJj", ""},
    {"YWJj\xc3\xa9ZGVm", "abc"}, // a byte of 128 or more ends the run
    {"YWJj-_", "abc"},           // the URL-safe alphabet is not this one
    {"YQBi", "a"},               // a, zero byte, b: ends at the decoded zero byte
    {"AGFi", ""},                // leading zero byte
    {std::string("YWJj\0ZGVm", 9), "abc"},
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(Base64Decode, FollowsTheDecodingRules)
{
    const DecodeCase& c = GetParam();
    const std::string strDecoded = DecodeBase64(c.strInput);
    EXPECT_EQ(strDecoded, c.strExpected);
    EXPECT_LE(strDecoded.size(), c.strInput.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode, ::testing::ValuesIn(kDecodeCases));

TEST(Base64, NullPointerDecodesToEmpty)
{
    EXPECT_EQ(DecodeBase64(static_cast<const char*>(nullptr)), "");
}

// Every byte value at every position of a group, and every remainder length.
TEST(Base64, RoundTripsAllBytesAtAllOffsets)
{
    for (int nLength = 1; nLength <= 7; ++nLength)
    {
        for (int nByte = 1; nByte < 256; ++nByte)
        {
            std::string strPlain;
            for (int i = 0; i < nLength; ++i)
                strPlain += static_cast<char>((nByte + 37 * i) % 255 + 1);
            const std::string strEncoded = EncodeBase64(strPlain);
            ASSERT_EQ(strEncoded.size(), static_cast<std::size_t>((nLength + 2) / 3 * 4));
            ASSERT_EQ(DecodeBase64(strEncoded), strPlain) << "length " << nLength;
            // The padding is optional on input.
            const std::string strUnpadded = strEncoded.substr(0, strEncoded.find('='));
            ASSERT_EQ(DecodeBase64(strUnpadded), strPlain) << "length " << nLength;
        }
    }
}

TEST(Base64, EncodingKeepsZeroBytesDecodingEndsAtThem)
{
    const std::string strPlain("a\0b", 3);
    EXPECT_EQ(EncodeBase64(strPlain), "YQBi");
    EXPECT_EQ(DecodeBase64(EncodeBase64(strPlain)), "a");
}

TEST(Base64, BasicCredentials)
{
    struct
    {
        const char* szUser;
        const char* szPassword;
        const char* szExpected;
    } const cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"user", "", "Basic dXNlcjo="}, // the colon stays with an empty password
        {"a:b", "c", "Basic YTpiOmM="}, // a colon in the user name is not special
        {"", "", "Basic Og=="},
        {"\xc3\xa9", "\xff", "Basic w6k6/w=="}, // bytes pass through as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeBasicCredentials(c.szUser, c.szPassword), c.szExpected) << c.szUser;
}
} // namespace
