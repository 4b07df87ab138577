#include "ui/dialogs/UserAgentDialog.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/UserAgentKind.h"
#include "probe/UserAgentText.h"
#include "ui/dialogs/DialogRunner.h"

namespace
{
struct CChoice
{
    int nId;
    int nKind;
    const char* pszText; // null: set from the product text when the dialog opens
};

// Rows top to bottom.
constexpr CChoice s_choices[] = {
    {1006, UA_PRODUCT, nullptr},       {1011, UA_PRODUCT_COMPATIBLE, nullptr},
    {1007, UA_IE3, "IE 3.0"},          {1008, UA_NETSCAPE3, "Netscape 30"},
    {1012, UA_ANONYMOUS, "Anonymous"}, {1009, UA_CUSTOM, "Custom"},
};
} // namespace

CUserAgentDialog::CUserAgentDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 137, QStringLiteral("User Agent"), 176)
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    for (int nRow = 0; nRow < s_nChoices; ++nRow)
    {
        auto* pButton = new QRadioButton(this);
        pButton->setObjectName(QString::number(s_choices[nRow].nId));
        if (s_choices[nRow].pszText)
            pButton->setText(QString::fromLatin1(s_choices[nRow].pszText));
        // Each button is a group of its own: the handler does the marking.
        pButton->setAutoExclusive(false);
        connect(pButton, &QRadioButton::clicked, this, [this, nRow] { OnChoice(nRow); });
        m_pButtons[nRow] = pButton;
        pGrid->addWidget(pButton, nRow, 0);
    }
    m_pCustom = MakeEdit(1010);
    m_pCustom->setReadOnly(true);
    m_pCustom->setMinimumWidth(fontMetrics().averageCharWidth() * 28);
    pGrid->addWidget(m_pCustom, s_nChoices - 1, 1);
    pLayout->addLayout(pGrid);
    AddButtons(pLayout);
}

std::string CUserAgentDialog::UserAgentText(int nKind, const std::string& strProduct,
                                            const std::string& strCustom)
{
    switch (nKind)
    {
    case UA_PRODUCT_COMPATIBLE:
        return "Mozilla/3.0 (compatible; " + strProduct + "; Windows 95/NT)";
    case UA_IE3:
        return "Mozilla/3.0 (compatible; MSIE 3.0)";
    case UA_NETSCAPE3:
        return "Mozilla/3.0 (Windows 95/NT)";
    case UA_ANONYMOUS:
        return std::string();
    case UA_CUSTOM:
        return strCustom;
    case UA_PRODUCT:
    default:
        return strProduct;
    }
}

int* CUserAgentDialog::Member(int nRow)
{
    int* members[s_nChoices] = {&m_nProduct,   &m_nProductCompatible, &m_nIE3,
                                &m_nNetscape3, &m_nAnonymous,         &m_nCustom};
    return members[nRow];
}

void CUserAgentDialog::MarkChoice()
{
    for (int nRow = 0; nRow < s_nChoices; ++nRow)
        *Member(nRow) = s_choices[nRow].nKind == m_nKind ? 0 : -1;
}

QString CUserAgentDialog::RangeMessage()
{
    return QStringLiteral("Please enter a text of at most %1 bytes, without control characters.")
        .arg(kMaxUserAgentBytes);
}

bool CUserAgentDialog::DoDataExchange(bool bSave)
{
    if (!m_bInitialised)
        OnInitDialog();
    // A text that no request could carry is refused before any member changes.
    if (bSave && !UserAgentFitsHeader(m_pCustom->text().toStdString()))
    {
        CDialogRunner::Message(this, RangeMessage());
        m_pCustom->setFocus(Qt::OtherFocusReason);
        m_pCustom->selectAll();
        return false;
    }
    for (int nRow = 0; nRow < s_nChoices; ++nRow)
    {
        if (bSave)
            *Member(nRow) = m_pButtons[nRow]->isChecked() ? 0 : -1;
        else
            m_pButtons[nRow]->setChecked(*Member(nRow) == 0);
    }
    ExchangeText(bSave, m_pCustom, m_strCustom);
    return true;
}

void CUserAgentDialog::showEvent(QShowEvent* pEvent)
{
    if (!m_bInitialised)
        OnInitDialog();
    CExchangeDialog::showEvent(pEvent);
}

// Runs once, when the members first reach the controls.
void CUserAgentDialog::OnInitDialog()
{
    m_bInitialised = true;
    const QString strProduct = QString::fromStdString(m_strProduct);
    m_pButtons[0]->setText(strProduct);
    m_pButtons[1]->setText(strProduct + QStringLiteral(" Mozilla 3.0 Compatible"));
    if (m_nKind == UA_CUSTOM)
        SetCustomEditable(true);
}

void CUserAgentDialog::OnChoice(int nRow)
{
    m_nKind = s_choices[nRow].nKind;
    for (int nOther = 0; nOther < s_nChoices; ++nOther)
        *Member(nOther) = nOther == nRow ? 0 : -1;
    // Puts the custom member back into the edit too: text typed since the last OK goes.
    UpdateData(false);
    const bool bCustom = m_nKind == UA_CUSTOM;
    if (bCustom != (m_bCustomEditable != 0))
        SetCustomEditable(bCustom);
}

void CUserAgentDialog::SetCustomEditable(bool bEditable)
{
    m_pCustom->setReadOnly(!bEditable);
    m_bCustomEditable = bEditable ? 1 : 0;
}
