// CPU the ICMP monitor uses while it waits out a 60-second interval, over 10 seconds, beside the
// CPU of a process whose only other thread sleeps for the same 10 seconds.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "icmp/IcmpMonitor.h"
#include "tests/icmp/MonitorReports.h"

namespace
{
constexpr auto kMeasure = std::chrono::seconds(10);

double ProcessCpuMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU used by the whole process while the calling thread sleeps for kMeasure.
double CpuWhileSleeping()
{
    const double nStart = ProcessCpuMilliseconds();
    std::this_thread::sleep_for(kMeasure);
    return ProcessCpuMilliseconds() - nStart;
}
} // namespace

int main()
{
    // Reference: one extra thread parked on a condition variable, as an idle worker would be.
    double nReference;
    {
        std::mutex lock;
        std::condition_variable cond;
        bool bDone = false;
        std::thread idle(
            [&]
            {
                std::unique_lock<std::mutex> guard(lock);
                cond.wait(guard, [&] { return bDone; });
            });
        nReference = CpuWhileSleeping();
        {
            std::lock_guard<std::mutex> guard(lock);
            bDone = true;
        }
        cond.notify_all();
        idle.join();
    }

    double nMonitor;
    {
        CMonitorReports reports;
        CIcmpMonitor monitor;
        reports.Attach(monitor);
        monitor.SetHost("127.0.0.1");
        monitor.SetInterval(60000);
        monitor.Trigger();
        if (!reports.WaitForCount(1))
        {
            std::printf("the monitor never reported\n");
            return 1;
        }
        // The first echo is done: the worker now waits out its 60 s interval.
        nMonitor = CpuWhileSleeping();
        const size_t nReports = reports.Count();
        std::printf("first report: %s; reports during the measurement: %zu\n",
                    reports.Texts()[0].c_str(), nReports - 1);
        monitor.Stop();
    }

    std::printf(
        "CPU over 10 s while the ICMP monitor waits a 60 s interval: %.3f ms (goal < 5 ms)\n",
        nMonitor);
    std::printf(
        "CPU over 10 s with one thread parked on a condition variable (reference): %.3f ms\n",
        nReference);
    std::printf("monitor minus reference: %.3f ms\n", nMonitor - nReference);
    return 0;
}
