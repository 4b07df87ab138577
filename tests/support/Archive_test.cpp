#include "support/Archive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<unsigned char>;

namespace
{
Bytes Store(const std::string& strText)
{
    Bytes buffer;
    CArchive ar(buffer, CArchive::store);
    ar << strText;
    return buffer;
}

std::string Load(Bytes buffer)
{
    CArchive ar(buffer, CArchive::load);
    std::string strText = "unchanged";
    ar >> strText;
    EXPECT_EQ(ar.GetRemaining(), 0u);
    return strText;
}
} // namespace

TEST(Archive, TextLengthPrefixGrowsAtEachBoundary)
{
    struct CCase
    {
        size_t nLength;
        Bytes prefix;
    };
    const CCase cases[] = {
        {0, {0x00}},
        {3, {0x03}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0x1234, {0xFF, 0x34, 0x12}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {0x10000, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const CCase& c : cases)
    {
        const std::string strText(c.nLength, 'x');
        const Bytes stored = Store(strText);
        ASSERT_EQ(stored.size(), c.prefix.size() + c.nLength) << c.nLength;
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + c.prefix.size()), c.prefix) << c.nLength;
        EXPECT_EQ(Load(stored), strText) << c.nLength;
    }
}

TEST(Archive, NumbersAreLittleEndianAndRoundTrip)
{
    Bytes buffer;
    {
        CArchive ar(buffer, CArchive::store);
        ar << static_cast<uint8_t>(0xAB) << static_cast<uint16_t>(0x1234)
           << static_cast<uint32_t>(0xDEADBEEF) << static_cast<int32_t>(-2);
    }
    EXPECT_EQ(buffer, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE, 0xFF, 0xFF, 0xFF}));
    CArchive ar(buffer, CArchive::load);
    uint8_t n8 = 0;
    uint16_t n16 = 0;
    uint32_t n32 = 0;
    int32_t nSigned = 0;
    ar >> n8 >> n16 >> n32 >> nSigned;
    EXPECT_EQ(n8, 0xAB);
    EXPECT_EQ(n16, 0x1234);
    EXPECT_EQ(n32, 0xDEADBEEFu);
    EXPECT_EQ(nSigned, -2);
}

TEST(Archive, DamagedInputThrowsAndLeavesTheTarget)
{
    const Bytes cases[] = {
        {},                                   // nothing at all
        {0x05, 'a', 'b'},                     // text shorter than its prefix says
        {0xFF, 0x10},                         // word prefix cut short
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // a four-gigabyte text in six bytes
        {0xFF, 0xFE, 0xFF, 0x01, 'a'},        // wide-character marker
    };
    for (const Bytes& bytes : cases)
    {
        Bytes buffer = bytes;
        CArchive ar(buffer, CArchive::load);
        std::string strText = "unchanged";
        EXPECT_THROW(ar >> strText, CArchive::CArchiveException) << bytes.size();
        EXPECT_EQ(strText, "unchanged");
    }
    Bytes buffer;
    CArchive storing(buffer, CArchive::store);
    uint32_t nValue = 0;
    EXPECT_THROW(storing >> nValue, CArchive::CArchiveException);
}
