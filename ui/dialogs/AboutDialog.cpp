#include "ui/dialogs/AboutDialog.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/AppIcon.h"

CAboutDialog::CAboutDialog(QWidget* pParent)
    : CExchangeDialog(pParent, 100, QStringLiteral("About Vantorel"), 192)
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pRow = new QHBoxLayout;
    auto* pIcon = new QLabel(this);
    pIcon->setObjectName(QStringLiteral("128"));
    pIcon->setPixmap(CAppIcon::Icon().pixmap(48, 48));
    pRow->addWidget(pIcon);
    auto* pText = new QLabel(QStringLiteral("Vantorel Version 1.0"), this);
    pRow->addWidget(pText, 1);
    pLayout->addLayout(pRow);
    AddButtons(pLayout, true);
}
