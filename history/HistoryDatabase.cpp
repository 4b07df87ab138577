#include "history/HistoryDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <algorithm>

#include <atomic>

namespace
{

const char* const kDriver = "QSQLITE";

// SQLite's primary result codes that matter here (the driver reports extended codes; the low
// byte is the primary one).
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

const char* const kCreateTable = "CREATE TABLE IF NOT EXISTS outcome ("
                                 "id INTEGER PRIMARY KEY,"
                                 "time_ms INTEGER NOT NULL,"
                                 "url TEXT NOT NULL,"
                                 "status INTEGER NOT NULL,"
                                 "error_code INTEGER NOT NULL,"
                                 "error_text TEXT NOT NULL,"
                                 "retrieval_ms INTEGER NOT NULL,"
                                 "lookup_ms REAL NOT NULL,"
                                 "connect_ms REAL NOT NULL,"
                                 "tls_ms REAL NOT NULL,"
                                 "first_byte_ms REAL NOT NULL,"
                                 "transfer_ms REAL NOT NULL,"
                                 "length INTEGER NOT NULL,"
                                 "bytes_read INTEGER NOT NULL,"
                                 "cert_expiry INTEGER NOT NULL)";
const char* const kCreateIndex = "CREATE INDEX IF NOT EXISTS outcome_time ON outcome (time_ms)";
const char* const kInsert =
    "INSERT INTO outcome (time_ms, url, status, error_code, error_text, retrieval_ms, lookup_ms,"
    " connect_ms, tls_ms, first_byte_ms, transfer_ms, length, bytes_read, cert_expiry)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kSelect =
    "SELECT time_ms, url, status, error_code, error_text, retrieval_ms, lookup_ms, connect_ms,"
    " tls_ms, first_byte_ms, transfer_ms, length, bytes_read, cert_expiry FROM outcome"
    " WHERE time_ms >= ? AND time_ms <= ? ORDER BY time_ms, id";

QString ToQString(const std::string& str)
{
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

std::string FromQString(const QString& str)
{
    return str.toUtf8().toStdString();
}

QString NewConnectionName()
{
    static std::atomic<unsigned> s_nNext{0};
    return QStringLiteral("vantorel-history-%1").arg(s_nNext.fetch_add(1));
}

} // namespace

CHistoryDatabase::CHistoryDatabase() : m_strConnection(NewConnectionName()) {}

CHistoryDatabase::~CHistoryDatabase()
{
    Close();
}

bool CHistoryDatabase::IsDriverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QString::fromLatin1(kDriver));
}

CHistoryDatabase::Result CHistoryDatabase::Fail(const QSqlError& error)
{
    const int nCode = error.nativeErrorCode().toInt() & 0xff;
    m_strLastError = FromQString(error.text());
    if (nCode == kSqliteCorrupt || nCode == kSqliteNotADatabase)
        return RESULT_CORRUPT;
    if (nCode == kSqliteBusy || nCode == kSqliteLocked)
        return RESULT_BUSY;
    return RESULT_FAILED;
}

CHistoryDatabase::Result CHistoryDatabase::Exec(const char* pszSql)
{
    QSqlQuery query(m_db);
    if (!query.exec(QString::fromLatin1(pszSql)))
        return Fail(query.lastError());
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::ReadInt(const char* pszSql, int64_t& nValue)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QString::fromLatin1(pszSql)))
        return Fail(query.lastError());
    nValue = query.next() ? query.value(0).toLongLong() : 0;
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::Open(const std::string& strFile, bool bReadOnly,
                                                int nBusyTimeoutMs)
{
    Close();
    if (!IsDriverAvailable())
    {
        m_strLastError = "the Qt SQLite driver (QSQLITE) is not installed";
        return RESULT_FAILED;
    }
    m_db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriver), m_strConnection);
    m_db.setDatabaseName(ToQString(strFile));
    QString strOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(nBusyTimeoutMs);
    if (bReadOnly)
        strOptions += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(strOptions);
    if (!m_db.open())
        return Fail(m_db.lastError());
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::Prepare(bool bCheck)
{
    // The mode is kept in the file; asking again on a file already in it takes no lock.
    QSqlQuery mode(m_db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return Fail(mode.lastError());
    if (!mode.next() ||
        mode.value(0).toString().compare(QStringLiteral("wal"), Qt::CaseInsensitive))
    {
        m_strLastError = "the file could not be switched to the write-ahead log";
        return RESULT_BUSY;
    }
    mode.finish();
    // Commits need no sync of their own in the log; a crash loses at most the last batches.
    Result nResult = Exec("PRAGMA synchronous=NORMAL");
    // Checkpoints cut the log back, so that it does not keep the size of a burst.
    if (nResult == RESULT_OK)
        nResult = Exec("PRAGMA journal_size_limit=4194304");
    if (nResult == RESULT_OK && bCheck)
        nResult = Check();
    if (nResult == RESULT_OK)
        nResult = Exec(kCreateTable);
    if (nResult == RESULT_OK)
        nResult = Exec(kCreateIndex);
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::Check()
{
    QSqlQuery check(m_db);
    check.setForwardOnly(true);
    if (!check.exec(QStringLiteral("PRAGMA quick_check")))
        return Fail(check.lastError());
    if (!check.next() || check.value(0).toString() != QStringLiteral("ok"))
    {
        m_strLastError = "the integrity check found damage";
        return RESULT_CORRUPT;
    }
    return RESULT_OK;
}

void CHistoryDatabase::Close()
{
    m_pInsert.reset();
    if (m_db.isValid())
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_strConnection);
    }
}

CHistoryDatabase::Result CHistoryDatabase::Insert(const std::deque<CHistoryRecord>& records)
{
    // The write lock is taken at the start, so that a busy file shows before any row is bound.
    Result nResult = Exec("BEGIN IMMEDIATE");
    if (nResult != RESULT_OK)
        return nResult;
    if (!m_pInsert)
    {
        m_pInsert = std::make_unique<QSqlQuery>(m_db);
        if (!m_pInsert->prepare(QString::fromLatin1(kInsert)))
        {
            nResult = Fail(m_pInsert->lastError());
            m_pInsert.reset();
            Rollback();
            return nResult;
        }
    }
    QSqlQuery& insert = *m_pInsert;
    for (const CHistoryRecord& record : records)
    {
        insert.bindValue(0, static_cast<qlonglong>(record.m_nTimeMs));
        insert.bindValue(1, ToQString(record.m_strUrl));
        insert.bindValue(2, record.m_nStatus);
        insert.bindValue(3, record.m_nErrorCode);
        insert.bindValue(4, ToQString(record.m_strErrorText));
        insert.bindValue(5, record.m_nRetrievalMs);
        insert.bindValue(6, record.m_phases.m_dLookupMs);
        insert.bindValue(7, record.m_phases.m_dConnectMs);
        insert.bindValue(8, record.m_phases.m_dTlsMs);
        insert.bindValue(9, record.m_phases.m_dFirstByteMs);
        insert.bindValue(10, record.m_phases.m_dTransferMs);
        insert.bindValue(11, record.m_nLength);
        insert.bindValue(12, static_cast<qlonglong>(record.m_nBytesRead));
        insert.bindValue(13, static_cast<qlonglong>(record.m_nCertExpiry));
        if (!insert.exec())
        {
            nResult = Fail(insert.lastError());
            insert.finish();
            Rollback();
            return nResult;
        }
    }
    insert.finish();
    nResult = Exec("COMMIT");
    if (nResult != RESULT_OK)
        Rollback();
    return nResult;
}

void CHistoryDatabase::Rollback()
{
    // On a full disk or an I/O error SQLite has often rolled the transaction back itself, and
    // this one then fails with "no transaction is active". Its error is not kept: the failure
    // that ended the transaction stays the one reported.
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK"));
}

CHistoryDatabase::Result CHistoryDatabase::PruneOlderThan(int64_t nBeforeMs, int64_t nMaxRows,
                                                          int64_t& nDeleted)
{
    nDeleted = 0;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("DELETE FROM outcome WHERE id IN (SELECT id FROM outcome"
                                      " WHERE time_ms < ? ORDER BY time_ms LIMIT ?)")))
        return Fail(query.lastError());
    query.bindValue(0, static_cast<qlonglong>(nBeforeMs));
    query.bindValue(1, static_cast<qlonglong>(nMaxRows));
    if (!query.exec())
        return Fail(query.lastError());
    nDeleted = query.numRowsAffected();
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::UsedBytes(int64_t& nBytes)
{
    int64_t nPages = 0, nFree = 0, nPageSize = 0;
    Result nResult = ReadInt("PRAGMA page_count", nPages);
    if (nResult == RESULT_OK)
        nResult = ReadInt("PRAGMA freelist_count", nFree);
    if (nResult == RESULT_OK)
        nResult = ReadInt("PRAGMA page_size", nPageSize);
    nBytes = (nPages - nFree) * nPageSize;
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::PruneToSize(int64_t nMaxBytes, int64_t nTargetBytes,
                                                       int64_t nMaxRows, int64_t& nDeleted)
{
    nDeleted = 0;
    int64_t nUsed = 0;
    Result nResult = UsedBytes(nUsed);
    if (nResult != RESULT_OK || nUsed <= nMaxBytes)
        return nResult;
    // The rows are estimated from the span of ids (no count of the whole table); the bytes a
    // row takes from that, including its share of the index and the tree.
    int64_t nFirst = 0, nLast = 0;
    nResult = ReadInt("SELECT min(id) FROM outcome", nFirst);
    if (nResult == RESULT_OK)
        nResult = ReadInt("SELECT max(id) FROM outcome", nLast);
    if (nResult != RESULT_OK)
        return nResult;
    const int64_t nRows = nLast >= nFirst && nLast > 0 ? nLast - nFirst + 1 : 0;
    if (nRows == 0)
        return RESULT_OK;
    const double dBytesPerRow = static_cast<double>(nUsed) / static_cast<double>(nRows);
    int64_t nExcess =
        static_cast<int64_t>(static_cast<double>(nUsed - nTargetBytes) / dBytesPerRow);
    nExcess = std::max<int64_t>(1, std::min(nExcess, nMaxRows));

    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral(
            "DELETE FROM outcome WHERE id IN (SELECT id FROM outcome ORDER BY id LIMIT ?)")))
        return Fail(query.lastError());
    query.bindValue(0, static_cast<qlonglong>(nExcess));
    if (!query.exec())
        return Fail(query.lastError());
    nDeleted = query.numRowsAffected();
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::Query(int64_t nFromMs, int64_t nToMs,
                                                 std::vector<CHistoryRecord>& records)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(QString::fromLatin1(kSelect)))
        return Fail(query.lastError());
    query.bindValue(0, static_cast<qlonglong>(nFromMs));
    query.bindValue(1, static_cast<qlonglong>(nToMs));
    if (!query.exec())
        return Fail(query.lastError());
    while (query.next())
    {
        CHistoryRecord record;
        record.m_nTimeMs = query.value(0).toLongLong();
        record.m_strUrl = FromQString(query.value(1).toString());
        record.m_nStatus = query.value(2).toInt();
        record.m_nErrorCode = query.value(3).toInt();
        record.m_strErrorText = FromQString(query.value(4).toString());
        record.m_nRetrievalMs = query.value(5).toInt();
        record.m_phases.m_dLookupMs = query.value(6).toDouble();
        record.m_phases.m_dConnectMs = query.value(7).toDouble();
        record.m_phases.m_dTlsMs = query.value(8).toDouble();
        record.m_phases.m_dFirstByteMs = query.value(9).toDouble();
        record.m_phases.m_dTransferMs = query.value(10).toDouble();
        record.m_nLength = query.value(11).toInt();
        record.m_nBytesRead = query.value(12).toLongLong();
        record.m_nCertExpiry = query.value(13).toLongLong();
        records.push_back(std::move(record));
    }
    if (query.lastError().isValid())
        return Fail(query.lastError());
    return RESULT_OK;
}
