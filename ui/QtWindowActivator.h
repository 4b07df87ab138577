#pragma once

#include "ui/WindowActivator.h"

// The real window calls; where the window manager refuses to hand over the focus, the task
// bar entry is marked for attention instead.
// Thread contract: user-interface thread only; no state.
class CQtWindowActivator final : public CWindowActivator
{
public:
    void Restore(QWidget* pWindow) override;
    void Minimize(QWidget* pWindow) override;
};
