#include "tests/history/HistoryFixture.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using HistoryStoreConcurrencyTest = HistoryFixture;

TEST_F(HistoryStoreConcurrencyTest, AFullQueueDropsTheOldestAndCountsThem)
{
    CHistoryStore::COptions options;
    options.nQueueCapacity = 100;
    CHistoryStore store(options);
    // Nothing drains the queue before the open.
    const int64_t nStart = NowMs();
    for (int i = 0; i < 1000; ++i)
        store.Add(MakeRecord(nStart + i, i));
    EXPECT_EQ(store.GetCounts().nAdded, 1000u);
    EXPECT_EQ(store.GetCounts().nDroppedQueue, 900u);
    store.Open(File(), 90 * kDayMs, kBytes);
    ASSERT_TRUE(WaitWritten(store, 100));
    const std::vector<CHistoryRecord> rows = store.Query(0, nStart + 1000);
    ASSERT_EQ(rows.size(), 100u);
    ExpectSame(MakeRecord(nStart + 900, 900), rows.front());
    ExpectSame(MakeRecord(nStart + 999, 999), rows.back());
}

TEST_F(HistoryStoreConcurrencyTest, AFileKeptBusyNeitherBlocksAddNorTheClose)
{
    CHistoryStore::COptions options;
    options.nQueueCapacity = 1000;
    CHistoryStore store(options);
    store.Open(File(), 90 * kDayMs, kBytes);
    store.Add(MakeRecord(NowMs(), 0));
    ASSERT_TRUE(WaitWritten(store, 1));

    // Another program takes the write lock and keeps it.
    auto pHolder = std::make_unique<CLockHolder>(File(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(pHolder->Held());
    std::atomic<int> nAdded{0};
    std::thread producer(
        [&]
        {
            const int64_t nStart = NowMs();
            for (int i = 0; i < 20000; ++i, ++nAdded)
                store.Add(MakeRecord(nStart + i, i));
        });
    // Every Add returns although nothing can be written: the queue drops instead of waiting.
    producer.join();
    EXPECT_EQ(nAdded.load(), 20000);
    const CHistoryStore::CCounts busy = store.GetCounts();
    EXPECT_EQ(busy.nWritten, 1u);
    EXPECT_GE(busy.nDroppedQueue, 20000u - options.nQueueCapacity - options.nBatchRows);

    // Closing while the file is still held gives up on what is queued rather than waiting.
    store.Close();
    const CHistoryStore::CCounts closed = store.GetCounts();
    EXPECT_EQ(closed.nWritten, 1u);
    EXPECT_EQ(closed.nAdded, 20001u);
    EXPECT_EQ(closed.nWritten + closed.nDroppedQueue + closed.nDroppedBusy + closed.nDroppedOther,
              closed.nAdded);
    EXPECT_EQ(store.GetState(), CHistoryStore::STATE_CLOSED);
    pHolder.reset();
}

TEST_F(HistoryStoreConcurrencyTest, TwoInstancesWriteTheSameFile)
{
    constexpr int kEach = 5000;
    CHistoryStore first, second;
    first.Open(File(), 90 * kDayMs, kBytes);
    second.Open(File(), 90 * kDayMs, kBytes);
    const int64_t nStart = NowMs();
    auto produce = [&](CHistoryStore& store, int nBase)
    {
        for (int i = 0; i < kEach; ++i)
        {
            store.Add(MakeRecord(nStart + i, nBase + i));
            // A steady stream, as from a fast monitor, rather than one burst.
            if (i % 500 == 499)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::thread a(produce, std::ref(first), 0);
    std::thread b(produce, std::ref(second), kEach);
    a.join();
    b.join();
    ASSERT_TRUE(WaitWritten(first, kEach));
    ASSERT_TRUE(WaitWritten(second, kEach));
    first.Close();
    second.Close();
    EXPECT_EQ(first.GetCounts().nDroppedBusy + second.GetCounts().nDroppedBusy, 0u);

    CHistoryStore reader;
    const std::vector<CHistoryRecord> rows = [&]
    {
        reader.Open(File(), 90 * kDayMs, kBytes);
        return reader.Query(0, nStart + kEach);
    }();
    ASSERT_EQ(rows.size(), 2u * kEach);
    std::set<std::string> urls;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        urls.insert(rows[i].m_strUrl);
        if (i > 0)
        {
            ASSERT_LE(rows[i - 1].m_nTimeMs, rows[i].m_nTimeMs);
        }
    }
    EXPECT_EQ(urls.size(), 2u * kEach);
}

TEST_F(HistoryStoreConcurrencyTest, QueriesOnAnotherThreadSeeWholeBatchesOldestFirst)
{
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, kBytes);
    ASSERT_TRUE(WaitState(store, CHistoryStore::STATE_ON));
    const int64_t nStart = NowMs();
    std::atomic<bool> bDone{false};
    std::atomic<int> nBadReads{0};
    std::atomic<int> nReads{0};
    std::thread reader(
        [&]
        {
            size_t nLast = 0;
            for (int nRound = 0; nRound < 2000 && !bDone; ++nRound, ++nReads)
            {
                const std::vector<CHistoryRecord> rows = store.Query(nStart, nStart + 100000);
                bool bOrdered = rows.size() >= nLast;
                for (size_t i = 0; bOrdered && i < rows.size(); ++i)
                    bOrdered = rows[i].m_nTimeMs == nStart + static_cast<int64_t>(i);
                if (!bOrdered)
                    ++nBadReads;
                nLast = rows.size();
            }
        });
    // Paced by what is written, so that the queue never overflows and every row must show.
    bool bWritten = true;
    for (int i = 0; i < 20000 && bWritten; ++i)
    {
        store.Add(MakeRecord(nStart + i, i));
        if (i % 1000 == 999)
            bWritten = WaitWritten(store, static_cast<uint64_t>(i + 1));
    }
    bDone = true;
    reader.join();
    ASSERT_TRUE(bWritten);
    EXPECT_EQ(store.GetCounts().nDroppedQueue, 0u);
    EXPECT_GT(nReads.load(), 0);
    EXPECT_EQ(nBadReads.load(), 0);
    EXPECT_EQ(store.Query(nStart, nStart + 100000).size(), 20000u);
}
