#include <gtest/gtest.h>

#include <csignal>

#include <QCoreApplication>
#include <QTimer>

#include "app/TerminationSignals.h"

namespace
{
TEST(TerminationSignals, EachSignalReachesTheEventLoopOnce)
{
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP})
    {
        int nCalls = 0;
        CTerminationSignals handler(
            [&]
            {
                ++nCalls;
                QCoreApplication::quit();
            });
        ASSERT_TRUE(handler.IsInstalled());
        // Raised before the loop runs: the byte waits in the pipe.
        raise(nSignal);
        QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << nSignal;
        EXPECT_EQ(nCalls, 1) << nSignal;
    }
}

TEST(TerminationSignals, LateSignalsAreIgnoredOnceDestroyed)
{
    {
        CTerminationSignals handler([] {});
    }
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP})
    {
        struct sigaction action = {};
        sigaction(nSignal, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_IGN) << nSignal;
        // Would end this test program under the default action.
        raise(nSignal);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
