#include "platform/ProfileStore.h"

#include "tests/core/TempFolder.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class ProfileStoreTest : public ::testing::Test
{
protected:
    CTempFolder m_folder;
    std::string m_strFile = m_folder.File("Quorvex/Vantorel.conf");

    void HandWrite(const std::string& strContent)
    {
        std::filesystem::create_directories(m_folder.Path() / "Quorvex");
        WriteWholeFile(m_strFile, strContent);
    }
};

TEST_F(ProfileStoreTest, UserFolderFollowsXdgConfigHome)
{
    ::setenv("XDG_CONFIG_HOME", (m_folder.Path().string() + "/").c_str(), 1);
    EXPECT_EQ(CProfileStore::UserFolder("Quorvex"), m_folder.Path().string() + "/Quorvex");
    const char* pszHome = std::getenv("HOME");
    const std::string strHome = pszHome ? pszHome : "";
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(CProfileStore::UserFolder("Quorvex"), "/home/someone/.config/Quorvex");
    ::setenv("HOME", strHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ProfileStoreTest, ValuesRoundTripAndDeletedValuesAreGone)
{
    {
        CProfileStore store(m_strFile, "Config");
        store.WriteInt("Flag", 1);
        store.WriteInt("Negative", -7);
        store.WriteString("Text", "a, b,c ; \"quoted\" \\ end");
        store.WriteString("Empty", "");
        store.WriteSignedNumber("Signed", -30000);
        store.WriteUnsignedNumber("Unsigned", 4000000000UL);
        store.WriteString("Gone", "x");
        store.DeleteValue("Gone");
        EXPECT_TRUE(store.Sync());
    }
    CProfileStore store(m_strFile, "Config");
    EXPECT_EQ(store.GetInt("Flag", 5), 1);
    EXPECT_EQ(store.GetInt("Negative", 5), -7);
    EXPECT_EQ(store.GetString("Text", "d"), "a, b,c ; \"quoted\" \\ end");
    EXPECT_TRUE(store.HasValue("Empty"));
    EXPECT_EQ(store.GetString("Empty", "d"), "");
    EXPECT_EQ(store.GetNumber("Signed", 5), -30000);
    EXPECT_EQ(store.GetString("Unsigned", ""), "4000000000");
    EXPECT_FALSE(store.HasValue("Gone"));
    EXPECT_EQ(store.GetString("Gone", "default"), "default");
    EXPECT_EQ(store.GetInt("Missing", 42), 42);
    EXPECT_NE(ReadWholeFile(m_strFile).find("[Config]"), std::string::npos);
}

TEST_F(ProfileStoreTest, NumbersAsTextReadLikeAtol)
{
    struct Case
    {
        const char* pszText;
        long nExpected;
    } cases[] = {{"60", 60}, {"abc", 0},   {"  42x", 42}, {"-5", -5},
                 {"+9", 9},  {"1,000", 1}, {"", 77},      {"0", 0}};
    std::string strContent = "[Config]\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        strContent += "N" + std::to_string(i) + "=" + cases[i].pszText + "\n";
    HandWrite(strContent);

    CProfileStore store(m_strFile, "Config");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(store.GetNumber(("N" + std::to_string(i)).c_str(), 77), cases[i].nExpected)
            << cases[i].pszText;
    EXPECT_EQ(store.GetNumber("Missing", 77), 77);
}

TEST_F(ProfileStoreTest, HandWrittenTextsAreReadWhole)
{
    HandWrite("[Other]\nUserAgent=wrong section\n"
              "[Config]\n"
              "UserAgent=Mozilla/5.0 (X11, Linux x86_64), like Gecko,x\n"
              "Quoted=\"a, b\"\n"
              "Mixed=one, \"two, three\"\n"
              "Number=12\n"
              "NotNumber=12abc\n"
              "Listed=1, 2\n");
    CProfileStore store(m_strFile, "Config");
    EXPECT_EQ(store.GetString("UserAgent", ""), "Mozilla/5.0 (X11, Linux x86_64), like Gecko,x");
    EXPECT_EQ(store.GetString("Quoted", ""), "a, b");
    EXPECT_EQ(store.GetString("Mixed", ""), "one, two, three");
    EXPECT_EQ(store.GetInt("Number", 0), 12);
    EXPECT_EQ(store.GetInt("NotNumber", 3), 3);
    EXPECT_EQ(store.GetInt("Listed", 3), 3);
}

TEST_F(ProfileStoreTest, ByteOrderMarkAtTheStartIsSkipped)
{
    HandWrite("\xEF\xBB\xBF[Config]\nURL=http://a.invalid/x,y\nNumber=12\n");
    {
        CProfileStore store(m_strFile, "Config");
        EXPECT_EQ(store.GetString("URL", ""), "http://a.invalid/x,y");
        EXPECT_EQ(store.GetInt("Number", 0), 12);
        store.WriteString("URL", store.GetString("URL", ""));
    }
    EXPECT_EQ(CProfileStore(m_strFile, "Config").GetString("URL", ""), "http://a.invalid/x,y");
}

TEST_F(ProfileStoreTest, CorruptFileLoadsWhatItCanAndIsRewrittenWhole)
{
    HandWrite("garbage line without equals\n[Config]\nGood=5\n\x01\x02\xff=\n[broken\n");
    {
        CProfileStore store(m_strFile, "Config");
        EXPECT_EQ(store.GetInt("Good", 0), 5);
        EXPECT_EQ(store.GetInt("Other", 9), 9);
        store.WriteInt("Added", 1);
        store.Sync();
    }
    CProfileStore store(m_strFile, "Config");
    EXPECT_EQ(store.GetInt("Good", 0), 5);
    EXPECT_EQ(store.GetInt("Added", 0), 1);
}

TEST_F(ProfileStoreTest, FileIsPrivateAndReplacedAtomically)
{
    {
        CProfileStore store(m_strFile, "Config");
        store.WriteString("UserName", "someone");
        ASSERT_TRUE(store.Sync());
    }
    struct stat before;
    ASSERT_EQ(::stat(m_strFile.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u);

    // A file widened by hand is narrowed again on the next save; the save replaces the file
    // (a new inode) instead of rewriting it in place.
    ::chmod(m_strFile.c_str(), 0644);
    {
        CProfileStore store(m_strFile, "Config");
        store.WriteString("UserName", "other");
        ASSERT_TRUE(store.Sync());
    }
    struct stat after;
    ASSERT_EQ(::stat(m_strFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_FALSE(std::filesystem::exists(m_strFile + ".lock"));
}

TEST_F(ProfileStoreTest, FailedWriteKeepsTheOldFileWhole)
{
    {
        CProfileStore store(m_strFile, "Config");
        store.WriteString("URL", "http://kept.example/");
        ASSERT_TRUE(store.Sync());
    }
    const std::string strBefore = ReadWholeFile(m_strFile);

    // In a child process, a file size limit makes every write of the new file fail.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(strBefore.size()),
                               static_cast<rlim_t>(strBefore.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CProfileStore store(m_strFile, "Config");
        store.WriteString("URL", std::string(4096, 'x'));
        const bool bSynced = store.Sync();
        ::_exit(bSynced ? 1 : 0);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << "the failed write was reported as success";
    EXPECT_EQ(ReadWholeFile(m_strFile), strBefore);
}

TEST_F(ProfileStoreTest, FailedSyncSaysWhyAndKeepsTheOldFile)
{
    struct Case
    {
        const char* pszName;
        // Spoils the folder (the test makes it anew for each case).
        void (*fnSpoil)(const std::filesystem::path& folder);
        bool bNotAsRoot;
        const char* pszReason;
    } cases[] = {
        {"the folder is a file",
         [](const std::filesystem::path& folder)
         {
             std::filesystem::remove_all(folder);
             WriteWholeFile(folder.string(), "x");
         },
         false, "Not a directory"},
        {"the file's mode 0444",
         [](const std::filesystem::path& folder)
         { ::chmod((folder / "Vantorel.conf").c_str(), 0444); },
         true, "Permission denied"},
        {"the folder's mode 0555",
         [](const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0555); }, true,
         "Permission denied"},
    };
    const std::filesystem::path folder = m_folder.Path() / "Quorvex";
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.pszName);
        if (test.bNotAsRoot && ::geteuid() == 0)
            continue;
        ::chmod(folder.c_str(), 0700);
        std::filesystem::remove_all(folder);
        HandWrite("[Config]\nURL=http://kept.example/\n");
        test.fnSpoil(folder);
        const std::string strBefore = ReadWholeFile(m_strFile);
        {
            CProfileStore store(m_strFile, "Config");
            store.WriteString("URL", "http://new.example/");
            EXPECT_FALSE(store.Sync());
            EXPECT_EQ(store.Error(), test.pszReason);
        }
        ::chmod(folder.c_str(), 0700);
        EXPECT_EQ(ReadWholeFile(m_strFile), strBefore);
    }

    // A file size limit: the new file cannot be written whole (in a child process).
    ::chmod(folder.c_str(), 0700);
    std::filesystem::remove_all(folder);
    HandWrite("[Config]\nURL=http://kept.example/\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CProfileStore store(m_strFile, "Config");
        store.WriteString("URL", std::string(4096, 'x'));
        ::_exit(!store.Sync() && store.Error() == "File too large" ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

TEST_F(ProfileStoreTest, OneStoreWritesEverySectionInOneSync)
{
    HandWrite("[Other]\nKept=1\n");
    {
        CProfileStore store(m_strFile, "Config");
        store.WriteInt("A", 1);
        store.SetSection("History");
        EXPECT_EQ(store.Section(), "History");
        store.WriteInt("Days", 5);
        EXPECT_TRUE(store.Sync());
        EXPECT_EQ(store.Error(), "");
    }
    EXPECT_EQ(ReadWholeFile(m_strFile), "[Config]\nA=1\n\n[History]\nDays=5\n\n[Other]\nKept=1\n");
}

} // namespace
