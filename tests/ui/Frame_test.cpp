#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "core/MonitorMessages.h"
#include "icmp/IcmpMonitor.h"
#include "probe/ProxySettings.h"
#include "probe/SessionParameters.h"
#include "tests/ui/UiFixture.h"

namespace
{
class FrameTest : public CUiFixture
{
protected:
    QAction* Action(int nId) { return m_pFrame->Action(nId); }
    QMenu* MenuOf(int nId) { return qobject_cast<QMenu*>(Action(nId)->parent()); }
    void OpenMenuOf(int nId) { emit MenuOf(nId)->aboutToShow(); }
    void Key(Qt::Key nKey, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QWidget* pTarget = QApplication::focusWidget() ? QApplication::focusWidget() : m_pView;
        QTest::keyClick(pTarget, nKey, modifiers);
        QApplication::processEvents();
    }

    // Answers every dialog with fnAnswer; counts the runs.
    void Answer(std::function<void(QDialog&)> fnAnswer)
    {
        CDialogRunner::SetDialogHandler(
            [this, fnAnswer](QDialog& dlg)
            {
                ++m_nDialogs;
                dlg.show();
                fnAnswer(dlg);
                return dlg.result();
            });
    }
    static void Ok(QDialog& dlg) { dlg.findChild<QPushButton*>("1")->click(); }
    static void Cancel(QDialog& dlg) { dlg.findChild<QPushButton*>("2")->click(); }
    static QLineEdit* Field(QDialog& dlg, int nId)
    {
        return dlg.findChild<QLineEdit*>(QString::number(nId));
    }

    int m_nDialogs = 0;
};

TEST_F(FrameTest, CaptionMenuTextsAndNoBars)
{
    EXPECT_EQ(m_pFrame->windowTitle(), "Vantorel");
    EXPECT_TRUE(m_pFrame->findChildren<QToolBar*>().isEmpty());
    EXPECT_EQ(m_pFrame->findChild<QStatusBar*>(), nullptr);
    QStringList menus;
    for (QAction* pAction : m_pFrame->menuBar()->actions())
        menus << pAction->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Options", "Network", "&Help"}));
    struct
    {
        int nId;
        const char* pszText;
        bool bEnabled;
    } items[] = {
        {57600, "&New\tCtrl+N", false},
        {57601, "&Open...\tCtrl+O", false},
        {57603, "&Save\tCtrl+S", false},
        {57604, "Save &As...", false},
        {57616, "Recent File", false},
        {57665, "E&xit", true},
        {32775, "&Options\tCtrl+T", true},
        {32776, "&Full Alert on Success\tCtrl+F", true},
        {32777, "&Sound Alert on Success\tCtrl+L", true},
        {32772, "Full &Alert on Error\tCtrl+A", true},
        {32778, "Sound Alert on &Error\tCtrl+E", true},
        {32781, "&Disable\tCtrl+D", true},
        {32771, "&Proxy\tCtrl+P", true},
        {32773, "&Network Config\tCtrl+W", true},
        {32779, "&User Agent\tCtrl+U", true},
        {57664, "&About Vantorel...", true},
    };
    for (const auto& item : items)
    {
        ASSERT_NE(Action(item.nId), nullptr) << item.nId;
        EXPECT_EQ(Action(item.nId)->text(), item.pszText);
        EXPECT_EQ(Action(item.nId)->isEnabled(), item.bEnabled) << item.nId;
    }
}

TEST_F(FrameTest, CheckMarksFollowTheDocumentAndTheKeysToggleIt)
{
    struct
    {
        int nId;
        Qt::Key nKey;
        int32_t (CVantorelDoc::*pfnIs)();
        void (CVantorelDoc::*pfnToggle)();
    } toggles[] = {
        {32776, Qt::Key_F, &CVantorelDoc::IsFullAlertOnSuccess,
         &CVantorelDoc::ToggleFullAlertOnSuccess},
        {32777, Qt::Key_L, &CVantorelDoc::IsSoundAlertOnSuccess,
         &CVantorelDoc::ToggleSoundAlertOnSuccess},
        {32772, Qt::Key_A, &CVantorelDoc::IsFullAlertOnError,
         &CVantorelDoc::ToggleFullAlertOnError},
        {32778, Qt::Key_E, &CVantorelDoc::IsSoundAlertOnError,
         &CVantorelDoc::ToggleSoundAlertOnError},
    };
    for (const auto& t : toggles)
    {
        for (int nRound = 0; nRound < 2; ++nRound)
        {
            (m_pDoc.get()->*t.pfnToggle)();
            OpenMenuOf(t.nId);
            EXPECT_EQ(Action(t.nId)->isChecked(), (m_pDoc.get()->*t.pfnIs)() != 0) << t.nId;
        }
        const int32_t bBefore = (m_pDoc.get()->*t.pfnIs)();
        Child<QPushButton>(1007)->setFocus();
        Key(t.nKey);
        EXPECT_EQ((m_pDoc.get()->*t.pfnIs)(), bBefore ? 0 : 1) << t.nId;
        OpenMenuOf(t.nId);
        EXPECT_EQ(Action(t.nId)->isChecked(), bBefore == 0) << t.nId;
    }
    // The Disable mark, also when the box changed the flag.
    m_pDoc->SetDisabled(1);
    OpenMenuOf(32781);
    EXPECT_TRUE(Action(32781)->isChecked());
    m_pDoc->SetDisabled(0);
    OpenMenuOf(32781);
    EXPECT_FALSE(Action(32781)->isChecked());
}

TEST_F(FrameTest, NewOpenAndSaveKeysDoNothing)
{
    int nTriggered = 0;
    for (int nId : {57600, 57601, 57603, 57604, 57616})
        QObject::connect(Action(nId), &QAction::triggered, [&] { ++nTriggered; });
    Answer([](QDialog& dlg) { dlg.reject(); });
    const int32_t flags[] = {m_pDoc->IsFullAlertOnError(), m_pDoc->IsSoundAlertOnError(),
                             m_pDoc->IsDisabled()};
    for (QWidget* pFocus : std::initializer_list<QWidget*>{Child<QPushButton>(1007), Edit(1000)})
    {
        pFocus->setFocus();
        for (Qt::Key nKey : {Qt::Key_N, Qt::Key_O, Qt::Key_S})
            Key(nKey);
    }
    OpenMenuOf(57600);
    for (int nId : {57600, 57601, 57603, 57604, 57616})
        EXPECT_FALSE(Action(nId)->isEnabled()) << nId;
    EXPECT_EQ(nTriggered, 0);
    EXPECT_EQ(m_nDialogs, 0);
    EXPECT_TRUE(m_pFrame->isVisible());
    EXPECT_EQ(m_pDoc->IsFullAlertOnError(), flags[0]);
    EXPECT_EQ(m_pDoc->IsSoundAlertOnError(), flags[1]);
    EXPECT_EQ(m_pDoc->IsDisabled(), flags[2]);
}

TEST_F(FrameTest, DisableKeyMinimisesWithoutAlertAndReenablingAlertsAgain)
{
    SendAndWait(m_server.Url("/missing"), "404");
    Settle(100);
    m_sound.m_arrPlayed.clear();
    m_activator.m_nRestores = 0;
    Child<QPushButton>(1007)->setFocus();

    Key(Qt::Key_D);
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    EXPECT_TRUE(m_pFrame->isMinimized());
    ASSERT_TRUE(WaitFor([&] { return Child<QCheckBox>(1011)->isChecked(); }, 2000));
    OpenMenuOf(32781);
    EXPECT_TRUE(Action(32781)->isChecked());
    Settle(100);
    EXPECT_TRUE(m_sound.m_arrPlayed.empty());
    EXPECT_EQ(m_activator.m_nRestores, 0);

    // Back on: the last outcome (an error) alerts again and restores the window.
    Action(32781)->trigger();
    EXPECT_EQ(m_pDoc->IsDisabled(), 0);
    ASSERT_TRUE(WaitFor([&] { return m_sound.Count(CSoundPlayer::SOUND_WARNING) == 1; }, 2000));
    EXPECT_EQ(m_activator.m_nRestores, 1);
    EXPECT_FALSE(m_pFrame->isMinimized());
    EXPECT_FALSE(Child<QCheckBox>(1011)->isChecked());
}

TEST_F(FrameTest, DisableBoxShowsTheCommandAtOnceAlsoWhileAnEditHasTheFocus)
{
    // In an edit, results are held back, so only the command itself can set the box.
    Edit(1000)->setFocus();
    ASSERT_EQ(m_pView->m_bRefresh, 0);
    Key(Qt::Key_D);
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());
    m_pFrame->showNormal();
    Edit(1000)->setFocus();
    Settle(100);
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());

    // From the menu, which leaves the focus where it is.
    Action(32781)->trigger();
    EXPECT_EQ(m_pDoc->IsDisabled(), 0);
    EXPECT_FALSE(Child<QCheckBox>(1011)->isChecked());
    // The box and the flag agree: a click on it disables again.
    Child<QCheckBox>(1011)->click();
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());
}

TEST_F(FrameTest, ConnectRetriesZeroReadsBackAsOne)
{
    Answer(
        [](QDialog& dlg)
        {
            Field(dlg, 1007)->setText("0");
            Field(dlg, 1003)->setText("4000");
            Ok(dlg);
        });
    Action(32773)->trigger();
    ASSERT_EQ(m_nDialogs, 1);
    QString strRetries, strTimeout;
    Answer(
        [&](QDialog& dlg)
        {
            strRetries = Field(dlg, 1007)->text();
            strTimeout = Field(dlg, 1003)->text();
            Cancel(dlg);
        });
    Child<QPushButton>(1007)->setFocus();
    Key(Qt::Key_W);
    ASSERT_EQ(m_nDialogs, 2);
    EXPECT_EQ(strRetries, "1");
    EXPECT_EQ(strTimeout, "4000");
}

TEST_F(FrameTest, RefusedNumberKeepsTheDialogOnTheFieldAndChangesNothing)
{
    CSessionParameters before;
    m_pDoc->GetUrlMonitor()->GetSessionParameters(before);
    for (const char* pszText : {"abc", "-", ""})
    {
        m_arrMessages.clear();
        bool bStayed = false;
        Answer(
            [&](QDialog& dlg)
            {
                Field(dlg, 1004)->setText("1234");
                Field(dlg, 1005)->setText(QString::fromLatin1(pszText));
                Ok(dlg);
                bStayed = dlg.isVisible() && dlg.result() != QDialog::Accepted &&
                          dlg.focusWidget() == Field(dlg, 1005);
                Cancel(dlg);
            });
        Action(32773)->trigger();
        EXPECT_TRUE(bStayed) << pszText;
        EXPECT_EQ(m_arrMessages.size(), 1) << pszText;
        CSessionParameters after;
        m_pDoc->GetUrlMonitor()->GetSessionParameters(after);
        EXPECT_EQ(after, before) << pszText;
    }
    // The same for an interval in Options.
    int32_t nOptions[7], nAfter[7];
    m_pDoc->GetOptions(nOptions[0], nOptions[1], nOptions[2], nOptions[3], nOptions[4], nOptions[5],
                       nOptions[6]);
    Answer(
        [&](QDialog& dlg)
        {
            Field(dlg, 1001)->setText("-1");
            Ok(dlg);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.focusWidget(), Field(dlg, 1001));
            Cancel(dlg);
        });
    Action(32775)->trigger();
    m_pDoc->GetOptions(nAfter[0], nAfter[1], nAfter[2], nAfter[3], nAfter[4], nAfter[5], nAfter[6]);
    EXPECT_TRUE(std::equal(nOptions, nOptions + 7, nAfter));
}

TEST_F(FrameTest, OptionsAreHandedToTheDocument)
{
    Answer(
        [](QDialog& dlg)
        {
            EXPECT_EQ(Field(dlg, 1001)->text(), "60");
            EXPECT_EQ(Field(dlg, 1004)->text(), "60");
            EXPECT_TRUE(dlg.findChild<QCheckBox*>("1002")->isChecked());
            Field(dlg, 1001)->setText("30");
            Field(dlg, 1004)->setText("0");
            dlg.findChild<QCheckBox*>("1003")->setChecked(true);
            dlg.findChild<QCheckBox*>("1005")->setChecked(true);
            Ok(dlg);
        });
    Action(32775)->trigger();
    int32_t bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSavePassword;
    m_pDoc->GetOptions(bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError,
                       bSavePassword);
    EXPECT_EQ(bStartMinimized, 1);
    EXPECT_EQ(bStartPing, 1);
    EXPECT_EQ(nUrl, 30);
    EXPECT_EQ(nIcmp, 0);
    EXPECT_EQ(bLogSuccess, 0);
    EXPECT_EQ(bLogError, 1);
    EXPECT_EQ(bSavePassword, 0);
}

TEST_F(FrameTest, OptionsWithOnlyTheIcmpIntervalChangedWakesOnlyTheIcmpMonitor)
{
    CMessageCounter counter;
    m_pView->installEventFilter(&counter);
    // A failing address keeps the ICMP monitor pinging the host, one echo a minute.
    SendAndWait(m_server.Url("/missing"), "404");
    ASSERT_TRUE(WaitFor([&] { return counter.m_nPing >= 1; }, 10000));
    Settle(300);
    const int nUrl = counter.m_nUrl;
    const int nPing = counter.m_nPing;
    const size_t nRequests = m_server.RequestCount();

    Answer(
        [](QDialog& dlg)
        {
            Field(dlg, 1004)->setText("61");
            Ok(dlg);
        });
    Action(32775)->trigger();
    EXPECT_TRUE(WaitFor([&] { return counter.m_nPing > nPing; }, 5000));
    Settle(500);
    EXPECT_EQ(counter.m_nUrl, nUrl);
    EXPECT_EQ(m_server.RequestCount(), nRequests);

    // The URL interval wakes the URL monitor.
    Answer(
        [](QDialog& dlg)
        {
            Field(dlg, 1001)->setText("59");
            Ok(dlg);
        });
    Action(32775)->trigger();
    EXPECT_TRUE(WaitFor([&] { return m_server.RequestCount() > nRequests; }, 5000));
    m_pView->removeEventFilter(&counter);
}

TEST_F(FrameTest, UserAgentCustomThenIe3SendsTheIe3Text)
{
    SendAndWait(m_server.Url("/agent"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    EXPECT_EQ(m_server.Requests().back().Header("User-Agent"), "Vantorel 1.0");
    bool bReadOnly = false;
    Answer(
        [&](QDialog& dlg)
        {
            EXPECT_TRUE(dlg.findChild<QRadioButton*>("1006")->isChecked());
            dlg.findChild<QRadioButton*>("1009")->click();
            Field(dlg, 1010)->setText("Typed/1.0");
            dlg.findChild<QRadioButton*>("1007")->click();
            bReadOnly = Field(dlg, 1010)->isReadOnly();
            Ok(dlg);
        });
    Child<QPushButton>(1007)->setFocus();
    Key(Qt::Key_U);
    ASSERT_EQ(m_nDialogs, 1);
    EXPECT_TRUE(bReadOnly);
    std::string strText, strCustom;
    int32_t nKind = -1;
    m_pDoc->GetUserAgent(strText, strCustom, nKind);
    EXPECT_EQ(strText, "Mozilla/3.0 (compatible; MSIE 3.0)");
    EXPECT_EQ(nKind, UA_IE3);
    EXPECT_EQ(strCustom, "");

    const size_t nBefore = m_server.RequestCount();
    m_pDoc->GetUrlMonitor()->WakeUp();
    ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() > nBefore; }, 5000));
    EXPECT_EQ(m_server.Requests().back().Header("User-Agent"),
              "Mozilla/3.0 (compatible; MSIE 3.0)");

    // Anonymous stores an empty text and choice 1; reopening shows it marked.
    Answer(
        [](QDialog& dlg)
        {
            dlg.findChild<QRadioButton*>("1012")->click();
            Ok(dlg);
        });
    Action(32779)->trigger();
    m_pDoc->GetUserAgent(strText, strCustom, nKind);
    EXPECT_EQ(strText, "");
    EXPECT_EQ(nKind, UA_ANONYMOUS);
    bool bAnonymousMarked = false;
    Answer(
        [&](QDialog& dlg)
        {
            bAnonymousMarked = dlg.findChild<QRadioButton*>("1012")->isChecked();
            Cancel(dlg);
        });
    Action(32779)->trigger();
    EXPECT_TRUE(bAnonymousMarked);
}

TEST_F(FrameTest, ProxyDialogShowsAndHandsOverTheProxySettings)
{
    CProxySettings settings;
    settings.m_strProxy = "127.0.0.1:1";
    settings.m_strProxyUserName = "pu";
    settings.m_strProxyPassword = "pp";
    m_pDoc->GetUrlMonitor()->SetProxySettings(settings);
    Answer(
        [](QDialog& dlg)
        {
            EXPECT_EQ(Field(dlg, 1006)->text(), "127.0.0.1:1");
            EXPECT_EQ(Field(dlg, 1007)->text(), "pu");
            EXPECT_EQ(Field(dlg, 1008)->text(), "pp");
            EXPECT_FALSE(dlg.findChild<QCheckBox*>("1005")->isChecked());
            Field(dlg, 1006)->setText("proxy.invalid:3128");
            dlg.findChild<QCheckBox*>("1009")->setChecked(true);
            Ok(dlg);
        });
    Action(32771)->trigger();
    m_pDoc->GetUrlMonitor()->GetProxySettings(settings);
    EXPECT_EQ(settings.m_strProxy, "proxy.invalid:3128");
    EXPECT_EQ(settings.m_bSaveProxyPassword, 1);
    EXPECT_EQ(settings.m_bUseProxy, 0);
}

// Each command that holds the monitor still, answered with OK or Cancel.
struct CQuietCase
{
    int nCommand;
    bool bOk;
};

class QuietTest : public FrameTest, public ::testing::WithParamInterface<CQuietCase>
{
protected:
    void RunCommand()
    {
        Answer(
            [](QDialog& dlg)
            {
                if (GetParam().bOk)
                    Ok(dlg);
                else
                    Cancel(dlg);
            });
        Action(GetParam().nCommand)->trigger();
        ASSERT_EQ(m_nDialogs, 1);
    }
};

TEST_P(QuietTest, AMonitorThatWasParkedStaysParked)
{
    // Nothing sent yet: the URL monitor waits for the first Send.
    ASSERT_TRUE(WaitFor([&] { return m_pDoc->GetUrlMonitor()->IsSuspended() != 0; }, 2000));
    RunCommand();
    Settle(300);
    EXPECT_NE(m_pDoc->GetUrlMonitor()->IsSuspended(), 0);
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

TEST_P(QuietTest, ARunningMonitorRunsAgainAfterwards)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    RunCommand();
    const size_t nBefore = m_server.RequestCount();
    // A wake-up counts only while the worker waits out its period, and the cycle that the
    // resume started may still be under way: wake it until it fetches. A parked worker would
    // not fetch however often it is woken.
    EXPECT_TRUE(WaitFor(
        [&]
        {
            m_pDoc->GetUrlMonitor()->WakeUp();
            return m_server.RequestCount() > nBefore;
        },
        5000));
    EXPECT_EQ(m_pDoc->GetUrlMonitor()->IsSuspended(), 0);
}

TEST_P(QuietTest, DisabledMonitoringStaysSuspended)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    // Disabled while the worker waits out its period: the park is pending, not yet taken.
    m_pDoc->SetDisabled(1);
    RunCommand();
    const size_t nBefore = m_server.RequestCount();
    m_pDoc->GetUrlMonitor()->WakeUp();
    EXPECT_TRUE(WaitFor([&] { return m_pDoc->GetUrlMonitor()->IsSuspended() != 0; }, 5000));
    Settle(300);
    EXPECT_EQ(m_server.RequestCount(), nBefore);
}

INSTANTIATE_TEST_SUITE_P(Commands, QuietTest,
                         ::testing::Values(CQuietCase{32771, true}, CQuietCase{32771, false},
                                           CQuietCase{32773, true}, CQuietCase{32773, false},
                                           CQuietCase{32779, true}, CQuietCase{32779, false}));

TEST_F(FrameTest, CancelAppliesNothing)
{
    CProxySettings proxyBefore, proxyAfter;
    CSessionParameters paramsBefore, paramsAfter;
    std::string strAgent, strCustom, strAgentAfter, strCustomAfter;
    int32_t nKind = 0, nKindAfter = 0;
    m_pDoc->GetUrlMonitor()->GetProxySettings(proxyBefore);
    m_pDoc->GetUrlMonitor()->GetSessionParameters(paramsBefore);
    m_pDoc->GetUserAgent(strAgent, strCustom, nKind);
    Answer(
        [](QDialog& dlg)
        {
            for (QLineEdit* pEdit : dlg.findChildren<QLineEdit*>())
                pEdit->setText("7");
            for (QAbstractButton* pBox : dlg.findChildren<QAbstractButton*>())
                if (pBox->isCheckable())
                    pBox->click();
            Cancel(dlg);
        });
    for (int nId : {32771, 32773, 32775, 32779})
        Action(nId)->trigger();
    EXPECT_EQ(m_nDialogs, 4);
    m_pDoc->GetUrlMonitor()->GetProxySettings(proxyAfter);
    m_pDoc->GetUrlMonitor()->GetSessionParameters(paramsAfter);
    m_pDoc->GetUserAgent(strAgentAfter, strCustomAfter, nKindAfter);
    EXPECT_EQ(proxyAfter, proxyBefore);
    EXPECT_EQ(paramsAfter, paramsBefore);
    EXPECT_EQ(strAgentAfter, strAgent);
    EXPECT_EQ(nKindAfter, nKind);
    int32_t bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError, bSavePassword;
    m_pDoc->GetOptions(bStartMinimized, bStartPing, nUrl, nIcmp, bLogSuccess, bLogError,
                       bSavePassword);
    EXPECT_EQ(nUrl, 60);
    EXPECT_EQ(nIcmp, 60);
    EXPECT_EQ(bStartMinimized, 0);
}

TEST_F(FrameTest, ExitClosesTheDocumentAndTheWindow)
{
    SendAndWait(m_server.Url("/ok"), "200");
    ASSERT_TRUE(WaitFor([&] { return Text(1013) == "1"; }));
    m_pDoc->ToggleFullAlertOnSuccess();
    m_pDoc->ToggleSoundAlertOnSuccess();
    Settle(100);
    m_sound.m_arrPlayed.clear();
    // A result message still on its way when the window closes changes nothing any more.
    m_pView->PostToView(WM_URL_RESULT);
    Action(57665)->trigger();
    Settle(100);
    EXPECT_TRUE(m_sound.m_arrPlayed.empty());
    EXPECT_FALSE(m_pFrame->isVisible());
    EXPECT_EQ(m_pDoc->GetUrlMonitor(), nullptr);
    EXPECT_EQ(m_pDoc->GetIcmpMonitor(), nullptr);
    // The settings reached the file.
    std::ifstream in(m_dir.File("Quorvex/Vantorel.conf"));
    std::string strContent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(strContent.find("URL=" + m_server.Url("/ok")), std::string::npos) << strContent;
}

TEST_F(FrameTest, ClosingDuringADialogEndsTheDialogFirst)
{
    bool bClosedInside = false;
    CDialogRunner::SetDialogHandler(
        [&](QDialog& dlg)
        {
            dlg.show();
            // The window is asked to close while the command still runs its dialog.
            m_pFrame->close();
            bClosedInside = !m_pFrame->isVisible();
            return dlg.result();
        });
    Action(32771)->trigger();
    EXPECT_FALSE(bClosedInside);
    ASSERT_TRUE(WaitFor([&] { return !m_pFrame->isVisible(); }, 2000));
    EXPECT_EQ(m_pDoc->GetUrlMonitor(), nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
