#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/VantorelApp.h"
#include "core/VantorelDoc.h"
#include "tests/app/InProcessApp.h"
#include "tests/support/FetchTestDir.h"
#include "tests/ui/EventLoopWait.h"
#include "ui/MainFrame.h"
#include "ui/VantorelView.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/desktop/TrayIcon.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/history/HistoryWindow.h"

namespace
{
CVantorelApp* g_pApp = nullptr;
CFetchTestDir* g_pDir = nullptr;

TEST(VantorelApp, StartsTheDocumentFrameAndViewAndClosesThroughTheDocument)
{
    ASSERT_TRUE(g_pApp->InitInstance());
    CMainFrame* pFrame = g_pApp->MainFrame();
    ASSERT_NE(pFrame, nullptr);
    EXPECT_EQ(QCoreApplication::organizationName(), "Quorvex");
    EXPECT_EQ(QCoreApplication::applicationName(), "Vantorel");
    EXPECT_EQ(pFrame->windowTitle(), "Vantorel");
    EXPECT_TRUE(pFrame->isVisible());
    EXPECT_FALSE(pFrame->isMinimized());
    ASSERT_NE(pFrame->GetActiveView(), nullptr);
    EXPECT_EQ(pFrame->GetActiveView()->GetDocument(), g_pApp->Document());
    // The window is made with the icon's small sizes; every size follows its first paint.
    EXPECT_EQ(QApplication::windowIcon().availableSizes(),
              (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    EXPECT_TRUE(PumpUntil(
        [] { return QApplication::windowIcon().availableSizes().contains(QSize(256, 256)); }));
    // The tray switch is on by default.
    ASSERT_NE(g_pApp->TrayIcon(), nullptr);
    EXPECT_TRUE(g_pApp->TrayIcon()->IsEnabled());
    // Sized to fit the form, not larger than it needs.
    EXPECT_LE(pFrame->width(), pFrame->sizeHint().width());

    // About is the application's: a modal box with the version text.
    QString strCaption;
    bool bVersion = false;
    CDialogRunner::SetDialogHandler(
        [&](QDialog& dlg)
        {
            strCaption = dlg.windowTitle();
            for (QLabel* pLabel : dlg.findChildren<QLabel*>())
                bVersion = bVersion || pLabel->text() == "Vantorel Version 1.0";
            dlg.findChild<QPushButton*>("1")->click();
            return dlg.result();
        });
    pFrame->Action(CMainFrame::ID_APP_ABOUT)->trigger();
    CDialogRunner::SetDialogHandler({});
    EXPECT_EQ(strCaption, "About Vantorel");
    EXPECT_TRUE(bVersion);

    // Start at login: the Desktop dialog's OK makes the autostart entry follow the switch.
    const std::string strEntry = g_pDir->File("autostart/com.quorvex.Vantorel.desktop");
    EXPECT_FALSE(std::filesystem::exists(strEntry));
    for (bool bOn : {true, false})
    {
        CDialogRunner::SetDialogHandler(
            [&](QDialog& dlg)
            {
                dlg.findChild<QCheckBox*>("1006")->setChecked(bOn);
                dlg.findChild<QPushButton*>("1")->click();
                return dlg.result();
            });
        pFrame->Action(CMainFrame::ID_OPTIONS_DESKTOP)->trigger();
        CDialogRunner::SetDialogHandler({});
        EXPECT_EQ(std::filesystem::exists(strEntry), bOn);
    }
    // A click on a bubble brings the hidden window back; its History action opens the History
    // window too.
    ASSERT_NE(g_pApp->Notifier(), nullptr);
    pFrame->hide();
    emit g_pApp->Notifier()->ShowWindowWanted();
    EXPECT_TRUE(pFrame->isVisible());
    pFrame->showMinimized();
    ASSERT_EQ(pFrame->HistoryWindow(), nullptr);
    emit g_pApp->Notifier()->HistoryWanted();
    EXPECT_FALSE(pFrame->isMinimized());
    ASSERT_NE(pFrame->HistoryWindow(), nullptr);
    EXPECT_TRUE(pFrame->HistoryWindow()->isVisible());

    // Exit: the document closes (settings written) and the event loop ends.
    QTimer::singleShot(0, [pFrame] { pFrame->Action(CMainFrame::ID_APP_EXIT)->trigger(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(g_pApp->Document()->GetUrlMonitor(), nullptr);
    std::ifstream in(g_pDir->File("Quorvex/Vantorel.conf"));
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("StartPingFlag=1"), std::string::npos) << content.str();
}
} // namespace

int main(int argc, char** argv)
{
    CFetchTestDir dir;
    UseTestSession(dir);
    g_pDir = &dir;
    CVantorelApp app(argc, argv);
    g_pApp = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
