// Round-trip time to 127.0.0.1 and to ::1: what Vantorel reports and how long its echo call
// takes, beside what iputils ping (-4, -6) reports for the same address in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "icmp/IcmpEcho.h"
#include "icmp/PingResults.h"
#include "platform/EchoReply.h"
#include "platform/EchoSocket.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/SupervisedProcess.h"

namespace
{
constexpr int kEchoes = 20;

double Average(const std::vector<double>& values)
{
    double nSum = 0;
    for (double v : values)
        nSum += v;
    return values.empty() ? 0 : nSum / static_cast<double>(values.size());
}

// Runs iputils ping (a fixed command line) and reads its "rtt min/avg/max/mdev" line.
bool RunPing(const char* pszAddress, bool bIpv6, double& nMin, double& nAvg, double& nMax)
{
    CFetchTestDir dir;
    CSupervisedProcess::CCommand ping;
    ping.args = {"ping", bIpv6 ? "-6" : "-4", "-n", "-q", "-c", "20", "-i", "0.2", pszAddress};
    ping.strOutputFile = dir.File("ping.txt");
    CSupervisedProcess::Run(ping, std::chrono::seconds(30));
    std::ifstream in(ping.strOutputFile);
    std::string strLine;
    bool bFound = false;
    while (std::getline(in, strLine))
    {
        const char* szLine = strLine.c_str();
        const char* pStats = std::strstr(szLine, " = ");
        if ((std::strncmp(szLine, "rtt ", 4) == 0 || std::strncmp(szLine, "round-trip", 10) == 0) &&
            pStats)
            bFound = std::sscanf(pStats + 3, "%lf/%lf/%lf", &nMin, &nAvg, &nMax) == 3;
    }
    return bFound;
}
// One address: the echo call, the echo layer alone and ping. False when any of them failed.
bool Measure(const char* pszAddress, bool bIpv6)
{
    CIcmpEcho echo;
    std::vector<double> reported;
    std::vector<double> called;
    for (int i = 0; i < kEchoes; ++i)
    {
        CPingResults results;
        const auto start = std::chrono::steady_clock::now();
        const uint32_t nCount = echo.SendEcho(pszAddress, &results);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (nCount == 0)
        {
            std::printf("echo to %s failed: %s\n", pszAddress,
                        CIcmpEcho::FormatStatusText(static_cast<uint32_t>(echo.GetLastErrorCode()))
                            .c_str());
            return false;
        }
        reported.push_back(results.m_nRoundTripTime);
        called.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    // The echo layer alone: one socket, no lookup, the same 59 bytes.
    std::vector<double> layer;
    {
        CEchoSocket socket;
        if (socket.Open(CEchoSocket::KIND_NONE, bIpv6 ? AF_INET6 : AF_INET) !=
            CEchoSocket::ECHO_SUCCESS)
            return false;
        const char data[CIcmpEcho::kRequestSize] = {};
        in6_addr address6{};
        inet_pton(AF_INET6, "::1", &address6);
        for (int i = 0; i < kEchoes; ++i)
        {
            CEchoReply reply;
            const auto start = std::chrono::steady_clock::now();
            const uint32_t nStatus =
                bIpv6 ? socket.SendEcho6(address6, 0, data, sizeof data, reply, nullptr, 0, 5000,
                                         nullptr)
                      : socket.SendEcho(htonl(INADDR_LOOPBACK), data, sizeof data, reply, nullptr,
                                        0, 5000, nullptr);
            if (nStatus != CEchoSocket::ECHO_SUCCESS)
                return false;
            layer.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    double nPingMin = 0, nPingAvg = 0, nPingMax = 0;
    if (!RunPing(pszAddress, bIpv6, nPingMin, nPingAvg, nPingMax))
    {
        std::printf("iputils ping %s did not run or gave no statistics\n", pszAddress);
        return false;
    }
    std::printf("echoes to %s: %d each\n", pszAddress, kEchoes);
    std::printf("Vantorel reported round trip (whole ms, as shown): avg %.1f ms, max %.0f ms\n",
                Average(reported), *std::max_element(reported.begin(), reported.end()));
    std::printf("Vantorel SendEcho call (socket, lookup, echo):      avg %.3f ms, min %.3f ms, "
                "max %.3f ms\n",
                Average(called), *std::min_element(called.begin(), called.end()),
                *std::max_element(called.begin(), called.end()));
    std::printf("Vantorel echo layer alone (one socket, no lookup):  avg %.3f ms, min %.3f ms, "
                "max %.3f ms\n",
                Average(layer), *std::min_element(layer.begin(), layer.end()),
                *std::max_element(layer.begin(), layer.end()));
    std::printf("iputils ping %s reported round trip (reference):    avg %.3f ms, min %.3f ms, "
                "max %.3f ms\n",
                bIpv6 ? "-6" : "-4", nPingAvg, nPingMin, nPingMax);
    std::printf("ratio SendEcho call / ping round trip: %.1f; echo layer / ping round trip: %.1f\n",
                nPingAvg > 0 ? Average(called) / nPingAvg : 0.0,
                nPingAvg > 0 ? Average(layer) / nPingAvg : 0.0);
    return true;
}
} // namespace

int main()
{
    const bool bIpv4 = Measure("127.0.0.1", false);
    std::printf("\n");
    const bool bIpv6 = Measure("::1", true);
    return bIpv4 && bIpv6 ? 0 : 1;
}
