#pragma once

#include <cstdint>

#include "ui/dialogs/ExchangeDialog.h"

class QLineEdit;

// Network > Network Config: the time-outs, back-off and retry counts of the fetch.
// Thread contract: user-interface thread only.
class CSessionParameterDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CSessionParameterDialog(QWidget* pParent = nullptr);

    int32_t m_nConnectTimeout = 0;
    int32_t m_nSendTimeout = 0;
    int32_t m_nReceiveTimeout = 0;
    int32_t m_nConnectBackoff = 0;
    int32_t m_nConnectRetries = 0;
    int32_t m_nFileGetRetries = 0;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;

private:
    QLineEdit* m_pConnectTimeout;
    QLineEdit* m_pSendTimeout;
    QLineEdit* m_pReceiveTimeout;
    QLineEdit* m_pConnectBackoff;
    QLineEdit* m_pConnectRetries;
    QLineEdit* m_pFileGetRetries;
};
