#include "support/PrivateFolders.h"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/FetchTestDir.h"

namespace
{
// Permission bits of strPath, or -1 when it is not a folder.
int FolderMode(const std::string& strPath)
{
    struct stat info
    {
    };
    if (::stat(strPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}
} // namespace

TEST(PrivateFolders, FolderOfAPath)
{
    struct CCase
    {
        const char* pszFile;
        const char* pszFolder;
    };
    const CCase cases[] = {
        {"vantorel.log", "."},
        {"/Vantorel.conf", "/"},
        {"/home/u/.config/Quorvex/Vantorel.conf", "/home/u/.config/Quorvex"},
        {"rel/Vantorel.key", "rel"},
        {"", "."},
    };
    for (const CCase& c : cases)
        EXPECT_EQ(FolderOf(c.pszFile), c.pszFolder) << '"' << c.pszFile << '"';
}

TEST(PrivateFolders, MissingFoldersAreMadeForTheOwnerOnlyAndExistingOnesAreLeftAlone)
{
    CFetchTestDir dir;
    const std::string strShared = dir.File("shared");
    ASSERT_EQ(::mkdir(strShared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(strShared.c_str(), 0755), 0); // whatever the umask left

    MakePrivateFolders(strShared + "/a/b/c");
    EXPECT_EQ(FolderMode(strShared), 0755);
    for (const char* pszPart : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(FolderMode(strShared + pszPart), 0700) << pszPart;

    // Again, and with a trailing slash: nothing changes and nothing fails.
    MakePrivateFolders(strShared + "/a/b/c/");
    EXPECT_EQ(FolderMode(strShared + "/a/b/c"), 0700);

    // A file in the way stops the walk without making anything below it.
    dir.Write("file", "x");
    MakePrivateFolders(dir.File("file") + "/below");
    EXPECT_EQ(FolderMode(dir.File("file") + "/below"), -1);
}
