#include "core/ResultLog.h"

#include "tests/core/TempFolder.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
