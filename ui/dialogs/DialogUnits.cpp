#include "ui/dialogs/DialogUnits.h"

#include <QFontMetrics>
#include <QWidget>

int CDialogUnits::X(const QWidget* pWidget, int nUnits)
{
    const QFontMetrics metrics = pWidget->fontMetrics();
    const int nAverage = (metrics.horizontalAdvance(QStringLiteral(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                              26 +
                          1) /
                         2;
    return nUnits * nAverage / 4;
}

int CDialogUnits::Y(const QWidget* pWidget, int nUnits)
{
    return nUnits * pWidget->fontMetrics().height() / 8;
}
