#include "ui/dialogs/BadUrlDialog.h"

#include <QLabel>
#include <QVBoxLayout>

CBadUrlDialog::CBadUrlDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 131, QStringLiteral("Dialog"), 120)
{
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel(QStringLiteral("Bad URL"), this), 0, Qt::AlignCenter);
    AddButtons(pLayout, true);
}
