#pragma once

#include <memory>

#include <QApplication>

#include "app/FontHeadStart.h"
#include "export/ExportSettings.h"
#include "history/HistorySettings.h"
#include "ui/QtWindowActivator.h"
#include "ui/dialogs/ModalBadUrlNotice.h"

class CDesktopNotifier;
class CNotificationService;
class CSingleInstance;
class COutcomeSinkList;
class CHistoryStore;
class CMainFrame;
class CSecretStore;
class CSoundPlayer;
class CTerminationSignals;
class CTextfileExporter;
class CTrayIcon;
class CVantorelDoc;

// The application: the settings key, the internet library, then the document, the frame and
// the view in that order, and the window shown in its current state.
// Thread contract: user-interface thread only.
class CVantorelApp
{
public:
    CVantorelApp(int& argc, char** argv);
    ~CVantorelApp();
    CVantorelApp(const CVantorelApp&) = delete;
    CVantorelApp& operator=(const CVantorelApp&) = delete;

    // True when the program is to run; false to end at once (with StartStatus()).
    bool InitInstance();
    // Runs the event loop until the window has closed; returns the exit status (1 also when
    // the settings could not be saved at the close; 0 when another instance for the same
    // settings file was asked to show its window instead).
    int Run();
    int StartStatus() const { return m_nStartStatus; }

    void OnAppAbout();

    CMainFrame* MainFrame() const { return m_pFrame.get(); }
    CVantorelDoc* Document() const { return m_pDoc.get(); }
    CTrayIcon* TrayIcon() const { return m_pTray.get(); }
    CDesktopNotifier* Notifier() const { return m_pNotifier.get(); }

    // How long after start-up a keyring that has not answered is mentioned on standard error.
    static constexpr int kSecretsWaitMs = 1000;

private:
    void OnTerminationSignal();
    // False when another instance holds the settings file: it was asked to show its window.
    bool ClaimInstance();
    // Brings the window up, out of the tray or a minimised state: a later start asked for it,
    // or a bubble was clicked.
    void ShowWindow();
    // The autostart entry follows [Desktop] StartAtLogin: always after the Desktop dialog's
    // OK, at start only when the switch is on and the entry is missing.
    void FollowStartAtLogin(bool bOnlyWhenMissing);
    // One line on standard error while a saved password is still being read.
    void SayIfSecretsUnread();

    // Started first, to run beside the application object's connection to the display.
    CFontHeadStart m_fontHeadStart;
    QApplication m_app;
    std::unique_ptr<CSingleInstance> m_pInstance;
    int m_nStartStatus = 1;
    CModalBadUrlNotice m_badUrlNotice;
    CQtWindowActivator m_activator;
    std::unique_ptr<CSoundPlayer> m_pSound;
    std::unique_ptr<CTerminationSignals> m_pSignals;
    // Outlives the document and the window, which write to it and read from it.
    // Shared with the History window's queries, which may still run after the window closed.
    std::shared_ptr<CHistoryStore> m_pHistory;
    // The notifications and the list that feeds them with the history; they outlive the
    // document, which hands them every outcome.
    std::unique_ptr<CDesktopNotifier> m_pNotifier;
    // The metrics textfile; a watcher of the document and one of its sinks, it outlives it.
    std::unique_ptr<CTextfileExporter> m_pExporter;
    std::unique_ptr<COutcomeSinkList> m_pSinks;
    // The keyring; outlives the document, which holds it.
    std::unique_ptr<CSecretStore> m_pSecrets;
    // The [History] group, handed to the document, which loads and saves it with its own.
    CHistorySettingsGroup m_historySettings;
    // The [Export] group, handed to the document as the [History] one is.
    CExportSettingsGroup m_exportSettings;
    std::unique_ptr<CVantorelDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<CTrayIcon> m_pTray;
    // The notice of a window kept in the tray; outlives the tray icon.
    std::unique_ptr<CNotificationService> m_pTrayNotices;
    bool m_bCloseRequested = false;
};
