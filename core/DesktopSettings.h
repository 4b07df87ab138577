#pragma once

#include <cstdint>

// The [Desktop] group of the settings: the tray icon, the notifications on a change of state
// and the keyring for the saved passwords, each on unless the user turned it off. A plain value.
struct CDesktopSettings
{
    int32_t m_bTrayIcon = 1;
    int32_t m_bNotifications = 1;
    int32_t m_bKeyring = 1;
};
