#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "core/OutcomeSink.h"
#include "core/StateChangeTracker.h"
#include "probe/Base64.h"
#include "tests/ui/UiFixture.h"
#include "ui/desktop/TrayIcon.h"

namespace
{
std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the notifications would say: each outcome through the tracker they use, with the URL
// of the outcome that made the change.
class CRecordingChanges final : public COutcomeSink
{
public:
    void OnOutcome(const CUrlOutcome& outcome) override
    {
        std::optional<CStateChange> change = m_tracker.Feed(outcome);
        if (!change)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_arrChanges.emplace_back(outcome.Url(), *change);
    }
    void Restart() { m_tracker.Restart(); }
    std::optional<CStateChange> ChangeOf(const std::string& strUrl)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [strChangeUrl, change] : m_arrChanges)
        {
            if (strChangeUrl == strUrl)
                return change;
        }
        return std::nullopt;
    }

private:
    CStateChangeTracker m_tracker;
    std::mutex m_lock;
    std::vector<std::pair<std::string, CStateChange>> m_arrChanges;
};

// An address typed with credentials, and what each place that shows or keeps it gets.
// "{port}" stands for the loopback server's port.
struct AddressCase
{
    const char* pszTyped;
    const char* pszUserBefore;
    const char* pszPasswordBefore;
    const char* pszUrlAfter; // the URL field, the saved URL and the tray's address
    const char* pszUser;
    const char* pszPassword;
};

const AddressCase kAddressCases[] = {
    // Without credentials in the address the fields are sent as they are.
    {"http://127.0.0.1:{port}/down", "dave", "Zq9d", "http://127.0.0.1:{port}/down", "dave",
     "Zq9d"},
    {"http://alice:Zq9pw@127.0.0.1:{port}/down", "", "", "http://127.0.0.1:{port}/down", "alice",
     "Zq9pw"},
    // A '/' in the password, as typed and percent-encoded.
    {"http://alice:Zq9/x@127.0.0.1:{port}/down", "", "", "http://127.0.0.1:{port}/down", "alice",
     "Zq9/x"},
    {"http://al%69ce:Zq9%2Fy%40@127.0.0.1:{port}/down", "", "", "http://127.0.0.1:{port}/down",
     "alice", "Zq9/y@"},
    // The address's credentials replace the fields'; a user alone keeps the password.
    {"HTTP://bob:Zq9b@127.0.0.1:{port}/down", "carol", "Zq9c", "HTTP://127.0.0.1:{port}/down",
     "bob", "Zq9b"},
    {"http://bob@127.0.0.1:{port}/down", "carol", "Zq9c", "http://127.0.0.1:{port}/down", "bob",
     "Zq9c"},
    // No scheme: taken as http. The last row: the settings file keeps its address.
    {"alice:Zq9pw@127.0.0.1:{port}/down", "", "", "127.0.0.1:{port}/down", "alice", "Zq9pw"},
};

class ViewAddressTest : public CUiFixture
{
protected:
    void SetUp() override
    {
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir.File("no-bus")).c_str(), 1);
        // The log is written in the working folder.
        char szCwd[4096] = "";
        ASSERT_NE(::getcwd(szCwd, sizeof szCwd), nullptr);
        m_strOldCwd = szCwd;
        ASSERT_EQ(::chdir(m_dir.Path().c_str()), 0);
        m_server.Server().Get("/down",
                              [](const httplib::Request&, httplib::Response& res)
                              {
                                  res.status = 500;
                                  res.set_content("down", "text/html");
                              });
        CUiFixture::SetUp();
        int32_t bStartMinimized, bStartPing, nUrlInterval, nIcmpInterval, bLogSuccess, bLogError,
            bSavePassword;
        m_pDoc->GetOptions(bStartMinimized, bStartPing, nUrlInterval, nIcmpInterval, bLogSuccess,
                           bLogError, bSavePassword);
        m_pDoc->SetOptions(bStartMinimized, bStartPing, nUrlInterval, nIcmpInterval, 1, 1,
                           bSavePassword);
        m_pDoc->SetOutcomeSink(&m_changes);
        m_pTray = std::make_unique<CTrayIcon>(m_pFrame.get());
    }
    void TearDown() override
    {
        m_pTray.reset();
        if (m_pDoc)
            m_pDoc->SetOutcomeSink(nullptr);
        CUiFixture::TearDown();
        if (!m_strOldCwd.empty())
        {
            EXPECT_EQ(::chdir(m_strOldCwd.c_str()), 0);
        }
    }
    std::string WithPort(std::string strText) const
    {
        const std::string strMark = "{port}";
        const size_t nAt = strText.find(strMark);
        if (nAt != std::string::npos)
            strText.replace(nAt, strMark.size(), std::to_string(m_server.Port()));
        return strText;
    }

    CRecordingChanges m_changes;
    std::unique_ptr<CTrayIcon> m_pTray;
    std::string m_strOldCwd;
};

TEST_F(ViewAddressTest, CredentialsInTheAddressMoveIntoTheFieldsAndAreShownNowhere)
{
    std::vector<std::string> arrPasswords;
    for (const AddressCase& c : kAddressCases)
    {
        SCOPED_TRACE(c.pszTyped);
        const std::string strUrlAfter = WithPort(c.pszUrlAfter);
        arrPasswords.push_back(c.pszPassword);
        m_changes.Restart();
        Edit(1009)->setText(QString::fromUtf8(c.pszUserBefore));
        Edit(1010)->setText(QString::fromUtf8(c.pszPasswordBefore));
        const size_t nRequestsBefore = m_server.RequestCount();
        SendAndWait(WithPort(c.pszTyped), "500");

        // The fields after Send, and what the document keeps.
        EXPECT_EQ(Text(1000).toStdString(), strUrlAfter);
        EXPECT_EQ(Text(1009).toStdString(), c.pszUser);
        EXPECT_EQ(Text(1010).toStdString(), c.pszPassword);
        std::string strUrl, strUser, strPassword;
        m_pDoc->GetTarget(strUrl, strUser, strPassword);
        EXPECT_EQ(strUrl, strUrlAfter);
        EXPECT_EQ(strUser, c.pszUser);
        EXPECT_EQ(strPassword, c.pszPassword);

        // The request carries the moved credentials.
        const std::vector<CFetchHttpServer::CRequest> requests = m_server.Requests();
        ASSERT_GT(requests.size(), nRequestsBefore);
        EXPECT_EQ(requests.back().strPath, "/down");
        EXPECT_EQ(requests.back().Header("Authorization"),
                  "Basic " + EncodeBase64(std::string(c.pszUser) + ":" + c.pszPassword));

        // What the settings file would keep of it now.
        ASSERT_EQ(m_pDoc->SaveSettings(), 1);
        const std::string strSaved = ReadFile(m_dir.File("Quorvex/Vantorel.conf"));
        EXPECT_NE(strSaved.find("\nURL=" + strUrlAfter + "\n"), std::string::npos) << strSaved;
        EXPECT_NE(strSaved.find("\nUserName=" + std::string(c.pszUser) + "\n"), std::string::npos)
            << strSaved;
        EXPECT_EQ(strSaved.find("Zq9"), std::string::npos) << strSaved;

        // The tray's address, and the tooltip made from it.
        EXPECT_EQ(m_pDoc->GetWatchState().m_strUrl, strUrlAfter);
        m_pTray->Update();
        const std::string strTip = m_pTray->ToolTip().toStdString();
        EXPECT_NE(strTip.find(strUrlAfter), std::string::npos) << strTip;

        // The notification names the host, as the outcome's URL does.
        const std::string strOutcomeUrl = "http://127.0.0.1/down";
        ASSERT_TRUE(WaitFor([&] { return m_changes.ChangeOf(strOutcomeUrl).has_value(); }));
        const CStateChange change = *m_changes.ChangeOf(strOutcomeUrl);
        EXPECT_EQ(change.Summary(), "Vantorel: 127.0.0.1 is down");

        // The log's line of this outcome.
        ASSERT_TRUE(WaitFor(
            [&] {
                return ReadFile(m_dir.File("vantorel.log")).find(strOutcomeUrl) !=
                       std::string::npos;
            }));
        for (const std::string& strShown :
             {strTip, change.Summary(), change.Body(), ReadFile(m_dir.File("vantorel.log"))})
            EXPECT_EQ(strShown.find("Zq9"), std::string::npos) << strShown;
    }

    // At exit the settings file keeps the last address as the field shows it, and no password
    // in the clear.
    m_pTray.reset();
    m_pDoc->SetOutcomeSink(nullptr);
    m_pFrame->close();
    const std::string strSettings = ReadFile(m_dir.File("Quorvex/Vantorel.conf"));
    EXPECT_NE(
        strSettings.find(
            "URL=" + WithPort(kAddressCases[std::size(kAddressCases) - 1].pszUrlAfter) + "\n"),
        std::string::npos)
        << strSettings;
    EXPECT_EQ(strSettings.find("Zq9"), std::string::npos) << strSettings;
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
