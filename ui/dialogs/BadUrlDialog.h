#pragma once

#include "ui/dialogs/ExchangeDialog.h"

// The modal notice for an address that the parser refused.
// Thread contract: user-interface thread only.
class CBadUrlDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CBadUrlDialog(QWidget* pParent = nullptr);

protected:
    bool DoDataExchange(bool) override { return true; }
};
