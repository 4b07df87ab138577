#include "workers/PeriodicWorker.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// A cycle that counts, can be held at a gate before its wait, and then waits its interval.
struct CTestCycle
{
    CPeriodicWorker worker;
    std::atomic<int> nCycles{0};
    std::atomic<int> nAfterWait{0};
    std::atomic<int> bAtGate{0};
    std::atomic<int> bHoldAtGate{0};
    std::atomic<int> bAboutToWait{0};
    std::atomic<uint32_t> nInterval{0};

    static int Run(void* pArg)
    {
        auto* self = static_cast<CTestCycle*>(pArg);
        self->nCycles++;
        while (self->bHoldAtGate)
        {
            self->bAtGate = 1;
            std::this_thread::sleep_for(1ms);
        }
        self->bAtGate = 0;
        self->bAboutToWait = 1;
        self->worker.WaitInterval(self->nInterval);
        self->bAboutToWait = 0;
        self->nAfterWait++;
        return 0;
    }

    bool Start() { return worker.Start(&CTestCycle::Run, this); }

    // A failed assertion must not leave the thread held at the gate.
    ~CTestCycle()
    {
        bHoldAtGate = 0;
        worker.Stop();
    }
};

// Stop on another thread, failing the test when it does not return within the bound (the
// test's own time-out then ends the process, which cannot leave the thread behind).
void StopWithin(CPeriodicWorker& worker, std::chrono::seconds bound = 10s)
{
    auto done = std::async(std::launch::async, [&] { worker.Stop(); });
    ASSERT_EQ(done.wait_for(bound), std::future_status::ready) << "Stop did not return";
}

} // namespace

TEST(PeriodicWorker, RunsCyclesUntilStopped)
{
    CTestCycle t;
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(WaitUntil([&] { return t.nCycles > 10; }));
    StopWithin(t.worker);
    const int n = t.nCycles;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.nCycles, n);
    EXPECT_TRUE(t.worker.IsStopping());
}

TEST(PeriodicWorker, RequestMadeBeforeStartParksBeforeFirstCycle)
{
    CTestCycle t;
    t.worker.RequestSuspend();
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.worker.IsSuspended() != 0; }));
    EXPECT_EQ(t.nCycles, 0);
    t.worker.Resume();
    EXPECT_TRUE(WaitUntil([&] { return t.nCycles > 0; }));
    EXPECT_EQ(t.worker.IsSuspended(), 0);
    StopWithin(t.worker);
}

TEST(PeriodicWorker, SuspendWaitsForCycleInProgressThenParks)
{
    CTestCycle t;
    t.bHoldAtGate = 1;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.bAtGate == 1; }));
    t.worker.RequestSuspend();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.worker.IsSuspended(), 0) << "a pending request is not a park";
    t.bHoldAtGate = 0;
    ASSERT_TRUE(WaitUntil([&] { return t.worker.IsSuspended() != 0; }));
    EXPECT_EQ(t.nCycles, 1);
    EXPECT_EQ(t.nAfterWait, 1) << "the cycle in progress completes before the park";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.nCycles, 1);

    t.worker.Resume();
    EXPECT_TRUE(WaitUntil([&] { return t.nCycles > 1; }));
    EXPECT_EQ(t.worker.IsSuspended(), 0);
    StopWithin(t.worker);
}

TEST(PeriodicWorker, ResumeWithdrawsPendingRequest)
{
    CTestCycle t;
    t.bHoldAtGate = 1;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.bAtGate == 1; }));
    t.worker.RequestSuspend();
    t.worker.Resume();
    t.bHoldAtGate = 0;
    EXPECT_TRUE(WaitUntil([&] { return t.nCycles > 5; }));
    EXPECT_EQ(t.worker.IsSuspended(), 0);
    StopWithin(t.worker);
}

TEST(PeriodicWorker, WakeUpEndsOnlyTheWaitInProgress)
{
    CTestCycle t;
    t.nInterval = 60000;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.bAboutToWait == 1; }));
    // End the first wait; keep the next cycle at its gate so later wake-ups find no wait.
    t.bHoldAtGate = 1;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            t.worker.WakeUp();
            return t.nAfterWait == 1;
        }));
    ASSERT_TRUE(WaitUntil([&] { return t.bAtGate == 1; }));
    EXPECT_EQ(t.nCycles, 2);
    for (int i = 0; i < 5; ++i)
        t.worker.WakeUp(); // lost: no wait in progress
    t.bHoldAtGate = 0;
    ASSERT_TRUE(WaitUntil([&] { return t.bAboutToWait == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(t.nAfterWait, 1) << "an earlier signal or a wake-up before the wait ended it early";
    StopWithin(t.worker);
    EXPECT_EQ(t.nAfterWait, 1) << "a wait ended by Stop runs no further step of its cycle";
}

TEST(PeriodicWorker, StopEndsParkedAndWaitingThreadsAtOnce)
{
    {
        CTestCycle parked;
        parked.worker.RequestSuspend();
        ASSERT_TRUE(parked.Start());
        ASSERT_TRUE(WaitUntil([&] { return parked.worker.IsSuspended() != 0; }));
        StopWithin(parked.worker);
        EXPECT_EQ(parked.nCycles, 0);
    }
    {
        CTestCycle waiting;
        waiting.nInterval = 60000;
        ASSERT_TRUE(waiting.Start());
        ASSERT_TRUE(WaitUntil([&] { return waiting.bAboutToWait == 1; }));
        std::this_thread::sleep_for(20ms);
        StopWithin(waiting.worker, 5s); // far below the 60-second interval
        EXPECT_EQ(waiting.nCycles, 1);
        EXPECT_EQ(waiting.nAfterWait, 0);
    }
}

TEST(PeriodicWorker, StopDuringCycleLetsItFinishAndSkipsItsClosingWait)
{
    CTestCycle t;
    t.nInterval = 60000;
    t.bHoldAtGate = 1;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(WaitUntil([&] { return t.bAtGate == 1; }));
    bool bInterrupted = false;
    auto stopped = std::async(std::launch::async,
                              [&]
                              {
                                  t.worker.Stop(
                                      [&]
                                      {
                                          bInterrupted = true;
                                          t.bHoldAtGate =
                                              0; // what an owner does: cut the blocking work short
                                      });
                              });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(bInterrupted);
    EXPECT_EQ(t.nCycles, 1);
    EXPECT_EQ(t.nAfterWait, 1) << "the cycle completes; its closing wait returns at once";
}

TEST(PeriodicWorker, StopAgainOrNeverStartedReturnsAtOnce)
{
    CPeriodicWorker idle;
    EXPECT_TRUE(idle.IsStopping());
    int nCalls = 0;
    idle.Stop([&] { ++nCalls; });
    EXPECT_EQ(nCalls, 0);

    CTestCycle t;
    ASSERT_TRUE(t.Start());
    StopWithin(t.worker);
    StopWithin(t.worker);
    EXPECT_FALSE(t.Start()) << "a worker is not started again";
}

TEST(PeriodicWorker, StressRandomCallsThenStop)
{
    CTestCycle t;
    t.nInterval = 1;
    ASSERT_TRUE(t.Start());
    std::vector<std::thread> callers;
    for (int n = 0; n < 4; ++n)
    {
        callers.emplace_back(
            [&, n]
            {
                std::mt19937 rng(1234 + n);
                const auto deadline = std::chrono::steady_clock::now() + 1500ms;
                for (int i = 0; i < 200000 && std::chrono::steady_clock::now() < deadline; ++i)
                {
                    switch (rng() % 4)
                    {
                    case 0:
                        t.worker.RequestSuspend();
                        break;
                    case 1:
                        t.worker.Resume();
                        break;
                    case 2:
                        t.worker.WakeUp();
                        break;
                    default:
                        (void)t.worker.IsSuspended();
                        break;
                    }
                    if (rng() % 64 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
                }
            });
    }
    for (auto& c : callers)
        c.join();
    // Whatever state the calls left, a final Resume must get cycles going again.
    t.worker.Resume();
    const int n = t.nCycles;
    EXPECT_TRUE(WaitUntil([&] { return t.nCycles > n; }));
    StopWithin(t.worker);
    EXPECT_GT(t.nCycles, 0);
}
