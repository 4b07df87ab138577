#include "core/ResultLog.h"

#include "tests/core/TempFolder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

class ResultLogTest : public ::testing::Test
{
protected:
    CTempFolder m_folder;
    std::string m_strLog = m_folder.File("vantorel.log");
    CResultLog m_log;
};

TEST_F(ResultLogTest, CreatesTheFileAndAppendsAfterExistingContent)
{
    m_log.SetFileName(m_strLog.c_str());
    m_log.AppendLine("first\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "first\r\n");

    WriteWholeFile(m_strLog, "kept by the user\n");
    m_log.AppendLine("second\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "kept by the user\nsecond\r\n");
}

TEST_F(ResultLogTest, WritesTextWithoutLineEndAsItCame)
{
    m_log.SetFileName(m_strLog.c_str());
    m_log.AppendLine("no end, ");
    m_log.AppendLine(std::string("bytes \x01\xff", 8));
    m_log.AppendLine("\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), std::string("no end, bytes \x01\xff\r\n", 18));
}

TEST_F(ResultLogTest, EmptyNameWritesNothing)
{
    m_log.AppendLine("lost\r\n");
    m_log.SetFileName(m_strLog.c_str());
    m_log.SetFileName("");
    m_log.AppendLine("lost too\r\n");
    EXPECT_FALSE(std::filesystem::exists(m_strLog));
}

TEST_F(ResultLogTest, FileDeletedWhileRunningIsCreatedAgain)
{
    m_log.SetFileName(m_strLog.c_str());
    m_log.AppendLine("one\r\n");
    std::filesystem::remove(m_strLog);
    m_log.AppendLine("two\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "two\r\n");
}

TEST_F(ResultLogTest, LineThatCannotBeWrittenIsDroppedAndTheNextOneWorks)
{
    // A folder in the log's place cannot be opened for writing, even by root.
    std::filesystem::create_directory(m_strLog);
    m_log.SetFileName(m_strLog.c_str());
    m_log.AppendLine("dropped\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(m_strLog));

    std::filesystem::remove(m_strLog);
    m_log.AppendLine("written\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "written\r\n");
}

TEST_F(ResultLogTest, PipeInTheLogsPlaceDropsTheLineInsteadOfBlocking)
{
    // Opening a pipe that nobody reads for writing would wait for a reader for ever, with the
    // log's lock and the worker's monitor lock held.
    ASSERT_EQ(::mkfifo(m_strLog.c_str(), 0600), 0);
    m_log.SetFileName(m_strLog.c_str());
    auto append = std::async(std::launch::async, [&] { m_log.AppendLine("dropped\r\n"); });
    const bool bReturned = append.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!bReturned)
    {
        // Give the blocked append a reader, so that the test fails instead of hanging.
        const int nReader = ::open(m_strLog.c_str(), O_RDONLY | O_NONBLOCK);
        append.wait();
        ::close(nReader);
    }
    ASSERT_TRUE(bReturned) << "the append waited for a reader of the pipe";

    std::filesystem::remove(m_strLog);
    m_log.AppendLine("written\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "written\r\n");
}

// Runs body on a thread of its own in a private mount namespace with a tmpfs of nBytes mounted
// on strFolder; the mount goes with the thread. Returns why not, when it could not be set up.
std::string WithSmallFileSystem(const std::string& strFolder, size_t nBytes,
                                const std::function<void()>& body)
{
    std::string strError;
    std::thread thread(
        [&]
        {
            if (::unshare(CLONE_NEWNS) != 0)
                strError = std::string("unshare: ") + std::strerror(errno);
            else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                strError = std::string("private mounts: ") + std::strerror(errno);
            else if (::mount("tmpfs", strFolder.c_str(), "tmpfs", 0,
                             ("size=" + std::to_string(nBytes)).c_str()) != 0)
                strError = std::string("mount tmpfs: ") + std::strerror(errno);
            else
                body();
        });
    thread.join();
    return strError;
}

TEST_F(ResultLogTest, LineThatDoesNotFitOnAFullDiskLeavesNothing)
{
    const std::string strFolder = m_folder.File("small");
    std::filesystem::create_directory(strFolder);
    // Lines of 100 bytes that do not divide the free space, so that one falls on the edge.
    const std::string strLine = std::string(98, 'x') + "\r\n";
    std::string strFull, strAfter;
    const std::string strError =
        WithSmallFileSystem(strFolder, 16384,
                            [&]
                            {
                                const std::string strLog = strFolder + "/vantorel.log";
                                const std::string strFiller = strFolder + "/filler";
                                WriteWholeFile(strFiller, std::string(4096, 'f'));
                                m_log.SetFileName(strLog.c_str());
                                for (int i = 0; i < 200; ++i)
                                    m_log.AppendLine(strLine);
                                strFull = ReadWholeFile(strLog);
                                // Room again: the next line starts on a line of its own.
                                std::filesystem::remove(strFiller);
                                m_log.AppendLine("after\r\n");
                                strAfter = ReadWholeFile(strLog);
                            });
    if (!strError.empty())
        GTEST_SKIP() << "no private mount namespace: " << strError;
    ASSERT_GT(strFull.size(), 10000u);
    EXPECT_LT(strFull.size(), 200 * strLine.size());
    EXPECT_EQ(strFull.size() % strLine.size(), 0u) << strFull.size();
    EXPECT_EQ(strAfter, strFull + "after\r\n");
}

TEST_F(ResultLogTest, FileIsNotHeldOpenBetweenLines)
{
    m_log.SetFileName(m_strLog.c_str());
    m_log.AppendLine("line\r\n");
    // Replace the file under the log: the next line must land in the new file.
    std::filesystem::rename(m_strLog, m_folder.File("moved.log"));
    WriteWholeFile(m_strLog, "");
    m_log.AppendLine("after\r\n");
    EXPECT_EQ(ReadWholeFile(m_strLog), "after\r\n");
    EXPECT_EQ(ReadWholeFile(m_folder.File("moved.log")), "line\r\n");
}

} // namespace
