#include "ui/desktop/DesktopDialog.h"

#include <QCheckBox>
#include <QVBoxLayout>

CDesktopDialog::CDesktopDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 150, QStringLiteral("Desktop"), 160)
{
    m_pTrayIcon = MakeBox(1001, "Show an icon in the &tray");
    m_pNotifications = MakeBox(1002, "&Notify when the state changes");
    m_pKeyring = MakeBox(1003, "Keep passwords in the &keyring");
    m_pRepeatAlerts = MakeBox(1004, "&Repeat alerts on every fetch");
    m_pKeepInTray = MakeBox(1005, "Keep &watching in the tray when the window is closed");
    m_pStartAtLogin = MakeBox(1006, "Start at &login");

    auto* pLayout = new QVBoxLayout(this);
    for (QCheckBox* pBox : {m_pTrayIcon, m_pNotifications, m_pKeyring, m_pRepeatAlerts,
                            m_pKeepInTray, m_pStartAtLogin})
        pLayout->addWidget(pBox);
    AddButtons(pLayout);
}

bool CDesktopDialog::DoDataExchange(bool bSave)
{
    ExchangeCheck(bSave, m_pTrayIcon, m_bTrayIcon);
    ExchangeCheck(bSave, m_pNotifications, m_bNotifications);
    ExchangeCheck(bSave, m_pKeyring, m_bKeyring);
    ExchangeCheck(bSave, m_pRepeatAlerts, m_bRepeatAlerts);
    ExchangeCheck(bSave, m_pKeepInTray, m_bKeepInTray);
    ExchangeCheck(bSave, m_pStartAtLogin, m_bStartAtLogin);
    return true;
}
