// CPU time the process uses while the URL monitor waits out a 60-second period, over 10 s,
// beside the CPU time of the same process over the same 10 s before the monitor existed
// (the reference, measured in the same run). Goal: under 5 ms with the monitor.

#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/support/FetchNginx.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace
{
constexpr auto kWindow = std::chrono::seconds(10);

std::mutex g_lock;
std::condition_variable g_cond;
int g_nOutcomes = 0;

void CountOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    delete pResult;
    delete pErrorText;
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_nOutcomes;
    g_cond.notify_all();
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double CpuOverWindow()
{
    const double dStart = CpuMs();
    std::this_thread::sleep_for(kWindow);
    return CpuMs() - dStart;
}
} // namespace

int main()
{
    CFetchNginx nginx;
    nginx.AddFile("index.html", "idle");
    if (!nginx.Start())
    {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const double dReference = CpuOverWindow();

    CUrlMonitor monitor;
    monitor.RequestSuspend();
    monitor.SetOutcomeCallback(&CountOutcome, 0);
    monitor.SetPeriod(60000);
    monitor.SetUrl(CUrlParts("http://127.0.0.1:" + std::to_string(nginx.HttpPort()) + "/"));
    monitor.Resume();
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_cond.wait_for(lock, std::chrono::seconds(10), [] { return g_nOutcomes >= 1; });
    }
    // The first fetch is done; the worker now waits out its period, its connection kept.
    const double dIdle = CpuOverWindow();
    const int nOutcomes = g_nOutcomes;
    monitor.Stop();
    std::printf("outcomes: %d (the first fetch only)\n", nOutcomes);
    std::printf("CPU over 10 s, monitor waiting out a 60 s period: %.3f ms (goal under 5 ms)\n",
                dIdle);
    std::printf("CPU over 10 s, same process without a monitor (reference): %.3f ms\n", dReference);
    std::printf("difference: %.3f ms\n", dIdle - dReference);
    return nOutcomes == 1 && dIdle < 5.0 ? 0 : 1;
}
