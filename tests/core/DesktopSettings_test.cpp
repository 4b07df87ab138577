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
    EXPECT_NE(strFile.find("[Desktop]\nKeyring=1\nNotifications=1\nTrayIcon=1\n"),
              std::string::npos)
        << strFile;
    const size_t nConfig = strFile.find("[Config]");
    ASSERT_NE(nConfig, std::string::npos);
    const std::string strConfig = strFile.substr(nConfig, strFile.find("\n[", nConfig) - nConfig);
    for (const char* pszName : {"TrayIcon", "Notifications", "Keyring", "RepeatAlerts"})
        EXPECT_EQ(strConfig.find(pszName), std::string::npos) << pszName;
}

// The repeat switch, newer than the file's other keys: at its default it is written only into
// a file that holds it, so that older files are saved as they were; a change is always saved.
TEST_F(DesktopSettingsTest, RepeatAlertsAtItsDefaultLeavesAFileWithoutItAsItWas)
{
    struct CRun
    {
        int32_t bRepeatAlerts;
        const char* pszSaved; // the key's line in [Desktop], "" for none
    };
    // Each run saves over the file the run before left.
    const CRun runs[] = {
        {1, ""}, {0, "RepeatAlerts=0\n"}, {1, "RepeatAlerts=1\n"}, {1, "RepeatAlerts=1\n"}};
    for (const CRun& run : runs)
    {
        SCOPED_TRACE(run.pszSaved);
        {
            CVantorelDoc doc;
            CDesktopSettings settings = doc.GetDesktopSettings();
            settings.m_bRepeatAlerts = run.bRepeatAlerts;
            doc.SetDesktopSettings(settings);
            doc.OnCloseDocument();
        }
        const std::string strFile = ReadWholeFile(SettingsFile());
        EXPECT_NE(strFile.find(std::string("[Desktop]\nKeyring=1\nNotifications=1\n") +
                               run.pszSaved + "TrayIcon=1\n"),
                  std::string::npos)
            << strFile;
        CVantorelDoc doc;
        EXPECT_EQ(doc.GetDesktopSettings().m_bRepeatAlerts, run.bRepeatAlerts);
        doc.OnCloseDocument();
    }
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
