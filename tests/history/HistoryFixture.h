#pragma once

#include "history/HistoryRecord.h"
#include "history/HistoryStore.h"
#include "tests/core/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

// Qt takes the first thread that uses it for its main thread and keeps that thread's data to
// the end. Without an application object that would be the store's writer, whose data would
// then never be freed; the test's own thread claims it first, as the program's does.
struct CQtMainThread
{
    CQtMainThread() { QThread::currentThread(); }
};

// A history file in a fresh folder, records with every field set, and a field-by-field check.
class HistoryFixture : public ::testing::Test
{
public:
    static constexpr int64_t kDayMs = 24LL * 3600 * 1000;
    static constexpr int64_t kBytes = 256LL << 20;

    static int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

protected:
    std::string File() const { return m_folder.File("state/Quorvex/Vantorel/history.sqlite"); }

    // Distinct values in every field; doubles with fractions, so that a column of the wrong
    // type shows.
    static CHistoryRecord MakeRecord(int64_t nTimeMs, int nIndex)
    {
        CHistoryRecord record;
        record.m_nTimeMs = nTimeMs;
        record.m_strUrl = "http://127.0.0.1:8080/page/" + std::to_string(nIndex);
        record.m_nStatus = nIndex % 2 ? 404 : 200;
        record.m_nErrorCode = nIndex % 2 ? 404 : 0;
        record.m_strErrorText = nIndex % 2 ? "HTTP_STATUS_NOT_FOUND : 404" : "";
        record.m_nRetrievalMs = 100 + nIndex;
        record.m_phases.m_dLookupMs = 0.125 + nIndex;
        record.m_phases.m_dConnectMs = 1.0 / 3.0 + nIndex;
        record.m_phases.m_dTlsMs = 2.75;
        record.m_phases.m_dFirstByteMs = 10.0625;
        record.m_phases.m_dTransferMs = 0.001 * nIndex;
        record.m_nLength = 1000 + nIndex;
        record.m_nBytesRead = 5000000000LL + nIndex;
        record.m_nCertExpiry = 1893456000LL + nIndex;
        return record;
    }

    static void ExpectSame(const CHistoryRecord& expected, const CHistoryRecord& actual)
    {
        EXPECT_EQ(expected.m_nTimeMs, actual.m_nTimeMs);
        EXPECT_EQ(expected.m_strUrl, actual.m_strUrl);
        EXPECT_EQ(expected.m_nStatus, actual.m_nStatus);
        EXPECT_EQ(expected.m_nErrorCode, actual.m_nErrorCode);
        EXPECT_EQ(expected.m_strErrorText, actual.m_strErrorText);
        EXPECT_EQ(expected.m_nRetrievalMs, actual.m_nRetrievalMs);
        EXPECT_EQ(expected.m_phases.m_dLookupMs, actual.m_phases.m_dLookupMs);
        EXPECT_EQ(expected.m_phases.m_dConnectMs, actual.m_phases.m_dConnectMs);
        EXPECT_EQ(expected.m_phases.m_dTlsMs, actual.m_phases.m_dTlsMs);
        EXPECT_EQ(expected.m_phases.m_dFirstByteMs, actual.m_phases.m_dFirstByteMs);
        EXPECT_EQ(expected.m_phases.m_dTransferMs, actual.m_phases.m_dTransferMs);
        EXPECT_EQ(expected.m_nLength, actual.m_nLength);
        EXPECT_EQ(expected.m_nBytesRead, actual.m_nBytesRead);
        EXPECT_EQ(expected.m_nCertExpiry, actual.m_nCertExpiry);
    }

    static bool WaitWritten(CHistoryStore& store, uint64_t nRows,
                            std::chrono::milliseconds bound = std::chrono::seconds(15))
    {
        return WaitUntil([&] { return store.GetCounts().nWritten >= nRows; }, bound);
    }

    // A history of nRows written by an earlier run, the newest at nNow - 1.
    bool WriteEarlierRun(int64_t nNow, int nRows)
    {
        CHistoryStore store;
        store.Open(File(), 90 * kDayMs, kBytes);
        for (int i = 0; i < nRows; ++i)
            store.Add(MakeRecord(nNow - nRows + i, i));
        return WaitWritten(store, static_cast<uint64_t>(nRows));
    }

    static bool WaitState(CHistoryStore& store, CHistoryStore::State nState)
    {
        return WaitUntil([&] { return store.GetState() == nState; });
    }

    static int Mode(const std::string& strPath)
    {
        struct stat info;
        return ::stat(strPath.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    }

    CQtMainThread m_qtMainThread;
    CTempFolder m_folder;
};

// Another program's connection to the history file, holding its write lock until it goes.
class CLockHolder
{
public:
    CLockHolder(const std::string& strFile, const char* pszBegin)
        : m_strName(QStringLiteral("test-lock-holder"))
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strName);
            db.setDatabaseName(QString::fromStdString(strFile));
            m_bHeld = db.open() && QSqlQuery(db).exec(QString::fromLatin1(pszBegin));
        }
    }
    ~CLockHolder()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_strName, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_strName);
    }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

    bool Held() const { return m_bHeld; }

private:
    QString m_strName;
    bool m_bHeld = false;
};
