#include "core/OutcomeSinkList.h"
#include "core/StateChangeTracker.h"
#include "probe/StatusNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// Outcomes ten seconds apart from 12:00:00 UTC: 'u' a success, 'e' a connection error, '5' an
// HTTP 503 with its error text, '3' a 301 without an error, '!' Restart.
CUrlOutcome Outcome(char cKind, int nIndex, int64_t nTimeMs = -1,
                    const std::string& strUrl = "https://Example.test:8443/status?x=1")
{
    CHttpResult result;
    result.m_strUrl = strUrl;
    result.m_nStatus = 200;
    int32_t nErrorCode = 0;
    if (cKind == 'e')
    {
        result.m_nStatus = 0;
        nErrorCode = 12029;
    }
    else if (cKind == '5')
    {
        result.m_nStatus = 503;
        nErrorCode = 503;
    }
    else if (cKind == '3')
        result.m_nStatus = 301;
    return CUrlOutcome(result, nErrorCode, GetStatusName(static_cast<uint32_t>(nErrorCode)),
                       nTimeMs >= 0 ? nTimeMs : (43200LL + 10LL * nIndex) * 1000);
}

// The summaries of the changes a run of outcomes gives, one per line.
std::string Changes(const std::string& strRun)
{
    CStateChangeTracker tracker;
    std::string strChanges;
    for (size_t i = 0; i < strRun.size(); ++i)
    {
        if (strRun[i] == '!')
        {
            tracker.Restart();
            continue;
        }
        if (const auto change = tracker.Feed(Outcome(strRun[i], int(i))))
            strChanges += change->Summary() + " | " + change->Body() + "\n";
    }
    return strChanges;
}

class StateChangeTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(StateChangeTrackerTest, AnnouncesEachChangeOnceWithItsTexts)
{
    const std::string strDown = "Vantorel: Example.test is down | "
                                "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)\nat "
                                "12:00:";
    struct CCase
    {
        const char* pszRun;
        std::string strChanges;
    } cases[] = {
        {"", ""},
        // The first success after start says nothing; the first error does.
        {"uuu", ""},
        {"e", strDown + "00\n"},
        // A run of errors is one change.
        {"ueeeee", strDown + "10\n"},
        // Down, up, down: three changes; up counts from the first error on.
        {"euuue", strDown +
                      "00\nExample.test is up again after 10 s | at 12:00:10, HTTP status 200\n" +
                      strDown + "40\n"},
        {"ueeeuu", strDown + "10\nExample.test is up again after 30 s | at 12:00:40, HTTP "
                             "status 200\n"},
        // A status other than 200 is down, with the error in plain words, or the status
        // without one.
        {"u5", "Vantorel: Example.test is down | HTTP 503 Service Unavailable "
               "(HTTP_STATUS_SERVICE_UNAVAIL)\nat 12:00:10\n"},
        {"3e", "Vantorel: Example.test is down | HTTP status 301\nat 12:00:00\n"},
        // Restart forgets the state: the first success after it says nothing, the first
        // error speaks again, and no up follows a down from before it.
        {"e!u", strDown + "00\n"},
        {"e!ee", strDown + "00\n" + strDown + "20\n"},
        {"u!ue", strDown + "30\n"},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(Changes(c.pszRun), c.strChanges) << "run \"" << c.pszRun << "\"";
}

TEST_F(StateChangeTrackerTest, ChangeCarriesKindDurationAndGeneration)
{
    CStateChangeTracker tracker;
    const CUrlOutcome down = Outcome('e', 0);
    const CUrlOutcome up = Outcome('u', 0, down.TimeMs() + 12 * 60 * 1000 + 4000);
    const auto first = tracker.Feed(down);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->m_nKind, CStateChange::Down);
    EXPECT_EQ(first->m_nGeneration, tracker.Generation());
    const auto second = tracker.Feed(up);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->m_nKind, CStateChange::Up);
    EXPECT_EQ(second->m_nDownMs, 12 * 60 * 1000 + 4000);
    EXPECT_EQ(second->Summary(), "Example.test is up again after 12 min");
    // A change taken before Restart is known as stale by its generation.
    tracker.Restart();
    EXPECT_NE(second->m_nGeneration, tracker.Generation());
    // A URL that does not parse is named as it is.
    const CUrlOutcome bad = Outcome('e', 0, -1, "not a url\x01");
    EXPECT_EQ(tracker.Feed(bad)->m_strHost, bad.Url());
}

// The down body says why in plain words where the number has them, and keeps the error
// text where it has none; the up body is the time and the status.
TEST(StateChangeText, BodySaysWhyInPlainWords)
{
    const struct
    {
        CStateChange::Kind nKind;
        int32_t nErrorCode;
        const char* pszErrorText;
        const char* pszBody;
    } cases[] = {
        {CStateChange::Down, 12007, "ERROR_INTERNET_NAME_NOT_RESOLVED : 12007",
         "name not resolved (ERROR_INTERNET_NAME_NOT_RESOLVED, 12007)\nat 08:15:00"},
        {CStateChange::Down, 500, "HTTP_STATUS_SERVER_ERROR : 500",
         "HTTP 500 Internal Server Error (HTTP_STATUS_SERVER_ERROR)\nat 08:15:00"},
        {CStateChange::Down, 12045, "ERROR_INTERNET_INVALID_CA : 12045",
         "certificate not trusted (ERROR_INTERNET_INVALID_CA, 12045)\nat 08:15:00"},
        {CStateChange::Down, 599, "Error Not Found : 599", "Error Not Found : 599\nat 08:15:00"},
        {CStateChange::Down, 12003, "ERROR_INTERNET_EXTENDED_ERROR : 12003",
         "ERROR_INTERNET_EXTENDED_ERROR : 12003\nat 08:15:00"},
        {CStateChange::Down, 0, "HTTP status 301", "HTTP status 301\nat 08:15:00"},
        {CStateChange::Up, 0, "", "at 08:15:00, HTTP status 200"},
    };
    for (const auto& c : cases)
    {
        CStateChange change;
        change.m_nKind = c.nKind;
        change.m_nErrorCode = c.nErrorCode;
        change.m_strErrorText = c.pszErrorText;
        change.m_strTime = "08:15:00";
        change.m_nStatus = 200;
        EXPECT_EQ(change.Body(), c.pszBody) << c.nErrorCode;
    }
}

TEST(StateChangeText, DurationIsRoundedToItsSmallestUnit)
{
    constexpr int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const struct
    {
        int64_t nMs;
        const char* pszText;
    } cases[] = {
        {0, "0 s"},
        {499, "0 s"},
        {59 * s, "59 s"},
        {59 * s + 600, "1 min"},
        {12 * m + 29 * s, "12 min"},
        {12 * m + 31 * s, "13 min"},
        {59 * m + 40 * s, "1 h"},
        {2 * h + 5 * m, "2 h 5 min"},
        {23 * h + 59 * m + 40 * s, "1 d"},
        {3 * d + 4 * h + 20 * m, "3 d 4 h"},
        {-5, "0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CStateChange::DurationText(c.nMs), c.pszText) << c.nMs << " ms";
}

TEST(OutcomeSinkList, EverySinkGetsEveryOutcomeInOrder)
{
    struct CRecorder : COutcomeSink
    {
        std::vector<int64_t> times;
        void OnOutcome(const CUrlOutcome& outcome) override { times.push_back(outcome.TimeMs()); }
    } first, second;
    COutcomeSinkList list({&first, nullptr, &second});
    for (int i = 0; i < 3; ++i)
        list.OnOutcome(Outcome('u', i));
    EXPECT_EQ(first.times, second.times);
    EXPECT_EQ(first.times.size(), 3u);
}
} // namespace
