#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "core/VantorelDoc.h"
#include "probe/ProxySettings.h"
#include "tests/core/FakeSecretStore.h"
#include "tests/ui/UiFixture.h"
#include "ui/desktop/TrayIcon.h"

namespace
{

// The real document, frame and view with a scripted keyring, wired as the application wires
// them: a saved password being read when the window comes up.
class KeyringViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        m_server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content("hello", "text/html"); });
        m_server.Start();
        std::filesystem::create_directories(m_dir.File("Quorvex"));
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\nURL=" + m_server.Url("/ok") +
                                                 "\nUserName=someone\nSavePassword=1\n"
                                                 "StartPingFlag=1\n" +
                                                 MoreSettings());
        m_pDoc = std::make_unique<CVantorelDoc>(&m_notice, nullptr, &m_store);
        m_pFrame = std::make_unique<CMainFrame>();
        m_pView = new CVantorelView(m_pDoc.get(), m_sound, m_activator, m_notice);
        m_pFrame->SetView(m_pView);
        m_pView->OnInitialUpdate();
        m_pDoc->SetSecretsReadHandler([this] { m_pView->ShowSavedPassword(); });
        m_pFrame->setVisible(true);
        QApplication::processEvents();
    }
    void TearDown() override
    {
        CDialogRunner::SetDialogHandler({});
        if (m_pFrame)
            m_pFrame->close();
        m_pFrame.reset();
        m_pDoc.reset();
        m_server.Stop();
        unsetenv("XDG_CONFIG_HOME");
    }
    virtual std::string MoreSettings() { return {}; }
    QLineEdit* Edit(int nId) { return m_pFrame->findChild<QLineEdit*>(QString::number(nId)); }
    static void Settle(int nMs)
    {
        PumpUntil([] { return false; }, nMs);
    }

    CFetchTestDir m_dir;
    CFetchHttpServer m_server;
    CFakeSecretStore m_store;
    CRecordingNotice m_notice;
    CRecordingSound m_sound;
    CRecordingActivator m_activator;
    std::unique_ptr<CVantorelDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
    CVantorelView* m_pView = nullptr;
};

TEST_F(KeyringViewTest, SendWhileTheReadIsPendingWaitsAndTheAnswerFillsTheField)
{
    ASSERT_TRUE(m_pDoc->IsReadingSecrets());
    Edit(1000)->setText(QString::fromStdString(m_server.Url("/ok")));
    Edit(1009)->setText("someone");
    // Send with the password field still empty: the saved password is not replaced by nothing.
    m_pFrame->findChild<QPushButton*>("1007")->click();
    Settle(300);
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_EQ(m_store.Log(), std::vector<std::string>{"read Password"});

    ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::OK, "kr-pw"));
    EXPECT_EQ(Edit(1010)->text(), "kr-pw");
    ASSERT_TRUE(PumpUntil([&] { return m_server.RequestCount() > 0; }, 10000));
    EXPECT_EQ(m_server.Requests()[0].Header("Authorization"),
              "Basic c29tZW9uZTprci1wdw=="); // someone:kr-pw
}

TEST_F(KeyringViewTest, UnreadPasswordIsNamedInTheErrorTextAndNoCredentialsAreSent)
{
    ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::UNAVAILABLE, "", "locked"));
    ASSERT_TRUE(PumpUntil([&] { return m_server.RequestCount() > 0; }, 10000));
    EXPECT_FALSE(m_server.Requests()[0].Has("Authorization"));
    ASSERT_TRUE(PumpUntil([&] { return !Edit(1006)->text().isEmpty(); }, 10000));
    EXPECT_EQ(Edit(1006)->text(), "The saved password could not be read (locked)");
    // The tray tells it too, from the document's watch state (no bus: none launched).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir.File("no-bus")).c_str(), 1);
    CTrayIcon tray(m_pFrame.get());
    tray.SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return tray.ToolTip().contains("could not be read"); }, 10000));
    EXPECT_TRUE(tray.ToolTip().endsWith("\nThe saved password could not be read (locked)"))
        << tray.ToolTip().toStdString();

    // Until a password is entered: then it is sent, and the form no longer says it.
    Edit(1010)->setText("typed-pw");
    m_pFrame->findChild<QPushButton*>("1007")->click();
    ASSERT_TRUE(PumpUntil([&] { return m_server.Requests().back().Has("Authorization"); }, 10000));
    EXPECT_EQ(m_server.Requests().back().Header("Authorization"),
              "Basic c29tZW9uZTp0eXBlZC1wdw=="); // someone:typed-pw
    ASSERT_TRUE(PumpUntil([&] { return Edit(1002)->text() == "200"; }, 10000));
    EXPECT_EQ(Edit(1006)->text(), "");
    ASSERT_TRUE(PumpUntil([&] { return !tray.ToolTip().contains("could not be read"); }, 10000));
}

TEST_F(KeyringViewTest, ProxyDialogOkWritesTheNewProxyPasswordAtOnce)
{
    ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::NOT_FOUND));
    CDialogRunner::SetDialogHandler(
        [](QDialog& dlg)
        {
            dlg.show();
            dlg.findChild<QLineEdit*>("1008")->setText("proxy-pw");
            dlg.findChild<QCheckBox*>("1009")->setChecked(true);
            dlg.findChild<QPushButton*>("1")->click();
            return dlg.result();
        });
    m_pFrame->Action(CMainFrame::ID_NETWORK_PROXY)->trigger();
    EXPECT_EQ(m_store.Log(),
              (std::vector<std::string>{"read Password", "write ProxyPassword=proxy-pw"}));
}

class KeyringProxyTest : public KeyringViewTest
{
protected:
    std::string MoreSettings() override { return "ProxySavePasswordFlag=1\n"; }
};

TEST_F(KeyringProxyTest, ProxyPasswordReadWhileTheDialogIsOpenIsKeptByItsOk)
{
    ASSERT_TRUE(m_store.Answer("read Password", CSecretStore::NOT_FOUND));
    CDialogRunner::SetDialogHandler(
        [this](QDialog& dlg)
        {
            dlg.show();
            EXPECT_EQ(dlg.findChild<QLineEdit*>("1008")->text(), "");
            EXPECT_TRUE(m_store.Answer("read ProxyPassword", CSecretStore::OK, "kr-proxy"));
            dlg.findChild<QLineEdit*>("1006")->setText("127.0.0.1:3128");
            dlg.findChild<QPushButton*>("1")->click();
            return dlg.result();
        });
    m_pFrame->Action(CMainFrame::ID_NETWORK_PROXY)->trigger();
    CProxySettings proxy;
    m_pDoc->GetUrlMonitor()->GetProxySettings(proxy);
    EXPECT_EQ(proxy.m_strProxy, "127.0.0.1:3128");
    EXPECT_EQ(proxy.m_strProxyPassword, "kr-proxy");
    EXPECT_EQ(m_store.Log(), (std::vector<std::string>{"read Password", "read ProxyPassword"}));
}

} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
