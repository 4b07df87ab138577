#include "probe/UrlOutcome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{
CUrlOutcome Make(int32_t nErrorCode, int32_t nStatus, const char* pszErrorName = "NAME")
{
    CHttpResult result;
    result.m_nStatus = nStatus;
    return CUrlOutcome(result, nErrorCode, pszErrorName, 1);
}
} // namespace

// The one rule that the form's alerts, the tray, the notifications and the history ask.
TEST(UrlOutcomeTest, OnlyNoErrorWithStatus200IsUp)
{
    const struct
    {
        int32_t nErrorCode;
        int32_t nStatus;
        bool bUp;
    } cases[] = {
        {0, 200, true},  {0, 404, false},   {12029, 200, false}, {0, 0, false},
        {0, 201, false}, {404, 404, false}, {12029, 0, false},   {0, -200, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CUrlOutcome::IsUp(c.nErrorCode, c.nStatus), c.bUp)
            << c.nErrorCode << "/" << c.nStatus;
        EXPECT_EQ(Make(c.nErrorCode, c.nStatus).IsUp(), c.bUp) << c.nErrorCode << "/" << c.nStatus;
    }
    // None yet is not up.
    EXPECT_FALSE(CUrlOutcome().IsUp());
}

TEST(UrlOutcomeTest, TheErrorTextsComeOnlyWithAnError)
{
    const CUrlOutcome missing = Make(404, 404, "HTTP_STATUS_NOT_FOUND");
    EXPECT_TRUE(missing.HasError());
    EXPECT_EQ(missing.ErrorName(), "HTTP_STATUS_NOT_FOUND");
    EXPECT_EQ(missing.ErrorText(), "HTTP_STATUS_NOT_FOUND : 404");
    const CUrlOutcome ok = Make(0, 200, "ignored");
    EXPECT_FALSE(ok.HasError());
    EXPECT_EQ(ok.ErrorName(), "");
    EXPECT_EQ(ok.ErrorText(), "");
}

TEST(UrlOutcomeTest, DisplayTextsOfTimes)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CUrlOutcome::TimeOfDayText(43200 + 61), "12:01:01");
    const struct
    {
        int32_t nMs;
        const char* pszText;
    } cases[] = {{0, "0.00"}, {9, "0.00"}, {1234, "1.23"}, {60999, "60.99"}};
    for (const auto& c : cases)
        EXPECT_EQ(CUrlOutcome::RetrievalTimeText(c.nMs), c.pszText) << c.nMs;
}
