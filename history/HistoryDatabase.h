#pragma once

#include "history/HistoryBucket.h"
#include "history/HistoryRecord.h"

#include <QSqlDatabase>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class QSqlError;
class QSqlQuery;

// One SQLite connection to the history file through Qt SQL's QSQLITE driver: the checks on
// opening, the tables, batched inserts, pruning and reading back. Beside the rows it keeps, per
// address, the buckets of CHistoryBucket::s_arrWidthsMs, written in the transaction that writes
// their rows, pruned with them, and rebuilt from the rows of a file that has none.
// Thread contract: a connection belongs to the thread that opened it (a Qt SQL rule); the object
// has no lock and is used by that one thread only, from Open to its destruction.
class CHistoryDatabase
{
public:
    enum Result
    {
        RESULT_OK,
        RESULT_BUSY,    // another connection holds the lock longer than the busy time-out
        RESULT_CORRUPT, // SQLite says the file is damaged or is not a database
        RESULT_FAILED   // anything else: no driver, cannot open or write, disk full, ...
    };

    CHistoryDatabase();
    // Closes the connection.
    ~CHistoryDatabase();
    CHistoryDatabase(const CHistoryDatabase&) = delete;
    CHistoryDatabase& operator=(const CHistoryDatabase&) = delete;

    static bool IsDriverAvailable();

    // Opens strFile on the calling thread. A read-only connection creates nothing.
    Result Open(const std::string& strFile, bool bReadOnly, int nBusyTimeoutMs);
    // Write-ahead log, the integrity check when bCheck, and the table (writing connection only).
    Result Prepare(bool bCheck);
    // SQLite's quick integrity check: RESULT_CORRUPT when it finds damage. Reads every page.
    Result Check();
    void Close();

    // All of records, and their buckets, in one transaction.
    Result Insert(const std::deque<CHistoryRecord>& records);
    // Deletes the oldest rows taken before the minute of nBeforeMs: whole minutes only, at most
    // nMaxRows unless the oldest minute holds more.
    Result PruneOlderThan(int64_t nBeforeMs, int64_t nMaxRows, int64_t& nDeleted);
    // When the pages in use take more than nMaxBytes, deletes the oldest rows (at most nMaxRows)
    // until an estimated nTargetBytes remain. Freed pages are reused by later inserts, so the
    // file stops growing near the limit.
    Result PruneToSize(int64_t nMaxBytes, int64_t nTargetBytes, int64_t nMaxRows,
                       int64_t& nDeleted);
    // Bytes in the pages that hold data (page count less free pages, times the page size).
    Result UsedBytes(int64_t& nBytes);
    // Rows with nFromMs <= time <= nToMs, oldest first.
    Result Query(int64_t nFromMs, int64_t nToMs, std::vector<CHistoryRecord>& records);

    // Whether the buckets cover every row (none missing, no rebuild under way).
    Result HasBuckets(bool& bComplete);
    // Summarizes at most nMaxRows more rows of a file whose buckets are being rebuilt; bDone
    // once none are left (also when there was no rebuild).
    Result RebuildStep(int64_t nMaxRows, bool& bDone);
    // The addresses, most recently written first, at most nMax.
    Result Urls(size_t nMax, std::vector<std::string>& arrUrls);
    // The buckets of strUrl nWidthMs wide that overlap [nFromMs, nToMs], oldest first.
    Result Buckets(const std::string& strUrl, int64_t nWidthMs, int64_t nFromMs, int64_t nToMs,
                   std::vector<CHistoryBucket>& arrBuckets);
    // Rows of strUrl with nFromMs <= time <= nToMs, oldest first, after the row (nAfterMs,
    // nAfterId) when nAfterId is not 0, at most nMax; nLastId is the last one's id.
    Result QueryUrl(const std::string& strUrl, int64_t nFromMs, int64_t nToMs, int64_t nAfterMs,
                    int64_t nAfterId, size_t nMax, std::vector<CHistoryRecord>& records,
                    int64_t& nLastId);

    // What the last failure said, for the line on standard error.
    const std::string& LastError() const { return m_strLastError; }

private:
    Result Fail(const QSqlError& error);
    Result Exec(const char* pszSql);
    Result ReadInt(const char* pszSql, int64_t& nValue);
    // Ends the open transaction, if SQLite has not ended it already; leaves LastError alone.
    void Rollback();
    Result Commit();
    using CBucketKey = std::tuple<int64_t, int64_t, int64_t>; // address, width, start
    using CBuckets = std::map<CBucketKey, CHistoryBucket>;
    Result AddressId(const std::string& strUrl, int64_t& nId, bool& bNew);
    Result LoadBucket(const CBucketKey& key, CHistoryBucket& bucket, bool& bFound);
    // Folds the record into its bucket of each width, loaded into touched when first met.
    Result Fold(const CHistoryRecord& record, CBuckets& touched, bool bUseOpen);
    Result SaveBuckets(const CBuckets& buckets);
    // Deletes rows before nCutMs (at most nMaxRows of them when not 0) and keeps the buckets
    // equal to what the rows left give.
    Result PruneBefore(int64_t nCutMs, int64_t nMaxRows, int64_t& nDeleted);
    // Drops the buckets wholly before the minute of nFirstMs (the first row left) and computes
    // those that hold it again for the addresses that lost rows in them.
    Result FixBucketsFrom(int64_t nFirstMs, const std::vector<std::string>& arrAffected);
    Result TableExists(const char* pszName, bool& bExists);
    Result DropUnusedAddresses();

    // The buckets the last batch wrote, so that the next one need not read them back.
    CBuckets m_open;
    std::map<std::string, int64_t> m_addressIds;
    std::unique_ptr<QSqlQuery> m_pSaveBucket;
    std::unique_ptr<QSqlQuery> m_pAddAddress;
    std::unique_ptr<QSqlQuery> m_pFindAddress;
    std::unique_ptr<QSqlQuery> m_pLoadBucket;

    QString m_strConnection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_pInsert;
    std::string m_strLastError;
};
