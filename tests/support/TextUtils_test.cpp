#include "support/TextUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
struct ReplaceCase
{
    const char* szName;
    std::string strSource;
    std::string strSearch;
    std::string strReplacement;
    int nLimit;
    std::string strExpected;
};

const ReplaceCase kReplaceCases[] = {
    {"NoOccurrenceUnchanged", "a\nb\n", "\r\n", "\n", 0, "a\nb\n"},
    {"LfToCrLf", "a\nb\n", "\n", "\r\n", 0, "a\r\nb\r\n"},
    {"LfToCrLfAgainDoesNotLookBack", "a\r\nb\r\n", "\n", "\r\n", 0, "a\r\r\nb\r\r\n"},
    {"LimitOne", "x-x-x", "-", "+", 1, "x+x-x"},
    {"LimitAboveCount", "x-x-x", "-", "+", 5, "x+x+x"},
    {"NegativeLimitReplacesNothing", "x-x-x", "-", "+", -1, "x-x-x"},
    {"NoOverlaps", "aaa", "aa", "b", 0, "ba"},
    {"ReplacementHoldingSearchNotReplacedAgain", "<br>x<br>", "<br>", "<br>\r\n", 0,
     "<br>\r\nx<br>\r\n"},
    {"CaseSensitive", "<BR><br>", "<br>", "-", 0, "<BR>-"},
    {"EmptySearchUnchanged", "abc", "", "x", 0, "abc"},
    {"EmptySource", "", "a", "b", 0, ""},
    {"WholeSource", "abc", "abc", "", 0, ""},
    {"RemoveAll", "a--b--", "-", "", 0, "ab"},
    {"AtBothEnds", "-x-", "-", "ab", 0, "abxab"},
    {"EmbeddedZeroBytes", std::string("a\0b\0", 4), std::string("\0", 1), "0", 0, "a0b0"},
    {"HighBytes", "\xff\xfe\xff", "\xff", "y", 0, "y\xfey"},
};

void PrintTo(const ReplaceCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class TextUtilsReplace : public ::testing::TestWithParam<ReplaceCase>
{
};

TEST_P(TextUtilsReplace, GivesExpectedTextAndLeavesSource)
{
    const ReplaceCase& c = GetParam();
    const std::string strBefore = c.strSource;
    EXPECT_EQ(Replace(c.strSource, c.strSearch, c.strReplacement, c.nLimit), c.strExpected);
    EXPECT_EQ(c.strSource, strBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextUtilsReplace, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.szName); });

struct SplitCase
{
    const char* szName;
    std::string strSource;
    char chDelimiter;
    std::vector<std::string> arrExpected;
};

const SplitCase kSplitCases[] = {
    {"EmptyBetweenTwoDelimitersNoEmptyLast", "a\n\nb\n", '\n', {"a", "", "b"}},
    {"LeadingDelimiterGivesEmptyFirst", "\nx", '\n', {"", "x"}},
    {"EmptySourceAddsNothing", "", '\n', {}},
    {"NoDelimiter", "abc", '\n', {"abc"}},
    {"OnlyDelimiter", "\n", '\n', {""}},
    {"OnlyDelimiters", "\n\n\n", '\n', {"", "", ""}},
    {"TrailingPieceKept", "a,b,c", ',', {"a", "b", "c"}},
    {"ZeroByteDelimiter", std::string("a\0b", 3), '\0', {"a", "b"}},
};

void PrintTo(const SplitCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class TextUtilsSplitAt : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(TextUtilsSplitAt, GivesExpectedElements)
{
    const SplitCase& c = GetParam();
    std::vector<std::string> arrTexts = {"left over"};
    SplitAt(c.strSource, c.chDelimiter, arrTexts, 0);
    EXPECT_THAT(arrTexts, ElementsAreArray(c.arrExpected));
}

INSTANTIATE_TEST_SUITE_P(Cases, TextUtilsSplitAt, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(TextUtilsSplitAt, NonZeroFlagAppendsZeroEmptiesFirst)
{
    std::vector<std::string> arrTexts = {"keep"};
    SplitAt("a\nb", '\n', arrTexts, 7);
    EXPECT_THAT(arrTexts, ElementsAre("keep", "a", "b"));

    SplitAt("", '\n', arrTexts, 0);
    EXPECT_THAT(arrTexts, IsEmpty());
}

TEST(TextUtilsFindFrom, FindsAtOrAfterStart)
{
    const std::string strText = "abcabc";
    EXPECT_EQ(FindFrom(strText, "bc", 0), 1);
    EXPECT_EQ(FindFrom(strText, "bc", 1), 1);
    EXPECT_EQ(FindFrom(strText, "bc", 2), 4);
    EXPECT_EQ(FindFrom(strText, "bc", 5), -1);
    EXPECT_EQ(FindFrom(strText, "bc", 6), -1);
    EXPECT_EQ(FindFrom(strText, "bc", 100), -1);
    EXPECT_EQ(FindFrom(strText, "bc", -3), 1);
    EXPECT_EQ(FindFrom(strText, "x", 0), -1);
    EXPECT_EQ(FindFrom(strText, "abcabcd", 0), -1);
    EXPECT_EQ(FindFrom(strText, "", 0), -1);

    EXPECT_EQ(FindFrom(strText, 'a', 0), 0);
    EXPECT_EQ(FindFrom(strText, 'a', 1), 3);
    EXPECT_EQ(FindFrom(strText, 'a', 4), -1);
    EXPECT_EQ(FindFrom(strText, 'c', 5), 5);
    EXPECT_EQ(FindFrom(strText, 'c', 6), -1);
    EXPECT_EQ(FindFrom(std::string(), 'c', 0), -1);
}
} // namespace
