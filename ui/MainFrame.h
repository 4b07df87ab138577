#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QPointer>

#include <QMainWindow>

class CExportSettingsGroup;
class CHistorySource;
class CHistoryWindow;
class CVantorelDoc;
class CVantorelView;
class QAction;
class QMenu;

// The one top-level window: holds the form view, carries menu 128 with its keys and handles
// the commands. Caption "Vantorel" alone; no toolbar, no status bar.
// Thread contract: user-interface thread only.
class CMainFrame : public QMainWindow
{
    Q_OBJECT

public:
    enum CommandId
    {
        ID_FILE_NEW = 57600,
        ID_FILE_OPEN = 57601,
        ID_FILE_SAVE = 57603,
        ID_FILE_SAVE_AS = 57604,
        ID_FILE_MRU_FILE1 = 57616,
        ID_APP_EXIT = 57665,
        ID_APP_ABOUT = 57664,
        ID_OPTIONS_OPTIONS = 32775,
        ID_OPTIONS_FULL_ALERT_ON_SUCCESS = 32776,
        ID_OPTIONS_SOUND_ALERT_ON_SUCCESS = 32777,
        ID_OPTIONS_FULL_ALERT_ON_ERROR = 32772,
        ID_OPTIONS_SOUND_ALERT_ON_ERROR = 32778,
        ID_OPTIONS_DISABLE = 32781,
        ID_NETWORK_PROXY = 32771,
        ID_NETWORK_CONFIG = 32773,
        ID_NETWORK_USER_AGENT = 32779,
        ID_OPTIONS_HISTORY = 32782,
        ID_OPTIONS_DESKTOP = 32783,
    };

    explicit CMainFrame(QWidget* pParent = nullptr);

    // Makes the view the client of the frame (the frame owns it from then on).
    void SetView(CVantorelView* pView);
    CVantorelView* GetActiveView() const { return m_pView; }

    // Gives the History window its outcomes and the days of certificate validity under which
    // its certificate line warns. Without a source the History item stays greyed. A query still
    // running holds the source, so it may outlive the frame.
    void SetHistory(std::shared_ptr<CHistorySource> pSource, int32_t nCertWarningDays = 14);
    // The open History window, null when none is open.
    CHistoryWindow* HistoryWindow() const;
    // The [Export] group that the Desktop dialog shows and sets (null: its fields are left
    // as they are); it must outlive the frame.
    void SetExportSettings(CExportSettingsGroup* pGroup) { m_pExportSettings = pGroup; }

    // The action of a menu command, by its number; null for an unknown one.
    QAction* Action(int nId) const;

    // Sets every check mark from the document (also done each time a menu opens).
    void UpdateCommandUI();

    // Called once after the view's initial update: shows and raises the window unless the
    // document asks to start minimised.
    void ActivateFrame();

    // File > Exit, Exit from the tray and the termination signals: the window closes and the
    // program ends, whatever the close box would do.
    void Exit();
    // Asked when the close box closes the window: true keeps the program (the answer has
    // hidden the window); none, or false, closes it.
    void SetKeepOnClose(std::function<bool()> fnKeep) { m_fnKeepOnClose = std::move(fnKeep); }

    void OnDisable();
    void OnProxy();
    void OnNetworkConfig();
    void OnOptions();
    void OnUserAgent();
    // Opens the History window, not modal, or brings the open one to the front and reads its
    // span again.
    void OnHistory();
    // The Desktop dialog: its switches go to the document, which saves them at exit.
    void OnDesktop();

    // True while the window is shown and not yet painted: what the first paint does not need
    // (the tray's icons and its look for a tray host) waits for FirstPainted.
    bool FirstPaintPending() const { return isVisible() && !isMinimized() && !m_bPainted; }

signals:
    // The Desktop dialog has stored new switches in the document (and the [Export] group).
    void DesktopSettingsChanged();
    // Once, after the window's first paint has been done (or a second after it was first
    // shown, should no paint come).
    void FirstPainted();

protected:
    bool event(QEvent* pEvent) override;
    // The close path of the close box, Exit and the termination signals: the document closes
    // (settings saved, both monitors stopped) before the window goes.
    void closeEvent(QCloseEvent* pEvent) override;

private:
    CVantorelDoc* Document() const;
    QAction* AddCommand(QMenu* pMenu, const char* pszText, int nId, const char* pszKeys);
    void BuildMenu();

    CVantorelView* m_pView = nullptr;
    std::map<int, QAction*> m_actions;
    bool m_bClosed = false;
    bool m_bExiting = false;
    bool m_bPainted = false;
    std::function<bool()> m_fnKeepOnClose;
    std::shared_ptr<CHistorySource> m_pHistorySource;
    int32_t m_nCertWarningDays = 14;
    QPointer<CHistoryWindow> m_pHistory;
    CExportSettingsGroup* m_pExportSettings = nullptr;
};
