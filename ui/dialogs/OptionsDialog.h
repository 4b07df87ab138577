#pragma once

#include <cstdint>

#include "ui/dialogs/ExchangeDialog.h"

class QCheckBox;
class QLineEdit;

// Options > Options: the two intervals, start-up behaviour, logging and password keeping.
// Thread contract: user-interface thread only.
class COptionsDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit COptionsDialog(QWidget* pParent = nullptr);

    int32_t m_nUrlInterval = 0;
    int32_t m_nIcmpInterval = 0;
    int m_bStartPing = 0;
    int m_bStartMinimized = 0;
    int m_bLogError = 0;
    int m_bLogSuccess = 0;
    int m_bSavePassword = 0;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;

private:
    QLineEdit* m_pUrlInterval;
    QLineEdit* m_pIcmpInterval;
    QCheckBox* m_pStartPing;
    QCheckBox* m_pStartMinimized;
    QCheckBox* m_pLogError;
    QCheckBox* m_pLogSuccess;
    QCheckBox* m_pSavePassword;
};
