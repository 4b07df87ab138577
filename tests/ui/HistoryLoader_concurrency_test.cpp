// The loader's query thread against the user-interface thread, without a window: requests in a
// burst, a loader gone while its query waits, loaders made and dropped while results are on
// their way. Run again under the thread sanitizer, which a painted window would fill with
// reports from inside Qt's own thread pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QObject>

#include "tests/ui/EventLoopWait.h"
#include "tests/ui/HistoryFakes.h"
#include "ui/history/HistoryLoader.h"

namespace
{
constexpr int64_t s_nNowMs = 1798000000000;
constexpr int64_t s_nHourMs = 3600 * 1000;

bool Pump(const std::function<bool()>& fnDone, int nTimeoutMs = 10000)
{
    return PumpUntil(fnDone, nTimeoutMs);
}

CHistoryLoader::CRequest Span(int nHours)
{
    CHistoryLoader::CRequest request;
    request.m_nToMs = s_nNowMs;
    request.m_nFromMs = s_nNowMs - nHours * s_nHourMs;
    return request;
}

TEST(HistoryLoaderTest, ABurstOfRequestsEndsInTheLatestOneOnly)
{
    auto pSource =
        std::make_shared<CScriptedHistory>(DemoHistory(s_nNowMs - 48 * s_nHourMs, s_nNowMs, 60000));
    pSource->Block();
    QObject receiver;
    std::vector<std::shared_ptr<const CHistoryLoader::CResult>> delivered;
    CHistoryLoader loader(&receiver, pSource, [&](auto pResult) { delivered.push_back(pResult); });
    loader.Request(Span(1));
    ASSERT_TRUE(pSource->WaitForQueries(1));
    for (int nHours = 2; nHours <= 40; ++nHours)
        loader.Request(Span(nHours));
    EXPECT_TRUE(loader.IsLoading());
    pSource->Release();
    ASSERT_TRUE(Pump([&] { return !loader.IsLoading(); }));
    Pump([] { return false; }, 50);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->m_request.m_nFromMs, Span(40).m_nFromMs);
    EXPECT_EQ(delivered[0]->m_summary.m_nRecords, int64_t(delivered[0]->m_arrRecords.size()));
    // The first query, then only the newest of those that waited.
    const auto spans = pSource->Spans();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].first, Span(40).m_nFromMs);
}

TEST(HistoryLoaderTest, ALoaderGoneWhileItsQueryWaitsGetsNothingAndLetsTheSourceGo)
{
    auto pSource =
        std::make_shared<CScriptedHistory>(DemoHistory(s_nNowMs - s_nHourMs, s_nNowMs, 60000));
    pSource->Block();
    int nDelivered = 0;
    {
        QObject receiver;
        CHistoryLoader loader(&receiver, pSource, [&](auto) { ++nDelivered; });
        loader.Request(Span(1));
        ASSERT_TRUE(pSource->WaitForQueries(1));
        loader.Request(Span(2));
    }
    EXPECT_EQ(pSource->InQuery(), 1);
    pSource->Release();
    EXPECT_TRUE(Pump([&] { return pSource.use_count() == 1; }));
    Pump([] { return false; }, 50);
    EXPECT_EQ(nDelivered, 0);
    // The waiting request was dropped with its loader.
    EXPECT_EQ(pSource->Spans().size(), 1u);
}

TEST(HistoryLoaderTest, LoadersDroppedWhileResultsAreOnTheirWay)
{
    auto pSource =
        std::make_shared<CScriptedHistory>(DemoHistory(s_nNowMs - s_nHourMs, s_nNowMs, 60000));
    int nDelivered = 0;
    // Bounded: a fixed number of rounds, each dropping its loader at a different moment.
    for (int nRound = 0; nRound < 200; ++nRound)
    {
        auto pReceiver = std::make_unique<QObject>();
        auto pLoader =
            std::make_unique<CHistoryLoader>(pReceiver.get(), pSource, [&](auto) { ++nDelivered; });
        pLoader->Request(Span(1));
        if (nRound % 3 == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (nRound % 7)));
        if (nRound % 3 == 2)
            QCoreApplication::processEvents();
        pLoader.reset();
        if (nRound % 2)
            QCoreApplication::processEvents();
        pReceiver.reset();
    }
    EXPECT_TRUE(Pump([&] { return pSource.use_count() == 1; }));
    // Any delivery ran before its loader went; none after.
    const int nBefore = nDelivered;
    Pump([] { return false; }, 50);
    EXPECT_EQ(nDelivered, nBefore);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
