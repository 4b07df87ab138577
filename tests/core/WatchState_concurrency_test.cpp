#include "core/VantorelDoc.h"
#include "core/WatchState.h"

#include "probe/UrlMonitor.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace
{

TEST(WatchStateTest, DisabledComesFirstThenTheLastOutcome)
{
    CWatchState::COutcome up, down;
    up.m_bUp = true;
    const struct
    {
        const char* pszUrl;
        bool bDisabled;
        const CWatchState::COutcome* pLast;
        CWatchState::State nState;
    } cases[] = {
        {"", false, nullptr, CWatchState::STATE_NONE},
        {"", false, &up, CWatchState::STATE_NONE},
        {"http://a/", false, nullptr, CWatchState::STATE_NONE},
        {"http://a/", false, &up, CWatchState::STATE_UP},
        {"http://a/", false, &down, CWatchState::STATE_DOWN},
        {"http://a/", true, &up, CWatchState::STATE_DISABLED},
        {"", true, nullptr, CWatchState::STATE_DISABLED},
    };
    for (const auto& c : cases)
    {
        CWatchState watch;
        watch.m_strUrl = c.pszUrl;
        watch.m_bDisabled = c.bDisabled;
        if (c.pLast)
            watch.m_lastOutcome = *c.pLast;
        EXPECT_EQ(watch.GetState(), c.nState) << c.pszUrl << " " << c.bDisabled;
    }
}

// The document's watch state under a scripted server: what each outcome, Send, Disable and the
// pinging change, each change posted to the watchers only.
class WatchStateDocTest : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        WriteSettings(
            {{"StartPingFlag", "0"}, {"URLPingInterval", "60"}, {"ICMPPingInterval", "60"}});
        m_pDoc = std::make_unique<CVantorelDoc>();
        m_pDoc->AttachView(&m_view);
        m_pDoc->AttachWatcher(&m_watcher);
    }
    void TearDown() override
    {
        m_pDoc->DetachWatcher(&m_watcher);
        m_pDoc->DetachView(&m_view);
        m_pDoc->OnCloseDocument();
        m_pDoc.reset();
        DocumentFixture::TearDown();
    }
    bool WaitForState(CWatchState::State nState)
    {
        return WaitUntil([&] { return m_pDoc->GetWatchState().GetState() == nState; });
    }

    CScriptedHttpServer m_server;
    CRecordingView m_view;
    CRecordingView m_watcher;
    std::unique_ptr<CVantorelDoc> m_pDoc;
};

TEST_F(WatchStateDocTest, FollowsTheOutcomesSendDisableAndPinging)
{
    // A watcher hears of the state at once when it comes.
    EXPECT_EQ(m_watcher.Count(WM_WATCH_STATE), 1);
    EXPECT_EQ(m_pDoc->GetWatchState().GetState(), CWatchState::STATE_NONE);
    EXPECT_EQ(m_pDoc->GetWatchState().m_strUrl, "");

    const std::string strHostPath = m_server.Url("/ok").substr(std::string("http://").size());
    Send(*m_pDoc, "http://someone:secret@" + strHostPath, "someone", "secret");
    EXPECT_EQ(m_pDoc->GetWatchState().m_strUrl, "http://" + strHostPath);
    Send(*m_pDoc, m_server.Url("/ok"));
    const std::time_t nBefore = std::time(nullptr);
    ASSERT_TRUE(WaitForState(CWatchState::STATE_UP));
    CWatchState watch = m_pDoc->GetWatchState();
    EXPECT_EQ(watch.m_strUrl, m_server.Url("/ok"));
    ASSERT_TRUE(watch.m_lastOutcome);
    EXPECT_EQ(watch.m_lastOutcome->m_nStatus, 200);
    EXPECT_EQ(watch.m_lastOutcome->m_nErrorCode, 0);
    EXPECT_EQ(watch.m_lastOutcome->m_strErrorName, "");
    EXPECT_GE(watch.m_lastOutcome->m_nTimeStamp, nBefore - 1);
    EXPECT_GE(watch.m_lastOutcome->m_nRetrievalMs, 0);
    EXPECT_EQ(watch.m_lastOutcome->m_nCertExpiry, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetWatchState().m_nSuccessCount == 1; }));
    EXPECT_EQ(m_pDoc->GetSuccessCount(), 1);

    // A failure: down with its error, the count kept, and the ping text once an echo answers.
    m_server.SetStatus(404);
    m_pDoc->GetUrlMonitor()->WakeUp();
    ASSERT_TRUE(WaitForState(CWatchState::STATE_DOWN));
    watch = m_pDoc->GetWatchState();
    EXPECT_EQ(watch.m_lastOutcome->m_nStatus, 404);
    EXPECT_EQ(watch.m_lastOutcome->m_nErrorCode, 404);
    EXPECT_EQ(watch.m_lastOutcome->m_strErrorName, "HTTP_STATUS_NOT_FOUND");
    EXPECT_EQ(watch.m_nSuccessCount, 1);
    ASSERT_TRUE(WaitUntil([&] { return !m_pDoc->GetWatchState().m_strPingText.empty(); }));
    EXPECT_EQ(m_pDoc->GetWatchState().m_strPingText, m_pDoc->GetPingText());

    // Back up: pinging ends, and its text goes from the state too.
    m_server.SetStatus(200);
    m_pDoc->GetUrlMonitor()->WakeUp();
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetWatchState().m_nSuccessCount == 2; }));
    watch = m_pDoc->GetWatchState();
    EXPECT_EQ(watch.GetState(), CWatchState::STATE_UP);
    EXPECT_EQ(watch.m_strPingText, "");

    // Disable and enable, each posted at once.
    int nPosts = m_watcher.Count(WM_WATCH_STATE);
    m_pDoc->SetDisabled(1);
    EXPECT_EQ(m_pDoc->GetWatchState().GetState(), CWatchState::STATE_DISABLED);
    EXPECT_GT(m_watcher.Count(WM_WATCH_STATE), nPosts);
    nPosts = m_watcher.Count(WM_WATCH_STATE);
    m_pDoc->SetDisabled(0);
    EXPECT_EQ(m_pDoc->GetWatchState().GetState(), CWatchState::STATE_UP);
    EXPECT_GT(m_watcher.Count(WM_WATCH_STATE), nPosts);

    // Send starts afresh: nothing known of the new address, the count back to 0.
    Send(*m_pDoc, m_server.Url("/other"));
    watch = m_pDoc->GetWatchState();
    EXPECT_EQ(watch.GetState(), CWatchState::STATE_NONE);
    EXPECT_EQ(watch.m_strUrl, m_server.Url("/other"));
    EXPECT_EQ(watch.m_nSuccessCount, 0);
    ASSERT_TRUE(WaitForState(CWatchState::STATE_UP));

    // The watcher got only its message, and the view none of it.
    const std::vector<uint32_t> messages = m_watcher.Messages();
    EXPECT_TRUE(std::all_of(messages.begin(), messages.end(),
                            [](uint32_t n) { return n == WM_WATCH_STATE; }));
    EXPECT_EQ(m_view.Count(WM_WATCH_STATE), 0);
    EXPECT_GE(m_view.Count(WM_URL_RESULT), 4);

    // Detached: nothing more.
    m_pDoc->DetachWatcher(&m_watcher);
    nPosts = m_watcher.Count(WM_WATCH_STATE);
    m_pDoc->SetDisabled(1);
    EXPECT_EQ(m_watcher.Count(WM_WATCH_STATE), nPosts);
}

} // namespace
