#include "ui/dialogs/ProxyDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CProxyDialog::CProxyDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 130, QStringLiteral("Dialog"), 184)
{
    m_pUseProxy = MakeBox(1005, "Use Proxy");
    m_pSavePassword = MakeBox(1009, "Save Proxy Password");
    m_pProxy = MakeEdit(1006);
    m_pUserName = MakeEdit(1007);
    m_pPassword = MakeEdit(1008);
    m_pPassword->setEchoMode(QLineEdit::Password);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pUseProxy);
    auto* pForm = new QFormLayout;
    pForm->addRow(QStringLiteral("Proxy"), m_pProxy);
    pForm->addRow(QStringLiteral("Username"), m_pUserName);
    pForm->addRow(QStringLiteral("Password"), m_pPassword);
    pLayout->addLayout(pForm);
    pLayout->addWidget(m_pSavePassword);
    AddButtons(pLayout);
    m_pProxy->setMinimumWidth(fontMetrics().averageCharWidth() * 36);
}

bool CProxyDialog::DoDataExchange(bool bSave)
{
    ExchangeCheck(bSave, m_pUseProxy, m_bUseProxy);
    ExchangeCheck(bSave, m_pSavePassword, m_bSavePassword);
    ExchangeText(bSave, m_pProxy, m_strProxy);
    ExchangeText(bSave, m_pUserName, m_strUserName);
    ExchangeText(bSave, m_pPassword, m_strPassword);
    return true;
}
