// History window figures, each beside a reference measured in the same run:
// - from opening the window until its chart of the span is painted, and the longest stretch the
//   user-interface thread was busy meanwhile, for 30 days at a 60 s interval (43,200 rows) and
//   for an hour at interval 0 (1,000,000 rows), beside the same window over an empty history;
// - the figures and chart columns computed off the user-interface thread, beside copying the
//   rows out of the source;
// - one paint of the chart, beside one of the empty chart.
// Runs on Qt's offscreen platform unless another is set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QPointer>

#include "bench/ResidentMemory.h"
#include "tests/ui/HistoryFakes.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryLoader.h"
#include "ui/history/HistoryWindow.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int s_nRuns = 7;
constexpr int64_t s_nNowMs = 1798000000000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// nCount outcomes evenly over the span before s_nNowMs, every tenth one a new connection and
// one in two hundred a failure.
std::vector<CHistoryRecord> Rows(int64_t nSpanMs, size_t nCount)
{
    std::vector<CHistoryRecord> rows(nCount);
    for (size_t i = 0; i < nCount; ++i)
    {
        CHistoryRecord& row = rows[i];
        row.m_nTimeMs = s_nNowMs - nSpanMs + int64_t(double(nSpanMs) * double(i) / double(nCount));
        row.m_strUrl = "https://example.test/status";
        row.m_nCertExpiry = 1830297600;
        if (i % 200 == 199)
        {
            row.m_nErrorCode = 12002;
            row.m_strErrorText = "ERROR_INTERNET_TIMEOUT : 12002";
            continue;
        }
        row.m_nStatus = 200;
        const bool bNew = i % 10 == 0;
        row.m_phases = {bNew ? 5.0 : 0, bNew ? 20.0 : 0, bNew ? 40.0 : 0, 60.0 + double(i % 37),
                        10.0 + double(i % 13)};
        row.m_nRetrievalMs = int32_t(row.m_phases.Total());
    }
    return rows;
}

struct COpening
{
    double dToPaintedMs = 0;
    double dLongestStallMs = 0;
    double dCloseMs = 0;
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

    const Clock::time_point closing = Clock::now();
    pWindow->close();
    for (int i = 0; i < 100 && pWindow; ++i)
        QApplication::processEvents(QEventLoop::AllEvents);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    opening.dCloseMs = Ms(Clock::now() - closing);
    return opening;
}

void OpeningFigures(const char* pszName, int64_t nSpanMs, size_t nRows, CHistoryWindow::ESpan nSpan,
                    int32_t nIntervalS)
{
    const long nBeforeKiB = ResidentKiB();
    auto pSource = std::make_shared<CScriptedHistory>(Rows(nSpanMs, nRows));
    const long nRowsKiB = ResidentKiB() - nBeforeKiB;
    auto pEmpty = std::make_shared<CScriptedHistory>();
    std::vector<double> toPainted, stall, closing, refToPainted, refStall;
    for (int i = 0; i < s_nRuns; ++i)
    {
        // The rows of the last run are freed on a thread of their own: let that finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const COpening reference = Open(pEmpty, nSpan, nIntervalS);
        refToPainted.push_back(reference.dToPaintedMs);
        refStall.push_back(reference.dLongestStallMs);
        const COpening opening = Open(pSource, nSpan, nIntervalS);
        toPainted.push_back(opening.dToPaintedMs);
        stall.push_back(opening.dLongestStallMs);
        closing.push_back(opening.dCloseMs);
    }
    const double dTo = Median(toPainted), dRefTo = Median(refToPainted);
    const double dStall = Median(stall), dRefStall = Median(refStall);
    std::printf("%s, %zu rows (%ld KiB held by the source, %zu bytes a row):\n", pszName, nRows,
                nRowsKiB, sizeof(CHistoryRecord));
    std::printf("  open to chart painted: %.1f ms, empty history %.1f ms, ratio %.2f\n", dTo,
                dRefTo, dTo / dRefTo);
    std::printf("  longest UI stall meanwhile: %.2f ms (worst run %.2f), empty history %.2f ms, "
                "ratio %.2f\n",
                dStall, *std::max_element(stall.begin(), stall.end()), dRefStall,
                dStall / dRefStall);
    std::printf("  close: %.2f ms\n", Median(closing));
}

void LoadFigures(const char* pszName, int64_t nSpanMs, size_t nRows, int32_t nIntervalS)
{
    CScriptedHistory source(Rows(nSpanMs, nRows));
    CHistoryLoader::CRequest request;
    request.m_nFromMs = s_nNowMs - nSpanMs;
    request.m_nToMs = s_nNowMs;
    request.m_nUrlIntervalS = nIntervalS;
    std::vector<double> copy, load;
    for (int i = 0; i < s_nRuns; ++i)
    {
        Clock::time_point start = Clock::now();
        const std::vector<CHistoryRecord> rows = source.Query(request.m_nFromMs, request.m_nToMs);
        copy.push_back(Ms(Clock::now() - start));
        start = Clock::now();
        const auto pResult = CHistoryLoader::Load(source, request);
        // The query inside Load copies the rows again; only the computation counts here.
        load.push_back(Ms(Clock::now() - start) - copy.back());
    }
    const double dLoad = Median(load), dCopy = Median(copy);
    std::printf("%s: figures and columns %.2f ms, copying the rows %.2f ms, ratio %.2f\n", pszName,
                dLoad, dCopy, dLoad / dCopy);
}

void PaintFigures()
{
    CScriptedHistory source(Rows(30 * 86400000LL, 43200));
    CHistoryLoader::CRequest request;
    request.m_nFromMs = s_nNowMs - 30 * 86400000LL;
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
    std::printf("history window (median of %d runs; goals: painted under 200 ms, no stall over "
                "16 ms)\n",
                s_nRuns);
    OpeningFigures("30 days at 60 s", 30 * 86400000LL, 43200, CHistoryWindow::SPAN_30_DAYS, 60);
    // An hour at interval 0 is as many fetches as the server answers; a million (about 280 a
    // second) keeps the rows near 200 MB, where 8,000 a second would need some 5 GB.
    OpeningFigures("an hour at interval 0", 3600000, 1000000, CHistoryWindow::SPAN_HOUR, 0);
    LoadFigures("30 days at 60 s, 43,200 rows", 30 * 86400000LL, 43200, 60);
    LoadFigures("an hour at interval 0, 1,000,000 rows", 3600000, 1000000, 0);
    PaintFigures();
    return 0;
}
