#include "tests/ui/UiFixture.h"

#include <QTest>
#include <QWindow>

#include "tests/support/ScriptedHttpServer.h"
#include "tests/ui/HistoryFakes.h"
#include "ui/history/HistoryWindow.h"

namespace
{
// The real frame and view over a server whose status the test sets; the URL monitor fetches
// only when the test wakes it, and all four alerts are on.
class AlertsTest : public CUiFixture
{
protected:
    std::string Settings() override
    {
        return "URLPingInterval=3600\nSoundAlertSuccessFlag=1\nFullAlertSuccessFlag=1\n";
    }

    void SetUp() override
    {
        CUiFixture::SetUp();
        m_pView->installEventFilter(&m_counter);
    }

    // Sends the server's address and waits until its first outcome, answered with nStatus, is
    // on the form.
    void SendScripted(int nStatus)
    {
        m_scripted.SetStatus(nStatus);
        const int nShown = m_counter.m_nUrl;
        Send(m_scripted.Url("/"));
        ASSERT_TRUE(
            WaitFor([&] { return m_counter.m_nUrl > nShown && Text(1002).toInt() == nStatus; }))
            << Text(1002).toStdString();
        Settled();
    }

    // One more fetch, answered with nStatus, on the form.
    void Fetch(int nStatus)
    {
        m_scripted.SetStatus(nStatus);
        const int nRequests = m_scripted.Requests();
        const int nShown = m_counter.m_nUrl;
        m_pDoc->GetUrlMonitor()->WakeUp();
        ASSERT_TRUE(
            WaitFor([&] { return m_scripted.Requests() > nRequests && m_counter.m_nUrl > nShown; }))
            << "no outcome of status " << nStatus;
        Settled();
        ASSERT_EQ(Text(1002).toInt(), nStatus);
    }

    // A message taken within the view's refresh gap is shown at the gap's end.
    static void Settled() { Settle(80); }

    void ResetCounts()
    {
        m_sound.m_arrPlayed.clear();
        m_activator.m_nRestores = 0;
    }

    // Two failed fetches while pOther, a window of the program, is the active one: the sounds
    // play, the main window is not asked to take the focus, and pOther keeps it.
    void ExpectTheFocusStaysWith(QWidget* pOther)
    {
        pOther->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return pOther->isActiveWindow(); }, 2000));
        ResetCounts();
        Fetch(500);
        Fetch(500);
        EXPECT_EQ(m_activator.m_nRestores, 0);
        EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), 2);
        EXPECT_TRUE(pOther->isActiveWindow());
        EXPECT_EQ(QApplication::activeWindow(), pOther);
    }

    CScriptedHttpServer m_scripted;
    CMessageCounter m_counter;
};

// The switch is set through the Desktop dialog; off, only a change of IsUp alerts, and the first
// outcome after a Send is a change.
TEST_F(AlertsTest, RepeatSwitchDecidesWhetherEveryFetchOrOnlyAChangeAlerts)
{
    struct CRun
    {
        bool bRepeat;
        int nRestores;
        int nWarnings;
        int nInformations;
    };
    // Outcomes: Send 500, 500, 200, 200, 500, Send 500 again.
    const CRun runs[] = {
        {true, 6, 4, 2},
        {false, 4, 3, 1},
    };
    QAction* pDesktop = m_pFrame->Action(CMainFrame::ID_OPTIONS_DESKTOP);
    ASSERT_NE(pDesktop, nullptr);
    for (const CRun& run : runs)
    {
        SCOPED_TRACE(run.bRepeat ? "repeat on" : "repeat off");
        bool bShownAsStored = false;
        CDialogRunner::SetDialogHandler(
            [&](QDialog& dlg)
            {
                dlg.show();
                auto* pBox = dlg.findChild<QCheckBox*>(QStringLiteral("1004"));
                if (!pBox)
                    return int(QDialog::Rejected);
                EXPECT_EQ(pBox->text(), QStringLiteral("&Repeat alerts on every fetch"));
                bShownAsStored =
                    pBox->isChecked() == (m_pDoc->GetDesktopSettings().m_bRepeatAlerts != 0);
                pBox->setChecked(run.bRepeat);
                dlg.findChild<QPushButton*>("1")->click();
                return dlg.result();
            });
        pDesktop->trigger();
        CDialogRunner::SetDialogHandler({});
        EXPECT_TRUE(bShownAsStored);
        ASSERT_EQ(m_pDoc->GetDesktopSettings().m_bRepeatAlerts, run.bRepeat ? 1 : 0);
        m_pFrame->activateWindow();
        WaitFor([&] { return m_pFrame->isActiveWindow(); }, 2000);

        ResetCounts();
        SendScripted(500);
        for (int nStatus : {500, 200, 200, 500})
            Fetch(nStatus);
        SendScripted(500);
        EXPECT_EQ(m_activator.m_nRestores, run.nRestores);
        EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), run.nWarnings);
        EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_INFORMATION), run.nInformations);
    }
}

TEST_F(AlertsTest, FullAlertLeavesTheFocusWithAnActiveHistoryWindow)
{
    SendScripted(200);
    m_pFrame->SetHistory(std::make_shared<CScriptedHistory>());
    m_pFrame->OnHistory();
    QPointer<CHistoryWindow> pHistory = m_pFrame->HistoryWindow();
    ASSERT_NE(pHistory, nullptr);
    ExpectTheFocusStaysWith(pHistory);
}

TEST_F(AlertsTest, FullAlertLeavesTheFocusWithAnOpenDialog)
{
    SendScripted(200);
    bool bRan = false;
    CDialogRunner::SetDialogHandler(
        [&](QDialog& dlg)
        {
            bRan = true;
            dlg.setWindowModality(Qt::ApplicationModal);
            dlg.show();
            ExpectTheFocusStaysWith(&dlg);
            EXPECT_EQ(QApplication::activeModalWidget(), &dlg);
            dlg.reject();
            return dlg.result();
        });
    m_pFrame->Action(CMainFrame::ID_OPTIONS_OPTIONS)->trigger();
    CDialogRunner::SetDialogHandler({});
    EXPECT_TRUE(bRan);
}

// A window that is none of the program's widgets, as another program's window is to it: the
// full alert takes the focus as before.
TEST_F(AlertsTest, FullAlertTakesTheFocusFromAWindowOutsideTheProgramsWidgets)
{
    SendScripted(200);
    QWindow other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(WaitFor([&] { return QGuiApplication::focusWindow() == &other; }, 2000));
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    ResetCounts();
    Fetch(500);
    EXPECT_EQ(m_activator.m_nRestores, 1);
    EXPECT_EQ(m_sound.Count(CSoundPlayer::SOUND_WARNING), 1);
    EXPECT_TRUE(WaitFor([&] { return m_pFrame->isActiveWindow(); }, 2000));
}

// Enter (or the keypad's Enter) in each of the three fields sends, and the results show at
// once, as after a click on Send.
TEST_F(AlertsTest, EnterInTheAddressOrCredentialFieldsPressesSend)
{
    struct CCase
    {
        int nField;
        Qt::Key nKey;
    };
    const CCase cases[] = {{1000, Qt::Key_Return}, {1009, Qt::Key_Enter}, {1010, Qt::Key_Return}};
    m_pView->m_bFirstUrlFocus = 0;
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.nField);
        const std::string strPath = "/enter-" + std::to_string(c.nField);
        Edit(1000)->setText(QString::fromStdString(m_scripted.Url(strPath)));
        Edit(1009)->setText(QStringLiteral("user-") + QString::number(c.nField));
        Edit(c.nField)->setFocus();
        ASSERT_TRUE(WaitFor([&] { return Edit(c.nField)->hasFocus(); }, 2000));
        QTest::keyClick(Edit(c.nField), c.nKey);
        EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(1007));
        std::string strUrl, strUserName, strPassword;
        m_pDoc->GetTarget(strUrl, strUserName, strPassword);
        EXPECT_EQ(strUrl, m_scripted.Url(strPath));
        EXPECT_EQ(strUserName, "user-" + std::to_string(c.nField));
        ASSERT_TRUE(WaitFor([&] { return Text(1002) == "200"; })) << Text(1002).toStdString();
        const std::vector<std::string> paths = m_scripted.Paths();
        EXPECT_NE(std::find(paths.begin(), paths.end(), strPath), paths.end());
    }
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
