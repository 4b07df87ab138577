#pragma once

class QWidget;

// What the view does to the main window: the full alert and the minimise of Disable. Narrow
// so that tests can record what was asked.
// Thread contract: user-interface thread only.
class CWindowActivator
{
public:
    virtual ~CWindowActivator() = default;

    // Brings a minimised or hidden window back at its normal size and gives it the focus.
    virtual void Restore(QWidget* pWindow) = 0;
    virtual void Minimize(QWidget* pWindow) = 0;
};
