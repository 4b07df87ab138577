// Fetch rate of the URL monitor (period 0) against a local nginx serving a 1 KiB file, beside
// the curl command fetching the same URL the same number of times in one process (one
// kept-alive connection) and beside wrk -t1 -c1 (the single-connection limit), all in one run.

#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/support/FetchNginx.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/SupervisedProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace
{
constexpr int kFetches = 3000;
using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::condition_variable g_cond;
int g_nOutcomes = 0;
int g_nErrors = 0;

void CountOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_nOutcomes;
        if (pErrorText || !pResult || pResult->m_nStatus != 200)
            ++g_nErrors;
    }
    delete pResult;
    delete pErrorText;
    g_cond.notify_all();
}

double MonitorRate(const std::string& strUrl)
{
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    monitor.SetOutcomeCallback(&CountOutcome, 0);
    monitor.SetPeriod(0);
    monitor.SetUrl(CUrlParts(strUrl));
    const auto start = Clock::now();
    monitor.Resume();
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_cond.wait_for(lock, std::chrono::seconds(120), [] { return g_nOutcomes >= kFetches; });
    }
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    monitor.Stop();
    return g_nOutcomes / dSeconds;
}

double CurlRate(const std::string& strUrl, const CFetchTestDir& dir)
{
    std::ofstream config(dir.File("curl.cfg"));
    for (int i = 0; i < kFetches; ++i)
        config << "url = \"" << strUrl << "\"\noutput = \"/dev/null\"\n";
    config.close();
    const auto start = Clock::now();
    CSupervisedProcess::CCommand curl;
    curl.args = {"curl", "-s", "-K", dir.File("curl.cfg")};
    const int nStatus = CSupervisedProcess::Run(curl, std::chrono::seconds(120)).nCode;
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return nStatus == 0 ? kFetches / dSeconds : 0.0;
}

double WrkRate(const std::string& strUrl, const CFetchTestDir& dir)
{
    const std::string out = dir.File("wrk.txt");
    CSupervisedProcess::CCommand wrk;
    wrk.args = {"wrk", "-t1", "-c1", "-d3s", strUrl};
    wrk.strOutputFile = out;
    if (CSupervisedProcess::Run(wrk, std::chrono::seconds(60)).nCode != 0)
        return 0.0;
    std::ifstream in(out);
    std::string word;
    while (in >> word)
    {
        if (word == "Requests/sec:" && in >> word)
            return std::atof(word.c_str());
    }
    return 0.0;
}
} // namespace

int main()
{
    CFetchTestDir dir;
    CFetchNginx nginx;
    nginx.AddFile("one.html", std::string(1024, 'k'));
    if (!nginx.Start())
    {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(nginx.HttpPort()) + "/one.html";
    const double dCurl = CurlRate(strUrl, dir);
    const double dMonitor = MonitorRate(strUrl);
    const double dWrk = WrkRate(strUrl, dir);
    std::printf("fetches: %d of 1 KiB, errors: %d\n", kFetches, g_nErrors);
    std::printf("URL monitor: %.0f fetches/s\n", dMonitor);
    std::printf("curl (one process, kept-alive): %.0f fetches/s\n", dCurl);
    std::printf("wrk -t1 -c1: %.0f requests/s\n", dWrk);
    std::printf("ratio monitor/curl: %.2f (goal at least 0.9)\n", dCurl > 0 ? dMonitor / dCurl : 0);
    std::printf("ratio monitor/wrk: %.2f\n", dWrk > 0 ? dMonitor / dWrk : 0);
    return g_nErrors == 0 ? 0 : 1;
}
