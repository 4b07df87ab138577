#include <thread>
#include <vector>

#include <QTest>

#include "core/MonitorMessages.h"
#include "tests/ui/UiFixture.h"

namespace
{
// Fetches back to back, so that the URL worker posts result after result while the
// user-interface thread reads them back, switches monitoring and changes settings.
class ViewMessagesTest : public CUiFixture
{
protected:
    std::string Settings() override { return "URLPingInterval=0\nSoundAlertSuccessFlag=1\n"; }
};

TEST_F(ViewMessagesTest, ResultsFlowWhileTheUserChangesThings)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return m_pDoc->GetSuccessCount() >= 5; }, 10000));
    for (int nRound = 0; nRound < 20; ++nRound)
    {
        switch (nRound % 4)
        {
        case 0:
            Child<QCheckBox>(1011)->click();
            break;
        case 1:
            m_pFrame->Action(CMainFrame::ID_OPTIONS_DISABLE)->trigger();
            break;
        case 2:
            m_pDoc->ToggleSoundAlertOnError();
            break;
        case 3:
            Send(m_server.Url(nRound % 8 == 3 ? "/missing" : "/ok"));
            break;
        }
        Settle(20);
    }
    m_pDoc->SetDisabled(0);
    Send(m_server.Url("/ok"));
    const int32_t nCount = m_pDoc->GetSuccessCount();
    ASSERT_TRUE(WaitFor([&] { return m_pDoc->GetSuccessCount() > nCount + 3; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return Text(1002) == "200" && Text(1013).toInt() > 0; }, 5000));
    EXPECT_GT(m_sound.Count(CSoundPlayer::SOUND_INFORMATION), 0);
    // Closing stops the workers while they fetch back to back.
    m_pFrame->close();
    EXPECT_EQ(m_pDoc->GetUrlMonitor(), nullptr);
}
// No address is set, so the URL worker stays parked and every message here is the test's.
using ViewCoalesceTest = CUiFixture;

TEST_F(ViewCoalesceTest, PostsWhileOneIsPendingMakeOneRefreshOfEachKindAndNoneIsLost)
{
    CMessageCounter counter;
    m_pView->installEventFilter(&counter);
    m_sound.m_arrPlayed.clear();
    // Workers post far faster than the window takes the messages.
    std::vector<std::thread> workers;
    for (int nWorker = 0; nWorker < 4; ++nWorker)
        workers.emplace_back(
            [this]
            {
                for (int i = 0; i < 500; ++i)
                {
                    m_pDoc->PostToViews(WM_URL_RESULT);
                    m_pDoc->PostToViews(WM_PING_RESULT);
                }
            });
    for (std::thread& worker : workers)
        worker.join();
    // Changed after the posts: the one refresh still reads the newest text.
    m_pDoc->SetPingText("Reply 7 milliseconds");
    Settle(100);
    EXPECT_EQ(counter.m_nUrl, 1);
    EXPECT_EQ(counter.m_nPing, 1);
    EXPECT_EQ(Text(1001), "Reply 7 milliseconds");
    // Each refresh alerts (the empty outcome is an error): one refresh, one sound.
    EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), 1);

    // An outcome posted while a refresh runs, after it has read the results, is refreshed
    // again instead of riding on the message being handled.
    bool bPosted = false;
    m_sound.m_fnOnPlay = [&]
    {
        if (!bPosted)
            m_pDoc->PostToViews(WM_URL_RESULT);
        bPosted = true;
    };
    m_pDoc->PostToViews(WM_URL_RESULT);
    Settle(100);
    EXPECT_EQ(counter.m_nUrl, 3);
    EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), 3);
    m_sound.m_fnOnPlay = {};
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
