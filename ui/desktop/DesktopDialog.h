#pragma once

#include <cstdint>

#include "ui/dialogs/ExchangeDialog.h"

class QCheckBox;

// Options > Desktop: the tray icon, the notifications on a change of state, the keyring for
// the saved passwords and the alerts on every fetch, each a switch.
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

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;

private:
    QCheckBox* m_pTrayIcon;
    QCheckBox* m_pNotifications;
    QCheckBox* m_pKeyring;
    QCheckBox* m_pRepeatAlerts;
};
