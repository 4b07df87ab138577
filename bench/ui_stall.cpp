// The longest stall of the user-interface thread over one scripted run of the window's
// operations (refresh on each message, Send, Disable twice, the four alert toggles, OK and
// Cancel of Options, Proxy, Network Config and User Agent, About), and how long closing takes,
// in each network state beside the same run with an idle monitor (the reference), all in the
// same process; then the longest refresh for bodies of several shapes and sizes.
// Goal: no stall over 50 ms in any state.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/ResidentMemory.h"
#include "core/BadUrlNotice.h"
#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "platform/SoundPlayer.h"
#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/NetNamespace.h"
#include "ui/MainFrame.h"
#include "ui/QtWindowActivator.h"
#include "ui/VantorelView.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DialogRunner.h"

namespace
{
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class CSilentSound final : public CSoundPlayer
{
public:
    bool Play(SoundKind) override { return true; }
};

class CSilentNotice final : public CBadUrlNotice
{
public:
    void ShowBadUrl() override {}
};

// Stamps the user-interface thread every millisecond; the longest gap between two stamps is
// the longest stall, put down to the operation that was running when it began.
class CStallMeter : public QObject
{
public:
    CStallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Stamp(); });
    }
    void Start()
    {
        m_last = Clock::now();
        m_dLongest = 0;
        m_strLongest = "-";
        m_strRunning = "refreshes";
        m_timer.start();
    }
    void Stop()
    {
        Stamp();
        m_timer.stop();
    }
    // Each operation stamps before it runs, so its stall starts with it.
    void Begin(const char* pszWhat)
    {
        Stamp();
        m_strRunning = pszWhat;
    }
    void Stamp()
    {
        const auto now = Clock::now();
        const double dGap = std::chrono::duration<double, std::milli>(now - m_last).count();
        if (dGap > m_dLongest)
        {
            m_dLongest = dGap;
            m_strLongest = m_strRunning;
        }
        m_last = now;
        m_strRunning = "refreshes";
    }
    double m_dLongest = 0;
    std::string m_strLongest;

private:
    QTimer m_timer;
    Clock::time_point m_last;
    std::string m_strRunning;
};

// Runs the event loop for nMs: messages are taken and refreshed meanwhile.
void RunLoopFor(int nMs)
{
    QEventLoop loop;
    QTimer::singleShot(nMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls fnDone while the event loop runs, at most nMs.
bool RunLoopUntil(const std::function<bool()>& fnDone, int nMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(nMs);
    while (!fnDone())
    {
        if (Clock::now() > deadline)
            return false;
        RunLoopFor(10);
    }
    return true;
}

// Counts the messages that reach the view.
class CMessageCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        m_nUrl += uint32_t(pEvent->type()) == WM_URL_RESULT ? 1 : 0;
        return false;
    }
    int m_nUrl = 0;
};

struct CFigures
{
    double dStall = -1;
    std::string strDuring;
    double dExit = -1;
    int nRefreshes = 0;
    long nRssGrowth = 0;
    std::string strSkip;
};

// The window over a document that fnMakeDoc builds (on a thread of its own, so that it can
// sit in a network namespace); fnReady says when the state has set in.
class CWindowRun
{
public:
    CWindowRun(CVantorelDoc* pDoc) : m_pDoc(pDoc)
    {
        m_pFrame = std::make_unique<CMainFrame>();
        m_pView = new CVantorelView(pDoc, m_sound, m_activator, m_notice);
        m_pFrame->SetView(m_pView);
        m_pView->OnInitialUpdate();
        m_pFrame->ActivateFrame();
        m_pFrame->setVisible(true);
        m_pView->installEventFilter(&m_counter);
    }

    // The longest stall from a Send of strUrl until its body of nBytes is on the form (Send
    // empties the status, so a status again means the new outcome).
    double StallWhileShowing(const std::string& strUrl, size_t nBytes)
    {
        m_pFrame->findChild<QLineEdit*>("1000")->setText(QString::fromStdString(strUrl));
        m_meter.Start();
        m_pFrame->findChild<QPushButton*>("1007")->click();
        const bool bShown = RunLoopUntil(
            [&] {
                return m_pView->m_strStatus == "200" &&
                       m_pView->m_strLength == std::to_string(nBytes);
            },
            30000);
        RunLoopFor(200);
        m_meter.Stop();
        return bShown ? m_meter.m_dLongest : -1;
    }

    CFigures Script()
    {
        CFigures figures;
        const long nRssBefore = ResidentKiB();
        m_meter.Start();
        RunLoopFor(1000);
        Step("Send", [this] { m_pFrame->findChild<QPushButton*>("1007")->click(); });
        for (int i = 0; i < 2; ++i)
            Step("Disable",
                 [this] { m_pFrame->Action(CMainFrame::ID_OPTIONS_DISABLE)->trigger(); });
        for (int nId : {CMainFrame::ID_OPTIONS_FULL_ALERT_ON_SUCCESS,
                        CMainFrame::ID_OPTIONS_SOUND_ALERT_ON_SUCCESS,
                        CMainFrame::ID_OPTIONS_FULL_ALERT_ON_ERROR,
                        CMainFrame::ID_OPTIONS_SOUND_ALERT_ON_ERROR})
            Step("alert toggle", [this, nId] { m_pFrame->Action(nId)->trigger(); });
        const struct
        {
            const char* pszName;
            int nId;
        } dialogs[] = {
            {"Options", CMainFrame::ID_OPTIONS_OPTIONS},
            {"Proxy", CMainFrame::ID_NETWORK_PROXY},
            {"Network Config", CMainFrame::ID_NETWORK_CONFIG},
            {"User Agent", CMainFrame::ID_NETWORK_USER_AGENT},
        };
        for (const auto& dialog : dialogs)
            for (const char* pszButton : {"1", "2"})
            {
                Answer(pszButton);
                Step(dialog.pszName,
                     [this, nId = dialog.nId] { m_pFrame->Action(nId)->trigger(); });
            }
        Answer("1");
        Step("About",
             [this]
             {
                 CAboutDialog dlg(m_pFrame.get());
                 dlg.DoModal();
             });
        RunLoopFor(500);
        m_meter.Stop();
        CDialogRunner::SetDialogHandler({});
        figures.dStall = m_meter.m_dLongest;
        figures.strDuring = m_meter.m_strLongest;
        figures.nRefreshes = m_counter.m_nUrl;
        figures.nRssGrowth = ResidentKiB() - nRssBefore;
        const auto start = Clock::now();
        m_pFrame->close();
        figures.dExit = MsSince(start);
        m_pFrame.reset();
        return figures;
    }

private:
    void Step(const char* pszWhat, const std::function<void()>& fnStep)
    {
        m_meter.Begin(pszWhat);
        fnStep();
        m_meter.Stamp();
        RunLoopFor(50);
    }
    // The next dialog is shown and answered with the button of that id (1 OK, 2 Cancel).
    static void Answer(const char* pszButton)
    {
        CDialogRunner::SetDialogHandler(
            [strButton = std::string(pszButton)](QDialog& dlg)
            {
                dlg.show();
                if (auto* pButton =
                        dlg.findChild<QAbstractButton*>(QString::fromStdString(strButton)))
                    pButton->click();
                else
                    dlg.reject();
                return dlg.result();
            });
    }

    CVantorelDoc* m_pDoc;
    CSilentSound m_sound;
    CQtWindowActivator m_activator;
    CSilentNotice m_notice;
    CMessageCounter m_counter;
    CStallMeter m_meter;
    std::unique_ptr<CMainFrame> m_pFrame;
    CVantorelView* m_pView = nullptr;
};

// A settings folder and a working folder (for the log) of the state's own.
class CStateFolder
{
public:
    explicit CStateFolder(const std::string& strSettings)
    {
        std::filesystem::create_directories(m_dir.File("Quorvex"));
        m_dir.Write("Quorvex/Vantorel.conf", "[Config]\n" + strSettings);
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
        m_nOldDir = open(".", O_RDONLY | O_CLOEXEC);
        if (chdir(m_dir.Path().c_str()) != 0)
            std::perror("chdir");
    }
    ~CStateFolder()
    {
        if (m_nOldDir >= 0 && fchdir(m_nOldDir) != 0)
            std::perror("fchdir");
        if (m_nOldDir >= 0)
            close(m_nOldDir);
    }

private:
    CFetchTestDir m_dir;
    int m_nOldDir = -1;
};

// Runs the script over a document built with the settings; fnSetUp, when given, runs on the
// thread that builds the document (inside a network namespace when options are given) and
// returns an empty text once the state is in place.
CFigures RunState(const std::string& strSettings, const std::function<bool(CVantorelDoc&)>& fnReady,
                  const CNetNamespace::COptions* pOptions = nullptr,
                  const std::function<std::string()>& fnSetUp = {})
{
    CStateFolder folder(strSettings);
    std::mutex lock;
    std::condition_variable cond;
    std::unique_ptr<CVantorelDoc> pDoc;
    bool bBuilt = false;
    bool bRelease = false;
    std::string strSkip;
    auto body = [&]
    {
        std::string strError = fnSetUp ? fnSetUp() : std::string();
        std::unique_lock<std::mutex> guard(lock);
        if (strError.empty())
            pDoc = std::make_unique<CVantorelDoc>();
        strSkip = strError;
        bBuilt = true;
        cond.notify_all();
        // The namespaces stay while the document's workers use them.
        cond.wait(guard, [&] { return bRelease; });
    };
    std::thread builder(
        [&]
        {
            std::string strError = pOptions ? CNetNamespace::Run(*pOptions, body) : (body(), "");
            std::lock_guard<std::mutex> guard(lock);
            if (!strError.empty())
                strSkip = strError;
            bBuilt = true;
            cond.notify_all();
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        cond.wait(guard, [&] { return bBuilt; });
    }
    CFigures figures;
    if (pDoc)
    {
        CWindowRun window(pDoc.get());
        if (!RunLoopUntil([&] { return fnReady(*pDoc); }, 15000))
            std::fprintf(stderr, "the state did not set in within 15 s; measured anyway\n");
        figures = window.Script();
        pDoc.reset();
    }
    figures.strSkip = strSkip;
    {
        std::lock_guard<std::mutex> guard(lock);
        bRelease = true;
    }
    cond.notify_all();
    builder.join();
    return figures;
}

std::string OneLineBody(size_t nBytes, size_t nRequest)
{
    std::string str =
        "<!doctype html><html><body data-request=\"" + std::to_string(nRequest) + "\">";
    while (str.size() < nBytes)
        str +=
            "<div class=\"item\"><a href=\"/p/" + std::to_string(str.size()) + "\">entry</a></div>";
    str.resize(nBytes);
    return str;
}

void PrintRow(const char* pszState, const CFigures& figures, const CFigures& reference)
{
    if (!figures.strSkip.empty() || figures.dStall < 0)
    {
        std::printf("%-34s not measured (%s)\n", pszState, figures.strSkip.c_str());
        return;
    }
    std::printf("%-34s %9.1f %7.1f  %-15s %9.1f %8.1f %9d %9ld\n", pszState, figures.dStall,
                figures.dStall / std::max(reference.dStall, 0.1), figures.strDuring.c_str(),
                figures.dExit, figures.dExit / std::max(reference.dExit, 0.1), figures.nRefreshes,
                figures.nRssGrowth);
}

// A body made of one unit again and again.
struct CShape
{
    const char* pszName;
    std::string strUnit;
    size_t nBytes = 4u << 20;

    std::string Body() const
    {
        std::string strBody;
        strBody.reserve(nBytes + strUnit.size());
        while (strBody.size() < nBytes)
            strBody += strUnit;
        return strBody;
    }
};

// Bodies of several shapes and sizes, each shown once on an idle window.
void ReportBodyShapes(CFetchHttpServer& server, const std::vector<CShape>& shapes)
{
    CStateFolder folder("URL=" + server.Url("/ok") + "\nURLPingInterval=60\nStartPingFlag=1\n");
    CVantorelDoc doc;
    CWindowRun window(&doc);
    RunLoopUntil([&] { return doc.GetSuccessCount() >= 1; }, 10000);
    std::printf("\n%-40s %9s\n", "body shown once (4 MiB unless said)", "stall ms");
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        const double dStall = window.StallWhileShowing(server.Url("/shape/" + std::to_string(i)),
                                                       shapes[i].Body().size());
        std::printf("%-40s %9.1f\n", shapes[i].pszName, dStall);
    }
    window.Script();
}

// The offscreen platform says what it cannot do on every full alert; no news here.
void QuietMessages(QtMsgType nType, const QMessageLogContext& context, const QString& strText)
{
    if (!strText.startsWith(QStringLiteral("This plugin does not support")))
        std::fprintf(stderr, "%s\n",
                     qFormatLogMessage(nType, context, strText).toLocal8Bit().constData());
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(&QuietMessages);
    QApplication app(argc, argv);
    // Each line ends CR LF once the monitor has normalised it.
    const std::vector<CShape> shapes = {
        {"one line with spaces (minified)", "<div class=\"item\"><a href=\"/p\">entry</a></div> "},
        {"one line without spaces", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0123456789"},
        {"lines of 80 bytes", std::string(78, 'a') + "\r\n"},
        {"empty lines", "\r\n"},
        {"lines of 8 KiB without spaces", std::string(8190, 'x') + "\r\n"},
        {"tabs on one line", "\t\tx"},
        {"two-byte characters on one line", "caf\xc3\xa9 na\xc3\xafve "},
        {"64 MiB on one line with spaces", "<div class=\"item\"><a href=\"/p\">entry</a></div> ",
         64u << 20},
    };
    const std::string strQuick = "ConnectRetries=1\nFileGetRetries=1\nStartPingFlag=1\n";

    // Answers at once; the long page varies with each request, so that no refresh can reuse
    // the last layout.
    CFetchHttpServer server;
    std::atomic<size_t> nLongRequests{0};
    server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& res)
                        { res.set_content("<html><body>ok</body></html>", "text/html"); });
    server.Server().Get("/long", [&](const httplib::Request&, httplib::Response& res)
                        { res.set_content(OneLineBody(4 << 20, nLongRequests++), "text/html"); });
    for (size_t i = 0; i < shapes.size(); ++i)
        server.Server().Get("/shape/" + std::to_string(i),
                            [&shapes, i](const httplib::Request&, httplib::Response& res)
                            { res.set_content(shapes[i].Body(), "text/html"); });
    server.Start();
    // Takes each request and holds it without a word until the benchmark ends.
    CFetchRawServer holding(
        [](CFetchRawServer& self, int fd)
        {
            self.ReadRequest(fd);
            self.Silence(60000);
        });

    auto counted = [](int nCount)
    { return [nCount](CVantorelDoc& doc) { return doc.GetSuccessCount() >= nCount; }; };
    const CFigures idle =
        RunState("URL=" + server.Url("/ok") + "\nURLPingInterval=60\n" + strQuick, counted(1));
    const CFigures hanging =
        RunState("URL=" + holding.Url("/held") + "\nURLPingInterval=60\nDataReceiveTimeout=8000\n" +
                     strQuick,
                 [&](CVantorelDoc&) { return holding.ConnectionCount() >= 1; });

    CNetNamespace::COptions lookupOptions;
    lookupOptions.hostsFile = "127.0.0.1 localhost\n";
    std::unique_ptr<CFetchSilentResolver> pResolver;
    const CFigures lookup = RunState(
        "URL=http://silent.invalid/\nURLPingInterval=60\n" + strQuick,
        [&](CVantorelDoc&) { return pResolver && pResolver->WaitForQuery(0); }, &lookupOptions,
        [&]
        {
            if (FetchFirstNameServer().empty())
                return std::string("no IPv4 name server configured");
            pResolver = std::make_unique<CFetchSilentResolver>();
            return pResolver->Error();
        });
    pResolver.reset();

    // Inside a namespace that answers no echo: the fetch is refused at once, pinging starts,
    // and every echo waits out its time-out.
    CNetNamespace::COptions echoOptions;
    echoOptions.bIgnoreEcho = true;
    echoOptions.bOpenPingGroup = true;
    const CFigures echoes = RunState(
        "URL=http://127.0.0.1:9/\nURLPingInterval=60\nICMPPingInterval=1\n" + strQuick,
        [](CVantorelDoc& doc) { return doc.GetUrlMonitor() && !doc.GetPingText().empty(); },
        &echoOptions, [] { return std::string(); });

    const CFigures backToBack =
        RunState("URL=" + server.Url("/ok") + "\nURLPingInterval=0\n" + strQuick, counted(200));
    const CFigures longBody =
        RunState("URL=" + server.Url("/long") + "\nURLPingInterval=0\n" + strQuick, counted(2));

    std::printf("%-34s %9s %7s  %-15s %9s %8s %9s %9s\n", "state", "stall ms", "ratio", "during",
                "exit ms", "ratio", "refreshes", "RSS KiB+");
    PrintRow("idle monitor (reference)", idle, idle);
    PrintRow("fetch the server never answers", hanging, idle);
    PrintRow("name lookup that never answers", lookup, idle);
    PrintRow("echoes timing out", echoes, idle);
    PrintRow("interval 0 against a fast server", backToBack, idle);
    PrintRow("4 MiB one-line body, interval 0", longBody, idle);

    double dWorst = 0;
    for (const CFigures* p : {&hanging, &lookup, &echoes, &backToBack, &longBody})
        dWorst = std::max(dWorst, p->dStall);
    std::printf("goal: no stall over 50 ms in any state: %s (worst %.1f ms)\n",
                dWorst < 50.0 ? "met" : "missed", dWorst);
    ReportBodyShapes(server, shapes);
    return 0;
}
