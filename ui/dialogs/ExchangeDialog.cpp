#include "ui/dialogs/ExchangeDialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "ui/dialogs/DialogRunner.h"
#include "ui/dialogs/DialogUnits.h"
#include "ui/dialogs/IntegerText.h"

CExchangeDialog::CExchangeDialog(QWidget* pParent, int nTemplateId, const QString& strCaption,
                                 int nWidthUnits)
    : QDialog(pParent)
{
    setObjectName(QString::number(nTemplateId));
    setWindowTitle(strCaption);
    setModal(true);
    setMinimumWidth(CDialogUnits::X(this, nWidthUnits));
}

bool CExchangeDialog::UpdateData(bool bSaveAndValidate)
{
    return DoDataExchange(bSaveAndValidate);
}

int CExchangeDialog::DoModal()
{
    UpdateData(false);
    return CDialogRunner::Exec(*this);
}

void CExchangeDialog::accept()
{
    if (UpdateData(true))
        QDialog::accept();
}

QString CExchangeDialog::IntegerMessage()
{
    return QStringLiteral("Please enter an integer.");
}

QString CExchangeDialog::IntegerRangeMessage()
{
    return QStringLiteral("Please enter an integer between -2147483648 and 2147483647.");
}

QString CExchangeDialog::IntervalMessage()
{
    return QStringLiteral("Please enter a non-negative integer.");
}

QString CExchangeDialog::IntervalRangeMessage()
{
    return QStringLiteral("Please enter an integer between 0 and 2147483.");
}

void CExchangeDialog::AddButtons(QBoxLayout* pLayout, bool bOkOnly)
{
    auto* pRow = new QHBoxLayout;
    pRow->addStretch(1);
    auto* pOk = new QPushButton(QStringLiteral("OK"), this);
    pOk->setObjectName(QStringLiteral("1"));
    pOk->setDefault(true);
    pOk->setAutoDefault(true);
    connect(pOk, &QPushButton::clicked, this, &CExchangeDialog::accept);
    pRow->addWidget(pOk);
    if (!bOkOnly)
    {
        auto* pCancel = new QPushButton(QStringLiteral("Cancel"), this);
        pCancel->setObjectName(QStringLiteral("2"));
        pCancel->setAutoDefault(false);
        connect(pCancel, &QPushButton::clicked, this, &CExchangeDialog::reject);
        pRow->addWidget(pCancel);
    }
    pLayout->addLayout(pRow);
}

QLineEdit* CExchangeDialog::MakeEdit(int nId)
{
    auto* pEdit = new QLineEdit(this);
    pEdit->setObjectName(QString::number(nId));
    return pEdit;
}

QCheckBox* CExchangeDialog::MakeBox(int nId, const char* pszText)
{
    auto* pBox = new QCheckBox(QString::fromLatin1(pszText), this);
    pBox->setObjectName(QString::number(nId));
    return pBox;
}

void CExchangeDialog::ExchangeText(bool bSave, QLineEdit* pEdit, std::string& strValue)
{
    if (bSave)
        strValue = pEdit->text().toStdString();
    else
        pEdit->setText(QString::fromStdString(strValue));
}

void CExchangeDialog::ExchangeCheck(bool bSave, QAbstractButton* pBox, int& bValue)
{
    if (bSave)
        bValue = pBox->isChecked() ? 1 : 0;
    else
        pBox->setChecked(bValue != 0);
}

bool CExchangeDialog::Refuse(QLineEdit* pEdit, const QString& strMessage)
{
    CDialogRunner::Message(this, strMessage);
    pEdit->setFocus(Qt::OtherFocusReason);
    pEdit->selectAll();
    return false;
}

bool CExchangeDialog::ExchangeNumber(bool bSave, QLineEdit* pEdit, int32_t& nValue, int32_t nMin,
                                     int32_t nMax, const QString& strNotANumber,
                                     const QString& strOutOfRange)
{
    if (!bSave)
    {
        pEdit->setText(QString::number(nValue));
        return true;
    }
    int64_t nParsed = 0;
    switch (CIntegerText::Parse(pEdit->text(), nMin, nMax, nParsed))
    {
    case CIntegerText::PARSE_OK:
        nValue = int32_t(nParsed);
        return true;
    case CIntegerText::PARSE_OUT_OF_RANGE:
        return Refuse(pEdit, strOutOfRange);
    case CIntegerText::PARSE_NOT_A_NUMBER:
        break;
    }
    return Refuse(pEdit, strNotANumber);
}

bool CExchangeDialog::ExchangeInt(bool bSave, QLineEdit* pEdit, int32_t& nValue)
{
    return ExchangeNumber(bSave, pEdit, nValue, INT32_MIN, INT32_MAX, IntegerMessage(),
                          IntegerRangeMessage());
}

bool CExchangeDialog::ExchangeInterval(bool bSave, QLineEdit* pEdit, int32_t& nValue)
{
    return ExchangeNumber(bSave, pEdit, nValue, 0, s_nMaxIntervalSeconds, IntervalMessage(),
                          IntervalRangeMessage());
}
