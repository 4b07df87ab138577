#include "platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

void LoadFontConfiguration()
{
    // The library's default configuration, which the window's fonts are found through; it is
    // set up once per process, whichever thread asks first.
    FcInit();
}
