// How long Stop takes while an echo waits for a reply that never comes (a private network
// namespace that ignores every echo), beside the 5 s time-out of that same echo left alone and
// a Stop of a parked monitor, all in the same run; and how long Stop takes during a name lookup
// whose name server never answers, beside that lookup left alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "icmp/IcmpMonitor.h"
#include "tests/icmp/MonitorReports.h"
#include "tests/support/FetchSilentResolver.h"
#include "tests/support/NetNamespace.h"

namespace
{
constexpr int kRounds = 10;

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
} // namespace

int main()
{
    CNetNamespace::COptions options;
    options.bIgnoreEcho = true;
    std::vector<double> stopDuringEcho;
    std::vector<double> stopParked;
    double nTimeout = 0;
    std::string strTimeoutText;
    int nReports = 0;
    const std::string strSkip =
        CNetNamespace::Run(options,
                           [&]
                           {
                               {
                                   CIcmpEcho echo;
                                   const auto start = std::chrono::steady_clock::now();
                                   echo.SendEcho("127.0.0.1", nullptr);
                                   nTimeout = MillisecondsSince(start);
                                   strTimeoutText = CIcmpEcho::FormatStatusText(
                                       static_cast<uint32_t>(echo.GetLastErrorCode()));
                               }
                               for (int i = 0; i < kRounds; ++i)
                               {
                                   CMonitorReports reports;
                                   CCountingMonitor monitor;
                                   reports.Attach(monitor);
                                   monitor.SetHost("127.0.0.1");
                                   monitor.SetInterval(60000);
                                   monitor.Trigger();
                                   WaitUntil([&] { return monitor.m_nEchoes == 1; });
                                   // Well inside the echo's wait for its reply.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                   const auto start = std::chrono::steady_clock::now();
                                   monitor.Stop();
                                   stopDuringEcho.push_back(MillisecondsSince(start));
                                   nReports += static_cast<int>(reports.Count());
                               }
                               for (int i = 0; i < kRounds; ++i)
                               {
                                   CIcmpMonitor monitor;
                                   WaitUntil([&] { return monitor.IsSuspended(); });
                                   const auto start = std::chrono::steady_clock::now();
                                   monitor.Stop();
                                   stopParked.push_back(MillisecondsSince(start));
                               }
                           });
    if (!strSkip.empty())
    {
        std::printf("%s\n", strSkip.c_str());
        return 1;
    }

    // A name that only the silent name server could answer: the lookup hangs until the
    // resolver gives up, unless Stop cuts it short.
    double nStopDuringLookup = -1;
    double nLookupAlone = -1;
    std::string strResolverError;
    const auto lookupBody = [&]
    {
        CFetchSilentResolver resolver;
        strResolverError = resolver.Error();
        if (!strResolverError.empty())
            return;
        {
            CCountingMonitor monitor;
            monitor.SetHost("silent.invalid");
            monitor.SetInterval(60000);
            monitor.Trigger();
            if (!resolver.WaitForQuery(5000))
                return;
            const auto start = std::chrono::steady_clock::now();
            monitor.Stop();
            nStopDuringLookup = MillisecondsSince(start);
        }
        // Afterwards, so that its queries cannot pass for the monitor's.
        CIcmpEcho echo;
        const auto start = std::chrono::steady_clock::now();
        echo.SendEcho("silent.invalid", nullptr);
        nLookupAlone = MillisecondsSince(start);
    };
    const std::string strLookupSkip = CNetNamespace::Run(CNetNamespace::COptions{}, lookupBody);
    auto average = [](const std::vector<double>& v)
    {
        double n = 0;
        for (double x : v)
            n += x;
        return n / static_cast<double>(v.size());
    };
    std::printf("unanswered echo left alone: %.1f ms, \"%s\" (reference)\n", nTimeout,
                strTimeoutText.c_str());
    std::printf("Stop during an unanswered echo: avg %.3f ms, max %.3f ms over %d rounds "
                "(goal < 200 ms); reports made: %d\n",
                average(stopDuringEcho),
                *std::max_element(stopDuringEcho.begin(), stopDuringEcho.end()), kRounds, nReports);
    std::printf("Stop of a parked monitor (reference): avg %.3f ms, max %.3f ms\n",
                average(stopParked), *std::max_element(stopParked.begin(), stopParked.end()));
    std::printf("ratio Stop during echo / echo time-out: %.5f\n",
                average(stopDuringEcho) / nTimeout);
    if (!strLookupSkip.empty() || !strResolverError.empty() || nStopDuringLookup < 0)
        std::printf("Stop during a hanging name lookup: not measured (%s)\n",
                    !strLookupSkip.empty()      ? strLookupSkip.c_str()
                    : !strResolverError.empty() ? strResolverError.c_str()
                                                : "no query reached the silent name server");
    else
        std::printf("Stop during a hanging name lookup: %.1f ms; the same lookup left alone: %.1f "
                    "ms (reference)\n",
                    nStopDuringLookup, nLookupAlone);
    return 0;
}
