#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "core/CertificateWarning.h"
#include "core/VantorelDoc.h"
#include "platform/NotificationService.h"
#include "tests/support/FetchTestDir.h"
#include "tests/ui/EventLoopWait.h"
#include "ui/desktop/DesktopNotifier.h"

namespace
{
constexpr int64_t kDay = CCertificateWarning::kDaySeconds;

// A notification service that writes down what it is asked, and whose actions the test invokes.
class CScriptedService : public CNotificationService
{
public:
    explicit CScriptedService(std::vector<std::string>& calls) : m_calls(calls) {}
    void Show(const std::string& strSummary, const std::string& strBody, Urgency nUrgency,
              bool bHistory) override
    {
        m_calls.push_back("show " + std::to_string(nUrgency) + (bHistory ? "h " : " ") +
                          strSummary + (strBody.empty() ? "" : "|" + strBody.substr(0, 3)));
    }
    void Close() override { m_calls.push_back("close"); }
    void CloseAndWait() override { m_calls.push_back("close and wait"); }
    void SetActionHandler(CActionHandler fnHandler) override { m_fnAction = std::move(fnHandler); }
    void Invoke(const std::string& strAction) { m_fnAction(strAction); }

private:
    std::vector<std::string>& m_calls;
    CActionHandler m_fnAction;
};

// The notifier over a document of its own (no address, so nothing is fetched), with both
// bubbles' services scripted.
class DesktopNotifierBubbleTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        m_pDoc = std::make_unique<CVantorelDoc>();
        auto pState = std::make_unique<CScriptedService>(m_state);
        auto pCert = std::make_unique<CScriptedService>(m_cert);
        m_pStateService = pState.get();
        m_pCertService = pCert.get();
        m_pNotifier = std::make_unique<CDesktopNotifier>(CDesktopNotifier::CSend(), nullptr, 0,
                                                         std::move(pState), std::move(pCert));
        m_pNotifier->SetDocument(m_pDoc.get());
        Settle();
        m_state.clear();
        m_cert.clear();
    }
    void TearDown() override
    {
        m_pNotifier.reset();
        m_pDoc.reset();
        unsetenv("XDG_CONFIG_HOME");
    }

    // One outcome of https://watched.test/ at nTime s: 'u' up, 'e' down; nCertExpiry 0: none.
    void Feed(char cKind, int64_t nTime, int64_t nCertExpiry = 0)
    {
        CHttpResult result;
        result.m_strUrl = "https://watched.test/";
        result.m_nStatus = cKind == 'u' ? 200 : 503;
        result.m_nCertExpiry = nCertExpiry;
        m_pNotifier->OnOutcome(CUrlOutcome(result, 0, std::string(), nTime * 1000));
        Settle();
    }
    static void Settle()
    {
        PumpUntil([] { return false; }, 30);
    }
    void SetNotifications(bool bOn)
    {
        CDesktopSettings settings = m_pDoc->GetDesktopSettings();
        settings.m_bNotifications = bOn ? 1 : 0;
        m_pDoc->SetDesktopSettings(settings);
        m_pNotifier->OnDesktopSettingsChanged();
        Settle();
    }
    static std::string Joined(const std::vector<std::string>& calls)
    {
        std::string strText;
        for (const std::string& strCall : calls)
            strText += "[" + strCall + "]";
        return strText;
    }

    CFetchTestDir m_dir;
    std::unique_ptr<CVantorelDoc> m_pDoc;
    std::vector<std::string> m_state;
    std::vector<std::string> m_cert;
    CScriptedService* m_pStateService = nullptr;
    CScriptedService* m_pCertService = nullptr;
    std::unique_ptr<CDesktopNotifier> m_pNotifier;
};

// Each change goes to the one state bubble (the service replaces what it showed), and it is
// withdrawn on Disable, on the switch going off and at the end.
TEST_F(DesktopNotifierBubbleTest, TheStateBubbleIsReplacedAndWithdrawn)
{
    int64_t nTime = 1000;
    Feed('u', ++nTime);
    Feed('e', ++nTime);
    Feed('e', ++nTime);
    Feed('u', ++nTime);
    EXPECT_EQ(Joined(m_state), "[show 2h Vantorel: watched.test is down|HTT]"
                               "[show 1h watched.test is up again after 2 s|at ]");
    EXPECT_TRUE(m_cert.empty()) << Joined(m_cert);

    const struct
    {
        const char* pszName;
        void (*fnSilence)(DesktopNotifierBubbleTest&, bool);
    } cases[] = {
        {"disabled",
         [](DesktopNotifierBubbleTest& test, bool bOn)
         {
             test.m_pDoc->SetDisabled(bOn ? 1 : 0);
             Settle();
         }},
        {"switched off",
         [](DesktopNotifierBubbleTest& test, bool bOn) { test.SetNotifications(!bOn); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        Feed('e', ++nTime);
        m_state.clear();
        m_cert.clear();
        c.fnSilence(*this, true);
        ASSERT_FALSE(m_state.empty());
        EXPECT_EQ(m_state.back(), "close");
        ASSERT_FALSE(m_cert.empty());
        EXPECT_EQ(m_cert.back(), "close");
        // Nothing is shown while silenced.
        m_state.clear();
        Feed('u', ++nTime);
        Feed('e', ++nTime);
        EXPECT_EQ(Joined(m_state).find("show"), std::string::npos) << Joined(m_state);
        c.fnSilence(*this, false);
        Feed('u', ++nTime);
    }
    m_state.clear();
    m_cert.clear();
    m_pNotifier->CloseAll();
    EXPECT_EQ(Joined(m_state), "[close and wait]");
    EXPECT_EQ(Joined(m_cert), "[close and wait]");
}

TEST_F(DesktopNotifierBubbleTest, CertificateWarningsComeOnceADayInTheirOwnBubble)
{
    const int64_t nStart = 1798977600;
    const int64_t nEnd = nStart + 9 * kDay + 3600;
    const std::string strShown = "show 1h Certificate of watched.test ends in 9 days, on " +
                                 CCertificateWarning::DateText(nEnd);
    Feed('u', nStart, nEnd);
    Feed('u', nStart + 60, nEnd);
    Feed('e', nStart + 120, 0);
    EXPECT_EQ(Joined(m_cert), "[" + strShown + "]");
    // The state bubble says only that it went down.
    ASSERT_EQ(m_state.size(), 1u) << Joined(m_state);
    EXPECT_EQ(m_state[0].find("Certificate"), std::string::npos);
    m_cert.clear();
    Feed('u', nStart + kDay - 1, nEnd);
    EXPECT_TRUE(m_cert.empty()) << Joined(m_cert);
    Feed('u', nStart + kDay, nEnd);
    ASSERT_EQ(m_cert.size(), 1u) << Joined(m_cert);
    EXPECT_NE(m_cert[0].find("ends in 8 days"), std::string::npos) << m_cert[0];

    // Switched off: withdrawn, and none shown; on again, shown at the next outcome.
    m_cert.clear();
    SetNotifications(false);
    Feed('u', nStart + 2 * kDay, nEnd);
    EXPECT_EQ(Joined(m_cert), "[close]");
    SetNotifications(true);
    Feed('u', nStart + 2 * kDay + 60, nEnd);
    EXPECT_EQ(Joined(m_cert), "[close][show 1h Certificate of watched.test ends in 7 days, on " +
                                  CCertificateWarning::DateText(nEnd) + "]");

    // Ended: urgent. A new target (Send) starts afresh.
    m_cert.clear();
    m_pNotifier->Restart();
    Feed('u', nEnd + 60, nEnd);
    EXPECT_EQ(Joined(m_cert), "[show 2h Certificate of watched.test ended on " +
                                  CCertificateWarning::DateText(nEnd) + "]");

    // The warning days are the [History] setting.
    m_cert.clear();
    m_pNotifier->Restart();
    m_pNotifier->SetCertificateWarningDays(5);
    Feed('u', nStart, nEnd);
    EXPECT_TRUE(m_cert.empty()) << Joined(m_cert);
}

TEST_F(DesktopNotifierBubbleTest, ActionsAskForTheWindowOrTheHistory)
{
    std::string strAsked;
    QObject::connect(m_pNotifier.get(), &CDesktopNotifier::ShowWindowWanted,
                     [&] { strAsked += "W"; });
    QObject::connect(m_pNotifier.get(), &CDesktopNotifier::HistoryWanted, [&] { strAsked += "H"; });
    for (CScriptedService* pService : {m_pStateService, m_pCertService})
    {
        pService->Invoke(CNotificationService::kActionDefault);
        pService->Invoke(CNotificationService::kActionHistory);
        pService->Invoke("something else");
    }
    EXPECT_EQ(strAsked, "WHWH");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
