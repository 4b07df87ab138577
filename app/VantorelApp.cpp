#include "app/VantorelApp.h"

#include <QAction>
#include <QTimer>

#include <cstdio>

#include "app/AutostartEntry.h"
#include "app/TerminationSignals.h"
#include "core/OutcomeSinkList.h"
#include "core/VantorelDoc.h"
#include "export/TextfileExporter.h"
#include "history/HistoryStore.h"
#include "platform/InternetStartup.h"
#include "platform/NotificationBus.h"
#include "platform/ProfileStore.h"
#include "platform/SecretKeychain.h"
#include "platform/SingleInstance.h"
#include "platform/SoundCanberra.h"
#include "ui/AppIcon.h"
#include "ui/BeepFallbackSound.h"
#include "ui/LazyIconStyle.h"
#include "ui/MainFrame.h"
#include "ui/VantorelView.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/desktop/TrayIcon.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DialogRunner.h"

CVantorelApp::CVantorelApp(int& argc, char** argv) : m_app(argc, argv)
{
    // Before any window asks for the style.
    QApplication::setStyle(new CLazyIconStyle);
}

CVantorelApp::~CVantorelApp()
{
    // From here on signals are ignored: the close has run, and nothing may cut the rest short.
    m_pSignals.reset();
    // The bubbles go with the program; the notifier no longer follows the document.
    if (m_pNotifier)
    {
        m_pNotifier->SetDocument(nullptr);
        m_pNotifier->CloseAll();
    }
    // The tray icon shares the frame's commands and reads its view.
    m_pTray.reset();
    m_pTrayNotices.reset();
    // The window (and with it the view, which detaches) goes before the document; the view no
    // longer takes a password the keyring gives late.
    if (m_pDoc)
        m_pDoc->SetSecretsReadHandler(nullptr);
    m_pFrame.reset();
    // The monitors have stopped: the last outcome is written, then the exporter lets go of
    // the document.
    if (m_pExporter && m_pDoc)
    {
        m_pExporter->Stop();
        m_pDoc->DetachWatcher(m_pExporter.get());
    }
    m_pDoc.reset();
    // The monitors have stopped with the document: what is queued is written within the
    // store's close bound. A query of the History window may still hold the store; it reads
    // on a connection of its own.
    if (m_pHistory)
        m_pHistory->Close();
    m_pHistory.reset();
    // The application object (a member) destroys the font configuration the head start set up.
    m_fontHeadStart.Wait();
}

bool CVantorelApp::InitInstance()
{
    // The settings live under Quorvex/Vantorel in the user's configuration folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Vantorel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTOREL_VERSION));
    // No display name: Qt would append it to every caption ("Dialog — Vantorel").
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvex.Vantorel"));
    // Every size once the window is painted (below).
    QApplication::setWindowIcon(CAppIcon::SmallIcon());

    // Before anything reads the settings: a second start hands over to the first and ends.
    if (!ClaimInstance())
        return false;

    if (!InternetStartup())
    {
        CDialogRunner::Message(nullptr, QStringLiteral("Windows sockets initialization failed."));
        return false;
    }

    // Before the document: a signal during a start-up notice already takes the close path.
    m_pSignals = std::make_unique<CTerminationSignals>([this] { OnTerminationSignal(); });
    m_pSound = std::make_unique<CBeepFallbackSound>(std::make_unique<CSoundCanberra>());

    // The store queues from the first outcome on and opens its file once the window is up, with
    // the [History] limits the document has loaded.
    m_pHistory = std::make_shared<CHistoryStore>();
    // Every outcome goes to the history and to the notifications on a change of state.
    m_pNotifier = std::make_unique<CDesktopNotifier>();
    m_pExporter = std::make_unique<CTextfileExporter>();
    m_pSinks = std::make_unique<COutcomeSinkList>(
        std::vector<COutcomeSink*>{m_pHistory.get(), m_pNotifier.get(), m_pExporter.get()});
    // Created on this thread, whose event loop delivers the keyring's answers.
    m_pSecrets = std::make_unique<CSecretKeychain>();
    m_pDoc = std::make_unique<CVantorelDoc>(
        &m_badUrlNotice, m_pSinks.get(), m_pSecrets.get(),
        std::vector<CSettingsGroup*>{&m_historySettings, &m_exportSettings});
    m_pNotifier->SetDocument(m_pDoc.get());
    m_pExporter->SetWatchSource([pDoc = m_pDoc.get()] { return pDoc->GetWatchState(); });
    m_pExporter->Configure(m_exportSettings.Get());
    m_pDoc->AttachWatcher(m_pExporter.get());
    const CHistorySettings history = m_historySettings.Get();
    m_pFrame = std::make_unique<CMainFrame>();
    m_pFrame->SetHistory(m_pHistory, history.m_nCertWarningDays);
    m_pFrame->SetExportSettings(&m_exportSettings);
    QObject::connect(m_pFrame.get(), &CMainFrame::DesktopSettingsChanged, m_pFrame.get(),
                     [this] { m_pExporter->Configure(m_exportSettings.Get()); });
    m_pNotifier->SetCertificateWarningDays(history.m_nCertWarningDays);
    QObject::connect(m_pFrame.get(), &CMainFrame::DesktopSettingsChanged, m_pNotifier.get(),
                     &CDesktopNotifier::OnDesktopSettingsChanged);
    // A click on a bubble shows the window; its History action opens the History window.
    QObject::connect(m_pNotifier.get(), &CDesktopNotifier::ShowWindowWanted, m_pFrame.get(),
                     [this] { ShowWindow(); });
    QObject::connect(m_pNotifier.get(), &CDesktopNotifier::HistoryWanted, m_pFrame.get(),
                     [this]
                     {
                         ShowWindow();
                         m_pFrame->Action(CMainFrame::ID_OPTIONS_HISTORY)->trigger();
                     });
    m_badUrlNotice.SetParent(m_pFrame.get());
    auto* pView = new CVantorelView(m_pDoc.get(), *m_pSound, m_activator, m_badUrlNotice);
    m_pFrame->SetView(pView);
    QObject::connect(pView, &CVantorelView::TargetSent, m_pNotifier.get(),
                     &CDesktopNotifier::Restart);
    QObject::connect(m_pFrame->Action(CMainFrame::ID_APP_ABOUT), &QAction::triggered,
                     m_pFrame.get(), [this] { OnAppAbout(); });
    pView->OnInitialUpdate();
    // A password the keyring gives after the bound reaches the form's field.
    m_pDoc->SetSecretsReadHandler([pView] { pView->ShowSavedPassword(); });
    m_pFrame->ActivateFrame();
    // Shown in its current state: a window minimised by the initial update stays minimised.
    m_pFrame->setVisible(true);
    // The icon's larger sizes follow the first paint.
    const auto fnWholeIcon = [] { QApplication::setWindowIcon(CAppIcon::Icon()); };
    if (m_pFrame->FirstPaintPending())
        QObject::connect(m_pFrame.get(), &CMainFrame::FirstPainted, m_pFrame.get(), fnWholeIcon,
                         Qt::SingleShotConnection);
    else
        fnWholeIcon();
    // The window does not wait for the keyring: fetches that need a saved password do.
    if (m_pDoc->IsReadingSecrets())
        QTimer::singleShot(kSecretsWaitMs, m_pFrame.get(), [this] { SayIfSecretsUnread(); });
    m_pTray = std::make_unique<CTrayIcon>(m_pFrame.get());
    m_pTrayNotices = std::make_unique<CNotificationBus>();
    m_pTray->SetNotificationService(m_pTrayNotices.get());
    m_pFrame->SetKeepOnClose([this] { return m_pTray && m_pTray->KeepWindowOnClose(); });
    m_pTray->SetCertificateWarningDays(history.m_nCertWarningDays);
    m_pTray->SetEnabled(m_pDoc->GetDesktopSettings().m_bTrayIcon != 0);
    QObject::connect(m_pFrame.get(), &CMainFrame::DesktopSettingsChanged, m_pFrame.get(),
                     [this] { FollowStartAtLogin(false); });
    FollowStartAtLogin(true);
    m_pHistory->Open(CHistoryStore::DefaultFileName(), history.m_nDays * 86400000LL,
                     static_cast<int64_t>(history.m_nSizeMiB) << 20);
    if (m_bCloseRequested)
        CDialogRunner::CallWhenIdle([this] { m_pFrame->Exit(); });
    m_nStartStatus = 0;
    return true;
}

bool CVantorelApp::ClaimInstance()
{
    m_pInstance =
        std::make_unique<CSingleInstance>(CProfileStore::UserFolder("Quorvex") + "/Vantorel.conf");
    const CSingleInstance::Claim nClaim = m_pInstance->TryClaim([this] { ShowWindow(); });
    if (!m_pInstance->Error().empty())
        std::fprintf(stderr, "vantorel: %s\n", m_pInstance->Error().c_str());
    if (nClaim == CSingleInstance::CLAIM_FIRST)
        return true;
    m_pInstance.reset();
    m_nStartStatus = nClaim == CSingleInstance::CLAIM_HANDED_OVER ? 0 : 1;
    return false;
}

void CVantorelApp::ShowWindow()
{
    if (m_pTray)
    {
        m_pTray->ShowWindow();
    }
    else if (m_pFrame)
    {
        m_pFrame->setWindowState(m_pFrame->windowState() & ~Qt::WindowMinimized);
        m_pFrame->show();
        m_pFrame->raise();
        m_pFrame->activateWindow();
    }
}

void CVantorelApp::FollowStartAtLogin(bool bOnlyWhenMissing)
{
    if (!m_pDoc)
        return;
    const bool bOn = m_pDoc->GetDesktopSettings().m_bStartAtLogin != 0;
    if (bOnlyWhenMissing && (!bOn || CAutostartEntry::Exists()))
        return;
    std::string strError;
    if (!CAutostartEntry::Follow(bOn, strError))
        std::fprintf(stderr, "vantorel: %s\n", strError.c_str());
}

int CVantorelApp::Run()
{
    if (!InitInstance())
        return m_nStartStatus;
    const int nStatus = m_app.exec();
    // The close has said why on standard error.
    return m_pDoc && m_pDoc->SettingsSaveFailed() ? 1 : nStatus;
}

void CVantorelApp::SayIfSecretsUnread()
{
    if (m_pDoc && m_pDoc->IsReadingSecrets())
        std::fprintf(stderr,
                     "vantorel: the keyring has not answered within %d ms; fetches wait for the "
                     "saved password\n",
                     kSecretsWaitMs);
}

void CVantorelApp::OnAppAbout()
{
    CAboutDialog dlg(m_pFrame.get());
    dlg.DoModal();
}

void CVantorelApp::OnTerminationSignal()
{
    if (!m_pFrame)
    {
        // Still starting: end a notice in progress and close as soon as the window exists.
        m_bCloseRequested = true;
        CDialogRunner::RejectAll();
        return;
    }
    m_pFrame->Exit();
}
