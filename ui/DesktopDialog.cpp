#include "ui/DesktopDialog.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace
{
QCheckBox* MakeBox(QWidget* pParent, int nId, const char* pszText)
{
    auto* pBox = new QCheckBox(QString::fromLatin1(pszText), pParent);
    pBox->setObjectName(QString::number(nId));
    return pBox;
}
} // namespace

CDesktopDialog::CDesktopDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 150, QStringLiteral("Desktop"), 160)
{
    m_pTrayIcon = MakeBox(this, 1001, "Show an icon in the &tray");
    m_pNotifications = MakeBox(this, 1002, "&Notify when the state changes");
    m_pKeyring = MakeBox(this, 1003, "Keep passwords in the &keyring");

    auto* pLayout = new QVBoxLayout(this);
    for (QCheckBox* pBox : {m_pTrayIcon, m_pNotifications, m_pKeyring})
        pLayout->addWidget(pBox);
    AddButtons(pLayout);
}

bool CDesktopDialog::DoDataExchange(bool bSave)
{
    ExchangeCheck(bSave, m_pTrayIcon, m_bTrayIcon);
    ExchangeCheck(bSave, m_pNotifications, m_bNotifications);
    ExchangeCheck(bSave, m_pKeyring, m_bKeyring);
    return true;
}
