#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/BadUrlNotice.h"
#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "platform/SoundPlayer.h"
#include "probe/UrlMonitor.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchTestDir.h"
#include "tests/ui/EventLoopWait.h"
#include "ui/MainFrame.h"
#include "ui/QtWindowActivator.h"
#include "ui/VantorelView.h"
#include "ui/dialogs/DialogRunner.h"

// Records the sounds it is asked for; m_fnOnPlay, when set, runs inside each alert.
class CRecordingSound final : public CSoundPlayer
{
public:
    bool Play(SoundKind nKind) override
    {
        m_arrPlayed.push_back(nKind);
        if (m_fnOnPlay)
            m_fnOnPlay();
        return true;
    }
    int Count(SoundKind nKind) const
    {
        int n = 0;
        for (SoundKind k : m_arrPlayed)
            n += k == nKind ? 1 : 0;
        return n;
    }
    std::vector<SoundKind> m_arrPlayed;
    std::function<void()> m_fnOnPlay;
};

// Counts the two messages as they reach the view (install it as the view's event filter).
class CMessageCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (uint32_t(pEvent->type()) == WM_URL_RESULT)
            ++m_nUrl;
        else if (uint32_t(pEvent->type()) == WM_PING_RESULT)
            ++m_nPing;
        return false;
    }
    int m_nUrl = 0;
    int m_nPing = 0;
};

// Records what the view asks of the window, then does it for real.
class CRecordingActivator final : public CWindowActivator
{
public:
    void Restore(QWidget* pWindow) override
    {
        ++m_nRestores;
        m_real.Restore(pWindow);
    }
    void Minimize(QWidget* pWindow) override
    {
        ++m_nMinimizes;
        m_real.Minimize(pWindow);
    }
    int m_nRestores = 0;
    int m_nMinimizes = 0;

private:
    CQtWindowActivator m_real;
};

class CRecordingNotice final : public CBadUrlNotice
{
public:
    void ShowBadUrl() override { ++m_nShown; }
    int m_nShown = 0;
};

// The real document, frame and view over a settings folder of their own, with a scripted
// server on loopback: "/ok" answers 200 "hello", "/lines" a page of three lines, "/missing"
// 404, "/agent" 200, "/long" a minified page of 4 MiB on one line (LongBody).
class CUiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        const std::string strSettings = Settings();
        if (!strSettings.empty())
        {
            std::filesystem::create_directories(m_dir.File("Quorvex"));
            std::ofstream(m_dir.File("Quorvex/Vantorel.conf")) << "[Config]\n" << strSettings;
        }
        m_server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content("hello", "text/html"); });
        m_server.Server().Get("/missing",
                              [](const httplib::Request&, httplib::Response& res)
                              {
                                  res.status = 404;
                                  res.set_content("gone", "text/plain");
                              });
        m_server.Server().Get("/lines", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content("one\ntwo<br>three", "text/html"); });
        m_server.Server().Get("/agent", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content("agent", "text/plain"); });
        m_server.Server().Get("/long", [](const httplib::Request&, httplib::Response& res)
                              { res.set_content(LongBody(), "text/html"); });
        m_server.Start();
        CDialogRunner::SetMessageHandler([this](QWidget*, const QString& strText)
                                         { m_arrMessages.push_back(strText); });

        m_pDoc = std::make_unique<CVantorelDoc>(&m_notice);
        m_pFrame = std::make_unique<CMainFrame>();
        m_pView = new CVantorelView(m_pDoc.get(), m_sound, m_activator, m_notice);
        m_pFrame->SetView(m_pView);
        m_pView->OnInitialUpdate();
        m_pFrame->ActivateFrame();
        m_pFrame->setVisible(true);
        WaitFor([this] { return m_pFrame->isActiveWindow() || m_pFrame->isMinimized(); }, 2000);
        QApplication::processEvents();
    }

    void TearDown() override
    {
        CDialogRunner::SetDialogHandler({});
        CDialogRunner::SetMessageHandler({});
        if (m_pFrame)
            m_pFrame->close();
        m_pFrame.reset();
        m_pDoc.reset();
        m_server.Stop();
        unsetenv("XDG_CONFIG_HOME");
    }

    // One line without a break, with two-byte characters, so that a cut at any byte could
    // split one.
    static const std::string& LongBody()
    {
        static const std::string strBody = []
        {
            std::string str;
            while (str.size() < 4 * 1024 * 1024)
                str += "<p class=\"c\">caf\xc3\xa9 " + std::to_string(str.size()) + "</p>";
            return str;
        }();
        return strBody;
    }

    // Settings lines written before the document loads them; empty: a first run.
    virtual std::string Settings() { return std::string(); }

    // Runs the event loop until fnDone holds or nTimeoutMs pass.
    static bool WaitFor(const std::function<bool()>& fnDone, int nTimeoutMs = 10000)
    {
        return PumpUntil(fnDone, nTimeoutMs);
    }
    // Runs the event loop for a while, for checks that something does not happen.
    static void Settle(int nMs)
    {
        WaitFor([] { return false; }, nMs);
    }

    template <typename T> T* Child(int nId)
    {
        T* pChild = m_pFrame->findChild<T*>(QString::number(nId));
        EXPECT_NE(pChild, nullptr) << "control " << nId;
        return pChild;
    }
    QLineEdit* Edit(int nId) { return Child<QLineEdit>(nId); }
    QString Text(int nId) { return Edit(nId)->text(); }

    void Send(const std::string& strUrl)
    {
        Edit(1000)->setText(QString::fromStdString(strUrl));
        Child<QPushButton>(1007)->click();
    }
    // Sends the address and waits until its outcome is on the form.
    void SendAndWait(const std::string& strUrl, const char* pszStatus)
    {
        Send(strUrl);
        ASSERT_TRUE(WaitFor([&] { return Text(1002) == pszStatus; })) << Text(1002).toStdString();
    }

    CFetchTestDir m_dir;
    CFetchHttpServer m_server;
    CRecordingSound m_sound;
    CRecordingActivator m_activator;
    CRecordingNotice m_notice;
    QStringList m_arrMessages;
    std::unique_ptr<CVantorelDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
    CVantorelView* m_pView = nullptr;
};

// Test discovery runs the program without the test environment.
inline int RunUiTests(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
