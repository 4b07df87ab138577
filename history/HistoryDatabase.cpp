#include "history/HistoryDatabase.h"

#include <QByteArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <set>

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
const char* const kCreateAddress =
    "CREATE TABLE IF NOT EXISTS address (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE)";
const char* const kCreateSummary = "CREATE TABLE IF NOT EXISTS summary ("
                                   "address INTEGER NOT NULL,"
                                   "width_ms INTEGER NOT NULL,"
                                   "start_ms INTEGER NOT NULL,"
                                   "data BLOB NOT NULL,"
                                   "PRIMARY KEY (address, width_ms, start_ms)) WITHOUT ROWID";
// The rows from next_id to before end_id are not in the buckets yet.
const char* const kCreateRebuild = "CREATE TABLE IF NOT EXISTS summary_rebuild ("
                                   "next_id INTEGER NOT NULL, end_id INTEGER NOT NULL)";
const char* const kColumns = "time_ms, url, status, error_code, error_text, retrieval_ms,"
                             " lookup_ms, connect_ms, tls_ms, first_byte_ms, transfer_ms, length,"
                             " bytes_read, cert_expiry, id";
constexpr int64_t kMinuteMs = 60000;
const char* const kInsert =
    "INSERT INTO outcome (time_ms, url, status, error_code, error_text, retrieval_ms, lookup_ms,"
    " connect_ms, tls_ms, first_byte_ms, transfer_ms, length, bytes_read, cert_expiry)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kSelect =
    "SELECT time_ms, url, status, error_code, error_text, retrieval_ms, lookup_ms, connect_ms,"
    " tls_ms, first_byte_ms, transfer_ms, length, bytes_read, cert_expiry, id FROM outcome"
    " WHERE time_ms >= ? AND time_ms <= ? ORDER BY time_ms, id";

QString ToQString(const std::string& str)
{
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

std::string FromQString(const QString& str)
{
    return str.toUtf8().toStdString();
}

// A row as selected with kColumns.
CHistoryRecord RecordOf(const QSqlQuery& query)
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
    return record;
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
    // A file written before the buckets were kept has its rows summarized by RebuildStep.
    bool bHadBuckets = true;
    if (nResult == RESULT_OK)
        nResult = TableExists("summary", bHadBuckets);
    if (nResult == RESULT_OK)
        nResult = Exec(kCreateAddress);
    if (nResult == RESULT_OK)
        nResult = Exec(kCreateSummary);
    if (nResult == RESULT_OK)
        nResult = Exec(kCreateRebuild);
    if (nResult == RESULT_OK && !bHadBuckets)
        nResult = Exec("INSERT INTO summary_rebuild SELECT min(id), max(id) + 1 FROM outcome"
                       " WHERE id IS NOT NULL HAVING count(*) > 0");
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::DropUnusedAddresses()
{
    // An address whose last rows went goes with them, and from the ids kept of the addresses.
    std::set<int64_t> gone;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral(
                "SELECT id FROM address WHERE id NOT IN (SELECT address FROM summary)")))
            return Fail(query.lastError());
        while (query.next())
            gone.insert(query.value(0).toLongLong());
    }
    if (gone.empty())
        return RESULT_OK;
    for (auto it = m_addressIds.begin(); it != m_addressIds.end();)
        it = gone.count(it->second) ? m_addressIds.erase(it) : std::next(it);
    return Exec("DELETE FROM address WHERE id NOT IN (SELECT address FROM summary)");
}

CHistoryDatabase::Result CHistoryDatabase::TableExists(const char* pszName, bool& bExists)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND"
                                      " name = ?")))
        return Fail(query.lastError());
    query.bindValue(0, QString::fromLatin1(pszName));
    if (!query.exec())
        return Fail(query.lastError());
    bExists = query.next();
    return RESULT_OK;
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
    m_pSaveBucket.reset();
    m_pAddAddress.reset();
    m_pFindAddress.reset();
    m_pLoadBucket.reset();
    m_open.clear();
    m_addressIds.clear();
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
    CBuckets touched;
    for (const CHistoryRecord& record : records)
    {
        nResult = Fold(record, touched, true);
        if (nResult != RESULT_OK)
        {
            Rollback();
            return nResult;
        }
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
    nResult = SaveBuckets(touched);
    if (nResult == RESULT_OK)
        nResult = Commit();
    else
        Rollback();
    if (nResult == RESULT_OK)
        m_open.swap(touched);
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::Commit()
{
    const Result nResult = Exec("COMMIT");
    if (nResult != RESULT_OK)
        Rollback();
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::AddressId(const std::string& strUrl, int64_t& nId,
                                                     bool& bNew)
{
    bNew = false;
    if (const auto it = m_addressIds.find(strUrl); it != m_addressIds.end())
    {
        nId = it->second;
        return RESULT_OK;
    }
    if (!m_pAddAddress)
    {
        m_pAddAddress = std::make_unique<QSqlQuery>(m_db);
        m_pFindAddress = std::make_unique<QSqlQuery>(m_db);
        m_pFindAddress->setForwardOnly(true);
        if (!m_pAddAddress->prepare(
                QStringLiteral("INSERT OR IGNORE INTO address (url) VALUES (?)")) ||
            !m_pFindAddress->prepare(QStringLiteral("SELECT id FROM address WHERE url = ?")))
        {
            const Result nResult =
                Fail(m_pAddAddress->lastError().isValid() ? m_pAddAddress->lastError()
                                                          : m_pFindAddress->lastError());
            m_pAddAddress.reset();
            m_pFindAddress.reset();
            return nResult;
        }
    }
    QSqlQuery& add = *m_pAddAddress;
    add.bindValue(0, ToQString(strUrl));
    if (!add.exec())
        return Fail(add.lastError());
    bNew = add.numRowsAffected() > 0;
    add.finish();
    QSqlQuery& query = *m_pFindAddress;
    query.bindValue(0, ToQString(strUrl));
    if (!query.exec())
        return Fail(query.lastError());
    if (!query.next())
    {
        m_strLastError = "an address could not be kept";
        return RESULT_FAILED;
    }
    nId = query.value(0).toLongLong();
    query.finish();
    m_addressIds.emplace(strUrl, nId);
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::LoadBucket(const CBucketKey& key, CHistoryBucket& bucket,
                                                      bool& bFound)
{
    if (!m_pLoadBucket)
    {
        m_pLoadBucket = std::make_unique<QSqlQuery>(m_db);
        m_pLoadBucket->setForwardOnly(true);
        if (!m_pLoadBucket->prepare(QStringLiteral(
                "SELECT data FROM summary WHERE address = ? AND width_ms = ? AND start_ms = ?")))
        {
            const Result nResult = Fail(m_pLoadBucket->lastError());
            m_pLoadBucket.reset();
            return nResult;
        }
    }
    QSqlQuery& query = *m_pLoadBucket;
    query.bindValue(0, static_cast<qlonglong>(std::get<0>(key)));
    query.bindValue(1, static_cast<qlonglong>(std::get<1>(key)));
    query.bindValue(2, static_cast<qlonglong>(std::get<2>(key)));
    if (!query.exec())
        return Fail(query.lastError());
    bucket = CHistoryBucket();
    bucket.m_nWidthMs = std::get<1>(key);
    bucket.m_nStartMs = std::get<2>(key);
    bFound = query.next();
    const QByteArray data = bFound ? query.value(0).toByteArray() : QByteArray();
    query.finish();
    if (bFound && !CHistoryBucket::Decode(data.constData(), size_t(data.size()), bucket))
    {
        m_strLastError = "a summary in the file is damaged";
        return RESULT_CORRUPT;
    }
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::Fold(const CHistoryRecord& record, CBuckets& touched,
                                                bool bUseOpen)
{
    int64_t nId = 0;
    bool bNew = false;
    Result nResult = AddressId(record.m_strUrl, nId, bNew);
    if (nResult != RESULT_OK)
        return nResult;
    for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
    {
        const CBucketKey key{nId, nWidthMs, CHistoryBucket::StartOf(record.m_nTimeMs, nWidthMs)};
        auto it = touched.find(key);
        if (it == touched.end())
        {
            const auto open = bUseOpen ? m_open.find(key) : m_open.end();
            if (open != m_open.end())
                it = touched.emplace(key, open->second).first;
            else
            {
                CHistoryBucket bucket;
                bucket.m_nWidthMs = std::get<1>(key);
                bucket.m_nStartMs = std::get<2>(key);
                bool bFound = false;
                nResult = bNew ? RESULT_OK : LoadBucket(key, bucket, bFound);
                if (nResult != RESULT_OK)
                    return nResult;
                it = touched.emplace(key, std::move(bucket)).first;
            }
        }
        it->second.Add(record);
    }
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::SaveBuckets(const CBuckets& buckets)
{
    if (!m_pSaveBucket)
    {
        m_pSaveBucket = std::make_unique<QSqlQuery>(m_db);
        if (!m_pSaveBucket->prepare(
                QStringLiteral("INSERT OR REPLACE INTO summary (address, width_ms, start_ms, data)"
                               " VALUES (?, ?, ?, ?)")))
        {
            const Result nResult = Fail(m_pSaveBucket->lastError());
            m_pSaveBucket.reset();
            return nResult;
        }
    }
    QSqlQuery& save = *m_pSaveBucket;
    for (const auto& [key, bucket] : buckets)
    {
        const std::string strData = bucket.Encode();
        save.bindValue(0, static_cast<qlonglong>(std::get<0>(key)));
        save.bindValue(1, static_cast<qlonglong>(std::get<1>(key)));
        save.bindValue(2, static_cast<qlonglong>(std::get<2>(key)));
        save.bindValue(3, QByteArray(strData.data(), qsizetype(strData.size())));
        if (!save.exec())
        {
            const Result nResult = Fail(save.lastError());
            save.finish();
            return nResult;
        }
    }
    save.finish();
    return RESULT_OK;
}

void CHistoryDatabase::Rollback()
{
    // What the transaction wrote is gone: so are the buckets and ids it may have made.
    m_open.clear();
    m_addressIds.clear();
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
    int64_t nFirstMs = 0, nRows = 0;
    Result nResult = ReadInt("SELECT count(*) FROM (SELECT 1 FROM outcome LIMIT 1)", nRows);
    if (nResult == RESULT_OK && nRows > 0)
        nResult = ReadInt("SELECT min(time_ms) FROM outcome", nFirstMs);
    int64_t nCutMs = CHistoryBucket::StartOf(nBeforeMs, kMinuteMs);
    if (nResult != RESULT_OK || nRows == 0 || nFirstMs >= nCutMs)
        return nResult;
    // A long backlog goes a step at a time, each step whole minutes.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT time_ms FROM outcome ORDER BY time_ms LIMIT 1 OFFSET ?")))
        return Fail(query.lastError());
    query.bindValue(0, static_cast<qlonglong>(nMaxRows));
    if (!query.exec())
        return Fail(query.lastError());
    if (query.next())
    {
        const int64_t nStepMs = CHistoryBucket::StartOf(query.value(0).toLongLong(), kMinuteMs);
        nCutMs = std::min(
            nCutMs, std::max(nStepMs, CHistoryBucket::StartOf(nFirstMs, kMinuteMs) + kMinuteMs));
    }
    query.finish();
    return PruneBefore(nCutMs, 0, nDeleted);
}

CHistoryDatabase::Result CHistoryDatabase::PruneBefore(int64_t nCutMs, int64_t nMaxRows,
                                                       int64_t& nDeleted)
{
    nDeleted = 0;
    bool bComplete = false;
    Result nResult = HasBuckets(bComplete);
    // While the buckets are rebuilt the rows stay: the rebuild reads them.
    if (nResult != RESULT_OK || !bComplete)
        return nResult;
    nResult = Exec("BEGIN IMMEDIATE");
    if (nResult != RESULT_OK)
        return nResult;
    const auto fnFail = [this](const QSqlQuery& query)
    {
        const Result nFailed = Fail(query.lastError());
        Rollback();
        return nFailed;
    };
    // The first row that stays (none: every row goes).
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (nMaxRows > 0)
    {
        query.prepare(
            QStringLiteral("SELECT time_ms FROM outcome ORDER BY time_ms, id LIMIT 1 OFFSET ?"));
        query.bindValue(0, static_cast<qlonglong>(nMaxRows));
    }
    else
    {
        query.prepare(QStringLiteral("SELECT min(time_ms) FROM outcome WHERE time_ms >= ?"));
        query.bindValue(0, static_cast<qlonglong>(nCutMs));
    }
    if (!query.exec())
        return fnFail(query);
    const bool bLeft = query.next() && !query.value(0).isNull();
    const int64_t nFirstMs = bLeft ? query.value(0).toLongLong() : 0;
    query.finish();
    // The addresses that lose rows in a bucket that keeps some: theirs are computed again.
    const int64_t nWidestMs =
        CHistoryBucket::s_arrWidthsMs[std::size(CHistoryBucket::s_arrWidthsMs) - 1];
    const int64_t nSharedMs = CHistoryBucket::StartOf(nFirstMs, nWidestMs);
    std::vector<std::string> arrAffected;
    if (bLeft)
    {
        if (nMaxRows > 0)
        {
            query.prepare(QStringLiteral("SELECT DISTINCT url FROM (SELECT url, time_ms FROM"
                                         " outcome ORDER BY time_ms, id LIMIT ?) WHERE"
                                         " time_ms >= ?"));
            query.bindValue(0, static_cast<qlonglong>(nMaxRows));
            query.bindValue(1, static_cast<qlonglong>(nSharedMs));
        }
        else
        {
            query.prepare(QStringLiteral(
                "SELECT DISTINCT url FROM outcome WHERE time_ms >= ? AND time_ms < ?"));
            query.bindValue(0, static_cast<qlonglong>(nSharedMs));
            query.bindValue(1, static_cast<qlonglong>(nCutMs));
        }
        if (!query.exec())
            return fnFail(query);
        while (query.next())
            arrAffected.push_back(FromQString(query.value(0).toString()));
        query.finish();
    }
    QSqlQuery remove(m_db);
    if (nMaxRows > 0)
    {
        remove.prepare(QStringLiteral("DELETE FROM outcome WHERE id IN (SELECT id FROM outcome "
                                      "ORDER BY time_ms, id LIMIT ?)"));
        remove.bindValue(0, static_cast<qlonglong>(nMaxRows));
    }
    else
    {
        remove.prepare(QStringLiteral("DELETE FROM outcome WHERE time_ms < ?"));
        remove.bindValue(0, static_cast<qlonglong>(nCutMs));
    }
    if (!remove.exec())
        return fnFail(remove);
    nDeleted = remove.numRowsAffected();
    remove.finish();
    if (!bLeft)
        nResult = Exec("DELETE FROM summary");
    else if (nDeleted > 0)
        nResult = FixBucketsFrom(nFirstMs, arrAffected);
    if (nResult == RESULT_OK && nDeleted > 0)
        nResult = DropUnusedAddresses();
    m_open.clear();
    if (nResult == RESULT_OK)
        return Commit();
    Rollback();
    return nResult;
}

CHistoryDatabase::Result
CHistoryDatabase::FixBucketsFrom(int64_t nFirstMs, const std::vector<std::string>& arrAffected)
{
    const int64_t nMinuteMs = CHistoryBucket::StartOf(nFirstMs, kMinuteMs);
    const int64_t nWidestMs =
        CHistoryBucket::s_arrWidthsMs[std::size(CHistoryBucket::s_arrWidthsMs) - 1];
    const int64_t nSharedEndMs = CHistoryBucket::StartOf(nMinuteMs, nWidestMs) + nWidestMs;
    QSqlQuery query(m_db);
    // Whole buckets before the first minute left go (a pass over the buckets, not the rows).
    if (!query.prepare(QStringLiteral("DELETE FROM summary WHERE start_ms + width_ms <= ?")))
        return Fail(query.lastError());
    query.bindValue(0, static_cast<qlonglong>(nMinuteMs));
    if (!query.exec())
        return Fail(query.lastError());
    if (arrAffected.empty())
        return RESULT_OK;
    // The minutes of each address that lost rows, from the first one left on.
    std::map<int64_t, std::vector<CHistoryBucket>> minutes;
    for (const std::string& strUrl : arrAffected)
    {
        int64_t nId = 0;
        bool bNew = false;
        if (const Result nResult = AddressId(strUrl, nId, bNew); nResult != RESULT_OK)
            return nResult;
        std::vector<CHistoryBucket>& arrMinutes = minutes[nId];
        arrMinutes.resize(1);
        arrMinutes[0].m_nStartMs = nMinuteMs;
        arrMinutes[0].m_nWidthMs = kMinuteMs;
    }
    // The first minute from its rows: one read for every address.
    {
        QSqlQuery rows(m_db);
        rows.setForwardOnly(true);
        if (!rows.prepare(QStringLiteral("SELECT %1 FROM outcome WHERE time_ms >= ? AND"
                                         " time_ms < ? ORDER BY time_ms, id")
                              .arg(QString::fromLatin1(kColumns))))
            return Fail(rows.lastError());
        rows.bindValue(0, static_cast<qlonglong>(nMinuteMs));
        rows.bindValue(1, static_cast<qlonglong>(nMinuteMs + kMinuteMs));
        if (!rows.exec())
            return Fail(rows.lastError());
        while (rows.next())
        {
            // Only the rows of the addresses that lost some are read whole.
            const auto id = m_addressIds.find(FromQString(rows.value(1).toString()));
            const auto it = id == m_addressIds.end() ? minutes.end() : minutes.find(id->second);
            if (it != minutes.end())
                it->second[0].Add(RecordOf(rows));
        }
        if (rows.lastError().isValid())
            return Fail(rows.lastError());
    }
    // The later minutes within the widest bucket that holds the first, for the coarser ones.
    {
        QSqlQuery later(m_db);
        later.setForwardOnly(true);
        if (!later.prepare(QStringLiteral("SELECT address, start_ms, data FROM summary WHERE"
                                          " width_ms = ? AND start_ms > ? AND start_ms < ?"
                                          " ORDER BY address, start_ms")))
            return Fail(later.lastError());
        later.bindValue(0, static_cast<qlonglong>(kMinuteMs));
        later.bindValue(1, static_cast<qlonglong>(nMinuteMs));
        later.bindValue(2, static_cast<qlonglong>(nSharedEndMs));
        if (!later.exec())
            return Fail(later.lastError());
        while (later.next())
        {
            const auto it = minutes.find(later.value(0).toLongLong());
            if (it == minutes.end())
                continue;
            CHistoryBucket bucket;
            bucket.m_nStartMs = later.value(1).toLongLong();
            bucket.m_nWidthMs = kMinuteMs;
            const QByteArray data = later.value(2).toByteArray();
            if (!CHistoryBucket::Decode(data.constData(), size_t(data.size()), bucket))
            {
                m_strLastError = "a summary in the file is damaged";
                return RESULT_CORRUPT;
            }
            it->second.push_back(std::move(bucket));
        }
        if (later.lastError().isValid())
            return Fail(later.lastError());
    }
    CBuckets fixed;
    if (!query.prepare(QStringLiteral(
            "DELETE FROM summary WHERE address = ? AND width_ms = ? AND start_ms = ?")))
        return Fail(query.lastError());
    for (const auto& [nId, arrMinutes] : minutes)
        for (const int64_t nWidthMs : CHistoryBucket::s_arrWidthsMs)
        {
            CHistoryBucket whole;
            whole.m_nWidthMs = nWidthMs;
            whole.m_nStartMs = CHistoryBucket::StartOf(nMinuteMs, nWidthMs);
            for (const CHistoryBucket& minute : arrMinutes)
                if (minute.m_nStartMs < whole.m_nStartMs + nWidthMs)
                    whole.Append(minute);
            if (whole.m_nCount > 0)
            {
                fixed.emplace(CBucketKey{nId, nWidthMs, whole.m_nStartMs}, std::move(whole));
                continue;
            }
            query.bindValue(0, static_cast<qlonglong>(nId));
            query.bindValue(1, static_cast<qlonglong>(nWidthMs));
            query.bindValue(2, static_cast<qlonglong>(whole.m_nStartMs));
            if (!query.exec())
                return Fail(query.lastError());
        }
    return SaveBuckets(fixed);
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

    return PruneBefore(0, nExcess, nDeleted);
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
        records.push_back(RecordOf(query));
    if (query.lastError().isValid())
        return Fail(query.lastError());
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::HasBuckets(bool& bComplete)
{
    bComplete = false;
    bool bExists = false;
    Result nResult = TableExists("summary_rebuild", bExists);
    if (nResult != RESULT_OK || !bExists)
        return nResult;
    int64_t nPending = 0;
    nResult = ReadInt("SELECT count(*) FROM summary_rebuild", nPending);
    bComplete = nResult == RESULT_OK && nPending == 0;
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::RebuildStep(int64_t nMaxRows, bool& bDone)
{
    bDone = true;
    Result nResult = Exec("BEGIN IMMEDIATE");
    if (nResult != RESULT_OK)
        return nResult;
    int64_t nNextId = 0, nEndId = 0, nPending = 0;
    nResult = ReadInt("SELECT count(*) FROM summary_rebuild", nPending);
    if (nResult == RESULT_OK && nPending > 0)
        nResult = ReadInt("SELECT next_id FROM summary_rebuild", nNextId);
    if (nResult == RESULT_OK && nPending > 0)
        nResult = ReadInt("SELECT end_id FROM summary_rebuild", nEndId);
    if (nResult != RESULT_OK || nPending == 0)
    {
        Rollback();
        return nResult;
    }
    QSqlQuery rows(m_db);
    rows.setForwardOnly(true);
    if (!rows.prepare(QStringLiteral("SELECT %1 FROM outcome WHERE id >= ? AND id < ?"
                                     " ORDER BY id LIMIT ?")
                          .arg(QString::fromLatin1(kColumns))))
    {
        nResult = Fail(rows.lastError());
        Rollback();
        return nResult;
    }
    rows.bindValue(0, static_cast<qlonglong>(nNextId));
    rows.bindValue(1, static_cast<qlonglong>(nEndId));
    rows.bindValue(2, static_cast<qlonglong>(nMaxRows));
    if (!rows.exec())
    {
        nResult = Fail(rows.lastError());
        Rollback();
        return nResult;
    }
    CBuckets touched;
    int64_t nRead = 0;
    while (nResult == RESULT_OK && rows.next())
    {
        nNextId = rows.value(14).toLongLong() + 1;
        ++nRead;
        nResult = Fold(RecordOf(rows), touched, false);
    }
    if (nResult == RESULT_OK && rows.lastError().isValid())
        nResult = Fail(rows.lastError());
    rows.finish();
    bDone = nRead < nMaxRows || nNextId >= nEndId;
    if (nResult == RESULT_OK)
        nResult = SaveBuckets(touched);
    if (nResult == RESULT_OK)
    {
        QSqlQuery update(m_db);
        if (!update.prepare(bDone ? QStringLiteral("DELETE FROM summary_rebuild")
                                  : QStringLiteral("UPDATE summary_rebuild SET next_id = ?")))
            nResult = Fail(update.lastError());
        else
        {
            if (!bDone)
                update.bindValue(0, static_cast<qlonglong>(nNextId));
            if (!update.exec())
                nResult = Fail(update.lastError());
        }
    }
    if (nResult == RESULT_OK)
        nResult = Commit();
    else
        Rollback();
    // The live batches read their buckets back from the file from here on.
    m_open.clear();
    return nResult;
}

CHistoryDatabase::Result CHistoryDatabase::Urls(size_t nMax, std::vector<std::string>& arrUrls)
{
    bool bExists = false;
    Result nResult = TableExists("address", bExists);
    if (nResult != RESULT_OK)
        return nResult;
    std::vector<std::pair<int64_t, std::string>> arrNewest;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!bExists)
    {
        // A file not yet opened by a writer that keeps buckets: the addresses of its newest rows.
        if (!query.exec(
                QStringLiteral("SELECT url, max(time_ms) FROM (SELECT url, time_ms FROM"
                               " outcome ORDER BY time_ms DESC LIMIT 100000) GROUP BY url")))
            return Fail(query.lastError());
        while (query.next())
            arrNewest.emplace_back(query.value(1).toLongLong(),
                                   FromQString(query.value(0).toString()));
    }
    else
    {
        // By the newest row of each address, read from its newest minute (the addresses made
        // last, when there are very many).
        std::vector<std::pair<int64_t, std::string>> arrAddresses;
        if (!query.exec(QStringLiteral("SELECT id, url FROM address ORDER BY id DESC LIMIT 1000")))
            return Fail(query.lastError());
        while (query.next())
            arrAddresses.emplace_back(query.value(0).toLongLong(),
                                      FromQString(query.value(1).toString()));
        if (!query.prepare(QStringLiteral("SELECT start_ms, data FROM summary WHERE address = ?"
                                          " AND width_ms = ? ORDER BY start_ms DESC LIMIT 1")))
            return Fail(query.lastError());
        for (auto& [nId, strUrl] : arrAddresses)
        {
            query.bindValue(0, static_cast<qlonglong>(nId));
            query.bindValue(1, static_cast<qlonglong>(kMinuteMs));
            if (!query.exec())
                return Fail(query.lastError());
            if (!query.next())
                continue;
            CHistoryBucket bucket;
            bucket.m_nStartMs = bucket.m_nLastMs = query.value(0).toLongLong();
            const QByteArray data = query.value(1).toByteArray();
            CHistoryBucket::Decode(data.constData(), size_t(data.size()), bucket);
            arrNewest.emplace_back(bucket.m_nLastMs, std::move(strUrl));
            query.finish();
        }
    }
    if (query.lastError().isValid())
        return Fail(query.lastError());
    std::stable_sort(arrNewest.begin(), arrNewest.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& entry : arrNewest)
        if (arrUrls.size() < nMax)
            arrUrls.push_back(std::move(entry.second));
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::Buckets(const std::string& strUrl, int64_t nWidthMs,
                                                   int64_t nFromMs, int64_t nToMs,
                                                   std::vector<CHistoryBucket>& arrBuckets)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral(
            "SELECT start_ms, data FROM summary WHERE address = (SELECT id FROM address WHERE"
            " url = ?) AND width_ms = ? AND start_ms > ? AND start_ms <= ? ORDER BY start_ms")))
        return Fail(query.lastError());
    query.bindValue(0, ToQString(strUrl));
    query.bindValue(1, static_cast<qlonglong>(nWidthMs));
    query.bindValue(2, static_cast<qlonglong>(nFromMs - nWidthMs));
    query.bindValue(3, static_cast<qlonglong>(nToMs));
    if (!query.exec())
        return Fail(query.lastError());
    while (query.next())
    {
        CHistoryBucket bucket;
        bucket.m_nStartMs = query.value(0).toLongLong();
        bucket.m_nWidthMs = nWidthMs;
        const QByteArray data = query.value(1).toByteArray();
        if (!CHistoryBucket::Decode(data.constData(), size_t(data.size()), bucket))
        {
            m_strLastError = "a summary in the file is damaged";
            return RESULT_CORRUPT;
        }
        arrBuckets.push_back(std::move(bucket));
    }
    if (query.lastError().isValid())
        return Fail(query.lastError());
    return RESULT_OK;
}

CHistoryDatabase::Result CHistoryDatabase::QueryUrl(const std::string& strUrl, int64_t nFromMs,
                                                    int64_t nToMs, int64_t nAfterMs,
                                                    int64_t nAfterId, size_t nMax,
                                                    std::vector<CHistoryRecord>& records,
                                                    int64_t& nLastId)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A page after the first starts past the last row of the one before.
    const QString strAfter =
        nAfterId == 0 ? QString() : QStringLiteral(" AND (time_ms, id) > (?, ?)");
    if (!query.prepare(QStringLiteral("SELECT %1 FROM outcome WHERE time_ms >= ? AND time_ms <= ?"
                                      " AND url = ?%2 ORDER BY time_ms, id LIMIT ?")
                           .arg(QString::fromLatin1(kColumns), strAfter)))
        return Fail(query.lastError());
    int nBind = 0;
    query.bindValue(nBind++, static_cast<qlonglong>(nFromMs));
    query.bindValue(nBind++, static_cast<qlonglong>(nToMs));
    query.bindValue(nBind++, ToQString(strUrl));
    if (nAfterId != 0)
    {
        query.bindValue(nBind++, static_cast<qlonglong>(nAfterMs));
        query.bindValue(nBind++, static_cast<qlonglong>(nAfterId));
    }
    query.bindValue(nBind, static_cast<qlonglong>(nMax));
    if (!query.exec())
        return Fail(query.lastError());
    while (query.next())
    {
        records.push_back(RecordOf(query));
        nLastId = query.value(14).toLongLong();
    }
    if (query.lastError().isValid())
        return Fail(query.lastError());
    return RESULT_OK;
}
