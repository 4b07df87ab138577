#include "ui/AppIcon.h"

// The resource file is compiled into this static library, so it is registered by hand.
static void InitResources()
{
    Q_INIT_RESOURCE(vantorel);
}

QIcon CAppIcon::Icon()
{
    static const bool s_bInit = (InitResources(), true);
    (void)s_bInit;
    QIcon icon;
    for (int nSize : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vantorel-%1.png").arg(nSize), QSize(nSize, nSize));
    return icon;
}
