#include "support/LocalTime.h"

#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace
{
// Sets TZ for one test and puts the old value back.
class CTimeZone
{
public:
    explicit CTimeZone(const char* pszZone)
    {
        const char* pszOld = std::getenv("TZ");
        m_bHad = pszOld != nullptr;
        if (m_bHad)
            m_strOld = pszOld;
        ::setenv("TZ", pszZone, 1);
        ::tzset();
    }
    ~CTimeZone()
    {
        if (m_bHad)
            ::setenv("TZ", m_strOld.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_bHad = false;
    std::string m_strOld;
};
} // namespace

TEST(LocalTime, TimeOfDayInTheLocalZone)
{
    const struct
    {
        const char* pszZone;
        std::time_t nSeconds;
        const char* pszText;
    } cases[] = {
        {"UTC0", 0, "00:00:00"},
        {"UTC0", 3600 + 2 * 60 + 3, "01:02:03"},
        {"UTC0", 86400 - 1, "23:59:59"},
        // Two hours east of UTC (POSIX counts the offset westwards).
        {"EET-2", 23 * 3600 + 30 * 60, "01:30:00"},
        {"EET-2", -1, "01:59:59"},
    };
    for (const auto& c : cases)
    {
        const CTimeZone zone(c.pszZone);
        EXPECT_EQ(LocalTimeOfDay(c.nSeconds), c.pszText) << c.pszZone << " " << c.nSeconds;
    }
}

TEST(LocalTime, ATimeBeyondTheCalendarIsEmpty)
{
    const CTimeZone zone("UTC0");
    EXPECT_EQ(LocalTimeOfDay(std::numeric_limits<std::time_t>::max()), "");
}
