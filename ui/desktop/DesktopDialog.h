#pragma once

#include <cstdint>
#include <string>

#include "ui/dialogs/ExchangeDialog.h"

class QCheckBox;
class QLineEdit;

// Options > Desktop: the tray icon, the notifications on a change of state, the keyring for
// the saved passwords, the alerts on every fetch, keeping the program in the tray when the window
// is closed and starting it at login, each a switch; and the metrics textfile for the node
// exporter with its instance name.
// Thread contract: user-interface thread only.
class CDesktopDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CDesktopDialog(QWidget* pParent = nullptr);

    int32_t m_bTrayIcon = 1;
    int32_t m_bNotifications = 1;
    int32_t m_bKeyring = 1;
    int32_t m_bRepeatAlerts = 1;
    int32_t m_bKeepInTray = 0;
    int32_t m_bStartAtLogin = 0;
    // [Export]: the textfile (empty: off) and the instance_name label (empty: the host name).
    std::string m_strTextfilePath;
    std::string m_strInstanceName;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;

private:
    QCheckBox* m_pTrayIcon;
    QCheckBox* m_pNotifications;
    QCheckBox* m_pKeyring;
    QCheckBox* m_pRepeatAlerts;
    QCheckBox* m_pKeepInTray;
    QCheckBox* m_pStartAtLogin;
    QLineEdit* m_pTextfilePath;
    QLineEdit* m_pInstanceName;
};
