#pragma once

#include "core/SettingsTable.h"

#include <cstdint>

// The [Desktop] group of the settings: the tray icon, the notifications on a change of state,
// the keyring for the saved passwords and the alerts on every fetch (off: only on a change of
// state), each on unless the user turned it off; keeping the program in the tray when its window
// is closed and starting it at login, each off unless the user turned it on. A plain
// value whose defaults are its table's. The group belongs to the desktop feature; the value
// stays below the user interface because the saved-password rules of the document read the
// keyring switch, so the document holds it and loads and saves it with its own.
struct CDesktopSettings
{
    // Each switch at its table's default.
    CDesktopSettings();
    // These three switches, the others at their defaults.
    CDesktopSettings(int32_t bTrayIcon, int32_t bNotifications, int32_t bKeyring);

    int32_t m_bTrayIcon;
    int32_t m_bNotifications;
    int32_t m_bKeyring;
    // 1: the window and sound alerts after every fetch; 0: only when the state changes. At its
    // default it is written only into a file that holds it already, as are the two below.
    int32_t m_bRepeatAlerts;
    int32_t m_bKeepInTray;
    int32_t m_bStartAtLogin;
};

// The [Desktop] group's rows. Constant.
const CSettingsTable<CDesktopSettings>& DesktopSettingsTable();
