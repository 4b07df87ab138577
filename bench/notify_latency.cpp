// Time from an outcome to its notification at the notification service: the loopback server's
// answer that changes the state, to the moment dunst (on the session's own bus) took the
// Notify call, by dunst's own monotonic time stamp. Beside it, measured in the same run against
// the same dunst: a plain client's blocking Notify round trip, and the time from that client's
// call to dunst's time stamp, the calls as far apart as the program's changes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "tests/support/FetchHttpServer.h"
#include "tests/support/FetchTestDir.h"
#include "tests/support/ProgramSession.h"
#include "tests/support/WaitUntil.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int s_nChanges = 12;
constexpr int s_nReferenceCalls = 12;

// steady_clock and dunst's time stamps both count CLOCK_MONOTONIC.
int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The "data" text or number of the first field strKey at or after nFrom in dunst's JSON.
std::string Field(const std::string& strJson, const std::string& strKey, size_t nFrom)
{
    size_t nPos = strJson.find("\"" + strKey + "\"", nFrom);
    nPos = nPos == std::string::npos ? nPos : strJson.find("\"data\"", nPos);
    nPos = nPos == std::string::npos ? nPos : strJson.find(':', nPos);
    if (nPos == std::string::npos)
        return {};
    nPos = strJson.find_first_not_of(" \t\n\"", nPos + 1);
    const size_t nEnd = strJson.find_first_of("\"\n,", nPos);
    return strJson.substr(nPos, nEnd - nPos);
}

// dunst's time stamps (µs, monotonic) of the notifications from this application, oldest first.
std::vector<int64_t> Stamps(CProgramSession& session, const std::string& strApp)
{
    const std::string strJson = session.Run({"dunstctl", "history"}).strOutput;
    std::vector<int64_t> stamps;
    // dunst writes each entry's fields in one order, body first.
    for (size_t nAt = strJson.find("\"body\""); nAt != std::string::npos;
         nAt = strJson.find("\"body\"", nAt + 1))
        if (Field(strJson, "appname", nAt) == strApp)
            stamps.push_back(std::atoll(Field(strJson, "timestamp", nAt).c_str()));
    std::sort(stamps.begin(), stamps.end());
    return stamps;
}

QDBusMessage NotifyCall(int nIndex)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << QStringLiteral("bench-reference") << 0u << QStringLiteral("vantorel")
         << QStringLiteral("reference %1").arg(nIndex) << QStringLiteral("a plain client")
         << QStringList() << hints << -1;
    return call;
}
} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const std::filesystem::path build = self.parent_path().parent_path();
    const std::string strProgram = std::getenv("VANTOREL_BINARY")
                                       ? std::getenv("VANTOREL_BINARY")
                                       : (build / "app/vantorel").string();
    if (access(strProgram.c_str(), X_OK) != 0)
    {
        std::fprintf(stderr, "missing %s: build the vantorel target\n", strProgram.c_str());
        return 1;
    }
    const std::string strMissing = CProgramSession::Unavailable();
    if (!strMissing.empty() || !CProgramSession::HaveTool("dunst") ||
        !CProgramSession::HaveTool("dunstctl"))
    {
        std::fprintf(stderr, "no session with dunst here: %s\n", strMissing.c_str());
        return 1;
    }
    QCoreApplication app(argc, argv);

    CFetchTestDir dir;
    std::filesystem::create_directories(dir.File("Quorvex"));
    CProgramSession session("1024x768x24");
    for (const char* pszName :
         {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        session.SetEnv(pszName, dir.Path());
    session.SetWorkingDirectory(dir.Path());
    if (!session.StartDisplay())
        return 1;
    dir.Write("dunstrc", "[global]\n    monitor = 0\n    history_length = 200\n"
                         "[urgency_low]\n    timeout = 1\n[urgency_normal]\n    timeout = 1\n"
                         "[urgency_critical]\n    timeout = 1\n");
    if (!session.StartDaemon("dunst", {"dunst", "-config", dir.File("dunstrc")}) ||
        !WaitUntil(
            [&] {
                return session.Run({"dunstctl", "history"}).exit.nCode == 0;
            },
            std::chrono::seconds(10)))
    {
        std::fprintf(stderr, "dunst did not come up on the session's bus\n");
        return 1;
    }

    // The reference: a plain client's Notify calls, one at a time.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(session.BusAddress()), "bench");
    if (!bus.isConnected())
    {
        std::fprintf(stderr, "cannot connect to the session's bus\n");
        return 1;
    }
    std::vector<double> roundTrips;
    std::vector<int64_t> callTimes;
    for (int i = 0; i < s_nReferenceCalls; ++i)
    {
        const QDBusMessage call = NotifyCall(i);
        const int64_t nStart = NowUs();
        const QDBusMessage reply = bus.call(call);
        roundTrips.push_back((NowUs() - nStart) / 1000.0);
        callTimes.push_back(nStart);
        if (reply.type() != QDBusMessage::ReplyMessage)
        {
            std::fprintf(stderr, "Notify failed: %s\n", qPrintable(reply.errorMessage()));
            return 1;
        }
        // As far apart as the program's changes, so that dunst is as idle for each.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // The program on a server whose every answer changes the state: 503 first (down), then
    // 200 (up again), and so on; each answer's time as it goes out.
    std::mutex lock;
    std::vector<int64_t> answerTimes;
    CFetchHttpServer server;
    server.Server().Get("/watched",
                        [&](const httplib::Request&, httplib::Response& response)
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            response.status = answerTimes.size() % 2 == 0 ? 503 : 200;
                            response.set_content("<html>state</html>", "text/html");
                            answerTimes.push_back(NowUs());
                        });
    server.Start();
    dir.Write("Quorvex/Vantorel.conf",
              "[Config]\nURL=" + server.Url("/watched") +
                  "\nStartPingFlag=1\nURLPingInterval=1\nFileGetRetries=1\nConnectRetries=1\n"
                  "FullAlertErrorFlag=0\nSoundAlertErrorFlag=0\n");
    if (!session.Start({strProgram}))
        return 1;
    const auto fnAnswers = [&]
    {
        std::lock_guard<std::mutex> guard(lock);
        return answerTimes.size();
    };
    const bool bAnswered =
        WaitUntil([&] { return fnAnswers() >= size_t(s_nChanges); }, std::chrono::seconds(60));
    session.SignalAndWait(SIGTERM);
    server.Stop();
    // Each notification lists in the history once it has timed out.
    std::vector<int64_t> notified;
    WaitUntil([&] { return (notified = Stamps(session, "Vantorel")).size() >= size_t(s_nChanges); },
              std::chrono::seconds(5));
    const std::vector<int64_t> received = Stamps(session, "bench-reference");
    if (!bAnswered || notified.size() < size_t(s_nChanges) ||
        received.size() != size_t(s_nReferenceCalls))
    {
        std::fprintf(stderr, "%zu answers, %zu notifications, %zu reference calls seen\n%s\n",
                     fnAnswers(), notified.size(), received.size(), session.Output().c_str());
        return 1;
    }
    std::vector<double> latencies, oneWay;
    for (int i = 0; i < s_nChanges; ++i)
        latencies.push_back((notified[i] - answerTimes[i]) / 1000.0);
    for (int i = 0; i < s_nReferenceCalls; ++i)
        oneWay.push_back((received[i] - callTimes[i]) / 1000.0);

    const double dLatency = Median(latencies);
    const double dRoundTrip = Median(roundTrips);
    const double dOneWay = Median(oneWay);
    std::printf("Outcome to notification at the service: %.2f ms (median of %d changes, "
                "%.2f to %.2f ms)\n",
                dLatency, s_nChanges, *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()));
    std::printf("Reference, a plain client's Notify round trip: %.2f ms (median of %d); "
                "ratio %.2f\n",
                dRoundTrip, s_nReferenceCalls, dLatency / dRoundTrip);
    std::printf("Reference, a plain client's call to the service's time stamp: %.2f ms "
                "(median of %d); ratio %.2f\n",
                dOneWay, s_nReferenceCalls, dLatency / dOneWay);
    return 0;
}
