#include "support/DurationText.h"

#include <gtest/gtest.h>

// Each duration in both precisions: the notification's sentence and the outage list's column
// write the same outage from the one rule.
TEST(DurationText, RoundedForASentenceTwoUnitsForAColumn)
{
    constexpr int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const struct
    {
        int64_t nMs;
        const char* pszRounded;
        const char* pszTwoUnits;
    } cases[] = {
        {-5, "0 s", "0 s"},
        {0, "0 s", "0 s"},
        {499, "0 s", "0 s"},
        {500, "1 s", "0 s"},
        {59 * s + 600, "1 min", "59 s"},
        {60 * s, "1 min", "1 min 00 s"},
        {12 * m + 5 * s, "12 min", "12 min 05 s"},
        {12 * m + 31 * s, "13 min", "12 min 31 s"},
        // Rounding carries into the next unit; cutting never does.
        {59 * m + 40 * s, "1 h", "59 min 40 s"},
        {2 * h + 5 * m, "2 h 5 min", "2 h 05 min"},
        {3 * h, "3 h", "3 h 00 min"},
        {23 * h + 59 * m + 40 * s, "1 d", "23 h 59 min"},
        {3 * d + 4 * h + 20 * m, "3 d 4 h", "3 d 04 h"},
        {400 * d + 11 * h, "400 d 11 h", "400 d 11 h"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(DurationText(c.nMs, DurationPrecision::Rounded), c.pszRounded) << c.nMs << " ms";
        EXPECT_EQ(DurationText(c.nMs, DurationPrecision::TwoUnits), c.pszTwoUnits)
            << c.nMs << " ms";
    }
}
