#include "ui/desktop/DesktopDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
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
    m_pTextfilePath = MakeEdit(1007);
    m_pInstanceName = MakeEdit(1008);
    m_pTextfilePath->setPlaceholderText(QStringLiteral("off"));
    m_pInstanceName->setPlaceholderText(QStringLiteral("the host name"));

    auto* pLayout = new QVBoxLayout(this);
    for (QCheckBox* pBox : {m_pTrayIcon, m_pNotifications, m_pKeyring, m_pRepeatAlerts,
                            m_pKeepInTray, m_pStartAtLogin})
        pLayout->addWidget(pBox);
    auto* pPathLabel = new QLabel(QStringLiteral("&Metrics textfile for the node exporter:"), this);
    pPathLabel->setBuddy(m_pTextfilePath);
    auto* pInstanceLabel = new QLabel(QStringLiteral("&Instance name in the metrics:"), this);
    pInstanceLabel->setBuddy(m_pInstanceName);
    for (QWidget* pWidget :
         {static_cast<QWidget*>(pPathLabel), static_cast<QWidget*>(m_pTextfilePath),
          static_cast<QWidget*>(pInstanceLabel), static_cast<QWidget*>(m_pInstanceName)})
        pLayout->addWidget(pWidget);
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
    ExchangeText(bSave, m_pTextfilePath, m_strTextfilePath);
    ExchangeText(bSave, m_pInstanceName, m_strInstanceName);
    return true;
}
