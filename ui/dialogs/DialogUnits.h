#pragma once

class QWidget;

// Dialog units of a form or dialog template, in pixels of the widget's font: a quarter of the
// average character width across, an eighth of the character height down. User-interface thread
// only (the last font's average width is kept).
class CDialogUnits
{
public:
    static int X(const QWidget* pWidget, int nUnits);
    static int Y(const QWidget* pWidget, int nUnits);
};
