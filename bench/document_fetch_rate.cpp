// Fetches per second through the whole document (outcome handlers, both log flags on, period 0)
// beside the bare URL monitor with a handler that only frees what it is handed, both against
// the same loopback server in the same run. Prints both rates and their ratio.

#include "core/VantorelDoc.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/core/ScriptedHttpServer.h"
#include "tests/core/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

constexpr auto kWarmUp = std::chrono::milliseconds(300);
constexpr auto kWindow = std::chrono::seconds(2);
constexpr int kRounds = 7;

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

double DocumentRate(CScriptedHttpServer& server, const CTempFolder& folder)
{
    std::filesystem::create_directories(folder.Path() / "config/Quorvex");
    std::filesystem::remove(folder.File("config/Quorvex/Vantorel.conf"));
    WriteWholeFile(folder.File("config/Quorvex/Vantorel.conf"),
                   "[Config]\nURL=" + server.Url("/page") +
                       "\nStartPingFlag=1\nURLPingInterval=0\nLogSuccessFlag=1\nLogErrorFlag=1\n");
    CVantorelDoc doc;
    const double dRate = MeasureRate(server);
    doc.OnCloseDocument();
    return dRate;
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
    std::vector<double> bare, document, ratios;
    for (int i = 0; i < kRounds; ++i)
    {
        bare.push_back(BareMonitorRate(server));
        document.push_back(DocumentRate(server, folder));
        ratios.push_back(bare.back() > 0 ? document.back() / bare.back() : 0.0);
        std::printf("round %d: bare %.1f/s, document %.1f/s, ratio %.3f\n", i + 1, bare.back(),
                    document.back(), ratios.back());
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
    return 0;
}
