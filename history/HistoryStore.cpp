#include "history/HistoryStore.h"

#include "history/HistoryDatabase.h"
#include "probe/RequestSettings.h"
#include "probe/UrlParts.h"
#include "support/FileDescriptor.h"
#include "support/PrivateFolders.h"
#include "support/XdgFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Pruning deletes at most this many rows a step, so that no step holds the writer for long.
constexpr int64_t kPruneRows = 20000;
// The size limit prunes down to this share of itself, so that it does not prune every batch.
constexpr double kPruneTarget = 0.9;
// A query waits longer than the writer for the other connection's lock: it may block.
constexpr int kQueryBusyTimeoutMs = 2000;
// An old file's rows are summarized this many a step, between batches.
constexpr int64_t kRebuildRows = 50000;
// The addresses a read lists at most.
constexpr size_t kMaxUrls = 100;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsWritableFolder(const std::string& strFolder)
{
    struct stat info;
    return ::stat(strFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(strFolder.c_str(), W_OK | X_OK) == 0;
}

// Why a file of this type cannot hold the history; empty for a regular file.
std::string NotRegular(mode_t nMode)
{
    if (S_ISREG(nMode))
        return {};
    const char* pszKind = S_ISFIFO(nMode)   ? "a named pipe"
                          : S_ISCHR(nMode)  ? "a character device"
                          : S_ISBLK(nMode)  ? "a block device"
                          : S_ISSOCK(nMode) ? "a socket"
                          : S_ISDIR(nMode)  ? "a folder"
                                            : "something else";
    return std::string("it is ") + pszKind + ", not a regular file";
}

// The file is made 0600 (or narrowed to it) before SQLite opens it; the log and the shared
// memory file SQLite makes beside it take the same mode. Anything but a regular file is
// refused here: SQLite would block on a named pipe or a device. The open itself cannot block
// (O_NONBLOCK), so the check is made on what was opened, not on the name.
bool PrepareFile(const std::string& strFile, std::string& strError)
{
    const CFileDescriptor file(
        ::open(strFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.Get() < 0)
    {
        strError = "cannot open " + strFile + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(file.Get(), &info) != 0)
    {
        strError = "cannot open " + strFile + ": " + std::strerror(errno);
        return false;
    }
    if (const std::string strWhy = NotRegular(info.st_mode); !strWhy.empty())
    {
        strError = "cannot open " + strFile + ": " + strWhy;
        return false;
    }
    if ((info.st_mode & 0077) != 0)
        ::fchmod(file.Get(), info.st_mode & 0700);
    return true;
}

// Whether the file is there to be read, without blocking on it: 1 a regular file, 0 not
// there (or not readable), -1 something else, with the reason in strWhy.
int ReadableFile(const std::string& strFile, std::string& strWhy)
{
    // A named pipe opened this way returns at once, with or without a writer.
    const CFileDescriptor file(::open(strFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0)
        return 0;
    strWhy = NotRegular(info.st_mode);
    return strWhy.empty() ? 1 : -1;
}

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char szText[32] = "";
    if (gmtime_r(&now, &utc))
        std::strftime(szText, sizeof szText, "%Y%m%dT%H%M%SZ", &utc);
    return szText;
}

} // namespace

std::string CHistoryStore::DefaultFileName()
{
    return XdgStateHome() + "/Quorvex/Vantorel/history.sqlite";
}

CHistoryStore::CHistoryStore() : CHistoryStore(COptions()) {}

CHistoryStore::CHistoryStore(const COptions& options)
    : m_options(options), m_nMaxAgeMs(options.nMaxAgeMs), m_nMaxBytes(options.nMaxBytes)
{
}

CHistoryStore::~CHistoryStore()
{
    Close();
}

void CHistoryStore::Open(const std::string& strFile, int64_t nMaxAgeMs, int64_t nMaxBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nState != STATE_NEW)
        return;
    m_strFile = strFile;
    m_nMaxAgeMs = nMaxAgeMs;
    m_nMaxBytes = nMaxBytes;
    m_nState = STATE_OPENING;
    m_writer = std::thread([this] { WriterMain(); });
}

void CHistoryStore::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bClosing)
            return;
        m_bClosing = true;
        m_closeDeadline = std::chrono::steady_clock::now() + m_options.closeBound;
        if (!m_writer.joinable())
        {
            m_counts.nDroppedOther += m_queue.size();
            m_queue.clear();
            m_nState = STATE_CLOSED;
            return;
        }
    }
    m_wake.notify_all();
    m_writer.join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_nState = STATE_CLOSED;
}

CHistoryRecord CHistoryStore::RecordOf(const CUrlOutcome& outcome)
{
    CHistoryRecord record;
    record.m_nTimeMs = outcome.TimeMs();
    record.m_strUrl = outcome.Address();
    record.m_nStatus = outcome.Status();
    record.m_nErrorCode = outcome.ErrorCode();
    record.m_strErrorText = outcome.ErrorText();
    record.m_nRetrievalMs = outcome.RetrievalMs();
    record.m_phases = outcome.Phases();
    record.m_nLength = outcome.ContentLength();
    record.m_nBytesRead = outcome.BytesRead();
    record.m_nCertExpiry = outcome.CertExpiry();
    return record;
}

void CHistoryStore::Add(const CHistoryRecord& record)
{
    bool bWake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bClosing || m_nState == STATE_OFF)
            return;
        ++m_counts.nAdded;
        if (m_queue.size() >= m_options.nQueueCapacity)
        {
            m_queue.pop_front();
            ++m_counts.nDroppedQueue;
        }
        m_queue.push_back(record);
        // The writer sleeps on an empty queue and lingers on a short one: a wake-up is due
        // only for the first record and for a full batch.
        bWake = m_queue.size() == 1 || m_queue.size() == m_options.nBatchRows;
    }
    if (bWake)
        m_wake.notify_one();
}

std::string CHistoryStore::AddressOf(const std::string& strUrl)
{
    const CUrlParts parts(strUrl);
    CRequestSettings target;
    target.m_nScheme = static_cast<int32_t>(parts.m_nScheme);
    target.m_strHost = parts.m_strHost;
    target.m_nPort = parts.m_nPort;
    target.m_strObject = parts.m_strPath;
    return parts.m_nErrorCode ? std::string() : target.GetAddressText();
}

void CHistoryStore::WithReader(const std::function<int(CHistoryDatabase&)>& fnRead)
{
    std::string strFile, strOffReason;
    bool bOpening = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        strFile = m_strFile;
        bOpening = m_nState == STATE_NEW || m_nState == STATE_OPENING;
        if (m_nState == STATE_OFF)
            strOffReason = m_strOffReason;
    }
    // A history turned off may still have a file from before to read; without one the
    // window must say why it is empty rather than show an empty span.
    const auto fnFail = [&](const std::string& strError)
    {
        throw std::runtime_error(strOffReason.empty()
                                     ? "cannot read " + strFile + ": " + strError
                                     : "history is off for this run: " + strOffReason);
    };
    std::string strWhy;
    const int nReadable = strFile.empty() ? 0 : ReadableFile(strFile, strWhy);
    if (nReadable < 0)
        fnFail(strWhy); // SQLite would wait in its open for a writer that may never come
    if (nReadable == 0)
    {
        if (!strOffReason.empty())
            fnFail(std::string());
        return;
    }
    CHistoryDatabase db;
    CHistoryDatabase::Result nResult = db.Open(strFile, true, kQueryBusyTimeoutMs);
    if (nResult == CHistoryDatabase::RESULT_OK)
        nResult = static_cast<CHistoryDatabase::Result>(fnRead(db));
    if (nResult == CHistoryDatabase::RESULT_CORRUPT)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bCheckRequested = true;
        }
        m_wake.notify_all();
    }
    else if (nResult != CHistoryDatabase::RESULT_OK && !bOpening)
        fnFail(db.LastError()); // while the writer opens the file, its table may not be there yet
}

std::vector<CHistoryRecord> CHistoryStore::Query(int64_t nFromMs, int64_t nToMs)
{
    std::vector<CHistoryRecord> records;
    WithReader([&](CHistoryDatabase& db) -> int { return db.Query(nFromMs, nToMs, records); });
    return records;
}

CHistorySpan CHistoryStore::Read(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                                 size_t nMaxRows, int64_t nBucketMs)
{
    CHistorySpan span;
    WithReader(
        [&](CHistoryDatabase& db) -> int
        {
            CHistoryDatabase::Result nResult = db.Urls(kMaxUrls, span.m_arrUrls);
            span.m_strUrl =
                strUrl.empty() && !span.m_arrUrls.empty() ? span.m_arrUrls.front() : strUrl;
            bool bComplete = false;
            if (nResult == CHistoryDatabase::RESULT_OK)
                nResult = db.HasBuckets(bComplete);
            // The rows are counted in the widest buckets, which overlap the span: the count may
            // exceed its rows, never fall short.
            const int64_t nWidestMs =
                CHistoryBucket::s_arrWidthsMs[std::size(CHistoryBucket::s_arrWidthsMs) - 1];
            if (nResult == CHistoryDatabase::RESULT_OK && bComplete)
                nResult = db.Buckets(span.m_strUrl, nWidestMs, nFromMs, nToMs, span.m_arrBuckets);
            if (nResult != CHistoryDatabase::RESULT_OK)
                return nResult;
            int64_t nRows = 0;
            for (const CHistoryBucket& bucket : span.m_arrBuckets)
                nRows += bucket.m_nCount;
            if (bComplete && nRows > int64_t(nMaxRows))
            {
                span.m_bRows = false;
                span.m_nBucketMs = nBucketMs;
                if (nBucketMs != nWidestMs)
                {
                    span.m_arrBuckets.clear();
                    nResult =
                        db.Buckets(span.m_strUrl, nBucketMs, nFromMs, nToMs, span.m_arrBuckets);
                }
                return nResult;
            }
            int64_t nLastId = 0;
            nResult = db.QueryUrl(span.m_strUrl, nFromMs, nToMs, 0, 0, nMaxRows + 1,
                                  span.m_arrRecords, nLastId);
            if (nResult == CHistoryDatabase::RESULT_OK && span.m_arrRecords.size() > nMaxRows)
            {
                // Still being summarized: what the buckets hold so far.
                span.m_arrRecords.clear();
                span.m_bRows = false;
                span.m_bPartial = true;
                span.m_nBucketMs = nBucketMs;
                span.m_arrBuckets.clear();
                nResult = db.Buckets(span.m_strUrl, nBucketMs, nFromMs, nToMs, span.m_arrBuckets);
            }
            else
                span.m_arrBuckets.clear();
            return nResult;
        });
    return span;
}

void CHistoryStore::ReadRows(const std::string& strUrl, int64_t nFromMs, int64_t nToMs,
                             const std::function<bool(const std::vector<CHistoryRecord>&)>& fnPage)
{
    WithReader(
        [&](CHistoryDatabase& db) -> int
        {
            std::vector<std::string> arrUrls;
            if (strUrl.empty())
            {
                const CHistoryDatabase::Result nResult = db.Urls(1, arrUrls);
                if (nResult != CHistoryDatabase::RESULT_OK || arrUrls.empty())
                    return nResult;
            }
            const std::string& strRead = strUrl.empty() ? arrUrls.front() : strUrl;
            std::vector<CHistoryRecord> arrPage;
            int64_t nAfterMs = 0, nAfterId = 0;
            // Bounded: each page moves past the rows of the last one.
            for (;;)
            {
                arrPage.clear();
                const CHistoryDatabase::Result nResult = db.QueryUrl(
                    strRead, nFromMs, nToMs, nAfterMs, nAfterId, s_nPageRows, arrPage, nAfterId);
                if (nResult != CHistoryDatabase::RESULT_OK || arrPage.empty())
                    return nResult;
                nAfterMs = arrPage.back().m_nTimeMs;
                if (!fnPage(arrPage) || arrPage.size() < s_nPageRows)
                    return CHistoryDatabase::RESULT_OK;
            }
        });
}

CHistoryStore::State CHistoryStore::GetState()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nState;
}

CHistoryStore::CCounts CHistoryStore::GetCounts()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

void CHistoryStore::TurnOff(const std::string& strReason)
{
    std::fprintf(stderr, "vantorel: history is off for this run: %s\n", strReason.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    m_nState = STATE_OFF;
    m_strOffReason = strReason;
    m_counts.nDroppedOther += m_queue.size();
    m_queue.clear();
}

bool CHistoryStore::PauseUnlessClosing(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_wake.wait_for(lock, pause, [this] { return m_bClosing; });
}

void CHistoryStore::MoveAside()
{
    std::string strAside = m_strFile + ".corrupt-" + TimeStamp();
    for (int i = 1; ::access(strAside.c_str(), F_OK) == 0 && i < 100; ++i)
        strAside = m_strFile + ".corrupt-" + TimeStamp() + "-" + std::to_string(i);
    // The log holds pages of the damaged file: it goes with it; the shared memory is rebuilt.
    const bool bMoved = ::rename(m_strFile.c_str(), strAside.c_str()) == 0;
    ::rename((m_strFile + "-wal").c_str(), (strAside + "-wal").c_str());
    ::unlink((m_strFile + "-shm").c_str());
    if (bMoved)
    {
        std::fprintf(stderr, "vantorel: the history file %s was damaged; moved to %s\n",
                     m_strFile.c_str(), strAside.c_str());
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts.nMovedAside;
    }
}

bool CHistoryStore::OpenDatabase(CHistoryDatabase& db)
{
    if (!CHistoryDatabase::IsDriverAvailable())
    {
        TurnOff("the Qt SQLite driver (QSQLITE) is not installed");
        return false;
    }
    const std::string strFolder = FolderOf(m_strFile);
    MakePrivateFolders(strFolder);
    if (!IsWritableFolder(strFolder))
    {
        TurnOff("the folder " + strFolder + " cannot be made or written");
        return false;
    }
    bool bMovedAside = false;
    for (int nBusy = 1;;)
    {
        std::string strError;
        if (!PrepareFile(m_strFile, strError))
        {
            TurnOff(strError);
            return false;
        }
        struct stat info;
        const bool bCheck =
            ::stat(m_strFile.c_str(), &info) == 0 && info.st_size <= m_options.nOpenCheckMaxBytes;
        CHistoryDatabase::Result nResult = db.Open(m_strFile, false, m_options.nBusyTimeoutMs);
        if (nResult == CHistoryDatabase::RESULT_OK)
            nResult = db.Prepare(bCheck);
        if (nResult == CHistoryDatabase::RESULT_OK)
            return true;
        db.Close();
        if (nResult == CHistoryDatabase::RESULT_CORRUPT && !bMovedAside)
        {
            MoveAside();
            bMovedAside = true;
            continue;
        }
        // Another instance starting at the same time holds the file for a moment; one that
        // keeps it locked turns history off here.
        if (nResult == CHistoryDatabase::RESULT_BUSY && nBusy++ < m_options.nBusyTries &&
            PauseUnlessClosing(std::chrono::milliseconds(m_options.nBusyTimeoutMs)))
            continue;
        if (nResult == CHistoryDatabase::RESULT_BUSY)
            TurnOff(m_strFile + " is busy (another program holds it): " + db.LastError());
        else
            TurnOff("cannot use " + m_strFile + ": " + db.LastError());
        return false;
    }
}

bool CHistoryStore::WriteBatch(CHistoryDatabase& db, const std::deque<CHistoryRecord>& batch)
{
    bool bReopened = false;
    for (int nTry = 1;; ++nTry)
    {
        // What a batch adds is left free below the size limit, so that the next one does not
        // grow the file past it.
        int64_t nBefore = 0, nAfter = 0;
        if (m_nMaxBytes > 0)
            db.UsedBytes(nBefore);
        const CHistoryDatabase::Result nResult = db.Insert(batch);
        if (nResult == CHistoryDatabase::RESULT_OK && m_nMaxBytes > 0 &&
            db.UsedBytes(nAfter) == CHistoryDatabase::RESULT_OK)
        {
            m_nBatchBytes = std::max<int64_t>(nAfter - nBefore, 0);
            // A batch takes at most an eighth of the limit, by what the rows took so far.
            const int64_t nRowBytes = m_nBatchBytes / std::max<int64_t>(int64_t(batch.size()), 1);
            if (nRowBytes > 0)
                m_nBatchRows = size_t(std::clamp<int64_t>(m_nMaxBytes / 8 / nRowBytes, 16,
                                                          int64_t(m_options.nBatchRows)));
        }
        if (nResult == CHistoryDatabase::RESULT_OK)
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_counts.nWritten += batch.size();
            return true;
        }
        if (nResult == CHistoryDatabase::RESULT_BUSY)
        {
            // Another instance keeps the file: retry while running, but never hold up the
            // close; the batch is dropped rather than waited for.
            if (nTry >= m_options.nBusyTries ||
                !PauseUnlessClosing(std::chrono::milliseconds(m_options.nBusyTimeoutMs)))
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_counts.nDroppedBusy += batch.size();
                return true;
            }
            continue;
        }
        if (nResult == CHistoryDatabase::RESULT_CORRUPT && !bReopened)
        {
            bReopened = true;
            if (!StartAnew(db))
                return false;
            continue;
        }
        db.Close();
        TurnOff("cannot write " + m_strFile + ": " + db.LastError());
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts.nDroppedOther += batch.size();
        return false;
    }
}

bool CHistoryStore::Prune(CHistoryDatabase& db)
{
    int64_t nByAge = 0, nBySize = 0;
    CHistoryDatabase::Result nResult = CHistoryDatabase::RESULT_OK;
    if (m_nMaxAgeMs > 0)
        nResult = db.PruneOlderThan(NowMs() - m_nMaxAgeMs, kPruneRows, nByAge);
    if (nResult == CHistoryDatabase::RESULT_OK && m_nMaxBytes > 0)
        nResult = db.PruneToSize(
            m_nMaxBytes,
            std::min(static_cast<int64_t>(static_cast<double>(m_nMaxBytes) * kPruneTarget),
                     m_nMaxBytes - 2 * m_nBatchBytes),
            kPruneRows, nBySize);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts.nPruned += static_cast<uint64_t>(nByAge + nBySize);
    }
    // A busy file is pruned at a later batch; anything else is a failure like a write's.
    if (nResult == CHistoryDatabase::RESULT_OK || nResult == CHistoryDatabase::RESULT_BUSY)
        return true;
    if (nResult == CHistoryDatabase::RESULT_CORRUPT)
        return StartAnew(db);
    db.Close();
    TurnOff("cannot prune " + m_strFile + ": " + db.LastError());
    return false;
}

bool CHistoryStore::StartAnew(CHistoryDatabase& db)
{
    db.Close();
    MoveAside();
    return OpenDatabase(db);
}

bool CHistoryStore::Rebuild(CHistoryDatabase& db)
{
    bool bDone = false;
    const CHistoryDatabase::Result nResult = db.RebuildStep(kRebuildRows, bDone);
    if (nResult == CHistoryDatabase::RESULT_OK || nResult == CHistoryDatabase::RESULT_BUSY)
    {
        m_bRebuilding = !bDone;
        return true;
    }
    m_bRebuilding = false;
    if (nResult == CHistoryDatabase::RESULT_CORRUPT)
        return StartAnew(db);
    db.Close();
    TurnOff("cannot summarize " + m_strFile + ": " + db.LastError());
    return false;
}

bool CHistoryStore::CheckRequested(CHistoryDatabase& db)
{
    return db.Check() != CHistoryDatabase::RESULT_CORRUPT || StartAnew(db);
}

void CHistoryStore::WriterMain()
{
    // Until the rows show what they take, a small limit is written in small batches.
    m_nBatchRows = size_t(std::clamp<int64_t>(m_nMaxBytes > 0 ? m_nMaxBytes / 8 / 1024 : 0, 16,
                                              int64_t(m_options.nBatchRows)));
    if (m_nMaxBytes <= 0)
        m_nBatchRows = m_options.nBatchRows;
    // The connection is opened, used and closed on this thread only.
    CHistoryDatabase db;
    if (!OpenDatabase(db))
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_nState == STATE_OPENING)
            m_nState = STATE_ON;
    }
    bool bComplete = true;
    m_bRebuilding = db.HasBuckets(bComplete) == CHistoryDatabase::RESULT_OK && !bComplete;
    if (!Prune(db))
        return;

    std::deque<CHistoryRecord> batch;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(
                lock, [this]
                { return m_bClosing || m_bCheckRequested || !m_queue.empty() || m_bRebuilding; });
            // An old file is summarized between batches, a step at a time.
            if (m_bRebuilding && !m_bClosing && m_queue.empty() && !m_bCheckRequested)
            {
                lock.unlock();
                if (!Rebuild(db))
                    return;
                continue;
            }
            if (m_bCheckRequested && !m_bClosing)
            {
                m_bCheckRequested = false;
                lock.unlock();
                if (!CheckRequested(db))
                    return;
                continue;
            }
            if (!m_bClosing && m_queue.size() < m_options.nBatchRows)
                m_wake.wait_for(lock, m_options.linger,
                                [this]
                                { return m_bClosing || m_queue.size() >= m_options.nBatchRows; });
            if (m_bClosing &&
                (m_queue.empty() || std::chrono::steady_clock::now() >= m_closeDeadline))
            {
                m_counts.nDroppedOther += m_queue.size();
                m_queue.clear();
                break;
            }
            // Usually the whole queue at once, so that Add waits for no more than a swap; a
            // backlog goes in batches of bounded size, so that each is pruned after.
            if (m_queue.size() <= m_nBatchRows)
                batch.swap(m_queue);
            else
            {
                const auto end = m_queue.begin() + static_cast<std::ptrdiff_t>(m_nBatchRows);
                batch.assign(std::make_move_iterator(m_queue.begin()),
                             std::make_move_iterator(end));
                m_queue.erase(m_queue.begin(), end);
            }
        }
        if (!WriteBatch(db, batch))
            return;
        batch.clear();
        // The close bound is for writing what is queued; pruning waits for the next run.
        bool bClosing = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            bClosing = m_bClosing;
        }
        if (!bClosing && !Prune(db))
            return;
    }
}
