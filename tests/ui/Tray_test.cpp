#include <cstdlib>
#include <cstring>

#include <QImage>
#include <QStringList>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "probe/UrlOutcome.h"
#include "tests/ui/UiFixture.h"
#include "ui/desktop/TrayIcon.h"

namespace
{
// The tray icon over the real frame and view: what it shows after each outcome, the shared
// Disable command, the click, and the Desktop dialog that switches it. No tray is available
// offscreen; the icon object still holds what a tray would show.
class TrayTest : public CUiFixture
{
protected:
    void SetUp() override
    {
        // Never the bus of the desktop the tests run in, and none launched.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir.File("no-bus")).c_str(), 1);
        CUiFixture::SetUp();
        m_pTray = std::make_unique<CTrayIcon>(m_pFrame.get());
        m_pTray->SetEnabled(true);
    }
    void TearDown() override
    {
        m_pTray.reset();
        CUiFixture::TearDown();
    }

    std::string Tip() const { return m_pTray->ToolTip().toStdString(); }
    // The icon the tray shows is the prebuilt one of the state.
    bool ShowsIconOf(CTrayIcon::State nState) const
    {
        return m_pTray->Tray() &&
               m_pTray->Tray()->icon().cacheKey() == m_pTray->StateIcon(nState).cacheKey();
    }
    QAction* Disable() const { return m_pFrame->Action(CMainFrame::ID_OPTIONS_DISABLE); }

    std::unique_ptr<CTrayIcon> m_pTray;
};

TEST_F(TrayTest, StateTooltipAndIconFollowWhatTheFormShows)
{
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_NONE);
    EXPECT_NE(Tip().find("No address yet"), std::string::npos) << Tip();
    EXPECT_TRUE(ShowsIconOf(CTrayIcon::STATE_NONE));

    const std::string strOk = m_server.Url("/ok");
    SendAndWait(strOk, "200");
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_UP);
    EXPECT_TRUE(ShowsIconOf(CTrayIcon::STATE_UP));
    for (const std::string& strPart :
         {strOk, std::string("Status 200 at "), Text(1003).toStdString(), std::string("Count 1")})
        EXPECT_NE(Tip().find(strPart), std::string::npos) << strPart << " in\n" << Tip();

    SendAndWait(m_server.Url("/missing"), "404");
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_DOWN);
    EXPECT_TRUE(ShowsIconOf(CTrayIcon::STATE_DOWN));
    EXPECT_NE(Tip().find("HTTP " + Text(1005).toStdString() + " Not Found (" +
                         Text(1006).toStdString() + ") at "),
              std::string::npos)
        << Tip();
    EXPECT_NE(Tip().find(Text(1006).toStdString()), std::string::npos) << Tip();
    EXPECT_NE(Tip().find("Count 0"), std::string::npos) << Tip();

    // Send starts afresh: nothing is known of the new address until its outcome is shown.
    // Credentials written into the address move into their fields and stay out of the tooltip.
    const std::string strWithUser = "http://someone:secret@" + strOk.substr(strlen("http://"));
    Send(strWithUser);
    std::string strUrl, strUser, strPassword;
    m_pDoc->GetTarget(strUrl, strUser, strPassword);
    ASSERT_EQ(strUrl, strOk);
    EXPECT_EQ(strUser, "someone");
    EXPECT_EQ(strPassword, "secret");
    EXPECT_EQ(Tip().find("secret"), std::string::npos) << Tip();
    EXPECT_NE(Tip().find(strOk.substr(strlen("http://"))), std::string::npos) << Tip();
    Send(strOk);
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_NONE);
    ASSERT_TRUE(WaitFor([&] { return m_pTray->GetState() == CTrayIcon::STATE_UP; }));

    // Four icons, each its own picture.
    const CTrayIcon::State states[] = {CTrayIcon::STATE_NONE, CTrayIcon::STATE_UP,
                                       CTrayIcon::STATE_DOWN, CTrayIcon::STATE_DISABLED};
    for (CTrayIcon::State a : states)
        for (CTrayIcon::State b : states)
            if (a < b)
            {
                EXPECT_NE(m_pTray->StateIcon(a).pixmap(22).toImage(),
                          m_pTray->StateIcon(b).pixmap(22).toImage())
                    << a << " and " << b;
            }
}

// The outcome line says why in plain words, with the name and number after them; a number
// without words keeps the line it had, "Error N: NAME".
TEST(TrayToolTip, OutcomeLineSaysWhyInPlainWords)
{
    const int64_t nTimeStamp = 1798790400; // 2027-01-01 08:00:00 UTC
    const std::string strAt = " at " + CUrlOutcome::TimeOfDayText(nTimeStamp);
    const struct
    {
        int32_t nStatus;
        int32_t nErrorCode;
        const char* pszErrorName;
        std::string strLine;
    } cases[] = {
        {200, 0, "", "Status 200" + strAt},
        {0, 12029, "ERROR_INTERNET_CANNOT_CONNECT",
         "connection refused (ERROR_INTERNET_CANNOT_CONNECT, 12029)" + strAt},
        {0, 12002, "ERROR_INTERNET_TIMEOUT", "timed out (ERROR_INTERNET_TIMEOUT, 12002)" + strAt},
        {500, 500, "HTTP_STATUS_SERVER_ERROR",
         "HTTP 500 Internal Server Error (HTTP_STATUS_SERVER_ERROR)" + strAt},
        {0, 12003, "ERROR_INTERNET_EXTENDED_ERROR",
         "Error 12003: ERROR_INTERNET_EXTENDED_ERROR" + strAt},
        {599, 599, "Error Not Found", "Error 599: Error Not Found" + strAt},
    };
    for (const auto& c : cases)
    {
        CWatchState watch;
        watch.m_strUrl = "http://example.test/";
        CWatchState::COutcome last;
        last.m_bUp = c.nErrorCode == 0 && c.nStatus == 200;
        last.m_nStatus = c.nStatus;
        last.m_nErrorCode = c.nErrorCode;
        last.m_strErrorName = c.pszErrorName;
        last.m_nTimeStamp = nTimeStamp;
        watch.m_lastOutcome = last;
        const QStringList lines = CTrayIcon::ToolTipOf(watch, 14).split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QString::fromStdString(c.strLine)))
            << c.strLine << " in\n"
            << lines.join(QLatin1Char('\n')).toStdString();
    }
}

// The tray follows the document, not the form: while an edit has the focus the form holds its
// fields, and the tray still shows each outcome as it comes.
TEST_F(TrayTest, FollowsTheDocumentWhileTheFormHoldsItsFields)
{
    SendAndWait(m_server.Url("/missing"), "404");
    ASSERT_EQ(m_pTray->GetState(), CTrayIcon::STATE_DOWN);
    const std::string strOk = m_server.Url("/ok");
    Send(strOk);
    Edit(1009)->setFocus();
    ASSERT_EQ(m_pView->m_bRefresh, 0);
    ASSERT_TRUE(WaitFor([&] { return m_pTray->GetState() == CTrayIcon::STATE_UP; })) << Tip();
    ASSERT_TRUE(WaitFor([&] { return Tip().find("Count 1") != std::string::npos; })) << Tip();
    EXPECT_TRUE(Text(1002).isEmpty());
    EXPECT_TRUE(ShowsIconOf(CTrayIcon::STATE_UP));
    EXPECT_NE(Tip().find("Status 200 at "), std::string::npos) << Tip();
    EXPECT_NE(Tip().find(strOk), std::string::npos) << Tip();
    // A ping text the document takes shows at once too.
    m_pDoc->SetPingText("Reply 7 milliseconds");
    EXPECT_TRUE(
        WaitFor([&] { return Tip().find("Ping: Reply 7 milliseconds") != std::string::npos; }))
        << Tip();
}

TEST_F(TrayTest, DisableIsOneCommandWhereverItIsGiven)
{
    SendAndWait(m_server.Url("/ok"), "200");
    // The tray's items run the frame's own commands.
    QAction* pItem = m_pTray->DisableItem();
    ASSERT_TRUE(pItem && m_pTray->Menu().actions().contains(pItem));
    ASSERT_TRUE(m_pTray->ExitItem() && m_pTray->Menu().actions().contains(m_pTray->ExitItem()));

    // From the tray's menu.
    pItem->trigger();
    EXPECT_TRUE(m_pDoc->IsDisabled());
    EXPECT_TRUE(Disable()->isChecked());
    EXPECT_TRUE(pItem->isChecked());
    EXPECT_TRUE(Child<QCheckBox>(1011)->isChecked());
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_DISABLED);
    EXPECT_TRUE(ShowsIconOf(CTrayIcon::STATE_DISABLED));
    EXPECT_NE(Tip().find("(disabled)"), std::string::npos) << Tip();

    // The form's box: the shared check mark follows without any menu being opened.
    Child<QCheckBox>(1011)->click();
    QApplication::processEvents();
    EXPECT_FALSE(m_pDoc->IsDisabled());
    EXPECT_FALSE(Disable()->isChecked());
    EXPECT_FALSE(pItem->isChecked());
    EXPECT_EQ(m_pTray->GetState(), CTrayIcon::STATE_UP);

    // Ctrl+D's command (the frame's action) ticks the tray's item too.
    Disable()->trigger();
    EXPECT_TRUE(m_pDoc->IsDisabled());
    EXPECT_TRUE(pItem->isChecked());
}

TEST_F(TrayTest, ClickShowsOrHidesAndNoWindowIsLeftOutOfReach)
{
    m_pFrame->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return m_pFrame->isActiveWindow(); }, 2000));
    // Shown and active: hidden.
    emit m_pTray->Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_pFrame->isHidden());
    // A context click or a middle click does nothing.
    emit m_pTray->Tray()->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(m_pFrame->isHidden());
    // Hidden: shown again.
    emit m_pTray->Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_pFrame->isVisible());
    // Minimised: restored, not hidden.
    m_pFrame->showMinimized();
    QApplication::processEvents();
    emit m_pTray->Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_pFrame->isVisible());
    EXPECT_FALSE(m_pFrame->isMinimized());

    // The icon turned off while the window is hidden: the window comes back.
    m_pFrame->hide();
    m_pTray->SetEnabled(false);
    EXPECT_TRUE(m_pFrame->isVisible());
    EXPECT_FALSE(m_pTray->Tray()->isVisible());
}

// Each state's mark has a shape of its own: the icons differ in their alpha masks (what a
// monochrome panel shows) and in greyscale, at the small sizes trays use.
TEST_F(TrayTest, IconsDifferInShapeAndInGreyscale)
{
    const CTrayIcon::State states[] = {CTrayIcon::STATE_NONE, CTrayIcon::STATE_UP,
                                       CTrayIcon::STATE_DOWN, CTrayIcon::STATE_DISABLED};
    for (int nSize : {16, 22, 32})
    {
        auto image = [&](CTrayIcon::State nState)
        {
            return m_pTray->StateIcon(nState).pixmap(nSize).toImage().convertToFormat(
                QImage::Format_ARGB32);
        };
        // Pixels whose alpha, or whose grey, differ by more than a quarter of the range.
        auto differing = [&](const QImage& a, const QImage& b, bool bAlpha)
        {
            int nCount = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                {
                    const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
                    const int nA = bAlpha ? qAlpha(pa) : qGray(pa) * qAlpha(pa) / 255;
                    const int nB = bAlpha ? qAlpha(pb) : qGray(pb) * qAlpha(pb) / 255;
                    nCount += std::abs(nA - nB) > 64;
                }
            return nCount;
        };
        // At least a twentieth of the icon's area.
        const int nEnough = nSize * nSize / 20;
        for (CTrayIcon::State a : states)
            for (CTrayIcon::State b : states)
                if (a < b)
                {
                    SCOPED_TRACE(testing::Message() << nSize << " px, " << a << " and " << b);
                    const QImage imageA = image(a), imageB = image(b);
                    ASSERT_EQ(imageA.size(), QSize(nSize, nSize));
                    EXPECT_GE(differing(imageA, imageB, true), nEnough);
                    EXPECT_GE(differing(imageA, imageB, false), nEnough);
                }
    }
}

// The menu shows each command's text alone: the window's keys are no part of it.
TEST_F(TrayTest, MenuItemsShowThePlainCommandText)
{
    struct CCase
    {
        const char* pszText;
        const char* pszPlain;
    };
    const CCase cases[] = {
        {"&Disable\tCtrl+D", "&Disable"},
        {"E&xit", "E&xit"},
        {"&History...\tCtrl+H", "&History..."},
        {"", ""},
    };
    for (const CCase& test : cases)
        EXPECT_EQ(CTrayIcon::PlainText(test.pszText).toStdString(), test.pszPlain) << test.pszText;

    QStringList texts;
    for (QAction* pAction : m_pTray->Menu().actions())
    {
        if (pAction->isSeparator())
            continue;
        texts << pAction->text();
        EXPECT_TRUE(pAction->shortcut().isEmpty()) << pAction->text().toStdString();
    }
    EXPECT_EQ(texts.join('|').toStdString(), "&Show Vantorel|&Disable|E&xit");
}

// The two switches of the tray as a home: off by default, stored by OK, kept by Cancel.
TEST_F(TrayTest, DesktopDialogStoresKeepInTrayAndStartAtLogin)
{
    EXPECT_EQ(m_pDoc->GetDesktopSettings().m_bKeepInTray, 0);
    EXPECT_EQ(m_pDoc->GetDesktopSettings().m_bStartAtLogin, 0);
    struct CRun
    {
        bool bOk;
        int nToggle;
        int32_t bKeepInTray;
        int32_t bStartAtLogin;
    };
    const CRun runs[] = {
        {true, 1005, 1, 0},
        {false, 1006, 1, 0},
        {true, 1006, 1, 1},
        {true, 1005, 0, 1},
    };
    for (const CRun& run : runs)
    {
        SCOPED_TRACE(run.nToggle);
        const CDesktopSettings before = m_pDoc->GetDesktopSettings();
        bool bShownAsStored = false;
        CDialogRunner::SetDialogHandler(
            [&](QDialog& dlg)
            {
                auto box = [&](int nId) { return dlg.findChild<QCheckBox*>(QString::number(nId)); };
                bShownAsStored = box(1005)->isChecked() == (before.m_bKeepInTray != 0) &&
                                 box(1006)->isChecked() == (before.m_bStartAtLogin != 0);
                box(run.nToggle)->toggle();
                dlg.findChild<QPushButton*>(run.bOk ? "1" : "2")->click();
                return dlg.result();
            });
        m_pFrame->Action(CMainFrame::ID_OPTIONS_DESKTOP)->trigger();
        EXPECT_TRUE(bShownAsStored);
        const CDesktopSettings after = m_pDoc->GetDesktopSettings();
        EXPECT_EQ(after.m_bKeepInTray, run.bKeepInTray);
        EXPECT_EQ(after.m_bStartAtLogin, run.bStartAtLogin);
        EXPECT_EQ(after.m_bTrayIcon, before.m_bTrayIcon);
        EXPECT_EQ(after.m_bKeyring, before.m_bKeyring);
    }
}

// Without a tray to show the icon in, the close box closes whatever KeepInTray says.
TEST_F(TrayTest, NoWindowIsKeptWithoutATray)
{
    CDesktopSettings settings = m_pDoc->GetDesktopSettings();
    settings.m_bKeepInTray = 1;
    m_pDoc->SetDesktopSettings(settings);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(m_pTray->KeepWindowOnClose());
    EXPECT_TRUE(m_pFrame->isVisible());
}

TEST_F(TrayTest, DesktopDialogStoresTheSwitchesAndTheTraySwitchActsAtOnce)
{
    struct CRun
    {
        bool bOk;
        int nUncheck;
        CDesktopSettings expected;
    };
    // Each run starts from the settings the one before left.
    const CRun runs[] = {
        {true, 1001, {0, 1, 1}},
        {false, 1002, {0, 1, 1}},
        {true, 1003, {0, 1, 0}},
    };
    QAction* pDesktop = m_pFrame->Action(CMainFrame::ID_OPTIONS_DESKTOP);
    ASSERT_NE(pDesktop, nullptr);
    for (const CRun& run : runs)
    {
        SCOPED_TRACE(run.nUncheck);
        const CDesktopSettings before = m_pDoc->GetDesktopSettings();
        bool bShownAsStored = false;
        CDialogRunner::SetDialogHandler(
            [&](QDialog& dlg)
            {
                dlg.show();
                auto box = [&](int nId) { return dlg.findChild<QCheckBox*>(QString::number(nId)); };
                bShownAsStored = box(1001)->isChecked() == (before.m_bTrayIcon != 0) &&
                                 box(1002)->isChecked() == (before.m_bNotifications != 0) &&
                                 box(1003)->isChecked() == (before.m_bKeyring != 0);
                box(run.nUncheck)->setChecked(false);
                dlg.findChild<QPushButton*>(run.bOk ? "1" : "2")->click();
                return dlg.result();
            });
        pDesktop->trigger();
        EXPECT_TRUE(bShownAsStored);
        const CDesktopSettings after = m_pDoc->GetDesktopSettings();
        EXPECT_EQ(after.m_bTrayIcon, run.expected.m_bTrayIcon);
        EXPECT_EQ(after.m_bNotifications, run.expected.m_bNotifications);
        EXPECT_EQ(after.m_bKeyring, run.expected.m_bKeyring);
        EXPECT_EQ(m_pTray->IsEnabled(), after.m_bTrayIcon != 0);
        EXPECT_FALSE(m_pTray->Tray()->isVisible());
    }
}
} // namespace

int main(int argc, char** argv)
{
    return RunUiTests(argc, argv);
}
