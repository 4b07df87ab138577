// Fetches per second through the whole document (outcome handlers, both log flags on, period 0),
// without and with the history store attached, beside the bare URL monitor with a handler that
// only frees what it is handed, all against the same loopback server in the same run. Prints the
// rates, their ratios and the history file's size per 10,000 outcomes.

#include "core/VantorelDoc.h"
#include "history/HistorySettings.h"
#include "history/HistoryStore.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/core/TempFolder.h"
#include "tests/support/ScriptedHttpServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace
{

constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kWindow = std::chrono::seconds(2);
// VANTOREL_BENCH_RUNS: rounds, 21 unless given.
const int kRounds = std::getenv("VANTOREL_BENCH_RUNS")
                        ? std::max(1, std::atoi(std::getenv("VANTOREL_BENCH_RUNS")))
                        : 21;

void FreeOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    delete pResult;
    delete pErrorText;
}

// Requests the server saw per second over the window, after a warm-up.
double MeasureRate(CScriptedHttpServer& server)
{
    std::this_thread::sleep_for(kWarmUp);
    const int nStart = server.Requests();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    const int nEnd = server.Requests();
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (nEnd - nStart) / dSeconds;
}

double BareMonitorRate(CScriptedHttpServer& server)
{
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    // The same configuration the document gives its monitor, so that only the document's own
    // work differs.
    CSessionParameters session;
    monitor.GetSessionParameters(session);
    monitor.SetProxySettings(CProxySettings());
    monitor.SetSessionParameters(session);
    monitor.SetUserAgentText("Vantorel 1.0");
    monitor.SetOutcomeCallback(&FreeOutcome, 0);
    monitor.SetRepeat(1);
    monitor.SetPeriod(0);
    monitor.SetUrl(CUrlParts(server.Url("/page")));
    monitor.Resume();
    const double dRate = MeasureRate(server);
    monitor.Stop();
    return dRate;
}

double DocumentRate(CScriptedHttpServer& server, const CTempFolder& folder,
                    CHistoryStore* pHistory = nullptr)
{
    std::filesystem::create_directories(folder.Path() / "config/Quorvex");
    std::filesystem::remove(folder.File("config/Quorvex/Vantorel.conf"));
    WriteWholeFile(folder.File("config/Quorvex/Vantorel.conf"),
                   "[Config]\nURL=" + server.Url("/page") +
                       "\nStartPingFlag=1\nURLPingInterval=0\nLogSuccessFlag=1\nLogErrorFlag=1\n");
    CHistorySettingsGroup history;
    CVantorelDoc doc(nullptr, pHistory, nullptr, {&history});
    if (pHistory)
    {
        const CHistorySettings settings = history.Get();
        pHistory->Open(folder.File("history.sqlite"), settings.m_nDays * 86400000LL,
                       static_cast<int64_t>(settings.m_nSizeMiB) << 20);
    }
    const double dRate = MeasureRate(server);
    doc.OnCloseDocument();
    return dRate;
}

struct CHistoryRound
{
    double dRate = 0;
    double dBytesPer10k = 0;
    uint64_t nWritten = 0;
    uint64_t nDropped = 0;
};

// The document with a store on a fresh file; the file's size once closed (the log is
// checkpointed into it) per 10,000 rows written.
CHistoryRound HistoryRate(CScriptedHttpServer& server, const CTempFolder& folder)
{
    for (const char* pszSuffix : {"", "-wal", "-shm"})
        std::filesystem::remove(folder.File(std::string("history.sqlite") + pszSuffix));
    CHistoryRound round;
    CHistoryStore store;
    round.dRate = DocumentRate(server, folder, &store);
    store.Close();
    const CHistoryStore::CCounts counts = store.GetCounts();
    round.nWritten = counts.nWritten;
    round.nDropped = counts.nDroppedQueue + counts.nDroppedBusy + counts.nDroppedOther;
    std::error_code error;
    const auto nBytes = std::filesystem::file_size(folder.File("history.sqlite"), error);
    if (!error && counts.nWritten > 0)
        round.dBytesPer10k = static_cast<double>(nBytes) * 10000.0 / counts.nWritten;
    return round;
}

} // namespace

int main()
{
    CTempFolder folder;
    if (folder.Path().empty() || ::chdir(folder.Path().c_str()) != 0)
        return 1;
    ::setenv("XDG_CONFIG_HOME", folder.File("config").c_str(), 1);
    CScriptedHttpServer server;

    // Alternate the two so that drift of the machine affects both alike; each round gives one
    // ratio, and the median ratio is the figure (robust against a noisy neighbour).
    std::vector<double> bare, document, ratios, history, historyRatios, historyToDocument, sizes;
    uint64_t nWritten = 0, nDropped = 0;
    for (int i = 0; i < kRounds; ++i)
    {
        bare.push_back(BareMonitorRate(server));
        document.push_back(DocumentRate(server, folder));
        const CHistoryRound round = HistoryRate(server, folder);
        history.push_back(round.dRate);
        sizes.push_back(round.dBytesPer10k);
        nWritten += round.nWritten;
        nDropped += round.nDropped;
        ratios.push_back(bare.back() > 0 ? document.back() / bare.back() : 0.0);
        historyRatios.push_back(bare.back() > 0 ? history.back() / bare.back() : 0.0);
        historyToDocument.push_back(document.back() > 0 ? history.back() / document.back() : 0.0);
        std::printf("round %d: bare %.1f/s, document %.1f/s, ratio %.3f; with history %.1f/s, "
                    "ratio %.3f (%llu rows written, %llu dropped, %.0f bytes per 10,000)\n",
                    i + 1, bare.back(), document.back(), ratios.back(), history.back(),
                    historyRatios.back(), static_cast<unsigned long long>(round.nWritten),
                    static_cast<unsigned long long>(round.nDropped), round.dBytesPer10k);
    }
    auto median = [](std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const size_t nLogBytes = ReadWholeFile(folder.File("vantorel.log")).size();
    std::printf("bare URL monitor (reference): %.1f fetches/s (median)\n", median(bare));
    std::printf("whole document, both logs on: %.1f fetches/s (median; %zu log bytes written)\n",
                median(document), nLogBytes);
    std::printf("ratio document / bare monitor: %.3f (median of %d rounds; goal >= 0.9)\n",
                median(ratios), kRounds);
    std::printf("whole document with history: %.1f fetches/s (median; %llu rows written, %llu "
                "dropped in all)\n",
                median(history), static_cast<unsigned long long>(nWritten),
                static_cast<unsigned long long>(nDropped));
    std::printf("ratio document with history / bare monitor: %.3f (median; goal >= 0.9)\n",
                median(historyRatios));
    std::printf("ratio document with history / document without: %.3f (median)\n",
                median(historyToDocument));
    std::printf("history file: %.0f bytes per 10,000 outcomes (median)\n", median(sizes));
    return 0;
}
