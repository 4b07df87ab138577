#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// True when the session names a bus: DBUS_SESSION_BUS_ADDRESS, or the user bus socket in
// XDG_RUNTIME_DIR. Without one, asking for the session bus could launch a bus of its own.
inline bool HaveSessionBus()
{
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszAddress && *pszAddress)
        return true;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    return pszRuntime && *pszRuntime &&
           ::stat((std::string(pszRuntime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}
