#pragma once

#include "ui/dialogs/ExchangeDialog.h"

// Help > About: the icon, the product name and version.
// Thread contract: user-interface thread only.
class CAboutDialog : public CExchangeDialog
{
    Q_OBJECT

public:
    explicit CAboutDialog(QWidget* pParent = nullptr);

protected:
    bool DoDataExchange(bool) override { return true; }
};
