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
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
