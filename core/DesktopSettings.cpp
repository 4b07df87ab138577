#include "core/DesktopSettings.h"

CDesktopSettings::CDesktopSettings()
{
    DesktopSettingsTable().SetDefaults(*this);
}

CDesktopSettings::CDesktopSettings(int32_t bTrayIcon, int32_t bNotifications, int32_t bKeyring)
    : CDesktopSettings()
{
    m_bTrayIcon = bTrayIcon;
    m_bNotifications = bNotifications;
    m_bKeyring = bKeyring;
}

const CSettingsTable<CDesktopSettings>& DesktopSettingsTable()
{
    using Desktop = CDesktopSettings;
    static const CSetting<Desktop> s_rows[] = {
        Flag("TrayIcon", 1, &Desktop::m_bTrayIcon),
        Flag("Notifications", 1, &Desktop::m_bNotifications),
        Flag("Keyring", 1, &Desktop::m_bKeyring),
        AddedFlag("RepeatAlerts", 1, &Desktop::m_bRepeatAlerts),
        AddedFlag("KeepInTray", 0, &Desktop::m_bKeepInTray),
        AddedFlag("StartAtLogin", 0, &Desktop::m_bStartAtLogin),
    };
    static const CSettingsTable<CDesktopSettings> s_table{"Desktop", s_rows};
    return s_table;
}
