#pragma once

#include <cstdint>
#include <string>

#include <QDialog>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QLineEdit;
class QPushButton;

// Base of the settings dialogs: members are copied to the controls and back by DoDataExchange;
// OK copies and checks every field first and closes only when all of them are valid.
// Thread contract: user-interface thread only.
class CExchangeDialog : public QDialog
{
    Q_OBJECT

public:
    // Copies members to controls (bSaveAndValidate false) or controls to members (true).
    // Returns false, with the message shown and the focus on the field, when a field is bad.
    bool UpdateData(bool bSaveAndValidate);

    // Runs the dialog modally through CDialogRunner; returns QDialog::Accepted or Rejected.
    int DoModal();

    void accept() override;

    // The messages for a field that does not hold a number of its kind.
    static QString IntegerMessage();
    static QString IntegerRangeMessage();
    static QString IntervalMessage();
    static QString IntervalRangeMessage();
    // Largest interval in seconds whose count of milliseconds fits a signed 32-bit number.
    static constexpr int32_t s_nMaxIntervalSeconds = 2147483;

protected:
    // The dialog is at least as wide as its template, so that the caption shows whole.
    CExchangeDialog(QWidget* pParent, int nTemplateId, const QString& strCaption, int nWidthUnits);

    virtual bool DoDataExchange(bool bSaveAndValidate) = 0;

    // OK (control 1, the default) and, unless bOkOnly, Cancel (control 2), right-aligned.
    void AddButtons(QBoxLayout* pLayout, bool bOkOnly = false);

    // A child of the dialog from the start, so that it takes its place in the focus chain in
    // the order the controls are made.
    QLineEdit* MakeEdit(int nId);
    // A check box with that id and text, a child of the dialog from the start as well.
    QCheckBox* MakeBox(int nId, const char* pszText);

    void ExchangeText(bool bSave, QLineEdit* pEdit, std::string& strValue);
    void ExchangeCheck(bool bSave, QAbstractButton* pBox, int& bValue);
    // Signed 32-bit whole number.
    bool ExchangeInt(bool bSave, QLineEdit* pEdit, int32_t& nValue);
    // Interval in seconds: 0 to s_nMaxIntervalSeconds.
    bool ExchangeInterval(bool bSave, QLineEdit* pEdit, int32_t& nValue);

private:
    // A whole number in nMin..nMax; either message when the field holds something else.
    bool ExchangeNumber(bool bSave, QLineEdit* pEdit, int32_t& nValue, int32_t nMin, int32_t nMax,
                        const QString& strNotANumber, const QString& strOutOfRange);
    bool Refuse(QLineEdit* pEdit, const QString& strMessage);
};
