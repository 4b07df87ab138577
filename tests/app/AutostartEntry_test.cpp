#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AutostartEntry.h"
#include "tests/support/FetchTestDir.h"

namespace
{
std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AutostartEntryTest : public ::testing::Test
{
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    CFetchTestDir m_dir;
};

TEST_F(AutostartEntryTest, FollowsTheSwitchInTheConfigFolder)
{
    EXPECT_EQ(CAutostartEntry::Path(), m_dir.File("autostart/com.quorvex.Vantorel.desktop"));
    std::string strError;
    ASSERT_TRUE(CAutostartEntry::Follow(true, strError)) << strError;
    ASSERT_TRUE(CAutostartEntry::Exists());
    EXPECT_EQ(ReadText(CAutostartEntry::Path()),
              CAutostartEntry::Text(CAutostartEntry::InstalledProgram()));
    // Written again over one there; then removed, and removing none is no failure.
    ASSERT_TRUE(CAutostartEntry::Follow(true, strError)) << strError;
    ASSERT_TRUE(CAutostartEntry::Follow(false, strError)) << strError;
    EXPECT_FALSE(CAutostartEntry::Exists());
    EXPECT_TRUE(CAutostartEntry::Follow(false, strError)) << strError;

    // A folder that cannot be made says why.
    std::filesystem::remove_all(m_dir.File("autostart"));
    m_dir.Write("autostart", "a file in the folder's place");
    EXPECT_FALSE(CAutostartEntry::Follow(true, strError));
    EXPECT_NE(strError.find("autostart"), std::string::npos) << strError;
}

// The installed desktop entry with the program's Exec; a path the desktop would split or
// expand is quoted and escaped by the entry rules.
TEST_F(AutostartEntryTest, TextIsTheDesktopEntryWithTheProgramsExec)
{
    struct CCase
    {
        const char* pszProgram;
        const char* pszExec;
    };
    const CCase cases[] = {
        {"/usr/bin/vantorel", "Exec=/usr/bin/vantorel\n"},
        {"/opt/my apps/vantorel", "Exec=\"/opt/my apps/vantorel\"\n"},
        {"/opt/$HOME/100%/vantorel", "Exec=\"/opt/\\\\$HOME/100%%/vantorel\"\n"},
    };
    for (const CCase& test : cases)
    {
        SCOPED_TRACE(test.pszProgram);
        const std::string strText = CAutostartEntry::Text(test.pszProgram);
        EXPECT_EQ(strText.rfind("[Desktop Entry]\n", 0), 0u) << strText;
        EXPECT_NE(strText.find("\n" + std::string(test.pszExec)), std::string::npos) << strText;
        EXPECT_EQ(strText.find("Exec=vantorel"), std::string::npos) << strText;
        for (const char* pszLine : {"\nType=Application\n", "\nName=Vantorel\n",
                                    "\nIcon=vantorel\n", "\nStartupWMClass=Vantorel\n"})
            EXPECT_NE(strText.find(pszLine), std::string::npos) << pszLine;
    }
    EXPECT_EQ(CAutostartEntry::InstalledProgram().front(), '/');
}
} // namespace
