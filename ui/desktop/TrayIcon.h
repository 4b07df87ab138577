#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include "core/DocumentView.h"
#include "core/WatchState.h"
#include "platform/TrayHostWatch.h"

class CMainFrame;
class CVantorelDoc;
class QAction;
class QImage;
class CNotificationService;

// The main window's icon in the tray: its mark (shape and colour) tells the state of the
// watched address, its tooltip the texts the form shows; a click shows or hides the window;
// its menu shows the window, toggles Disable (the frame's own command) and exits (the frame's
// own close path). With [Desktop] KeepInTray on, the window's close box hides the window
// behind the shown icon, and the first time a notification says how to end the program.
// It follows the document's watch state, as a watcher of the document (WM_WATCH_STATE) and each
// time the view shows new state; it keeps nothing alive and leaves no window out of reach: when
// the icon goes, a hidden window is shown.
// Thread contract: user-interface thread only, except PostToView, which any thread may call:
// it posts a QEvent whose type is the message number unless one is still pending (an atomic
// flag, cleared on the user-interface thread as the event is taken).
class CTrayIcon : public QObject, public CDocumentView
{
    Q_OBJECT

public:
    enum State
    {
        // No address yet, or none of its outcomes yet (after start or Send).
        STATE_NONE = CWatchState::STATE_NONE,
        STATE_UP = CWatchState::STATE_UP,
        STATE_DOWN = CWatchState::STATE_DOWN,
        STATE_DISABLED = CWatchState::STATE_DISABLED,
    };

    // The frame, with its view and document set, must outlive the tray icon, which watches
    // the document until it goes. The icon starts hidden, and
    // nothing of the tray (nor of the session bus) is touched until it is first enabled.
    explicit CTrayIcon(CMainFrame* pFrame);
    ~CTrayIcon() override;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Shows or hides the icon. A window hidden behind the icon is shown when the icon goes.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }
    // The [History] days under which the tooltip warns of the certificate's end.
    void SetCertificateWarningDays(int32_t nDays) { m_nCertWarningDays = nDays; }

    void PostToView(uint32_t nMessage) override;

    // The state and tooltip from the document's watch state, into the icon.
    void Update();
    State GetState() const { return m_nState; }
    const QString& ToolTip() const { return m_strToolTip; }
    // The prebuilt icon of a state (null until the icon is first enabled).
    const QIcon& StateIcon(State nState) const { return m_icons[nState]; }

    // A click on the icon: shows, restores and raises the window when it is hidden, minimised
    // or not active; hides it when it is shown and active.
    void ToggleWindow();
    void ShowWindow();

    // The service for the notice given the first time the window is kept in the tray; none:
    // no notice. It must outlive the icon.
    void SetNotificationService(CNotificationService* pService) { m_pService = pService; }
    // The close box's question: with KeepInTray on and the icon shown in a tray, hides the
    // window (the first time with a notice) and returns true; otherwise false, and the window
    // closes.
    bool KeepWindowOnClose();

    // Made once the icon is first enabled and the bus has answered (Qt looks for a tray then);
    // null before.
    QSystemTrayIcon* Tray() const { return m_pTray.get(); }
    QMenu& Menu() { return m_menu; }
    // The menu's items for the frame's Disable and Exit commands.
    QAction* DisableItem() const { return m_pDisable; }
    QAction* ExitItem() const { return m_pExit; }

    // A command's menu text without the keys after its tab.
    static QString PlainText(const QString& strCommand);

    // The tooltip of a watch state: the address, the last outcome (its error in plain words),
    // the count, the ping text, any saved password's notice and a certificate that ends within
    // nCertWarningDays.
    static QString ToolTipOf(const CWatchState& watch, int32_t nCertWarningDays);

protected:
    bool event(QEvent* pEvent) override;

private:
    static QIcon MakeIcon(State nState);
    // The state's mark over the program's icon, at the image's size.
    static void DrawMark(QImage& image, State nState);
    // An item of the menu that runs the frame's command nId and shows its check mark.
    QAction* AddCommand(int nId);
    // Asks the session bus, without waiting, whether a status notifier watcher answers, then
    // makes the icon; at once when there is no bus.
    void LookForTray();
    // Draws the icons and shows the icon, or hides it, as m_bEnabled says.
    void FollowEnabled();
    void MakeTray();
    void ShowTray();
    void OnActivated(QSystemTrayIcon::ActivationReason nReason);
    // The status notifier host went away: a hidden window could not be reached any more.
    void OnTrayGone();

    QPointer<CMainFrame> m_pFrame;
    CVantorelDoc* m_pDoc = nullptr;
    std::atomic<bool> m_bWatchPending{false};
    std::unique_ptr<QSystemTrayIcon> m_pTray;
    QMenu m_menu;
    QAction* m_pShow = nullptr;
    QAction* m_pDisable = nullptr;
    QAction* m_pExit = nullptr;
    std::array<QIcon, 4> m_icons;
    State m_nState = STATE_NONE;
    QString m_strToolTip;
    int32_t m_nCertWarningDays = 14;
    bool m_bEnabled = false;
    bool m_bLooking = false;
    // A switch set before the window's first paint, followed once it is painted.
    bool m_bAfterPaint = false;
    CNotificationService* m_pService = nullptr;
    bool m_bKeptNoticeGiven = false;
    CTrayHostWatch m_hostWatch;
};
