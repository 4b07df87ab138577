#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "core/CertificateWarning.h"

namespace
{
constexpr int64_t kDay = CCertificateWarning::kDaySeconds;
constexpr int64_t kHour = 3600;

class CertificateWarningTest : public ::testing::Test
{
protected:
    // Dates in UTC, so that the texts do not depend on the machine's zone.
    void SetUp() override
    {
        const char* pszTz = std::getenv("TZ");
        m_strTz = pszTz ? std::optional<std::string>(pszTz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_strTz)
            setenv("TZ", m_strTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_strTz;
};

// 3 January 2027 12:00 UTC.
constexpr int64_t kEnd = 1798977600;

TEST_F(CertificateWarningTest, DaysLeftGiveTheTextOrNone)
{
    const struct
    {
        int64_t nLeft; // s from the outcome to the certificate's end
        int32_t nWarningDays;
        const char* pszText; // null: no warning
    } cases[] = {
        {9 * kDay + 5 * kHour, 14, "Certificate of example.org ends in 9 days, on 3 January 2027"},
        {13 * kDay + 23 * kHour, 14,
         "Certificate of example.org ends in 13 days, on 3 January 2027"},
        {14 * kDay, 14, nullptr},
        {200 * kDay, 14, nullptr},
        {kDay + kHour, 14, "Certificate of example.org ends in 1 day, on 3 January 2027"},
        {kHour, 14, "Certificate of example.org ends within a day, on 3 January 2027"},
        {0, 14, "Certificate of example.org ended on 3 January 2027"},
        {-40 * kDay, 14, "Certificate of example.org ended on 3 January 2027"},
        {9 * kDay, 30, "Certificate of example.org ends in 9 days, on 3 January 2027"},
        {20 * kDay, 30, "Certificate of example.org ends in 20 days, on 3 January 2027"},
        {9 * kDay, 5, nullptr},
        // Warning days 0: only an ended certificate is told of.
        {kHour, 0, nullptr},
        {-kHour, 0, "Certificate of example.org ended on 3 January 2027"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.nLeft) + " s left, " + std::to_string(c.nWarningDays) +
                     " days");
        const std::optional<std::string> text =
            CCertificateWarning::TextOf("example.org", kEnd, kEnd - c.nLeft, c.nWarningDays);
        EXPECT_EQ(text.value_or("(none)"), c.pszText ? c.pszText : "(none)");
        // The tray's line says the same without the host.
        const std::optional<std::string> line =
            CCertificateWarning::TrayLineOf(kEnd, kEnd - c.nLeft, c.nWarningDays);
        ASSERT_EQ(line.has_value(), text.has_value());
        if (line)
        {
            EXPECT_EQ("Certificate of example.org" + line->substr(strlen("Certificate")), *text);
        }
    }
    // No certificate (http, or no answer): never a warning.
    EXPECT_FALSE(CCertificateWarning::TextOf("example.org", 0, kEnd, 14));
    EXPECT_FALSE(CCertificateWarning::TrayLineOf(0, kEnd, 14));
}

TEST_F(CertificateWarningTest, NotifiesAtTheFirstOutcomeAndOnceADayWhileItLasts)
{
    CCertificateWarning warning(14);
    const int64_t nStart = kEnd - 3 * kDay - kHour;
    struct CStep
    {
        int64_t nAfter;  // s after nStart
        int64_t nExpiry; // the outcome's certificate end, 0: none
        bool bShown;
    };
    const CStep steps[] = {
        {0, kEnd, true},
        {60, kEnd, false},
        {kDay - 1, kEnd, false},
        // An outcome without a certificate (a failed fetch) changes nothing.
        {kDay - 1, 0, false},
        {kDay, kEnd, true},
        {kDay + 60, kEnd, false},
        {2 * kDay + 60, kEnd, true},
        {3 * kDay + 30, kEnd, false},
        {3 * kDay + 60, kEnd, true},
        // Ended since: the day still counts from the last one shown.
        {3 * kDay + kHour + 60, kEnd, false},
        {4 * kDay + 60, kEnd, true},
        // Renewed: the warning ends, and a new one is shown at once.
        {4 * kDay + 120, kEnd + 365 * kDay, false},
        {4 * kDay + 180, kEnd + 5 * kDay, true},
        {4 * kDay + 240, kEnd + 5 * kDay, false},
    };
    for (const CStep& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.nAfter) + " s after the start");
        EXPECT_EQ(warning.Feed("example.org", step.nExpiry, nStart + step.nAfter).has_value(),
                  step.bShown);
    }
    // A new target starts afresh: its warning comes at once.
    warning.Restart();
    EXPECT_TRUE(warning.Feed("example.org", kEnd + 5 * kDay, nStart + 4 * kDay + 300));
}
} // namespace
