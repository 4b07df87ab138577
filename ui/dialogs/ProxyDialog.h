#pragma once

#include <string>

#include "ui/dialogs/ExchangeDialog.h"

class QCheckBox;
class QLineEdit;

// Network > Proxy: whether to use the proxy, its address and credentials.
// Thread contract: user-interface thread only.
class CProxyDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CProxyDialog(QWidget* pParent = nullptr);

    int m_bUseProxy = 0;
    int m_bSavePassword = 0;
    std::string m_strProxy;
    std::string m_strUserName;
    std::string m_strPassword;

protected:
    bool DoDataExchange(bool bSaveAndValidate) override;

private:
    QCheckBox* m_pUseProxy;
    QCheckBox* m_pSavePassword;
    QLineEdit* m_pProxy;
    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
};
