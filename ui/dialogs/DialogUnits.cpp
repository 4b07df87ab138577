#include "ui/dialogs/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

namespace
{
// Half the average width of the 52 letters. Shaping them is the costly part and a form asks a
// dozen times in one font: the last font's answer is kept (user-interface thread only).
int HalfAverageWidth(const QWidget* pWidget)
{
    static QFont s_font;
    static qreal s_dDpi = 0;
    static int s_nHalfAverage = 0;
    const QFontMetrics metrics = pWidget->fontMetrics();
    if (s_nHalfAverage == 0 || pWidget->font() != s_font || metrics.fontDpi() != s_dDpi)
    {
        s_nHalfAverage = (metrics.horizontalAdvance(QStringLiteral(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                              26 +
                          1) /
                         2;
        s_font = pWidget->font();
        s_dDpi = metrics.fontDpi();
    }
    return s_nHalfAverage;
}
} // namespace

int CDialogUnits::X(const QWidget* pWidget, int nUnits)
{
    return nUnits * HalfAverageWidth(pWidget) / 4;
}

int CDialogUnits::Y(const QWidget* pWidget, int nUnits)
{
    return nUnits * pWidget->fontMetrics().height() / 8;
}
