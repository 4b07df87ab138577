#include "tests/history/HistoryFixture.h"
#include "tests/history/SmallFileSystem.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

std::vector<std::string> CorruptCopies(const std::string& strFile)
{
    std::vector<std::string> names;
    const std::filesystem::path file(strFile);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    {
        const std::string strName = entry.path().filename().string();
        if (strName.rfind(file.filename().string() + ".corrupt-", 0) == 0 &&
            strName.find("-wal") == std::string::npos)
            names.push_back(entry.path().string());
    }
    return names;
}

// Keeps the header and the first pages; the tree pages after them become garbage.
void OverwritePages(const std::string& strFile)
{
    std::fstream file(strFile, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 3);
    const std::string strGarbage(4096 * 8, '\xA5');
    file.write(strGarbage.data(), static_cast<std::streamsize>(strGarbage.size()));
}

// The file's bytes, or a mark for a folder or a named pipe in its place.
std::string Snapshot(const std::string& strPath)
{
    if (std::filesystem::is_fifo(strPath))
        return "<named pipe>";
    return std::filesystem::is_directory(strPath) ? std::string("<folder>")
                                                  : ReadWholeFile(strPath);
}

// store.Query on a thread of its own. Should it still wait after a while (in an open of a named
// pipe at strFile), a writer is opened on the pipe to let it go, and the wait is a failure.
std::vector<CHistoryRecord> QueryWithoutHanging(CHistoryStore& store, const std::string& strFile,
                                                int64_t nFromMs, int64_t nToMs)
{
    std::future<std::vector<CHistoryRecord>> query =
        std::async(std::launch::async, [&] { return store.Query(nFromMs, nToMs); });
    if (query.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the query waited on " << strFile;
        const int fd = ::open(strFile.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        query.wait();
        if (fd >= 0)
            ::close(fd);
    }
    return query.get();
}

} // namespace

using HistoryStoreTest = HistoryFixture;

TEST_F(HistoryStoreTest, EveryFieldRoundTripsAndQueriesReturnTheSpanOldestFirst)
{
    const int64_t nNow = NowMs();
    std::vector<CHistoryRecord> records;
    for (int i = 0; i < 6; ++i)
        records.push_back(MakeRecord(nNow - 1000 * (6 - i), i));
    // Texts that a careless binding would mangle.
    records[2].m_strUrl = "https://example.test/ä?a=1,b='2'\"";
    records[3].m_strErrorText = "ERROR_INTERNET_CANNOT_CONNECT : 12029";
    records[4].m_nCertExpiry = 0;
    records[4].m_nBytesRead = 0;
    {
        CHistoryStore store;
        // Added out of order and before the open: the query orders by time all the same.
        for (size_t i : {5u, 1u, 0u, 3u, 2u, 4u})
            store.Add(records[i]);
        store.Open(File(), 90 * kDayMs, 256LL << 20);
        ASSERT_TRUE(WaitWritten(store, 6));

        const std::vector<CHistoryRecord> all = store.Query(0, nNow + 1000);
        ASSERT_EQ(all.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            ExpectSame(records[i], all[i]);

        // Both bounds are inclusive.
        const std::vector<CHistoryRecord> span =
            store.Query(records[1].m_nTimeMs, records[3].m_nTimeMs);
        ASSERT_EQ(span.size(), 3u);
        ExpectSame(records[1], span[0]);
        ExpectSame(records[3], span[2]);
        EXPECT_TRUE(store.Query(nNow + 1, nNow + 100000).empty());
    }
    // A new store reads what an earlier run wrote.
    CHistoryStore again;
    again.Open(File(), 90 * kDayMs, 256LL << 20);
    ASSERT_TRUE(WaitState(again, CHistoryStore::STATE_ON));
    EXPECT_EQ(again.Query(0, nNow + 1000).size(), records.size());
}

TEST_F(HistoryStoreTest, FoldersArePrivateAndTheFilesReadableByTheUserOnly)
{
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, 256LL << 20);
    store.Add(MakeRecord(NowMs(), 1));
    ASSERT_TRUE(WaitWritten(store, 1));
    EXPECT_EQ(Mode(m_folder.File("state")), 0700);
    EXPECT_EQ(Mode(m_folder.File("state/Quorvex")), 0700);
    EXPECT_EQ(Mode(m_folder.File("state/Quorvex/Vantorel")), 0700);
    EXPECT_EQ(Mode(File()), 0600);
    // SQLite gives its log and shared memory the database's mode.
    EXPECT_EQ(Mode(File() + "-wal"), 0600);
    EXPECT_EQ(Mode(File() + "-shm"), 0600);
}

TEST_F(HistoryStoreTest, AFileWithWideModeIsNarrowed)
{
    std::filesystem::create_directories(m_folder.File("state/Quorvex/Vantorel"));
    WriteWholeFile(File(), "");
    ::chmod(File().c_str(), 0644);
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, 256LL << 20);
    ASSERT_TRUE(WaitState(store, CHistoryStore::STATE_ON));
    EXPECT_EQ(Mode(File()), 0600);
}

TEST_F(HistoryStoreTest, OutcomesOlderThanTheKeptDaysArePruned)
{
    const int64_t nNow = NowMs();
    CHistoryStore store;
    store.Add(MakeRecord(nNow - 100 * kDayMs, 0));
    store.Add(MakeRecord(nNow - 11 * kDayMs, 1));
    store.Add(MakeRecord(nNow - 9 * kDayMs, 2));
    store.Add(MakeRecord(nNow, 3));
    store.Open(File(), 10 * kDayMs, 256LL << 20);
    ASSERT_TRUE(WaitWritten(store, 4));
    ASSERT_TRUE(WaitUntil([&] { return store.GetCounts().nPruned == 2; }));
    const std::vector<CHistoryRecord> kept = store.Query(0, nNow + 1);
    ASSERT_EQ(kept.size(), 2u);
    ExpectSame(MakeRecord(nNow - 9 * kDayMs, 2), kept[0]);
    ExpectSame(MakeRecord(nNow, 3), kept[1]);
}

TEST_F(HistoryStoreTest, TheFileStaysNearItsSizeLimitAndKeepsTheNewestOutcomes)
{
    constexpr int64_t kLimit = 512 * 1024;
    constexpr int kRows = 40000; // several times what the limit holds
    const int64_t nStart = NowMs();
    CHistoryStore::COptions options;
    options.nQueueCapacity = kRows;
    CHistoryStore store(options);
    store.Open(File(), 90 * kDayMs, kLimit);
    for (int i = 0; i < kRows; ++i)
        store.Add(MakeRecord(nStart + i, i));
    // Each row of its own address: every one has summaries of its own to write and prune.
    ASSERT_TRUE(WaitWritten(store, kRows, std::chrono::seconds(60)));
    store.Close();

    const CHistoryStore::CCounts counts = store.GetCounts();
    EXPECT_EQ(counts.nDroppedQueue, 0u);
    EXPECT_GT(counts.nPruned, static_cast<uint64_t>(kRows / 2));
    // Closing checkpointed the log into the file: the file is all there is.
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(File())), kLimit + kLimit / 4);

    CHistoryStore reader;
    reader.Open(File(), 90 * kDayMs, kLimit);
    const std::vector<CHistoryRecord> kept = reader.Query(0, nStart + kRows);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.size(), kRows - counts.nPruned);
    // What is left is the newest run, without a gap.
    ExpectSame(MakeRecord(nStart + kRows - 1, kRows - 1), kept.back());
    for (size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].m_nTimeMs, kept[i - 1].m_nTimeMs + 1);
}

struct CDamage
{
    const char* pszName;
    // Damages the file at strFile, which holds a written history.
    void (*pfnDamage)(const std::string& strFile);
};

class HistoryDamageTest : public HistoryFixture, public ::testing::WithParamInterface<CDamage>
{
};

TEST_P(HistoryDamageTest, ADamagedFileIsMovedAsideAndANewOneStarted)
{
    const int64_t nNow = NowMs();
    ASSERT_TRUE(WriteEarlierRun(nNow, 3000));
    GetParam().pfnDamage(File());
    const std::string strDamaged = ReadWholeFile(File());

    ::testing::internal::CaptureStderr();
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, 256LL << 20);
    const bool bOn = WaitState(store, CHistoryStore::STATE_ON);
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bOn) << strErr;
    EXPECT_NE(strErr.find("was damaged; moved to"), std::string::npos) << strErr;

    const std::vector<std::string> copies = CorruptCopies(File());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadWholeFile(copies[0]), strDamaged);
    EXPECT_EQ(store.GetCounts().nMovedAside, 1u);
    // The new file works and holds only what came after.
    EXPECT_TRUE(store.Query(0, nNow + 1).empty());
    store.Add(MakeRecord(nNow, 7));
    ASSERT_TRUE(WaitWritten(store, 1));
    const std::vector<CHistoryRecord> rows = store.Query(0, nNow + 1);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSame(MakeRecord(nNow, 7), rows[0]);
}

INSTANTIATE_TEST_SUITE_P(Damage, HistoryDamageTest,
                         ::testing::Values(CDamage{"NotADatabase",
                                                   [](const std::string& strFile) {
                                                       WriteWholeFile(strFile,
                                                                      std::string(8192, 'x') +
                                                                          "not a database");
                                                   }},
                                           CDamage{"PagesOverwritten", &OverwritePages}),
                         [](const ::testing::TestParamInfo<CDamage>& info)
                         { return std::string(info.param.pszName); });

TEST_F(HistoryStoreTest, DamageMetAfterAnOpeningWithoutTheCheckIsMovedAside)
{
    const int64_t nNow = NowMs();
    ASSERT_TRUE(WriteEarlierRun(nNow, 3000));
    OverwritePages(File());
    CHistoryStore::COptions options;
    options.nOpenCheckMaxBytes = 0;
    ::testing::internal::CaptureStderr();
    CHistoryStore store(options);
    store.Open(File(), 90 * kDayMs, 256LL << 20);
    const bool bOn = WaitState(store, CHistoryStore::STATE_ON);
    // The query reads every page; pruning may meet the damage first.
    store.Query(0, nNow + 1);
    const bool bMoved = WaitUntil([&] { return store.GetCounts().nMovedAside == 1; });
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bOn) << strErr;
    ASSERT_TRUE(bMoved) << strErr;
    EXPECT_NE(strErr.find("was damaged; moved to"), std::string::npos) << strErr;
    EXPECT_EQ(CorruptCopies(File()).size(), 1u);
    store.Add(MakeRecord(nNow, 7));
    ASSERT_TRUE(WaitWritten(store, 1));
    ASSERT_EQ(store.Query(0, nNow + 1).size(), 1u);
}

struct CUnusable
{
    const char* pszName;
    // Makes the history unusable in some way; returns what stderr must say.
    std::string (*pfnPrepare)(HistoryFixture& fixture, const std::string& strFile,
                              std::unique_ptr<CLockHolder>& pHolder);
    const char* pszFileName; // the file the store is given, relative to the folder
};

class HistoryUnusableTest : public HistoryFixture, public ::testing::WithParamInterface<CUnusable>
{
public:
    std::string Path(const char* pszName) const { return m_folder.File(pszName); }
};

TEST_P(HistoryUnusableTest, TheFileIsLeftAloneAndHistoryIsOffForTheRun)
{
    const std::string strFile = Path(GetParam().pszFileName);
    std::unique_ptr<CLockHolder> pHolder;
    const std::string strExpected = GetParam().pfnPrepare(*this, strFile, pHolder);
    const std::string strBefore = Snapshot(strFile);

    CHistoryStore::COptions options;
    options.nBusyTimeoutMs = 20;
    ::testing::internal::CaptureStderr();
    CHistoryStore store(options);
    store.Add(MakeRecord(NowMs(), 1));
    store.Open(strFile, 90 * kDayMs, 256LL << 20);
    const bool bOff = WaitState(store, CHistoryStore::STATE_OFF);
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bOff) << strErr;
    EXPECT_EQ(strErr.rfind("vantorel: history is off for this run: ", 0), 0u) << strErr;
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
    EXPECT_NE(strErr.find(strExpected), std::string::npos) << strErr;

    // A query says why there is nothing to show instead of giving an empty span.
    try
    {
        const size_t nRows = QueryWithoutHanging(store, strFile, 0, NowMs() + 1000).size();
        ADD_FAILURE() << "the query gave " << nRows << " rows instead of saying why";
    }
    catch (const std::runtime_error& e)
    {
        const std::string strWhat = e.what();
        EXPECT_EQ(strWhat.rfind("history is off for this run: ", 0), 0u) << strWhat;
        EXPECT_NE(strWhat.find(strExpected), std::string::npos) << strWhat;
    }

    // Nothing more is queued or written; the file is as it was and not moved aside.
    store.Add(MakeRecord(NowMs(), 2));
    store.Close();
    EXPECT_EQ(store.GetCounts().nWritten, 0u);
    EXPECT_EQ(store.GetCounts().nMovedAside, 0u);
    EXPECT_EQ(Snapshot(strFile), strBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Unusable, HistoryUnusableTest,
    ::testing::Values(CUnusable{"BusyWithAnotherProgram",
                                [](HistoryFixture&, const std::string& strFile,
                                   std::unique_ptr<CLockHolder>& pHolder) -> std::string
                                {
                                    {
                                        CLockHolder create(strFile, "CREATE TABLE other (x)");
                                    }
                                    pHolder =
                                        std::make_unique<CLockHolder>(strFile, "BEGIN EXCLUSIVE");
                                    EXPECT_TRUE(pHolder->Held());
                                    return "is busy";
                                },
                                "history.sqlite"},
                      CUnusable{"FolderCannotBeMade",
                                [](HistoryFixture&, const std::string& strFile,
                                   std::unique_ptr<CLockHolder>&) -> std::string
                                {
                                    // A plain file where a folder of the path should be (root
                                    // writes anywhere, so no mode would stop it).
                                    WriteWholeFile(
                                        std::filesystem::path(strFile).parent_path().string(), "x");
                                    return "cannot be made or written";
                                },
                                "blocked/history.sqlite"},
                      CUnusable{"NameIsAFolder",
                                [](HistoryFixture&, const std::string& strFile,
                                   std::unique_ptr<CLockHolder>&) -> std::string
                                {
                                    std::filesystem::create_directories(strFile);
                                    return "cannot open";
                                },
                                "history.sqlite"},
                      // SQLite would wait on it for a writer, in the store and in a query.
                      CUnusable{"NameIsANamedPipe",
                                [](HistoryFixture&, const std::string& strFile,
                                   std::unique_ptr<CLockHolder>&) -> std::string
                                {
                                    EXPECT_EQ(::mkfifo(strFile.c_str(), 0600), 0);
                                    return "it is a named pipe, not a regular file";
                                },
                                "history.sqlite"}),
    [](const ::testing::TestParamInfo<CUnusable>& info)
    { return std::string(info.param.pszName); });

TEST_F(HistoryStoreTest, AFullDiskTurnsHistoryOffAndLeavesTheFile)
{
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, 256LL << 20);
    ASSERT_TRUE(WaitState(store, CHistoryStore::STATE_ON));
    // No file of this process may grow past a few pages from here on: writes fail as on a
    // full disk (without the signal that would end the process).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int64_t nStart = NowMs();
    for (int i = 0; i < 20000 && store.GetState() == CHistoryStore::STATE_ON; ++i)
        store.Add(MakeRecord(nStart + i, i));
    const bool bOff = WaitState(store, CHistoryStore::STATE_OFF);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bOff) << strErr;
    EXPECT_EQ(strErr.rfind("vantorel: history is off for this run: cannot write ", 0), 0u)
        << strErr;
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
    store.Close();
    EXPECT_EQ(store.GetCounts().nMovedAside, 0u);
    EXPECT_TRUE(CorruptCopies(File()).empty());
    // What was written before stays readable.
    CHistoryStore reader;
    reader.Open(File(), 90 * kDayMs, 256LL << 20);
    ASSERT_TRUE(WaitState(reader, CHistoryStore::STATE_ON));
    EXPECT_EQ(reader.Query(0, nStart + 20000).size(), store.GetCounts().nWritten);
}

TEST_F(HistoryStoreTest, AQueryRefusesANamedPipeInPlaceOfTheFileWithoutWaitingOnIt)
{
    // The writer keeps the file it opened; the name now leads to a pipe with no writer.
    CHistoryStore store;
    store.Open(File(), 90 * kDayMs, kBytes);
    const int64_t nNow = NowMs();
    store.Add(MakeRecord(nNow, 1));
    ASSERT_TRUE(WaitWritten(store, 1));
    ASSERT_EQ(::rename(File().c_str(), (File() + ".moved").c_str()), 0);
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
    try
    {
        const size_t nRows = QueryWithoutHanging(store, File(), 0, nNow + 1).size();
        ADD_FAILURE() << "the query gave " << nRows << " rows instead of saying why";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "cannot read " + File() + ": it is a named pipe, not a regular file");
    }
    EXPECT_EQ(store.GetState(), CHistoryStore::STATE_ON);
}

TEST_F(HistoryStoreTest, AFullFileSystemIsReportedInSqlitesOwnWordsAndKeepsWhatWasWritten)
{
    // A file system that really fills (ENOSPC): SQLite rolls the failed transaction back by
    // itself there, and the rollback that follows must not put its own error in place of it.
    const std::string strFolder = m_folder.File("small");
    const std::string strErrors = m_folder.File("stderr.txt");
    std::filesystem::create_directory(strFolder);
    WriteWholeFile(strErrors, "");
    std::string strResult;
    const ESmallRun nRun = RunOnSmallFileSystem(
        strFolder, 512 * 1024,
        [&]() -> std::string
        {
            const int fd = ::open(strErrors.c_str(), O_WRONLY | O_CLOEXEC);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
            CHistoryStore store;
            store.Open(strFolder + "/history.sqlite", 90 * kDayMs, kBytes);
            if (!WaitState(store, CHistoryStore::STATE_ON))
                return "the store did not open";
            // Batches of a few rows, each written before the next, until one does not fit.
            const int64_t nStart = NowMs() - 1000000;
            for (int i = 0; i < 400 && store.GetState() == CHistoryStore::STATE_ON; ++i)
            {
                const uint64_t nBefore = store.GetCounts().nWritten;
                for (int j = 0; j < 20; ++j)
                {
                    CHistoryRecord record = MakeRecord(nStart + i * 20 + j, j);
                    record.m_strErrorText.append(400, 'e');
                    store.Add(record);
                }
                WaitUntil(
                    [&]
                    {
                        return store.GetCounts().nWritten >= nBefore + 20 ||
                               store.GetState() != CHistoryStore::STATE_ON;
                    });
            }
            if (!WaitState(store, CHistoryStore::STATE_OFF))
                return "history stayed on";
            const uint64_t nWritten = store.GetCounts().nWritten;
            size_t nRows = 0;
            try
            {
                nRows = store.Query(0, INT64_MAX).size();
            }
            catch (const std::exception& e)
            {
                return std::string("the query failed: ") + e.what();
            }
            store.Close();
            return std::to_string(nWritten) + " " + std::to_string(nRows);
        },
        strResult);
    if (nRun == ESmallRun::UNAVAILABLE)
        GTEST_SKIP() << "no small file system: " << strResult;
    ASSERT_EQ(nRun, ESmallRun::DONE) << strResult;
    const std::string strErr = ReadWholeFile(strErrors);
    uint64_t nWritten = 0, nRows = 0;
    ASSERT_EQ(std::sscanf(strResult.c_str(), "%lu %lu", &nWritten, &nRows), 2) << strResult << "\n"
                                                                               << strErr;
    EXPECT_EQ(strErr.rfind("vantorel: history is off for this run: cannot write ", 0), 0u)
        << strErr;
    EXPECT_NE(strErr.find("database or disk is full"), std::string::npos) << strErr;
    EXPECT_EQ(strErr.find("cannot rollback"), std::string::npos) << strErr;
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
    // Every batch that went in before is in the file and reads back.
    EXPECT_GT(nWritten, 0u);
    EXPECT_EQ(nRows, nWritten);
}

TEST_F(HistoryStoreTest, DefaultFileFollowsTheStateFolder)
{
    const char* pszOld = std::getenv("XDG_STATE_HOME");
    const std::string strOld = pszOld ? pszOld : "";
    ::setenv("XDG_STATE_HOME", "/somewhere/state/", 1);
    EXPECT_EQ(CHistoryStore::DefaultFileName(), "/somewhere/state/Quorvex/Vantorel/history.sqlite");
    // A relative folder is not a valid state folder: the default under the home folder.
    ::setenv("XDG_STATE_HOME", "relative", 1);
    const char* pszHome = std::getenv("HOME");
    EXPECT_EQ(CHistoryStore::DefaultFileName(),
              std::string(pszHome ? pszHome : "") +
                  "/.local/state/Quorvex/Vantorel/history.sqlite");
    if (pszOld)
        ::setenv("XDG_STATE_HOME", strOld.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}
