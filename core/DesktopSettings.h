#pragma once

#include "core/SettingsTable.h"

#include <cstdint>

// The [Desktop] group of the settings: the tray icon, the notifications on a change of state
// and the keyring for the saved passwords, each on unless the user turned it off; keeping the
// program in the tray when its window is closed and starting it at login, each off unless the
// user turned it on. A plain
// value whose defaults are its table's. The group belongs to the desktop feature; the value
// stays below the user interface because the saved-password rules of the document read the
// keyring switch, so the document holds it and loads and saves it with its own.
struct CDesktopSettings
{
    // Each switch at its table's default.
    CDesktopSettings();
    CDesktopSettings(int32_t bTrayIcon, int32_t bNotifications, int32_t bKeyring)
        : m_bTrayIcon(bTrayIcon), m_bNotifications(bNotifications), m_bKeyring(bKeyring)
    {
    }

    int32_t m_bTrayIcon;
    int32_t m_bNotifications;
    int32_t m_bKeyring;
    // Set by the table's defaults in every constructor.
    int32_t m_bKeepInTray = 0;
    int32_t m_bStartAtLogin = 0;
};

// The [Desktop] group's rows. Constant.
const CSettingsTable<CDesktopSettings>& DesktopSettingsTable();
