#pragma once

#include <QIcon>

// The program's icon from the resources built into the binary. Stateless.
class CAppIcon
{
public:
    static QIcon Icon();
};
