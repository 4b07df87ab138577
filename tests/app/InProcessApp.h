#pragma once

#include <cstdlib>
#include <string>

#include <QtGlobal>

#include "tests/support/FetchTestDir.h"

// For a test that runs the application object in its own process: an offscreen window system
// unless one is named, the settings, the state and the single-instance socket in dir, and a session
// bus address where no bus listens (the tray icon may look on the bus: never the one of the desktop
// the tests run in).
inline void UseTestSession(const CFetchTestDir& dir)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    setenv("XDG_STATE_HOME", dir.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.File("no-bus")).c_str(), 1);
}
