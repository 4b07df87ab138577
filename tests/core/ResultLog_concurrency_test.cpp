#include "core/ResultLog.h"

#include "tests/core/TempFolder.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

namespace
{

TEST(ResultLogConcurrencyTest, TwoThreadsAppendWholeLinesAndLoseNone)
{
    constexpr int kLines = 10000;
    CTempFolder folder;
    const std::string strLog = folder.File("vantorel.log");
    CResultLog log;
    log.SetFileName(strLog.c_str());

    // Each line is long enough that a torn write would show.
    auto fnWriter = [&log](char cTag)
    {
        for (int i = 0; i < kLines; ++i)
            log.AppendLine(std::string(1, cTag) + ", " + std::to_string(i) + ", " +
                           std::string(60, cTag) + "\r\n");
    };
    std::thread first(fnWriter, 'a');
    std::thread second(fnWriter, 'b');
    first.join();
    second.join();

    std::istringstream content(ReadWholeFile(strLog));
    std::set<std::string> seen;
    std::string strLine;
    int nLines = 0;
    while (std::getline(content, strLine))
    {
        ++nLines;
        ASSERT_FALSE(strLine.empty());
        ASSERT_EQ(strLine.back(), '\r') << strLine;
        const char cTag = strLine[0];
        ASSERT_TRUE(cTag == 'a' || cTag == 'b') << strLine;
        const size_t nComma = strLine.find(", ", 3);
        ASSERT_NE(nComma, std::string::npos) << strLine;
        const std::string strNumber = strLine.substr(3, nComma - 3);
        EXPECT_EQ(strLine,
                  std::string(1, cTag) + ", " + strNumber + ", " + std::string(60, cTag) + "\r");
        seen.insert(strLine.substr(0, nComma));
    }
    EXPECT_EQ(nLines, 2 * kLines);
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kLines));
}

} // namespace
