#include "history/HistoryBucket.h"
#include "history/HistorySource.h"
#include "history/HistoryStore.h"
#include "probe/RequestSettings.h"
#include "tests/history/HistoryFixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kHourMs = 3600000;
const std::string kUrl = "http://127.0.0.1:18431/status";

CHistoryRecord Up(int64_t nTimeMs, double dFirstByteMs, const std::string& strUrl = kUrl)
{
    CHistoryRecord record;
    record.m_nTimeMs = nTimeMs;
    record.m_strUrl = strUrl;
    record.m_nStatus = 200;
    record.m_phases.m_dConnectMs = 1.5;
    record.m_phases.m_dFirstByteMs = dFirstByteMs;
    record.m_nRetrievalMs = int32_t(dFirstByteMs + 1.5);
    record.m_nCertExpiry = 1830297600;
    return record;
}

CHistoryRecord Status500(int64_t nTimeMs, const std::string& strUrl = kUrl)
{
    CHistoryRecord record;
    record.m_nTimeMs = nTimeMs;
    record.m_strUrl = strUrl;
    record.m_nStatus = 500;
    record.m_nRetrievalMs = 4;
    return record;
}

CHistoryRecord Refused(int64_t nTimeMs, const std::string& strUrl = kUrl)
{
    CHistoryRecord record;
    record.m_nTimeMs = nTimeMs;
    record.m_strUrl = strUrl;
    record.m_nErrorCode = 12029;
    record.m_strErrorText = "ERROR_INTERNET_CANNOT_CONNECT : 12029";
    return record;
}

// Shapes of history that meet every rule the buckets must keep: distances that cross bucket
// edges, outages that cross them and change reason, and stretches without outcomes.
struct CShape
{
    const char* pszName;
    int32_t nIntervalS;
    std::vector<CHistoryRecord> (*pfnRows)(int64_t nStartMs);
};

std::vector<CHistoryRecord> SteadyAtOneSecond(int64_t nStartMs)
{
    std::vector<CHistoryRecord> rows;
    for (int i = 0; i < 3 * 3600; ++i)
        rows.push_back(Up(nStartMs + i * 1000LL + i % 7, 40 + (i * 37) % 120));
    return rows;
}

std::vector<CHistoryRecord> OutageThatChangesReason(int64_t nStartMs)
{
    // Up, then 500 across a minute's and an hour's edge, then refused, then up again; a spike.
    std::vector<CHistoryRecord> rows;
    int64_t nAtMs = nStartMs;
    for (int i = 0; i < 3000; ++i, nAtMs += 2500)
    {
        if (i >= 1400 && i < 1480)
            rows.push_back(Status500(nAtMs));
        else if (i >= 1480 && i < 1530)
            rows.push_back(Refused(nAtMs));
        else if (i % 97 == 5)
            rows.push_back(Refused(nAtMs)); // a lone failure
        else
            rows.push_back(Up(nAtMs, i == 2000 ? 2000 : 80 + i % 50));
    }
    return rows;
}

std::vector<CHistoryRecord> StoppedAndLongIntervals(int64_t nStartMs)
{
    // Five minutes apart (each distance a gap at a 60 s interval, none at 300 s), a stop of
    // three hours in the middle of an outage, and an outage still going at the end.
    std::vector<CHistoryRecord> rows;
    int64_t nAtMs = nStartMs;
    for (int i = 0; i < 200; ++i)
    {
        nAtMs += i == 100 ? 3 * kHourMs : 5 * kMinuteMs;
        const bool bFailed = (i >= 95 && i < 110) || i >= 190;
        rows.push_back(bFailed ? (i % 2 ? Refused(nAtMs) : Status500(nAtMs))
                               : Up(nAtMs, 100 + i % 9));
    }
    return rows;
}

const CShape kShapes[] = {
    {"SteadyAtOneSecond", 1, &SteadyAtOneSecond},
    {"OutageThatChangesReason", 2, &OutageThatChangesReason},
    {"StoppedAndLongIntervalsAt60s", 60, &StoppedAndLongIntervals},
    {"StoppedAndLongIntervalsAt300s", 300, &StoppedAndLongIntervals},
};

// Hours ago and a little off the edges, so that the first bucket of each width is cut.
int64_t StartMs()
{
    return CHistoryBucket::StartOf(HistoryFixture::NowMs() - 30 * kHourMs, kHourMs) + 17 * 60000 +
           123;
}

std::vector<std::string> Encoded(const std::vector<CHistoryBucket>& arrBuckets)
{
    std::vector<std::string> arrData;
    for (const CHistoryBucket& bucket : arrBuckets)
        arrData.push_back(std::to_string(bucket.m_nStartMs) + ":" + bucket.Encode());
    return arrData;
}

std::vector<CHistoryRecord> OfUrl(const std::vector<CHistoryRecord>& arrRows,
                                  const std::string& strUrl)
{
    std::vector<CHistoryRecord> arrOf;
    std::copy_if(arrRows.begin(), arrRows.end(), std::back_inserter(arrOf),
                 [&](const CHistoryRecord& r) { return r.m_strUrl == strUrl; });
    return arrOf;
}

void ExpectSameSummary(const CHistorySummary& expected, const CHistorySummary& actual)
{
    EXPECT_EQ(expected.m_nRecords, actual.m_nRecords);
    EXPECT_EQ(expected.m_nFailures, actual.m_nFailures);
    EXPECT_EQ(expected.m_nCoveredMs, actual.m_nCoveredMs);
    EXPECT_EQ(expected.m_nUpMs, actual.m_nUpMs);
    EXPECT_EQ(expected.m_nGaps, actual.m_nGaps);
    EXPECT_EQ(expected.m_nCertExpiry, actual.m_nCertExpiry);
    // The histogram's buckets are 1% wide.
    EXPECT_NEAR(expected.m_dMedianMs, actual.m_dMedianMs, std::abs(expected.m_dMedianMs) * 0.006);
    EXPECT_NEAR(expected.m_dP95Ms, actual.m_dP95Ms, std::abs(expected.m_dP95Ms) * 0.006);
    ASSERT_EQ(expected.m_arrOutages.size(), actual.m_arrOutages.size());
    for (size_t i = 0; i < expected.m_arrOutages.size(); ++i)
    {
        const auto& e = expected.m_arrOutages[i];
        const auto& a = actual.m_arrOutages[i];
        EXPECT_EQ(e.m_nStartMs, a.m_nStartMs) << i;
        EXPECT_EQ(e.m_nEndMs, a.m_nEndMs) << i;
        EXPECT_EQ(e.m_nFailures, a.m_nFailures) << i;
        EXPECT_EQ(e.m_bOngoing, a.m_bOngoing) << i;
        EXPECT_EQ(e.m_strFirstError, a.m_strFirstError) << i;
        EXPECT_EQ(e.m_nFirstErrorCode, a.m_nFirstErrorCode) << i;
        ASSERT_EQ(e.m_arrReasons.size(), a.m_arrReasons.size()) << i;
        for (size_t j = 0; j < e.m_arrReasons.size(); ++j)
        {
            EXPECT_EQ(e.m_arrReasons[j].m_nErrorCode, a.m_arrReasons[j].m_nErrorCode);
            EXPECT_EQ(e.m_arrReasons[j].m_nStatus, a.m_arrReasons[j].m_nStatus);
            EXPECT_EQ(e.m_arrReasons[j].m_strErrorText, a.m_arrReasons[j].m_strErrorText);
            EXPECT_EQ(e.m_arrReasons[j].m_nFirstMs, a.m_arrReasons[j].m_nFirstMs);
            EXPECT_EQ(e.m_arrReasons[j].m_nCount, a.m_arrReasons[j].m_nCount);
        }
    }
}

CHistorySummary SummaryOf(const std::vector<CHistoryBucket>& arrBuckets, int64_t nToMs,
                          int32_t nIntervalS, const std::string& strUrl = kUrl)
{
    CHistoryBucket whole;
    for (const CHistoryBucket& bucket : arrBuckets)
        whole.Append(bucket);
    return whole.Summary(nToMs, nIntervalS, strUrl);
}
} // namespace

class HistoryBucketShapeTest : public HistoryFixture, public ::testing::WithParamInterface<CShape>
{
protected:
    // Every bucket the store keeps of kUrl over the rows.
    std::vector<CHistoryBucket> Stored(CHistoryStore& store, int64_t nWidthMs)
    {
        return store.Read(kUrl, 0, NowMs() + kDayMs, 0, nWidthMs).m_arrBuckets;
    }
};

TEST_P(HistoryBucketShapeTest, TheBucketsGiveTheFiguresTheRowsGiveAtEveryWidth)
{
    const std::vector<CHistoryRecord> arrRows = GetParam().pfnRows(StartMs());
    const int32_t nIntervalS = GetParam().nIntervalS;
    // The span ends a while after the last row, and, for the ongoing case, just after it.
    for (const int64_t nToMs :
         {arrRows.back().m_nTimeMs + 1000, arrRows.back().m_nTimeMs + kHourMs})
        for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
        {
            SCOPED_TRACE(std::to_string(nWidthMs) + " ms buckets to " + std::to_string(nToMs));
            const auto arrBuckets = CHistorySource::BucketsOf(arrRows, nWidthMs);
            ExpectSameSummary(CHistorySummary::Compute(arrRows, nToMs, nIntervalS),
                              SummaryOf(arrBuckets, nToMs, nIntervalS));
            // What the store keeps reads back the same.
            for (const CHistoryBucket& bucket : arrBuckets)
            {
                const std::string strData = bucket.Encode();
                CHistoryBucket back;
                back.m_nStartMs = bucket.m_nStartMs;
                ASSERT_TRUE(CHistoryBucket::Decode(strData.data(), strData.size(), back));
                EXPECT_EQ(back.Encode(), strData);
            }
        }
}

TEST_P(HistoryBucketShapeTest, TheStoreWritesTheBucketsWithTheRowsInBatchesAsTheRowsGiveThem)
{
    const std::vector<CHistoryRecord> arrRows = GetParam().pfnRows(StartMs());
    CHistoryStore::COptions options;
    options.nQueueCapacity = arrRows.size();
    options.nBatchRows = 100; // many batches, each bucket written in several
    CHistoryStore store(options);
    store.Open(File(), 90 * kDayMs, kBytes);
    for (const CHistoryRecord& row : arrRows)
        store.Add(row);
    ASSERT_TRUE(WaitWritten(store, arrRows.size()));
    for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
        EXPECT_EQ(Encoded(Stored(store, nWidthMs)),
                  Encoded(CHistorySource::BucketsOf(arrRows, nWidthMs)))
            << nWidthMs;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HistoryBucketShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<CShape>& info)
                         { return std::string(info.param.pszName); });

class HistoryBucketStoreTest : public HistoryFixture
{
protected:
    std::vector<CHistoryBucket> Stored(CHistoryStore& store, const std::string& strUrl,
                                       int64_t nWidthMs)
    {
        return store.Read(strUrl, 0, NowMs() + kDayMs, 0, nWidthMs).m_arrBuckets;
    }
    // The file's own statements, as another program would run them.
    bool Sql(const std::vector<std::string>& arrStatements)
    {
        const QString strName = QStringLiteral("test-sql");
        bool bDone = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), strName);
            db.setDatabaseName(QString::fromStdString(File()));
            bDone = db.open();
            for (const std::string& str : arrStatements)
                bDone = bDone && QSqlQuery(db).exec(QString::fromStdString(str));
            db.close();
        }
        QSqlDatabase::removeDatabase(strName);
        return bDone;
    }
    // Waits until the store's buckets of strUrl count nRows rows.
    bool WaitSummarized(CHistoryStore& store, const std::string& strUrl, int64_t nRows)
    {
        return WaitUntil(
            [&]
            {
                int64_t nCount = 0;
                for (const CHistoryBucket& bucket : Stored(store, strUrl, kHourMs))
                    nCount += bucket.m_nCount;
                return nCount == nRows;
            });
    }
};

TEST_F(HistoryBucketStoreTest, TheAddressKeepsItsPortAndNeverItsCredentials)
{
    struct CCase
    {
        const char* pszTyped;
        const char* pszAddress;
    };
    const CCase cases[] = {
        {"http://127.0.0.1:18431/status", "http://127.0.0.1:18431/status"},
        {"https://localhost:18443", "https://localhost:18443"},
        {"http://user:secret@127.0.0.1:8080/a/b?q=1", "http://127.0.0.1:8080/a/b?q=1"},
        {"http://example.test:80/x", "http://example.test/x"},
        {"https://example.test:443/", "https://example.test"},
        {"https://example.test:80/", "https://example.test:80"},
        {"example.test/page", "http://example.test/page"},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(CHistoryStore::AddressOf(c.pszTyped), c.pszAddress) << c.pszTyped;

    // The fetch's own address, as the probe and the monitor build it.
    CRequestSettings target;
    target.m_nScheme = CRequestSettings::SCHEME_HTTP;
    target.m_strHost = "127.0.0.1";
    target.m_nPort = 18431;
    target.m_strObject = "/status";
    target.m_strUserName = "user";
    target.m_strPassword = "secret";
    EXPECT_EQ(target.GetAddressText(), "http://127.0.0.1:18431/status");
    EXPECT_EQ(target.GetUrlText(), "http://127.0.0.1/status"); // the form's and the log's text
}

TEST_F(HistoryBucketStoreTest, EachAddressHasItsOwnBucketsAndTheNewestIsListedFirst)
{
    const int64_t nStart = StartMs();
    const std::string strOther = "http://127.0.0.1:18432/status";
    const std::string strOld = "http://127.0.0.1/status"; // written before ports were kept
    std::vector<CHistoryRecord> arrRows;
    for (int i = 0; i < 600; ++i)
    {
        arrRows.push_back(Up(nStart + i * 5000LL, 50 + i % 10, strOld));
        arrRows.push_back(i % 3 ? Up(nStart + i * 5000LL + 1, 70, strOther)
                                : Refused(nStart + i * 5000LL + 1, strOther));
        arrRows.push_back(Up(nStart + i * 5000LL + 2, 90 + i % 4));
    }
    arrRows.push_back(Up(nStart + 600 * 5000LL, 60, strOther));
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, kBytes);
    for (const CHistoryRecord& row : arrRows)
        store.Add(row);
    ASSERT_TRUE(WaitWritten(store, arrRows.size()));

    const CHistorySpan span = store.Read(std::string(), 0, NowMs(), 1 << 20, kMinuteMs);
    EXPECT_EQ(span.m_arrUrls, (std::vector<std::string>{strOther, kUrl, strOld}));
    EXPECT_EQ(span.m_strUrl, strOther);
    for (const std::string& strUrl : {kUrl, strOther, strOld})
    {
        const std::vector<CHistoryRecord> arrOf = OfUrl(arrRows, strUrl);
        const CHistorySpan rows = store.Read(strUrl, 0, NowMs(), 1 << 20, kMinuteMs);
        ASSERT_TRUE(rows.m_bRows);
        ASSERT_EQ(rows.m_arrRecords.size(), arrOf.size()) << strUrl;
        for (size_t i = 0; i < arrOf.size(); ++i)
            ExpectSame(arrOf[i], rows.m_arrRecords[i]);
        for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
            EXPECT_EQ(Encoded(Stored(store, strUrl, nWidthMs)),
                      Encoded(CHistorySource::BucketsOf(arrOf, nWidthMs)))
                << strUrl;
    }
}

TEST_F(HistoryBucketStoreTest, AnOldFileIsSummarizedFromItsRowsAndKeepsItsAddresses)
{
    // The rows of an earlier version: the table alone, addresses without their port.
    const int64_t nStart = StartMs();
    std::vector<CHistoryRecord> arrRows = OutageThatChangesReason(nStart);
    for (CHistoryRecord& row : arrRows)
        row.m_strUrl = "http://127.0.0.1/status";
    {
        CHistoryStore earlier;
        earlier.Open(File(), 90 * kDayMs, kBytes);
        for (const CHistoryRecord& row : arrRows)
            earlier.Add(row);
        ASSERT_TRUE(WaitWritten(earlier, arrRows.size()));
    }
    ASSERT_TRUE(Sql({"DROP TABLE summary", "DROP TABLE address", "DROP TABLE summary_rebuild"}));

    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, kBytes);
    const CHistoryRecord added = Up(arrRows.back().m_nTimeMs + 1000, 55);
    store.Add(added);
    ASSERT_TRUE(WaitWritten(store, 1));
    ASSERT_TRUE(WaitSummarized(store, "http://127.0.0.1/status", int64_t(arrRows.size())));
    for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
        EXPECT_EQ(Encoded(Stored(store, "http://127.0.0.1/status", nWidthMs)),
                  Encoded(CHistorySource::BucketsOf(arrRows, nWidthMs)));
    EXPECT_EQ(Encoded(Stored(store, kUrl, kMinuteMs)),
              Encoded(CHistorySource::BucketsOf({added}, kMinuteMs)));
    const CHistorySpan span = store.Read(std::string(), 0, NowMs(), 0, kMinuteMs);
    EXPECT_EQ(span.m_arrUrls, (std::vector<std::string>{kUrl, "http://127.0.0.1/status"}));
}

TEST_F(HistoryBucketStoreTest, PruningTakesTheBucketsWithTheRowsAndKeepsTheRestExact)
{
    // By age: at 2 s apart over three hours, the oldest hour and a half goes (a cut inside an
    // hour and a ten-minute bucket). By size: cuts inside a minute too.
    const int64_t nNow = NowMs();
    std::vector<CHistoryRecord> arrRows;
    for (int64_t nAtMs = nNow - 3 * kHourMs; nAtMs < nNow; nAtMs += 2000)
    {
        const int64_t i = (nAtMs - nNow) / 2000;
        arrRows.push_back(i % 50 == 0  ? Status500(nAtMs, kUrl)
                          : i % 3 == 0 ? Up(nAtMs, 40 + double(i % 11), "http://127.0.0.1:1/b")
                                       : Up(nAtMs, 60 + double(i % 13)));
    }
    {
        CHistoryStore earlier;
        earlier.Open(File(), 90 * kDayMs, kBytes);
        for (const CHistoryRecord& row : arrRows)
            earlier.Add(row);
        ASSERT_TRUE(WaitWritten(earlier, arrRows.size()));
    }
    const auto fnExpectExact = [&](CHistoryStore& store)
    {
        const std::vector<CHistoryRecord> arrLeft = store.Query(0, nNow + kDayMs);
        ASSERT_FALSE(arrLeft.empty());
        EXPECT_LT(arrLeft.size(), arrRows.size());
        for (const std::string& strUrl : {kUrl, std::string("http://127.0.0.1:1/b")})
            for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
                EXPECT_EQ(Encoded(Stored(store, strUrl, nWidthMs)),
                          Encoded(CHistorySource::BucketsOf(OfUrl(arrLeft, strUrl), nWidthMs)))
                    << strUrl << " " << nWidthMs;
    };
    {
        CHistoryStore byAge;
        byAge.Open(File(), 90 * 60000, kBytes);
        ASSERT_TRUE(WaitUntil([&] { return byAge.GetCounts().nPruned > 0; }));
        byAge.Close();
        fnExpectExact(byAge);
        const std::vector<CHistoryRecord> arrLeft = byAge.Query(0, nNow + kDayMs);
        // Whole minutes go: nothing older than the minute of the limit is left, and nothing of
        // that minute went.
        EXPECT_GE(arrLeft.front().m_nTimeMs, CHistoryBucket::StartOf(nNow - 91 * 60000, 60000));
        EXPECT_LT(arrLeft.front().m_nTimeMs, nNow - 89 * 60000);
    }
    {
        CHistoryStore bySize;
        bySize.Open(File(), 90 * kDayMs, 96 * 1024);
        ASSERT_TRUE(WaitUntil([&] { return bySize.GetCounts().nPruned > 0; }));
        bySize.Close();
        fnExpectExact(bySize);
    }
}

TEST_F(HistoryBucketStoreTest, AReadCopiesAtMostTheRowsAskedForElseTheBuckets)
{
    const std::vector<CHistoryRecord> arrRows = SteadyAtOneSecond(StartMs());
    CHistoryStore::COptions options;
    options.nQueueCapacity = arrRows.size();
    CHistoryStore store(options);
    store.Open(File(), 90 * kDayMs, kBytes);
    for (const CHistoryRecord& row : arrRows)
        store.Add(row);
    ASSERT_TRUE(WaitWritten(store, arrRows.size()));
    const int64_t nFrom = arrRows.front().m_nTimeMs, nTo = arrRows.back().m_nTimeMs;

    CHistorySpan span = store.Read(kUrl, nFrom, nTo, arrRows.size(), kMinuteMs);
    EXPECT_TRUE(span.m_bRows);
    EXPECT_EQ(span.m_arrRecords.size(), arrRows.size());
    EXPECT_TRUE(span.m_arrBuckets.empty());

    span = store.Read(kUrl, nFrom, nTo, arrRows.size() - 1, kMinuteMs * 10);
    EXPECT_FALSE(span.m_bRows);
    EXPECT_TRUE(span.m_arrRecords.empty());
    EXPECT_EQ(span.m_nBucketMs, kMinuteMs * 10);
    EXPECT_EQ(Encoded(span.m_arrBuckets),
              Encoded(CHistorySource::BucketsOf(arrRows, kMinuteMs * 10)));

    // An address the file does not hold: nothing, not another's rows.
    span = store.Read("http://127.0.0.1:9/", nFrom, nTo, 100, kMinuteMs);
    EXPECT_TRUE(span.m_arrRecords.empty());
    EXPECT_TRUE(span.m_arrBuckets.empty());

    // The rows of one address a page at a time, every one once, in order.
    std::vector<CHistoryRecord> arrPaged;
    size_t nPages = 0;
    store.ReadRows(kUrl, nFrom, nTo,
                   [&](const std::vector<CHistoryRecord>& arrPage)
                   {
                       EXPECT_LE(arrPage.size(), CHistorySource::s_nPageRows);
                       arrPaged.insert(arrPaged.end(), arrPage.begin(), arrPage.end());
                       return ++nPages < 100;
                   });
    EXPECT_GT(nPages, 1u);
    ASSERT_EQ(arrPaged.size(), arrRows.size());
    for (size_t i = 0; i < arrRows.size(); i += 997)
        ExpectSame(arrRows[i], arrPaged[i]);
}
