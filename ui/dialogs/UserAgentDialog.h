#pragma once

#include <string>

#include "ui/dialogs/ExchangeDialog.h"

class QLineEdit;
class QRadioButton;

// Network > User Agent: six choices, one above the other, and the custom text, editable only
// while "Custom" is the choice.
// Thread contract: user-interface thread only.
class CUserAgentDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CUserAgentDialog(QWidget* pParent = nullptr);

    // The text that a choice sends.
    static std::string UserAgentText(int nKind, const std::string& strProduct,
                                     const std::string& strCustom);

    // One per button, in row order: 0 while it is marked, -1 while not.
    int m_nProduct = -1;
    int m_nProductCompatible = -1;
    int m_nIE3 = -1;
    int m_nNetscape3 = -1;
    int m_nAnonymous = -1;
    int m_nCustom = -1;
    std::string m_strCustom;
    int m_nKind = 0;
    int m_bCustomEditable = 0;
    std::string m_strProduct;

    // Marks the button of m_nKind and unmarks the others (before the dialog runs).
    void MarkChoice();

    // Shown when OK finds a custom text that does not fit a request header line.
    static QString RangeMessage();

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    static constexpr int s_nChoices = 6;

    void OnInitDialog();
    void OnChoice(int nRow);
    void SetCustomEditable(bool bEditable);
    int* Member(int nRow);

    QRadioButton* m_pButtons[s_nChoices];
    QLineEdit* m_pCustom;
    bool m_bInitialised = false;
};
