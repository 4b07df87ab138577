// How long CUrlMonitor::Stop takes while a fetch waits on a server that never answers, beside
// how long it takes while the monitor waits out its period (the reference), in the same run.
// Goal: under 200 ms whatever the network does.

#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/support/FetchRawServer.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kRounds = 20;
using Clock = std::chrono::steady_clock;

void FreeOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    delete pResult;
    delete pErrorText;
}

// Milliseconds that Stop took, after the monitor had run for a while against strUrl.
double TimeStop(const std::string& strUrl, CFetchRawServer* pWaitForRequest, int nRound)
{
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    monitor.SetOutcomeCallback(&FreeOutcome, 0);
    monitor.SetPeriod(60000);
    monitor.SetUrl(CUrlParts(strUrl));
    monitor.Resume();
    if (pWaitForRequest)
    {
        // Until the server holds this round's request: the fetch is in flight.
        for (int i = 0; i < 500 && pWaitForRequest->Received().size() <= size_t(nRound); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (pWaitForRequest->Received().size() <= size_t(nRound))
            std::fprintf(stderr, "round %d: the request did not arrive\n", nRound);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    monitor.Stop();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Stops during a name lookup that never gets an answer: inside a private network namespace
// the name server's address sits on loopback with a socket that never replies.
std::string TimeStopsDuringLookup(std::vector<double>& times)
{
    const CSilentResolverRun run = FetchRunWithSilentResolver(
        [&](CFetchSilentResolver&)
        {
            for (int i = 0; i < kRounds; ++i)
                times.push_back(
                    TimeStop("http://hang" + std::to_string(i) + ".invalid/", nullptr, i));
        });
    return run.strSkip.empty() ? run.strSetupError : run.strSkip;
}

void Report(const char* szWhat, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.2f ms, max %.2f ms over %zu stops\n", szWhat, times[times.size() / 2],
                times.back(), times.size());
}
} // namespace

int main()
{
    // Takes each request and keeps its connection open without a word, so the next
    // connection is served at once.
    std::vector<int> held;
    std::vector<double> hanging, idle;
    {
        CFetchRawServer silent(
            [&held](CFetchRawServer& s, int fd)
            {
                s.ReadRequest(fd);
                held.push_back(dup(fd));
            });
        CFetchRawServer answering(
            [](CFetchRawServer& s, int fd)
            {
                s.ReadRequest(fd);
                CFetchRawServer::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
        for (int i = 0; i < kRounds; ++i)
        {
            hanging.push_back(TimeStop(silent.Url("/"), &silent, i));
            idle.push_back(TimeStop(answering.Url("/"), nullptr, i));
        }
    }
    // The server threads have ended: held is no longer written.
    for (int fd : held)
        close(fd);
    Report("Stop during a fetch the server never answers", hanging);
    Report("Stop while waiting out the period (reference)", idle);
    std::vector<double> lookup;
    const std::string strSkip = TimeStopsDuringLookup(lookup);
    if (strSkip.empty())
        Report("Stop during a name lookup that never gets an answer", lookup);
    else
        std::printf("Stop during a hanging name lookup: not measured (%s)\n", strSkip.c_str());
    std::sort(hanging.begin(), hanging.end());
    std::sort(idle.begin(), idle.end());
    const double dRefMedian = std::max(idle[idle.size() / 2], 0.001);
    std::printf("ratio of medians hanging/reference: %.1f\n",
                hanging[hanging.size() / 2] / dRefMedian);
    std::printf("goal: every Stop during a fetch under 200 ms: %s\n",
                hanging.back() < 200.0 ? "met" : "missed");
    const bool bLookupMet =
        lookup.empty() || *std::max_element(lookup.begin(), lookup.end()) < 200.0;
    return hanging.back() < 200.0 && bLookupMet ? 0 : 1;
}
