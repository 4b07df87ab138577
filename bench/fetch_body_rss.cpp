// Peak resident memory of the process while the URL monitor fetches a 32 MiB body from a local
// nginx, divided by the body size; beside it the resident memory before the fetch, measured in
// the same run. Once as bytes (octet-stream) and once as text (text/html), each in a child
// process of its own so that the peaks do not mix.

#include "bench/ResidentMemory.h"
#include "probe/UrlMonitor.h"
#include "probe/UrlParts.h"
#include "tests/support/FetchNginx.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace
{
constexpr long kBody = 32L * 1024 * 1024;

std::mutex g_lock;
std::condition_variable g_cond;
bool g_bDone = false;
long g_nBytes = 0;

void TakeOutcome(CHttpResult* pResult, uint32_t, std::string* pErrorText)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_bDone = true;
        g_nBytes = pResult && !pErrorText ? pResult->m_nBytesRead : -1;
    }
    delete pResult;
    delete pErrorText;
    g_cond.notify_all();
}

// Runs in a child: prints baseline and peak in KiB.
int Measure(const std::string& strUrl)
{
    CUrlMonitor monitor;
    monitor.RequestSuspend();
    monitor.SetOutcomeCallback(&TakeOutcome, 0);
    monitor.SetRepeat(0);
    monitor.SetUrl(CUrlParts(strUrl));
    const long nBaseline = ResidentKiB();
    monitor.Resume();
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_cond.wait_for(lock, std::chrono::seconds(60), [] { return g_bDone; });
    }
    monitor.Stop();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld %ld\n", nBaseline, usage.ru_maxrss, g_nBytes);
    std::fflush(stdout); // the child ends with _exit
    return g_nBytes == kBody ? 0 : 1;
}
} // namespace

int main()
{
    CFetchNginx nginx;
    nginx.AddFile("big.bin", std::string(kBody, 'b'));
    nginx.AddFile("big.html", std::string(kBody, 't'));
    if (!nginx.Start())
    {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.HttpPort());
    int nFailures = 0;
    for (const char* szFile : {"/big.bin", "/big.html"})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        std::fflush(stdout); // nothing buffered may be copied into the child
        pid_t pid = fork();
        if (pid == 0)
        {
            // Ends with this benchmark, should it be killed first.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], 1);
            close(fds[0]);
            _exit(Measure(base + szFile));
        }
        close(fds[1]);
        char buffer[256] = {};
        ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        long nBaseline = 0, nPeak = 0, nBytes = 0;
        if (n <= 0 || std::sscanf(buffer, "%ld %ld %ld", &nBaseline, &nPeak, &nBytes) != 3 ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            std::printf("%s: fetch failed (%s)\n", szFile, buffer);
            ++nFailures;
            continue;
        }
        const double dBodyKiB = kBody / 1024.0;
        std::printf("%s: body %ld bytes; resident before %ld KiB, peak %ld KiB\n", szFile, nBytes,
                    nBaseline, nPeak);
        std::printf("%s: peak / body = %.2f (goal at most 4); (peak - before) / body = %.2f\n",
                    szFile, nPeak / dBodyKiB, (nPeak - nBaseline) / dBodyKiB);
    }
    return nFailures;
}
