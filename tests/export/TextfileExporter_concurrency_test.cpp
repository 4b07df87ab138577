#include "core/MonitorMessages.h"
#include "export/TextfileExporter.h"
#include "probe/UrlOutcome.h"
#include "tests/core/TempFolder.h"
#include "tests/export/Promtool.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

CUrlOutcome Outcome(const std::string& strUrl, int32_t nStatus, int64_t nTimeMs = 1798200000000)
{
    CHttpResult result;
    result.m_strUrl = strUrl;
    result.m_nStatus = nStatus;
    result.m_nRetrievalTime = 40;
    result.m_phases = {1, 2, 0, 30, 7};
    result.m_timeStamp = nTimeMs / 1000;
    const int32_t nError = nStatus == 200 ? 0 : nStatus;
    return CUrlOutcome(result, nError, nError ? "HTTP_STATUS_SERVER_ERROR" : "", nTimeMs);
}

// A watch state the test sets, handed out as the document's would be.
class CWatch
{
public:
    CWatchState Get()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_state;
    }
    void Set(const CWatchState& state)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state = state;
    }

private:
    std::mutex m_lock;
    CWatchState m_state;
};

CWatchState WatchOf(const std::string& strUrl, bool bDisabled = false,
                    const std::string& strPing = "")
{
    CWatchState state;
    state.m_strUrl = strUrl;
    state.m_bDisabled = bDisabled;
    state.m_strPingText = strPing;
    state.m_lastOutcome = CWatchState::COutcome{};
    return state;
}

bool Has(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

class TextfileExporterTest : public ::testing::Test
{
protected:
    std::string Path() const { return m_folder.File("vantorel.prom"); }
    CExportSettings Settings(const std::string& strPath, const std::string& strInstance = "ws")
    {
        CExportSettings settings;
        settings.m_strTextfilePath = strPath;
        settings.m_strInstanceName = strInstance;
        return settings;
    }
    // Waits for the file to hold strPart; its text.
    std::string WaitForText(const std::string& strPart)
    {
        std::string strText;
        WaitUntil([&] { return Has(strText = ReadWholeFile(Path()), strPart); }, 10s);
        return strText;
    }

    CTempFolder m_folder;
    CWatch m_watch;
};

} // namespace

TEST_F(TextfileExporterTest, EachOutcomeAndEachWatchChangeIsWritten)
{
    const std::string strUrl = "http://127.0.0.1:8080/page?x=1";
    CTextfileExporter exporter(0ms);
    m_watch.Set(WatchOf(strUrl));
    exporter.SetWatchSource([this] { return m_watch.Get(); });
    exporter.Configure(Settings(Path(), "desk \"7\""));
    const std::string L = "url=\"" + strUrl + "\",instance_name=\"desk \\\"7\\\"\"";

    // The outcome's own text lacks the port: the label is the watch state's whole address.
    exporter.OnOutcome(Outcome("http://127.0.0.1/page?x=1", 200));
    std::string strText = WaitForText("vantorel_up{" + L + "} 1\n");
    EXPECT_TRUE(Has(strText, "vantorel_outcomes_total{" + L + ",result=\"success\"} 1\n"))
        << strText;
    EXPECT_TRUE(Has(strText, "vantorel_http_status{" + L + "} 200\n")) << strText;

    exporter.OnOutcome(Outcome("http://127.0.0.1/page?x=1", 500));
    strText = WaitForText("vantorel_up{" + L + "} 0\n");
    EXPECT_TRUE(Has(strText, "vantorel_error_code{" + L + "} 500\n")) << strText;
    EXPECT_TRUE(Has(strText, "vantorel_outcomes_total{" + L + ",result=\"success\"} 1\n"));
    EXPECT_TRUE(Has(strText, "vantorel_outcomes_total{" + L + ",result=\"failure\"} 1\n"));
    EXPECT_FALSE(Has(strText, "vantorel_ping_success")) << strText;

    // Disabled and a ping reply arrive through the watch state alone.
    m_watch.Set(WatchOf(strUrl, true, "Reply 5 milliseconds"));
    exporter.PostToView(WM_WATCH_STATE);
    strText = WaitForText("vantorel_ping_success{" + L + "} 1\n");
    EXPECT_TRUE(Has(strText, "vantorel_disabled{" + L + "} 1\n")) << strText;
    EXPECT_TRUE(Has(strText, "vantorel_ping_round_trip_seconds{" + L + "} 0.005\n")) << strText;
    const CPromtoolCheck check = PromtoolCheck(strText);
    ASSERT_TRUE(check.bRan) << "promtool is not installed";
    EXPECT_EQ(check.nCode, 0) << check.strOutput;

    // Pinging over: its families go.
    m_watch.Set(WatchOf(strUrl));
    exporter.PostToView(WM_WATCH_STATE);
    strText = WaitForText("vantorel_disabled{" + L + "} 0\n");
    EXPECT_FALSE(Has(strText, "vantorel_ping")) << strText;

    // Another address counts from the start again.
    m_watch.Set(WatchOf("https://other.test/"));
    exporter.OnOutcome(Outcome("https://other.test/", 200));
    strText = WaitForText("url=\"https://other.test/\"");
    EXPECT_TRUE(Has(strText, "result=\"success\"} 1\n")) << strText;
    EXPECT_TRUE(Has(strText, "result=\"failure\"} 0\n")) << strText;
    exporter.Stop();
    EXPECT_EQ(std::filesystem::directory_iterator(m_folder.Path())->path().filename(),
              "vantorel.prom");
}

TEST_F(TextfileExporterTest, OneWritePerGapAndTheLastOutcomeAtStop)
{
    m_watch.Set(WatchOf("http://h/"));
    CTextfileExporter exporter(1h);
    exporter.SetWatchSource([this] { return m_watch.Get(); });
    exporter.Configure(Settings(Path()));
    exporter.OnOutcome(Outcome("http://h/", 200, 1798200000000));
    ASSERT_TRUE(WaitUntil([&] { return exporter.Writes() == 1; }, 10s));
    for (int i = 1; i <= 50; ++i)
        exporter.OnOutcome(Outcome("http://h/", i == 50 ? 500 : 200, 1798200000000 + i * 1000));
    exporter.PostToView(WM_WATCH_STATE);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(exporter.Writes(), 1);
    EXPECT_TRUE(Has(ReadWholeFile(Path()), "} 1798200000\n"));
    exporter.Stop();
    EXPECT_EQ(exporter.Writes(), 2);
    const std::string strText = ReadWholeFile(Path());
    EXPECT_TRUE(Has(strText, "vantorel_up{url=\"http://h/\",instance_name=\"ws\"} 0\n")) << strText;
    EXPECT_TRUE(Has(strText, "result=\"success\"} 50\n")) << strText;
    EXPECT_TRUE(Has(strText, "result=\"failure\"} 1\n")) << strText;
    EXPECT_TRUE(Has(strText, "} 1798200050\n")) << strText;
}

TEST_F(TextfileExporterTest, NothingIsWrittenWithoutAPathOrAnOutcomeOfTheCurrentAddress)
{
    {
        CTextfileExporter exporter(0ms);
        exporter.Configure(Settings(""));
        exporter.OnOutcome(Outcome("http://h/", 200));
        exporter.Stop();
        EXPECT_EQ(exporter.Writes(), 0);
    }
    {
        // After Send, before the new address's first outcome.
        CWatchState state = WatchOf("http://new/");
        state.m_lastOutcome.reset();
        m_watch.Set(state);
        CTextfileExporter exporter(0ms);
        exporter.SetWatchSource([this] { return m_watch.Get(); });
        exporter.Configure(Settings(Path()));
        exporter.OnOutcome(Outcome("http://old/", 200));
        exporter.Stop();
        EXPECT_EQ(exporter.Writes(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

TEST_F(TextfileExporterTest, ANewPathTakesTheKnownOutcomeAtOnceWithTheHostNameWhenNoneIsSet)
{
    CTextfileExporter exporter(1h);
    exporter.Configure(Settings(""));
    exporter.OnOutcome(Outcome("http://h/", 200));
    exporter.Configure(Settings(Path(), ""));
    char szHost[256] = {};
    ASSERT_EQ(::gethostname(szHost, sizeof szHost - 1), 0);
    const std::string strText = WaitForText("vantorel_up{url=\"http://h/\",instance_name=\"" +
                                            std::string(szHost) + "\"} 1\n");
    EXPECT_TRUE(Has(strText, "instance_name=\"" + std::string(szHost) + "\"")) << strText;
}

TEST_F(TextfileExporterTest, BadSettingsAreSaidOnceAndNothingIsWritten)
{
    std::filesystem::create_directory(m_folder.File("folder"));
    for (const std::string& strPath :
         {m_folder.File("missing/vantorel.prom"), m_folder.File("folder")})
    {
        testing::internal::CaptureStderr();
        {
            CTextfileExporter exporter(0ms);
            exporter.Configure(Settings(strPath));
            for (int i = 0; i < 5; ++i)
            {
                exporter.OnOutcome(Outcome("http://h/", 200));
                std::this_thread::sleep_for(5ms);
            }
            exporter.Stop();
            EXPECT_EQ(exporter.Writes(), 0);
        }
        const std::string strErrors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(strErrors.begin(), strErrors.end(), '\n'), 1) << strErrors;
        EXPECT_EQ(strErrors.rfind(
                      "vantorel: the metrics textfile " + strPath + " cannot be written (", 0),
                  0u)
            << strErrors;
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.File("folder")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(TextfileExporterTest, TheWorkerAndTheDocumentNeverWaitForAWrite)
{
    // The write holds in the watch source until the test lets it go.
    std::mutex lock;
    std::condition_variable cv;
    bool bEntered = false, bRelease = false;
    CTextfileExporter exporter(0ms);
    exporter.SetWatchSource(
        [&]
        {
            std::unique_lock<std::mutex> guard(lock);
            bEntered = true;
            cv.notify_all();
            cv.wait_for(guard, 30s, [&] { return bRelease; });
            return WatchOf("http://h/");
        });
    exporter.Configure(Settings(Path()));
    exporter.OnOutcome(Outcome("http://h/", 200));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(cv.wait_for(guard, 10s, [&] { return bEntered; }));
    }
    // While the write is held, outcomes and posts return.
    std::atomic<bool> bReturned{false};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                exporter.OnOutcome(Outcome("http://h/", 500));
                exporter.PostToView(WM_WATCH_STATE);
            }
            bReturned = true;
        });
    const bool bInTime = WaitUntil([&] { return bReturned.load(); }, 10s);
    {
        std::lock_guard<std::mutex> guard(lock);
        bRelease = true;
    }
    cv.notify_all();
    worker.join();
    EXPECT_TRUE(bInTime);
    exporter.Stop();
    const std::string strText = ReadWholeFile(Path());
    EXPECT_TRUE(Has(strText, "result=\"failure\"} 20\n")) << strText;
}
