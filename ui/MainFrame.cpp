#include "ui/MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include "core/MonitorMessages.h"
#include "core/VantorelDoc.h"
#include "export/ExportSettings.h"
#include "probe/ProxySettings.h"
#include "probe/SessionParameters.h"
#include "probe/UrlMonitor.h"
#include "ui/VantorelView.h"
#include "ui/WindowActivator.h"
#include "ui/desktop/DesktopDialog.h"
#include "ui/dialogs/DialogRunner.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/ProxyDialog.h"
#include "ui/dialogs/SessionParameterDialog.h"
#include "ui/dialogs/UserAgentDialog.h"
#include "ui/history/HistoryWindow.h"

namespace
{
// Holds the URL monitor still while a dialog edits what it reads: a monitor that was parked
// before stays parked, one that ran is resumed afterwards. Disabled monitoring counts as parked
// even while the worker still waits out its period (its park is pending then, and a Resume
// would withdraw it).
class CMonitorQuiet
{
public:
    CMonitorQuiet(CVantorelDoc* pDoc, CUrlMonitor* pMonitor) : m_pMonitor(pMonitor)
    {
        if (m_pMonitor && !m_pMonitor->IsSuspended() && !pDoc->IsDisabled())
        {
            m_pMonitor->RequestSuspend();
            m_bRequested = true;
        }
    }
    ~CMonitorQuiet()
    {
        if (m_bRequested)
            m_pMonitor->Resume();
    }
    CMonitorQuiet(const CMonitorQuiet&) = delete;
    CMonitorQuiet& operator=(const CMonitorQuiet&) = delete;

private:
    CUrlMonitor* m_pMonitor;
    bool m_bRequested = false;
};
} // namespace

CMainFrame::CMainFrame(QWidget* pParent) : QMainWindow(pParent)
{
    setObjectName(QStringLiteral("128"));
    setWindowTitle(QStringLiteral("Vantorel"));
    BuildMenu();
}

void CMainFrame::SetView(CVantorelView* pView)
{
    m_pView = pView;
    setCentralWidget(pView);
    // The check marks follow what the form changes too (its Disable box), menu open or not.
    if (pView)
        connect(pView, &CVantorelView::Shown, this, &CMainFrame::UpdateCommandUI);
}

CVantorelDoc* CMainFrame::Document() const
{
    return m_pView ? m_pView->GetDocument() : nullptr;
}

QAction* CMainFrame::Action(int nId) const
{
    auto it = m_actions.find(nId);
    return it == m_actions.end() ? nullptr : it->second;
}

QAction* CMainFrame::AddCommand(QMenu* pMenu, const char* pszText, int nId, const char* pszKeys)
{
    // The text keeps its "\t" key hint, which the menu shows right-aligned.
    QAction* pAction = pMenu->addAction(QString::fromLatin1(pszText));
    pAction->setObjectName(QString::number(nId));
    pAction->setData(nId);
    if (pszKeys)
        pAction->setShortcut(QKeySequence(QString::fromLatin1(pszKeys)));
    // The keys act anywhere in the window; an edit with the focus keeps its own editing keys
    // (copy, cut, paste, undo, select all) through Qt's shortcut override.
    pAction->setShortcutContext(Qt::WindowShortcut);
    m_actions[nId] = pAction;
    return pAction;
}

void CMainFrame::BuildMenu()
{
    QMenu* pFile = menuBar()->addMenu(QStringLiteral("&File"));
    // No document file is ever made or read: these stay greyed and run nothing.
    for (QAction* pAction : {AddCommand(pFile, "&New\tCtrl+N", ID_FILE_NEW, "Ctrl+N"),
                             AddCommand(pFile, "&Open...\tCtrl+O", ID_FILE_OPEN, "Ctrl+O"),
                             AddCommand(pFile, "&Save\tCtrl+S", ID_FILE_SAVE, "Ctrl+S"),
                             AddCommand(pFile, "Save &As...", ID_FILE_SAVE_AS, nullptr)})
        pAction->setEnabled(false);
    pFile->addSeparator();
    AddCommand(pFile, "Recent File", ID_FILE_MRU_FILE1, nullptr)->setEnabled(false);
    pFile->addSeparator();
    connect(AddCommand(pFile, "E&xit", ID_APP_EXIT, nullptr), &QAction::triggered, this,
            &CMainFrame::Exit);

    QMenu* pOptions = menuBar()->addMenu(QStringLiteral("&Options"));
    connect(AddCommand(pOptions, "&Options\tCtrl+T", ID_OPTIONS_OPTIONS, "Ctrl+T"),
            &QAction::triggered, this, &CMainFrame::OnOptions);
    struct CToggle
    {
        const char* pszText;
        int nId;
        const char* pszKeys;
        void (CVantorelDoc::*pfnToggle)();
    };
    const CToggle toggles[] = {
        {"&Full Alert on Success\tCtrl+F", ID_OPTIONS_FULL_ALERT_ON_SUCCESS, "Ctrl+F",
         &CVantorelDoc::ToggleFullAlertOnSuccess},
        {"&Sound Alert on Success\tCtrl+L", ID_OPTIONS_SOUND_ALERT_ON_SUCCESS, "Ctrl+L",
         &CVantorelDoc::ToggleSoundAlertOnSuccess},
        {"Full &Alert on Error\tCtrl+A", ID_OPTIONS_FULL_ALERT_ON_ERROR, "Ctrl+A",
         &CVantorelDoc::ToggleFullAlertOnError},
        {"Sound Alert on &Error\tCtrl+E", ID_OPTIONS_SOUND_ALERT_ON_ERROR, "Ctrl+E",
         &CVantorelDoc::ToggleSoundAlertOnError},
    };
    for (const CToggle& toggle : toggles)
    {
        QAction* pAction = AddCommand(pOptions, toggle.pszText, toggle.nId, toggle.pszKeys);
        pAction->setCheckable(true);
        pAction->setChecked(true);
        connect(pAction, &QAction::triggered, this,
                [this, pfn = toggle.pfnToggle]
                {
                    if (CVantorelDoc* pDoc = Document())
                        (pDoc->*pfn)();
                    UpdateCommandUI();
                });
    }
    QAction* pDisable = AddCommand(pOptions, "&Disable\tCtrl+D", ID_OPTIONS_DISABLE, "Ctrl+D");
    pDisable->setCheckable(true);
    pDisable->setChecked(true);
    connect(pDisable, &QAction::triggered, this, &CMainFrame::OnDisable);
    pOptions->addSeparator();
    QAction* pHistory = AddCommand(pOptions, "&History...\tCtrl+H", ID_OPTIONS_HISTORY, "Ctrl+H");
    // Greyed until a history source is given.
    pHistory->setEnabled(false);
    connect(pHistory, &QAction::triggered, this, &CMainFrame::OnHistory);
    connect(AddCommand(pOptions, "Des&ktop...", ID_OPTIONS_DESKTOP, nullptr), &QAction::triggered,
            this, &CMainFrame::OnDesktop);

    QMenu* pNetwork = menuBar()->addMenu(QStringLiteral("Network"));
    connect(AddCommand(pNetwork, "&Proxy\tCtrl+P", ID_NETWORK_PROXY, "Ctrl+P"), &QAction::triggered,
            this, &CMainFrame::OnProxy);
    connect(AddCommand(pNetwork, "&Network Config\tCtrl+W", ID_NETWORK_CONFIG, "Ctrl+W"),
            &QAction::triggered, this, &CMainFrame::OnNetworkConfig);
    connect(AddCommand(pNetwork, "&User Agent\tCtrl+U", ID_NETWORK_USER_AGENT, "Ctrl+U"),
            &QAction::triggered, this, &CMainFrame::OnUserAgent);

    QMenu* pHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    // Handled by the application object, which connects to it.
    AddCommand(pHelp, "&About Vantorel...", ID_APP_ABOUT, nullptr);

    for (QMenu* pMenu : {pFile, pOptions, pNetwork, pHelp})
        connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::SetHistory(std::shared_ptr<CHistorySource> pSource, int32_t nCertWarningDays)
{
    m_pHistorySource = std::move(pSource);
    m_nCertWarningDays = nCertWarningDays;
    Action(ID_OPTIONS_HISTORY)->setEnabled(m_pHistorySource != nullptr);
    if (m_pHistory)
        m_pHistory->SetCertificateWarningDays(m_nCertWarningDays);
}

CHistoryWindow* CMainFrame::HistoryWindow() const
{
    return m_pHistory;
}

void CMainFrame::OnHistory()
{
    if (!m_pHistorySource)
        return;
    if (m_pHistory)
    {
        m_pHistory->showNormal();
        m_pHistory->raise();
        m_pHistory->activateWindow();
        m_pHistory->Reload();
        return;
    }
    // A window of its own, owned by the frame, deleted when closed.
    m_pHistory = new CHistoryWindow(m_pHistorySource, this);
    m_pHistory->SetCertificateWarningDays(m_nCertWarningDays);
    m_pHistory->SetUrlIntervalSource(
        [this]
        {
            CVantorelDoc* pDoc = Document();
            return pDoc ? pDoc->GetUrlInterval() : int32_t(60);
        });
    // It opens on the address watched and follows its outcomes while open.
    m_pHistory->Watch(Document());
    m_pHistory->show();
    m_pHistory->raise();
    m_pHistory->activateWindow();
}

void CMainFrame::UpdateCommandUI()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc)
        return;
    Action(ID_OPTIONS_FULL_ALERT_ON_SUCCESS)->setChecked(pDoc->IsFullAlertOnSuccess() != 0);
    Action(ID_OPTIONS_SOUND_ALERT_ON_SUCCESS)->setChecked(pDoc->IsSoundAlertOnSuccess() != 0);
    Action(ID_OPTIONS_FULL_ALERT_ON_ERROR)->setChecked(pDoc->IsFullAlertOnError() != 0);
    Action(ID_OPTIONS_SOUND_ALERT_ON_ERROR)->setChecked(pDoc->IsSoundAlertOnError() != 0);
    Action(ID_OPTIONS_DISABLE)->setChecked(pDoc->IsDisabled() != 0);
}

bool CMainFrame::event(QEvent* pEvent)
{
    const auto fnPainted = [this]
    {
        if (m_bPainted)
            return;
        m_bPainted = true;
        emit FirstPainted();
    };
    if (!m_bPainted && pEvent->type() == QEvent::Show)
        QTimer::singleShot(1000, this, fnPainted);
    const bool bDone = QMainWindow::event(pEvent);
    // Queued: the paint is flushed to the screen before what waited for it runs.
    if (!m_bPainted && pEvent->type() == QEvent::Paint)
        QTimer::singleShot(0, this, fnPainted);
    return bDone;
}

void CMainFrame::ActivateFrame()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc || pDoc->IsStartMinimized())
        return;
    show();
    raise();
    activateWindow();
}

void CMainFrame::OnDisable()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc)
        return;
    const int32_t bDisabled = pDoc->IsDisabled() ? 0 : 1;
    pDoc->SetDisabled(bDisabled);
    // The box follows at once: the refresh below is held back while an edit has the focus.
    m_pView->ShowDisabled();
    if (bDisabled)
        m_pView->Activator().Minimize(this);
    pDoc->PostToViews(WM_URL_RESULT);
    UpdateCommandUI();
}

void CMainFrame::OnProxy()
{
    CVantorelDoc* pDoc = Document();
    CUrlMonitor* pMonitor = pDoc ? pDoc->GetUrlMonitor() : nullptr;
    if (!pMonitor)
        return;
    CMonitorQuiet quiet(pDoc, pMonitor);
    CProxySettings settings;
    pMonitor->GetProxySettings(settings);
    CProxyDialog dlg(this);
    dlg.m_strProxy = settings.m_strProxy;
    dlg.m_strUserName = settings.m_strProxyUserName;
    dlg.m_strPassword = settings.m_strProxyPassword;
    dlg.m_bUseProxy = settings.m_bUseProxy;
    dlg.m_bSavePassword = settings.m_bSaveProxyPassword;
    const std::string strShownPassword = settings.m_strProxyPassword;
    if (dlg.DoModal() != QDialog::Accepted)
        return;
    // A password the keyring gave while the dialog was open stays unless the field was changed.
    CProxySettings current;
    pMonitor->GetProxySettings(current);
    settings.m_strProxy = dlg.m_strProxy;
    settings.m_strProxyUserName = dlg.m_strUserName;
    settings.m_strProxyPassword =
        dlg.m_strPassword == strShownPassword ? current.m_strProxyPassword : dlg.m_strPassword;
    settings.m_bUseProxy = dlg.m_bUseProxy;
    settings.m_bSaveProxyPassword = dlg.m_bSavePassword;
    // Through the document: a new proxy password goes to the keyring at once.
    pDoc->SetProxySettings(settings);
}

void CMainFrame::OnNetworkConfig()
{
    CVantorelDoc* pDoc = Document();
    CUrlMonitor* pMonitor = pDoc ? pDoc->GetUrlMonitor() : nullptr;
    if (!pMonitor)
        return;
    CMonitorQuiet quiet(pDoc, pMonitor);
    CSessionParameters params;
    pMonitor->GetSessionParameters(params);
    CSessionParameterDialog dlg(this);
    dlg.m_nConnectTimeout = params.m_nConnectTimeout;
    dlg.m_nSendTimeout = params.m_nDataSendTimeout;
    dlg.m_nReceiveTimeout = params.m_nDataReceiveTimeout;
    dlg.m_nConnectBackoff = params.m_nConnectBackoff;
    dlg.m_nConnectRetries = params.m_nConnectRetries;
    dlg.m_nFileGetRetries = params.m_nFileGetRetries;
    if (dlg.DoModal() != QDialog::Accepted)
        return;
    params.m_nConnectTimeout = dlg.m_nConnectTimeout;
    params.m_nDataSendTimeout = dlg.m_nSendTimeout;
    params.m_nDataReceiveTimeout = dlg.m_nReceiveTimeout;
    params.m_nConnectBackoff = dlg.m_nConnectBackoff;
    params.m_nConnectRetries = dlg.m_nConnectRetries;
    params.m_nFileGetRetries = dlg.m_nFileGetRetries;
    pMonitor->SetSessionParameters(params);
}

void CMainFrame::OnOptions()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc)
        return;
    COptionsDialog dlg(this);
    pDoc->GetOptions(dlg.m_bStartMinimized, dlg.m_bStartPing, dlg.m_nUrlInterval,
                     dlg.m_nIcmpInterval, dlg.m_bLogSuccess, dlg.m_bLogError, dlg.m_bSavePassword);
    if (dlg.DoModal() != QDialog::Accepted)
        return;
    pDoc->SetOptions(dlg.m_bStartMinimized, dlg.m_bStartPing, dlg.m_nUrlInterval,
                     dlg.m_nIcmpInterval, dlg.m_bLogSuccess, dlg.m_bLogError, dlg.m_bSavePassword);
}

void CMainFrame::OnDesktop()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc)
        return;
    const CDesktopSettings settings = pDoc->GetDesktopSettings();
    CDesktopDialog dlg(this);
    dlg.m_bTrayIcon = settings.m_bTrayIcon;
    dlg.m_bNotifications = settings.m_bNotifications;
    dlg.m_bKeyring = settings.m_bKeyring;
    dlg.m_bRepeatAlerts = settings.m_bRepeatAlerts;
    dlg.m_bKeepInTray = settings.m_bKeepInTray;
    dlg.m_bStartAtLogin = settings.m_bStartAtLogin;
    if (m_pExportSettings)
    {
        dlg.m_strTextfilePath = m_pExportSettings->Get().m_strTextfilePath;
        dlg.m_strInstanceName = m_pExportSettings->Get().m_strInstanceName;
    }
    if (dlg.DoModal() != QDialog::Accepted)
        return;
    if (m_pExportSettings)
    {
        CExportSettings exportSettings;
        exportSettings.m_strTextfilePath = dlg.m_strTextfilePath;
        exportSettings.m_strInstanceName = dlg.m_strInstanceName;
        m_pExportSettings->Set(exportSettings);
    }
    CDesktopSettings stored = settings;
    stored.m_bTrayIcon = dlg.m_bTrayIcon;
    stored.m_bNotifications = dlg.m_bNotifications;
    stored.m_bKeyring = dlg.m_bKeyring;
    stored.m_bRepeatAlerts = dlg.m_bRepeatAlerts;
    stored.m_bKeepInTray = dlg.m_bKeepInTray;
    stored.m_bStartAtLogin = dlg.m_bStartAtLogin;
    pDoc->SetDesktopSettings(stored);
    emit DesktopSettingsChanged();
}

void CMainFrame::OnUserAgent()
{
    CVantorelDoc* pDoc = Document();
    if (!pDoc)
        return;
    CMonitorQuiet quiet(pDoc, pDoc->GetUrlMonitor());
    std::string strText;
    CUserAgentDialog dlg(this);
    int32_t nKind = UA_PRODUCT;
    pDoc->GetUserAgent(strText, dlg.m_strCustom, nKind);
    dlg.m_strProduct = "Vantorel 1.0";
    dlg.m_nKind = nKind;
    dlg.MarkChoice();
    if (dlg.DoModal() != QDialog::Accepted)
        return;
    strText = CUserAgentDialog::UserAgentText(dlg.m_nKind, dlg.m_strProduct, dlg.m_strCustom);
    pDoc->SetUserAgent(strText, dlg.m_strCustom, dlg.m_nKind);
}

void CMainFrame::Exit()
{
    m_bExiting = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* pEvent)
{
    // The close box with the program kept in the tray: the window hides, monitoring goes on.
    if (!m_bExiting && !m_bClosed && m_fnKeepOnClose && !CDialogRunner::IsRunning() &&
        m_fnKeepOnClose())
    {
        pEvent->ignore();
        return;
    }
    if (CDialogRunner::IsRunning())
    {
        // A command is inside a modal run and still holds the monitors: end the run first and
        // close once the command has returned.
        pEvent->ignore();
        CDialogRunner::RejectAll();
        CDialogRunner::CallWhenIdle(
            [pFrame = QPointer<CMainFrame>(this)]
            {
                if (pFrame)
                    pFrame->close();
            });
        return;
    }
    if (!m_bClosed)
    {
        m_bClosed = true;
        // The History window goes with the main window; left open it would keep the program.
        if (m_pHistory)
            m_pHistory->close();
        if (CVantorelDoc* pDoc = Document())
        {
            pDoc->OnCloseDocument();
            // A result posted before the workers stopped must not alert or reopen the window.
            m_pView->DetachDocument();
        }
    }
    pEvent->accept();
    // Qt ends the program when its last visible window closes; a window hidden behind the tray
    // icon that closes (Exit from the tray, a termination signal) ends it too.
    if (isHidden())
        QCoreApplication::quit();
}
