#include "core/VantorelDoc.h"

#include "icmp/IcmpMonitor.h"
#include "platform/ProfileStore.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlOutcome.h"
#include "tests/core/DocumentFakes.h"
#include "tests/core/DocumentFixture.h"
#include "tests/support/ScriptedHttpServer.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace
{

const char* const kTime = R"([0-2]\d:[0-5]\d:[0-5]\d)";

std::regex SuccessLine(const std::string& strPath)
{
    return std::regex(std::string(R"(http://127\.0\.0\.1)") + strPath + ", " + kTime +
                      R"(, \d+\.\d\d, 200, 20\r\n)");
}

std::regex NotFoundLine(const std::string& strPath)
{
    return std::regex(std::string(R"(http://127\.0\.0\.1)") + strPath + ", " + kTime +
                      R"(, \d+\.\d\d, 404, 404, HTTP_STATUS_NOT_FOUND\r\n)");
}

const std::regex kIcmpLine(std::string("ICMP: ") + kTime + R"(, Reply \d+ milliseconds\r\n)");

// A document whose settings were written by hand before it starts (no fetch at start-up), with
// a recording view attached.
class VantorelDocTest : public DocumentFixture
{
protected:
    void Start(std::vector<std::pair<std::string, std::string>> values)
    {
        values.push_back({"StartPingFlag", "0"});
        WriteSettings(values);
        m_pDoc = std::make_unique<CVantorelDoc>(&m_notice);
        m_pDoc->AttachView(&m_view);
    }
    void TearDown() override
    {
        if (m_pDoc)
        {
            m_pDoc->DetachView(&m_view);
            m_pDoc->OnCloseDocument();
            m_pDoc.reset();
        }
        DocumentFixture::TearDown();
    }

    // For the rows of a table: closes the document and starts afresh with no log file.
    void Restart()
    {
        if (m_pDoc)
        {
            m_pDoc->DetachView(&m_view);
            m_pDoc->OnCloseDocument();
            m_pDoc.reset();
        }
        std::filesystem::remove(m_folder.File("vantorel.log"));
    }

    CScriptedHttpServer m_server;
    CRecordingView m_view;
    CRecordingBadUrlNotice m_notice;
    std::unique_ptr<CVantorelDoc> m_pDoc;
};

TEST_F(VantorelDocTest, NotFoundIsAFailedFetchThatStartsPingingAndLogs)
{
    m_server.SetStatus(404);
    Start({{"LogErrorFlag", "1"},
           {"LogSuccessFlag", "1"},
           {"URLPingInterval", "60"},
           {"ICMPPingInterval", "60"}});
    Send(*m_pDoc, m_server.Url("/watch"));

    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_PING_RESULT) >= 1; }));
    EXPECT_EQ(m_pDoc->GetSuccessCount(), 0);
    EXPECT_EQ(m_view.Count(WM_URL_RESULT), 1);
    EXPECT_TRUE(std::regex_match(m_pDoc->GetPingText(), std::regex(R"(Reply \d+ milliseconds)")))
        << m_pDoc->GetPingText();
    EXPECT_EQ(m_pDoc->GetIcmpMonitor()->GetHost(), "127.0.0.1");
    // The URL result is posted before the echo that the failure started.
    EXPECT_EQ(m_view.Messages().front(), WM_URL_RESULT);

    ASSERT_TRUE(WaitUntil([&] { return Lines(LogText()).size() >= 2; }));
    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u) << LogText();
    // The two workers append independently: the echo may be logged before the error line.
    const bool bErrorFirst = std::regex_match(lines[0], NotFoundLine("/watch"));
    EXPECT_TRUE(std::regex_match(lines[bErrorFirst ? 0 : 1], NotFoundLine("/watch"))) << LogText();
    EXPECT_TRUE(std::regex_match(lines[bErrorFirst ? 1 : 0], kIcmpLine)) << LogText();
    // The first, discarded outcome was a fetch as well; only the second is reported.
    EXPECT_EQ(m_server.Requests(), 2);
}

TEST_F(VantorelDocTest, FirstSuccessAfterFailuresStopsPingingAndCounts)
{
    m_server.SetStatus(404);
    Start({{"LogSuccessFlag", "1"}, {"URLPingInterval", "1"}, {"ICMPPingInterval", "1"}});
    Send(*m_pDoc, m_server.Url("/watch"));
    ASSERT_TRUE(WaitUntil([&] { return !m_pDoc->GetPingText().empty(); }));
    EXPECT_EQ(m_pDoc->GetSuccessCount(), 0);

    m_server.SetStatus(200);
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() == 1; }));
    // The pinging state is left before the count goes up.
    EXPECT_EQ(m_pDoc->GetPingText(), "");
    const std::vector<uint32_t> messages = m_view.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), WM_PING_RESULT);
    EXPECT_EQ(messages[messages.size() - 2], WM_URL_RESULT);
    // The ICMP worker parks after the wait it is in, and reports nothing more.
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetIcmpMonitor()->IsSuspended(); }));
    EXPECT_EQ(m_pDoc->GetPingText(), "");

    ASSERT_TRUE(WaitUntil([&] { return !LogText().empty(); }));
    // Success lines only (a further success may have come meanwhile).
    for (const std::string& strLine : Lines(LogText()))
        EXPECT_TRUE(std::regex_match(strLine, SuccessLine("/watch"))) << strLine;
}

TEST_F(VantorelDocTest, SendDiscardsTheNextOutcomeAndFetchesTheNewAddressAtOnce)
{
    CScriptedHttpServer other;
    Start({{"URLPingInterval", "60"}});
    Send(*m_pDoc, m_server.Url("/first"));
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() == 1; }));
    EXPECT_EQ(m_server.Requests(), 2);
    EXPECT_EQ(m_view.Count(WM_URL_RESULT), 1);

    // The monitor waits its 60 seconds; Send wakes it, the cycle still fetches the old address
    // and is discarded, and the new address follows at once.
    Send(*m_pDoc, other.Url("/second"));
    EXPECT_EQ(m_pDoc->GetSuccessCount(), 0);
    // A wake-up that comes before the worker has begun its wait is lost: repeat it until the
    // discarded fetch has gone out (after that the period is 0 until the new address is done).
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            if (m_server.Requests() >= 3)
                return true;
            m_pDoc->GetUrlMonitor()->WakeUp();
            return false;
        }));
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() == 1; }));
    EXPECT_EQ(other.Requests(), 1);
    EXPECT_EQ(other.Paths(), std::vector<std::string>({"/second"}));
    EXPECT_EQ(m_server.Requests(), 3);
    EXPECT_EQ(m_view.Count(WM_URL_RESULT), 2);
    std::string strUrl, strUser, strPassword;
    m_pDoc->GetTarget(strUrl, strUser, strPassword);
    EXPECT_EQ(strUrl, other.Url("/second"));
    m_pDoc->OnCloseDocument();
}

TEST_F(VantorelDocTest, RefusedNewTargetKeepsThePreviousAddressWithoutANotice)
{
    Start({{"URLPingInterval", "60"}});
    Send(*m_pDoc, m_server.Url("/first"));
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() == 1; }));

    // The worker thread shows no notice; the monitor goes on with the address it had.
    Send(*m_pDoc, "http://127.0.0.1/?next=https://b");
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() == 1; }));
    EXPECT_EQ(m_server.Paths(), std::vector<std::string>({"/first", "/first", "/first", "/first"}));
    EXPECT_EQ(m_notice.Shown(), 0);
}

TEST_F(VantorelDocTest, PeriodZeroFetchesBackToBack)
{
    Start({{"URLPingInterval", "0"}});
    Send(*m_pDoc, m_server.Url("/"));
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() >= 20; }));
    EXPECT_GE(m_view.Count(WM_URL_RESULT), 20);
}

TEST_F(VantorelDocTest, DisableParksBothMonitorsAndEnableResumesThem)
{
    m_server.SetStatus(404);
    Start({{"URLPingInterval", "0"}, {"ICMPPingInterval", "1"}});
    Send(*m_pDoc, m_server.Url("/"));
    ASSERT_TRUE(WaitUntil([&] { return !m_pDoc->GetPingText().empty(); }));

    m_pDoc->SetDisabled(1);
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return m_pDoc->GetUrlMonitor()->IsSuspended() &&
                   m_pDoc->GetIcmpMonitor()->IsSuspended();
        }));
    const int nRequests = m_server.Requests();
    const int nPings = m_view.Count(WM_PING_RESULT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_server.Requests(), nRequests);
    EXPECT_EQ(m_view.Count(WM_PING_RESULT), nPings);

    m_pDoc->SetDisabled(0);
    EXPECT_EQ(m_pDoc->IsDisabled(), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Requests() > nRequests + 5; }));
    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_PING_RESULT) > nPings; }));
}

TEST_F(VantorelDocTest, SuccessLoggingOffErrorLoggingOnGivesErrorAndIcmpLinesOnly)
{
    Start({{"LogErrorFlag", "1"}, {"URLPingInterval", "0"}, {"ICMPPingInterval", "1"}});
    Send(*m_pDoc, m_server.Url("/page"));
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() >= 3; }));
    m_server.SetStatus(404);
    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_PING_RESULT) >= 1; }));
    m_server.SetStatus(200);
    const int nCount = m_pDoc->GetSuccessCount();
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() > nCount + 3; }));
    m_pDoc->OnCloseDocument();

    int nErrors = 0, nIcmp = 0;
    for (const std::string& strLine : Lines(LogText()))
    {
        const bool bError = std::regex_match(strLine, NotFoundLine("/page"));
        const bool bIcmp = std::regex_match(strLine, kIcmpLine);
        EXPECT_TRUE(bError || bIcmp) << strLine;
        nErrors += bError;
        nIcmp += bIcmp;
    }
    EXPECT_GE(nErrors, 1);
    EXPECT_GE(nIcmp, 1);
}

TEST_F(VantorelDocTest, PingOnStartUpFetchesTheStoredAddressWithItsCredentials)
{
    // The password written by hand in the plain form; the stored disabled flag does not keep
    // monitoring from starting.
    WriteSettings({{"StartPingFlag", "1"},
                   {"DisabledFlag", "1"},
                   {"URL", m_server.Url("/start")},
                   {"UserName", "someone"},
                   {"SavePassword", "1"},
                   {"Password", "c2VjcmV0"}});
    m_pDoc = std::make_unique<CVantorelDoc>(&m_notice);
    ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() >= 1; }));
    EXPECT_EQ(m_pDoc->IsDisabled(), 1);
    EXPECT_EQ(m_server.Paths().front(), "/start");
    EXPECT_EQ(m_server.Authorizations().front(), "Basic " + std::string("c29tZW9uZTpzZWNyZXQ="));
    EXPECT_EQ(m_notice.Shown(), 0);
}

TEST_F(VantorelDocTest, ViewAttachedAfterTheFirstOutcomesIsGivenThemAtOnce)
{
    // Ping on start-up against a missing page: the outcome and a ping result arrive before any
    // window exists, and the window must still show them and raise the error alert. (A view
    // attached before any outcome gets nothing extra: the other tests count its messages.)
    m_server.SetStatus(404);
    WriteSettings({{"StartPingFlag", "1"}, {"URL", m_server.Url("/gone")}});
    m_pDoc = std::make_unique<CVantorelDoc>(&m_notice);
    ASSERT_TRUE(WaitUntil([&] { return !m_pDoc->GetPingText().empty(); }));

    m_pDoc->AttachView(&m_view);
    const std::vector<uint32_t> messages = m_view.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], WM_URL_RESULT);
    EXPECT_EQ(messages[1], WM_PING_RESULT);
}

TEST_F(VantorelDocTest, ChangedIntervalWakesOnlyItsOwnMonitor)
{
    m_server.SetStatus(404);
    Start({{"URLPingInterval", "60"}, {"ICMPPingInterval", "60"}});
    Send(*m_pDoc, m_server.Url("/"));
    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_PING_RESULT) == 1; }));
    const int nRequests = m_server.Requests();
    // The ICMP worker posts its result just before it begins its wait, and a wake-up that comes
    // before the wait is lost: give it time to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Only the ICMP interval changes: the next echo goes out now, the URL monitor keeps waiting.
    m_pDoc->SetOptions(0, 0, 60, 61, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_PING_RESULT) == 2; }));
    EXPECT_EQ(m_server.Requests(), nRequests);

    // Now only the URL interval: a fetch follows at once, the ICMP monitor keeps its rhythm.
    m_pDoc->SetOptions(0, 0, 59, 61, 0, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Requests() == nRequests + 1; }));
    ASSERT_TRUE(WaitUntil([&] { return m_view.Count(WM_URL_RESULT) == 2; }));
    EXPECT_EQ(m_view.Count(WM_PING_RESULT), 2);
}

TEST_F(VantorelDocTest, CloseWhileAFetchHangsReturnsPromptlyAndSaves)
{
    CSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    Start(
        {{"URLPingInterval", "60"}, {"DataReceiveTimeout", "60000"}, {"ConnectTimeout", "60000"}});
    // With no URL before, SetTarget hands the silent address to the monitor at once.
    Send(*m_pDoc, silent.Url());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto start = std::chrono::steady_clock::now();
    m_pDoc->OnCloseDocument();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::cout << "close took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    // Far below the 60-second time-outs: the hanging fetch was cut short.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(m_pDoc->GetUrlMonitor(), nullptr);

    CProfileStore store(SettingsFile(), "Config");
    EXPECT_EQ(store.GetString("URL", ""), silent.Url());
    EXPECT_EQ(store.GetString("DataReceiveTimeout", ""), "60000");
}

TEST_F(VantorelDocTest, PingResultsWhileNotPingingAreDropped)
{
    Start({{"LogErrorFlag", "1"}});
    CVantorelDoc::OnPingOutcome(0, new std::string("Reply 3 milliseconds"));
    EXPECT_EQ(m_pDoc->GetPingText(), "");
    EXPECT_EQ(m_view.Count(WM_PING_RESULT), 0);
    EXPECT_EQ(LogText(), "");
}

TEST_F(VantorelDocTest, DetachedViewReceivesNothingMore)
{
    Start({{"URLPingInterval", "0"}});
    CRecordingView second;
    m_pDoc->AttachView(&second);
    m_pDoc->PostToViews(WM_URL_RESULT);
    m_pDoc->DetachView(&second);
    m_pDoc->PostToViews(WM_PING_RESULT);
    EXPECT_EQ(second.Messages(), std::vector<uint32_t>({WM_URL_RESULT}));
    EXPECT_EQ(m_view.Messages(), std::vector<uint32_t>({WM_URL_RESULT, WM_PING_RESULT}));
}

// The URL worker keeps one buffer for its lines: each line is whole and holds nothing of the
// longer one before it, with every field as the log has always written it.
TEST(UrlLogLineTest, EachLineReplacesWhatTheBufferHeld)
{
    const auto outcome = [](const char* pszUrl, int32_t nStatus, int32_t nLength,
                            int32_t nRetrievalMs, int32_t nError, const char* pszErrorName)
    {
        CHttpResult result;
        result.m_strUrl = pszUrl;
        result.m_timeStamp = 43261;
        result.m_nStatus = nStatus;
        result.m_nContentLength = nLength;
        result.m_nRetrievalTime = nRetrievalMs;
        return CUrlOutcome(result, nError, pszErrorName, 0);
    };
    const std::string strTime = CUrlOutcome::TimeOfDayText(43261);
    const struct
    {
        CUrlOutcome outcome;
        bool bError;
        std::string strLine;
    } cases[] = {
        {outcome("http://a-long-host-name.example/a/long/path?with=query", 404, 0, 61234, 404,
                 "HTTP_STATUS_NOT_FOUND"),
         true,
         "http://a-long-host-name.example/a/long/path?with=query, " + strTime +
             ", 61.23, 404, 404, HTTP_STATUS_NOT_FOUND\r\n"},
        {outcome("http://h/", 200, 20, 9, 0, ""), false,
         "http://h/, " + strTime + ", 0.00, 200, 20\r\n"},
        {outcome("http://h/x", 0, 0, 1500, 12029, "ERROR_INTERNET_CANNOT_CONNECT"), true,
         "http://h/x, " + strTime + ", 1.50, 0, 12029, ERROR_INTERNET_CANNOT_CONNECT\r\n"},
        {outcome("ftp://f/", 0, -1, 0, 0, ""), false, "ftp://f/, " + strTime + ", 0.00, 0, -1\r\n"},
    };
    std::string strBuffer = std::string(300, '#');
    for (const auto& c : cases)
    {
        CVantorelDoc::FormatUrlLine(c.outcome, c.bError, strBuffer);
        EXPECT_EQ(strBuffer, c.strLine);
    }
}

} // namespace

TEST_F(VantorelDocTest, AMonitorNeverGivenAnAddressReportsNothingUntilSend)
{
    for (const bool bStoredUrl : {true, false})
    {
        SCOPED_TRACE(bStoredUrl ? "stored URL, ping on start-up off" : "no URL at all");
        Restart();
        const int nRequests = m_server.Requests();
        const int nPosts = m_view.Count(WM_URL_RESULT);
        Start({{"URL", bStoredUrl ? m_server.Url("/stored") : ""},
               {"URLPingInterval", "1"},
               {"LogSuccessFlag", "1"},
               {"LogErrorFlag", "1"}});
        CUrlMonitor& monitor = *m_pDoc->GetUrlMonitor();
        m_pDoc->SetDisabled(1);
        m_pDoc->SetDisabled(0);
        // Resumed without an address, the worker must park again without a report.
        EXPECT_TRUE(
            WaitUntil([&] { return monitor.IsSuspended() || m_view.Count(WM_URL_RESULT) > nPosts; },
                      std::chrono::seconds(5)));
        EXPECT_TRUE(monitor.IsSuspended());
        EXPECT_EQ(m_view.Count(WM_URL_RESULT), nPosts);
        EXPECT_EQ(m_pDoc->GetSuccessCount(), 0);
        EXPECT_EQ(LogText(), "");
        EXPECT_EQ(m_server.Requests(), nRequests) << "enabling handed the stored URL over";

        // Send gives it the address: the first outcome is discarded, the next one counts.
        Send(*m_pDoc, m_server.Url("/sent"));
        // The line is appended after the count and the post: wait for it too.
        ASSERT_TRUE(WaitUntil(
            [&] { return m_pDoc->GetSuccessCount() == 1 && !Lines(LogText()).empty(); }));
        EXPECT_GE(m_server.Requests(), nRequests + 2);
        EXPECT_EQ(m_server.Paths().back(), "/sent");
        EXPECT_TRUE(std::regex_match(Lines(LogText()).at(0), SuccessLine("/sent")));
    }
}

TEST_F(VantorelDocTest, CyclesThatMakeNoRequestLogStatusZero)
{
    struct CCase
    {
        const char* pszUrl;
        const char* pszTail;
    };
    const CCase cases[] = {
        {"ftp://127.0.0.1/pub", ", 0, 12006, ERROR_INTERNET_UNRECOGNIZED_SCHEME\r\n"},
        {"http:///pub", ", 0, 12005, ERROR_INTERNET_INVALID_URL\r\n"},
    };
    for (const CCase& row : cases)
    {
        SCOPED_TRACE(row.pszUrl);
        Restart();
        const int nPosts = m_view.Count(WM_URL_RESULT);
        Start({{"LogErrorFlag", "1"}});
        Send(*m_pDoc, row.pszUrl);
        // The line is appended after the post: wait for both.
        ASSERT_TRUE(WaitUntil([&]
                              { return m_view.Count(WM_URL_RESULT) > nPosts && !LogText().empty(); }));
        const std::vector<std::string> lines = Lines(LogText());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(row.pszUrl) + ", " + kTime +
                                                          ", 0\\.00" + row.pszTail)))
            << lines[0];
    }
}

TEST_F(VantorelDocTest, EnablingAgainResumesTheEchoesOnlyWhereTheyWereGoingOn)
{
    struct CCase
    {
        const char* pszName;
        bool bFetchSucceedsAgain;
        bool bEchoesAfterEnable;
    };
    const CCase cases[] = {{"disabled while pinging", false, true},
                           {"disabled after pinging stopped", true, false}};
    for (const CCase& row : cases)
    {
        SCOPED_TRACE(row.pszName);
        Restart();
        Start({{"URLPingInterval", "1"}, {"ICMPPingInterval", "1"}});
        CIcmpMonitor& icmp = *m_pDoc->GetIcmpMonitor();
        m_server.SetStatus(404);
        Send(*m_pDoc, m_server.Url("/x"));
        ASSERT_TRUE(WaitUntil([&] { return !m_pDoc->GetPingText().empty(); }));
        if (row.bFetchSucceedsAgain)
        {
            m_server.SetStatus(200);
            ASSERT_TRUE(WaitUntil([&] { return m_pDoc->GetSuccessCount() >= 1; }));
        }
        m_pDoc->SetDisabled(1);
        ASSERT_TRUE(WaitUntil([&] { return icmp.IsSuspended(); }));
        m_pDoc->SetDisabled(0);
        EXPECT_EQ(!icmp.IsSuspended(), row.bEchoesAfterEnable);
    }
}
