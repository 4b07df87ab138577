#include "history/HistoryColumns.h"
#include "history/HistorySummary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int64_t s_nS = 1000;

// An outcome at nAtS seconds: a success taking dTotalMs (split into first byte and transfer), or,
// with an error text, a failure.
CHistoryRecord At(int64_t nAtS, double dTotalMs, const char* pszError = nullptr)
{
    CHistoryRecord record;
    record.m_nTimeMs = nAtS * s_nS;
    record.m_strUrl = "https://example.test/";
    if (pszError)
    {
        record.m_nErrorCode = 12029;
        record.m_strErrorText = pszError;
        record.m_nRetrievalMs = int32_t(dTotalMs);
        return record;
    }
    record.m_nStatus = 200;
    record.m_phases.m_dFirstByteMs = dTotalMs * 0.75;
    record.m_phases.m_dTransferMs = dTotalMs * 0.25;
    return record;
}

struct COutageCase
{
    int64_t nStartS;
    int64_t nEndS;
    int32_t nFailures;
    const char* pszFirstError;
    bool bOngoing;
};

struct CSummaryCase
{
    const char* pszName;
    int32_t nIntervalS;
    std::vector<CHistoryRecord> arrRecords;
    int64_t nToS;
    double dUptime; // -1: none
    int64_t nFailures;
    int64_t nGaps;
    double dMedianMs; // -1: none
    double dP95Ms;
    std::vector<COutageCase> arrOutages;
};

TEST(HistorySummaryTest, FiguresOfASpan)
{
    const CSummaryCase cases[] = {
        {"a gap is left out of the uptime",
         60,
         {At(0, 100), At(60, 200), At(120, 0, "E1"), At(180, 300), At(600, 400), At(660, 500)},
         720,
         // Held: 60+60+60 (failure)+0 (gap)+60+60; up 240 of 300.
         80.0,
         1,
         1,
         300,
         500,
         {{120, 180, 1, "E1", false}}},
        {"an outage still running at the end of the span",
         60,
         {At(0, 10), At(60, 0, "A"), At(120, 0, "B")},
         150,
         40.0,
         2,
         0,
         10,
         10,
         {{60, 150, 2, "A", true}}},
        {"a gap ends an outage, and the failure before it holds for nothing",
         60,
         {At(0, 0, "X"), At(1000, 0, "Y"), At(1060, 20)},
         1080,
         100.0 * 20 / 80,
         2,
         1,
         20,
         20,
         {{0, 0, 1, "X", false}, {1000, 1060, 1, "Y", false}}},
        {"the end of the span too far from the last outcome is a gap",
         60,
         {At(0, 10), At(60, 0, "Z")},
         60 + 121,
         100.0,
         1,
         1,
         10,
         10,
         {{60, 60, 1, "Z", false}}},
        {"an even count of successes: the mean of the middle two; failures' times left out",
         60,
         {At(0, 10), At(60, 20), At(120, 5000, "T"), At(180, 30), At(240, 40), At(300, 50),
          At(360, 60), At(420, 70), At(480, 80), At(540, 90), At(600, 100)},
         660,
         100.0 * 600 / 660,
         1,
         0,
         55,
         100,
         {{120, 180, 1, "T", false}}},
        {"an odd count; 95th percentile by nearest rank",
         30,
         {At(0, 5), At(30, 1), At(60, 4), At(90, 2), At(120, 3)},
         150,
         100.0,
         0,
         0,
         3,
         5,
         {}},
        {"interval 0: only two minutes make a gap",
         0,
         {At(0, 1), At(119, 0, "F"), At(239, 2)},
         240,
         100.0,
         1,
         1,
         1.5,
         2,
         {{119, 119, 1, "F", false}}},
        {"nothing in the span", 60, {}, 3600, -1, 0, 0, -1, -1, {}},
    };
    for (const CSummaryCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const CHistorySummary summary =
            CHistorySummary::Compute(c.arrRecords, c.nToS * s_nS, c.nIntervalS);
        EXPECT_EQ(summary.m_nRecords, int64_t(c.arrRecords.size()));
        EXPECT_NEAR(summary.UptimePercent(), c.dUptime, 1e-9);
        EXPECT_EQ(summary.m_nFailures, c.nFailures);
        EXPECT_EQ(summary.m_nGaps, c.nGaps);
        EXPECT_DOUBLE_EQ(summary.m_dMedianMs, c.dMedianMs);
        EXPECT_DOUBLE_EQ(summary.m_dP95Ms, c.dP95Ms);
        ASSERT_EQ(summary.m_arrOutages.size(), c.arrOutages.size());
        for (size_t i = 0; i < c.arrOutages.size(); ++i)
        {
            const CHistorySummary::COutage& outage = summary.m_arrOutages[i];
            EXPECT_EQ(outage.m_nStartMs, c.arrOutages[i].nStartS * s_nS) << i;
            EXPECT_EQ(outage.m_nEndMs, c.arrOutages[i].nEndS * s_nS) << i;
            EXPECT_EQ(outage.LengthMs(), (c.arrOutages[i].nEndS - c.arrOutages[i].nStartS) * s_nS);
            EXPECT_EQ(outage.m_nFailures, c.arrOutages[i].nFailures) << i;
            EXPECT_EQ(outage.m_strFirstError, c.arrOutages[i].pszFirstError) << i;
            EXPECT_EQ(outage.m_bOngoing, c.arrOutages[i].bOngoing) << i;
        }
    }
}

TEST(HistorySummaryTest, GapRuleAtItsBoundaries)
{
    const struct
    {
        int64_t nDistanceMs;
        int32_t nIntervalS;
        bool bGap;
    } cases[] = {
        // Twice the interval is two minutes: only past it.
        {120000, 60, false},
        {120001, 60, true},
        // Twice the interval is less: two minutes make the gap.
        {119999, 30, false},
        {120000, 30, true},
        {120000, 0, true},
        {119999, 0, false},
        // Twice the interval is more than two minutes.
        {600000, 300, false},
        {600001, 300, true},
        {0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHistorySummary::IsGap(c.nDistanceMs, c.nIntervalS), c.bGap)
            << c.nDistanceMs << " ms at " << c.nIntervalS << " s";
}

TEST(HistorySummaryTest, TotalTimeFallsBackToTheRetrievalTimeWithoutPhases)
{
    CHistoryRecord record = At(0, 80);
    EXPECT_DOUBLE_EQ(CHistorySummary::TotalMs(record), 80);
    record.m_phases = CFetchPhases();
    record.m_nRetrievalMs = 33;
    EXPECT_DOUBLE_EQ(CHistorySummary::TotalMs(record), 33);
}

TEST(HistorySummaryTest, CertificateOfTheNewestOutcomeAndItsDaysLeft)
{
    const int64_t nNowMs = 1800000000 * s_nS;
    const int64_t nEnd = 1800000000 + 30 * 86400;
    std::vector<CHistoryRecord> records = {At(0, 1), At(60, 1), At(120, 0, "refused")};
    records[0].m_nCertExpiry = nEnd - 86400;
    records[1].m_nCertExpiry = nEnd;
    // A failure carries no certificate: the one seen before for the same address counts.
    EXPECT_EQ(CHistorySummary::Compute(records, 180 * s_nS, 60).m_nCertExpiry, nEnd);
    // Another address since: its certificate only.
    records.push_back(At(180, 0, "refused"));
    records.back().m_strUrl = "https://other.test/";
    EXPECT_EQ(CHistorySummary::Compute(records, 240 * s_nS, 60).m_nCertExpiry, 0);
    // A plain http address has none, whatever it carries.
    records.back().m_strUrl = "HTTP://example.test/";
    records.back().m_nCertExpiry = nEnd;
    EXPECT_EQ(CHistorySummary::Compute(records, 240 * s_nS, 60).m_nCertExpiry, 0);

    const struct
    {
        int64_t nExpiryS;
        int64_t nDays;
    } days[] = {
        {1800000000 + 14 * 86400, 14}, {1800000000 + 14 * 86400 - 1, 13}, {1800000000, 0},
        {1800000000 - 1, -1},          {1800000000 - 86400, -1},          {1800000000 - 86401, -2},
    };
    for (const auto& d : days)
        EXPECT_EQ(CHistorySummary::DaysLeft(d.nExpiryS, nNowMs), d.nDays) << d.nExpiryS;
}

// A span of ten minutes in ten columns of a minute.
class HistoryColumnsTest : public ::testing::Test
{
protected:
    std::vector<CHistoryColumn> Columns(const std::vector<CHistoryRecord>& records,
                                        int32_t nIntervalS, int64_t nHeldUntilS = 600)
    {
        std::vector<CHistoryColumn> columns = CHistoryColumns::Bin(records, 0, 600 * s_nS, 10);
        CHistoryColumns::Hold(columns, 0, 600 * s_nS, nHeldUntilS * s_nS, nIntervalS);
        return columns;
    }
    static std::string States(const std::vector<CHistoryColumn>& columns)
    {
        std::string strStates;
        for (const CHistoryColumn& column : columns)
            strStates += column.m_nState == CHistoryColumn::EMPTY  ? '.'
                         : column.m_nState == CHistoryColumn::HELD ? (column.IsFailed() ? 'f' : 'h')
                         : column.IsFailed()                       ? 'F'
                                                                   : 'T';
        return strStates;
    }
};

TEST_F(HistoryColumnsTest, HoldsUntilTheNextOutcomeAndLeavesGapsEmpty)
{
    const struct
    {
        const char* pszName;
        int32_t nIntervalS;
        std::vector<CHistoryRecord> records;
        int64_t nHeldUntilS;
        const char* pszStates;
    } cases[] = {
        {"a gap of four minutes at interval 30",
         30,
         {At(70, 1), At(130, 0, "E"), At(370, 1)},
         480,
         ".TF...Th.."},
        {"the same distance at interval 150 is no gap",
         150,
         {At(70, 1), At(130, 0, "E"), At(370, 1)},
         600,
         ".TFfffThhh"},
        {"nothing is held past the present", 60, {At(10, 1)}, 100, "Th........"},
        {"the present too far from the last outcome", 60, {At(10, 1)}, 600, "T........."},
        {"no outcome", 60, {}, 600, ".........."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(States(Columns(c.records, c.nIntervalS, c.nHeldUntilS)), c.pszStates)
            << c.pszName;
}

TEST_F(HistoryColumnsTest, KeepsThePeakAndTheFailuresWhenMerged)
{
    std::vector<CHistoryRecord> records;
    for (int64_t s = 0; s < 600; s += 5)
        records.push_back(s == 95 ? At(s, 0, "E") : At(s, s == 400 ? 900.0 : 10.0 + double(s % 7)));
    records[3].m_phases = CFetchPhases();
    records[3].m_nRetrievalMs = 12;
    const std::vector<CHistoryColumn> fine = CHistoryColumns::Bin(records, 0, 600 * s_nS, 120);
    ASSERT_EQ(fine.size(), 120u);
    EXPECT_EQ(fine[3].m_nCount, 1);
    // Unmeasured phases are drawn as the wait for the first byte.
    EXPECT_DOUBLE_EQ(fine[3].m_peak.m_dFirstByteMs, 12);

    const std::vector<CHistoryColumn> merged = CHistoryColumns::Merge(fine, 10);
    ASSERT_EQ(merged.size(), 10u);
    int32_t nCount = 0;
    for (size_t c = 0; c < merged.size(); ++c)
    {
        nCount += merged[c].m_nCount;
        EXPECT_EQ(merged[c].m_nState, CHistoryColumn::TAKEN) << c;
        EXPECT_EQ(merged[c].m_nFirstMs, int64_t(c) * 60 * s_nS) << c;
        EXPECT_EQ(merged[c].m_nLastMs, (int64_t(c) * 60 + 55) * s_nS) << c;
    }
    EXPECT_EQ(nCount, int32_t(records.size()));
    EXPECT_EQ(merged[1].m_nFailures, 1);
    EXPECT_EQ(merged[1].m_nSuccesses, 11);
    EXPECT_DOUBLE_EQ(merged[6].m_dPeakMs, 900);
    EXPECT_DOUBLE_EQ(merged[6].m_peak.m_dFirstByteMs, 675);
    EXPECT_DOUBLE_EQ(merged[6].m_dMinMs, 10);

    // Wider than the fine columns: each fine column shows in the columns that fall in it.
    const std::vector<CHistoryColumn> wide = CHistoryColumns::Merge(fine, 240);
    ASSERT_EQ(wide.size(), 240u);
    EXPECT_EQ(wide[38].m_nFailures, 1);
    EXPECT_EQ(wide[39].m_nFailures, 1);
    EXPECT_EQ(wide[40].m_nFailures, 0);
}

TEST_F(HistoryColumnsTest, OutcomesOutsideTheSpanAreLeftOut)
{
    const std::vector<CHistoryColumn> columns =
        CHistoryColumns::Bin({At(-1, 1), At(0, 1), At(599, 1), At(600, 1), At(601, 1)}, 0,
                             600 * s_nS, 10);
    EXPECT_EQ(columns.front().m_nCount, 1);
    // The end of the span is in it: an outcome taken at the present is drawn.
    EXPECT_EQ(columns.back().m_nCount, 2);
    EXPECT_EQ(columns.back().m_nLastMs, 600 * s_nS);
    EXPECT_TRUE(CHistoryColumns::Bin({At(0, 1)}, 0, 0, 10)[0].m_nState == CHistoryColumn::EMPTY);
}
} // namespace
