#include "export/TextfileWriter.h"
#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The whole file as one open and reads until its end; false when it could not be opened.
bool ReadAtOnce(const std::string& strPath, std::string& strText)
{
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0)
        return false;
    strText.clear();
    char buffer[65536];
    for (ssize_t n; (n = ::read(nFd, buffer, sizeof buffer)) > 0;)
        strText.append(buffer, static_cast<size_t>(n));
    ::close(nFd);
    return true;
}

} // namespace

TEST(TextfileWriterTest, ReplacesTheFileReadableByOthersAndLeavesNothingBeside)
{
    CTempFolder folder;
    const std::string strPath = folder.File("vantorel.prom");
    std::string strError;
    ASSERT_TRUE(CTextfileWriter::Write(strPath, "first\n", strError)) << strError;
    ASSERT_TRUE(CTextfileWriter::Write(strPath, "second\n", strError)) << strError;
    EXPECT_EQ(ReadWholeFile(strPath), "second\n");
    struct stat info;
    ASSERT_EQ(::stat(strPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"vantorel.prom"});
    EXPECT_EQ(CTextfileWriter::Check(strPath), "");
    // A relative path is a file in the working folder.
    EXPECT_EQ(CTextfileWriter::Check("vantorel.prom"), "");
}

TEST(TextfileWriterTest, BadPathsSayWhyAndWriteNothing)
{
    CTempFolder folder;
    std::filesystem::create_directory(folder.File("sub"));
    WriteWholeFile(folder.File("plain"), "x");
    struct CCase
    {
        std::string strPath;
        const char* pszReason;
    };
    for (const CCase& c : {CCase{folder.File("missing/vantorel.prom"), "does not exist"},
                           CCase{folder.File("sub"), "the path is a folder"},
                           CCase{folder.File("plain/vantorel.prom"), "is not a folder"}})
    {
        EXPECT_NE(CTextfileWriter::Check(c.strPath).find(c.pszReason), std::string::npos)
            << c.strPath << ": " << CTextfileWriter::Check(c.strPath);
        std::string strError;
        EXPECT_FALSE(CTextfileWriter::Write(c.strPath, "text\n", strError)) << c.strPath;
        EXPECT_FALSE(strError.empty()) << c.strPath;
    }
    EXPECT_EQ(Names(folder.File("sub")), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(folder.File("plain")), "x");
    EXPECT_EQ(Names(folder.Path()).size(), 2u);
}

TEST(TextfileWriterTest, AFolderWithoutWriteRightIsSaidAndKeptEmpty)
{
    CTempFolder folder;
    // The test folder is open to pass through, the one inside only to read.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0711), 0);
    const std::string strLocked = folder.File("locked");
    std::filesystem::create_directory(strLocked);
    ASSERT_EQ(::chmod(strLocked.c_str(), 0555), 0);
    const std::string strPath = strLocked + "/vantorel.prom";
    // Root writes anywhere: the check and the write then run in a child as nobody.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string strError;
        const std::string strCheck = CTextfileWriter::Check(strPath);
        const bool bWritten = CTextfileWriter::Write(strPath, "text\n", strError);
        const std::string strReport = strCheck + "|" + (bWritten ? "written" : strError);
        const ssize_t nWritten = ::write(fds[1], strReport.data(), strReport.size());
        ::_exit(nWritten == static_cast<ssize_t>(strReport.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    std::string strReport;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        strReport.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(strReport.substr(0, strReport.find('|')),
              "no right to write in the folder " + strLocked);
    EXPECT_NE(strReport.find("|cannot create a file in the folder: Permission denied"),
              std::string::npos)
        << strReport;
    EXPECT_EQ(Names(strLocked), std::vector<std::string>{});
    ::chmod(strLocked.c_str(), 0755);
}

TEST(TextfileWriterTest, AReaderAtRandomMomentsSeesOnlyWholeFiles)
{
    CTempFolder folder;
    const std::string strPath = folder.File("vantorel.prom");
    // A large text and a small one, each with a mark at its end, written by turns.
    const std::string strLarge = std::string(300000, 'L') + "\n# end large\n";
    const std::string strSmall = "small\n# end small\n";
    std::string strError;
    ASSERT_TRUE(CTextfileWriter::Write(strPath, strSmall, strError)) << strError;

    constexpr int kWrites = 600;
    std::atomic<bool> bDone{false};
    std::atomic<int> nFailures{0};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < kWrites; ++i)
            {
                std::string strWriteError;
                if (!CTextfileWriter::Write(strPath, i % 2 ? strSmall : strLarge, strWriteError))
                    ++nFailures;
            }
            bDone = true;
        });
    int nReads = 0, nPartial = 0, nLarge = 0, nSmall = 0, nMissing = 0;
    std::string strBad;
    // Bounded: the writer ends after kWrites, and the reader after at most a million reads.
    for (int i = 0; i < 1000000 && !bDone; ++i)
    {
        std::string strText;
        if (!ReadAtOnce(strPath, strText))
        {
            ++nMissing;
            continue;
        }
        ++nReads;
        if (strText == strLarge)
            ++nLarge;
        else if (strText == strSmall)
            ++nSmall;
        else if (++nPartial == 1)
            strBad = strText.size() > 80 ? strText.substr(strText.size() - 80) : strText;
    }
    writer.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(nPartial, 0) << "a partial file of this end: " << strBad;
    EXPECT_EQ(nMissing, 0);
    EXPECT_GT(nReads, 0);
    EXPECT_GT(nLarge + nSmall, 0);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"vantorel.prom"});
}
