#include "core/OutcomeSink.h"
#include "history/HistorySettings.h"
#include "probe/StatusNames.h"
#include "tests/core/DocumentFixture.h"
#include "tests/history/HistoryFixture.h"
#include "tests/support/ScriptedHttpServer.h"

#include <chrono>
#include <mutex>

namespace
{

const int64_t kDayMs = HistoryFixture::kDayMs;
const int64_t kBytes = HistoryFixture::kBytes;

int64_t NowMs()
{
    return HistoryFixture::NowMs();
}

// Keeps the history's record of what it is given, in memory.
class CRecordingSink : public COutcomeSink
{
public:
    void OnOutcome(const CUrlOutcome& outcome) override
    {
        const CHistoryRecord record = CHistoryStore::RecordOf(outcome);
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(record);
    }
    std::vector<CHistoryRecord> Records()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records.size();
    }

private:
    std::mutex m_lock;
    std::vector<CHistoryRecord> m_records;
};

} // namespace

class HistoryDocumentTest : public DocumentFixture
{
protected:
    CQtMainThread m_qtMainThread;
    std::string HistoryFile() const { return m_folder.File("state/history.sqlite"); }

    void WriteFastSettings(const std::string& strUrl, const char* pszInterval = "0")
    {
        WriteSettings({{"URL", strUrl}, {"StartPingFlag", "1"}, {"URLPingInterval", pszInterval}});
    }
};

TEST_F(HistoryDocumentTest, EveryOutcomeAtIntervalZeroReachesTheFileWithTheFormsValues)
{
    CScriptedHttpServer server;
    WriteFastSettings(server.Url("/page"));
    CHistoryStore store;
    const int64_t nStart = NowMs();
    std::string strUrl, strTime, strRetrieval, strStatus, strLength, strErrorText, strErrorCode;
    {
        CHistorySettingsGroup history;
        CVantorelDoc doc(nullptr, &store, nullptr, {&history});
        const CHistorySettings settings = history.Get();
        store.Open(HistoryFile(), settings.m_nDays * kDayMs,
                   static_cast<int64_t>(settings.m_nSizeMiB) << 20);
        ASSERT_TRUE(WaitUntil([&] { return server.Requests() >= 1000; }));
        doc.GetUrlMonitor()->FormatFields(strUrl, strTime, strRetrieval, strStatus, strLength,
                                          strErrorText, strErrorCode);
        doc.OnCloseDocument();
    }
    const int nRequests = server.Requests();
    store.Close();
    const int64_t nEnd = NowMs();

    const CHistoryStore::CCounts counts = store.GetCounts();
    // One record per fetch (a fetch cut short by the close reports nothing), none lost.
    EXPECT_LE(counts.nAdded, static_cast<uint64_t>(nRequests));
    EXPECT_GE(counts.nAdded + 1, static_cast<uint64_t>(nRequests));
    EXPECT_EQ(counts.nWritten, counts.nAdded);

    CHistoryStore reader;
    reader.Open(HistoryFile(), 90 * kDayMs, kBytes);
    const std::vector<CHistoryRecord> rows = reader.Query(nStart, nEnd);
    ASSERT_EQ(rows.size(), counts.nAdded);
    const std::string strBody = "<html>ok<br>\n</html>";
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const CHistoryRecord& row = rows[i];
        // The whole address fetched, port included.
        ASSERT_EQ(row.m_strUrl, server.Url("/page"));
        ASSERT_EQ(row.m_nStatus, 200);
        ASSERT_EQ(row.m_nErrorCode, 0);
        ASSERT_EQ(row.m_strErrorText, "");
        ASSERT_EQ(row.m_nLength, static_cast<int32_t>(strBody.size()));
        ASSERT_EQ(row.m_nBytesRead, static_cast<int64_t>(strBody.size()));
        ASSERT_GE(row.m_nRetrievalMs, 0);
        ASSERT_EQ(row.m_nCertExpiry, 0);
        if (i > 0)
        {
            ASSERT_LE(rows[i - 1].m_nTimeMs, row.m_nTimeMs);
        }
    }
    // The form's text stays scheme, host and path.
    EXPECT_EQ(strUrl, "http://127.0.0.1/page");
    EXPECT_NE(server.Url("/page"), strUrl);
}

struct CFailure
{
    const char* pszName;
    int nStatus;         // what the server answers; 0: no server at that address
    int32_t nFormStatus; // the status the form shows
    int32_t nErrorCode;
};

class HistoryFailureTest : public HistoryDocumentTest,
                           public ::testing::WithParamInterface<CFailure>
{
};

TEST_P(HistoryFailureTest, AFailedFetchKeepsTheFormsStatusAndTheErrorText)
{
    CScriptedHttpServer server;
    server.SetStatus(GetParam().nStatus ? GetParam().nStatus : 200);
    std::string strAddress = server.Url("/gone");
    if (!GetParam().nStatus)
    {
        // A port that was just free: nothing listens there.
        CSilentServer closed;
        strAddress = "http://127.0.0.1:" + std::to_string(closed.Port()) + "/";
    }
    WriteFastSettings(strAddress, "60");
    CRecordingSink sink;
    {
        CVantorelDoc doc(nullptr, &sink);
        ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 1; }));
        doc.OnCloseDocument();
    }
    const std::vector<CHistoryRecord> records = sink.Records();
    ASSERT_EQ(records.size(), 1u);
    const CHistoryRecord& record = records[0];
    EXPECT_EQ(record.m_nStatus, GetParam().nFormStatus);
    EXPECT_EQ(record.m_nErrorCode, GetParam().nErrorCode);
    EXPECT_EQ(record.m_strErrorText,
              std::string(GetStatusName(static_cast<uint32_t>(GetParam().nErrorCode))) + " : " +
                  std::to_string(GetParam().nErrorCode));
    EXPECT_FALSE(record.IsSuccess());
}

INSTANTIATE_TEST_SUITE_P(Failures, HistoryFailureTest,
                         ::testing::Values(CFailure{"NotFound", 404, 404, 404},
                                           CFailure{"ServerError", 500, 500, 500},
                                           CFailure{"Refused", 0, 0, 12029}),
                         [](const ::testing::TestParamInfo<CFailure>& info)
                         { return std::string(info.param.pszName); });

TEST_F(HistoryDocumentTest, FetchesGoOnWhileTheHistoryFileIsKeptBusy)
{
    CScriptedHttpServer server;
    WriteFastSettings(server.Url("/page"));
    CHistoryStore::COptions options;
    options.nQueueCapacity = 500;
    CHistoryStore store(options);
    store.Open(HistoryFile(), 90 * kDayMs, kBytes);
    ASSERT_TRUE(WaitUntil([&] { return store.GetState() == CHistoryStore::STATE_ON; }));
    // Another program holds the write lock: the writer can write nothing.
    CLockHolder holder(HistoryFile(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(holder.Held());
    {
        CVantorelDoc doc(nullptr, &store);
        // Far more fetches than the queue holds: the worker never waits for the writer.
        ASSERT_TRUE(WaitUntil([&] { return server.Requests() >= 2000; }));
        EXPECT_GE(doc.GetSuccessCount(), 1500);
        doc.OnCloseDocument();
    }
    store.Close();
    const CHistoryStore::CCounts counts = store.GetCounts();
    EXPECT_EQ(counts.nWritten, 0u);
    EXPECT_GE(counts.nAdded, 1999u);
    EXPECT_GT(counts.nDroppedQueue, 0u);
}

TEST_F(HistoryDocumentTest, TheOutcomeASendDiscardsIsNotRecorded)
{
    CScriptedHttpServer server;
    WriteFastSettings(server.Url("/a"), "60");
    CRecordingSink sink;
    CVantorelDoc doc(nullptr, &sink);
    ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 1; }));
    // The cycle the wake starts still fetches /a and is discarded; the next one fetches /b.
    Send(doc, server.Url("/b"));
    ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 2; }));
    ASSERT_TRUE(WaitUntil([&] { return server.Paths().size() >= 3; }));
    doc.OnCloseDocument();
    const std::vector<std::string> paths = server.Paths();
    ASSERT_EQ(paths, (std::vector<std::string>{"/a", "/a", "/b"}));
    const std::vector<CHistoryRecord> records = sink.Records();
    ASSERT_EQ(records.size(), 2u);
    // The whole address of each, port included.
    EXPECT_EQ(records[0].m_strUrl, server.Url("/a"));
    EXPECT_EQ(records[1].m_strUrl, server.Url("/b"));
}

TEST_F(HistoryDocumentTest, ADetachedSinkGetsNothingMore)
{
    CScriptedHttpServer server;
    WriteFastSettings(server.Url("/page"));
    CRecordingSink first, second;
    CVantorelDoc doc(nullptr, &first);
    ASSERT_TRUE(WaitUntil([&] { return first.Size() >= 50; }));
    // Swapped while the worker fetches back to back.
    doc.SetOutcomeSink(&second);
    const size_t nFirst = first.Size();
    ASSERT_TRUE(WaitUntil([&] { return second.Size() >= 50; }));
    doc.SetOutcomeSink(nullptr);
    const size_t nSecond = second.Size();
    const int nRequests = server.Requests();
    ASSERT_TRUE(WaitUntil([&] { return server.Requests() >= nRequests + 50; }));
    doc.OnCloseDocument();
    EXPECT_EQ(first.Size(), nFirst);
    EXPECT_EQ(second.Size(), nSecond);
}

TEST_F(HistoryDocumentTest, TheRecordedAddressKeepsThePortAndLeavesTheCredentialsOut)
{
    CScriptedHttpServer server;
    const std::string strAddress = server.Url("/page");
    WriteFastSettings("http://user:secret@" + strAddress.substr(std::string("http://").size()),
                      "60");
    CRecordingSink sink;
    CVantorelDoc doc(nullptr, &sink);
    ASSERT_TRUE(WaitUntil([&] { return sink.Size() >= 1; }));
    doc.OnCloseDocument();
    const std::vector<CHistoryRecord> records = sink.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].m_strUrl, strAddress);
    EXPECT_EQ(records[0].m_strUrl.find("secret"), std::string::npos);
    EXPECT_EQ(records[0].m_strUrl.find("user"), std::string::npos);
}
