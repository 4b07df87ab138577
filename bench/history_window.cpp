// History window figures on real history files written by the store, each beside a reference
// measured in the same run:
// - from opening the window until its chart of the span is painted, and the longest stretch the
//   user-interface thread was busy meanwhile, on a file of 30 days at 60 s (43,200 rows), one of
//   90 days at 1 s (7,776,000 rows) and an empty one;
// - the result of a whole span computed off the user-interface thread (figures and columns) for
//   30 days of the first file and 90 days of the second;
// - the file's size per 10,000 outcomes beside the same rows in a file of the rows alone (the
//   format before the summaries);
// - one paint of the chart, beside one of the empty chart.
// The files are built once into a cache folder (VANTOREL_BENCH_CACHE, else beside the program)
// and reused. Runs on Qt's offscreen platform unless another is set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "tests/ui/HistoryFakes.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryLoader.h"
#include "ui/history/HistoryWindow.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int s_nRuns = 7;
constexpr int64_t s_nNowMs = 1798000000000;
constexpr int64_t s_nDayMs = 86400000;
const char* const s_pszUrl = "https://example.test:8443/status";

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Row i of nCount evenly over the span before s_nNowMs: every tenth one a new connection, one in
// two hundred a failure.
CHistoryRecord Row(int64_t nSpanMs, int64_t nCount, int64_t i)
{
    CHistoryRecord row;
    row.m_nTimeMs = s_nNowMs - nSpanMs + nSpanMs * i / nCount;
    row.m_strUrl = s_pszUrl;
    row.m_nCertExpiry = 1830297600;
    if (i % 200 == 199)
    {
        row.m_nErrorCode = 12002;
        row.m_strErrorText = "ERROR_INTERNET_TIMEOUT : 12002";
        return row;
    }
    row.m_nStatus = 200;
    const bool bNew = i % 10 == 0;
    row.m_phases = {bNew ? 5.0 : 0, bNew ? 20.0 : 0, bNew ? 40.0 : 0, 60.0 + double(i % 37),
                    10.0 + double(i % 13)};
    row.m_nRetrievalMs = int32_t(row.m_phases.Total());
    row.m_nLength = 5120;
    row.m_nBytesRead = 5120;
    return row;
}

// A file of nCount rows written by the store's own connection, in transactions as its writer
// makes them (larger, for speed); built once, then reused.
std::string HistoryFile(const std::string& strFolder, const char* pszName, int64_t nSpanMs,
                        int64_t nCount)
{
    const std::string strFile = strFolder + "/" + pszName + ".sqlite";
    const std::string strDone = strFile + ".done";
    if (std::filesystem::exists(strDone))
        return strFile;
    std::filesystem::remove(strFile);
    std::filesystem::remove(strFile + "-wal");
    std::filesystem::remove(strFile + "-shm");
    const Clock::time_point start = Clock::now();
    {
        CHistoryDatabase db;
        if (db.Open(strFile, false, 1000) != CHistoryDatabase::RESULT_OK ||
            db.Prepare(false) != CHistoryDatabase::RESULT_OK)
        {
            std::fprintf(stderr, "cannot write %s: %s\n", strFile.c_str(), db.LastError().c_str());
            std::exit(1);
        }
        std::deque<CHistoryRecord> batch;
        for (int64_t i = 0; i < nCount; ++i)
        {
            batch.push_back(Row(nSpanMs, nCount, i));
            if (batch.size() == 20000 || i + 1 == nCount)
            {
                if (db.Insert(batch) != CHistoryDatabase::RESULT_OK)
                {
                    std::fprintf(stderr, "cannot write %s: %s\n", strFile.c_str(),
                                 db.LastError().c_str());
                    std::exit(1);
                }
                batch.clear();
            }
        }
    }
    std::ofstream(strDone) << "built\n";
    std::printf("(built %s: %lld rows in %.1f s)\n", strFile.c_str(), (long long)nCount,
                Ms(Clock::now() - start) / 1000);
    return strFile;
}

// The same rows in a file of the format before the summaries: the table and its index alone.
std::string RowsOnlyFile(const std::string& strFolder, const char* pszName, int64_t nSpanMs,
                         int64_t nCount)
{
    const std::string strFile = strFolder + "/" + pszName + "-rows-only.sqlite";
    std::filesystem::remove(strFile);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "rows-only");
        db.setDatabaseName(QString::fromStdString(strFile));
        db.open();
        QSqlQuery query(db);
        query.exec("PRAGMA journal_mode=WAL");
        query.exec("CREATE TABLE outcome (id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL,"
                   " url TEXT NOT NULL, status INTEGER NOT NULL, error_code INTEGER NOT NULL,"
                   " error_text TEXT NOT NULL, retrieval_ms INTEGER NOT NULL, lookup_ms REAL NOT"
                   " NULL, connect_ms REAL NOT NULL, tls_ms REAL NOT NULL, first_byte_ms REAL NOT"
                   " NULL, transfer_ms REAL NOT NULL, length INTEGER NOT NULL, bytes_read"
                   " INTEGER NOT NULL, cert_expiry INTEGER NOT NULL)");
        query.exec("CREATE INDEX outcome_time ON outcome (time_ms)");
        query.exec("BEGIN");
        query.prepare("INSERT INTO outcome (time_ms, url, status, error_code, error_text,"
                      " retrieval_ms, lookup_ms, connect_ms, tls_ms, first_byte_ms, transfer_ms,"
                      " length, bytes_read, cert_expiry) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                      " ?, ?, ?)");
        for (int64_t i = 0; i < nCount; ++i)
        {
            const CHistoryRecord r = Row(nSpanMs, nCount, i);
            const QVariant values[] = {qlonglong(r.m_nTimeMs),
                                       QString::fromStdString(r.m_strUrl),
                                       r.m_nStatus,
                                       r.m_nErrorCode,
                                       QString::fromStdString(r.m_strErrorText),
                                       r.m_nRetrievalMs,
                                       r.m_phases.m_dLookupMs,
                                       r.m_phases.m_dConnectMs,
                                       r.m_phases.m_dTlsMs,
                                       r.m_phases.m_dFirstByteMs,
                                       r.m_phases.m_dTransferMs,
                                       r.m_nLength,
                                       qlonglong(r.m_nBytesRead),
                                       qlonglong(r.m_nCertExpiry)};
            for (int v = 0; v < 14; ++v)
                query.bindValue(v, values[v]);
            query.exec();
        }
        query.exec("COMMIT");
        query.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("rows-only");
    return strFile;
}

struct COpening
{
    double dToPaintedMs = 0;
    double dLongestStallMs = 0;
};

// Opens a window over the source, runs the event loop until the span is painted, timing each
// turn of the loop, then closes it.
COpening Open(const std::shared_ptr<CHistorySource>& pSource, CHistoryWindow::ESpan nSpan,
              int32_t nIntervalS)
{
    COpening opening;
    bool bPainted = false;
    const Clock::time_point start = Clock::now();
    QPointer<CHistoryWindow> pWindow = new CHistoryWindow(pSource);
    pWindow->SetClock([] { return s_nNowMs; });
    pWindow->SetUrlInterval(nIntervalS);
    pWindow->SetSpan(nSpan);
    QObject::connect(pWindow->Chart(), &CHistoryChart::SpanPainted, [&] { bPainted = true; });
    pWindow->resize(900, 600);
    pWindow->show();
    opening.dLongestStallMs = Ms(Clock::now() - start);
    // Bounded: gives up after 30 s.
    const Clock::time_point giveUp = start + std::chrono::seconds(30);
    while (!bPainted && Clock::now() < giveUp)
    {
        const Clock::time_point turn = Clock::now();
        QApplication::processEvents(QEventLoop::AllEvents);
        opening.dLongestStallMs = std::max(opening.dLongestStallMs, Ms(Clock::now() - turn));
    }
    opening.dToPaintedMs = bPainted ? Ms(Clock::now() - start) : -1;
    pWindow->close();
    for (int i = 0; i < 100 && pWindow; ++i)
        QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return opening;
}

std::shared_ptr<CHistoryStore> StoreOf(const std::string& strFile)
{
    auto pStore = std::make_shared<CHistoryStore>();
    // No age or size limit: the file is the bench's, dated ahead of the clock.
    pStore->Open(strFile, 0, 0);
    for (int i = 0; i < 500 && pStore->GetState() != CHistoryStore::STATE_ON; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pStore;
}

struct CFile
{
    const char* pszName;
    std::string strFile;
    int32_t nIntervalS;
};

void OpeningFigures(const std::vector<CFile>& files)
{
    std::printf("open to chart painted and longest UI stall, \"Last 30 days\", 900x600 window "
                "(median of %d runs, worst stall of all runs):\n",
                s_nRuns);
    std::vector<double> arrMedian;
    for (const CFile& file : files)
    {
        const auto pStore = StoreOf(file.strFile);
        std::vector<double> toPainted, stall;
        for (int i = 0; i < s_nRuns; ++i)
        {
            const COpening opening = Open(pStore, CHistoryWindow::SPAN_30_DAYS, file.nIntervalS);
            toPainted.push_back(opening.dToPaintedMs);
            stall.push_back(opening.dLongestStallMs);
        }
        pStore->Close();
        arrMedian.push_back(Median(toPainted));
        std::printf("  %-22s painted %7.1f ms   stall %6.2f ms (worst %6.2f)\n", file.pszName,
                    Median(toPainted), Median(stall),
                    *std::max_element(stall.begin(), stall.end()));
    }
    if (arrMedian.size() >= 2)
        std::printf("  90 days at 1 s over 30 days at 60 s: %.2fx\n", arrMedian[1] / arrMedian[0]);
}

void LoadFigures(const char* pszName, const std::string& strFile, int64_t nSpanMs,
                 int32_t nIntervalS)
{
    const auto pStore = StoreOf(strFile);
    CHistoryLoader::CRequest request;
    request.m_nFromMs = s_nNowMs - nSpanMs;
    request.m_nToMs = s_nNowMs;
    request.m_nUrlIntervalS = nIntervalS;
    request.m_strUrl = s_pszUrl;
    request.m_nColumns = 1024;
    std::vector<double> load;
    std::shared_ptr<CHistoryLoader::CResult> pResult;
    for (int i = 0; i < s_nRuns; ++i)
    {
        const Clock::time_point start = Clock::now();
        pResult = CHistoryLoader::Load(*pStore, request);
        load.push_back(Ms(Clock::now() - start));
    }
    pStore->Close();
    std::printf("  %-34s %7.1f ms for %lld outcomes (%s), uptime %.3f%%\n", pszName, Median(load),
                (long long)pResult->m_summary.m_nRecords,
                pResult->m_arrRecords.empty() ? "from the summaries" : "from the rows",
                pResult->m_summary.UptimePercent());
}

int64_t FileBytes(const std::string& strFile)
{
    std::error_code error;
    const auto nMain = std::filesystem::file_size(strFile, error);
    const auto nLog = std::filesystem::file_size(strFile + "-wal", error);
    return int64_t(nMain) + (error ? 0 : int64_t(nLog));
}

void SizeFigures(const std::string& strFolder, const char* pszName, const std::string& strFile,
                 int64_t nSpanMs, int64_t nCount)
{
    // Closed by a store first, so that the log is checkpointed into the file.
    StoreOf(strFile)->Close();
    const std::string strRowsOnly = RowsOnlyFile(strFolder, pszName, nSpanMs, nCount);
    const double dNew = double(FileBytes(strFile)) * 10000 / double(nCount);
    const double dOld = double(FileBytes(strRowsOnly)) * 10000 / double(nCount);
    std::printf("  %-22s %8.0f KiB per 10,000 outcomes, the rows alone %8.0f KiB, ratio %.2f\n",
                pszName, dNew / 1024, dOld / 1024, dNew / dOld);
    std::filesystem::remove(strRowsOnly);
}

void PaintFigures()
{
    CScriptedHistory source(DemoHistory(s_nNowMs - 30 * s_nDayMs, s_nNowMs, 60000));
    CHistoryLoader::CRequest request;
    request.m_nFromMs = s_nNowMs - 30 * s_nDayMs;
    request.m_nToMs = s_nNowMs;
    const auto pResult = CHistoryLoader::Load(source, request);
    CHistoryChart chart, empty;
    chart.resize(900, 300);
    empty.resize(900, 300);
    chart.SetSpan(pResult->m_arrFine, request.m_nFromMs, request.m_nToMs, 60);
    empty.SetSpan({}, request.m_nFromMs, request.m_nToMs, 60);
    std::vector<double> full, bare;
    for (int i = 0; i < 5 * s_nRuns; ++i)
    {
        Clock::time_point start = Clock::now();
        (void)chart.grab();
        full.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        (void)empty.grab();
        bare.push_back(Ms(Clock::now() - start));
    }
    const double dFull = Median(full), dBare = Median(bare);
    std::printf("one paint of a 900x300 chart of 30 days: %.2f ms, empty chart %.2f ms, ratio "
                "%.2f\n",
                dFull, dBare, dFull / dBare);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString strCache = qEnvironmentVariableIsEmpty("VANTOREL_BENCH_CACHE")
                                 ? QCoreApplication::applicationDirPath() + "/history_window_cache"
                                 : qEnvironmentVariable("VANTOREL_BENCH_CACHE");
    const std::string strFolder = strCache.toStdString();
    std::filesystem::create_directories(strFolder);

    const std::string str30 = HistoryFile(strFolder, "30d-60s", 30 * s_nDayMs, 43200);
    const std::string str90 = HistoryFile(strFolder, "90d-1s", 90 * s_nDayMs, 90 * 86400);
    const std::string strDay = HistoryFile(strFolder, "1d-1s", s_nDayMs, 86400);
    const std::string strEmpty = HistoryFile(strFolder, "empty", s_nDayMs, 0);

    std::printf("history window on files written by the store (goals: painted within 200 ms, no "
                "stall over 50 ms, 90 days within 2x of 30 days)\n");
    OpeningFigures({{"30 days at 60 s", str30, 60},
                    {"90 days at 1 s", str90, 1},
                    {"empty file", strEmpty, 60}});
    std::printf("result of a whole span off the user-interface thread, 1024 columns "
                "(median of %d):\n",
                s_nRuns);
    LoadFigures("30 days at 60 s, 30 days", str30, 30 * s_nDayMs, 60);
    LoadFigures("90 days at 1 s, 30 days", str90, 30 * s_nDayMs, 1);
    LoadFigures("90 days at 1 s, 90 days", str90, 90 * s_nDayMs, 1);
    LoadFigures("90 days at 1 s, the last hour", str90, 3600000, 1);
    LoadFigures("empty file, 30 days", strEmpty, 30 * s_nDayMs, 60);
    std::printf("file size:\n");
    SizeFigures(strFolder, "30 days at 60 s", str30, 30 * s_nDayMs, 43200);
    SizeFigures(strFolder, "1 day at 1 s", strDay, s_nDayMs, 86400);
    std::printf("  90 days at 1 s: %.0f MiB in all\n", double(FileBytes(str90)) / (1 << 20));
    PaintFigures();
    return 0;
}
