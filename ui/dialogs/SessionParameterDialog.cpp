#include "ui/dialogs/SessionParameterDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CSessionParameterDialog::CSessionParameterDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 134, QStringLiteral("Session Parameter Dialog"), 250)
{
    m_pConnectTimeout = MakeEdit(1003);
    m_pSendTimeout = MakeEdit(1004);
    m_pReceiveTimeout = MakeEdit(1005);
    m_pConnectBackoff = MakeEdit(1006);
    m_pConnectRetries = MakeEdit(1007);
    m_pFileGetRetries = MakeEdit(1008);

    struct CRow
    {
        const char* pszLabel;
        QLineEdit* pEdit;
        bool bMilliseconds;
    };
    const CRow rows[] = {
        {"Connect Timeout", m_pConnectTimeout, true},
        {"Data Send Timeout", m_pSendTimeout, true},
        {"Data Recieve Timeout", m_pReceiveTimeout, true},
        {"Connect Backoff", m_pConnectBackoff, true},
        {"Connect Retries", m_pConnectRetries, false},
        {"File Retrieve Retries", m_pFileGetRetries, false},
    };
    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    int nRow = 0;
    for (const CRow& row : rows)
    {
        auto* pLabel = new QLabel(QString::fromLatin1(row.pszLabel), this);
        pLabel->setBuddy(row.pEdit);
        pGrid->addWidget(pLabel, nRow, 0);
        pGrid->addWidget(row.pEdit, nRow, 1);
        if (row.bMilliseconds)
            pGrid->addWidget(new QLabel(QStringLiteral("ms"), this), nRow, 2);
        ++nRow;
    }
    pLayout->addLayout(pGrid);
    AddButtons(pLayout);
}

bool CSessionParameterDialog::DoDataExchange(bool bSave)
{
    return ExchangeInt(bSave, m_pConnectTimeout, m_nConnectTimeout) &&
           ExchangeInt(bSave, m_pSendTimeout, m_nSendTimeout) &&
           ExchangeInt(bSave, m_pReceiveTimeout, m_nReceiveTimeout) &&
           ExchangeInt(bSave, m_pConnectBackoff, m_nConnectBackoff) &&
           ExchangeInt(bSave, m_pConnectRetries, m_nConnectRetries) &&
           ExchangeInt(bSave, m_pFileGetRetries, m_nFileGetRetries);
}
