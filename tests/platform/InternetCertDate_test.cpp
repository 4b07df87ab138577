#include "platform/InternetCertDate.h"

#include <gtest/gtest.h>

TEST(InternetCertDate, TextFormsOfACertificateDate)
{
    // 2027-01-02 03:04:05 UTC
    constexpr int64_t T = 1798859045;
    const struct
    {
        const char* szText;
        int64_t nTime;
    } cases[] = {
        {"Jan  2 03:04:05 2027 GMT", T},
        {"Jan 02 03:04:05 2027 GMT", T},
        {"jan 2 03:04:05 2027 gmt", T},
        {"Jan  2 03:04:05.250 2027 GMT", T},
        {"Jan  2 03:04:05 2027", T},
        {" Jan  2 03:04:05 2027 GMT ", T},
        {"2027-01-02 03:04:05 GMT", T},
        {"2027-01-02 03:04:05.5 GMT", T},
        {"2027-01-02T03:04:05Z", T},
        {"2027-01-02 03:04:05 UTC", T},
        {"2027-01-02 04:04:05 +0100", T},
        {"2027-01-01 22:04:05 -05:00", T},
        {"Dec 31 23:59:59 1969 GMT", 0},
        {"Feb 29 00:00:00 2028 GMT", 1835395200},
        {"Dec 31 23:59:59 9999 GMT", 253402300799},
        // Not dates.
        {"", 0},
        {"GMT", 0},
        {"Foo  2 03:04:05 2027 GMT", 0},
        {"Feb 30 00:00:00 2027 GMT", 0},
        {"Jan  2 24:00:00 2027 GMT", 0},
        {"Jan  2 03:60:00 2027 GMT", 0},
        {"Jan  2 03:04 2027 GMT", 0},
        {"Jan  2 03:04:05 27 GMT", 0},
        {"Jan  2 03:04:05 2027 GMT trailing", 0},
        {"Jan  2 03:04:05 2027 +99", 0},
        {"2027-13-02 03:04:05 GMT", 0},
        {"2027/01/02 03:04:05 GMT", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCertDate(c.szText), c.nTime) << '"' << c.szText << '"';
}
