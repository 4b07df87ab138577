#pragma once

#include <QIcon>

// The program's icon from the resources built into the binary. Stateless.
class CAppIcon
{
public:
    static QIcon Icon();
    // The stored sizes up to 48 pixels, what a title bar and a task list show: the window system
    // is handed every size of a window's icon as the window is made, and reading and sending the
    // larger ones would delay the window's first showing.
    static QIcon SmallIcon();
};
