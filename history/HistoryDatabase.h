#pragma once

#include "history/HistoryRecord.h"

#include <QSqlDatabase>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QSqlError;
class QSqlQuery;

// One SQLite connection to the history file through Qt SQL's QSQLITE driver: the checks on
// opening, the table, batched inserts, pruning and reading back.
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

    // All of records in one transaction.
    Result Insert(const std::deque<CHistoryRecord>& records);
    // Deletes at most nMaxRows of the oldest rows taken before nBeforeMs.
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

    // What the last failure said, for the line on standard error.
    const std::string& LastError() const { return m_strLastError; }

private:
    Result Fail(const QSqlError& error);
    Result Exec(const char* pszSql);
    Result ReadInt(const char* pszSql, int64_t& nValue);
    // Ends the open transaction, if SQLite has not ended it already; leaves LastError alone.
    void Rollback();

    QString m_strConnection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_pInsert;
    std::string m_strLastError;
};
