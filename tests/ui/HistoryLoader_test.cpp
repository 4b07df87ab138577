// The loader's computation of a result on the real store: the resolution it reads, the cap on
// the rows it copies, one address at a time, and the export of one address's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "history/HistoryCsv.h"
#include "history/HistoryStore.h"
#include "tests/history/HistoryFixture.h"
#include "tests/ui/HistoryFakes.h"
#include "ui/history/HistoryLoader.h"

namespace
{
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 3600000;
const std::string kWatched = "http://127.0.0.1:18431/status";
const std::string kOther = "http://127.0.0.1:18432/status";

int64_t TakenCount(const std::vector<CHistoryColumn>& arrColumns)
{
    return std::accumulate(arrColumns.begin(), arrColumns.end(), int64_t(0),
                           [](int64_t n, const CHistoryColumn& c)
                           { return c.m_nState == CHistoryColumn::TAKEN ? n + c.m_nCount : n; });
}
} // namespace

TEST(HistoryLoaderResolutionTest, TheBucketsAreTheWidestNoWiderThanAPixelColumn)
{
    struct CCase
    {
        int64_t nSpanMs;
        int32_t nColumns;
        int64_t nBucketMs;
    };
    const CCase cases[] = {
        {kHourMs, 1024, kMinuteMs},          // 3.5 s a column: the finest there is
        {24 * kHourMs, 1024, kMinuteMs},     // 84 s
        {7 * 24 * kHourMs, 1024, kMinuteMs}, // 9.8 min
        {30 * 24 * kHourMs, 1024, 10 * kMinuteMs},
        {90 * 24 * kHourMs, 1024, kHourMs},
        {90 * 24 * kHourMs, 100000, kMinuteMs},
        {90 * 24 * kHourMs, 0, kHourMs}, // no width: one column
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CHistoryLoader::BucketWidth(1000, 1000 + c.nSpanMs, c.nColumns), c.nBucketMs)
            << c.nSpanMs << " over " << c.nColumns;
    EXPECT_EQ(CHistoryLoader::MaxRows(1024), 1024 * CHistoryLoader::s_nRowsPerColumn);
    EXPECT_EQ(CHistoryLoader::MaxRows(0), CHistoryLoader::s_nRowsPerColumn);
    EXPECT_EQ(CHistoryLoader::MaxRows(1 << 20), CHistoryLoader::s_nMaxRows);
}

class HistoryLoaderStoreTest : public HistoryFixture
{
protected:
    void SetUp() override
    {
        // Two addresses over six hours: the watched one every 2 s with an outage whose reason
        // changes, the other every 10 s, written last.
        m_nFrom = CHistoryBucket::StartOf(NowMs() - 7 * kHourMs, kHourMs);
        for (int64_t i = 0; i < 6 * 1800; ++i)
        {
            CHistoryRecord record;
            record.m_nTimeMs = m_nFrom + i * 2000;
            record.m_strUrl = kWatched;
            if (i >= 3000 && i < 3040)
                record.m_nStatus = 500;
            else if (i >= 3040 && i < 3060)
            {
                record.m_nErrorCode = 12029;
                record.m_strErrorText = "ERROR_INTERNET_CANNOT_CONNECT : 12029";
            }
            else
            {
                record.m_nStatus = 200;
                record.m_phases.m_dFirstByteMs = 50 + double(i % 40);
            }
            m_arrWatched.push_back(record);
            if (i % 5 == 0)
            {
                record = CHistoryRecord();
                record.m_nTimeMs = m_nFrom + i * 2000 + 1;
                record.m_strUrl = kOther;
                record.m_nStatus = 200;
                record.m_phases.m_dFirstByteMs = 20;
                m_arrOther.push_back(record);
            }
        }
        CHistoryStore::COptions options;
        options.nQueueCapacity = m_arrWatched.size() + m_arrOther.size() + 1;
        m_pStore = std::make_shared<CHistoryStore>(options);
        m_pStore->Open(File(), 90 * kDayMs, kBytes);
        for (size_t i = 0, j = 0; i < m_arrWatched.size(); ++i)
        {
            m_pStore->Add(m_arrWatched[i]);
            if (j < m_arrOther.size() && m_arrOther[j].m_nTimeMs <= m_arrWatched[i].m_nTimeMs + 1)
                m_pStore->Add(m_arrOther[j++]);
        }
        // The other address is the one written last.
        CHistoryRecord last = m_arrOther.back();
        last.m_nTimeMs = m_arrWatched.back().m_nTimeMs + 1000;
        m_arrOther.push_back(last);
        m_pStore->Add(last);
        ASSERT_TRUE(WaitWritten(*m_pStore, m_arrWatched.size() + m_arrOther.size()));
        m_nTo = m_arrWatched.back().m_nTimeMs + 5000;
    }

    CHistoryLoader::CRequest Request(const std::string& strUrl, int32_t nColumns) const
    {
        CHistoryLoader::CRequest request;
        request.m_nFromMs = m_nFrom;
        request.m_nToMs = m_nTo;
        request.m_nUrlIntervalS = 2;
        request.m_strUrl = strUrl;
        request.m_nColumns = nColumns;
        return request;
    }

    int64_t m_nFrom = 0, m_nTo = 0;
    std::vector<CHistoryRecord> m_arrWatched, m_arrOther;
    std::shared_ptr<CHistoryStore> m_pStore;
};

TEST_F(HistoryLoaderStoreTest, FewRowsAColumnAreReadAsRowsManyFromTheBucketsWithTheSameFigures)
{
    const CHistorySummary expected =
        CHistorySummary::Compute(m_arrWatched, m_nTo, 2); // the rows' own figures
    // 10,800 rows: at 1024 columns they are read; at 100 (6,400 at most) the buckets are.
    const auto pRows = CHistoryLoader::Load(*m_pStore, Request(kWatched, 1024));
    const auto pBuckets = CHistoryLoader::Load(*m_pStore, Request(kWatched, 100));
    for (const auto& pResult : {pRows, pBuckets})
    {
        ASSERT_TRUE(pResult->m_strError.empty()) << pResult->m_strError;
        EXPECT_EQ(pResult->m_arrUrls, (std::vector<std::string>{kOther, kWatched}));
        const CHistorySummary& summary = pResult->m_summary;
        EXPECT_EQ(summary.m_nRecords, expected.m_nRecords);
        EXPECT_EQ(summary.m_nFailures, 60);
        EXPECT_EQ(summary.m_nUpMs, expected.m_nUpMs);
        EXPECT_EQ(summary.m_nCoveredMs, expected.m_nCoveredMs);
        EXPECT_NEAR(summary.m_dMedianMs, expected.m_dMedianMs, expected.m_dMedianMs * 0.006);
        EXPECT_NEAR(summary.m_dP95Ms, expected.m_dP95Ms, expected.m_dP95Ms * 0.006);
        ASSERT_EQ(summary.m_arrOutages.size(), 1u);
        const CHistorySummary::COutage& outage = summary.m_arrOutages[0];
        EXPECT_EQ(outage.m_nFailures, 60);
        EXPECT_EQ(outage.m_nStartMs, m_arrWatched[3000].m_nTimeMs);
        EXPECT_EQ(outage.m_nEndMs, m_arrWatched[3060].m_nTimeMs);
        ASSERT_EQ(outage.m_arrReasons.size(), 2u);
        EXPECT_EQ(outage.m_arrReasons[0].m_nStatus, 500);
        EXPECT_EQ(outage.m_arrReasons[0].m_nCount, 40);
        EXPECT_EQ(outage.m_arrReasons[0].m_nFirstMs, m_arrWatched[3000].m_nTimeMs);
        EXPECT_EQ(outage.m_arrReasons[1].m_nErrorCode, 12029);
        EXPECT_EQ(outage.m_arrReasons[1].m_nCount, 20);
        EXPECT_EQ(outage.m_arrReasons[1].m_nFirstMs, m_arrWatched[3040].m_nTimeMs);
        EXPECT_EQ(TakenCount(pResult->m_arrFine), int64_t(m_arrWatched.size()));
        const auto last = std::find_if(pResult->m_arrFine.rbegin(), pResult->m_arrFine.rend(),
                                       [](const CHistoryColumn& c)
                                       { return c.m_nState == CHistoryColumn::TAKEN; });
        ASSERT_NE(last, pResult->m_arrFine.rend());
        EXPECT_EQ(last->m_nLastStatus, 200);
        EXPECT_EQ(last->m_nLastMs, m_arrWatched.back().m_nTimeMs);
    }
    EXPECT_EQ(pRows->m_arrRecords.size(), m_arrWatched.size());
    EXPECT_TRUE(pBuckets->m_arrRecords.empty());
}

TEST_F(HistoryLoaderStoreTest, ARequestWithoutAnAddressReadsTheOneWrittenLastAndNamesIt)
{
    const auto pResult = CHistoryLoader::Load(*m_pStore, Request(std::string(), 1024));
    EXPECT_EQ(pResult->m_request.m_strUrl, kOther);
    EXPECT_EQ(pResult->m_summary.m_nRecords, int64_t(m_arrOther.size()));
    EXPECT_EQ(pResult->m_summary.m_nFailures, 0);
    EXPECT_TRUE(pResult->m_summary.m_arrOutages.empty());
}

TEST_F(HistoryLoaderStoreTest, TheExportHoldsTheRowsOfItsAddressOnly)
{
    struct CCase
    {
        const std::string* pUrl;
        const std::vector<CHistoryRecord>* pRows;
    };
    // No address: the one written last, as a result names it.
    const std::string strNone;
    for (const CCase& c : {CCase{&kWatched, &m_arrWatched}, CCase{&kOther, &m_arrOther},
                           CCase{&strNone, &m_arrOther}})
    {
        const std::string strPath = m_folder.File("export.csv");
        int64_t nRows = -1;
        std::string strError;
        ASSERT_TRUE(
            CHistoryLoader::ExportCsv(*m_pStore, Request(*c.pUrl, 10), strPath, nRows, strError))
            << strError;
        EXPECT_EQ(nRows, int64_t(c.pRows->size()));
        std::ifstream in(strPath);
        std::string strLine;
        std::getline(in, strLine);
        EXPECT_EQ(strLine + "\n", CHistoryCsv::Header());
        std::vector<std::string> arrLines;
        while (std::getline(in, strLine))
            arrLines.push_back(strLine);
        ASSERT_EQ(arrLines.size(), c.pRows->size());
        for (size_t i = 0; i < arrLines.size(); i += 499)
        {
            std::string strRow;
            CHistoryCsv::AppendRow(strRow, (*c.pRows)[i]);
            EXPECT_EQ(arrLines[i] + "\n", strRow) << i;
        }
    }
}

TEST(HistoryLoaderScriptedTest, AScriptedSourceIsQueriedOnceAndSplitByAddress)
{
    std::vector<CHistoryRecord> arrRows = DemoHistory(0, 6 * kHourMs, 60000, kWatched);
    for (CHistoryRecord& record : DemoHistory(30, 6 * kHourMs, 60000, kOther))
        arrRows.push_back(record);
    std::sort(arrRows.begin(), arrRows.end(),
              [](const CHistoryRecord& a, const CHistoryRecord& b)
              { return a.m_nTimeMs < b.m_nTimeMs; });
    CScriptedHistory source(arrRows);
    CHistoryLoader::CRequest request;
    request.m_nFromMs = 0;
    request.m_nToMs = 6 * kHourMs;
    request.m_strUrl = kWatched;
    request.m_nColumns = 2; // 128 rows at most: the buckets
    const auto pResult = CHistoryLoader::Load(source, request);
    EXPECT_EQ(source.Spans().size(), 1u);
    EXPECT_TRUE(pResult->m_arrRecords.empty());
    const std::vector<CHistoryRecord> arrWatched = DemoHistory(0, 6 * kHourMs, 60000, kWatched);
    EXPECT_EQ(pResult->m_summary.m_nRecords, int64_t(arrWatched.size()));
    EXPECT_EQ(pResult->m_summary.m_arrOutages.size(),
              CHistorySummary::Compute(arrWatched, request.m_nToMs, 60).m_arrOutages.size());
    // The newest row of the span is the watched address's.
    EXPECT_EQ(pResult->m_arrUrls, (std::vector<std::string>{kWatched, kOther}));
}
