#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/VantorelApp.h"
#include "tests/app/InProcessApp.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchTestDir.h"
#include "ui/MainFrame.h"
#include "ui/dialogs/DialogRunner.h"

// The Desktop dialog's export fields in the whole application, in process: they show the
// loaded [Export] group, their OK sends the exporter to the new file at once, and the exit saves
// the group.
namespace
{
using namespace std::chrono_literals;

CVantorelApp* g_pApp = nullptr;
CFetchTestDir* g_pDir = nullptr;
CFetchHttpServer* g_pServer = nullptr;

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the event loop until fnDone holds or the bound passes.
template <class Predicate> bool SpinUntil(Predicate fnDone, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!fnDone())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(AppExport, TheDesktopDialogSetsTheTextfileAndTheExitSavesIt)
{
    ASSERT_TRUE(g_pApp->InitInstance());
    CMainFrame* pFrame = g_pApp->MainFrame();
    ASSERT_NE(pFrame, nullptr);
    // The stored instance name shows; the path is empty, so nothing is written yet.
    ASSERT_TRUE(SpinUntil([] { return g_pServer->RequestCount() >= 2; }, 15s));
    const std::string strPath = g_pDir->File("metrics/vantorel.prom");
    EXPECT_FALSE(std::filesystem::exists(strPath));
    QString strShownPath = "unset", strShownInstance;
    CDialogRunner::SetDialogHandler(
        [&](QDialog& dlg)
        {
            QLineEdit* pPath = dlg.findChild<QLineEdit*>("1007");
            QLineEdit* pInstance = dlg.findChild<QLineEdit*>("1008");
            if (pPath && pInstance)
            {
                strShownPath = pPath->text();
                strShownInstance = pInstance->text();
                pPath->setText(QString::fromStdString(strPath));
                pInstance->setText("from \"dialog\"");
            }
            dlg.findChild<QPushButton*>("1")->click();
            return dlg.result();
        });
    pFrame->Action(CMainFrame::ID_OPTIONS_DESKTOP)->trigger();
    CDialogRunner::SetDialogHandler({});
    EXPECT_EQ(strShownPath, "");
    EXPECT_EQ(strShownInstance, "stored");

    // The next outcomes go to the new file, with the new name.
    const std::string strUp = "vantorel_up{url=\"" + g_pServer->Url("/") +
                              "\",instance_name=\"from \\\"dialog\\\"\"} 1\n";
    EXPECT_TRUE(SpinUntil([&] { return ReadFile(strPath).find(strUp) != std::string::npos; }, 15s))
        << ReadFile(strPath);

    QTimer::singleShot(0, [pFrame] { pFrame->Action(CMainFrame::ID_APP_EXIT)->trigger(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);
    const std::string strSettings = ReadFile(g_pDir->File("Quorvex/Vantorel.conf"));
    EXPECT_NE(strSettings.find(
                  "[Export]\nInstanceName=from \\\"dialog\\\"\nTextfilePath=" + strPath + "\n"),
              std::string::npos)
        << strSettings;
}
} // namespace

int main(int argc, char** argv)
{
    CFetchTestDir dir;
    UseTestSession(dir);
    std::filesystem::create_directories(dir.File("Quorvex"));
    std::filesystem::create_directories(dir.File("metrics"));
    CFetchHttpServer server;
    server.Server().Get("/", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("<html>up</html>", "text/html"); });
    server.Start();
    dir.Write("Quorvex/Vantorel.conf",
              "[Config]\nURL=" + server.Url("/") +
                  "\nStartPingFlag=1\nURLPingInterval=0\nFullAlertSuccessFlag=0\n"
                  "SoundAlertSuccessFlag=0\n[Export]\nInstanceName=stored\n");
    g_pDir = &dir;
    g_pServer = &server;
    CVantorelApp app(argc, argv);
    g_pApp = &app;
    ::testing::InitGoogleTest(&argc, argv);
    const int nResult = RUN_ALL_TESTS();
    server.Stop();
    return nResult;
}
