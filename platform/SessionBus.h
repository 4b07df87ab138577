#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// An address that names no bus: libdbus refuses it at once, and GLib reads it as "no bus".
inline constexpr const char* kNoSessionBusAddress = "disabled:";

// True when the session names a bus: DBUS_SESSION_BUS_ADDRESS, or the user bus socket in
// XDG_RUNTIME_DIR. Without one, asking for the session bus could launch a bus of its own.
inline bool HaveSessionBus()
{
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszAddress && *pszAddress)
        return std::strcmp(pszAddress, kNoSessionBusAddress) != 0;
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    return pszRuntime && *pszRuntime &&
           ::stat((std::string(pszRuntime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Without a bus, the toolkit still asks for one (menu bar, tray, accessibility), and libdbus
// would fork a bus launcher from a threaded process and wait for it. Naming no bus stops that.
// Call before any thread starts.
inline void KeepSessionBusFromLaunching()
{
    if (!HaveSessionBus())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, 1);
}
