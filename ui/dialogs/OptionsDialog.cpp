#include "ui/dialogs/OptionsDialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

COptionsDialog::COptionsDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 140, QStringLiteral("Options"), 209)
{
    m_pUrlInterval = MakeEdit(1001);
    m_pIcmpInterval = MakeEdit(1004);
    m_pStartPing = MakeBox(1002, "Ping On Startup");
    m_pStartMinimized = MakeBox(1003, "Start Minimized");
    m_pLogError = MakeBox(1005, "Log Errors");
    m_pLogSuccess = MakeBox(1006, "Log Sucessful Pings");
    m_pSavePassword = MakeBox(1007, "Save Password");

    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    auto* pUrlLabel = new QLabel(QStringLiteral("Ping Interval"), this);
    pUrlLabel->setBuddy(m_pUrlInterval);
    auto* pIcmpLabel = new QLabel(QStringLiteral("ICMP Ping Interval"), this);
    pIcmpLabel->setBuddy(m_pIcmpInterval);
    pGrid->addWidget(pUrlLabel, 0, 0);
    pGrid->addWidget(m_pUrlInterval, 0, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Seconds"), this), 0, 2);
    pGrid->addWidget(pIcmpLabel, 1, 0);
    pGrid->addWidget(m_pIcmpInterval, 1, 1);
    pGrid->addWidget(new QLabel(QStringLiteral("Seconds"), this), 1, 2);
    pLayout->addLayout(pGrid);
    for (QCheckBox* pBox :
         {m_pStartPing, m_pStartMinimized, m_pLogError, m_pLogSuccess, m_pSavePassword})
        pLayout->addWidget(pBox);
    AddButtons(pLayout);
}

bool COptionsDialog::DoDataExchange(bool bSave)
{
    if (!ExchangeInterval(bSave, m_pUrlInterval, m_nUrlInterval) ||
        !ExchangeInterval(bSave, m_pIcmpInterval, m_nIcmpInterval))
        return false;
    ExchangeCheck(bSave, m_pStartPing, m_bStartPing);
    ExchangeCheck(bSave, m_pStartMinimized, m_bStartMinimized);
    ExchangeCheck(bSave, m_pLogError, m_bLogError);
    ExchangeCheck(bSave, m_pLogSuccess, m_bLogSuccess);
    ExchangeCheck(bSave, m_pSavePassword, m_bSavePassword);
    return true;
}
