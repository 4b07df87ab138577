#include "ui/QtWindowActivator.h"

#include <QApplication>
#include <QWidget>

void CQtWindowActivator::Restore(QWidget* pWindow)
{
    if (!pWindow)
        return;
    pWindow->setWindowState(pWindow->windowState() & ~Qt::WindowMinimized);
    pWindow->showNormal();
    pWindow->raise();
    pWindow->activateWindow();
    // Activation is only a request under X11 and Wayland; this is what remains when it fails.
    if (!pWindow->isActiveWindow())
        QApplication::alert(pWindow);
}

void CQtWindowActivator::Minimize(QWidget* pWindow)
{
    if (pWindow)
        pWindow->showMinimized();
}
