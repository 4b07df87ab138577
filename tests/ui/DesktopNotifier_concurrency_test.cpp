#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "core/VantorelDoc.h"
#include "tests/support/FetchTestDir.h"
#include "tests/ui/EventLoopWait.h"
#include "ui/desktop/DesktopNotifier.h"

namespace
{
// The notifier as the program has it, over a document of its own (no address, so nothing is
// fetched), with the changes it would show recorded instead of sent.
class DesktopNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        m_pDoc = std::make_unique<CVantorelDoc>();
        m_notifier.SetDocument(m_pDoc.get());
    }
    void TearDown() override
    {
        m_notifier.SetDocument(nullptr);
        m_pDoc.reset();
        unsetenv("XDG_CONFIG_HOME");
    }

    // Outcomes handed in on a thread of their own, as the URL worker does: 'u' up, 'e' down.
    void Feed(const std::string& strRun) { Feed(strRun, m_notifier); }
    void Feed(const std::string& strRun, CDesktopNotifier& notifier)
    {
        std::thread worker(
            [&]
            {
                for (char cKind : strRun)
                {
                    CHttpResult result;
                    result.m_strUrl = "http://watched.test/";
                    result.m_nStatus = cKind == 'u' ? 200 : 0;
                    notifier.OnOutcome(CUrlOutcome(result, cKind == 'u' ? 0 : 12029,
                                                   "ERROR_INTERNET_CANNOT_CONNECT",
                                                   1000 * ++m_nSecond));
                }
            });
        worker.join();
    }
    void Restart()
    {
        m_notifier.Restart();
        ++m_nRestarts;
    }
    // The kinds shown so far, "D" and "U", once the queued changes have been taken.
    std::string Shown()
    {
        PumpUntil([] { return false; }, 50);
        std::string strKinds;
        for (const CStateChange& change : m_shown)
            strKinds += change.m_nKind == CStateChange::Down ? "D" : "U";
        return strKinds;
    }

    CFetchTestDir m_dir;
    std::unique_ptr<CVantorelDoc> m_pDoc;
    std::vector<CStateChange> m_shown;
    // How many times the test restarted the state when each change was shown.
    std::vector<uint64_t> m_restartsAtShow;
    uint64_t m_nRestarts = 0;
    // Without a gap between notifications, so that each change is shown as it is taken.
    CDesktopNotifier m_notifier{[this](const CStateChange& change)
                                {
                                    m_shown.push_back(change);
                                    m_restartsAtShow.push_back(m_nRestarts);
                                },
                                nullptr, 0};
    int64_t m_nSecond = 0;
};

TEST_F(DesktopNotifierTest, SilencedChangesAreFollowedButNeverShownLater)
{
    const struct
    {
        const char* pszName;
        void (*fnSilence)(CVantorelDoc&, bool);
    } cases[] = {
        {"disabled", [](CVantorelDoc& doc, bool bOn) { doc.SetDisabled(bOn ? 1 : 0); }},
        {"switched off",
         [](CVantorelDoc& doc, bool bOn)
         {
             CDesktopSettings settings = doc.GetDesktopSettings();
             settings.m_bNotifications = bOn ? 0 : 1;
             doc.SetDesktopSettings(settings);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_shown.clear();
        Restart();
        Feed("ue");
        EXPECT_EQ(Shown(), "D");
        // Up, down and up again while silenced: nothing, and no stale change afterwards.
        c.fnSilence(*m_pDoc, true);
        Feed("ueeu");
        EXPECT_EQ(Shown(), "D");
        c.fnSilence(*m_pDoc, false);
        Feed("uu");
        EXPECT_EQ(Shown(), "D");
        Feed("eeu");
        EXPECT_EQ(Shown(), "DDU");
        EXPECT_EQ(m_shown.back().m_nDownMs, 2000);
        EXPECT_EQ(m_shown.back().Summary(), "watched.test is up again after 2 s");
    }
}

TEST_F(DesktopNotifierTest, RestartWhileOutcomesComeDropsTheChangesTakenBefore)
{
    // The worker hands in changes while Send restarts the state on this thread; what was
    // taken before a restart and arrives after it is not shown.
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                CHttpResult result;
                result.m_strUrl = "http://watched.test/";
                result.m_nStatus = i % 2 ? 200 : 503;
                m_notifier.OnOutcome(CUrlOutcome(result, 0, std::string(), 0));
                if (i % 10 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        Restart();
        QCoreApplication::processEvents();
    }
    worker.join();
    Restart();
    const uint64_t nGeneration = m_shown.empty() ? 0 : m_shown.back().m_nGeneration;
    Feed("e");
    Feed("u");
    const std::string strShown = Shown();
    ASSERT_GE(strShown.size(), 2u);
    EXPECT_EQ(strShown.substr(strShown.size() - 2), "DU");
    EXPECT_GT(m_shown.back().m_nGeneration, nGeneration);
    // Each change shown was taken in the generation current when it was shown (one per
    // restart), and within a generation they alternate, starting with a down.
    ASSERT_EQ(m_restartsAtShow.size(), m_shown.size());
    size_t nStale = 0, nOutOfTurn = 0;
    for (size_t i = 0; i < m_shown.size(); ++i)
    {
        nStale += m_shown[i].m_nGeneration != m_restartsAtShow[i] ? 1 : 0;
        const bool bFirst = i == 0 || m_shown[i].m_nGeneration != m_shown[i - 1].m_nGeneration;
        const CStateChange::Kind nExpected = bFirst || m_shown[i - 1].m_nKind == CStateChange::Up
                                                 ? CStateChange::Down
                                                 : CStateChange::Up;
        nOutOfTurn += m_shown[i].m_nKind != nExpected ? 1 : 0;
    }
    EXPECT_EQ(nStale, 0u) << "of " << m_shown.size() << " shown";
    EXPECT_EQ(nOutOfTurn, 0u) << "of " << m_shown.size() << " shown";
}
// An address that changes state on every cycle: the first change is shown at once, the rest
// wait for the gap's end, and only the newest of them is shown then, unless it is the state
// shown last.
TEST_F(DesktopNotifierTest, ChangesOnEveryCycleAreShownAtMostOncePerGap)
{
    const struct
    {
        const char* pszRun;
        const char* pszShown;
    } cases[] = {
        {"eueueueu", "DU"},
        {"eueueue", "D"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszRun);
        std::string strShown;
        CDesktopNotifier notifier([&](const CStateChange& change)
                                  { strShown += change.m_nKind == CStateChange::Down ? "D" : "U"; },
                                  nullptr, 300);
        notifier.SetDocument(m_pDoc.get());
        Feed(c.pszRun, notifier);
        PumpUntil([&] { return strShown == c.pszShown; }, 5000);
        // Twice the gap more: nothing else comes.
        PumpUntil([] { return false; }, 600);
        EXPECT_EQ(strShown, c.pszShown);
        notifier.SetDocument(nullptr);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
