#include "tests/core/DocumentFixture.h"

#include <fstream>

using DesktopSettingsTest = DocumentFixture;

// Every switch is on by default, and they are kept in [Desktop], never in [Config].
TEST_F(DesktopSettingsTest, DefaultsAreOnAndSavedInAGroupOfTheirOwn)
{
    {
        CVantorelDoc doc;
        const CDesktopSettings settings = doc.GetDesktopSettings();
        EXPECT_EQ(settings.m_bTrayIcon, 1);
        EXPECT_EQ(settings.m_bNotifications, 1);
        EXPECT_EQ(settings.m_bKeyring, 1);
        EXPECT_EQ(settings.m_bRepeatAlerts, 1);
        doc.OnCloseDocument();
    }
    const std::string strFile = ReadWholeFile(SettingsFile());
    EXPECT_NE(strFile.find("[Desktop]\nKeyring=1\nNotifications=1\nRepeatAlerts=1\nTrayIcon=1\n"),
              std::string::npos)
        << strFile;
    const size_t nConfig = strFile.find("[Config]");
    ASSERT_NE(nConfig, std::string::npos);
    const std::string strConfig = strFile.substr(nConfig, strFile.find("\n[", nConfig) - nConfig);
    for (const char* pszName : {"TrayIcon", "Notifications", "Keyring", "RepeatAlerts"})
        EXPECT_EQ(strConfig.find(pszName), std::string::npos) << pszName;
}

// Stored values come back; any nonzero number is on, text that is no number keeps the default.
TEST_F(DesktopSettingsTest, StoredSwitchesLoadAndChangesAreSaved)
{
    WriteSettings({{"URL", "http://127.0.0.1:9/"}});
    {
        std::ofstream out(SettingsFile(), std::ios::app);
        out << "[Desktop]\nTrayIcon=0\nNotifications=7\nKeyring=off\nRepeatAlerts=0\n";
    }
    {
        CVantorelDoc doc;
        CDesktopSettings settings = doc.GetDesktopSettings();
        EXPECT_EQ(settings.m_bTrayIcon, 0);
        EXPECT_EQ(settings.m_bNotifications, 1);
        EXPECT_EQ(settings.m_bKeyring, 1);
        EXPECT_EQ(settings.m_bRepeatAlerts, 0);
        settings.m_bKeyring = 0;
        settings.m_bRepeatAlerts = 1;
        doc.SetDesktopSettings(settings);
        doc.OnCloseDocument();
    }
    CVantorelDoc doc;
    const CDesktopSettings settings = doc.GetDesktopSettings();
    EXPECT_EQ(settings.m_bTrayIcon, 0);
    EXPECT_EQ(settings.m_bNotifications, 1);
    EXPECT_EQ(settings.m_bKeyring, 0);
    EXPECT_EQ(settings.m_bRepeatAlerts, 1);
    doc.OnCloseDocument();
}
